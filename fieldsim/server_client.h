#pragma once
// Inside the server: what its game side (server.cpp) and its network side
// (server_net.cpp) share: the client record and a few constants.
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "netio.h"
#include "server.h"

namespace fieldsim {

constexpr int kPlayersPerTeam = 11;
constexpr size_t kMaxBacklog = 4 << 20;      // unsent bytes before a client counts as gone
constexpr int kComplaintsPerSecond = 5;      // log lines per client and second
// Connections beyond the robots allowed and a few spare ones (agents
// restarting, a tool looking in) are closed at once.
constexpr int kSpareConnections = 8;
constexpr int kMaxClients = 2 * kPlayersPerTeam + kSpareConnections;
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

// The referee's rules in the real server's default set-up.
constexpr double kDropBallClearance = 2.5;     // robots nearer the ball are moved out to this
constexpr double kNotStandingLimit = 30;       // seconds on the ground before being moved off
constexpr double kOffFieldMargin = 0.5;        // moved off: this far beyond the side line ...
constexpr double kOffFieldX = 0.3;             // ... at this fraction of the length into the own half
constexpr double kOffFieldTorsoZ = 0.4;        // ... dropped from this torso height
// Own parts overlapping deeper: a foul. The real server's setting is 0.04 m,
// but the joint angles it recorded in its own matches (34 687 perceptions,
// get-ups included, no foul among them) put fieldsim's parts up to 0.0555 m
// into each other (a lower arm in a shank while getting up): fieldsim's
// overlap reads deeper than the real server's, so it fouls from 0.06 m.
constexpr double kSelfCollisionDepth = 0.06;
constexpr double kFreezeTime = 1;              // arm and leg joints frozen this long
constexpr double kThawTime = 2;                // then free of new self-collision fouls this long
constexpr int kMaxInPenaltyArea = 3;           // players of a team in their own penalty area
constexpr double kChargingSpeed = 0.4;         // m/s toward an opponent it touches: a charging foul
constexpr int kFirstLimbJoint = 2;             // joints from here on are arms and legs (not the head)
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

    // The referee's rules.
    double downFor = 0;             // seconds on the ground while the game time runs
    double frozenFor = 0;           // self-collision foul: arm and leg joints held
    double thawFor = 0;             // after a freeze: no new self-collision foul yet
    std::string movedWhy;           // moved by the referee in this cycle (for the log)
    std::string foulWhy;            // foul in this cycle (for the log)
    bool charging = false;          // charged an opponent in this cycle (found before anyone moves)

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
