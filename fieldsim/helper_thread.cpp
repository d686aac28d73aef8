#include "helper_thread.h"

#include <pthread.h>
#include <signal.h>

#include <utility>

namespace fieldsim {

HelperThread::HelperThread() {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    thread_ = std::thread([this] { serve(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

HelperThread::~HelperThread() {
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return !busy_; });
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void HelperThread::start(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        task_ = std::move(task);
        busy_ = true;
    }
    changed_.notify_all();
}

void HelperThread::wait() {
    std::exception_ptr failure;
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return !busy_; });
        std::swap(failure, failure_);
    }
    if (failure) std::rethrow_exception(failure);
}

void HelperThread::serve() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return busy_ || quit_; });
        if (quit_) return;
        std::function<void()> task = std::move(task_);
        hold.unlock();
        std::exception_ptr failure;
        try {
            task();
        } catch (...) {
            failure = std::current_exception();
        }
        hold.lock();
        failure_ = failure;
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace fieldsim
