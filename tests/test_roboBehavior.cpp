#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "perception.h"
#include "roboBehavior.h"

namespace {

const std::string kAllZero =
    "(he1 0)(he2 0)(lae1 0)(lae2 0)(lae3 0)(lae4 0)(lle1 0)(lle2 0)(lle3 0)(lle4 0)(lle5 0)"
    "(lle6 0)(rae1 0)(rae2 0)(rae3 0)(rae4 0)(rle1 0)(rle2 0)(rle3 0)(rle4 0)(rle5 0)(rle6 0)";

// An agent past its handshake, with the name tables built.
struct Agent : RoboBehavior {
    Agent() : RoboBehavior("Quorvane") { Think("(time (now 0.00))"); }
    // Makes msg the cycle's message the way Think does, without the behaviour.
    void cycle(const std::string& msg) { beginCycle(msg); }
};

int countEntries(const std::string& reply) {
    int n = 0;
    for (size_t p = reply.find("(he1 "); p != std::string::npos; p = reply.find(")(", p + 1)) ++n;
    return n;
}

}  // namespace

TEST(StateRecord, FreshAgentIsNeutral) {
    RoboBehavior agent("Quorvane");
    EXPECT_EQ(agent.Init(), "(scene rsg/agent/nao/nao.rsg)");
    EXPECT_FALSE(agent.init);
    EXPECT_TRUE(agent.jointMap.empty());
    for (const auto& [joint, v] : agent.angleMap) EXPECT_EQ(v, 0) << joint;
    for (double v : agent.Bal) EXPECT_EQ(v, 0);
    for (double v : agent.ZAX) EXPECT_EQ(v, 0);
    EXPECT_EQ(agent.enemies[0][0], 0);
    EXPECT_EQ(agent.playMode, "");
}

TEST(StateRecord, AngleMapIteratesInByteOrder) {
    Agent agent;
    std::string keys;
    for (const auto& e : agent.angleMap) keys += std::string(e.first) + " ";
    EXPECT_EQ(keys,
              "hj1 hj2 laj1 laj2 laj3 laj4 llj1 llj2 llj3 llj4 llj5 llj6 "
              "raj1 raj2 raj3 raj4 rlj1 rlj2 rlj3 rlj4 rlj5 rlj6 ");
}

// ---------------------------------------------------------------- reading

TEST(Parsing, JointAngles) {
    Agent agent;
    std::string msg = Perception().joint("llj4", -0.05).joint("hj1", 12.5);
    EXPECT_DOUBLE_EQ(agent.parseJoint(msg, "llj4"), -0.05);
    EXPECT_DOUBLE_EQ(agent.parseJoint(msg, "hj1"), 12.5);
    EXPECT_EQ(agent.parseJoint(msg, "rlj4"), 0);  // absent: 0, no output
}

// Numbers read exactly as the standard text-to-number conversion reads them.
TEST(Parsing, NumbersReadAsAtofDoes) {
    Agent agent;
    for (const char* text : {"12.5", "-0.05", "1e3", "12abc", " 5", "+7", "0x10", "-0x1p3", ".5", "-.5",
                             "0.1", "123456789.123456789", "1e-320", "abc", "-", "007"}) {
        SCOPED_TRACE(text);
        std::string msg = std::string("(HJ (n hj1) (ax ") + text + "))";
        EXPECT_EQ(agent.parseJoint(msg, "hj1"), std::atof(text));
    }
}

TEST(Parsing, UnknownNamesPrintOneDiagnostic) {
    Agent agent;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(agent.parseSeen("(See (X9 (pol 1 2 3)))", "X9"));
    EXPECT_EQ(agent.parseJoint("(HJ (n zz9) (ax 4))", "zz9"), 0);
    agent.getPlayer("coach");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Not find! (ID):X9\nNot find! (ID):zz9\nNot find team!\n");
}

TEST(Parsing, SeenObjectsAndFirstOccurrence) {
    Agent agent;
    agent.cycle(Perception().playMode("PlayOn").seen("G1R", 8.23, -30.12, 2.01).ball(2, 3, -4));
    agent.getSeen("G1R");
    agent.getSeen("B");
    agent.getSeen("F1L");
    EXPECT_DOUBLE_EQ(agent.G1R[0], 8.23);
    EXPECT_DOUBLE_EQ(agent.G1R[1], -30.12);
    EXPECT_DOUBLE_EQ(agent.G1R[2], 2.01);
    EXPECT_DOUBLE_EQ(agent.Bal[0], 2);
    EXPECT_TRUE(agent.getSeenMap["B"]);
    EXPECT_FALSE(agent.getSeenMap["F1L"]);

    // "B" is first found inside "BeforeKickOff": the next "pol" belongs to G1R.
    agent.cycle(Perception().playMode("BeforeKickOff").seen("G1R", 7, 8, 9).ball(2, 3, -4));
    agent.getSeen("B");
    EXPECT_DOUBLE_EQ(agent.Bal[0], 7);
    EXPECT_DOUBLE_EQ(agent.Bal[1], 8);
}

TEST(Parsing, UnseenObjectsKeepTheirLastValues) {
    Agent agent;
    agent.cycle(Perception().ball(2, 3, -4));
    agent.getSeen("B");
    agent.cycle(Perception().seen("F1L", 1, 1, 1));
    agent.getSeen("B");
    EXPECT_FALSE(agent.getSeenMap["B"]);
    EXPECT_DOUBLE_EQ(agent.Bal[0], 2);
}

TEST(Parsing, PlayerTables) {
    Agent agent;
    agent.cycle(Perception()
                    .player("Quorvane", 2, 3.1, 10.2, -1.5)
                    .player("Red", 7, 4, -20, -2)
                    .player("Red", 9, 5, 30, -3));
    agent.getPlayer("enemy");
    agent.getPlayer("friend");
    EXPECT_EQ(agent.enemyName, "Red");
    EXPECT_EQ(agent.enemies[0][0], 2);
    EXPECT_EQ(agent.enemies[1][0], 7);
    EXPECT_DOUBLE_EQ(agent.enemies[2][2], 30);
    EXPECT_EQ(agent.friends[0][0], 1);
    EXPECT_DOUBLE_EQ(agent.friends[1][1], 3.1);

    // No players at all: counts 0, the opponents' name is remembered.
    agent.cycle(Perception().ball(1, 0, 0));
    agent.getPlayer("enemy");
    agent.getPlayer("friend");
    EXPECT_EQ(agent.enemies[0][0], 0);
    EXPECT_EQ(agent.friends[0][0], 0);
    EXPECT_EQ(agent.enemyName, "Red");

    // Only teammates in view: the opponents' table stays cleared.
    agent.cycle(Perception().player("Quorvane", 3, 1, 1, 1));
    agent.getPlayer("enemy");
    EXPECT_EQ(agent.enemies[0][0], 0);
    EXPECT_EQ(agent.enemies[1][0], 0);
}

TEST(Parsing, TeammateKeyMatchesLongerTeamNames) {
    RoboBehavior agent("Blue");
    agent.Think("");
    agent.beginCycle(Perception().player("BlueStar", 4, 1, 2, 3));
    agent.getPlayer("friend");
    EXPECT_EQ(agent.friends[0][0], 1);
}

TEST(Parsing, AtMostElevenPlayersAreRecorded) {
    Agent agent;
    Perception p;
    for (int i = 1; i <= 13; ++i) p.player("Red", i, i, 0, 0);
    agent.cycle(p);
    agent.getPlayer("enemy");
    EXPECT_EQ(agent.enemies[0][0], 11);
    EXPECT_EQ(agent.enemies[11][0], 11);
}

// ---------------------------------------------------------------- per-cycle update

TEST(PerCycleUpdate, ReadsEveryItem) {
    Agent agent;
    agent.cycle(Perception()
                    .playMode("PlayOn")
                    .gyr(0.01, -0.07, 0.46)
                    .vision()
                    .foot("lf", 0.01, 0.02, 0.03, 1, 2, 3)
                    .foot("rf", 0.02, 0.01, -0.02, -0.26, 0.53, 22.44)
                    .raw("(hear 1.2 self victim_ID2)"));
    EXPECT_EQ(agent.playMode, "PlayOn");
    EXPECT_DOUBLE_EQ(agent.GYR[1], -0.07);
    EXPECT_TRUE(agent.See);
    EXPECT_TRUE(agent.hear);
    EXPECT_TRUE(agent.frp_r);
    EXPECT_TRUE(agent.frp_l);
    const double rc[3] = {0.02, 0.01, -0.02}, rf[3] = {-0.26, 0.53, 22.44};
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(agent.FRP_R_c[i], rc[i]);
        EXPECT_DOUBLE_EQ(agent.FRP_R_f[i], rf[i]);
        EXPECT_DOUBLE_EQ(agent.FRP_L_f[i], i + 1);
    }
}

// Each missing item stops the update there; what follows keeps its value.
TEST(PerCycleUpdate, StopsAtTheFirstMissingItem) {
    const std::string full = Perception()
                                 .playMode("PlayOn")
                                 .gyr(1, 2, 3)
                                 .vision()
                                 .foot("lf", 0, 0, 0, 0, 0, 10)
                                 .foot("rf", 0, 0, 0, 0, 0, 20);
    struct Case {
        const char* name;
        std::string msg;
        const char* playMode;
        double gyr0;
        bool See, frp_r, frp_l;
        double lf;
    } cases[] = {
        {"no now", "(GS (t 0) (pm KickIn_Left))(GYR (n torso) (rt 9 9 9))", "PlayOn", 1, true, true,
         true, 10},
        {"no GS", "(time (now 1))(GYR (n torso) (rt 9 9 9))", "PlayOn", 1, true, true, true, 10},
        {"no pm", "(time (now 1))(GS (t 0))(GYR (n torso) (rt 9 9 9))", "PlayOn", 1, true, true,
         true, 10},
        {"no GYR", "(time (now 1))(GS (t 0) (pm KickIn_Left))(FRP (n rf) (c 0 0 0) (f 0 0 5))",
         "KickIn_Left", 1, true, true, true, 10},
        {"right foot up", Perception().playMode("KickIn_Left").gyr(9, 9, 9).foot("lf", 0, 0, 0, 0, 0, 30),
         "KickIn_Left", 9, false, false, true, 10},
        {"left foot up", Perception().playMode("KickIn_Left").gyr(9, 9, 9).foot("rf", 0, 0, 0, 0, 0, 30),
         "KickIn_Left", 9, false, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Agent agent;
        agent.cycle(full);
        agent.cycle(c.msg);
        EXPECT_EQ(agent.playMode, c.playMode);
        EXPECT_EQ(agent.GYR[0], c.gyr0);
        EXPECT_EQ(agent.See, c.See);
        EXPECT_EQ(agent.frp_r, c.frp_r);
        EXPECT_EQ(agent.frp_l, c.frp_l);
        EXPECT_EQ(agent.FRP_L_f[2], c.lf);
    }
}

// ---------------------------------------------------------------- servo

TEST(Servo, NoCommandsGiveAllZeros) {
    Agent agent;
    agent.cycle(Perception());
    EXPECT_EQ(agent.nextAngle(), kAllZero);
}

TEST(Servo, ProportionalVelocityAndDeadBand) {
    struct Case { const char* joint; double perceived, target, gain; bool away; double v; } cases[] = {
        {"hj2", -40, -45, 0.05, true, -0.25},
        {"laj1", -99.85, -100, 0.1, false, 0},
        {"rlj3", 10.2, 10, 1, false, 0},   // exactly 0.2 counts as reached
        {"llj4", 0, -50, 7, true, -350},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.joint);
        Agent agent;
        agent.cycle(Perception().joint(c.joint, c.perceived));
        EXPECT_EQ(agent.set(c.joint, c.target, c.gain), c.away);
        EXPECT_NEAR(agent.angleMap[c.joint], c.v, 1e-12);
    }
}

TEST(Servo, LastCommandOfACycleWins) {
    Agent agent;
    agent.cycle(Perception().joint("hj1", 0));
    agent.set("hj1", 10, 1);
    agent.set("hj1", -10, 0.5);
    EXPECT_DOUBLE_EQ(agent.angleMap["hj1"], -5);
}

TEST(Servo, NumberFormats) {
    struct Case { double v; const char* text; } cases[] = {
        {-12.3456789, "-12.3457"}, {0.0000001, "1e-07"}, {250, "250"},
        {0.5, "0.5"}, {1234567, "1.23457e+06"}, {-0.0001, "-0.0001"},
    };
    for (const Case& c : cases) {
        Agent agent;
        agent.cycle(Perception());
        agent.angleMap["hj1"] = c.v;
        std::string out = agent.nextAngle();
        EXPECT_EQ(out.substr(0, out.find(')') + 1), std::string("(he1 ") + c.text + ")");
    }
}

TEST(Servo, LeftLegComesBeforeRightArm) {
    Agent agent;
    agent.cycle(Perception());
    agent.angleMap["llj6"] = 1;
    agent.angleMap["raj1"] = 2;
    EXPECT_NE(agent.nextAngle().find("(lle6 1)(rae1 2)"), std::string::npos);
}

TEST(Servo, UnknownJointAddsNoEntry) {
    Agent agent;
    agent.cycle(Perception());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(agent.set("knee", 10, 1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Not find! (ID):knee\n");
    EXPECT_EQ(agent.angleMap.size(), 22u);
    EXPECT_EQ(agent.nextAngle(), kAllZero);
}

TEST(Servo, NonFinitePerceptionGivesZeroVelocity) {
    for (const char* text : {"inf", "-inf", "nan", "1e400"}) {
        SCOPED_TRACE(text);
        Agent agent;
        agent.cycle(std::string("(HJ (n hj1) (ax ") + text + "))");
        agent.set("hj1", 10, 1);
        EXPECT_EQ(agent.nextAngle(), kAllZero);
    }
}

// ---------------------------------------------------------------- think cycle

TEST(ThinkCycle, HandshakeThenEffectorMessages) {
    RoboBehavior agent("Quorvane");
    EXPECT_EQ(agent.Think("anything"), "(init (unum 0)(teamname Quorvane))");
    EXPECT_TRUE(agent.init);
    EXPECT_EQ(agent.jointMap.size(), 22u);
    EXPECT_EQ(agent.seenMap.size(), 9u);
    EXPECT_EQ(agent.Think(Perception().playMode("GameOver")), kAllZero);
}

TEST(ThinkCycle, SetUpBeamsHoldsStartPoseAndFindsTheSide) {
    Agent agent;
    std::string reply = agent.Think(Perception().playMode("BeforeKickOff").seen("G1R", 12, 5, -3));
    EXPECT_EQ(reply.rfind("(beam -4.5 0 0)(he1 0)(he2 -2.25)(lae1 -5)", 0), 0u) << reply;
    EXPECT_EQ(agent.think.court, 1);
    EXPECT_EQ(agent.think.myKickOff, "KickOff_Left");

    // Own kick-off plays; the opponents' kick-off holds still.
    agent.Think(Perception().playMode("KickOff_Right"));
    EXPECT_EQ(agent.think.tes, 1);
    EXPECT_EQ(agent.think.state, ThinkState::WAIT);
    EXPECT_EQ(agent.Think(Perception().playMode("KickOff_Left")).substr(0, 17), "(he1 0)(he2 -22.5");
    EXPECT_EQ(agent.think.tes, 2);
}

// What team mates and opponents say reaches every robot as (hear ...) items
// before the vision block; no word of it may read as a seen object or a mode.
TEST(ThinkCycle, HeardTextChangesNothing) {
    const Perception base = Perception().playMode("PlayOn").seen("G1R", 12, 5, -3).ball(2, 10, -20);
    const char* heard[] = {
        "(hear Vireo 1.02 -12.5 xBx)", "(hear Quorvane 1.02 self aB)", "(hear Blue 3.00 170 1,2;B)",
        "(hear Quorvane 0.50 10 xSee)(hear Vireo 0.50 -10 G1RF1RBeforeKickOff)",
    };
    for (const char* h : heard) {
        SCOPED_TRACE(h);
        Agent plain, hearing;
        const std::string setUp = Perception().playMode("BeforeKickOff").seen("G1R", 12, 5, -3);
        plain.Think(setUp);
        hearing.Think(setUp);
        std::string withHear = base.str();
        withHear.insert(withHear.find("(See"), h);
        for (int cycle = 0; cycle < 3; ++cycle) ASSERT_EQ(hearing.Think(withHear), plain.Think(base)) << cycle;
        for (Agent* a : {&plain, &hearing}) {
            a->cycle(a == &plain ? base.str() : withHear);
            a->getSeen("B");
            a->getSeen("G1R");
        }
        EXPECT_EQ(std::vector<double>(hearing.Bal, hearing.Bal + 3), std::vector<double>(plain.Bal, plain.Bal + 3));
        EXPECT_EQ(std::vector<double>(hearing.G1R, hearing.G1R + 3), std::vector<double>(plain.G1R, plain.G1R + 3));
        EXPECT_EQ(hearing.playMode, "PlayOn");
    }
    std::string out = "kept";
    EXPECT_FALSE(perceptor::withoutHeard("(time (now 1))(See (B (pol 1 2 3)))", out));
    EXPECT_EQ(out, "kept");
    ASSERT_TRUE(perceptor::withoutHeard("(a)(hear T 1 self x)(b)(hear T 2 3 y)", out));
    EXPECT_EQ(out, "(a)(b)");
    ASSERT_TRUE(perceptor::withoutHeard("(a)(hear T 1 self x", out));
    EXPECT_EQ(out, "(a)");
    // The heard text the get-up reads stays readable.
    ASSERT_TRUE(perceptor::withoutHeard("(a)(hear 1.2 self victim_ID2)(hear T 1 2 B)(b)", out));
    EXPECT_EQ(out, "(a)(hear victim_ID2)(b)");
}

TEST(ThinkCycle, SideDetectionTable) {
    struct Case { const char* name; Perception msg; int court; } cases[] = {
        {"nothing seen", Perception().playMode("BeforeKickOff"), -1},
        {"only G1L", Perception().playMode("BeforeKickOff").seen("G1L", 3, 0, 0), -1},
        {"G1L nearer", Perception().playMode("Goal_Left").seen("G1L", 3, 0, 0).seen("G1R", 9, 0, 0), 1},
        {"G1R nearer", Perception().playMode("Goal_Right").seen("G1L", 9, 0, 0).seen("G1R", 3, 0, 0), -1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Agent agent;
        agent.Think(c.msg);
        EXPECT_EQ(agent.think.court, c.court);
        EXPECT_EQ(agent.think.myKickOff, c.court == 1 ? "KickOff_Left" : "KickOff_Right");
    }
}

TEST(ThinkCycle, SideIsDecidedOnlyInTheFirstFiftySetUpCycles) {
    Agent agent;
    std::string left = Perception().playMode("BeforeKickOff").seen("G1R", 12, 0, 0);
    for (int i = 0; i < 50; ++i) agent.Think(left);
    EXPECT_EQ(agent.think.tes, 50);
    agent.Think(left);
    EXPECT_EQ(agent.think.tes, -1);
    // A goal period with tes at -1 beams but does not decide again.
    std::string reply = agent.Think(Perception().playMode("Goal_Left").seen("G1L", 1, 0, 0).seen("G1R", 0.5, 0, 0));
    EXPECT_EQ(reply.rfind("(beam -4.5 0 0)", 0), 0u);
    EXPECT_EQ(agent.think.court, 1);
}

TEST(ThinkCycle, PlayModeClasses) {
    struct Case { const char* pm; bool plays; } cases[] = {
        {"PlayOn", true}, {"KickIn_Right", true}, {"corner_kick_left", true},
        {"goal_kick_right", true}, {"offside_left", true}, {"free_kick_right", true},
        {"unknown", true}, {"KickOff_Right", true}, {"KickOff_Left", false},
        {"GameOver", false}, {"direct_free_kick_left", false}, {"pass_left", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pm);
        Agent agent;
        agent.Think(Perception().playMode("BeforeKickOff"));   // plays on the right
        std::string reply = agent.Think(Perception().playMode(c.pm));
        EXPECT_EQ(reply != kAllZero, c.plays);   // the ready pose moves the head
    }
}

TEST(ThinkCycle, MissingPlayModeBeforeTheSideIsKnownPlays) {
    Agent agent;
    EXPECT_NE(agent.Think("(time (now 1))(GYR (n torso) (rt 0 0 0))"), kAllZero);
    EXPECT_EQ(agent.think.tes, 1);
}

// Whatever arrives, the reply carries the 22 entries, each a finite number.
TEST(ThinkCycle, MalformedMessagesStillGetAFullReply) {
    const std::string cases[] = {
        "",
        "(",
        "(time (now",
        "(time (now 1))(GS (pm",
        "(time (now 1))(GS (t 0) (pm PlayOn))(GYR (n torso) (rt",
        "(time (now 1))(GS (t 0) (pm PlayOn))(GYR (n torso) (rt x y z))(HJ (n hj1) (ax abc))",
        "(time (now 1))(GS (t 0) (pm PlayOn))(HJ (n hj1)(HJ (n hj2) (ax 1e999))(See (B (pol",
        "(time (now 1))(GS (t 0) (pm PlayOn))(See (B (pol 1 2))(G1L)(P (team)(id",
        "(time (now 1))(GS (t 0) (pm PlayOn))(FRP (n rf) (c 1 2 3)(FRP (n lf) (c",
        std::string("(time (now 1))(GS (t 0) (pm PlayOn))(GYR (n to\0rso) (rt nan inf -inf))", 70),
        "\xff\xfe(((((()))))))\x01\x02 pol ax team id rt c f",
    };
    for (const std::string& msg : cases) {
        SCOPED_TRACE(msg);
        Agent agent;
        agent.Think(Perception().playMode("BeforeKickOff"));
        for (int i = 0; i < 30; ++i) {
            std::string reply = agent.Think(msg);
            ASSERT_EQ(countEntries(reply), 22) << reply;
            EXPECT_EQ(reply.find("nan"), std::string::npos);
            EXPECT_EQ(reply.find("inf"), std::string::npos);
        }
    }
}
