// The agent's shell: options, the connection to the server, framing, and the
// receive-think-send loop.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <poll.h>
#include <string>
#include <vector>

#include <boost/scoped_ptr.hpp>

#include "drill.h"
#include "framing.h"
#include "params.h"
#include "team_params.h"
#include "roboBehavior.h"
#include "tcpSocket.h"
#include "team_play.h"

TcpSocket gSocket;
std::string gTeamName = "Quorvane";
std::string gHost = "127.0.0.1";
int gPort = 3100;
bool gSync = false;    // --sync: every reply ends with (syn)
std::string gDrill;    // --drill=NAME: one skill in place of the tactics
bool gTeamTactics = false;   // --tactics=team: the team's tactics instead of the defender
bool gTeamSay = true;        // --team-say=off: the team tactics say nothing, to measure what messages are worth
bool gTeamSayGiven = false;
std::string gDebugLog;       // --debug-log=FILE: one line a cycle of what the team player believes
std::vector<std::string> gParamsFiles;   // --params=FILE, in order: read once every option is known (the team's defaults go first)
std::atomic<bool> gLoop{true};

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBufferSize = framing::kMaxFrame;  // length field and body together
char gBuffer[kBufferSize + 1];
bool gConnected = false;               // cleared once the server is gone

// Exit statuses besides 0 (normal end) and 1 (no connection).
constexpr int kExitBadOption = 2;
constexpr int kExitSilentServer = 3;

// A server that sends nothing for this long is given up. Tests shorten it
// through KESTRAVINE_WATCHDOG_MS so that they need not wait a minute.
std::chrono::milliseconds gWatchdog{60000};
// After Ctrl-C the cycle in progress is still finished, but a server that has
// gone quiet gets only this long to send its message.
constexpr std::chrono::milliseconds kStopGrace{1000};
std::optional<Clock::time_point> gStopBy;  // set by the first wait after Ctrl-C
bool gStoppedWaiting = false;              // the grace ran out without a message

void fatal(const char* line) {
    std::cerr << line << std::endl;
    std::abort();
}

}  // namespace

void handler(int sig) {
    if (sig == SIGINT) gLoop = false;
}

void PrintGreeting() {
    std::cout << "\n\"quorvane\", a \"kestravine\" distribution\n"
              << "a defender for the RoboCup 3D soccer simulation league\n"
              << "options: --host=IP --port=N --team=NAME --sync (--help tells more)\n"
              << "stop with Ctrl-C\n"
              << std::endl;
}

void PrintHelp() {
    std::cout << "\nusage: kestravine [options]" << std::endl
              << "\noptions:" << std::endl
              << " --help      prints this message." << std::endl
              << " --host=IP   IP of the server." << std::endl
              << " --team=NAME NAME of the team." << std::endl
              << " --port=N    TCP port of the server, 1 to 65535 (default 3100)." << std::endl
              << " --sync      ends every reply with (syn), for a server in sync mode." << std::endl
              << " --params=FILE  the skills' tuning values from FILE ('name value' lines, # comments)." << std::endl
              << " --params-list  prints every tuning value: name, default, bounds, unit, skill." << std::endl
              << " --drill=NAME   runs one skill (sprint, kick, getup, stopgo, turn, turnright, ramp) in place of the tactics, for drills."
              << std::endl
              << " --tactics=team|defender" << std::endl
              << "             team: play as a team (keeper, a player at the ball, formation," << std::endl
              << "             set plays, messages); defender (default): the written defender." << std::endl
              << " --debug-log=FILE  with --tactics=team: one JSON line a cycle of what the" << std::endl
              << "             robot believes, its role, target and action." << std::endl
              << " --team-say=on|off  with --tactics=team: off sends no (say), to measure what" << std::endl
              << "             the team's messages are worth (default on)." << std::endl
              << "\n";
}

// A port is a plain decimal number from 1 to 65535; anything else is refused.
static bool ParsePort(const std::string& text, int& port) {
    if (text.empty()) return false;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > 65535) return false;
    }
    if (value < 1 || value > 65535) return false;
    port = static_cast<int>(value);
    return true;
}

void ReadOptions(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help") {
            PrintHelp();
            std::exit(0);
        }
        if (arg == "--sync") {
            gSync = true;
            continue;
        }
        if (arg.compare(0, 8, "--params") == 0) {
            if (arg.compare(0, 9, "--params=") != 0 || arg.size() == 9) {
                std::cerr << "kestravine: give --params=FILE" << std::endl;
                std::exit(kExitBadOption);
            }
            gParamsFiles.push_back(arg.substr(9));
            continue;
        }
        if (arg.compare(0, 7, "--drill") == 0) {
            DrillBehavior::Drill drill;
            if (arg.compare(0, 8, "--drill=") != 0 || !DrillBehavior::byName(arg.substr(8), drill)) {
                std::cerr << "kestravine: unknown drill in '" << arg << "': give --drill=sprint, kick, getup, stopgo, turn, turnright or ramp"
                          << std::endl;
                std::exit(kExitBadOption);
            }
            gDrill = arg.substr(8);
            continue;
        }
        if (arg.compare(0, 9, "--tactics") == 0) {
            if (arg == "--tactics=team" || arg == "--tactics=defender") {
                gTeamTactics = arg == "--tactics=team";
                continue;
            }
            std::cerr << "kestravine: bad tactics in '" << arg << "': give --tactics=team or --tactics=defender"
                      << std::endl;
            std::exit(kExitBadOption);
        }
        if (arg.compare(0, 10, "--team-say") == 0) {
            if (arg != "--team-say=on" && arg != "--team-say=off") {
                std::cerr << "kestravine: bad value in '" << arg << "': give --team-say=on or --team-say=off"
                          << std::endl;
                std::exit(kExitBadOption);
            }
            gTeamSay = arg == "--team-say=on";
            gTeamSayGiven = true;
            continue;
        }
        if (arg.compare(0, 11, "--debug-log") == 0) {
            if (arg.compare(0, 12, "--debug-log=") != 0 || arg.size() == 12) {
                std::cerr << "kestravine: give the debug log as --debug-log=FILE" << std::endl;
                std::exit(kExitBadOption);
            }
            gDebugLog = arg.substr(12);
            continue;
        }
        if (arg.compare(0, 6, "--port") == 0) {
            if (arg.compare(0, 7, "--port=") != 0 || !ParsePort(arg.substr(7), gPort)) {
                std::cerr << "kestravine: bad port in '" << arg
                          << "': give --port=N with N from 1 to 65535" << std::endl;
                std::exit(kExitBadOption);
            }
            continue;
        }
        std::string* target = nullptr;
        if (arg.compare(0, 6, "--host") == 0)
            target = &gHost;
        else if (arg.compare(0, 6, "--team") == 0)
            target = &gTeamName;
        if (!target) continue;
        // The seventh character ('=') is skipped whatever it is.
        if (arg.size() <= 7) {
            PrintHelp();
            std::exit(0);
        }
        *target = arg.substr(7);
    }
}

// The team name goes into the init message as it stands, so it must not be
// able to change what the server reads.
bool TeamNameIsSafe(const std::string& name) {
    for (unsigned char c : name)
        if (c <= 0x20 || c >= 0x7f || c == '(' || c == ')') return false;
    return !name.empty();
}

bool Init() {
    std::cout << "connecting to TCP " << gHost << ":" << gPort << "\n";
    try {
        gSocket.bind();
    } catch (const TcpSocket::BindErr& e) {
        std::cerr << "failed to bind socket with '" << e.what() << "'" << std::endl;
        gSocket.close();
        return false;
    }
    try {
        gSocket.connect(gHost, static_cast<unsigned short>(gPort));
    } catch (const TcpSocket::ConnectErr& e) {
        std::cerr << "connection failed with: '" << e.what() << "'" << std::endl;
        gSocket.close();
        return false;
    }
    gConnected = true;
    return true;
}

void Done() {
    gSocket.close();
    std::cout << "closed connection to " << gHost << ":" << gPort << "\n";
}

static void ReadWatchdogSetting() {
    const char* text = std::getenv("KESTRAVINE_WATCHDOG_MS");
    if (!text) return;
    char* end = nullptr;
    long ms = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && ms > 0 && ms <= 3600000) gWatchdog = std::chrono::milliseconds(ms);
}

// Waits until the socket is readable: true when it is, false when Ctrl-C came
// and the server stayed silent for the grace after it. A server silent for the
// whole watchdog time ends the program.
bool SelectInput() {
    const Clock::time_point giveUpAt = Clock::now() + gWatchdog;
    sigset_t sigint, outside;
    sigemptyset(&sigint);
    sigaddset(&sigint, SIGINT);
    for (;;) {
        // SIGINT is held off from the test of gLoop until the wait begins, and
        // let in only inside it: an interrupt cannot slip in between and leave
        // the wait unbounded.
        sigprocmask(SIG_BLOCK, &sigint, &outside);
        const Clock::time_point now = Clock::now();
        if (!gLoop && !gStopBy) gStopBy = now + kStopGrace;
        const bool graceEndsFirst = gStopBy && *gStopBy < giveUpAt;
        const Clock::time_point until = graceEndsFirst ? *gStopBy : giveUpAt;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count();
        timespec timeout{};
        if (left > 0) {
            timeout.tv_sec = static_cast<time_t>(left / 1000000000);
            timeout.tv_nsec = static_cast<long>(left % 1000000000);
        }
        sigset_t during = outside;
        sigdelset(&during, SIGINT);
        pollfd p{gSocket.fd(), POLLIN, 0};
        const int rc = ::ppoll(&p, 1, &timeout, &during);
        const int err = errno;
        sigprocmask(SIG_SETMASK, &outside, nullptr);

        if (rc > 0) return true;   // readable, closed or failed: recv tells which
        if (rc < 0 && err == EINTR) continue;
        if (rc < 0) {
            std::cerr << "(SelectInput) select failed " << std::strerror(err) << std::endl;
            std::abort();
        }
        if (Clock::now() < until) continue;
        if (graceEndsFirst) {
            gStoppedWaiting = true;
            return false;
        }
        std::cerr << "kestravine: no message from the server at " << gHost << ":" << gPort << " for "
                  << gWatchdog.count() / 1000.0 << " s; giving up" << std::endl;
        gSocket.close();
        std::exit(kExitSilentServer);
    }
}

// Reads exactly len bytes into buf; false when the server closed the
// connection or it failed for good.
static bool ReadFully(char* buf, size_t len) {
    size_t got = 0;
    while (got < len) {
        if (!SelectInput()) return false;
        ssize_t n = gSocket.recv(buf + got, len - got);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

bool GetMessage(std::string& msg) {
    if (!gConnected) return false;
    // The header is read alone so that a following frame stays in the socket.
    if (!ReadFully(gBuffer, framing::kHeaderSize)) {
        gConnected = false;
        return false;
    }
    const unsigned char* h = reinterpret_cast<const unsigned char*>(gBuffer);
    const uint64_t n = framing::bodyLength(h);
    if (framing::kHeaderSize + n > kBufferSize) fatal("message too long; aborting");
    char* body = gBuffer + framing::kHeaderSize;
    if (!ReadFully(body, n)) {
        gConnected = false;
        return false;
    }
    body[n] = '\0';
    msg.assign(body, std::strlen(body));
    return true;
}

bool PutMessage(const std::string& msg) {
    if (msg.empty()) return gConnected;
    if (!gConnected) return false;
    const std::string frame = framing::frame(msg);
    if (!gSocket.send(frame.data(), frame.size())) gConnected = false;
    return gConnected;
}

void Run() {
    DrillBehavior::Drill drill;
    RoboBehavior* agent = DrillBehavior::byName(gDrill, drill) ? new DrillBehavior(gTeamName, drill)
                                                               : new RoboBehavior(gTeamName);
    boost::scoped_ptr<Behavior> behavior(agent);
    if (gTeamTactics) {
        agent->teamPlay = std::make_shared<team::TeamPlay>(gTeamName, gDebugLog);
        agent->teamPlay->say = gTeamSay;
    }
    PutMessage(behavior->Init());
    std::string msg;
    while (gLoop) {
        if (!GetMessage(msg)) {
            // After Ctrl-C a silent server ends the loop like any Ctrl-C.
            if (!gStoppedWaiting) std::cerr << "the server closed the connection" << std::endl;
            break;
        }
        const std::string& reply = behavior->Think(msg);
        if (!(gSync ? PutMessage(reply + "(syn)") : PutMessage(reply))) {
            std::cerr << "the server closed the connection" << std::endl;
            break;
        }
    }
}

int main(int argc, char** argv) {
    std::signal(SIGINT, handler);
    // The table alone on standard output, so that it can be saved as a file.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--params-list") {
            params::list(std::cout);
            return 0;
        }
    PrintGreeting();
    ReadOptions(argc, argv);
    if (!TeamNameIsSafe(gTeamName)) {
        std::cerr << "kestravine: the team name may only hold printable ASCII characters "
                     "other than spaces and parentheses"
                  << std::endl;
        return kExitBadOption;
    }
    ReadWatchdogSetting();
    if (!gDebugLog.empty() && !gTeamTactics) {
        std::cerr << "kestravine: --debug-log needs --tactics=team" << std::endl;
        return kExitBadOption;
    }
    if (gTeamSayGiven && !gTeamTactics) {
        std::cerr << "kestravine: --team-say needs --tactics=team" << std::endl;
        return kExitBadOption;
    }
    if (!gDrill.empty() && gTeamTactics) {
        std::cerr << "kestravine: --drill runs one skill in place of the tactics: give it without --tactics=team"
                  << std::endl;
        return kExitBadOption;
    }
    if (gTeamTactics) {
        const std::string error = params::loadTeamDefaults();
        if (!error.empty()) {
            std::cerr << "kestravine: " << error << std::endl;
            return kExitBadOption;
        }
    }
    for (const std::string& file : gParamsFiles) {
        const std::string error = params::load(file);
        if (!error.empty()) {
            std::cerr << "kestravine: " << error << std::endl;
            return kExitBadOption;
        }
    }
    if (!gDebugLog.empty()) {
        // Opened before connecting, so that a path that cannot be written is told at once.
        std::FILE* f = std::fopen(gDebugLog.c_str(), "a");
        if (!f) {
            std::cerr << "kestravine: cannot write the debug log '" << gDebugLog << "': " << std::strerror(errno)
                      << std::endl;
            return kExitBadOption;
        }
        std::fclose(f);
    }
    if (!Init()) return 1;
    Run();
    Done();
    return 0;
}
