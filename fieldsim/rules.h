#pragma once
// The robot rules of the real server's default set-up, besides the ball:
// robots that do not stand up, self-collisions, charging, crowded penalty
// areas and the drop ball's clearance. Like the referee, the rules judge
// what they are shown and return their calls as data; the server builds
// the view, applies the calls and logs them.
#include <map>
#include <utility>
#include <vector>

#include "referee.h"
#include "types.h"

namespace fieldsim {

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

// One robot on the field as the rules see it, after the cycle's step.
struct RobotView {
    int id = 0;                 // the caller's key; never used again for another robot
    Side side = Side::Left;
    int unum = 0;
    Vec3 torso;                 // torso centre
    bool down = false;          // lying or tilted past the limit
    Vec3 velocityBefore;        // torso velocity as the step began
    double overlap = 0;         // deepest overlap of two of its own parts, metres
    int overlapLinks[2] = {0, 0};   // those two parts (robot model links)
};

struct RulesView {
    PlayMode mode = PlayMode::BeforeKickOff;
    std::vector<RobotView> robots;   // in the order the calls should follow
    // Robots of opposite teams that touched in the last step, as indices
    // into robots.
    std::vector<std::pair<size_t, size_t>> contacts;
};

// What the rules want done with one robot; the calls of a cycle come in
// the order they are to be applied.
struct RuleCall {
    enum class What {
        MoveOff,         // lift it off the field and drop it, as it is, at `to`
        ClearFromBall,   // drop ball: put its torso centre at `to`, as it is
        FreezeLimbs,     // hold its arm and leg joints still in this cycle
    };
    What what = What::MoveOff;
    int id = 0;
    Vec3 to;
    const char* why = "";       // MoveOff: "not standing", "charging", "too many in the own penalty area"
    const char* foul = "";      // "charging", "crowding", "self_collision" or empty
    // A new self-collision foul: how deep, and which two parts.
    double overlap = 0;
    int overlapLinks[2] = {0, 0};
};

class Rules {
public:
    explicit Rules(const FieldGeometry& field) : field_(field) {}

    // One cycle of the running match: the calls for the robots in view,
    // which are valid until the next call. Robots no longer in view are
    // forgotten with their timers.
    const std::vector<RuleCall>& judge(const RulesView& view);

    // Drop ball: every robot whose torso is nearer the ball than the
    // clearance goes to the clearance along the line from the ball, lying or
    // not (only the robots' ids, sides and torsos are read).
    std::vector<RuleCall> clearFromBall(const std::vector<RobotView>& robots, const Vec3& ball) const;

    // Commands for its arm and leg joints are ignored while this holds.
    bool limbsFrozen(int id) const;

    // Where a robot moved off the field is put: beyond the side line in its
    // own half, one spot per number.
    Vec3 offFieldSpot(Side side, int unum) const;

private:
    struct Timers {
        double downFor = 0;     // seconds on the ground while the game time runs
        double frozenFor = 0;   // self-collision foul: arm and leg joints held
        double thawFor = 0;     // after a freeze: no new self-collision foul yet
    };
    void moveOff(const RobotView& r, const char* why, const char* foul);
    std::vector<bool> findChargers(const RulesView& view) const;

    FieldGeometry field_;
    std::map<int, Timers> timers_;
    std::vector<RuleCall> calls_;
};

}  // namespace fieldsim
