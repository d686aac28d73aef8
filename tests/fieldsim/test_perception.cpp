// The perception text and the camera geometry behind the vision block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>
#include <string>

#include "perception.h"

using namespace fieldsim;

namespace {
Pose cameraAt(double x, double y, double z, double yawDeg, double pitchDeg = 0) {
    // Yaw about z, then pitch about the camera's own y (positive looks down).
    const double a = yawDeg * M_PI / 180, b = pitchDeg * M_PI / 180;
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    Pose p;
    p.pos = {x, y, z};
    const double R[9] = {ca * cb, -sa, ca * sb,
                         sa * cb, ca,  sa * sb,
                         -sb,     0,   cb};
    for (int i = 0; i < 9; ++i) p.R[i] = R[i];
    return p;
}
}  // namespace

TEST(Vision, PolarCoordinatesRelativeToTheCamera) {
    struct Case {
        const char* what;
        Pose cam;
        Vec3 p;
        Polar want;
    };
    const Case cases[] = {
        {"straight ahead", cameraAt(0, 0, 0, 0), {2, 0, 0}, {2, 0, 0}},
        {"to the left is positive", cameraAt(0, 0, 0, 0), {1, 1, 0}, {std::sqrt(2.0), 45, 0}},
        {"to the right is negative", cameraAt(0, 0, 0, 0), {1, -1, 0}, {std::sqrt(2.0), -45, 0}},
        {"above is positive", cameraAt(0, 0, 0.5, 0), {1, 0, 1.5}, {std::sqrt(2.0), 0, 45}},
        {"turned camera", cameraAt(1, 1, 0, 90), {1, 3, 0}, {2, 0, 0}},
        {"right team looks at -x", cameraAt(1, 0, 0, 180), {-6, 0.7, 0}, {std::hypot(7, 0.7), -std::atan2(0.7, 7) * 180 / M_PI, 0}},
        {"pitched down sees the ground ahead level", cameraAt(0, 0, 1, 0, 45), {1, 0, 0}, {std::sqrt(2.0), 0, 0}},
    };
    for (const Case& c : cases) {
        const Polar got = toPolar(c.cam, c.p);
        EXPECT_NEAR(got.dist, c.want.dist, 1e-9) << c.what;
        EXPECT_NEAR(got.hDeg, c.want.hDeg, 1e-9) << c.what;
        EXPECT_NEAR(got.vDeg, c.want.vDeg, 1e-9) << c.what;
    }
}

TEST(Vision, FieldOfViewIsSymmetric) {
    EXPECT_TRUE(inFieldOfView({5, 60, 0}, 120, 120));
    EXPECT_TRUE(inFieldOfView({5, -60, -60}, 120, 120));
    EXPECT_FALSE(inFieldOfView({5, 60.01, 0}, 120, 120));
    EXPECT_FALSE(inFieldOfView({5, 0, -60.01}, 120, 120));
    EXPECT_FALSE(inFieldOfView({5, 170, 0}, 120, 120));   // behind
}

TEST(Vision, LandmarksWhereTheRealServerPutsThem) {
    FieldGeometry f;
    const auto m = landmarks(f);
    ASSERT_EQ(m.size(), 8u);
    // In the order of the real server's See items (G2R before G1R).
    std::string order;
    for (const auto& l : m) order += std::string(l.name) + " ";
    EXPECT_EQ(order, "G1L G2L G2R G1R F1L F2L F1R F2R ");
    auto find = [&](const std::string& n) {
        for (const auto& l : m)
            if (n == l.name) return l.pos;
        ADD_FAILURE() << n;
        return Vec3{};
    };
    // 1 on the +y side, L on the left team's goal line (x < 0); posts at the bar's height.
    EXPECT_EQ(find("G1L").x, -6);  EXPECT_EQ(find("G1L").y, 0.7);   EXPECT_EQ(find("G1L").z, 0.8);
    EXPECT_EQ(find("G2R").x, 6);   EXPECT_EQ(find("G2R").y, -0.7);
    EXPECT_EQ(find("F1R").x, 6);   EXPECT_EQ(find("F1R").y, 4);     EXPECT_EQ(find("F1R").z, 0);
    EXPECT_EQ(find("F2L").x, -6);  EXPECT_EQ(find("F2L").y, -4);
    // The distances the agent's tactics know: corner flag to near post 3.3 m, far post 4.7 m.
    EXPECT_NEAR(find("F1L").y - find("G1L").y, 3.3, 1e-12);
    EXPECT_NEAR(find("F1L").y - find("G2L").y, 4.7, 1e-12);
}

TEST(PerceptionText, ItemsAsTheServerWritesThem) {
    PerceptionText t;
    t.time(12.345678);
    t.gameState(3, Side::Right, 1, 2, 45.5, "PlayOn", Side::Left, {{1, 2}, {3}});
    t.gyro({0.1, -0.0004, 360});
    t.accelerometer({0, 0, 9.81});
    t.joint("hj1", -12.5);
    t.beginSee();
    t.seen("G1L", {8.234, -30.126, 2.0});
    t.seen("B", {1, 2, 3});
    t.beginPlayer("Blue", 2);
    t.part("head", {3.1, 10.2, -1.5});
    t.part("lfoot", {3.2, 10.1, -9});
    t.endPlayer();
    t.endSee();
    FootSensor air;
    t.foot("lf", air);   // not touching: no item
    FootSensor ground;
    ground.touching = true;
    ground.c = {0.01, -0.02, -0.03};
    ground.f = {0.5, 0, 22.07};
    t.foot("rf", ground);
    // -0.000 as the real server writes it; the ti time is the negated game time.
    EXPECT_EQ(t.str(),
              "(time (now 12.346))"
              "(GS (unum 3) (team right) (sl 1) (sr 2) (t 45.500) (pm PlayOn) (k left)"
              " (ti ((1 penalty_none -45.500) (2 penalty_none -45.500)) ((3 penalty_none -45.500))))"
              "(GYR (n torso) (rt 0.100 -0.000 360.000))"
              "(ACC (n torso) (a 0.000 0.000 9.810))"
              "(HJ (n hj1) (ax -12.500))"
              "(See (G1L (pol 8.234 -30.126 2.000)) (B (pol 1.000 2.000 3.000))"
              " (P (team Blue) (id 2) (head (pol 3.100 10.200 -1.500)) (lfoot (pol 3.200 10.100 -9.000))))"
              "(FRP (n rf) (c 0.010 -0.020 -0.030) (f 0.500 0.000 22.070))");
}

// Every number is what printf's %.3f writes: halves of a thousandth that
// are exact in binary go to the even digit, the others by their binary
// value; tiny, large and negative values, and a random spread of magnitudes.
TEST(PerceptionText, NumbersAreWhatPrintfWrites) {
    std::vector<double> values = {0.0,     -0.0,    0.0005,  0.0015,   0.0025,   -0.0005,  0.0625,  -0.0625,
                                  0.1875,  2.5e-4,  -2.5e-4, 1e-300,   -1e-300,  4.9e-324, 0.9995,  -0.9995,
                                  999.9995, 1234567.0625, 8.796093022208e12, 8.8e12, -9.5e12, 1e20, -3.4e38,
                                  std::nextafter(0.0005, 0.0), std::nextafter(0.0005, 1.0)};
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> mantissa(-1, 1);
    std::uniform_int_distribution<int> exponent(-40, 45);
    for (int i = 0; i < 200000; ++i) values.push_back(std::ldexp(mantissa(rng), exponent(rng)));
    // Exact halves of a thousandth at random: k/2000 for odd k is exact only
    // when a power of two divides it out, so build them as n + 2^-j.
    for (int i = 0; i < 2000; ++i) values.push_back(std::ldexp(static_cast<double>(rng() % 100000), -3 - i % 12));
    for (double v : values) {
        PerceptionText t;
        t.joint("j", v);
        char expected[400];
        std::snprintf(expected, sizeof expected, "(HJ (n j) (ax %.3f))", v);
        ASSERT_EQ(t.str(), expected) << std::hexfloat << v;
    }
}

TEST(PerceptionText, GameStateBeforeJoiningAndNoBadNumbers) {
    PerceptionText t;
    t.gameState(0, Side::Left, 0, 0, 0, "BeforeKickOff", Side::Left, {});
    EXPECT_EQ(t.str(), "(GS (sl 0) (sr 0) (t 0.000) (pm BeforeKickOff) (k left) (ti () ()))");
    t.clear();
    // Before the kick-off the team time reads 0.000, never -0.000.
    t.gameState(0, Side::Left, 0, 0, 0, "BeforeKickOff", Side::Right, {{1}, {}});
    EXPECT_EQ(t.str(), "(GS (sl 0) (sr 0) (t 0.000) (pm BeforeKickOff) (k right) (ti ((1 penalty_none 0.000)) ()))");
    t.clear();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    t.gyro({nan, inf, -inf});
    t.joint("llj5", 1e300);
    EXPECT_EQ(t.str().find("nan"), std::string::npos) << t.str();
    EXPECT_EQ(t.str().find("inf"), std::string::npos) << t.str();
    EXPECT_NE(t.str().find("(rt 0.000 0.000 0.000)"), std::string::npos) << t.str();
    EXPECT_EQ(t.str().find("e+"), std::string::npos) << t.str();
}

TEST(VisionNoise, SeededWithTheMeasuredSpread) {
    VisionNoise a(7), b(7);
    const Polar p{10, 20, -5};
    const int n = 20000;
    double sd = 0, sh = 0, sv = 0;
    for (int i = 0; i < n; ++i) {
        const Polar x = a.apply(p), y = b.apply(p);
        EXPECT_EQ(x.dist, y.dist);
        EXPECT_EQ(x.hDeg, y.hDeg);
        sd += (x.dist - 10) * (x.dist - 10);
        sh += (x.hDeg - 20) * (x.hDeg - 20);
        sv += (x.vDeg + 5) * (x.vDeg + 5);
    }
    // Real server, robot standing still: distance 0.09-0.11 %, horizontal
    // 0.13-0.15 degrees, vertical 0.12-0.13 degrees.
    EXPECT_NEAR(std::sqrt(sd / n) / 10, 0.00097, 0.00005);
    EXPECT_NEAR(std::sqrt(sh / n), 0.145, 0.005);
    EXPECT_NEAR(std::sqrt(sv / n), 0.12, 0.005);
}
