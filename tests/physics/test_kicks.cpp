// Every kick moves the ball the way it is named, on fieldsim's physics: the
// kick runs through its servo seam on a robot standing on either court, the
// ball placed at the kicking foot where the tactics kick it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kick.h"
#include "world_servo.h"

using namespace fieldsim;

namespace {

// p in the frame of a robot standing at `at` facing yawDeg: x forward, y left.
Vec3 inRobotFrame(Vec3 p, Vec3 at, double yawDeg) {
    const double c = std::cos(yawDeg * kPi / 180), s = std::sin(yawDeg * kPi / 180);
    const double dx = p.x - at.x, dy = p.y - at.y;
    return {dx * c + dy * s, -dx * s + dy * c, p.z};
}
Vec3 inField(double fx, double fy, Vec3 at, double yawDeg) {
    const double c = std::cos(yawDeg * kPi / 180), s = std::sin(yawDeg * kPi / 180);
    return {at.x + fx * c - fy * s, at.y + fx * s + fy * c, 0};
}

enum class Kick { Forward, RightSide, LeftSide, Heel };
enum class Way { Forward, Left, Right, Back };

struct KickCase {
    const char* name;
    Kick kick;
    double ballX, ballY;   // robot frame, from the torso: at the kicking foot
    double pan;            // head pan, degrees: the heel kick's leg follows it
    Way way;
    double reach;          // metres the ball must go that way, at least
};

// The feet stand 0.055 m either side of the torso and 0.025 m ahead of it.
// Measured (both courts alike): forward kicks 2.95 m ahead; side kicks 1.75 m
// out to the kicking foot's side (and 0.97 m ahead); heel kicks 2.01 m back
// (0.59 m to the kicking foot's side). The limits are half of that or less:
// the side kicks reach only a ball touching the outer edge of the foot, and
// 1-2 cm off that spot they send it 0.7 m or miss it.
const KickCase kCases[] = {
    {"forward kick, left foot", Kick::Forward, 0.15, 0.05, 0, Way::Forward, 1.5},
    {"forward kick, right foot", Kick::Forward, 0.15, -0.05, 0, Way::Forward, 1.5},
    {"right side kick", Kick::RightSide, 0.04, -0.14, 0, Way::Right, 0.6},
    {"left side kick", Kick::LeftSide, 0.04, 0.14, 0, Way::Left, 0.6},
    {"heel kick, left foot", Kick::Heel, -0.12, 0.06, 30, Way::Back, 1.0},
    {"heel kick, right foot", Kick::Heel, -0.12, -0.06, -30, Way::Back, 1.0},
};

struct Court {
    const char* name;
    Vec3 at;
    double yawDeg;
};
// The left team attacks +x, the right team -x.
const Court kCourts[] = {{"left court", {-2, 0.5, 0}, 0}, {"right court", {2, -0.5, 0}, 180}};

struct Result {
    Vec3 moved;   // the ball, robot frame
    bool done = false, down = false;
};

Result kickOnce(const KickCase& kc, const Court& court) {
    World world{FieldGeometry{}};
    const int robot = world.addRobot();
    world.placeRobot(robot, court.at.x, court.at.y, court.yawDeg);
    physics::WorldServo servo(world, robot);
    // Settle, the head turned as the case asks.
    for (int i = 0; i < 20; ++i) {
        servo.set("hj1", kc.pan, 0.3);
        servo.step();
    }
    const Vec3 spot = inField(kc.ballX, kc.ballY, world.torsoPose(robot).pos, court.yawDeg);
    world.placeBall({spot.x, spot.y, FieldGeometry{}.ballRadius});
    const Vec3 before = world.ballPos();

    KickState forward;
    SideKickState side;
    HeelKickState heel;
    // The forward kick chooses its leg by the ball's bearing.
    const Vec3 b = inRobotFrame(before, world.torsoPose(robot).pos, court.yawDeg);
    const double ball[3] = {std::hypot(b.x, b.y), std::atan2(b.y, b.x) * 180 / kPi - kc.pan, -60};
    Result r;
    for (int call = 0; call < 200 && !r.done; ++call) {
        switch (kc.kick) {
        case Kick::Forward: r.done = motion::kick(forward, servo, {true, true, ball}); break;
        case Kick::RightSide: r.done = motion::r_ok(side, servo); break;
        case Kick::LeftSide: r.done = motion::l_ok(side, servo); break;
        case Kick::Heel: r.done = motion::heelkick(heel, servo); break;
        }
        servo.step();
    }
    r.down = world.isDown(robot);
    // Let the ball roll out (the robot sends nothing more).
    for (int i = 0; i < 150; ++i) servo.step();
    const Vec3 after = world.ballPos();
    r.moved = inRobotFrame({after.x - before.x + court.at.x, after.y - before.y + court.at.y, 0}, court.at,
                           court.yawDeg);
    return r;
}

TEST(KicksOnPhysics, EachKickMovesTheBallAsNamedOnBothCourts) {
    for (const KickCase& kc : kCases) {
        for (const Court& court : kCourts) {
            SCOPED_TRACE(std::string(kc.name) + ", " + court.name);
            const Result r = kickOnce(kc, court);
            std::printf("%-26s %-12s ball moved %+.2f m ahead, %+.2f m to the left%s\n", kc.name, court.name,
                        r.moved.x, r.moved.y, r.down ? ", robot down" : "");
            EXPECT_TRUE(r.done);
            EXPECT_FALSE(r.down);
            // That way by at least the reach, and more that way than any other.
            double along = 0, across = 0;
            switch (kc.way) {
            case Way::Forward: along = r.moved.x; across = r.moved.y; break;
            case Way::Back: along = -r.moved.x; across = r.moved.y; break;
            case Way::Left: along = r.moved.y; across = r.moved.x; break;
            case Way::Right: along = -r.moved.y; across = r.moved.x; break;
            }
            EXPECT_GE(along, kc.reach);
            EXPECT_GT(along, std::fabs(across));
        }
    }
}

}  // namespace
