#pragma once
// Socket chores shared by the agent port and the monitor port: a listening
// socket, and sending what a peer has waiting without ever blocking.
#include <cstddef>
#include <string>

#include "framing.h"

namespace fieldsim {

// what, followed by the text of the current errno.
std::string sysError(const std::string& what);

// A non-blocking IPv4 listener on host:port (0 picks a free port), returning
// its descriptor and setting boundPort. Throws std::runtime_error with one
// line when it cannot: what names the listener in that line ("" for the agent
// port, " for monitors"), option the option that picks another port.
int openListener(const std::string& host, int port, int backlog, const std::string& what,
                 const std::string& option, int& boundPort);

// One peer on either port: its socket, the frame being read from it and the
// bytes waiting to go to it.
struct Connection {
    int id = 0;
    int fd = -1;
    FrameReader reader;
    std::string out;
    std::size_t outPos = 0;
    bool dropped = false;
};

enum class FlushResult {
    Done,          // everything sent, or the rest waits for the socket
    Failed,        // the connection failed; errno tells why
    Backlogged,    // more than maxBacklog bytes wait: the peer does not read
};

// Sends as much of c.out[c.outPos...] as the socket takes now, and keeps
// c.out small once it has gone.
FlushResult flushPending(Connection& c, std::size_t maxBacklog);

// Before the last send on closing: the socket blocks, but never for more
// than a second, so a peer that does not read is not waited for.
void blockBriefly(int fd);

}  // namespace fieldsim
