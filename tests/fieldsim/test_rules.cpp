// The robot rules: tables of what the rules call for a view of the robots,
// and their self-collision depth against the real server's recordings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "rules.h"
#include "world.h"

using namespace fieldsim;

namespace {

RobotView robot(int id, Side side, int unum, double x, double y) {
    RobotView r;
    r.id = id;
    r.side = side;
    r.unum = unum;
    r.torso = Vec3{x, y, 0.35};
    return r;
}

RulesView view(PlayMode mode, std::vector<RobotView> robots) {
    RulesView v;
    v.mode = mode;
    v.robots = std::move(robots);
    return v;
}

// The cycles (counted from 0) in which a call of that kind for robot id
// came, over n cycles of the same view.
std::vector<int> callCycles(Rules& rules, const RulesView& v, int n, RuleCall::What what, int id) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i)
        for (const RuleCall& c : rules.judge(v))
            if (c.what == what && c.id == id) out.push_back(i);
    return out;
}

// The ids moved off in one cycle, with why and the foul.
struct Moved {
    int id;
    std::string why, foul;
    bool operator==(const Moved& o) const { return id == o.id && why == o.why && foul == o.foul; }
};
std::ostream& operator<<(std::ostream& o, const Moved& m) { return o << m.id << " " << m.why << " " << m.foul; }
std::vector<Moved> movedOff(const std::vector<RuleCall>& calls) {
    std::vector<Moved> out;
    for (const RuleCall& c : calls)
        if (c.what == RuleCall::What::MoveOff) out.push_back({c.id, c.why, c.foul});
    return out;
}

}  // namespace

// A robot that has not stood up for 30 s of game time is moved off the
// field, and counts afresh from there; standing up for a cycle, or the
// clock standing still, stops the count.
TEST(Rules, ARobotDownFor30SecondsOfGameTimeIsMovedOff) {
    struct Case {
        const char* name;
        PlayMode mode;
        int standsAt;   // the one cycle it stands, -1 never
        std::vector<int> moves;
    };
    const Case cases[] = {
        {"play on", PlayMode::PlayOn, -1, {1499, 2999}},
        {"a set play", PlayMode::KickIn_Left, -1, {1499, 2999}},
        {"stands once", PlayMode::PlayOn, 1000, {2500}},
        {"before the kick-off", PlayMode::BeforeKickOff, -1, {}},
        {"game over", PlayMode::GameOver, -1, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Rules rules{FieldGeometry{}};
        RulesView v = view(k.mode, {robot(7, Side::Left, 1, -2, 1)});
        std::vector<int> moves;
        for (int i = 0; i < 3100; ++i) {
            v.robots[0].down = i != k.standsAt;
            for (const RuleCall& c : rules.judge(v)) {
                if (c.what != RuleCall::What::MoveOff) continue;
                EXPECT_STREQ(c.why, "not standing");
                EXPECT_STREQ(c.foul, "") << "no foul";
                moves.push_back(i);
            }
        }
        EXPECT_EQ(moves, k.moves);
    }
}

// Beyond the side line, 0.3 of the length into the own half, one spot per
// number 0.6 m apart toward the centre; the real server put robot 1 of the
// left team at (-3.6, -4.5) in matches e1, e4 and e5.
TEST(Rules, RobotsMovedOffLieBeyondTheSideLineInTheirOwnHalf) {
    struct Case {
        Side side;
        int unum;
        double length, width, x, y;
    };
    const Case cases[] = {
        {Side::Left, 1, 12, 8, -3.6, -4.5},
        {Side::Left, 4, 12, 8, -1.8, -4.5},
        {Side::Right, 1, 12, 8, 3.6, -4.5},
        {Side::Right, 3, 12, 8, 2.4, -4.5},
        {Side::Left, 1, 30, 20, -9, -10.5},
    };
    for (const Case& k : cases) {
        FieldGeometry f;
        f.length = k.length;
        f.width = k.width;
        const Vec3 at = Rules(f).offFieldSpot(k.side, k.unum);
        EXPECT_NEAR(at.x, k.x, 1e-9) << sideName(k.side) << " " << k.unum;
        EXPECT_NEAR(at.y, k.y, 1e-9);
        EXPECT_EQ(at.z, kOffFieldTorsoZ);
    }
}

// Own parts overlapping deeper than the foul depth: arms and legs are held
// for 1 s (50 cycles), then 2 s pass without a new foul however deep the
// overlap stays.
TEST(Rules, ASelfCollisionFreezesArmsAndLegsForASecondThenTwoFreeSeconds) {
    struct Case {
        double overlap;
        std::vector<int> fouls;
    };
    const Case cases[] = {
        {0.06, {}},
        {0.0601, {0, 151}},
        {0.3, {0, 151}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.overlap);
        Rules rules{FieldGeometry{}};
        RulesView v = view(PlayMode::PlayOn, {robot(3, Side::Right, 2, 1, 1)});
        v.robots[0].overlap = k.overlap;
        v.robots[0].overlapLinks[0] = 5;
        v.robots[0].overlapLinks[1] = 9;
        std::vector<int> fouls, frozen;
        for (int i = 0; i < 220; ++i) {
            for (const RuleCall& c : rules.judge(v)) {
                ASSERT_EQ(c.what, RuleCall::What::FreezeLimbs);
                frozen.push_back(i);
                if (!*c.foul) continue;
                EXPECT_STREQ(c.foul, "self_collision");
                EXPECT_EQ(c.overlap, k.overlap);
                EXPECT_EQ(c.overlapLinks[0], 5);
                EXPECT_EQ(c.overlapLinks[1], 9);
                fouls.push_back(i);
            }
            const bool held = !frozen.empty() && frozen.back() == i;
            EXPECT_EQ(rules.limbsFrozen(3), held) << "cycle " << i;
        }
        EXPECT_EQ(fouls, k.fouls);
        if (k.fouls.empty()) continue;
        EXPECT_EQ(frozen.size(), 100u) << "50 cycles held after each foul";
        EXPECT_EQ(frozen[49], 49);
        EXPECT_EQ(frozen[50], 151);
        EXPECT_EQ(frozen[99], 200);
    }
}

// Charging: a robot that was not lying and came in faster than 0.4 m/s
// toward an opponent it touched leaves the field with a foul; the one it ran
// into does not, unless it came in as fast. Not before a kick-off, after a
// goal or once the game is over.
TEST(Rules, ChargingIsAFoulOfTheRobotThatCameInFast) {
    struct Case {
        const char* name;
        PlayMode mode;
        Vec3 blueVelocity, redVelocity;
        bool blueDown, touched;
        std::vector<int> moved;
    };
    const Case cases[] = {
        {"fast", PlayMode::PlayOn, {0.5, 0, 0}, {}, false, true, {1}},
        {"slow", PlayMode::PlayOn, {0.39, 0, 0}, {}, false, true, {}},
        {"both fast", PlayMode::PlayOn, {0.5, 0, 0}, {-0.5, 0, 0}, false, true, {1, 2}},
        {"fast away", PlayMode::PlayOn, {-0.5, 0, 0}, {}, false, true, {}},
        {"fast, along the line at 45 degrees", PlayMode::PlayOn, {0.6, 0.6, 0}, {}, false, true, {1}},
        {"fast across the line", PlayMode::PlayOn, {0, 0.9, 0}, {}, false, true, {}},
        {"fast but lying", PlayMode::PlayOn, {0.5, 0, 0}, {}, true, true, {}},
        {"fast, no touch", PlayMode::PlayOn, {0.5, 0, 0}, {}, false, false, {}},
        {"a kick-off", PlayMode::KickOff_Left, {0.5, 0, 0}, {}, false, true, {1}},
        {"a kick-in", PlayMode::KickIn_Right, {0.5, 0, 0}, {}, false, true, {1}},
        {"before the kick-off", PlayMode::BeforeKickOff, {0.5, 0, 0}, {}, false, true, {}},
        {"after a goal", PlayMode::Goal_Right, {0.5, 0, 0}, {}, false, true, {}},
        {"game over", PlayMode::GameOver, {0.5, 0, 0}, {}, false, true, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Rules rules{FieldGeometry{}};
        RulesView v = view(k.mode, {robot(1, Side::Left, 1, 0, 2), robot(2, Side::Right, 1, 0.5, 2)});
        v.robots[0].velocityBefore = k.blueVelocity;
        v.robots[0].down = k.blueDown;
        v.robots[1].velocityBefore = k.redVelocity;
        if (k.touched) v.contacts.emplace_back(0, 1);
        std::vector<Moved> expected;
        for (int id : k.moved) expected.push_back({id, "charging", "charging"});
        const auto& calls = rules.judge(v);
        EXPECT_EQ(movedOff(calls), expected);
        for (const RuleCall& c : calls) {
            const RobotView& r = v.robots[c.id - 1];
            const Vec3 spot = rules.offFieldSpot(r.side, r.unum);
            EXPECT_TRUE(c.to.x == spot.x && c.to.y == spot.y && c.to.z == spot.z);
        }
    }
}

// At most three players of a team in their own penalty area (1.8 m deep,
// 3.9 m wide, in front of the own goal) while the game time runs: the ones
// farthest from the goal leave the field.
TEST(Rules, TooManyPlayersInTheOwnPenaltyAreaAreMovedOff) {
    struct Case {
        const char* name;
        PlayMode mode;
        Side side;
        std::vector<Vec3> at;   // in the left team's frame, the own goal at x = -6
        std::vector<int> moved;   // numbers, 1-based
    };
    const Case cases[] = {
        {"four", PlayMode::PlayOn, Side::Left, {{-5.5, -1}, {-5.5, 0}, {-5.5, 1}, {-4.5, 0.5}}, {4}},
        {"four of the right team", PlayMode::PlayOn, Side::Right, {{-5.5, -1}, {-4.3, 0}, {-5.5, 1}, {-5, 0.5}},
         {2}},
        {"three", PlayMode::PlayOn, Side::Left, {{-5.5, -1}, {-5.5, 0}, {-4.5, 0.5}, {-3, 0}}, {}},
        {"five", PlayMode::PlayOn, Side::Left, {{-5.5, -1}, {-4.3, 0}, {-5.5, 1}, {-4.5, 1.9}, {-5.9, 0}},
         {2, 4}},
        {"one behind the goal line", PlayMode::PlayOn, Side::Left, {{-5.5, -1}, {-5.5, 0}, {-5.5, 1}, {-6.1, 0}}, {}},
        {"one beside the area", PlayMode::PlayOn, Side::Left, {{-5.5, -1}, {-5.5, 0}, {-5.5, 1}, {-5.5, 1.96}}, {}},
        {"before the kick-off", PlayMode::BeforeKickOff, Side::Left, {{-5.5, -1}, {-5.5, 0}, {-5.5, 1}, {-4.5, 0.5}},
         {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Rules rules{FieldGeometry{}};
        const double s = k.side == Side::Left ? 1 : -1;
        RulesView v = view(k.mode, {});
        for (size_t i = 0; i < k.at.size(); ++i)
            v.robots.push_back(robot(int(i) + 1, k.side, int(i) + 1, s * k.at[i].x, s * k.at[i].y));
        // Opponents in that area are not counted for it.
        for (int i = 0; i < 4; ++i) v.robots.push_back(robot(20 + i, other(k.side), i + 1, s * -5.2, s * (i - 1.5)));
        std::vector<Moved> expected;
        for (int id : k.moved) expected.push_back({id, "too many in the own penalty area", "crowding"});
        EXPECT_EQ(movedOff(rules.judge(v)), expected);
    }
}

// The rules of a cycle follow each other as the server applies them: a
// robot moved off for charging no longer crowds its penalty area (it would
// be the one to leave for crowding, too).
TEST(Rules, ARobotMovedOffForChargingNoLongerCrowdsItsArea) {
    Rules rules{FieldGeometry{}};
    RulesView v = view(PlayMode::PlayOn, {robot(1, Side::Left, 1, -5.5, -1), robot(2, Side::Left, 2, -5.5, 0),
                                          robot(3, Side::Left, 3, -5.5, 1), robot(4, Side::Left, 4, -4.5, 0.5),
                                          robot(5, Side::Right, 9, -4.1, 0.5)});
    v.robots[3].velocityBefore = Vec3{1, 0, 0};
    v.contacts.emplace_back(3, 4);
    EXPECT_EQ(movedOff(rules.judge(v)), (std::vector<Moved>{{4, "charging", "charging"}}));
}

// Drop ball: every robot nearer the ball than 2.5 m goes straight away from
// it to 2.5 m, lying or not, keeping its height; one right over the ball goes
// back toward its own goal.
TEST(Rules, ADropBallClearsTheRobotsNearTheBall) {
    struct Case {
        Side side;
        Vec3 ball, torso;
        bool moved;
        double x, y;
    };
    const Case cases[] = {
        {Side::Left, {0, 0, 0.04}, {1, 0, 0.2}, true, 2.5, 0},
        {Side::Right, {0, 0, 0.04}, {-0.6, 0.8, 0.2}, true, -1.5, 2.0},
        {Side::Left, {1, 1, 0.04}, {1, 2, 0.2}, true, 1, 3.5},
        {Side::Left, {0, 0, 0.04}, {0, 0, 0.2}, true, -2.5, 0},
        {Side::Right, {0, 0, 0.04}, {0, 0, 0.2}, true, 2.5, 0},
        {Side::Left, {0, 0, 0.04}, {2.5, 0, 0.2}, false, 0, 0},
        {Side::Left, {0, 0, 0.04}, {0, -3, 0.2}, false, 0, 0},
    };
    for (const Case& k : cases) {
        RobotView r = robot(4, k.side, 1, k.torso.x, k.torso.y);
        r.torso.z = k.torso.z;
        const auto calls = Rules(FieldGeometry{}).clearFromBall({r}, k.ball);
        ASSERT_EQ(calls.size(), k.moved ? 1u : 0u) << k.torso.x << ", " << k.torso.y;
        if (!k.moved) continue;
        EXPECT_EQ(calls[0].what, RuleCall::What::ClearFromBall);
        EXPECT_EQ(calls[0].id, 4);
        EXPECT_STREQ(calls[0].why, "drop_ball");
        EXPECT_NEAR(calls[0].to.x, k.x, 1e-9);
        EXPECT_NEAR(calls[0].to.y, k.y, 1e-9);
        EXPECT_EQ(calls[0].to.z, k.torso.z);
    }
}

// A robot that leaves takes its timers along: one that joins under the same
// number counts from zero.
TEST(Rules, ARobotThatLeftIsForgotten) {
    Rules rules{FieldGeometry{}};
    RulesView first = view(PlayMode::PlayOn, {robot(1, Side::Left, 1, 0, 1)});
    first.robots[0].down = true;
    first.robots[0].overlap = 0.1;
    EXPECT_TRUE(callCycles(rules, first, 1400, RuleCall::What::MoveOff, 1).empty());
    EXPECT_TRUE(rules.limbsFrozen(1));
    rules.judge(view(PlayMode::PlayOn, {}));
    EXPECT_FALSE(rules.limbsFrozen(1));
    RulesView next = first;
    next.robots[0].id = 2;
    next.robots[0].overlap = 0;
    EXPECT_EQ(callCycles(rules, next, 1600, RuleCall::What::MoveOff, 2), std::vector<int>{1499});
}

// The real server gave no self-collision foul while the agent got up in its
// match e2. Its joint angles, replayed on fieldsim's robot, put a lower arm
// deeper into a shank than the real server's 0.04 m setting, but not as deep
// as fieldsim's foul depth: the same get-up is no foul here either.
TEST(SelfCollision, ARecordedRealGetUpIsNoFoul) {
    const std::string cmd = std::string("gzip -dc ") + FIELDSIM_TEST_DATA + "/real_server_getup_angles.txt.gz";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string text;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    ::pclose(p);
    std::vector<std::vector<double>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream l(line);
        std::vector<double> row(kJointCount + 1);
        for (double& v : row) l >> v;
        rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), 151u);

    // The robot hangs in the air and its joints follow the recorded angles.
    World w(FieldGeometry{});
    const int r = w.addRobot();
    const Vec3 air{0, 0, 50};
    double deepest = 0, worstError = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        for (int k = 0; k < (i == 0 ? 40 : 1); ++k) {
            w.moveRobot(r, air, 0, true);
            for (int j = 0; j < kJointCount; ++j)
                w.setJointVelocity(r, j, (rows[i][j + 1] - w.jointAngleDeg(r, j)) * M_PI / 180 / 0.02);
            w.step();
        }
        for (int j = 0; j < kJointCount; ++j)
            worstError = std::max(worstError, std::fabs(rows[i][j + 1] - w.jointAngleDeg(r, j)));
        deepest = std::max(deepest, w.selfOverlap(r));
    }
    EXPECT_LT(worstError, 3) << "the joints followed the recording (within a few degrees)";
    EXPECT_GT(deepest, 0.04);
    EXPECT_LT(deepest, kSelfCollisionDepth);
}
