#pragma once
// The practice server's basic types: vectors and poses in the field frame,
// the field's sizes, the joint table and the body parts vision reports.
// Field frame: origin at the centre spot, x towards the right team's goal,
// y to the left of a robot facing +x, z up; metres.

#include <cmath>

namespace fieldsim {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCycle = 0.02;   // seconds per simulation cycle

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

// Position and orientation; R is row-major and its columns are the body's
// own x (forward), y (left) and z (up) axes in the field frame.
struct Pose {
    Vec3 pos;
    double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

// The turn by yaw radians about the vertical axis, row-major as Pose::R.
inline void yawRotation(double yaw, double R[9]) {
    const double c = std::cos(yaw), s = std::sin(yaw);
    R[0] = c, R[1] = -s, R[2] = 0;
    R[3] = s, R[4] = c, R[5] = 0;
    R[6] = 0, R[7] = 0, R[8] = 1;
}

struct FieldGeometry {
    double length = 12, width = 8;
    double goalWidth = 1.4, goalDepth = 0.6, goalHeight = 0.8;
    double penaltyWidth = 3.9, penaltyDepth = 1.8;   // across the field, and out from the goal line
    double ballRadius = 0.042, ballMass = 0.026;
};

constexpr int kJointCount = 22;
struct JointInfo {
    const char* perceptor;   // hj1 ... rlj6
    const char* effector;    // he1 ... rle6
};
// Order: hj1 hj2, laj1..laj4, raj1..raj4, llj1..llj6, rlj1..rlj6.
extern const JointInfo kJoints[kJointCount];

enum class BodyPart { Head, RLowerArm, LLowerArm, RFoot, LFoot };

struct FootSensor {
    bool touching = false;
    Vec3 c;   // contact point in the foot's frame, metres (perceptor axes, see below)
    Vec3 f;   // force in the foot's frame, newtons
};

}  // namespace fieldsim
