// RoboBehavior: the servo, the set-up and the think cycle with its behaviour
// machine. The reading of the message is in reading.cpp, the effector text in
// effector.cpp.
#include "roboBehavior.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>

#include "team_play.h"

namespace {

using std::string_view;

// Poses by joint identifier: the 22 commands of every set-up cycle look up no name.
struct PoseTarget { jointID joint; double angle; double gain; };

// Start pose before kick-off, commanded in this order.
constexpr PoseTarget kStartPose[] = {
    {hej1, 0, 0.05},    {hej2, -45, 0.05},
    {raj1, -100, 0.05}, {laj1, -100, 0.05},
    {raj2, 0, 0.05},   {laj2, 0, 0.05},
    {raj3, 90, 0.05},  {laj3, -90, 0.05},
    {raj4, 90, 0.05},  {laj4, -90, 0.05},
    {rlj1, 0, 0.05},   {llj1, 0, 0.05},
    {rlj2, 0, 0.05},   {llj2, 0, 0.05},
    {rlj3, 0, 0.05},   {llj3, 0, 0.05},
    {rlj4, 0, 0.05},   {llj4, 0, 0.05},
    {rlj5, 0, 0.05},   {llj5, 0, 0.05},
    {rlj6, 0, 0.05},   {llj6, 0, 0.05},
};

// Ready pose of the WAIT state: the start pose's angles with other gains.
constexpr PoseTarget kReadyPose[] = {
    {hej1, 0, 0.05},    {hej2, -45, 0.5},
    {raj1, -100, 0.1}, {laj1, -100, 0.1},
    {raj2, 0, 0.1},    {laj2, 0, 0.1},
    {raj3, 90, 0.1},   {laj3, -90, 0.1},
    {raj4, 90, 0.1},   {laj4, -90, 0.1},
    {rlj1, 0, 0.1},    {llj1, 0, 0.1},
    {rlj2, 0, 0.1},    {llj2, 0, 0.1},
    {rlj3, 0, 0.1},    {llj3, 0, 0.1},
    {rlj4, 0, 0.1},    {llj4, 0, 0.1},
    {rlj5, 0, 0.1},    {llj5, 0, 0.1},
    {rlj6, 0, 0.1},    {llj6, 0, 0.1},
};

// Whether a pose table names every joint exactly once.
template <size_t N>
constexpr bool everyJointOnce(const PoseTarget (&targets)[N]) {
    int count[22] = {};
    for (const PoseTarget& t : targets) ++count[t.joint];
    for (int c : count)
        if (c != 1) return false;
    return true;
}
static_assert(everyJointOnce(kStartPose) && everyJointOnce(kReadyPose), "a pose commands every joint once");

template <size_t N>
constexpr RoboBehavior::JointPose byJoint(const PoseTarget (&targets)[N]) {
    RoboBehavior::JointPose pose{};
    for (const PoseTarget& t : targets) {
        pose.angle[t.joint] = t.angle;
        pose.gain[t.joint] = t.gain;
    }
    return pose;
}
constexpr RoboBehavior::JointPose kStartPoseByJoint = byJoint(kStartPose);
constexpr RoboBehavior::JointPose kReadyPoseByJoint = byJoint(kReadyPose);

// ---------------------------------------------------------------- think cycle
// Play modes in which the robot is placed and stands in its start pose, and
// those in which it plays (besides the own kick-off, once known); in any
// other mode it only answers with its joint velocities.
// As string_views, so that a comparison looks at the lengths first.
constexpr string_view kSetUpModes[] = {"BeforeKickOff", "Goal_Left", "Goal_Right"};
constexpr string_view kPlayingModes[] = {
    "PlayOn", "KickIn_Left", "KickIn_Right", "corner_kick_left", "corner_kick_right",
    "goal_kick_left", "goal_kick_right", "offside_left", "offside_right",
    "free_kick_left", "free_kick_right", "unknown"};

template <size_t N>
bool isOneOf(string_view pm, const string_view (&modes)[N]) {
    for (string_view m : modes)
        if (pm == m) return true;
    return false;
}

// Counts of the think cycle, in cycles.
constexpr int kSideDetectCycles = 50;   // set-up cycles that compare the goal posts
constexpr int kReadyCount = 20;         // WAIT holds the ready pose until its count passes this
constexpr int kSettleCount = 5;         // a new action starts once the count at rest passes this

// Adds one cycle's rotation to a tilt total: two triangles when the rate
// changes sign, a trapezoid otherwise.
void integrateTilt(double rate, double& old, double& total) {
    if ((old > 0 && rate < 0) || (old < 0 && rate > 0)) {
        double center = std::fabs(old * kCycle / (rate - old));
        total += old * std::fabs(center) / 2 + rate * std::fabs(kCycle - center) / 2;
    } else if ((old >= 0 && rate >= 0) || (old <= 0 && rate <= 0)) {
        total += (old + rate) * kCycle / 2;
    }
    old = rate;
}

}  // namespace

RoboBehavior::RoboBehavior(const std::string& name) : teamName(name) {}

std::string RoboBehavior::Init() { return "(scene rsg/agent/nao/nao.rsg)"; }

// The start of every cycle.
void RoboBehavior::beginCycle(const std::string& message) {
    takeMessage(message);
    setAngleMap();
    defPut();
}

// ---------------------------------------------------------------- servo

void RoboBehavior::setAngleMap() { angleMap.clear(); }

bool RoboBehavior::set(const std::string& id, double angle, double gain) {
    int joint = perceptor::jointIndex(id);
    if (joint < 0) {
        std::cout << "Not find! (ID):" << id << std::endl;
        return false;
    }
    return set(jointID(joint), angle, gain);
}

namespace {

// The servo's rule: move only when more than 0.2 degrees off, and never at a
// velocity that is not finite (a perceived angle such as inf or nan). Without
// branches, so that a loop over all joints vectorises.
inline double servoVelocity(double current, double angle, double gain) {
    const double off = angle - current;
    const double velocity = off * gain;
    const bool move = (std::fabs(off) > 0.2) & (std::fabs(velocity) <= std::numeric_limits<double>::max());
    return move ? velocity : 0;
}

}  // namespace

bool RoboBehavior::set(jointID joint, double angle, double gain) {
    const double current = getAngle(joint);
    angleMap[joint] = servoVelocity(current, angle, gain);
    return std::fabs(current - angle) > 0.2;
}

// When every angle of the cycle has been read, which the scan does for every
// message in the server's form, this is one pass without branches that the
// compiler vectorises; otherwise set, joint by joint.
void RoboBehavior::setPose(const JointPose& pose) {
    const perceptor::MessageIndex& at = messageIndex;
    if (at.angleRead != (1u << 22) - 1) {
        for (int j = 0; j < 22; ++j) set(jointID(j), pose.angle[j], pose.gain[j]);
        return;
    }
    double* __restrict velocity = angleMap.data();
    const double* __restrict current = at.angle;
    for (int j = 0; j < 22; ++j) velocity[j] = servoVelocity(current[j], pose.angle[j], pose.gain[j]);
}

std::string RoboBehavior::nextAngle() {
    std::string out;
    appendEffectors(out);
    return out;
}

// ---------------------------------------------------------------- think cycle

namespace {

// The uniform number in the message's game state, or 0 if it has none. The
// real server tells it once, in the first game state after init.
int uniformNumber(std::string_view msg) {
    size_t gs = msg.find("(GS ");
    if (gs == std::string_view::npos) return 0;
    // Only inside the game state item: find where its parentheses close.
    size_t end = gs;
    int depth = 0;
    do {
        if (msg[end] == '(') ++depth;
        if (msg[end] == ')') --depth;
        ++end;
    } while (end < msg.size() && depth > 0);
    size_t u = msg.substr(0, end).find("(unum ", gs);
    if (u == std::string_view::npos) return 0;
    int n = 0;
    for (size_t i = u + 6; i < end && msg[i] >= '0' && msg[i] <= '9' && n <= 11; ++i) n = n * 10 + (msg[i] - '0');
    return n >= 1 && n <= 11 ? n : 0;
}

// Player 1, and a player that does not know its number yet, beams to
// (-4.5, 0). The others stand beside it on the line x = -4.5, 0.7 m apart so
// that no two robots touch: even numbers to the left (+y), odd ones to the
// right, 2 at 0.7 m, 3 at -0.7 m, 4 at 1.4 m, ... 11 at -3.5 m.
void appendBeam(std::string& out, int unum) {
    if (unum <= 1) {
        out += "(beam -4.5 0 0)";
        return;
    }
    constexpr int kGapTenths = 7;
    const int tenths = kGapTenths * (unum / 2) * (unum % 2 == 0 ? 1 : -1);
    char text[32];
    std::snprintf(text, sizeof text, "(beam -4.5 %.1f 0)", tenths / 10.0);
    out += text;
}

}  // namespace

// What others say is dropped here, before any reading.
void RoboBehavior::takeMessage(const std::string& message) {
    if (!perceptor::withoutHeard(message, orgMessage)) orgMessage = message;
}

const std::string& RoboBehavior::Think(const std::string& message) {
    if (!init) {
        takeMessage(message);
        setAngleMap();
        init = true;
        setJointMap();
        setSeenMap();
        replyBuffer = "(init (unum 0)(teamname " + teamName + "))";
        return replyBuffer;
    }
    beginCycle(message);
    if (think.unum == 0) think.unum = uniformNumber(orgMessage);

    std::string& reply = replyBuffer;
    reply.clear();
    const std::string_view pm = playMode;
    const bool setUp = isOneOf(pm, kSetUpModes);
    if (teamPlay) teamPlay->perceive(*this, setUp, message);
    if (setUp) {
        if (teamPlay)
            teamPlay->appendBeam(reply);
        else
            appendBeam(reply, think.unum);
        setPose(kStartPoseByJoint);
        detectSide();
    } else if (pm == think.myKickOff || isOneOf(pm, kPlayingModes)) {
        behaviorStep();
    }
    appendEffectors(reply);
    if (teamPlay) teamPlay->finish(*this, reply);
    return reply;
}

void RoboBehavior::detectSide() {
    if (think.tes >= 0 && think.tes < kSideDetectCycles) {
        ++think.tes;
        getSeen(g1l);
        getSeen(g1r);
        // The goal whose post is nearer is our own.
        // Assigned only when it changes: the same answer fifty times costs nothing.
        const string_view kickOff = G1R[0] > G1L[0] ? "KickOff_Left" : "KickOff_Right";
        if (think.myKickOff != kickOff) think.myKickOff.assign(kickOff);
        think.court = G1R[0] > G1L[0] ? 1 : -1;
    } else {
        think.tes = -1;
    }
}

int RoboBehavior::courtTactics() {
    if (teamPlay) return teamPlay->decide(*this);
    return think.court == 1 ? leftCourtPattern() : rightCourtPattern();
}

void RoboBehavior::behaviorStep() {
    integrateTilt(GYR[1], think.old_gyr_y, total_y);
    integrateTilt(GYR[0], think.old_gyr_x, total_x);

    auto fallCheck = [this] {
        if (standUp()) think.state = ThinkState::STANDUP;
    };

    switch (think.state) {
    case ThinkState::WAIT:
        setPose(kReadyPoseByJoint);
        if (think.tes > kReadyCount) {
            think.state = ThinkState::WALK;
            think.tes = -1;
        }
        ++think.tes;
        break;

    case ThinkState::WALK:
        if (think.wait) {
            // Change actions only from rest: stop the gait, then let it settle.
            if (!roboWalk(action::STOP)) {
                ++think.tes;
                if (think.tes > kSettleCount) {
                    think.tes = -1;
                    think.current = think.next;
                    think.wait = false;
                }
            }
            fallCheck();
            break;
        }
        think.next = courtTactics();
        if (think.current != think.next) think.wait = true;
        switch (think.current) {
        case action::KICK: think.state = ThinkState::KICK; break;
        case action::RO_KICK: think.state = ThinkState::RO_KICK; break;
        case action::LO_KICK: think.state = ThinkState::LO_KICK; break;
        case action::HEELKICK: think.state = ThinkState::HEELKICK; break;
        case kFindUpCode: think.state = ThinkState::FIND_UP; break;
        default:
            roboWalk(think.current);
            fallCheck();
        }
        break;

    case ThinkState::STANDUP:
        if (standUpAction()) {
            think.current = -1;
            ZAX[0] = 0;
            ZAX[1] = 0;
            ZAX[2] = 1;
            total_x = 0;
            total_y = 0;
            hear = false;
            think.state = ThinkState::WAIT;
        }
        break;

    case ThinkState::KICK:
    case ThinkState::RO_KICK:
    case ThinkState::LO_KICK:
    case ThinkState::HEELKICK: {
        bool done = think.state == ThinkState::KICK      ? kick()
                    : think.state == ThinkState::RO_KICK ? r_ok()
                    : think.state == ThinkState::LO_KICK ? l_ok()
                                                          : heelkick();
        if (done) {
            think.current = -1;
            think.state = ThinkState::WAIT;
        }
        fallCheck();
        break;
    }

    case ThinkState::FIND_UP:
        // Nothing asks for this state in play; should a tactic ever do so,
        // look for the ball for one cycle and let the tactics choose again.
        find_up();
        think.current = -1;
        think.state = ThinkState::WALK;
        break;
    }
}
