#pragma once
// The agent's motions on fieldsim's physics, without sockets: a Servo that
// reads the joint angles of a robot in a fieldsim::World and commands its
// motors the way the agent and the server do together. The perceived angle
// has the perception's three decimals, the velocity the effector text's six
// significant digits, every joint not commanded in a cycle gets 0, and the
// answer to the perception after step k drives step k + 2 (the server's
// latency).
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "perceptor.h"
#include "servo.h"
#include "world.h"

namespace physics {

class WorldServo : public Servo {
public:
    WorldServo(fieldsim::World& world, int robot) : world_(world), robot_(robot) {
        for (int j = 0; j < fieldsim::kJointCount; ++j) {
            const int a = perceptor::jointIndex(fieldsim::kJoints[j].perceptor);
            if (a >= 0) toWorld_[a] = j;
        }
        perceive();
    }

    double angle(const std::string& joint) override {
        const int a = perceptor::jointIndex(joint);
        return a < 0 ? 0 : perceived_[a];
    }
    // The agent's servo rule: (target - angle) * gain, nothing within 0.2 degrees.
    bool set(const std::string& joint, double angle, double gain) override {
        const int a = perceptor::jointIndex(joint);
        if (a < 0) return false;
        const double off = angle - perceived_[a];
        const bool move = std::fabs(off) > 0.2;
        reply_[a] = move ? off * gain : 0;
        return move;
    }

    // One cycle: the answer to the perception before the last one drives
    // the step, then the new perception is read and the answer starts empty
    // (every joint 0).
    void step() {
        for (int a = 0; a < 22; ++a) world_.setJointVelocity(robot_, toWorld_[a], asSent(due_[a]));
        world_.step();
        due_ = reply_;
        reply_.fill(0);
        perceive();
    }

private:
    static double asSent(double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        return std::strtod(text, nullptr);
    }
    void perceive() {
        for (int a = 0; a < 22; ++a)
            perceived_[a] = std::round(world_.jointAngleDeg(robot_, toWorld_[a]) * 1000) / 1000;
    }

    fieldsim::World& world_;
    int robot_;
    std::array<int, 22> toWorld_{};
    std::array<double, 22> perceived_{}, reply_{}, due_{};
};

}  // namespace physics
