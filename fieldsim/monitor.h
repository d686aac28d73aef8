#pragma once
// The monitor port: a listening socket and the monitors connected to it.
// Monitors get the scene stream and may send trainer commands; both ways use
// the agent port's framing. Nothing here blocks: a monitor that reads slower
// than the scenes come gets fewer of them (the newest, as a full scene once it
// missed one); one that reads nothing for a few seconds is dropped, one that
// sends what is not our framing at once.
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framing.h"

namespace fieldsim {

struct MonitorLimits {
    size_t maxMonitors = 16;          // at once; a newcomer beyond makes a silent one leave, or is refused
    size_t maxWaiting = 8 << 20;      // unsent scene bytes of all monitors together
    int silenceMs = 5000;             // a monitor that takes nothing this long is dropped
    // At the end, what the monitors are owed is sent for at most farewellMs
    // for all of them together, and only while one of them takes some within
    // farewellIdleMs: monitors that read nothing cost that once.
    int farewellMs = 1000;
    int farewellIdleMs = 200;
    // The kernel's send buffer of each, fixed so that a monitor that stops
    // reading shows in our own backlog soon instead of in socket memory.
    int sendBuffer = 128 << 10;
};

class MonitorPort {
public:
    // Binds host:port (0 picks a free port); throws std::runtime_error with
    // one clear line when that fails.
    MonitorPort(const std::string& host, int port, std::ostream& log, const MonitorLimits& limits);
    ~MonitorPort();
    MonitorPort(const MonitorPort&) = delete;
    MonitorPort& operator=(const MonitorPort&) = delete;

    int port() const { return port_; }
    size_t count() const;

    // Accepts new monitors, reads what they sent and hands every whole
    // message to onMessage (monitor id, body); never waits.
    void service(const std::function<void(int, const std::string&)>& onMessage);
    // A monitor is new or asked for the whole state: the next message must
    // be a full scene.
    bool fullSceneDue() const { return fullDue_; }
    void requestFullScene() { fullDue_ = true; }
    // Frames body and sends it to every monitor that has nothing waiting; one
    // that still has gets nothing now and, the next time it can take a
    // message, a full scene from catchUp() (the partial ones it missed are
    // in it). A full scene clears the due flag.
    void broadcast(const std::string& body, bool fullScene, const std::function<std::string()>& catchUp);
    // One log line about monitor id, at most a few per second and monitor.
    void complain(int id, const std::string& what);
    // At the end: what each monitor is owed (its waiting bytes, and lastScene
    // for one that missed the newest) leaves while the sockets take it, for
    // at most a second for all of them together and 0.2 s once none takes
    // anything; then all are closed.
    void closeAll(const std::function<std::string()>& lastScene);

private:
    struct Monitor;
    void drop(Monitor& m, const std::string& why, bool logIt = true);
    // Sends what waits; false once it is dropped.
    bool flush(Monitor& m, std::chrono::steady_clock::time_point now);
    size_t waiting() const;
    Monitor* oldestSilent(std::chrono::steady_clock::time_point now);
    void logRefusals(std::chrono::steady_clock::time_point now);

    std::ostream& log_;
    MonitorLimits limits_;
    int listenFd_ = -1;
    int port_ = 0;
    int nextId_ = 1;
    bool fullDue_ = true;
    long refusedUnlogged_ = 0, madeRoomUnlogged_ = 0;
    std::chrono::steady_clock::time_point refusalWindow_{};
    std::vector<std::unique_ptr<Monitor>> monitors_;
};

}  // namespace fieldsim
