// The ball player's attack: its choice holds still while the ball's reading
// wavers across the edge between two rules (every change of action first
// brings the gait to rest, so a choice that swaps each cycle stops the
// robot), and it shoots from where its kick can score.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "roboBehavior.h"
#include "team.h"

using namespace team;

namespace {

// The ball player at the origin facing the opponents' goal (+x) on the
// small field, the ball at ball.
PlayerView ballPlayer(const Point& ball, int current) {
    PlayerView v;
    v.ball = ball;
    v.ballKnown = true;
    v.ballDistance = std::hypot(ball.x, ball.y);
    v.current = current;
    return v;
}

}  // namespace

TEST(Attack, TheChoiceHoldsWhileTheBallsReadingWavers) {
    // Each case: the ball read at a or b in turn, every cycle, with the
    // action chosen fed back as the gait's; after the first choice it holds.
    struct Case {
        const char* what;
        Point a, b;
    } cases[] = {
        {"walking up or lining up (0.7 to 1 m)", {0.82, 0}, {0.95, 0}},
        {"slanting or stepping sideways (0.4 m ahead)", {0.40, 0.10}, {0.50, 0.10}},
        {"stepping sideways or stepping up (0.07 m aside)", {0.30, 0.06}, {0.30, 0.08}},
    };
    for (const Case& c : cases) {
        TeamState s;
        int current = action::STOP;
        std::string seen;
        bool held = true;
        int first = -1;
        for (int cycle = 0; cycle < 12; ++cycle) {
            const Decision d = play(ballPlayer(cycle % 2 ? c.b : c.a, current), Role::Ball, {}, s);
            seen += std::string(action::kNames[d.action]) + " ";
            if (cycle == 1) first = d.action;
            if (cycle > 1 && d.action != first) held = false;
            current = d.action;
        }
        EXPECT_TRUE(held) << c.what << ": " << seen;
    }
}
