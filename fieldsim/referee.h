#pragma once
// The referee: play modes, game time, halves and the score, decided from
// where the ball is and who touched it last.
#include <optional>
#include <string>
#include <string_view>

#include "types.h"

namespace fieldsim {

enum class Side { Left, Right };
inline Side other(Side s) { return s == Side::Left ? Side::Right : Side::Left; }
inline const char* sideName(Side s) { return s == Side::Left ? "left" : "right"; }

enum class PlayMode {
    BeforeKickOff,
    KickOff_Left, KickOff_Right,
    PlayOn,
    KickIn_Left, KickIn_Right,
    corner_kick_left, corner_kick_right,
    goal_kick_left, goal_kick_right,
    Goal_Left, Goal_Right,
    GameOver,
};

// The name exactly as the real server sends it in (pm ...).
const char* playModeName(PlayMode m);
std::optional<PlayMode> playModeFromName(std::string_view name);
// Game time runs in every mode but before the kick-off and once the game is over.
inline bool clockRuns(PlayMode m) { return m != PlayMode::BeforeKickOff && m != PlayMode::GameOver; }

// A goal kick is taken this far in front of the goal, on the centre line.
constexpr double kGoalKickDistance = 1.0;

struct RefereeConfig {
    FieldGeometry field;
    double halfTime = 300;        // game seconds per half
    // The real server waits for a trainer to kick off; fieldsim kicks off by
    // itself after kickOffAfter seconds unless autoKickOff is off.
    bool autoKickOff = true;
    double kickOffAfter = 3;      // seconds in BeforeKickOff before the kick-off
    double kickOffTimeout = 15;   // a kick-off nobody takes becomes a drop ball (real server)
    double setPlayTimeout = 5;    // kick-in, corner and goal kick likewise
    double goalPause = 3;         // seconds of Goal_* before the next kick-off
    PlayMode startMode = PlayMode::BeforeKickOff;
};

// What the referee did with the ball in one cycle.
struct RefereeCall {
    std::optional<Vec3> placeBall;      // move the ball here and stop it
    std::optional<Side> goalFor;        // a goal was scored in this cycle
    bool dropBall = false;              // play on; robots near the ball are moved away
};

class Referee {
public:
    explicit Referee(const RefereeConfig& config);

    // One cycle of dt seconds has been simulated: the ball is at ball, and
    // these sides touched it during the cycle.
    RefereeCall update(double dt, const Vec3& ball, bool touchedLeft, bool touchedRight);

    PlayMode mode() const { return mode_; }
    double gameTime() const { return gameTime_; }
    int score(Side s) const { return s == Side::Left ? scoreLeft_ : scoreRight_; }
    int half() const { return half_; }
    // The side of this half's kick-off: left in the first half, right in the second.
    Side kickOffSide() const { return half_ == 1 ? Side::Left : Side::Right; }
    bool gameOver() const { return mode_ == PlayMode::GameOver; }
    // Robots may be placed by their agents before a kick-off and after a goal.
    bool beamAllowed() const;
    // Game time runs: not before a kick-off, not once the game is over.
    bool clockRunning() const { return clockRuns(mode_); }

    // Play on from where the ball lies; robots near it are to be moved away
    // (the referee's own drop ball, and a trainer's).
    RefereeCall dropBall();

    // ---- Trainer commands (monitor port): the play mode as the trainer
    // sets it, its timers starting afresh; the ball is not moved.
    void trainerPlayMode(PlayMode m);

private:
    void setMode(PlayMode m);
    RefereeCall checkBallOut(const Vec3& ball);

    RefereeConfig cfg_;
    PlayMode mode_;
    double gameTime_ = 0;
    double modeTime_ = 0;     // seconds since the current mode began
    int half_ = 1;
    int scoreLeft_ = 0, scoreRight_ = 0;
    std::optional<Side> lastTouch_;
    Side kickOffAfterGoal_ = Side::Left;
    bool goalKickOffPending_ = false;
};

}  // namespace fieldsim
