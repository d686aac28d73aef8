/*
 * Opens listening sockets and pushes a peer's waiting bytes out. openListener hands its caller an
 * open descriptor, or closes it before throwing. flushPending sends from a Connection's buffer,
 * where outPos carries the progress from one call to the next, and leaves the descriptor open
 * whatever it reports. blockBriefly takes a socket out of that non-blocking style for a last send.
 */
#include "netio.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace fieldsim {

std::string sysError(const std::string& what) { return what + ": " + std::strerror(errno); }

int openListener(const std::string& host, int port, int backlog, const std::string& what,
                 const std::string& option, int& boundPort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(sysError("fieldsim: cannot create a socket" + what));
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // A dotted address needs no lookup; anything else is resolved by name, and the first IPv4
    // result is used.
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) {
            ::close(fd);
            throw std::runtime_error("fieldsim: unknown host " + host + "; give an IPv4 address with --host");
        }
        addr.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
        ::freeaddrinfo(res);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
        // The text is built before close, which may overwrite errno.
        const std::string err = sysError("fieldsim: cannot listen" + what + " on " + host + ":" + std::to_string(port));
        ::close(fd);
        throw std::runtime_error(err + " (another server running? try " + option + ")");
    }
    // With port 0 the kernel chose the number, so it is read back from the socket.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    boundPort = ntohs(addr.sin_port);
    return fd;
}

FlushResult flushPending(Connection& c, std::size_t maxBacklog) {
    const int fd = c.fd;
    std::string& out = c.out;
    std::size_t& outPos = c.outPos;
    while (outPos < out.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; a SIGPIPE would by default end
        // the process.
        const ssize_t n = ::send(fd, out.data() + outPos, out.size() - outPos, MSG_NOSIGNAL);
        if (n > 0) {
            outPos += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The socket's buffer is full: the rest stays queued from outPos for a later call.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return FlushResult::Failed;
    }
    if (outPos == out.size()) {
        out.clear();
        outPos = 0;
    } else if (out.size() - outPos > maxBacklog) {
        return FlushResult::Backlogged;
    } else if (outPos > (1u << 20)) {
        // Most of a large buffer went: drop the sent part instead of letting it grow.
        out.erase(0, outPos);
        outPos = 0;
    }
    return FlushResult::Done;
}

void blockBriefly(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // The send limit has effect only once O_NONBLOCK is cleared.
    const timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

}  // namespace fieldsim
