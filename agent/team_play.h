#pragma once
// The team tactics inside the agent: each cycle the world model reads the
// perception, the roles are worked out, and when the behaviour machine asks,
// the action comes from the team's play instead of the written defender. It
// also places the robot for kick-offs, speaks to its team mates and writes
// the debug log.
#include <cstdio>
#include <string>

#include "team.h"
#include "world_model.h"

class RoboBehavior;

namespace team {

// Every change of action first brings the gait to rest, so the action taken
// changes only once the choice has settled: a new action is taken once it
// was chosen, over the last kWindow cycles, kMargin times more often than the
// running one. A choice that swaps between the running action and another
// keeps the running one; one that swaps among others takes the one chosen
// most, so the gait never keeps running an action nobody chooses.
class SteadyChoice {
public:
    static constexpr int kWindow = 12;   // cycles: four of vision, at which the world model moves
    static constexpr int kMargin = 2;
    // The action to run, given this cycle's choice and the one the gait runs
    // (-1: none, the choice is taken); atOnce takes the choice at once.
    int take(int choice, int running, bool atOnce);

private:
    int recent_[kWindow] = {};
    int count_ = 0;   // choices seen, up to kWindow
    int next_ = 0;    // where the next one goes
};

class TeamPlay {
public:
    // debugLog: a file for one JSON line per cycle, or empty for none.
    TeamPlay(const std::string& teamName, const std::string& debugLog);
    ~TeamPlay();
    TeamPlay(const TeamPlay&) = delete;
    TeamPlay& operator=(const TeamPlay&) = delete;

    // Start of a cycle, after the message is read: the world model and the
    // roles. raw is the message as it came, heard messages included.
    void perceive(RoboBehavior& rb, bool setUp, const std::string& raw);
    // The beam of a set-up cycle.
    void appendBeam(std::string& reply) const;
    // The action for this cycle (called by the behaviour machine).
    int decide(RoboBehavior& rb);
    // End of a cycle: the team message and the debug line.
    void finish(RoboBehavior& rb, std::string& reply);

    WorldModel world;
    Perception perception;
    TeamState state;
    RoleAssignment roles;
    Decision decision;
    int teamSize = 1;
    bool decidedThisCycle = false;
    bool say = true;               // false: it listens but never speaks (--team-say=off)

private:
    std::string teamName_;
    std::FILE* log_ = nullptr;
    Point beam_;
    bool ownKickOff_ = false;
    int lastSpoken_ = -1000;
    int aloneCycles_ = 0;          // cycles in which it knew of no team mate
    // The written fall test integrates the gyroscope and misses a slow fall:
    // a torso this far off upright for this long is a robot on the ground.
    static constexpr double kLyingUpright = 0.5;   // cosine of 60 degrees
    static constexpr int kLyingCycles = 25;
    int lyingCycles_ = 0;
    static constexpr double kLiesOn = 0.7;   // |the forward axis' up component|: on its front or back
    SteadyChoice steady_;
    int heldBack_ = 0;   // cycles the ball player has waited for an opponent at the ball (keepClear)
    static constexpr double kLookAhead = 35;   // degrees of pan at most while walking on to a place
    void lookWhereItWalks(RoboBehavior& rb, const Decision& d);
    SetPlay setPlay(const std::string& mode) const;
    PlayerView view(RoboBehavior& rb) const;
};

}  // namespace team
