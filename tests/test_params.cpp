// The skills' parameter table: the defaults are the written values, the
// reader refuses a bad file in one line and then changes nothing, and a skill
// reads the value a file gives.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kick.h"
#include "params.h"
#include "team_params.h"
#include "units.h"
#include "walking.h"

namespace {

double valueOf(const std::string& name) {
    for (const SkillParam& p : params::table())
        if (p.name == name) return *p.value;
    ADD_FAILURE() << "no parameter " << name;
    return 0;
}

struct ParamTable : ::testing::Test {
    void SetUp() override { params::resetDefaults(); }
    void TearDown() override { params::resetDefaults(); }
};

TEST_F(ParamTable, EveryRowStartsAtItsWrittenValueWithinItsBounds) {
    std::set<std::string> names;
    for (const SkillParam& p : params::table()) {
        EXPECT_TRUE(names.insert(p.name).second) << p.name << " twice";
        EXPECT_EQ(*p.value, p.def) << p.name;
        EXPECT_LT(p.lo, p.hi) << p.name;
        EXPECT_TRUE(p.lo <= p.def && p.def <= p.hi) << p.name;
    }
    // A few written constants, digit for digit.
    const std::map<std::string, double> written = {
        {"gait.fast.wY", 1.819048},       {"gait.fast.Threshold", 2.381232}, {"gait.dribble.wX", 0.013187},
        {"gait.side.r", 0.997143},        {"gait.fast.gain", 0.05},          {"gait.DRIBBLE.cycle", 17},
        {"gait.SLOW_BACK.max_H", 2},      {"gait.TLEFT.cycle", 30},          {"kick.fire.llj3", 80},
        {"kick.fire.llj3.gain", 7},       {"kick.setting.limit", 20},        {"kick.lean.rlj6", -7},
        {"getup.REVERSE3.limit", 20},     {"getup.loaded", 18},              {"getup.RETRY.limit", 60},
        {"gait.TLEFT.rlj1", -0.25},       {"gait.TLEFT.llj1", -0.25},        {"gait.TRIGHT.rlj1", -0.25},
        {"gait.TRIGHT.llj1", -0.25},
    };
    for (const auto& [name, v] : written) EXPECT_EQ(valueOf(name), v) << name;
}

TEST_F(ParamTable, TheReaderRefusesABadFileInOneLineAndChangesNothing) {
    struct Case {
        const char* text;
        const char* says;   // the message, after "f.params:"
    };
    const Case cases[] = {
        {"gait.fast.wY 1.9\nno.such.name 1\n", "2: unknown parameter 'no.such.name'"},
        {"gait.fast.wY 99\n", "1: gait.fast.wY 99 is out of its bounds"},
        {"gait.fast.wY -1\n", "1: gait.fast.wY -1 is out of its bounds"},
        {"gait.fast.wY fast\n", "1: 'fast' is not a number"},
        {"gait.fast.wY 1.9x\n", "1: '1.9x' is not a number"},
        {"gait.fast.wY nan\n", "1: 'nan' is not a number"},
        {"gait.fast.wY inf\n", "1: 'inf' is not a number"},
        {"# header\ngait.fast.wY 1.9\n\ngait.fast.wY 1.8\n", "4: gait.fast.wY given twice (first on line 2)"},
        {"gait.FORWARD.max_H 6.5\n", "1: gait.FORWARD.max_H takes whole numbers"},
        {"gait.fast.wY\n", "1: 'gait.fast.wY' has no value"},
        {"gait.fast.wY 1.9 2.0\n", "1: more than a name and a value"},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        const std::string error = params::load(in, "f.params");
        EXPECT_EQ(error.rfind(std::string("f.params:") + c.says, 0), 0u) << c.text << " -> " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(valueOf("gait.fast.wY"), 1.819048) << "changed by a refused file: " << c.text;
    }
    EXPECT_EQ(params::load("/nonexistent/f.params"), "/nonexistent/f.params: cannot be read");
}

TEST_F(ParamTable, AGoodFileSetsItsValuesAndLeavesTheRest) {
    std::istringstream in("# a tuned gait\n  gait.fast.wY 1.9   # faster\n\ngait.FORWARD.cycle 21.5\r\n"
                          "kick.fire.llj3 8e1\n");
    ASSERT_EQ(params::load(in, "f.params"), "");
    EXPECT_EQ(valueOf("gait.fast.wY"), 1.9);
    EXPECT_EQ(valueOf("gait.FORWARD.cycle"), 21.5);
    EXPECT_EQ(valueOf("kick.fire.llj3"), 80);
    EXPECT_EQ(valueOf("gait.fast.r"), 0.905714);
}

// Keeps the gains each joint was last commanded with.
struct GainServo : Servo {
    std::map<std::string, double> gain, angle_;
    double angle(const std::string&) override { return 0; }
    bool set(const std::string& joint, double angle, double g) override {
        gain[joint] = g;
        angle_[joint] = angle;
        return true;
    }
};

TEST_F(ParamTable, TheSkillsReadTheValuesAFileGives) {
    std::istringstream in("gait.fast.gain 0.025\nkick.lean.llj2 9\nkick.lean.limit 1\n");
    ASSERT_EQ(params::load(in, "f.params"), "");
    GaitState g;
    GainServo servo;
    motion::roboWalk(g, servo, 1);   // FORWARD
    EXPECT_EQ(servo.gain["rlj3"], 0.025);
    servo.gain.clear();
    motion::roboWalk(g, servo, 2);   // SLOW_FORWARD: the medium set keeps its gain
    EXPECT_EQ(servo.gain["rlj3"], 0.05);

    KickState k;
    const double ball[3] = {0.5, 0, 0};
    motion::kick(k, servo, BallReading{true, true, ball});
    EXPECT_EQ(servo.angle_["llj2"], 9);
    EXPECT_EQ(k.state, KickState::ACT);
    motion::kick(k, servo, BallReading{true, true, ball});
    EXPECT_EQ(k.state, KickState::SETTING);   // a lean of two calls
    // The side kicks keep the written lean.
    SideKickState side;
    motion::l_ok(side, servo);
    EXPECT_EQ(servo.angle_["llj2"], 7);
}

// The wave's shape and timing: FORWARD's fourth call from rest (phase 60°, ramp
// level 1) with no lift, so the hips show the swing, the ankles their own
// phase and the rolls the sway as the parameters say.
TEST_F(ParamTable, TheSwingsShapeAndTheAnklesAndSwaysPhaseMoveTheJointsAsTheySay) {
    struct Case {
        const char* file;
        double power, ankle, sway;
    };
    const Case cases[] = {
        {"", 1, 0, 0},   // the written sine
        {"gait.fast.swingPower 0.5\n", 0.5, 0, 0},
        {"gait.fast.swingPower 2\n", 2, 0, 0},
        {"gait.fast.anklePhase 0.6\n", 1, 0.6, 0},
        {"gait.fast.swayPhase -0.7\n", 1, 0, -0.7},
        {"gait.fast.swingPower 0.3\ngait.fast.anklePhase -1.2\ngait.fast.swayPhase 1.5\n", 0.3, -1.2, 1.5},
    };
    const double A = 1.819048 / (1 + std::exp(2.381232 - 1.383409)), wX = 0.314335;
    const double theta = 20 * 3 * kPi / 180;
    auto wave = [](double x, double p) { return std::copysign(std::pow(std::fabs(std::cos(x)), p), std::cos(x)); };
    auto deg = [](double r) { return r * 180 / kPi; };
    for (const Case& c : cases) {
        params::resetDefaults();
        std::istringstream in(std::string("gait.fast.r 0\n") + c.file);
        ASSERT_EQ(params::load(in, "f.params"), "") << c.file;
        GaitState g;
        GainServo servo;
        for (int i = 0; i < 4; ++i) motion::roboWalk(g, servo, 1);
        EXPECT_NEAR(servo.angle_["rlj3"], deg(-A * wave(theta, c.power)), 1e-9) << c.file;
        EXPECT_NEAR(servo.angle_["llj3"], deg(A * wave(theta, c.power)), 1e-9) << c.file;
        EXPECT_NEAR(servo.angle_["rlj5"], deg(A * wave(theta + c.ankle, c.power)), 1e-9) << c.file;
        EXPECT_NEAR(servo.angle_["llj5"], deg(-A * wave(theta + c.ankle, c.power)), 1e-9) << c.file;
        EXPECT_NEAR(servo.angle_["rlj2"], deg(-wX * std::sin(theta + c.sway)), 1e-9) << c.file;
        EXPECT_NEAR(servo.angle_["llj6"], deg(wX * std::sin(theta + c.sway)), 1e-9) << c.file;
    }
}

// The turns' hip yaw: each pattern's own, each hip's own; the written values
// give the written turn.
TEST_F(ParamTable, TheTurnsHipYawScalesItsOwnPatternsHipOnly) {
    auto hips = [](int pattern) {
        GaitState g;
        GainServo servo;
        for (int i = 0; i < 4; ++i) motion::roboWalk(g, servo, pattern);
        return std::make_pair(servo.angle_["rlj1"], servo.angle_["llj1"]);
    };
    const auto left = hips(10), right = hips(11);   // TLEFT, TRIGHT
    ASSERT_NE(left.first, 0);
    ASSERT_NE(right.first, 0);
    std::istringstream in("gait.TLEFT.rlj1 -0.5\ngait.TRIGHT.llj1 -0.1\n");
    ASSERT_EQ(params::load(in, "f.params"), "");
    const auto left2 = hips(10), right2 = hips(11);
    EXPECT_NEAR(left2.first, 2 * left.first, 1e-9);
    EXPECT_EQ(left2.second, left.second);
    EXPECT_EQ(right2.first, right.first);
    EXPECT_NEAR(right2.second, 0.4 * right.second, 1e-9);
}

TEST_F(ParamTable, TheTeamsDefaultsReadAsAFileAndAFileGivenAfterThemWins) {
    ASSERT_EQ(params::loadTeamDefaults(), "") << params::kTeamDefaults;
    std::istringstream in("gait.fast.wY 1.7\n");
    ASSERT_EQ(params::load(in, "f.params"), "");
    EXPECT_EQ(valueOf("gait.fast.wY"), 1.7);
}

// The quick-ramp files put the top of the team's ramps a few levels up, with
// wY (and for BACK the medium curve) chosen so that the top amplitude stays
// that of the team's defaults at level 7 (params/quick-ramp.md): each gait
// reaches its top and comes to rest from it within that many periods.
TEST_F(ParamTable, TheQuickRampFilesStopInFewPeriodsAtTheTeamWalksTopAmplitude) {
    auto amplitude = [](const GaitState& g) { return g.wY / (1 + std::exp(g.Threshold - g.Gain * g.H)); };
    // Walks pattern from rest to level `level` (0: to its top); the calls it took.
    auto walkTo = [](GaitState& g, int pattern, int level) {
        GainServo servo;
        int calls = 0;
        for (; g.H < (level ? level : g.max_H) && calls < 10000; ++calls) motion::roboWalk(g, servo, pattern);
        return calls;
    };
    struct Gait {
        const char* name;
        int pattern;
        int levels;   // the file's top level
    };
    struct Case {
        const char* file;
        std::vector<Gait> gaits;
    };
    const Case cases[] = {
        {"quick-ramp.params",
         {{"FORWARD", 1, 4}, {"DRIBBLE", 3, 2}, {"R_DRIBBLE_SHARP", 6, 2}, {"L_DRIBBLE_SHARP", 7, 2}, {"BACK", 8, 4}}},
        {"quick-ramp-mild.params",
         {{"FORWARD", 1, 4}, {"DRIBBLE", 3, 3}, {"R_DRIBBLE_SHARP", 6, 3}, {"L_DRIBBLE_SHARP", 7, 3}}},
    };
    for (const Case& c : cases) {
        params::resetDefaults();
        ASSERT_EQ(params::loadTeamDefaults(), "");
        std::map<int, double> top7;
        for (const Gait& w : c.gaits) {
            GaitState g;
            walkTo(g, w.pattern, 7);
            top7[w.pattern] = amplitude(g);
        }
        GaitState slow;
        walkTo(slow, 2, 0);   // SLOW_FORWARD at its top, level 2
        const double slowTop = amplitude(slow);
        ASSERT_EQ(params::load(std::string(QUORVANE_SOURCE_DIR "/params/") + c.file), "");
        for (const Gait& w : c.gaits) {
            GaitState g;
            const int calls = walkTo(g, w.pattern, 0);
            const double period = 360 / valueOf(std::string("gait.") + w.name + ".cycle");   // calls
            EXPECT_EQ(g.max_H, w.levels) << c.file << " " << w.name;
            EXPECT_NEAR(amplitude(g), top7[w.pattern], 1e-3 * top7[w.pattern]) << c.file << " " << w.name;
            EXPECT_LE(calls, (w.levels - 1) * period + 1) << c.file << " " << w.name;
            GainServo servo;
            int stopping = 0;
            while (motion::roboWalk(g, servo, 0) && stopping < 10000) ++stopping;
            EXPECT_LE(stopping, w.levels * period + 1) << c.file << " " << w.name;
        }
        GaitState slow2;
        walkTo(slow2, 2, 0);
        EXPECT_NEAR(amplitude(slow2), slowTop, 1e-3 * slowTop) << c.file << ": SLOW_FORWARD's top";
    }
}

}  // namespace
