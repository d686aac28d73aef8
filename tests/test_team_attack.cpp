// The ball player's attack: its choice holds still while the ball's reading
// wavers across the edge between two rules (every change of action first
// brings the gait to rest, so a choice that swaps each cycle stops the
// robot), it never stands still at the ball nor side-steps to line up, it
// walks through a ball that lies on its way, goes round one behind it, and
// kicks with the ball before the kicking foot: in range, or from afar with
// the kick's way clear.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "roboBehavior.h"
#include "team.h"

using namespace team;

namespace {

// The ball player at the origin facing +x, the opponents' goal halfLength
// ahead; opponent: one opponent there, if given.
PlayerView ballPlayer(const Point& ball, int current, double halfLength = 6, const Point* opponent = nullptr) {
    PlayerView v;
    v.field.halfLength = halfLength;
    v.field.halfWidth = halfLength * 2 / 3;
    v.ball = ball;
    v.ballKnown = true;
    v.ballDistance = std::hypot(ball.x, ball.y);
    v.current = current;
    if (opponent) v.opponents[v.opponentCount++] = *opponent;
    return v;
}

}  // namespace

TEST(Attack, TheChoiceHoldsWhileTheBallsReadingWavers) {
    // Each case: the ball read at a or b in turn, every cycle, with the
    // action chosen fed back as the gait's; after the first choice it holds.
    struct Case {
        const char* what;
        Point a, b;
        double halfLength;
    } cases[] = {
        {"walking through the ball, 0.8 or 0.95 m ahead", {0.82, 0}, {0.95, 0}, 6},
        {"walking through it or round it (22 degrees off the aim)", {0.60, 0.20}, {0.60, 0.25}, 6},
        {"walking through it, straight on or curving", {0.50, 0.12}, {0.50, 0.18}, 15},
        {"stepping up to kick, from afar", {0.30, 0.06}, {0.30, 0.08}, 15},
        {"shooting: the ball before the foot or not", {0.30, 0.09}, {0.30, 0.11}, 6},
    };
    for (const Case& c : cases) {
        TeamState s;
        int current = action::STOP;
        std::string seen;
        bool held = true;
        int first = -1;
        for (int cycle = 0; cycle < 12; ++cycle) {
            const Decision d =
                play(ballPlayer(cycle % 2 ? c.b : c.a, current, c.halfLength), Role::Ball, {}, s);
            seen += std::string(action::kNames[d.action]) + " ";
            if (cycle == 1) first = d.action;
            if (cycle > 1 && d.action != first) held = false;
            current = d.action;
        }
        EXPECT_TRUE(held) << c.what << ": " << seen;
    }
}

TEST(Attack, NeverStandsStillOrSideStepsAtTheBall) {
    // The ball all round a robot that stands, near and far, by the own
    // goal and the other's: it always moves, and never by a side step
    // (they barely move the robot) nor by the walk's slowest step.
    for (double halfLength : {6.0, 15.0})
        for (double r : {0.25, 0.5, 0.9, 1.4})
            for (int a = 0; a < 360; a += 30) {
                const Point ball{r * std::cos(a * M_PI / 180), r * std::sin(a * M_PI / 180)};
                TeamState s;
                const Decision d = play(ballPlayer(ball, action::STOP, halfLength), Role::Ball, {}, s);
                const int act = d.action;
                EXPECT_TRUE(act != action::STOP && act != action::SLEFT && act != action::SRIGHT &&
                            act != action::SLOW_BACK)
                    << "ball at " << r << " m, " << a << " degrees: " << action::kNames[act];
            }
}

TEST(Attack, WalksThroughABallOnItsWayAndRoundOneBehindIt) {
    struct Case {
        const char* what;
        Point ball;
        bool through;   // else round: its target lies off the ball
    } cases[] = {
        {"straight ahead", {0.6, 0}, true},
        {"ahead, 0.15 m aside", {0.6, 0.15}, true},
        {"far ahead, on the way", {1.3, -0.2}, true},
        {"behind it", {-0.5, 0}, false},
        {"beside it", {0, 0.4}, false},
    };
    for (const Case& c : cases) {
        TeamState s;
        const Decision d = play(ballPlayer(c.ball, action::DRIBBLE, 15), Role::Ball, {}, s);
        const double off = std::hypot(d.target.x - c.ball.x, d.target.y - c.ball.y);
        if (c.through) {
            EXPECT_EQ(d.action, action::DRIBBLE) << c.what << ": " << action::kNames[d.action];
            EXPECT_LT(off, 1e-9) << c.what;
        } else {
            // Round it: to a point 0.45 m or more from the ball, on the robot's side of it.
            EXPECT_GT(off, 0.44) << c.what;
            EXPECT_LT(d.target.x, c.ball.x) << c.what;
        }
    }
}

TEST(Attack, KicksWithTheBallBeforeTheKickingFootInRangeOrWithTheWayClear) {
    const Point inTheWay{2.0, 0.1}, farOff{8.0, 0.0};
    struct Case {
        const char* what;
        Point ball;
        double halfLength;
        const Point* opponent;
        bool kick;   // else it walks the ball on (no side step)
    } cases[] = {
        {"in range, the ball before the left foot", {0.18, 0.055}, 6, nullptr, true},
        {"in range, the ball before the right foot", {0.18, -0.06}, 6, nullptr, true},
        {"in range, the ball before the torso", {0.18, 0.0}, 6, nullptr, false},
        {"in range, an opponent 2 m ahead", {0.18, 0.055}, 6, &inTheWay, false},
        {"from afar, the way clear", {0.18, 0.055}, 15, nullptr, true},
        {"from afar, an opponent well beyond the kick", {0.18, 0.055}, 15, &farOff, true},
        {"from afar, an opponent 2 m ahead", {0.18, 0.055}, 15, &inTheWay, false},
        {"from afar, the ball before the torso", {0.18, 0.0}, 15, nullptr, false},
    };
    for (const Case& c : cases) {
        TeamState s;
        const Decision d = play(ballPlayer(c.ball, action::DRIBBLE, c.halfLength, c.opponent), Role::Ball, {}, s);
        const int a = d.action;
        if (c.kick)
            EXPECT_EQ(a, action::KICK) << c.what << ": " << action::kNames[a];
        else
            EXPECT_TRUE(a == action::DRIBBLE || a == action::L_DRIBBLE_SHARP || a == action::R_DRIBBLE_SHARP)
                << c.what << ": " << action::kNames[a];
        EXPECT_EQ(d.kick, c.kick) << c.what;
    }
}
