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
#include <cstring>
#include <stdexcept>

namespace fieldsim {

namespace {
constexpr int kComplaintsPerSecond = 5;
constexpr int kSendBuffer = 128 << 10;
}  // namespace

struct MonitorPort::Monitor : Connection {
    std::chrono::steady_clock::time_point complaintWindow{};
    int complaints = 0;
    int suppressed = 0;
};

MonitorPort::MonitorPort(const std::string& host, int port, std::ostream& log, size_t maxBacklog)
    : log_(log), maxBacklog_(maxBacklog) {
    listenFd_ = openListener(host, port, 16, " for monitors", "--monitor-port", port_);
}

MonitorPort::~MonitorPort() {
    for (auto& m : monitors_)
        if (m->fd >= 0) ::close(m->fd);
    if (listenFd_ >= 0) ::close(listenFd_);
}

size_t MonitorPort::count() const { return monitors_.size(); }

void MonitorPort::service(const std::function<void(int, const std::string&)>& onMessage) {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A fixed kernel buffer, so that a monitor that stops reading shows in
        // our own backlog soon instead of in megabytes of socket memory.
        const int sndbuf = kSendBuffer;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        auto m = std::make_unique<Monitor>();
        m->id = nextId_++;
        m->fd = fd;
        log_ << "fieldsim: monitor " << m->id << " connected\n";
        monitors_.push_back(std::move(m));
        fullDue_ = true;   // it knows nothing of the scene yet
    }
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

void MonitorPort::broadcast(const std::string& body, bool fullScene) {
    if (fullScene) fullDue_ = false;
    for (auto& m : monitors_) {
        if (m->dropped) continue;
        appendFrame(m->out, body);
        flush(*m);
    }
}

void MonitorPort::flush(Monitor& m) {
    switch (flushPending(m, maxBacklog_)) {
    case FlushResult::Done:
        break;
    case FlushResult::Failed:
        drop(m, sysError("cannot send"));
        break;
    case FlushResult::Backlogged:
        drop(m, "does not read the scene stream (" + std::to_string(m.out.size() - m.outPos) + " bytes waiting)");
        break;
    }
}

void MonitorPort::drop(Monitor& m, const std::string& why) {
    if (m.dropped) return;
    log_ << "fieldsim: dropped monitor " << m.id << ": " << why << "\n";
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

void MonitorPort::closeAll() {
    for (auto& m : monitors_) {
        if (m->dropped || m->fd < 0) continue;
        blockBriefly(m->fd);
        flush(*m);
        if (m->fd >= 0) ::close(m->fd);
        m->fd = -1;
    }
    monitors_.clear();
}

}  // namespace fieldsim
