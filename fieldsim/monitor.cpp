#include "monitor.h"
#include "netio.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace fieldsim {

namespace {
constexpr int kComplaintsPerSecond = 5;
// Waiting with nothing taken this long makes a monitor silent: the first to
// leave when a newcomer finds every place taken.
constexpr auto kSilentAfter = std::chrono::seconds(1);
}  // namespace

using Clock = std::chrono::steady_clock;

struct MonitorPort::Monitor : Connection {
    Clock::time_point complaintWindow{};
    int complaints = 0;
    int suppressed = 0;
    Clock::time_point lastTaken{};   // its socket last took bytes, or had nothing waiting
    bool behind = false;             // missed a scene: the next one it gets is full
};

MonitorPort::MonitorPort(const std::string& host, int port, std::ostream& log, const MonitorLimits& limits)
    : log_(log), limits_(limits) {
    listenFd_ = openListener(host, port, 16, " for monitors", "--monitor-port", port_);
}

MonitorPort::~MonitorPort() {
    for (auto& m : monitors_)
        if (m->fd >= 0) ::close(m->fd);
    if (listenFd_ >= 0) ::close(listenFd_);
}

size_t MonitorPort::count() const { return monitors_.size(); }

size_t MonitorPort::waiting() const {
    size_t n = 0;
    for (const auto& m : monitors_)
        if (!m->dropped) n += m->out.size() - m->outPos;
    return n;
}

// The oldest connection among the monitors that took nothing of what waits
// for them for a while, or none.
MonitorPort::Monitor* MonitorPort::oldestSilent(Clock::time_point now) {
    for (auto& m : monitors_)
        if (!m->dropped && m->outPos < m->out.size() && now - m->lastTaken >= kSilentAfter) return m.get();
    return nullptr;
}

// Monitors refused and silent ones dropped to make room: one log line a
// second at most of each, as for agents.
void MonitorPort::logRefusals(Clock::time_point now) {
    if (now - refusalWindow_ < std::chrono::seconds(1) || (refusedUnlogged_ == 0 && madeRoomUnlogged_ == 0)) return;
    const std::string limit = std::to_string(limits_.maxMonitors);
    if (madeRoomUnlogged_ > 0)
        log_ << "fieldsim: dropped " << madeRoomUnlogged_ << (madeRoomUnlogged_ == 1 ? " monitor" : " monitors")
             << " that read nothing, to make room for newer ones (" << limit << " monitors at most)\n";
    if (refusedUnlogged_ > 0)
        log_ << "fieldsim: refused " << refusedUnlogged_ << (refusedUnlogged_ == 1 ? " monitor" : " monitors") << ": "
             << limit << " monitors connected already (the limit)\n";
    refusalWindow_ = now;
    refusedUnlogged_ = madeRoomUnlogged_ = 0;
}

void MonitorPort::service(const std::function<void(int, const std::string&)>& onMessage) {
    const auto now = Clock::now();
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        size_t open = std::count_if(monitors_.begin(), monitors_.end(), [](const auto& m) { return !m->dropped; });
        if (open >= limits_.maxMonitors) {
            if (Monitor* old = oldestSilent(now)) {
                drop(*old, "", false);
                ++madeRoomUnlogged_;
                --open;
            }
        }
        if (open >= limits_.maxMonitors) {
            ::close(fd);
            ++refusedUnlogged_;
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const int sndbuf = limits_.sendBuffer;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        auto m = std::make_unique<Monitor>();
        m->id = nextId_++;
        m->fd = fd;
        m->lastTaken = now;
        log_ << "fieldsim: monitor " << m->id << " connected\n";
        monitors_.push_back(std::move(m));
        fullDue_ = true;   // it knows nothing of the scene yet
    }
    logRefusals(now);
    // What waits goes on leaving between scenes, so that a large full scene
    // is through before the next one is due.
    for (auto& m : monitors_)
        if (!m->dropped && m->outPos < m->out.size()) flush(*m, now);
    std::vector<pollfd> fds;
    for (auto& m : monitors_) fds.push_back({m->fd, POLLIN, 0});
    if (!fds.empty() && ::poll(fds.data(), fds.size(), 0) > 0) {
        char buf[16384];
        std::string body;
        for (size_t i = 0; i < fds.size(); ++i) {
            Monitor& m = *monitors_[i];
            if (m.dropped || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            // A bounded amount per turn: a flooding monitor cannot hold up the cycle.
            for (int turn = 0; turn < 4 && !m.dropped; ++turn) {
                const ssize_t n = ::recv(m.fd, buf, sizeof buf, 0);
                if (n == 0) {
                    drop(m, "disconnected");
                    break;
                }
                if (n < 0) {
                    if (errno == EINTR) continue;
                    // A monitor closed with our messages unread: it simply left.
                    if (errno == ECONNRESET) drop(m, "disconnected");
                    else if (errno != EAGAIN && errno != EWOULDBLOCK) drop(m, sysError("connection failed"));
                    break;
                }
                m.reader.feed(buf, static_cast<size_t>(n));
                while (!m.dropped && m.reader.next(body)) onMessage(m.id, body);
                if (m.reader.broken()) {
                    drop(m, "sent a frame length of " + std::to_string(m.reader.badLength()) + " bytes (limit " +
                                std::to_string(kMaxFrameBody) + "): not our protocol");
                    break;
                }
                if (static_cast<size_t>(n) < sizeof buf) break;
            }
        }
    }
    monitors_.erase(std::remove_if(monitors_.begin(), monitors_.end(), [](const auto& m) { return m->dropped; }),
                    monitors_.end());
}

void MonitorPort::broadcast(const std::string& body, bool fullScene, const std::function<std::string()>& catchUp) {
    if (fullScene) fullDue_ = false;
    const auto now = Clock::now();
    size_t total = waiting();
    std::string caughtUp;
    for (auto& mp : monitors_) {
        Monitor& m = *mp;
        if (m.dropped) continue;
        const size_t before = m.out.size() - m.outPos;
        if (!flush(m, now)) {
            total -= before;
            continue;
        }
        total -= before - (m.out.size() - m.outPos);
        // Pacing: a monitor still busy with an earlier scene misses this one.
        if (m.outPos < m.out.size()) {
            m.behind = true;
            continue;
        }
        const std::string* msg = &body;
        if (m.behind && !fullScene) {
            if (caughtUp.empty()) caughtUp = catchUp();
            msg = &caughtUp;
        }
        if (total + msg->size() + 4 > limits_.maxWaiting) {
            m.behind = true;
            continue;
        }
        appendFrame(m.out, *msg);
        m.behind = false;
        if (flush(m, now)) total += m.out.size() - m.outPos;
    }
}

bool MonitorPort::flush(Monitor& m, Clock::time_point now) {
    const size_t before = m.out.size() - m.outPos;
    if (flushPending(m, SIZE_MAX) == FlushResult::Failed) {
        drop(m, sysError("cannot send"));
        return false;
    }
    const size_t after = m.out.size() - m.outPos;
    if (after == 0 || after < before) {
        m.lastTaken = now;
    } else if (now - m.lastTaken >= std::chrono::milliseconds(limits_.silenceMs)) {
        char secs[32];
        std::snprintf(secs, sizeof secs, "%g", limits_.silenceMs / 1000.0);
        drop(m, std::string("read nothing of the scene stream for ") + secs + " s (" + std::to_string(after) +
                    " bytes waiting)");
        return false;
    }
    return true;
}

void MonitorPort::drop(Monitor& m, const std::string& why, bool logIt) {
    if (m.dropped) return;
    if (logIt) log_ << "fieldsim: dropped monitor " << m.id << ": " << why << "\n";
    m.dropped = true;
    if (m.fd >= 0) ::close(m.fd);
    m.fd = -1;
    m.out.clear();
    m.outPos = 0;
}

void MonitorPort::complain(int id, const std::string& what) {
    for (auto& mp : monitors_) {
        Monitor& m = *mp;
        if (m.id != id) continue;
        const auto now = std::chrono::steady_clock::now();
        if (now - m.complaintWindow >= std::chrono::seconds(1)) {
            if (m.suppressed > 0) log_ << "fieldsim: monitor " << id << ": " << m.suppressed << " more lines suppressed\n";
            m.complaintWindow = now;
            m.complaints = 0;
            m.suppressed = 0;
        }
        if (m.complaints++ < kComplaintsPerSecond) log_ << "fieldsim: monitor " << id << ": " << what << "\n";
        else ++m.suppressed;
        return;
    }
}

void MonitorPort::closeAll(const std::function<std::string()>& lastScene) {
    std::string last;
    for (auto& m : monitors_) {
        if (m->dropped) continue;
        if (flushPending(*m, SIZE_MAX) == FlushResult::Failed) {
            drop(*m, "", false);
            continue;
        }
        if (m->behind) {   // after what it has waiting: at most one message more
            if (last.empty()) last = lastScene();
            appendFrame(m->out, last);
        }
    }
    // The sockets take what they can for a moment, all monitors at once; a
    // monitor that does not read costs a fraction of it once, not per monitor.
    const auto until = Clock::now() + std::chrono::milliseconds(limits_.farewellMs);
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<Monitor*> who;
        for (auto& m : monitors_)
            if (!m->dropped && m->outPos < m->out.size()) {
                fds.push_back({m->fd, POLLOUT, 0});
                who.push_back(m.get());
            }
        const auto left = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()),
                                   std::chrono::milliseconds(limits_.farewellIdleMs));
        if (fds.empty() || left.count() <= 0 || ::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0)
            break;
        for (size_t i = 0; i < fds.size(); ++i)
            if (fds[i].revents && flushPending(*who[i], SIZE_MAX) == FlushResult::Failed) drop(*who[i], "", false);
    }
    logRefusals(Clock::now() + std::chrono::seconds(1));
    for (auto& m : monitors_) {
        if (m->fd >= 0) ::close(m->fd);
        m->fd = -1;
    }
    monitors_.clear();
}

}  // namespace fieldsim
