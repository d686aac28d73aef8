#pragma once
// Inside the server: what its game side (server.cpp) and its network side
// (server_net.cpp) share: the client record and a few constants.
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "netio.h"
#include "server.h"

namespace fieldsim {

constexpr int kPlayersPerTeam = 11;
constexpr size_t kMaxBacklog = 4 << 20;      // unsent bytes before a client counts as gone
constexpr int kComplaintsPerSecond = 5;      // log lines per client and second
// Lock-step: deadlines a joined agent may miss in a row before the match
// stops waiting for it (until it answers again).
constexpr int kMissedDeadlinesToSkip = 3;
const char* const kNaoScene = "rsg/agent/nao/nao.rsg";

// Placing, as measured on the real server: a new robot appears at
// kNewRobotAt (torso centre) and drops; a beam (torso height: the robot
// model's beamTorsoHeight) is displaced by up to kBeamNoiseMetres in x and
// in y and kBeamNoiseDeg in heading (uniformly, afresh on every beam).
constexpr Vec3 kNewRobotAt{0, -1, 1.5};
constexpr double kNewRobotYawDeg = 90;   // facing +y: it sees F1L to its left, F1R to its right
constexpr double kBeamNoiseMetres = 0.05;
constexpr double kBeamNoiseDeg = 10;

// Sync mode: an agent that holds the clock up this long gets a log line.
constexpr auto kSynWarnAfter = std::chrono::seconds(3);

struct Server::Client : Connection {
    Clock::time_point connectedAt{};

    // The robot and its place in the game.
    AgentInfo info;                 // robot -1 until the scene message
    bool awaitingReply = false;     // lock-step: perception sent, no answer yet
    bool lateThisCycle = false;     // had not answered when this cycle began
    bool heldForStart = false;      // lock-step: joined, waits for the clock to start
    Clock::time_point sentAt{};     // its last perception went out
    int earlyPerceptions = 0;       // lock-step: perceptions sent before the clock started
    bool lastPerceptionEarly = false;   // lock-step: its last perception went out before the clock started
    // Lock-step, before the clock starts: commands with the number of the
    // perception they answer.
    std::vector<std::pair<int, Command>> early;
    int missedDeadlines = 0;        // lock-step: in a row
    bool notWaitedFor = false;      // lock-step: missed too many, not waited for until it answers
    bool announced = false;         // its number and side went out in a game state
    bool synced = false;            // sync mode: sent (syn) since the last step
    bool perceived = false;         // got a perception: from then on sync mode waits for its (syn)
    bool synWarned = false;         // sync mode: told the log it holds the clock up

    bool beamedThisCycle = false;   // placed by a beam: no walking in the log
    // When the kernel received the bytes being read (ns, SO_TIMESTAMPNS; 0
    // unknown): of the says read in one turn, the first to arrive wins.
    int64_t arrivedNs = 0;
    std::string initRefused;        // why its init's team name was refused, for the line that drops it

    // The rules' calls of this cycle, for the match log.
    std::string movedWhy;           // moved by the referee in this cycle
    std::string foulWhy;            // foul in this cycle

    // Rate limit of this client's log lines.
    Clock::time_point complaintWindow{};
    int complaints = 0;
    int suppressed = 0;

    std::string label() const {
        std::string s = "client " + std::to_string(id);
        if (info.unum > 0) s += " (" + info.team + " " + std::to_string(info.unum) + ")";
        return s;
    }
};

}  // namespace fieldsim
