// The ball player's attack: its choice holds still while the ball's reading
// wavers across the edge between two rules (every change of action first
// brings the gait to rest, so a choice that swaps each cycle stops the
// robot), it never stands still short of the ball nor crawls up to it, it
// dribbles without side-stepping the last centimetres, and it shoots in
// range with the ball before the kicking foot.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "roboBehavior.h"
#include "team.h"
#include "wavering.h"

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
    // action chosen fed back as last cycle's; the gait takes each choice at
    // once, or runs an older action still (the steady filter takes a new one
    // only once it holds). After the first choice it holds.
    struct Case {
        const char* what;
        Point a, b;
        double halfLength;
        double headingA = 0, headingB = 0;
    } cases[] = {
        {"walking up or lining up (0.7 to 1 m)", {0.82, 0}, {0.95, 0}, 6},
        {"slanting or stepping sideways (0.4 m ahead)", {0.40, 0.10}, {0.50, 0.10}, 6},
        {"dribbling: stepping sideways or on (0.07 m aside)", {0.30, 0.06}, {0.30, 0.08}, 15},
        {"shooting: the ball before the foot or not", {0.30, 0.09}, {0.30, 0.11}, 6},
        {"shooting: the ball just left or right of the torso's line (which foot)", {0.30, 0.005}, {0.30, -0.005}, 6},
        {"the ball straight behind: stepping clear left or right", {0.0, 0.01}, {0.0, -0.01}, 15},
        {"the ball beside: stepping clear or backing (0.3 m aside)", {0.0, 0.28}, {0.0, 0.32}, 15},
        {"the ball beside or ahead (0.1 m)", {0.08, 0.2}, {0.12, 0.2}, 15},
        {"the goal right behind: turning left or right", {-0.5, 0}, {-0.5, 0}, 15, 179, -179},
        {"turning or lining up (20 degrees off)", {0.5, 0}, {0.5, 0}, 15, 19, 21},
    };
    for (const Case& c : cases)
        for (const int stale : {-1, int(action::STOP), int(action::TLEFT)}) {
            TeamState s;
            bool held = false;
            const std::string seen = wavering(
                [&](PlayerView& w, bool b) {
                    PlayerView v = ballPlayer(b ? c.b : c.a, w.current, c.halfLength);
                    v.heading = b ? c.headingB : c.headingA;
                    v.previous = w.previous;
                    return play(v, Role::Ball, {}, s).action;
                },
                stale, held);
            EXPECT_TRUE(held) << c.what << (stale >= 0 ? ", the gait running " : "")
                              << (stale >= 0 ? action::kNames[stale] : "") << ": " << seen;
        }
}

TEST(Attack, ArrivedBehindTheBallItLinesUpInsteadOfStanding) {
    // Standing, the walk counts as arrived up to twice its tolerance from
    // the point behind the ball: short of the line-up's reach it must not
    // keep standing there.
    for (double behind : {0.75, 0.85, 0.95}) {
        TeamState s;
        s.walkingUp = true;
        const Decision d = play(ballPlayer({behind, 0}, action::STOP), Role::Ball, {}, s);
        EXPECT_NE(d.action, action::STOP) << behind << " m behind the ball";
    }
}

TEST(Attack, KicksInRangeFromInFrontOfTheKickingFootAndDribblesOtherwise) {
    const Point inTheWay{3.0, 0.1};
    struct Case {
        const char* what;
        Point ball;
        double halfLength;
        const Point* opponent;
        int expect;
    } cases[] = {
        {"in range, the ball before the left foot", {0.18, 0.055}, 6, nullptr, action::KICK},
        {"in range, the ball before the right foot", {0.18, -0.06}, 6, nullptr, action::KICK},
        {"in range, the ball before the torso: a step to put it before a foot", {0.18, 0.0}, 6, nullptr,
         action::SRIGHT},
        {"in range, an opponent in the shot's way", {0.18, 0.055}, 6, &inTheWay, action::DRIBBLE},
        {"out of range", {0.18, 0.0}, 15, nullptr, action::DRIBBLE},
        {"out of range, the ball 0.1 m beside the torso: no side step", {0.30, 0.10}, 15, nullptr, action::DRIBBLE},
    };
    for (const Case& c : cases) {
        TeamState s;
        const Decision d = play(ballPlayer(c.ball, action::SLOW_FORWARD, c.halfLength, c.opponent), Role::Ball, {}, s);
        EXPECT_EQ(d.action, c.expect) << c.what << ": " << action::kNames[d.action];
        EXPECT_EQ(d.kick, c.expect == action::KICK) << c.what;
    }
}

TEST(Attack, WalksUpAtTheDribblesPaceNotTheSlowestStep) {
    // The walk's last metre to its point behind the ball is its slowest step
    // (0.09 m/s); the ball player takes the dribble's instead.
    for (double ahead : {1.0, 1.1, 1.2}) {
        TeamState s;
        const Decision d = play(ballPlayer({ahead, 0}, action::FORWARD, 15), Role::Ball, {}, s);
        EXPECT_EQ(d.action, action::DRIBBLE) << ahead << " m behind the ball: " << action::kNames[d.action];
    }
}
