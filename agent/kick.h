#pragma once
#include <iterator>

#include "servo.h"

// Progress of the forward kick, kept between cycles.
struct KickState {
    enum BehaviorState { ACT, SETTING, FIRE };   // lean, lift, swing
    BehaviorState state = ACT;
    int t = 0;                      // calls so far in the phase
    double f = -99.0;               // sideways ball offset, metres (>= 0 kicks left); -99: leg not chosen
    double prev_Bal[3] = {0, 0, 0};  // the ball when the leg was chosen: m, deg, deg (camera frame)
    double angle = 0;               // its bearing from the torso then (ball angle + pan), degrees
};
inline constexpr const char* kKickStateNames[] = {"ACT", "SETTING", "FIRE"};
static_assert(std::size(kKickStateNames) == KickState::FIRE + 1, "a name for every kick state");

// Progress of one side kick (right and left each have their own).
struct SideKickState {
    enum BehaviorState { ACT, SETTING, FIRE };   // lean, set the leg, swing it out
    BehaviorState state = ACT;
    int t = 0;                      // calls so far in the phase
};

// Progress of the heel kick.
struct HeelKickState {
    enum BehaviorState { ACT, SETTING, TUNING, FIRE, ARSON };   // lean, fold, stretch, swing back, recover
    BehaviorState state = ACT;
    int t = 0;                      // calls so far in the phase
    double f = 0;                   // kicking leg: 1 left, -1 right (follows the head pan)
};

// One step of each kick; true in the call that completes it. The ball
// reading is this cycle's.
namespace motion {
bool kick(KickState& s, Servo& servo, const BallReading& ball);
bool r_ok(SideKickState& s, Servo& servo);
bool l_ok(SideKickState& s, Servo& servo);
bool heelkick(HeelKickState& s, Servo& servo);
}  // namespace motion
