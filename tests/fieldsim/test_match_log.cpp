// The match log's summary figures, from made-up cycles: walking counts from
// the kick-off on and only once the torso has left the spot it stood on; the
// ball's advance goes to the team whose player touched the ball last; fouls
// by kind and the longest time off the field.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "match_log.h"

using namespace fieldsim;

namespace {

struct Step {
    PlayMode mode;
    double x, y;          // the one robot's torso
    bool down = false, beamed = false;
    std::string moved;
};

double walked(const std::vector<Step>& steps) {
    MatchLog log("");
    for (const Step& s : steps) {
        CycleState c;
        c.mode = s.mode;
        RobotState r;
        r.unum = 1;
        r.x = s.x, r.y = s.y, r.down = s.down, r.beamed = s.beamed, r.moved = s.moved;
        c.robots.push_back(r);
        log.record(c);
    }
    return log.summary()["summary"]["robots"][0]["walked"].get<double>();
}

// n cycles of a robot swaying by up to 1.5 cm around (x, y).
std::vector<Step> sway(PlayMode mode, double x, double y, int n) {
    std::vector<Step> out;
    for (int i = 0; i < n; ++i) out.push_back({mode, x + 0.015 * std::sin(i * 0.7), y + 0.01 * std::cos(i * 1.3), false, false, ""});
    return out;
}

// Walking 1 m along x in steps of 5 mm from (x, y).
std::vector<Step> walk(PlayMode mode, double x, double y) {
    std::vector<Step> out;
    for (int i = 1; i <= 200; ++i) out.push_back({mode, x + 0.005 * i, y, false, false, ""});
    return out;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {  // one after the other
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(MatchLogSummary, WalkingIsCountedFromTheKickOffAndNotOnTheSpot) {
    const PlayMode before = PlayMode::BeforeKickOff, on = PlayMode::PlayOn;
    // A beam of 0.1 m in play (the cycle it lands as the kick-off comes) is no walking.
    std::vector<Step> beamed = walk(on, -4, 0);
    beamed.push_back({on, -2.9, 0, false, true, ""});
    beamed = beamed + walk(on, -2.9, 0);
    std::vector<Step> fallen = walk(on, 0, 0);
    for (auto& s : fallen) s.down = true;
    const struct {
        const char* what;
        std::vector<Step> steps;
        double metres;
    } cases[] = {
        {"swaying on its spot before the kick-off and after it", sway(before, -4.5, 0, 300) + sway(on, -4.5, 0, 300), 0},
        {"walking before the kick-off", walk(before, -4.5, 0), 0},
        {"walking a metre in play", sway(on, -4.5, 0, 50) + walk(on, -4.5, 0), 1.0},
        {"walking while a goal is celebrated", walk(PlayMode::Goal_Left, 0, 0), 0},
        {"placed by the referee, then walking", std::vector<Step>{{on, 3, 3, false, false, "charging"}} + walk(on, 3, 3), 1.0},
        {"a jump of 0.3 m in a cycle", walk(on, 0, 0) + walk(on, 1.3, 0), 2.0},
        {"dragged along while down", fallen, 0},
        {"beamed 0.1 m on, then walking on", beamed, 2.0},
    };
    // Each stretch of walking ends with less than the 5 cm that count: the
    // metres come out short by that much a stretch at most, never more.
    for (const auto& k : cases) {
        const double got = walked(k.steps);
        EXPECT_LE(got, k.metres + 1e-9) << k.what;
        EXPECT_GE(got, k.metres - 0.1) << k.what;
    }
}

TEST(MatchLogSummary, TheBallsAdvanceGoesToTheTeamThatTouchedItLast) {
    MatchLog log("");
    auto cycle = [&](double ballX, int toucherSide) {
        CycleState c;
        c.mode = PlayMode::PlayOn;
        c.fieldLength = 12;
        c.ball = Vec3{ballX, 0, 0.04};
        for (Side s : {Side::Left, Side::Right}) {
            RobotState r;
            r.side = s;
            r.unum = 1;
            r.touchedBall = toucherSide == static_cast<int>(s);
            c.robots.push_back(r);
        }
        log.record(c);
    };
    cycle(-4.0, -1);                                     // nobody has touched it yet: nobody's advance
    cycle(0.5, static_cast<int>(Side::Right));           // the right team plays it toward the left goal
    for (double x = 0.5; x > -2.5; x -= 0.1) cycle(x, -1);
    cycle(-2.4, static_cast<int>(Side::Left));           // the left team takes it back toward the right goal
    for (double x = -2.4; x < 9; x += 0.2) cycle(x, -1);  // into the goal and beyond the goal line
    const auto teams = log.summary()["summary"]["teams"];
    EXPECT_NEAR(teams["right"]["ball_advance"].get<double>(), 2.4, 0.06);
    EXPECT_NEAR(teams["left"]["ball_advance"].get<double>(), 6.0, 1e-9);   // at most to the goal line
}

TEST(MatchLogSummary, FoulsAreCountedByKindAndTheLongestTimeOffTheFieldOfEachRobot) {
    // One robot on the 12 x 8 field, cycle by cycle: where its torso is, the
    // play mode and its foul. Each stretch is a number of cycles.
    struct Stretch {
        int cycles;
        PlayMode mode;
        double x, y;
        const char* foul = "";
    };
    const PlayMode on = PlayMode::PlayOn, goal = PlayMode::Goal_Left, before = PlayMode::BeforeKickOff;
    const struct {
        const char* what;
        std::vector<Stretch> stretches;
        double longest;   // seconds
        int charging, selfCollision, crowding;
    } cases[] = {
        {"on the field, on its lines included", {{100, on, 6.0, 4.0}, {100, on, -6.0, -4.0}}, 0, 0, 0, 0},
        {"moved off for charging, 3 s beside the side line, back on",
         {{1, on, 1, 1, "charging"}, {150, on, 1, -4.5}, {50, on, 1, 3}}, 3.0, 1, 0, 0},
        {"two stretches off: the longer counts", {{50, on, 6.5, 0}, {10, on, 5, 0}, {100, on, 0, 4.2}}, 2.0, 0, 0, 0},
        {"off before the kick-off does not count", {{200, before, 0, -4.5}, {25, on, 0, -4.5}}, 0.5, 0, 0, 0},
        {"a goal's pause holds the stretch, neither ends it nor adds",
         {{50, on, 6.3, 0}, {100, goal, 6.3, 0}, {50, on, 6.3, 0}}, 2.0, 0, 0, 0},
        {"fouls of each kind, off field in its own goal",
         {{3, on, -6.2, 0, "self_collision"}, {2, on, -5, 0, "crowding"}, {1, on, -5, 0, "charging"}, {1, on, 0, 0, "self_collision"}},
         0.06, 1, 4, 2},
    };
    for (const auto& k : cases) {
        MatchLog log("");
        for (const Stretch& s : k.stretches)
            for (int i = 0; i < s.cycles; ++i) {
                CycleState c;
                c.mode = s.mode;
                RobotState r;
                r.unum = 1;
                r.x = s.x, r.y = s.y, r.foul = s.foul;
                c.robots.push_back(r);
                log.record(c);
            }
        const auto robot = log.summary()["summary"]["robots"][0];
        EXPECT_NEAR(robot["off_field_longest"].get<double>(), k.longest, 1e-6) << k.what;
        EXPECT_EQ(robot["charging"].get<int>(), k.charging) << k.what;
        EXPECT_EQ(robot["self_collision"].get<int>(), k.selfCollision) << k.what;
        EXPECT_EQ(robot["crowding"].get<int>(), k.crowding) << k.what;
        EXPECT_EQ(robot["fouls"].get<int>(), k.charging + k.selfCollision + k.crowding) << k.what;
    }
}
