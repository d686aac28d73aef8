#pragma once
// One thread beside the server's own that runs one task at a time: the
// server hands a task over and goes on with its own work, then waits for it.
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace fieldsim {

class HelperThread {
public:
    // Starts the thread, with every signal blocked in it (signals are for the
    // server's own thread).
    HelperThread();
    ~HelperThread();   // waits for the task in hand, then ends the thread
    HelperThread(const HelperThread&) = delete;
    HelperThread& operator=(const HelperThread&) = delete;

    // Hands task over; the one before must have been waited for.
    void start(std::function<void()> task);
    // Returns once the task handed over is done (at once when there is none);
    // rethrows what it threw.
    void wait();

private:
    void serve();
    std::mutex lock_;
    std::condition_variable changed_;
    std::function<void()> task_;
    bool busy_ = false;
    bool quit_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace fieldsim
