#pragma once
// What the practice server's tests drive it with: a scripted peer that
// speaks the framing, and a server run on a thread of its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "framing.h"
#include "server.h"

namespace fieldsim_test {

using namespace fieldsim;
using Clock = std::chrono::steady_clock;

// A scripted peer over loopback: an agent, or a monitor (same framing).
class Agent {
public:
    // rcvbuf > 0 fixes the receive buffer (a peer that reads slowly fills up soon).
    explicit Agent(int port, int rcvbuf = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect";
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Agent() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void raw(const std::string& bytes) { (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void send(const std::string& body) {
        std::string f;
        appendFrame(f, body);
        raw(f);
    }
    // The next whole message, or nullopt after timeoutMs or when the server
    // closed the connection (closed() tells which).
    std::optional<std::string> receive(int timeoutMs = 3000) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (buf_.size() >= 4) {
                const auto* b = reinterpret_cast<const unsigned char*>(buf_.data());
                const size_t len = size_t(b[0]) << 24 | size_t(b[1]) << 16 | size_t(b[2]) << 8 | b[3];
                if (buf_.size() >= 4 + len) {
                    std::string body = buf_.substr(4, len);
                    buf_.erase(0, 4 + len);
                    return body;
                }
            }
            if (closed_) return std::nullopt;
            // A zero time-out still takes what has already arrived.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::max<long>(left, 0))) <= 0) {
                if (left <= 0) return std::nullopt;
                continue;
            }
            char tmp[65536];
            const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
            if (n <= 0) {
                closed_ = true;
                continue;
            }
            buf_.append(tmp, static_cast<size_t>(n));
        }
    }
    bool closed() const { return closed_; }
    // Reads until the server closes the connection; true if it did.
    bool closedByServer(int timeoutMs = 3000) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!closed_ && Clock::now() < until) receive(50);
        return closed_;
    }
    // scene, first perception, init: what a real agent does. Returns the
    // first message that carries the uniform number (empty if refused).
    std::string join(const std::string& team, int unum = 0) {
        send("(scene rsg/agent/nao/nao.rsg)");
        receive();
        send("(init (unum " + std::to_string(unum) + ")(teamname " + team + "))");
        for (int i = 0; i < 200; ++i) {
            const auto m = receive();
            if (!m) return "";
            if (m->find("(unum ") != std::string::npos) return *m;
            send("(syn)");   // lock-step: the next perception comes once this one is answered
        }
        return "";
    }
    // Reads what is queued until the server goes quiet (in lock-step: it
    // waits for our answer) and returns the latest message.
    std::string settle(int quietMs = 120) {
        std::string last;
        while (auto m = receive(quietMs)) last = *m;
        return last;
    }

private:
    int fd_ = -1;
    std::string buf_;
    bool closed_ = false;
};

// A server on a free port, run on a thread of its own.
class ServerRun {
public:
    explicit ServerRun(ServerOptions o) {
        o.host = "127.0.0.1";
        o.port = 0;
        o.quiet = true;
        server_ = std::make_unique<Server>(o, log_, out_);
        thread_ = std::thread([this] { server_->run(); });
    }
    ~ServerRun() { finish(); }
    int port() const { return server_->port(); }
    int monitorPort() const { return server_->monitorPort(); }
    // Stops the server (if still running) and waits for it.
    void finish() {
        if (!thread_.joinable()) return;
        server_->stop();
        thread_.join();
    }
    void waitForEnd() {
        if (thread_.joinable()) thread_.join();
    }
    std::string log() const { return log_.str(); }   // only after finish()
    const ServerStats& stats() const { return server_->stats(); }

private:
    std::ostringstream log_, out_;
    std::unique_ptr<Server> server_;
    std::thread thread_;
};

// A path in the temporary folder, unique to this process.
inline std::string tempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / (name + "." + std::to_string(::getpid()))).string();
}

}  // namespace fieldsim_test
