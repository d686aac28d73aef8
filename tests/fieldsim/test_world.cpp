// Physics of the practice server: the robot model, its motors and sensors,
// contacts with the ground, the ball and other robots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "robot_model.h"
#include "world.h"

using namespace fieldsim;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMaxSpeed = 6.1395;             // rad/s
constexpr double kCycle = 0.02;

int jointIndex(const char* perceptor) {
    for (int j = 0; j < kJointCount; ++j)
        if (std::strcmp(kJoints[j].perceptor, perceptor) == 0) return j;
    ADD_FAILURE() << "no joint " << perceptor;
    return 0;
}

// Position of p in the torso's frame.
Vec3 inTorso(const Pose& torso, Vec3 p) {
    double d[3] = {p.x - torso.pos.x, p.y - torso.pos.y, p.z - torso.pos.z};
    Vec3 out;
    double* o[3] = {&out.x, &out.y, &out.z};
    for (int c = 0; c < 3; ++c)
        *o[c] = torso.R[0 * 3 + c] * d[0] + torso.R[1 * 3 + c] * d[1] + torso.R[2 * 3 + c] * d[2];
    return out;
}

double weight() { return naoModel().totalMass * 9.81; }

struct WorldTest : ::testing::Test {
    World world{FieldGeometry{}};
    int robot = -1;
    double target[kJointCount] = {};

    void SetUp() override {
        robot = world.addRobot();
        world.placeRobot(robot, -2, 0, 0);
        world.placeBall({3, 3, 0.04});
    }
    // One cycle of a P-controller towards `target`, the way an agent holds a pose.
    void holdStep(double gainPerSecond = 8) {
        for (int j = 0; j < kJointCount; ++j)
            world.setJointVelocity(robot, j,
                                   gainPerSecond * (target[j] - world.jointAngleDeg(robot, j)) * kPi / 180);
        world.step();
    }
    // Every joint inside its limits and no faster than the motors allow.
    void expectJointsSane(const double (&before)[kJointCount]) {
        for (int j = 0; j < kJointCount; ++j) {
            const JointSpec& s = naoModel().joints[j];
            double a = world.jointAngleDeg(robot, j);
            EXPECT_GE(a, s.minDeg - 0.5) << kJoints[j].perceptor;
            EXPECT_LE(a, s.maxDeg + 0.5) << kJoints[j].perceptor;
            EXPECT_LE(std::fabs(a - before[j]), kMaxSpeed * kCycle * 180 / kPi + 0.5)
                << kJoints[j].perceptor;
        }
    }
    void snapshot(double (&angles)[kJointCount]) {
        for (int j = 0; j < kJointCount; ++j) angles[j] = world.jointAngleDeg(robot, j);
    }
};

TEST(RobotModel, MatchesTheServersNao) {
    const RobotModel& m = naoModel();
    EXPECT_NEAR(m.totalMass, 4.6, 0.15);
    EXPECT_DOUBLE_EQ(m.links[kTorso].mass, 1.2171);
    EXPECT_DOUBLE_EQ(m.maxJointSpeed, 6.1395);
    // Head top about 57 cm above the soles.
    Vec3 head = zeroPoseOffset(m, kHead);
    double top = m.standingHeight + head.z + m.links[kHead].size.x;
    EXPECT_NEAR(top, 0.58, 0.03);
    // Left and right limbs mirror each other.
    for (int l = kLShoulder; l <= kLFoot; ++l) {
        if (l >= kRShoulder && l < kLHip1) continue;
        int r = l < kLHip1 ? l + (kRShoulder - kLShoulder) : l + (kRHip1 - kLHip1);
        Vec3 a = zeroPoseOffset(m, l), b = zeroPoseOffset(m, r);
        EXPECT_DOUBLE_EQ(a.y, -b.y) << m.links[l].name;
        EXPECT_DOUBLE_EQ(a.x, b.x) << m.links[l].name;
        EXPECT_DOUBLE_EQ(m.links[l].mass, m.links[r].mass) << m.links[l].name;
    }
}

TEST_F(WorldTest, StandingRobotStaysUpAndFeetCarryItsWeight) {
    Pose start = world.torsoPose(robot);
    double sumForce = 0;
    int samples = 0;
    for (int c = 0; c < 500; ++c) {  // 10 s
        holdStep();
        ASSERT_FALSE(world.isDown(robot)) << "cycle " << c;
        if (c < 50) continue;
        FootSensor l = world.foot(robot, true), r = world.foot(robot, false);
        ASSERT_TRUE(l.touching && r.touching) << "cycle " << c;
        sumForce += l.f.z + r.f.z;
        ++samples;
        // Contact points lie on the soles, 1 cm below the foot centre.
        EXPECT_NEAR(l.c.z, -0.01, 0.003);
        EXPECT_NEAR(r.c.z, -0.01, 0.003);
    }
    EXPECT_NEAR(sumForce / samples, weight(), 0.03 * weight());
    Pose end = world.torsoPose(robot);
    EXPECT_NEAR(end.pos.x, start.pos.x, 0.01);
    EXPECT_NEAR(end.pos.y, start.pos.y, 0.01);
    EXPECT_NEAR(end.pos.z, start.pos.z, 0.01);
    Vec3 acc = world.accelerometer(robot), gyro = world.gyroDegPerSec(robot);
    EXPECT_NEAR(acc.x, 0, 0.2);
    EXPECT_NEAR(acc.y, 0, 0.2);
    EXPECT_NEAR(acc.z, 9.81, 0.2);
    EXPECT_NEAR(std::hypot(gyro.x, gyro.y, gyro.z), 0, 1.0);
}

struct PushCase {
    const char* name;
    Vec3 impulse;
    Vec3 fallDirection;   // where the torso's up axis ends up pointing
    int gyroAxis;         // perceptor axes: 0 about the robot's right, 1 about its front
    double turnDeg;       // the gyro rate integrated over the fall, at least this far
};

TEST_F(WorldTest, PushMakesItFallThatWayAndGyroShowsIt) {
    // The agent tells a fall on its front from one on its back by the sign of
    // the integrated x rate, and a fall to the side by the y rate.
    const PushCase cases[] = {
        {"forward", {2.5, 0, 0}, {1, 0, 0}, 0, -70},
        {"backward", {-2.5, 0, 0}, {-1, 0, 0}, 0, 70},
        {"to the left", {0, 3, 0}, {0, 1, 0}, 1, -50},  // the feet creep sideways under a softer one
    };
    for (const PushCase& pc : cases) {
        SCOPED_TRACE(pc.name);
        world.placeRobot(robot, -2, 0, 0);
        for (int c = 0; c < 10; ++c) holdStep();
        world.push(robot, pc.impulse);
        double maxRate = 0, turned = 0;
        double before[kJointCount];
        bool down = false;
        for (int c = 0; c < 150; ++c) {
            snapshot(before);
            holdStep();
            expectJointsSane(before);
            Vec3 g = world.gyroDegPerSec(robot);
            maxRate = std::max(maxRate, std::hypot(g.x, g.y, g.z));
            turned += (pc.gyroAxis == 0 ? g.x : g.y) * kCycle;
            down = down || world.isDown(robot);
        }
        EXPECT_TRUE(down);
        EXPECT_GT(maxRate, 100);
        if (pc.turnDeg < 0)
            EXPECT_LT(turned, pc.turnDeg);
        else
            EXPECT_GT(turned, pc.turnDeg);
        Pose t = world.torsoPose(robot);
        double along = t.R[2] * pc.fallDirection.x + t.R[5] * pc.fallDirection.y;
        EXPECT_GT(along, 0.5);  // the up axis leans the way it was pushed
        // Lying, the accelerometer feels gravity along the torso's front or side.
        Vec3 a = world.accelerometer(robot);
        EXPECT_GT(std::hypot(a.x, a.y), 7);
    }
}

TEST_F(WorldTest, LyingRobotIsDownAndPlacingStandsItUpAgain) {
    world.push(robot, {0, -3, 0});
    for (int c = 0; c < 150; ++c) holdStep();
    EXPECT_TRUE(world.isDown(robot));

    world.placeRobot(robot, 1, 2, 90);
    for (int j = 0; j < kJointCount; ++j) EXPECT_NEAR(world.jointAngleDeg(robot, j), 0, 1e-6);
    for (int c = 0; c < 25; ++c) holdStep();
    EXPECT_FALSE(world.isDown(robot));
    Pose t = world.torsoPose(robot);
    EXPECT_NEAR(t.pos.x, 1, 0.01);
    EXPECT_NEAR(t.pos.y, 2, 0.01);
    EXPECT_NEAR(t.R[3], 1, 1e-3);  // facing +y
    EXPECT_NEAR(t.pos.z, naoModel().standingHeight, 0.005);
}

// Get-up motions tuned on the real server fold the legs through the space the
// torso and arms take, so a robot's parts must pass through each other.
TEST_F(WorldTest, LimbsFoldThroughTheirOwnBody) {
    world.push(robot, {-4, 0, 0});
    for (int c = 0; c < 100; ++c) holdStep();
    ASSERT_TRUE(world.isDown(robot));
    const struct { const char* joint; double deg; } tuck[] = {
        {"llj1", -90}, {"rlj1", -90}, {"llj3", 100}, {"rlj3", 100},
        {"llj4", -130}, {"rlj4", -130}, {"llj5", 75}, {"rlj5", 75},
        {"laj1", -120}, {"raj1", -120}, {"laj2", 90}, {"raj2", -90}};
    for (const auto& t : tuck) target[jointIndex(t.joint)] = t.deg;
    for (int c = 0; c < 100; ++c) holdStep();
    for (const auto& t : tuck)
        EXPECT_NEAR(world.jointAngleDeg(robot, jointIndex(t.joint)), t.deg, 3) << t.joint;
}

struct VelocityCase {
    double radPerSec;
    int cycles;
    double expectDeg;
};

TEST_F(WorldTest, ConstantVelocityReachesTheAngleTimeGives) {
    const VelocityCase cases[] = {
        {1.0, 25, 28.648},                      // 1 rad/s for 0.5 s
        {-1.0, 25, -28.648},
        {10.0, 10, kMaxSpeed * 0.2 * 180 / kPi},  // capped at the maximum speed
        {NAN, 10, 0},                           // rejected, the joint stays put
    };
    const int shoulder = jointIndex("laj1");
    for (const VelocityCase& vc : cases) {
        SCOPED_TRACE(vc.radPerSec);
        world.placeRobot(robot, -2, 0, 0);
        world.setJointVelocity(robot, shoulder, vc.radPerSec);
        for (int c = 0; c < vc.cycles; ++c) world.step();
        EXPECT_NEAR(world.jointAngleDeg(robot, shoulder), vc.expectDeg, 0.5);
    }
}

TEST_F(WorldTest, EveryJointStopsAtItsLimits) {
    struct Limit {
        const char* joint;
        double min, max;
    };
    // The real server's ranges, in degrees.
    const Limit limits[] = {
        {"hj1", -120, 120}, {"hj2", -45, 45},   {"laj1", -120, 120}, {"laj2", -1, 95},
        {"laj3", -120, 120}, {"laj4", -90, 1},  {"raj1", -120, 120}, {"raj2", -95, 1},
        {"raj3", -120, 120}, {"raj4", -1, 90},  {"llj1", -90, 1},    {"llj2", -25, 45},
        {"llj3", -25, 100}, {"llj4", -130, 1},  {"llj5", -45, 75},   {"llj6", -45, 25},
        {"rlj1", -90, 1},   {"rlj2", -45, 25},  {"rlj3", -25, 100},  {"rlj4", -130, 1},
        {"rlj5", -45, 75},  {"rlj6", -25, 45},
    };
    for (const Limit& lim : limits) {
        SCOPED_TRACE(lim.joint);
        const int j = jointIndex(lim.joint);
        for (double dir : {1.0, -1.0}) {
            world.placeRobot(robot, -2, 0, 0);
            const double limit = dir > 0 ? lim.max : lim.min;
            const double step = kMaxSpeed * kCycle * 180 / kPi;
            double extreme = 0, previous = 0;
            for (int c = 0; c < 60; ++c) {
                world.setJointVelocity(robot, j, dir * kMaxSpeed);
                world.step();
                double a = world.jointAngleDeg(robot, j);
                // The real server's stops engage once a joint is past them and
                // bounce it back: driven on at full speed it swings at most one
                // cycle's travel beyond (a leg joint carrying the toppling
                // robot a degree more).
                EXPECT_LE(dir * (a - limit), step + 1.5);
                EXPECT_LE(std::fabs(a - previous), 2 * step + 0.5);
                previous = a;
                extreme = dir > 0 ? std::max(extreme, a) : std::min(extreme, a);
            }
            EXPECT_GE(dir * (extreme - limit), -1.5);
            // Once the command stops, the stop holds it inside the range.
            for (int c = 0; c < 5; ++c) {
                world.setJointVelocity(robot, j, 0);
                world.step();
            }
            EXPECT_LE(dir * (world.jointAngleDeg(robot, j) - limit), 1.5);
        }
    }
}

// Sign conventions the agent's open-loop motions were tuned on.
struct SignCase {
    const char* joint;
    double targetDeg;
    BodyPart part;
    int axis;        // 0 x forward, 1 y left, 2 z up, in the torso frame
    double sign;     // which way the part must move
};

TEST_F(WorldTest, JointSignsMoveLimbsTheWayTheRealServerDoes) {
    const SignCase cases[] = {
        {"llj3", 30, BodyPart::LFoot, 0, +1},      // hip pitch swings the leg forward
        {"rlj3", 30, BodyPart::RFoot, 0, +1},
        {"llj4", -60, BodyPart::LFoot, 2, +1},     // a negative knee angle folds the shank up
        {"llj4", -60, BodyPart::LFoot, 0, -1},     // ... and back
        {"llj2", 20, BodyPart::LFoot, 1, +1},      // positive hip roll: leg to the left
        {"rlj2", -20, BodyPart::RFoot, 1, -1},     // negative hip roll: right leg to the right
        {"laj1", -90, BodyPart::LLowerArm, 2, -1}, // negative shoulder pitch lowers the arm
        {"raj1", 60, BodyPart::RLowerArm, 2, +1},  // positive raises it
        {"laj2", 60, BodyPart::LLowerArm, 1, +1},  // left shoulder roll opens to the left
        {"raj2", -60, BodyPart::RLowerArm, 1, -1}, // right one to the right
    };
    for (const SignCase& sc : cases) {
        SCOPED_TRACE(std::string(sc.joint) + " " + std::to_string(sc.targetDeg));
        world.placeRobot(robot, -2, 0, 0);
        std::fill(std::begin(target), std::end(target), 0.0);
        Vec3 before = inTorso(world.torsoPose(robot), world.bodyPartPos(robot, sc.part));
        target[jointIndex(sc.joint)] = sc.targetDeg;
        for (int c = 0; c < 15; ++c) holdStep(15);
        Vec3 after = inTorso(world.torsoPose(robot), world.bodyPartPos(robot, sc.part));
        double d[3] = {after.x - before.x, after.y - before.y, after.z - before.z};
        EXPECT_GT(d[sc.axis] * sc.sign, 0.02);
    }
}

TEST_F(WorldTest, HeadAndHipYawPitchSigns) {
    // hj1 positive turns the camera to the left, hj2 negative tilts it down.
    target[jointIndex("hj1")] = 45;
    target[jointIndex("hj2")] = -30;
    for (int c = 0; c < 20; ++c) holdStep(15);
    Pose cam = world.cameraPose(robot);
    EXPECT_GT(cam.R[3], 0.5);   // forward axis has turned towards +y
    EXPECT_LT(cam.R[6], -0.3);  // and points below the horizon

    // Equal hip yaw-pitch angles move both legs as mirror images; negative
    // angles swing each leg forward and out (the agent's turning patterns
    // turn the robot the way they are named only with this tilt).
    world.placeRobot(robot, -2, 0, 0);
    std::fill(std::begin(target), std::end(target), 0.0);
    target[jointIndex("llj1")] = target[jointIndex("rlj1")] = -40;
    for (int c = 0; c < 15; ++c) holdStep(15);
    Pose t = world.torsoPose(robot);
    Vec3 l = inTorso(t, world.bodyPartPos(robot, BodyPart::LFoot));
    Vec3 r = inTorso(t, world.bodyPartPos(robot, BodyPart::RFoot));
    EXPECT_NEAR(l.x, r.x, 0.01);
    EXPECT_NEAR(l.y, -r.y, 0.01);
    EXPECT_NEAR(l.z, r.z, 0.01);
    Vec3 zero = zeroPoseOffset(naoModel(), kLFoot);
    EXPECT_GT(l.x - zero.x, 0.02);
    EXPECT_GT(l.y - zero.y, 0.01);
}

TEST_F(WorldTest, LiftedFootReportsNoContact) {
    for (int c = 0; c < 10; ++c) holdStep();
    target[jointIndex("llj3")] = 60;
    target[jointIndex("llj4")] = -60;
    for (int c = 0; c < 12; ++c) holdStep(20);
    FootSensor lifted = world.foot(robot, true), standing = world.foot(robot, false);
    EXPECT_FALSE(lifted.touching);
    EXPECT_EQ(lifted.f.z, 0);
    EXPECT_TRUE(standing.touching);
    EXPECT_GT(standing.f.z, 0.5 * weight());
}

TEST_F(WorldTest, SwingingLegKicksTheBall) {
    Pose t = world.torsoPose(robot);
    Vec3 foot = world.bodyPartPos(robot, BodyPart::LFoot);
    // Ball just in front of the left toe.
    world.placeBall({foot.x + 0.08 + 0.045, foot.y, 0.04});
    for (int c = 0; c < 5; ++c) holdStep();
    EXPECT_FALSE(world.touchedBall(robot));
    target[jointIndex("llj3")] = 60;
    bool touched = false;
    for (int c = 0; c < 25; ++c) {
        holdStep(30);
        touched = touched || world.touchedBall(robot);
    }
    EXPECT_TRUE(touched);
    EXPECT_GT(world.ballPos().x, foot.x + 0.2);
    (void)t;
}

TEST_F(WorldTest, RollingBallStopsAfterAFewMetres) {
    world.placeBall({0, 0, 0.04});
    world.setBallVelocity({3, 0, 0});
    int c = 0;
    for (; c < 1000; ++c) {
        world.step();
        Vec3 v = world.ballVel();
        if (std::hypot(v.x, v.y, v.z) < 0.01) break;
    }
    EXPECT_LT(c, 1000);
    EXPECT_GT(world.ballPos().x, 1.0);
    EXPECT_LT(world.ballPos().x, 8.0);
    EXPECT_NEAR(world.ballPos().z, 0.04, 0.005);
    EXPECT_NEAR(world.ballPos().y, 0, 0.05);

    // Dropped, it bounces and comes to rest on the ground.
    world.placeBall({0, 0, 1});
    for (int k = 0; k < 200; ++k) world.step();
    EXPECT_NEAR(world.ballPos().z, 0.04, 0.005);
}

TEST_F(WorldTest, RobotsCollideWithEachOther) {
    int other = world.addRobot();
    world.placeRobot(other, -1.75, 0, 180);  // face to face, 25 cm apart
    Pose otherStart = world.torsoPose(other);
    world.push(robot, {4, 0, 0});
    double moved = 0;
    for (int c = 0; c < 100; ++c) {
        holdStep();
        Pose p = world.torsoPose(other);
        moved = std::max(moved, std::hypot(p.pos.x - otherStart.pos.x, p.pos.z - otherStart.pos.z));
        // The pushed robot does not pass through the other.
        ASSERT_LT(world.torsoPose(robot).pos.x, p.pos.x - 0.05) << "cycle " << c;
    }
    EXPECT_GT(moved, 0.01);
}

// The referee's charging rule reads which robots touched in the last step
// and how fast each came in: the pushed robot touches the one it runs into
// (either way round, no other pair), faster than it moves once they touch.
TEST_F(WorldTest, RobotTouchesComeWithTheSpeedBefore) {
    const int other = world.addRobot(), far = world.addRobot();
    world.placeRobot(other, -1.4, 0, 180);   // face to face, 60 cm between the torsos
    world.placeRobot(far, 2, 2, 0);
    for (int c = 0; c < 25; ++c) world.step();
    EXPECT_FALSE(world.robotsTouched(robot, other));
    world.push(robot, {4, 0, 0});
    int firstTouch = -1;
    double speedIn = 0;
    for (int c = 0; c < 60 && firstTouch < 0; ++c) {
        world.step();
        if (!world.robotsTouched(robot, other)) continue;
        firstTouch = c;
        speedIn = world.torsoVelocityBefore(robot).x;
        EXPECT_TRUE(world.robotsTouched(other, robot));
        EXPECT_LT(std::fabs(world.torsoVelocityBefore(other).x), 0.05) << "it stood still";
    }
    ASSERT_GE(firstTouch, 5) << "the robots only met after the pushed one crossed the gap";
    EXPECT_GT(speedIn, 0.8);
    EXPECT_FALSE(world.robotsTouched(robot, far));
    EXPECT_FALSE(world.robotsTouched(robot, robot));
    world.step();
    EXPECT_LT(world.torsoVelocityBefore(robot).x, speedIn / 2) << "the touch slowed it down";
    world.removeRobot(other);
    EXPECT_FALSE(world.robotsTouched(robot, other)) << "a removed robot touches nothing";
}

TEST_F(WorldTest, BodiesPlacedInsideEachOtherSeparateCalmly) {
    int other = world.addRobot();
    world.placeRobot(other, -2, 0.05, 30);  // nearly the same spot
    world.placeBall({-2, 0, 0.04});         // between the feet
    for (int c = 0; c < 100; ++c) {
        holdStep();
        for (int r : {robot, other}) {
            Pose p = world.torsoPose(r);
            ASSERT_LT(std::hypot(p.pos.x + 2, p.pos.y), 1.0) << "cycle " << c;
            ASSERT_LT(p.pos.z, 0.6) << "cycle " << c;
        }
        Vec3 b = world.ballPos();
        ASSERT_LT(std::hypot(b.x + 2, b.y), 1.5) << "cycle " << c;
        ASSERT_LT(b.z, 0.5) << "cycle " << c;
    }
}

TEST(WorldPile, ATeamBeamedToOneSpotPartsCalmly) {
    // Eleven robots inside each other: contacts are bounded per pair and per
    // step and robots beyond a small island are pushed apart by a capped
    // spring, so they part without being flung (cost: a benchmark).
    World world{FieldGeometry{}};
    std::vector<int> team;
    for (int i = 0; i < 11; ++i) {
        team.push_back(world.addRobot());
        world.placeRobot(team.back(), -2 + 0.01 * i, 0, 30.0 * i);
    }
    for (int c = 0; c < 100; ++c) {
        world.step();
        for (int r : team) {
            const Pose p = world.torsoPose(r);
            ASSERT_LT(std::hypot(p.pos.x + 2, p.pos.y), 2.0) << "cycle " << c;
            ASSERT_LT(p.pos.z, 0.8) << "cycle " << c;
        }
    }
    // They did move apart.
    double spread = 0;
    for (int r : team) {
        const Pose p = world.torsoPose(r);
        spread = std::max(spread, std::hypot(p.pos.x + 2, p.pos.y));
    }
    EXPECT_GT(spread, 0.1);
}

TEST(WorldThreads, ThreadsStepTheSameWorldBitForBit) {
    // A crowd around the ball, every joint swinging: robots fall on each
    // other, islands of two and three form and piles part by springs. A
    // world stepped by one thread and one stepped by three stay identical
    // in every bit of every part, cycle after cycle.
    auto crowd = [](World& w) {
        for (int i = 0; i < 22; ++i)
            w.placeRobot(w.addRobot(), -1.5 + 0.45 * (i % 6), -1.0 + 0.5 * (i / 6), 30.0 * i);
        w.placeBall({0.1, 0.2, w.field().ballRadius});
    };
    World one{FieldGeometry{}}, three{FieldGeometry{}};
    crowd(one);
    crowd(three);
    three.setThreads(3);
    for (int c = 0; c < 120; ++c) {
        for (World* w : {&one, &three})
            for (int r = 0; r < 22; ++r)
                for (int j = 0; j < kJointCount; ++j)
                    w->setJointVelocity(r, j, 0.8 * std::sin(0.05 * c + r + j) - 0.002 * w->jointAngleDeg(r, j));
        one.step();
        three.step();
        for (int r = 0; r < 22; ++r)
            for (int l = 0; l < kLinkCount; ++l) {
                const Pose a = one.linkPose(r, l), b = three.linkPose(r, l);
                ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "cycle " << c << ", robot " << r << ", link " << l;
            }
        const Pose a = one.ballPose(), b = three.ballPose();
        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "cycle " << c << ", the ball";
    }
}

TEST_F(WorldTest, BadIndicesAndValuesAreIgnored) {
    world.setJointVelocity(robot, -1, 1);
    world.setJointVelocity(robot, kJointCount, 1);
    world.setJointVelocity(7, 0, 1);
    world.push(robot, {NAN, 0, 0});
    world.push(-3, {1, 0, 0});
    world.placeRobot(robot, NAN, 0, 0);
    world.placeBall({INFINITY, 0, 0});
    world.setBallVelocity({NAN, 0, 0});
    for (int c = 0; c < 50; ++c) holdStep();
    EXPECT_FALSE(world.isDown(robot));
    EXPECT_NEAR(world.torsoPose(robot).pos.x, -2, 0.01);
    EXPECT_TRUE(std::isfinite(world.ballPos().x));
    EXPECT_EQ(world.jointAngleDeg(robot, 99), 0);
    EXPECT_FALSE(world.foot(5, true).touching);
    EXPECT_FALSE(world.isDown(5));

    // A removed robot reads as absent and its slot is reused.
    int other = world.addRobot();
    world.placeRobot(other, 2, 2, 0);
    world.removeRobot(other);
    EXPECT_FALSE(world.hasRobot(other));
    EXPECT_TRUE(world.hasRobot(robot));
    world.setJointVelocity(other, 0, 1);
    world.step();
    EXPECT_EQ(world.bodyPartPos(other, BodyPart::Head).z, 0);
    EXPECT_EQ(world.addRobot(), other);
    EXPECT_EQ(world.robotCount(), 2);
}

}  // namespace
