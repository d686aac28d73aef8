#pragma once
// The practice server's match without sockets: the same World, referee,
// robot rules, perception text and match log, stepped by a caller in the
// same process (the Python library, tests). A seed and the same commands
// give the same match, byte for byte in its log, as a lock-step server whose
// agents joined before the clock started.
//
// The cycle is the server's: apply the commands that are due, step, let the
// referee and the rules judge, take the commands that arrived (they are due
// at the next cycle, so a command answering the perception of T shows in the
// perception of T + 0.04, as on the real server), write every robot's
// perception, log. Says are relayed as the lock-step server relays them;
// those given before the first cycle (the server's time before its clock
// starts) are not.
#include <array>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "judging.h"
#include "match_log.h"
#include "perception.h"
#include "referee.h"
#include "rules.h"
#include "say_relay.h"
#include "server.h"
#include "world.h"

namespace fieldsim {

struct SimOptions {
    FieldGeometry field;
    RefereeConfig referee;            // its field is set from field
    uint64_t seed = 1;
    bool noise = true;                // vision noise and beam displacement, as the server's --no-noise
    int visionInterval = 3;
    double fovDeg = 120;
    int left = 1, right = 0;          // robots a side, numbers 1 to N, in this order
    std::string leftTeam = "Left", rightTeam = "Right";
    std::optional<Vec3> ball;         // as the server's --ball
    std::vector<PushEvent> pushes;    // as the server's --push
    int physicsThreads = 1;
    std::string logPath;              // the match log; empty: none
};

// What a robot's sensors and the field show after a cycle.
struct SimRobotState {
    Side side = Side::Left;
    int unum = 0;
    bool down = false;
    int falls = 0;                    // times it went down since the start
    bool touchedBall = false;         // in this cycle
    int touches = 0;                  // cycles in which it began touching the ball
};

class Sim {
public:
    // Throws std::invalid_argument with one line for options that cannot make a match.
    explicit Sim(const SimOptions& options);
    ~Sim();
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;

    int robots() const { return static_cast<int>(robots_.size()); }
    const SimOptions& options() const { return opt_; }

    // ---- Commands, due at the next cycle. Robot indices run over the left
    // team by number, then the right team.
    // What an agent sends, read as the server reads it (joints, beam, init:
    // the number shows in the next game state; scene and syn change nothing).
    void reply(int robot, std::string_view text);
    // All 22 joint velocities of one robot, rad/s, kJoints order (effector commands).
    void setVelocities(int robot, const double radPerSec[kJointCount]);
    // One cycle of 0.02 s.
    void step();

    // ---- What the cycle shows.
    // The perception text the server would have sent this robot in this cycle.
    const std::string& perception(int robot) const { return robots_.at(robot).text; }
    // Its (hear ...) items in that text, as data.
    const std::vector<Heard>& heard(int robot) const { return robots_.at(robot).info.heard; }
    const SimRobotState& robotState(int robot) const { return robots_.at(robot).state; }
    int worldIndex(int robot) const { return robots_.at(robot).info.robot; }
    const World& world() const { return *world_; }
    const Referee& referee() const { return referee_; }
    double now() const { return now_; }
    long cycle() const { return cycle_; }

    // ---- Trainer operations, applied at once (between cycles).
    void placeRobot(int robot, const Pose& torso, const double jointDeg[kJointCount]);
    void beam(int robot, double x, double y, double yawDeg);       // field frame, as the referee places, no noise
    void moveRobot(int robot, Vec3 torso, double yawDeg);          // upright, joint angles kept
    void placeBall(Vec3 pos, Vec3 vel = {});
    void push(int robot, Vec3 impulse);
    void setPlayMode(PlayMode mode);
    void dropBall();

    // ---- The whole match at one moment (world, referee, rules, noise,
    // commands due, counters); restore() throws std::invalid_argument for a
    // snapshot of another Sim. The match log file is not rewound.
    struct Snapshot;
    std::shared_ptr<const Snapshot> snapshot() const;
    void restore(const Snapshot& s);
    // The generators of another seed, drawn as at the start: right after
    // restoring the first snapshot, this is the start of a Sim of that seed
    // (the physics has no randomness).
    void reseed(uint64_t seed);

    // The match log's summary (as the server prints it at the end).
    nlohmann::json summary() const { return log_.summary(); }
    // Ends the match log with its summary line, as the server does at its end.
    void finishLog(std::ostream& out) { log_.finish(out); }

private:
    struct Robot {
        AgentInfo info;
        SimRobotState state;
        std::vector<Command> incoming, due;
        bool announced = true;        // joined before the clock: its number went out then
        bool beamed = false;
        std::string movedWhy, foulWhy;
        std::string text;
        int id = 0;                   // the rules' key
    };
    void build();
    void applyDue();
    void applyCommand(Robot& r, const Command& c);
    void relaySays(std::vector<Said> said);
    void applyPushes();
    void judge();
    void applyRefereeCall(const RefereeCall& call, PlayMode before);
    std::vector<Entrant> entrants() const;
    RulesView rulesView(bool forJudging) const;
    void applyRuleCall(const RuleCall& call);
    void writePerceptions();
    void logCycle();
    Robot* byId(int id);

    SimOptions opt_;
    VisionConfig vision_;
    std::unique_ptr<World> world_;
    Referee referee_;
    Rules rules_;
    MatchLog log_;
    VisionNoise noise_;
    std::mt19937_64 placeRng_;
    SayRelay sayRelay_;
    std::mt19937_64 sayOrder_;
    PerceptionText text_;
    std::vector<Robot> robots_;
    std::vector<const AgentInfo*> everyone_;
    long cycle_ = 0;
    double now_ = 0;
    bool userBallAtKickOff_ = false;
    std::vector<bool> pushDone_;
    RefereeCall lastCall_;
    bool dropBallThisCycle_ = false;
    std::vector<std::string> trainerNotes_;
};

}  // namespace fieldsim
