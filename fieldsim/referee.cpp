/*
 * Keeps the rules of a match as a state machine over play modes, advanced by one update per
 * simulation step. Each update moves the clocks, notes who touched the ball, then handles the end
 * of a half, the waiting modes, the timeouts and finally a ball that left the field, in that
 * order. The referee does not move the ball: it returns a RefereeCall that tells the caller where
 * to place it, whether to drop it and who scored.
 */
#include "referee.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace fieldsim {

namespace {

struct ModeName {
    PlayMode mode;
    const char* name;
};
constexpr ModeName kModeNames[] = {
    {PlayMode::BeforeKickOff, "BeforeKickOff"},
    {PlayMode::KickOff_Left, "KickOff_Left"},
    {PlayMode::KickOff_Right, "KickOff_Right"},
    {PlayMode::PlayOn, "PlayOn"},
    {PlayMode::KickIn_Left, "KickIn_Left"},
    {PlayMode::KickIn_Right, "KickIn_Right"},
    {PlayMode::corner_kick_left, "corner_kick_left"},
    {PlayMode::corner_kick_right, "corner_kick_right"},
    {PlayMode::goal_kick_left, "goal_kick_left"},
    {PlayMode::goal_kick_right, "goal_kick_right"},
    {PlayMode::Goal_Left, "Goal_Left"},
    {PlayMode::Goal_Right, "Goal_Right"},
    {PlayMode::GameOver, "GameOver"},
};
// Every mode once, in the order of the enumeration.
constexpr bool everyModeInOrder() {
    // Compares each entry's position with its mode's value, then the count with GameOver's, so a
    // missing, doubled or swapped name stops the build.
    for (size_t i = 0; i < std::size(kModeNames); ++i)
        if (kModeNames[i].mode != static_cast<PlayMode>(i)) return false;
    return std::size(kModeNames) == static_cast<size_t>(PlayMode::GameOver) + 1;
}
static_assert(everyModeInOrder(), "a name for every play mode");

PlayMode bySide(Side s, PlayMode left, PlayMode right) { return s == Side::Left ? left : right; }

bool isKickOff(PlayMode m) { return m == PlayMode::KickOff_Left || m == PlayMode::KickOff_Right; }
bool isSetPlay(PlayMode m) {
    switch (m) {
    case PlayMode::KickIn_Left: case PlayMode::KickIn_Right:
    case PlayMode::corner_kick_left: case PlayMode::corner_kick_right:
    case PlayMode::goal_kick_left: case PlayMode::goal_kick_right:
        return true;
    default:
        return false;
    }
}
bool isGoal(PlayMode m) { return m == PlayMode::Goal_Left || m == PlayMode::Goal_Right; }

}  // namespace

const char* playModeName(PlayMode m) {
    for (const auto& e : kModeNames)
        if (e.mode == m) return e.name;
    return "unknown";
}

// The match is exact, including case; any other text gives nullopt.
std::optional<PlayMode> playModeFromName(std::string_view name) {
    for (const auto& e : kModeNames)
        if (name == e.name) return e.mode;
    return std::nullopt;
}

Referee::Referee(const RefereeConfig& config) : cfg_(config), mode_(config.startMode) {}

bool Referee::beamAllowed() const { return mode_ == PlayMode::BeforeKickOff || isGoal(mode_); }

void Referee::trainerPlayMode(PlayMode m) {
    setMode(m);
    // A kick-off the trainer gives restarts who touched the ball last, as the
    // referee's own kick-offs do.
    if (isKickOff(m)) lastTouch_.reset();
}

// Each change of mode goes through here, because the timeouts in update count modeTime_ from the
// moment the mode began.
void Referee::setMode(PlayMode m) {
    mode_ = m;
    modeTime_ = 0;
}

// Play goes on from any mode but GameOver, where the call comes back empty.
RefereeCall Referee::dropBall() {
    RefereeCall call;
    if (mode_ == PlayMode::GameOver) return call;
    setMode(PlayMode::PlayOn);
    call.dropBall = true;
    return call;
}

RefereeCall Referee::update(double dt, const Vec3& ball, bool touchedLeft, bool touchedRight) {
    RefereeCall call;
    if (mode_ == PlayMode::GameOver) return call;
    const Vec3 centre{0, 0, cfg_.field.ballRadius};

    // Game time stands still before a kick-off.
    if (mode_ != PlayMode::BeforeKickOff) gameTime_ += dt;
    modeTime_ += dt;
    if (touchedLeft) lastTouch_ = Side::Left;
    // When both teams touch in the same step, the right one counts as last.
    if (touchedRight) lastTouch_ = Side::Right;
    const bool touched = touchedLeft || touchedRight;

    // Rounded to whole cycles so that 300 s ends after exactly 15000 of them.
    if (std::round(gameTime_ / dt) >= std::round(cfg_.halfTime * half_ / dt)) {
        // Game time runs on through both halves, so the second ends at twice halfTime. Returning
        // from this block skips the ball check: a ball crossing the line in that very step scores
        // nothing.
        gameTime_ = cfg_.halfTime * half_;
        if (half_ == 1) {
            half_ = 2;
            lastTouch_.reset();
            goalKickOffPending_ = false;
            setMode(PlayMode::BeforeKickOff);
            call.placeBall = centre;
        } else {
            setMode(PlayMode::GameOver);
        }
        return call;
    }

    // The waiting modes return before checkBallOut, so a ball lying in the net after a goal is not
    // counted again in each step.
    switch (mode_) {
    case PlayMode::BeforeKickOff:
        if (cfg_.autoKickOff && modeTime_ >= cfg_.kickOffAfter - 1e-9) {
            // The first half starts with the left team, the second with the right.
            setMode(half_ == 1 ? PlayMode::KickOff_Left : PlayMode::KickOff_Right);
            call.placeBall = centre;
        }
        return call;
    case PlayMode::Goal_Left:
    case PlayMode::Goal_Right:
        // A sum of many dt can land a hair below the limit; without the 1e-9 the change would come
        // one step late.
        if (modeTime_ >= cfg_.goalPause - 1e-9) {
            setMode(bySide(kickOffAfterGoal_, PlayMode::KickOff_Left, PlayMode::KickOff_Right));
            call.placeBall = centre;
            lastTouch_.reset();
        }
        return call;
    default:
        break;
    }

    // A kick-off nobody takes in time becomes a drop ball, as on the real server.
    bool drop = false;
    // The touch is handled before the timeout, so a kick-off taken in the last possible step is
    // play, not a drop ball.
    if (isKickOff(mode_) && touched) setMode(PlayMode::PlayOn);
    if (isKickOff(mode_) && modeTime_ >= cfg_.kickOffTimeout - 1e-9) drop = dropBall().dropBall;
    if (isSetPlay(mode_) && (touched || modeTime_ >= cfg_.setPlayTimeout - 1e-9)) setMode(PlayMode::PlayOn);

    RefereeCall out = checkBallOut(ball);
    // A goal or a placement found in the same step outranks the drop ball.
    out.dropBall = drop && !out.placeBall && !out.goalFor;
    return out;
}

RefereeCall Referee::checkBallOut(const Vec3& ball) {
    RefereeCall call;
    const FieldGeometry& f = cfg_.field;
    const double r = f.ballRadius;
    const double halfL = f.length / 2, halfW = f.width / 2;

    // The ball is out once all of it is beyond a line.
    if (std::fabs(ball.x) > halfL + r) {
        // With a length of 30 and a ball radius of 0.04, x = 15.03 is still in and x = 15.05 is
        // out, over the right team's line.
        const Side defender = ball.x < 0 ? Side::Left : Side::Right;   // whose goal line
        const Side attacker = other(defender);
        if (std::fabs(ball.y) < f.goalWidth / 2 && ball.z < f.goalHeight) {
            (attacker == Side::Left ? scoreLeft_ : scoreRight_) += 1;
            setMode(bySide(attacker, PlayMode::Goal_Left, PlayMode::Goal_Right));
            // The team that conceded takes the kick-off once the goal pause is over.
            kickOffAfterGoal_ = defender;
            call.goalFor = attacker;
            return call;
        }
        const double sx = ball.x < 0 ? -1 : 1;
        // An empty lastTouch_ equals neither side, so a ball nobody touched gives a goal kick.
        if (lastTouch_ == defender) {
            setMode(bySide(attacker, PlayMode::corner_kick_left, PlayMode::corner_kick_right));
            call.placeBall = Vec3{sx * halfL, (ball.y < 0 ? -1 : 1) * halfW, r};
        } else {
            setMode(bySide(defender, PlayMode::goal_kick_left, PlayMode::goal_kick_right));
            call.placeBall = Vec3{sx * (halfL - kGoalKickDistance), 0, r};
        }
        return call;
    }
    if (std::fabs(ball.y) > halfW + r) {
        // Nobody touched it yet: the team whose half it left from takes it.
        const Side toucher = lastTouch_ ? *lastTouch_ : (ball.x < 0 ? Side::Right : Side::Left);
        setMode(bySide(other(toucher), PlayMode::KickIn_Left, PlayMode::KickIn_Right));
        // Here x may still lie up to a radius beyond the goal line, so it is clamped to the
        // corner. The ball is put on the line itself, which counts as in, so the next step does
        // not call it out again.
        call.placeBall = Vec3{std::clamp(ball.x, -halfL, halfL), (ball.y < 0 ? -1 : 1) * halfW, r};
        return call;
    }
    return call;
}

}  // namespace fieldsim
