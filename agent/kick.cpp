#include <cmath>
#include <cstring>
#include <iterator>

#include "kick.h"

#include "params.h"
#include "units.h"

// The four kicks are open-loop key-pose motions: every phase commands a fixed
// pose and ends after a fixed number of calls, whether or not the joints have
// got there. Each pose is written once, for one leg; the other leg's pose is
// its mirror image. Each kick is a table of its phases.

namespace {

enum class Side { Left, Right };

constexpr const char* kLeftLeg[7] = {"", "llj1", "llj2", "llj3", "llj4", "llj5", "llj6"};
constexpr const char* kRightLeg[7] = {"", "rlj1", "rlj2", "rlj3", "rlj4", "rlj5", "rlj6"};

// The other leg's counterpart of a leg target: llj k and rlj k change places
// and the roll joints (2 hip roll, 6 ankle roll) turn the other way; pitch
// targets and gains stay as they are.
JointTarget mirror(JointTarget j) {
    const bool left = std::strncmp(j.joint, "llj", 3) == 0;
    const bool right = std::strncmp(j.joint, "rlj", 3) == 0;
    const int k = j.joint[3] - '0';
    if (!(left || right) || k < 1 || k > 6 || j.joint[4] != '\0') return j;
    j.joint = left ? kRightLeg[k] : kLeftLeg[k];
    if (k == 2 || k == 6) j.angle = -j.angle;
    return j;
}

// A table of joint targets and the leg it is written for.
struct Pose {
    const JointTarget* targets;
    size_t count;
    Side written;   // the leg the table is written for
};
template <size_t N>
constexpr Pose pose(const JointTarget (&targets)[N], Side written) {
    return {targets, N, written};
}

// Commands a pose on the leg `side` (mirrored when written for the other
// leg), in the order of the table: the last command for a joint in a cycle wins.
void command(Servo& servo, const Pose& pose, Side side) {
    for (size_t i = 0; i < pose.count; ++i) {
        const JointTarget& j = pose.targets[i];
        servo.set(side == pose.written ? j : mirror(j));
    }
}

// The sideways lean that opens every kick, written for a left-leg kick: both
// legs straight in pitch, hips rolled by 7 and ankles by -7 degrees.
constexpr JointTarget kLean[] = {
    {"rlj3", 0, 0.2}, {"rlj4", 0, 0.2}, {"rlj5", 0, 0.2},
    {"llj3", 0, 0.2}, {"llj4", 0, 0.2}, {"llj5", 0, 0.2},
    {"llj2", 7, 0.2}, {"rlj2", 7, 0.2}, {"llj6", -7, 0.2}, {"rlj6", -7, 0.2},
};

// ---------------------------------------------------------------- forward kick
// Written for the left leg. Not const: a parameter file may change the
// forward kick (params.h), so it has a lean of its own.

JointTarget kKickLean[] = {
    {"rlj3", 0, 0.2}, {"rlj4", 0, 0.2}, {"rlj5", 0, 0.2},
    {"llj3", 0, 0.2}, {"llj4", 0, 0.2}, {"llj5", 0, 0.2},
    {"llj2", 7, 0.2}, {"rlj2", 7, 0.2}, {"llj6", -7, 0.2}, {"rlj6", -7, 0.2},
};
JointTarget kKickSetting[] = {   // lift the kicking leg
    {"llj2", 0, 0.2}, {"llj6", 0, 0.2}, {"llj4", -50, 0.2}, {"llj5", 40, 0.2},
    {"rlj2", 10, 0.2}, {"rlj6", -10, 0.2},
};
JointTarget kKickFire[] = {   // the swing
    {"llj3", 80, 7}, {"llj4", -50, 7}, {"llj5", 10, 7}, {"rlj3", -20, 7}, {"rlj5", 20, 7},
};

constexpr double kNoSide = -99.0;   // f before the kicking leg has been chosen

// ---------------------------------------------------------------- side kicks
// Written for the right leg (r_ok); l_ok is its mirror image.

constexpr JointTarget kSideSetting[] = {
    {"rlj3", 35, 0.4}, {"rlj4", -35, 0.4}, {"llj2", -8.5, 0.2}, {"llj6", 8.5, 0.2},
};
constexpr JointTarget kSideSettingRoll[] = {   // SETTING calls 6 to 10
    {"rlj2", 25, 0.4},
};
constexpr JointTarget kSideFire[] = {
    {"rlj2", -30, 7},
};
constexpr JointTarget kSideFireRecover[] = {   // FIRE calls 6 to 10
    {"rlj6", 30, 0.2}, {"llj2", 0, 0.2}, {"llj3", 25, 0.2},
    {"llj4", -50, 0.2}, {"llj5", 25, 0.2}, {"llj6", 0, 0.2},
};

// ---------------------------------------------------------------- heel kick
// Written for the left leg.

constexpr JointTarget kHeelSetting[] = {   // fold the kicking leg up
    {"llj3", 65, 0.4}, {"llj4", -130, 0.4}, {"llj5", 65, 0.4},
    {"rlj2", 10, 0.4}, {"rlj6", -10, 0.4},
};
constexpr JointTarget kHeelTuning[] = {   // stretch it; the support hip straightens
    {"rlj3", 0, 0.4}, {"llj4", -10, 0.8}, {"llj5", -35, 0.4},
};
constexpr JointTarget kHeelFire[] = {   // swing it back
    {"llj3", -35, 7}, {"llj4", -65, 7}, {"llj5", 75, 7},
};
constexpr JointTarget kHeelFireHip[] = {   // FIRE calls 6 to 13
    {"llj3", -25, 7},
};
constexpr JointTarget kHeelFireAnkle[] = {   // FIRE call 14
    {"llj5", -45, 1},
};
constexpr JointTarget kHeelArson[] = {   // recover
    {"llj3", 45, 7}, {"llj4", -90, 7}, {"llj5", 45, 7}, {"rlj2", 10, 7}, {"rlj6", -10, 7},
};


// ---------------------------------------------------------------- phase tables
// A phase commands its pose on every call, counts the call (t from 1), adds
// the poses of the windows that t falls in, and ends after the call in which
// t exceeds its limit; the next phase starts with t = 0, and the call that
// ends the last phase completes the kick.

struct Window {
    int from, to;   // calls of the phase (t after counting), inclusive
    Pose pose;
};
constexpr Window kNoWindow = {1, 0, {nullptr, 0, Side::Left}};

struct KickPhase {
    Pose pose;
    double limit;   // whole; a double so that the parameter table can point at it
    Window windows[2];
};

KickPhase kForwardKick[] = {   // KickState: ACT, SETTING, FIRE
    {pose(kKickLean, Side::Left), 20, {kNoWindow, kNoWindow}},
    {pose(kKickSetting, Side::Left), 20, {kNoWindow, kNoWindow}},
    {pose(kKickFire, Side::Left), 5, {kNoWindow, kNoWindow}},
};

constexpr KickPhase kSideKick[] = {   // SideKickState: ACT, SETTING, FIRE
    // The forward kick's lean for the same leg, held longer.
    {pose(kLean, Side::Left), 60, {kNoWindow, kNoWindow}},
    {pose(kSideSetting, Side::Right), 10, {{6, 10, pose(kSideSettingRoll, Side::Right)}, kNoWindow}},
    // Ends on call 10, which still commands the recovery pose.
    {pose(kSideFire, Side::Right), 9, {{6, 10, pose(kSideFireRecover, Side::Right)}, kNoWindow}},
};

constexpr KickPhase kHeelKick[] = {   // HeelKickState: ACT, SETTING, TUNING, FIRE, ARSON
    {pose(kLean, Side::Left), 20, {kNoWindow, kNoWindow}},
    {pose(kHeelSetting, Side::Left), 10, {kNoWindow, kNoWindow}},
    {pose(kHeelTuning, Side::Left), 10, {kNoWindow, kNoWindow}},
    {pose(kHeelFire, Side::Left), 15,
     {{6, 13, pose(kHeelFireHip, Side::Left)}, {14, 14, pose(kHeelFireAnkle, Side::Left)}}},
    {pose(kHeelArson, Side::Left), 10, {kNoWindow, kNoWindow}},
};

// One row per phase, in the order of the state's enumeration.
static_assert(std::size(kForwardKick) == KickState::FIRE + 1);
static_assert(std::size(kSideKick) == SideKickState::FIRE + 1);
static_assert(std::size(kHeelKick) == HeelKickState::ARSON + 1);

// One call of a kick whose phase is `phase` (an index into the table) with
// tick t; true when it completes the kick, with phase and t back at the start.
template <size_t N, class Phase>
bool runPhase(const KickPhase (&table)[N], Phase& phase, int& t, Servo& servo, Side side) {
    const KickPhase& p = table[phase];
    command(servo, p.pose, side);
    ++t;
    for (const Window& w : p.windows)
        if (w.from <= t && t <= w.to) command(servo, w.pose, side);
    if (t <= p.limit) return false;
    t = 0;
    const bool last = static_cast<size_t>(phase) + 1 == N;
    phase = static_cast<Phase>(last ? 0 : phase + 1);
    return last;
}

}  // namespace

void motion::kickParams(ParamList& out) {
    const char* phases[] = {"lean", "setting", "fire"};
    JointTarget* poses[] = {kKickLean, kKickSetting, kKickFire};
    const size_t sizes[] = {std::size(kKickLean), std::size(kKickSetting), std::size(kKickFire)};
    for (int ph = 0; ph < 3; ++ph) {
        const std::string phase = std::string("kick.") + phases[ph] + ".";
        for (size_t i = 0; i < sizes[ph]; ++i) {
            JointTarget& j = poses[ph][i];
            out.push_back({phase + j.joint, &j.angle, j.angle, j.angle - 60, j.angle + 60, "deg", "kick", false});
            out.push_back({phase + j.joint + ".gain", &j.gain, j.gain, 0.02, 10, "1/s", "kick", false});
        }
        double& limit = kForwardKick[ph].limit;
        out.push_back({phase + "limit", &limit, limit, 1, 60, "calls", "kick", true});
    }
}

bool motion::kick(KickState& s, Servo& servo, const BallReading& ball) {
    // The kicking leg is the one on the ball's side, chosen once per kick, at
    // the first call that sees the ball.
    if (s.f == kNoSide && ball.inView) {
        for (int i = 0; i < 3; ++i) s.prev_Bal[i] = ball.pol[i];
        s.angle = ball.pol[1] + servo.angle("hj1");   // bearing from the torso
        s.f = s.prev_Bal[0] * std::cos(rad(s.prev_Bal[2])) * std::sin(rad(s.angle));
    }
    // Not chosen yet (f still -99) counts as a right-leg kick.
    const Side side = s.f >= 0 ? Side::Left : Side::Right;
    if (!runPhase(kForwardKick, s.state, s.t, servo, side)) return false;
    s.f = kNoSide;
    return true;
}

bool motion::r_ok(SideKickState& s, Servo& servo) {
    return runPhase(kSideKick, s.state, s.t, servo, Side::Right);
}

bool motion::l_ok(SideKickState& s, Servo& servo) {
    return runPhase(kSideKick, s.state, s.t, servo, Side::Left);
}

bool motion::heelkick(HeelKickState& s, Servo& servo) {
    // The leg follows the head, afresh every call: pan to the left kicks left.
    s.f = servo.angle("hj1") > 0 ? 1.0 : -1.0;
    const Side side = s.f >= 0 ? Side::Left : Side::Right;
    return runPhase(kHeelKick, s.state, s.t, servo, side);
}
