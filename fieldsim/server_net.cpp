#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "server_client.h"

namespace fieldsim {

void Server::openListener() {
    listenFd_ = fieldsim::openListener(opt_.host, opt_.port, 64, "", "--port", port_);
}

void Server::collectCommands(Clock::time_point until, Wait wait) {
    finishPerceptions();
    std::vector<pollfd> fds;
    for (;;) {
        // Always look at the sockets once, even when nobody is waited for,
        // so that new agents get in.
        const bool ready = waitOver(wait);
        const auto now = Clock::now();
        int timeoutMs = 0;
        if (!ready && until > now)
            timeoutMs = static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(until - now).count() + 999) / 1000;
        fds.clear();
        fds.push_back({listenFd_, POLLIN, 0});
        for (auto& c : clients_) {
            short ev = POLLIN;
            if (c->outPos < c->out.size()) ev |= POLLOUT;
            fds.push_back({c->dropped ? -1 : c->fd, ev, 0});
        }
        // Short slices, so that stop() from another thread is seen soon.
        const int n = ::poll(fds.data(), fds.size(), std::min(timeoutMs, 50));
        if (n < 0 && errno != EINTR) throw std::runtime_error(sysError("fieldsim: poll failed"));
        if (stopRequested_.load()) return;
        if (n > 0) {
            // The client list may grow while we go: only the ones polled.
            const size_t polled = fds.size() - 1;
            for (size_t i = 0; i < polled; ++i) {
                Client& c = *clients_[i];
                const short re = fds[i + 1].revents;
                if (c.dropped || re == 0) continue;
                if (re & POLLOUT) flush(c);
                if (!c.dropped && (re & (POLLIN | POLLHUP | POLLERR))) readFrom(c);
            }
            if (fds[0].revents & POLLIN) acceptClients();
        }
        // After reading, so that an init that waited in the socket still
        // counts; inside the loop, as a wait in sync mode has no end.
        const bool over = ready || waitOver(wait) || Clock::now() >= until;
        if (over || n == 0) dropSlowJoiners();
        if (over) break;
    }
    if (wait == Wait::Answers) noteMissedDeadlines();
}

bool Server::waitOver(Wait wait) const {
    switch (wait) {
    case Wait::Beat:
        return false;
    case Wait::Answers:
        return everyoneAnswered();
    case Wait::Syn:
        return everyoneSynced();
    }
    return false;
}

// The oldest connection that has not joined a team, or null.
Server::Client* Server::oldestNotJoined() {
    Client* oldest = nullptr;
    for (auto& c : clients_)
        if (!c->dropped && c->info.unum == 0 && (!oldest || c->id < oldest->id)) oldest = c.get();
    return oldest;
}

void Server::acceptClients() {
    int open = 0;
    for (const auto& c : clients_)
        if (!c->dropped) ++open;
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;   // EAGAIN: all taken; other errors: the peer left already
        // A crowd of clients that never play would slow every cycle, and
        // must not keep a player out either: when every place is taken, the
        // oldest connection that has not joined a team makes room (one log
        // line a second for all of them). Only a full house of players
        // refuses a newcomer.
        if (open >= opt_.maxClients) {
            if (Client* old = oldestNotJoined()) {
                drop(*old, "", false);
                ++stats_.clientsMadeRoom;
                ++madeRoomUnlogged_;
                --open;
                logCrowd(false);
            }
        }
        if (open >= opt_.maxClients) {
            ::close(fd);
            ++stats_.clientsRefused;
            ++refusedUnlogged_;
            logCrowd(false);
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);   // when says arrived (readFrom)
        auto c = std::make_unique<Client>();
        c->id = nextClientId_++;
        c->fd = fd;
        c->connectedAt = Clock::now();
        log_ << "fieldsim: " << c->label() << " connected\n";
        clients_.push_back(std::move(c));
        ++open;
    }
}

// A client holds a robot from its scene message on; one that has not joined
// a team within joinTimeoutMs is dropped, so that clients that never play
// cannot pile up. Refusals not yet in the log get their line here too.
void Server::dropSlowJoiners() {
    const auto now = Clock::now();
    const auto limit = std::chrono::milliseconds(opt_.joinTimeoutMs);
    for (auto& c : clients_) {
        if (c->dropped || c->info.unum > 0 || now - c->connectedAt < limit) continue;
        char secs[32];
        std::snprintf(secs, sizeof secs, "%g", opt_.joinTimeoutMs / 1000.0);
        drop(*c, std::string("did not join a team within ") + secs + " s" +
                     (c->initRefused.empty() ? "" : " (its init was refused: " + c->initRefused + ")"));
    }
    logCrowd(true);
}

// Connections refused, and those dropped to make room, at most one log line
// a second of each; what the window held back goes out with the next line.
void Server::logCrowd(bool more) {
    if (Clock::now() - refusalWindow_ < std::chrono::seconds(1) || (refusedUnlogged_ == 0 && madeRoomUnlogged_ == 0))
        return;
    const char* again = more ? " more" : "";
    if (refusedUnlogged_ > 0)
        log_ << "fieldsim: refused " << refusedUnlogged_ << again
             << (refusedUnlogged_ == 1 ? " connection" : " connections") << ": " << opt_.maxClients
             << " players connected already (the limit)\n";
    if (madeRoomUnlogged_ > 0)
        log_ << "fieldsim: dropped " << madeRoomUnlogged_ << again
             << (madeRoomUnlogged_ == 1 ? " connection" : " connections")
             << " that had not joined a team, to make room for newer ones (" << opt_.maxClients
             << " clients at most)\n";
    refusalWindow_ = Clock::now();
    refusedUnlogged_ = madeRoomUnlogged_ = 0;
}

// Lock-step: a joined agent that still owes its answer when the wait ends has
// missed the deadline. After a few in a row the match stops waiting for it,
// so one silent agent cannot slow everyone to a cycle per deadline; it keeps
// its robot and its perceptions, and is waited for again once it answers.
void Server::noteMissedDeadlines() {
    for (auto& c : clients_) {
        if (c->dropped || c->info.unum == 0 || c->notWaitedFor) continue;
        if (!c->awaitingReply) {
            c->missedDeadlines = 0;
            continue;
        }
        if (++c->missedDeadlines < kMissedDeadlinesToSkip) continue;
        c->notWaitedFor = true;
        log_ << "fieldsim: " << c->label() << " missed " << c->missedDeadlines
             << " deadlines in a row: not waited for until it answers\n";
    }
}

void Server::readFrom(Client& c) {
    char buf[65536];
    std::string body;
    // A bounded amount per turn, so that one flooding client cannot hold up
    // the cycle of the others.
    for (int turn = 0; turn < 16; ++turn) {
        iovec iov{buf, sizeof buf};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(c.fd, &msg, 0);
        c.arrivedNs = 0;
        for (cmsghdr* h = CMSG_FIRSTHDR(&msg); n > 0 && h; h = CMSG_NXTHDR(&msg, h)) {
            if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_TIMESTAMPNS) continue;
            timespec ts;
            std::memcpy(&ts, CMSG_DATA(h), sizeof ts);
            c.arrivedNs = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
        }
        if (n == 0) {
            drop(c, c.reader.midFrame() ? "disconnected in the middle of a frame" : "disconnected");
            return;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            if (errno == EINTR) continue;
            drop(c, sysError("connection failed"));
            return;
        }
        c.reader.feed(buf, static_cast<size_t>(n));
        while (!c.dropped && c.reader.next(body)) handleMessage(c, body);
        if (c.dropped) return;
        if (c.notWaitedFor && !c.awaitingReply) {
            c.notWaitedFor = false;
            c.missedDeadlines = 0;
            log_ << "fieldsim: " << c.label() << " answers again: waited for again\n";
        }
        if (c.reader.broken()) {
            drop(c, "sent a frame length of " + std::to_string(c.reader.badLength()) + " bytes (limit " +
                        std::to_string(kMaxFrameBody) + "): not our protocol");
            return;
        }
        if (static_cast<size_t>(n) < sizeof buf) return;
    }
}

void Server::flush(Client& c) { flushed(c, flushPending(c, kMaxBacklog)); }

void Server::flushed(Client& c, FlushResult result) {
    switch (result) {
    case FlushResult::Done:
        break;
    case FlushResult::Failed:
        drop(c, sysError("cannot send"));
        break;
    case FlushResult::Backlogged:
        drop(c, "does not read its perceptions");
        break;
    }
}

void Server::drop(Client& c, const std::string& why, bool logIt) {
    if (c.dropped) return;
    finishPerceptions();   // the helper may be sending to this socket
    if (logIt) log_ << "fieldsim: dropped " << c.label() << ": " << why << "\n";
    c.dropped = true;
    ++stats_.clientsDropped;
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    // The robot leaves the field with its agent; its number becomes free.
    if (c.info.robot >= 0) world_->removeRobot(c.info.robot);
    c.info.robot = -1;
    c.info.unum = 0;
}

void Server::sweepDropped() {
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->dropped; }),
                   clients_.end());
}

bool Server::everyoneAnswered() const {
    // Only agents that joined a team hold the game up; one that connected but
    // never sent init is not waited for, nor one that stays silent.
    for (const auto& c : clients_)
        if (!c->dropped && c->info.unum > 0 && c->awaitingReply && !c->notWaitedFor) return false;
    return true;
}

// Sync mode waits for the (syn) of every agent that has something to answer:
// one whose robot is so new that it has had no perception yet is not waited
// for (it could not know that the clock waits for it).
bool Server::everyoneSynced() const {
    for (const auto& c : clients_)
        if (!c->dropped && c->info.robot >= 0 && c->perceived && !c->synced) return false;
    return true;
}

int Server::joinedCount() const {
    int n = 0;
    for (const auto& c : clients_)
        if (!c->dropped && c->info.unum > 0) ++n;
    return n;
}

Server::Client* Server::findRobot(Side side, int unum) {
    for (auto& c : clients_)
        if (!c->dropped && c->info.unum == unum && c->info.side == side) return c.get();
    return nullptr;
}

}  // namespace fieldsim
