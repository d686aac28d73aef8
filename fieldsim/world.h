#pragma once
// The simulated world of the practice server: field, robots and ball in ODE.
// Field frame: origin at the centre spot, x towards the right team's goal,
// y to the left of a robot facing +x, z up; metres, seconds, radians inside.
#include <cstdint>
#include <memory>
#include <vector>

#include "types.h"

namespace fieldsim {

class World {
public:
    explicit World(const FieldGeometry& field, uint64_t seed = 1);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    int addRobot();                                   // index of the new robot
    void removeRobot(int r);                          // takes it off the field
    int robotCount() const;                           // slots, removed ones included
    bool hasRobot(int r) const;                       // r is a robot on the field
    // Stands robot r upright at (x, y) facing yawDeg (0 = +x), feet on the
    // ground, all joint angles 0, at rest.
    void placeRobot(int r, double x, double y, double yawDeg);
    // The real server's beam: moves robot r as it is (joint angles kept),
    // torso upright at 0.400 m over (x, y) facing yawDeg, at rest. A robot
    // the solver had put to rest hangs there until one of its joints moves.
    void beamRobot(int r, double x, double y, double yawDeg);
    // Motor velocity of one joint in rad/s, capped at the model's maximum
    // speed; it holds until set again. A non-zero velocity wakes a robot at rest.
    void setJointVelocity(int r, int joint, double radPerSec);
    void step();                                      // 0.02 s
    // Threads that step robots apart from each other (the solver's islands)
    // at once; every step comes out the same, bit for bit, for any number.
    // Throws std::runtime_error when the threads cannot be started.
    void setThreads(int n);
    // Lets this world step on one thread while other worlds step on others
    // (the Python library's vector env): with one physics thread ODE steps
    // every world through one shared, unlocked job list, so this world gets
    // its own. The steps are the same.
    void stepApart();

    double jointAngleDeg(int r, int joint) const;
    // Sensors read as the real server's perceptors report them: in the body's
    // own frame with the model's axes, x to the robot's right, y forward, z up
    // (so falling forward turns the torso negatively about x).
    Vec3 gyroDegPerSec(int r) const;                  // torso frame
    Vec3 accelerometer(int r) const;                  // torso frame, m/s^2
    FootSensor foot(int r, bool left) const;
    Pose torsoPose(int r) const;
    Pose cameraPose(int r) const;                     // head camera
    Vec3 bodyPartPos(int r, BodyPart part) const;
    bool isDown(int r) const;                         // torso tilted past 60 degrees or lying
    bool touchedBall(int r) const;                    // in contact with the ball during the last step
    void push(int r, Vec3 impulse);                   // N*s on the torso at the next step

    Vec3 ballPos() const;
    Vec3 ballVel() const;
    void placeBall(Vec3 p);                           // and stop it
    void setBallVelocity(Vec3 v);                     // m/s, spin cleared

    const FieldGeometry& field() const;

    // ---- For the monitor port and its trainer commands.
    // Where link `link` (robot_model's Link index) of robot r is, in the field frame.
    Pose linkPose(int r, int link) const;
    Pose ballPose() const;
    // Moves robot r as one rigid piece so that its torso centre lands on
    // torso.pos with orientation torso.R; joint angles are kept and every
    // body is left at rest. Input that is not finite is ignored.
    void moveRobot(int r, const Pose& torso);

    // ---- Placing by the server and the referee: rigid moves that keep the
    // robot's joint angles (and its commanded joint velocities).
    // moveRobot above, with the torso centre at torso; upright: the torso
    // stands upright facing yawDeg, otherwise it keeps its orientation (a
    // lying robot stays lying). The sensors start afresh.
    void moveRobot(int r, Vec3 torso, double yawDeg, bool upright);
    // The deepest overlap, in metres, of two of the robot's own parts that
    // do not already touch in the zero pose (0 when none overlap); the two
    // links (robot_model's Link) go to linkA and linkB when given.
    double selfOverlap(int r, int* linkA = nullptr, int* linkB = nullptr) const;

    // ---- Robot-robot contacts, for the referee's charging rule.
    // Robots a and b (two different robots) touched during the last step.
    bool robotsTouched(int a, int b) const;
    // Robot r's torso velocity (m/s, field frame) as the last step began:
    // how fast it came into a touch (the touch itself slows it down).
    Vec3 torsoVelocityBefore(int r) const;

    // ---- Whole-world copies and poses, for the in-process library (sim.h).
    // Stands robot r with its torso at `torso` and its joints at jointDeg
    // (degrees, kJoints order, each within its range), every body at rest,
    // commanded velocities 0. Input that is not finite is ignored.
    void placeRobotPose(int r, const Pose& torso, const double jointDeg[kJointCount]);
    // Everything the next steps read: every body's pose, velocities, forces
    // and sleep, the collision space's order, the sensors and the pending
    // pushes, bit for bit. A state restores only into the world it came
    // from, with the same robots (else std::invalid_argument). The one thing
    // not kept is ODE's count of idle steps before a body falls asleep: it
    // starts afresh, which changes nothing unless a robot was coming to rest
    // in the 10 steps before the copy.
    struct State;
    std::shared_ptr<const State> saveState() const;
    void restoreState(const State& s);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace fieldsim
