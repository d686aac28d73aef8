#include "team_play.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "roboBehavior.h"
#include "units.h"

namespace team {

namespace {

double wrapDeg(double a) { return wrapDegrees(a); }

const char* actionName(int a) {
    if (a >= 0 && a <= action::ROULETTE) return action::kNames[a];
    if (a == kFindUpCode) return "FIND_UP";
    return "NONE";
}

const char* getUpPhaseName(GetUpState::behaviorState p) {
    static constexpr const char* kNames[] = {"READY",    "READY2",   "OPEN",     "STAND0",   "RETRY",
                                             "STAND1",   "STAND2",   "STAND3",   "REVERSE0", "REVERSE1",
                                             "REVERSE2", "REVERSE3", "REVERSE4", "REVERSE5"};
    static_assert(std::size(kNames) == GetUpState::REVERSE5 + 1, "a name for every get-up phase");
    return p >= 0 && p <= GetUpState::REVERSE5 ? kNames[p] : "?";
}

// The other side's set plays and the own ones, by play-mode name and side.
struct SidedMode { const char* left; const char* right; };
constexpr SidedMode kSetPlays[] = {
    {"KickIn_Left", "KickIn_Right"},           {"corner_kick_left", "corner_kick_right"},
    {"goal_kick_left", "goal_kick_right"},     {"free_kick_left", "free_kick_right"},
    {"direct_free_kick_left", "direct_free_kick_right"},
};

}  // namespace

TeamPlay::TeamPlay(const std::string& teamName, const std::string& debugLog) : teamName_(teamName) {
    if (!debugLog.empty()) {
        log_ = std::fopen(debugLog.c_str(), "w");
        if (!log_) throw std::runtime_error("cannot write the debug log " + debugLog + ": " + std::strerror(errno));
    }
}

TeamPlay::~TeamPlay() {
    if (log_) std::fclose(log_);
}

SetPlay TeamPlay::setPlay(const std::string& mode) const {
    const bool left = world.side >= 0;
    if (mode == "KickOff_Left" || mode == "KickOff_Right")
        return (mode == "KickOff_Left") == left ? SetPlay::OwnKickOff : SetPlay::TheirSetPlay;
    for (const SidedMode& m : kSetPlays) {
        if (mode == m.left) return left ? SetPlay::OwnSetPlay : SetPlay::TheirSetPlay;
        if (mode == m.right) return left ? SetPlay::TheirSetPlay : SetPlay::OwnSetPlay;
    }
    // Offside of one side is a free kick for the other.
    if (mode == "offside_left") return left ? SetPlay::TheirSetPlay : SetPlay::OwnSetPlay;
    if (mode == "offside_right") return left ? SetPlay::OwnSetPlay : SetPlay::TheirSetPlay;
    return SetPlay::None;
}

void TeamPlay::perceive(RoboBehavior& rb, bool setUp, const std::string& raw) {
    decidedThisCycle = false;
    readPerception(raw, teamName_, perception);
    if (perception.side == 0 && world.side == 0 && rb.think.court != 0) world.side = rb.think.court;
    world.unum = rb.think.unum;
    for (int u = 1; u <= kMaxPlayers; ++u)
        if (u > teamSize && world.mates[u].known()) teamSize = u;
    if (world.unum > teamSize) teamSize = world.unum;

    // A kick-off is the left side's at the start of the first half, the
    // right side's in the second, and after a goal the side that conceded.
    const std::string& pm = rb.playMode;
    const bool left = (perception.side != 0 ? perception.side : world.side) >= 0;
    if (pm == "BeforeKickOff") ownKickOff_ = (world.gameTime < 1) == left;
    else if (pm == "Goal_Left") ownKickOff_ = !left;
    else if (pm == "Goal_Right") ownKickOff_ = left;
    // Number 1 keeps goal unless it is alone: until it has seen or heard
    // nobody for a second, it takes the keeper's spot, not the taker's.
    aloneCycles_ = teamSize == 1 ? aloneCycles_ + 1 : 0;
    const int placedAs = teamSize == 1 && aloneCycles_ < 50 ? 2 : teamSize;
    beam_ = kickOffSpot(world.unum, placedAs, ownKickOff_, world.field);

    // Lying while it believes it walks or waits: the get-up. Kicks are left
    // to finish.
    const bool standing = rb.think.state == ThinkState::WALK || rb.think.state == ThinkState::WAIT;
    lyingCycles_ = !setUp && standing && perception.upright < kLyingUpright ? lyingCycles_ + 1 : 0;
    if (lyingCycles_ >= kLyingCycles) {
        rb.ZAX[0] = 1;
        rb.ZAX[1] = 0;
        rb.ZAX[2] = 0;
        rb.think.state = ThinkState::STANDUP;
        lyingCycles_ = 0;
    }
    // Which get-up: the fall's record picks it (the written fall test's,
    // from the gyroscope's turn while falling; the face-up sit-up for a slow
    // fall). A robot on its front that starts the sit-up presses its limbs
    // into each other: once it lies still on its front or back, the
    // accelerometer picks it as the get-up starts.
    const bool starting = rb.think.state == ThinkState::STANDUP && rb.getUpState.state == GetUpState::READY &&
                          rb.getUpState.t == -1;
    if (starting && std::fabs(perception.forwardUp) > kLiesOn) {
        rb.ZAX[0] = perception.forwardUp < 0 ? -1 : 1;   // face down: the crouch (-1); face up: the sit-up (1)
        rb.ZAX[2] = 0;
    }
    const bool down = rb.think.state == ThinkState::STANDUP;
    const int walking = rb.think.state == ThinkState::WALK && !rb.think.wait ? rb.think.current : 0;
    world.update(perception, rb.getAngle(hej1), rb.getAngle(hej2), walking, down, setUp, beam_.x, beam_.y, 0);

    TeamKnowledge k;
    k.teamSize = teamSize;
    k.field = world.field;
    k.ball = {world.ball.x, world.ball.y};
    k.ballKnown = world.ball.known();
    for (int u = 1; u <= teamSize; ++u) {
        const MateEstimate& m = world.mates[u];
        k.known[u] = m.known();
        k.pos[u] = {m.x, m.y};
        k.heading[u] = m.heading;
        k.fallen[u] = m.fallen;
    }
    k.fallen[world.unum] = down;
    k.ballPlayer = state.ballPlayer;
    k.last = &roles;
    roles = assignRoles(k);
    state.ballPlayer = roles.ballPlayer;
}

void TeamPlay::appendBeam(std::string& reply) const {
    char text[64];
    std::snprintf(text, sizeof text, "(beam %.2f %.2f 0)", beam_.x, beam_.y);
    reply += text;
}

PlayerView TeamPlay::view(RoboBehavior& rb) const {
    PlayerView v;
    v.unum = world.unum;
    v.field = world.field;
    v.self = {world.self.x, world.self.y};
    v.heading = world.self.heading;
    v.ball = {world.ball.x, world.ball.y};
    v.ballVelocity = {world.ball.vx, world.ball.vy};
    v.ballKnown = world.ball.known();
    v.ballDistance = std::hypot(v.ball.x - v.self.x, v.ball.y - v.self.y);
    v.current = rb.think.current;
    v.previous = state.lastAction;
    v.setPlay = setPlay(rb.playMode);
    for (int u = 1; u <= kMaxPlayers; ++u)
        if (world.opponents[u].age < 150) {
            v.opponentDown[v.opponentCount] = world.opponents[u].fallen;
            v.opponents[v.opponentCount++] = {world.opponents[u].x, world.opponents[u].y};
        }
    for (int u = 1; u <= kMaxPlayers; ++u)
        if (u != world.unum && world.mates[u].age < 150) v.mates[v.mateCount++] = {world.mates[u].x, world.mates[u].y};
    return v;
}

int TeamPlay::decide(RoboBehavior& rb) {
    rb.find_up();   // the head follows the ball, or sweeps for it
    const int me = world.unum >= 1 && world.unum <= kMaxPlayers ? world.unum : 1;
    const PlayerView v = view(rb);
    decision = keepClear(v, play(v, roles.role[me], roles.place[me], state), heldBack_);
    decidedThisCycle = true;
    lookWhereItWalks(rb, decision);
    state.lastAction = decision.action;
    return steady_.take(decision.action, rb.think.current, decision.atOnce);
}

int SteadyChoice::take(int choice, int running, bool atOnce) {
    recent_[next_] = choice;
    next_ = (next_ + 1) % kWindow;
    count_ = std::min(count_ + 1, kWindow);
    if (choice == running || running < 0 || atOnce) return choice;
    // The one chosen most, the latest of those chosen as often.
    int best = choice, bestVotes = 0, runningVotes = 0;
    for (int i = 1; i <= count_; ++i) {
        const int a = recent_[(next_ - i + kWindow) % kWindow];
        if (a == running) {
            ++runningVotes;
            continue;
        }
        int votes = 0;
        for (int j = 0; j < count_; ++j) votes += recent_[j] == a;
        if (votes > bestVotes) {
            best = a;
            bestVotes = votes;
        }
    }
    return bestVotes >= runningVotes + kMargin ? best : running;
}

// Opponents are known only from what the robot sees, and the head follows
// the ball: a player walking to its place with the ball far to one side
// sees nothing of its way and walks into whoever stands there. Walking on,
// it keeps its way in view (the camera sees 60 degrees to each side); the
// ball player keeps its eyes on the ball, and team mates tell where it is.
void TeamPlay::lookWhereItWalks(RoboBehavior& rb, const Decision& d) {
    if (d.role == Role::Ball || d.role == Role::Kicker) return;
    if (rb.think.state != ThinkState::WALK || gaitVelocity(rb.think.current).forward < 0.1) return;
    const double pan = rb.getAngle(hej1);
    if (std::fabs(pan) > kLookAhead) rb.set(hej1, pan > 0 ? kLookAhead : -kLookAhead, 2);
}

void TeamPlay::finish(RoboBehavior& rb, std::string& reply) {
    // One message per team gets through every two cycles: each number has
    // its own pair of cycles in turn, counted on the server's clock.
    // A clock out of any match's range (a broken perception's time) says nothing.
    const bool clockSane = world.now >= 0 && world.now < 1e7;
    const long cycle = clockSane ? std::lround(world.now / 0.02) : 0;
    if (say && clockSane && world.unum >= 1 && cycle - lastSpoken_ >= 2 &&
        cycle % (2 * teamSize) == 2 * (world.unum - 1)) {
        reply += "(say ";
        reply += encode(world.message(rb.think.state == ThinkState::STANDUP));
        reply += ')';
        lastSpoken_ = cycle;
    }
    if (!log_) return;
    // The log is in the field's frame, as the server's truth is.
    const double s = world.side < 0 ? -1 : 1;
    const int me = world.unum >= 1 && world.unum <= kMaxPlayers ? world.unum : 1;
    // The choice of this cycle, and the action the gait runs: a choice that
    // has not held for a few cycles is not taken yet.
    const int act = decidedThisCycle ? decision.action : rb.think.current;
    const Role role = decidedThisCycle ? decision.role : roles.role[me];
    char ball[160] = "null";
    if (world.ball.known())
        std::snprintf(ball, sizeof ball, "{\"x\": %.3f, \"y\": %.3f, \"vx\": %.3f, \"vy\": %.3f, \"dev\": %.3f}",
                      s * world.ball.x, s * world.ball.y, s * world.ball.vx, s * world.ball.vy, world.ball.deviation);
    char target[64] = "null";
    Point t = decidedThisCycle && decision.hasTarget ? decision.target : roles.place[me];
    if (decidedThisCycle ? decision.hasTarget : role != Role{})
        std::snprintf(target, sizeof target, "[%.3f, %.3f]", s * t.x, s * t.y);
    const char roleText[2] = {role == Role{} ? 'S' : static_cast<char>(role), '\0'};
    // While it gets up: the get-up's phase and its tick, to tell which motion a foul came in.
    char getUp[48] = "null";
    if (rb.think.state == ThinkState::STANDUP)
        std::snprintf(getUp, sizeof getUp, "\"%s %d\"", getUpPhaseName(rb.getUpState.state), rb.getUpState.t);
    // The nearest opponent it knows of: what keeps it from charging.
    char nearest[96] = "null";
    double best = 1e9;
    for (int u = 1; u <= kMaxPlayers; ++u) {
        const MateEstimate& o = world.opponents[u];
        const double d = std::hypot(o.x - world.self.x, o.y - world.self.y);
        if (o.age < 150 && d < best) {
            best = d;
            std::snprintf(nearest, sizeof nearest, "{\"unum\": %d, \"x\": %.3f, \"y\": %.3f, \"age\": %d}", u, s * o.x,
                          s * o.y, o.age);
        }
    }
    std::fprintf(log_,
                 "{\"t\": %.2f, \"side\": \"%s\", \"unum\": %d, \"self\": {\"x\": %.3f, \"y\": %.3f, \"heading\": %.1f, "
                 "\"dev\": %.3f}, \"ball\": %s, \"role\": \"%s\", \"target\": %s, \"getup\": %s, \"opponent\": %s, "
                 "\"action\": %d, "
                 "\"action_name\": \"%s\", \"gait\": \"%s\"}\n",
                 world.gameTime, world.side < 0 ? "right" : "left", world.unum, s * world.self.x, s * world.self.y,
                 wrapDeg(world.self.heading + (world.side < 0 ? 180 : 0)), std::min(world.self.deviation, 999.0), ball,
                 roleText, target, getUp, nearest, act, actionName(act), actionName(rb.think.current));
}

}  // namespace team
