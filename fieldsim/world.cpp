#include "world.h"

#include <ode/ode.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "robot_model.h"

namespace fieldsim {

namespace {

// One direct (dWorldStep) solve per cycle, as the real server does.
constexpr int kSubsteps = 1;
constexpr double kSubstep = kCycle / kSubsteps;
constexpr double kGravity = 9.81;
constexpr double kDeg = 180 / kPi;
constexpr std::size_t kFeedbackSlots = 4096;

// The real server's world and joint settings (rcssserver3d 0.7.3, measured):
// global CFM, contact surface layer, no cap on the contact correcting
// velocity (ODE's default), joint CFM, stops exactly at the range.
constexpr double kWorldCfm = 1e-5;
constexpr double kSurfaceLayer = 0.001;
constexpr double kJointCfm = 1e-8;
constexpr double kStopErp = 0.8;
constexpr double kStopCfm = 1e-8;
constexpr double kStopBounce = 1;
constexpr double kStopFudge = 1e-5;
// Drag of the real server: a force -c*v and a torque -c*w on every body, every step.
constexpr double kRobotLinearDrag = 0.01;
constexpr double kRobotAngularDrag = 0.01;
constexpr double kBallLinearDrag = 0.01;
constexpr double kBallAngularDrag = 0.00005;

// Contact surfaces: friction is infinite for every pair; slip is ODE's
// force-dependent slip (m/s per N) in both friction directions.
struct Surface {
    double slip, erp, cfm, bounce, bounceVel;
};
constexpr Surface kRobotGround{0.005, 0.4, 1e-4, 0, 0};       // measured
constexpr Surface kBallGround{0.3025, 0.35, 0.05, 0.8, 0.8};  // measured
// Not captured on the real server; taken over from the ball's and the
// robot's ground contacts and checked against the recordings (README).
constexpr Surface kBallRobot = kBallGround;
constexpr Surface kRobotRobot = kRobotGround;

// Bounds on one step whatever overlaps (a team beamed to one spot): at most
// this many contacts per pair of geoms and robot-robot contacts per step, a
// robot-robot overlap corrected as if it were at most this deep, and no more
// than this many robots tied into one solver island by their contacts.
// (At most this many contacts per pair of robots, too.) The
// direct solver's cost grows with the cube of an island's size; robots
// beyond the limit are pushed apart by a capped spring force instead.
constexpr int kMaxContactsPerPair = 4;
constexpr int kMaxContactsPerRobotPair = 8;
constexpr int kMaxRobotContactsPerStep = 256;
constexpr double kMaxRobotOverlap = 0.01;   // m
constexpr int kMaxRobotsPerIsland = 3;
constexpr double kPileStiffness = 200;      // N per m of overlap
constexpr double kPileMaxForce = 5;         // N per contact

// Fall detection: torso up axis tilted past 60 degrees, or the torso far below
// its standing height.
constexpr double kDownCosTilt = 0.5;
constexpr double kDownTorsoHeight = 0.2;

// Nothing on the field moves this fast unless the solver has blown up.
constexpr double kRunawaySpeed = 20;

// Ground: the field and everything fixed on it (goals, walls).
enum class Kind { Ground, Ball, Robot };

struct GeomTag {
    Kind kind = Kind::Ground;
    int robot = -1;
    int link = -1;
    unsigned moved = 0;   // the threaded step that last moved it
};

bool finite(const dReal* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

Vec3 vec(const dReal* v) { return {v[0], v[1], v[2]}; }

// The real server's perceptors report in the model's own axes, in which the
// robot faces +y: x to its right, y forward, z up. Our bodies face +x.
Vec3 perceptorAxes(const dReal* v) { return {-v[1], v[0], v[2]}; }

// Rotation about z by yaw, as ODE's 3x4 row-major matrix.
void yawMatrix(double yaw, dMatrix3 R) {
    double Y[9];
    yawRotation(yaw, Y);
    dRSetIdentity(R);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R[i * 4 + j] = Y[i * 3 + j];
}

Pose poseOf(dBodyID b) {
    Pose p;
    if (!b) return p;
    p.pos = vec(dBodyGetPosition(b));
    const dReal* R = dBodyGetRotation(b);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) p.R[i * 3 + j] = R[i * 4 + j];
    return p;
}

void initOde() {
    static std::once_flag once;
    std::call_once(once, [] { dInitODE2(0); });
    thread_local bool allocated = false;
    if (!allocated) {
        dAllocateODEDataForThread(dAllocateMaskAll);
        allocated = true;
    }
}

struct FootAccum {
    int contacts = 0;
    double f[3] = {0, 0, 0};
    double cw[3] = {0, 0, 0};  // contact points weighted by force
    double w = 0;
    double c[3] = {0, 0, 0};   // plain sum, for contacts that carry no force
};

// What a body is to the threaded step's bookkeeping (its ODE user data).
struct BodyKey {
    void* owner = nullptr;   // the World::Impl
    int node = -1;           // its robot's index, or kBallNode
    uint64_t made = 0;       // when it was made: ODE keeps its bodies newest first
};
constexpr int kBallNode = -2;

struct Robot {
    bool active = false;
    dBodyID body[kLinkCount] = {};
    dGeomID geom[kLinkCount] = {};
    GeomTag tag[kLinkCount];
    BodyKey key[kLinkCount];
    dJointID joint[kJointCount] = {};
    double velocity[kJointCount] = {};
    Vec3 push;
    bool pushPending = false;
    double prevVel[3] = {0, 0, 0};
    Vec3 acc{0, 0, kGravity};
    FootAccum footAcc[2];
    FootSensor footOut[2];
    bool touchedBall = false;
    bool touchingBall = false;
    Vec3 velBefore;   // torso velocity as the step began
    double placeX = 0, placeY = 0, placeYaw = 0;
};

struct FeedbackRecord {
    int robot;
    int side;        // 0 left, 1 right
    bool footFirst;  // the foot is body 1 of the contact joint
    double pos[3];
};

// Threads (World::setThreads): ODE's thread pool steps separate islands
// (robots that touch nothing but the ground, or only each other) at once.
// Inside one island ODE also hands work to helper threads, and some of it
// depends on the order in which they take it: the per-body lists of joints
// whose forces are summed in list order, the torques of motors at their
// stops, the order in which bodies are moved. The helpers of those stages
// (2a, 2c, 4, and 2b between them, which gains little) do nothing here; the
// island's own thread, which does the same stage itself, then takes every
// joint and body in order, as an unthreaded step.
// Union-find: the root of node's set, halving the path on the way.
int rootOf(std::vector<int>& parent, int node) {
    while (parent[node] != node) node = parent[node] = parent[parent[node]];
    return node;
}

int skipHelper(void*, dcallindex_t, dCallReleaseeID) { return 1; }

bool orderedStage(const char* name) {
    static const char* const kStages[] = {"StepIsland Stage2a", "StepIsland Stage2b", "StepIsland Stage2c",
                                          "StepIsland Stage4"};
    if (!name) return false;
    for (const char* stage : kStages)
        if (std::strcmp(name, stage) == 0) return true;
    return false;
}

void postCallInOrder(dThreadingImplementationID impl, int* fault, dCallReleaseeID* releasee,
                     ddependencycount_t dependencies, dCallReleaseeID dependent, dCallWaitID wait,
                     dThreadedCallFunction* call, void* context, dcallindex_t index, const char* name) {
    if (orderedStage(name)) call = &skipHelper;
    dThreadingImplementationGetFunctions(impl)->post_call(impl, fault, releasee, dependencies, dependent, wait, call,
                                                          context, index, name);
}

}  // namespace

struct World::Impl {
    FieldGeometry field;
    const RobotModel& model = naoModel();
    dWorldID world = nullptr;
    dSpaceID space = nullptr;
    dJointGroupID contacts = nullptr;
    dGeomID ground = nullptr;
    std::vector<dGeomID> fixtures;   // goals and walls
    GeomTag groundTag{Kind::Ground, -1, -1};
    dBodyID ball = nullptr;
    dGeomID ballGeom = nullptr;
    GeomTag ballTag{Kind::Ball, -1, -1};
    Vec3 lastBallPos;
    std::vector<std::unique_ptr<Robot>> robots;
    std::vector<dJointFeedback> feedback = std::vector<dJointFeedback>(kFeedbackSlots);
    std::vector<FeedbackRecord> records;
    // Robots tied together by contact joints in this step (union-find).
    std::vector<int> islandOf, islandSize;
    std::vector<int> pairContacts;   // robot-robot contacts of this step, per pair of robots
    // Pairs of robots (lower index * robots + higher) that touched in the
    // last step, whatever the contact caps let through.
    std::vector<unsigned char> touchedPairs;
    std::size_t touchedOf = 0;   // robot slots when touchedPairs was laid out
    int robotContacts = 0;
    // Threaded steps (setThreads).
    int threads = 1;
    dThreadingImplementationID threading = nullptr;
    dThreadingThreadPoolID pool = nullptr;
    dThreadingFunctionsInfo threadingInOrder{};
    dThreadingImplementationID ownSelfThreading = nullptr;   // stepApart
    uint64_t bodiesMade = 0;
    BodyKey ballKey;
    std::vector<int> joinedTo;        // union-find over robots and the ball (last): contact joints of this step
    std::mutex movedLock;
    std::vector<dBodyID> moved;       // bodies in the order the solver moved them
    std::vector<dGeomID> spaceBefore, spaceAfter, geomsMoved;
    std::vector<uint64_t> islandMade; // per union-find root: when its island's first moved body was made, 0 none
    std::vector<std::pair<uint64_t, dBodyID>> inOrder;   // moved bodies keyed by their island's islandMade
    unsigned threadedSteps = 0;

    Robot* get(int r) {
        if (r < 0 || r >= static_cast<int>(robots.size()) || !robots[r]->active) return nullptr;
        return robots[r].get();
    }
    const Robot* get(int r) const { return const_cast<Impl*>(this)->get(r); }

    void build(Robot& rb, int index);
    void destroy(Robot& rb);
    void place(Robot& rb, double x, double y, double yaw);
    void moveRigid(Robot& rb, const Pose& torso, bool wakeUp);
    void beam(Robot& rb, double x, double y, double yaw);
    void wake(Robot& rb);
    void buildFixtures();
    void addBox(double cx, double cy, double cz, double sx, double sy, double sz);
    int island(int r);
    bool tieRobots(int a, int b);
    void collide(dGeomID a, dGeomID b);
    void collideRobots(const GeomTag* ta, const GeomTag* tb, dGeomID a, dGeomID b);
    void addContacts(dGeomID a, dGeomID b, const GeomTag* ta, const GeomTag* tb,
                     const dContactGeom* cg, int n, const Surface& s);
    void applyDrag();
    void substep(bool first);
    void finishCycle();
    bool recoverRunaway(Robot& rb);
    void updateAccelerometer(Robot& rb);
    void updateFeet(Robot& rb);
    void recoverBall();
    void keyBody(dBodyID b, BodyKey& key, int node);
    int nodeOf(dBodyID b) const;
    void restoreSpaceOrder();
    static void onMoved(dBodyID b) {
        auto* key = static_cast<BodyKey*>(dBodyGetData(b));
        auto* self = static_cast<Impl*>(key->owner);
        if (self->threads <= 1) return;
        std::lock_guard<std::mutex> hold(self->movedLock);
        self->moved.push_back(b);
    }
    static void nearCallback(void* data, dGeomID a, dGeomID b) {
        static_cast<Impl*>(data)->collide(a, b);
    }
};

void World::Impl::build(Robot& rb, int index) {
    rb = Robot{};
    rb.active = true;
    for (int i = 0; i < kLinkCount; ++i) {
        const LinkSpec& l = model.links[i];
        dBodyID b = dBodyCreate(world);
        keyBody(b, rb.key[i], index);
        dMass m;
        dGeomID g = nullptr;
        switch (l.shape) {
        case Shape::Box:
            dMassSetBoxTotal(&m, l.mass, l.size.x, l.size.y, l.size.z);
            g = dCreateBox(space, l.size.x, l.size.y, l.size.z);
            break;
        case Shape::Sphere:
            dMassSetSphereTotal(&m, l.mass, l.size.x);
            g = dCreateSphere(space, l.size.x);
            break;
        case Shape::Capsule:
            dMassSetCapsuleTotal(&m, l.mass, 3, l.size.x, l.size.z);
            g = dCreateCapsule(space, l.size.x, l.size.z);
            break;
        }
        dBodySetMass(b, &m);
        rb.body[i] = b;
        rb.tag[i] = {Kind::Robot, index, i};
        dGeomSetBody(g, b);
        dGeomSetData(g, &rb.tag[i]);
        rb.geom[i] = g;
    }
    // Hinges are made in the zero pose: ODE takes the bodies' relative
    // orientation at that moment as angle 0.
    place(rb, 0, 0, 0);
    for (int j = 0; j < kJointCount; ++j) {
        const JointSpec& s = model.joints[j];
        dBodyID child = rb.body[s.link];
        dBodyID parent = rb.body[model.links[s.link].parent];
        dJointID h = dJointCreateHinge(world, nullptr);
        // Child first, so a positive angle is the child turning about the axis.
        dJointAttach(h, child, parent);
        const dReal* c = dBodyGetPosition(child);
        dJointSetHingeAnchor(h, c[0] + s.anchor.x, c[1] + s.anchor.y, c[2] + s.anchor.z);
        dJointSetHingeAxis(h, s.axis.x, s.axis.y, s.axis.z);
        // The real server's stops: exactly at the range, stiff, bouncing.
        dJointSetHingeParam(h, dParamLoStop, s.minDeg / kDeg);
        dJointSetHingeParam(h, dParamHiStop, s.maxDeg / kDeg);
        dJointSetHingeParam(h, dParamStopERP, kStopErp);
        dJointSetHingeParam(h, dParamStopCFM, kStopCfm);
        dJointSetHingeParam(h, dParamBounce, kStopBounce);
        dJointSetHingeParam(h, dParamFudgeFactor, kStopFudge);
        dJointSetHingeParam(h, dParamCFM, kJointCfm);
        dJointSetHingeParam(h, dParamFMax, model.maxMotorTorque);
        dJointSetHingeParam(h, dParamVel, 0);
        rb.joint[j] = h;
    }
}

void World::Impl::destroy(Robot& rb) {
    for (dJointID& j : rb.joint) {
        if (j) dJointDestroy(j);
        j = nullptr;
    }
    for (dGeomID& g : rb.geom) {
        if (g) dGeomDestroy(g);
        g = nullptr;
    }
    for (dBodyID& b : rb.body) {
        if (b) dBodyDestroy(b);
        b = nullptr;
    }
    rb.active = false;
}

void World::Impl::place(Robot& rb, double x, double y, double yaw) {
    dMatrix3 R;
    yawMatrix(yaw, R);
    // A millimetre of air so the feet do not start inside the ground.
    double z0 = model.standingHeight + 0.001;
    for (int i = 0; i < kLinkCount; ++i) {
        Vec3 o = zeroPoseOffset(model, i);
        dBodySetPosition(rb.body[i], x + R[0] * o.x + R[1] * o.y, y + R[4] * o.x + R[5] * o.y, z0 + o.z);
        dBodySetRotation(rb.body[i], R);
        dBodySetLinearVel(rb.body[i], 0, 0, 0);
        dBodySetAngularVel(rb.body[i], 0, 0, 0);
        dBodySetForce(rb.body[i], 0, 0, 0);
        dBodySetTorque(rb.body[i], 0, 0, 0);
        dBodyEnable(rb.body[i]);
    }
    for (int j = 0; j < kJointCount; ++j) {
        rb.velocity[j] = 0;
        if (rb.joint[j]) dJointSetHingeParam(rb.joint[j], dParamVel, 0);
    }
    rb.pushPending = false;
    rb.prevVel[0] = rb.prevVel[1] = rb.prevVel[2] = 0;
    rb.acc = {0, 0, kGravity};
    rb.footOut[0] = rb.footOut[1] = FootSensor{};
    rb.touchedBall = false;
    rb.placeX = x;
    rb.placeY = y;
    rb.placeYaw = yaw;
}

// Moves the whole robot rigidly so that its torso takes the pose `torso`,
// every body at rest; asleep bodies stay asleep unless `wakeUp`.
void World::Impl::moveRigid(Robot& rb, const Pose& torso, bool wakeUp) {
    // New = T * Old with T = (R_new R_old^T, p_new - that rotation applied to p_old).
    const Pose old = poseOf(rb.body[kTorso]);
    double T[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            T[i * 3 + j] = 0;
            for (int k = 0; k < 3; ++k) T[i * 3 + j] += torso.R[i * 3 + k] * old.R[j * 3 + k];
        }
    const double* op = &old.pos.x;
    double shift[3];
    for (int i = 0; i < 3; ++i)
        shift[i] = (&torso.pos.x)[i] - (T[i * 3] * op[0] + T[i * 3 + 1] * op[1] + T[i * 3 + 2] * op[2]);
    for (dBodyID b : rb.body) {
        const dReal* p = dBodyGetPosition(b);
        const dReal* R = dBodyGetRotation(b);
        dMatrix3 nr;
        dRSetIdentity(nr);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double v = 0;
                for (int k = 0; k < 3; ++k) v += T[i * 3 + k] * R[k * 4 + j];
                nr[i * 4 + j] = v;
            }
        double np[3];
        for (int i = 0; i < 3; ++i) np[i] = T[i * 3] * p[0] + T[i * 3 + 1] * p[1] + T[i * 3 + 2] * p[2] + shift[i];
        dBodySetPosition(b, np[0], np[1], np[2]);
        dBodySetRotation(b, nr);
        dBodySetLinearVel(b, 0, 0, 0);
        dBodySetAngularVel(b, 0, 0, 0);
        dBodySetForce(b, 0, 0, 0);
        dBodySetTorque(b, 0, 0, 0);
        if (wakeUp) dBodyEnable(b);
    }
    rb.pushPending = false;
    rb.prevVel[0] = rb.prevVel[1] = rb.prevVel[2] = 0;
}

// The real server's beam: the robot is moved as it is (joint angles kept),
// torso upright at beamTorsoHeight, every body at rest. A robot the solver
// had put to rest stays at rest: it hangs where it was put until a joint
// moves (see wake).
void World::Impl::beam(Robot& rb, double x, double y, double yaw) {
    Pose torso;
    torso.pos = {x, y, model.beamTorsoHeight};
    yawRotation(yaw, torso.R);
    moveRigid(rb, torso, false);
    rb.footOut[0] = rb.footOut[1] = FootSensor{};
    rb.placeX = x;
    rb.placeY = y;
    rb.placeYaw = yaw;
}

void World::Impl::wake(Robot& rb) {
    for (dBodyID b : rb.body)
        if (!dBodyIsEnabled(b)) dBodyEnable(b);
}

void World::Impl::addBox(double cx, double cy, double cz, double sx, double sy, double sz) {
    dGeomID g = dCreateBox(space, sx, sy, sz);
    dGeomSetPosition(g, cx, cy, cz);
    dGeomSetData(g, &groundTag);
    fixtures.push_back(g);
}

// Goals and walls as the real server's scene lays them out (see README):
// per goal two side panels whose front edges are the posts, a roof whose
// front edge is the crossbar, and a back wall, each 4 cm thick and outside
// the goal's inner space; walls 1 m thick around the field.
void World::Impl::buildFixtures() {
    const double t = 0.04;
    const double hl = field.length / 2, hw = field.goalWidth / 2;
    const double d = field.goalDepth, h = field.goalHeight;
    for (double side : {-1.0, 1.0}) {
        const double mid = side * (hl + d / 2);
        addBox(mid, hw + t / 2, h / 2, d, t, h);
        addBox(mid, -hw - t / 2, h / 2, d, t, h);
        addBox(mid, 0, h + t / 2, d, field.goalWidth + 2 * t, t);
        addBox(side * (hl + d - t / 2), 0, h / 2, t, field.goalWidth, h);
    }
    const double reach = (field.length + field.width) / 2;
    for (double side : {-1.0, 1.0}) {
        addBox(side * reach * 0.9996, 0, 0, 1, 2 * reach + 1, 1);
        addBox(0, side * reach, 0, 2 * reach, 1, 1);
    }
}

int World::Impl::island(int r) { return rootOf(islandOf, r); }

// Ties two robots into one solver island unless it would grow too big.
bool World::Impl::tieRobots(int a, int b) {
    int ia = island(a), ib = island(b);
    if (ia == ib) return true;
    if (islandSize[ia] + islandSize[ib] > kMaxRobotsPerIsland) return false;
    islandOf[ib] = ia;
    islandSize[ia] += islandSize[ib];
    return true;
}

void World::Impl::collide(dGeomID a, dGeomID b) {
    auto tagOf = [this](dGeomID g) -> const GeomTag* {
        auto* t = static_cast<const GeomTag*>(dGeomGetData(g));
        return t ? t : &groundTag;
    };
    const GeomTag* ta = tagOf(a);
    const GeomTag* tb = tagOf(b);
    if (ta->kind == Kind::Ground && tb->kind == Kind::Ground) return;
    // A robot does not collide with itself (nor does the real server's).
    if (ta->kind == Kind::Robot && tb->kind == Kind::Robot && ta->robot == tb->robot) return;
    // Nothing to solve between bodies at rest and the ground or each other.
    dBodyID ba = dGeomGetBody(a), bb = dGeomGetBody(b);
    if (!(ba && dBodyIsEnabled(ba)) && !(bb && dBodyIsEnabled(bb))) return;

    if (ta->kind == Kind::Robot && tb->kind == Kind::Robot) {
        collideRobots(ta, tb, a, b);
        return;
    }
    dContactGeom cg[kMaxContactsPerPair];
    int n = dCollide(a, b, kMaxContactsPerPair, cg, sizeof(dContactGeom));
    if (n == 0) return;
    bool ballA = ta->kind == Kind::Ball, ballB = tb->kind == Kind::Ball;
    bool groundPair = ta->kind == Kind::Ground || tb->kind == Kind::Ground;
    const Surface* s = &kRobotGround;
    if (ballA || ballB) {
        s = groundPair ? &kBallGround : &kBallRobot;
        const GeomTag* other = ballA ? tb : ta;
        if (other->kind == Kind::Robot)
            if (Robot* rb = get(other->robot)) rb->touchingBall = true;
    }
    addContacts(a, b, ta, tb, cg, n, *s);
}

void World::Impl::collideRobots(const GeomTag* ta, const GeomTag* tb, dGeomID a, dGeomID b) {
    const std::size_t lo = std::min(ta->robot, tb->robot), hi = std::max(ta->robot, tb->robot);
    int& pair = pairContacts[lo * robots.size() + hi];
    const int room = std::min(kMaxRobotContactsPerStep - robotContacts, kMaxContactsPerRobotPair - pair);
    if (room <= 0) return;
    dContactGeom cg[kMaxContactsPerPair];
    int n = dCollide(a, b, std::min(kMaxContactsPerPair, room), cg, sizeof(dContactGeom));
    if (n == 0) return;
    touchedPairs[lo * robots.size() + hi] = 1;
    robotContacts += n;
    pair += n;
    for (int i = 0; i < n; ++i) cg[i].depth = std::min<dReal>(cg[i].depth, kMaxRobotOverlap);
    if (tieRobots(ta->robot, tb->robot)) {
        addContacts(a, b, ta, tb, cg, n, kRobotRobot);
        return;
    }
    // A pile: pushed apart by a capped spring, each robot its own island.
    dBodyID ba = dGeomGetBody(a), bb = dGeomGetBody(b);
    for (int i = 0; i < n; ++i) {
        const dContactGeom& c = cg[i];
        double f = std::min(kPileStiffness * c.depth, kPileMaxForce);
        dBodyEnable(ba);
        dBodyEnable(bb);
        dBodyAddForce(ba, f * c.normal[0], f * c.normal[1], f * c.normal[2]);
        dBodyAddForce(bb, -f * c.normal[0], -f * c.normal[1], -f * c.normal[2]);
    }
}

void World::Impl::addContacts(dGeomID a, dGeomID b, const GeomTag* ta, const GeomTag* tb,
                              const dContactGeom* cg, int n, const Surface& s) {
    dSurfaceParameters surf{};
    surf.mode = dContactSoftERP | dContactSoftCFM | dContactSlip1 | dContactSlip2;
    surf.mu = dInfinity;
    surf.soft_erp = s.erp;
    surf.soft_cfm = s.cfm;
    surf.slip1 = surf.slip2 = s.slip;
    if (s.bounce > 0) {
        surf.mode |= dContactBounce;
        surf.bounce = s.bounce;
        surf.bounce_vel = s.bounceVel;
    }
    dBodyID ba = dGeomGetBody(a), bb = dGeomGetBody(b);
    for (int i = 0; i < n; ++i) {
        dContact c{};
        c.surface = surf;
        c.geom = cg[i];
        dJointID j = dJointCreateContact(world, contacts, &c);
        dJointAttach(j, ba, bb);
        if (threads > 1 && ba && bb) {
            const int x = rootOf(joinedTo, nodeOf(ba)), y = rootOf(joinedTo, nodeOf(bb));
            if (x != y) joinedTo[y] = x;
        }
        // Foot force sensors read every contact of a foot, whatever it touches.
        for (int k = 0; k < 2; ++k) {
            const GeomTag* t = k == 0 ? ta : tb;
            if (t->kind != Kind::Robot || (t->link != kLFoot && t->link != kRFoot)) continue;
            if (records.size() >= feedback.size()) break;
            dJointSetFeedback(j, &feedback[records.size()]);
            records.push_back({t->robot, t->link == kLFoot ? 0 : 1, k == 0,
                               {cg[i].pos[0], cg[i].pos[1], cg[i].pos[2]}});
            break;
        }
    }
}

void World::Impl::applyDrag() {
    auto drag = [](dBodyID b, double lin, double ang) {
        if (!dBodyIsEnabled(b)) return;
        const dReal* v = dBodyGetLinearVel(b);
        const dReal* w = dBodyGetAngularVel(b);
        dBodyAddForce(b, -lin * v[0], -lin * v[1], -lin * v[2]);
        dBodyAddTorque(b, -ang * w[0], -ang * w[1], -ang * w[2]);
    };
    for (auto& rp : robots) {
        if (!rp->active) continue;
        for (dBodyID b : rp->body) drag(b, kRobotLinearDrag, kRobotAngularDrag);
    }
    drag(ball, kBallLinearDrag, kBallAngularDrag);
}

void World::Impl::substep(bool first) {
    if (first) {
        for (auto& rp : robots) {
            Robot& rb = *rp;
            if (!rb.active || !rb.pushPending) continue;
            // The impulse as a constant force over one substep.
            wake(rb);
            dBodyAddForce(rb.body[kTorso], rb.push.x / kSubstep, rb.push.y / kSubstep,
                          rb.push.z / kSubstep);
            rb.pushPending = false;
        }
    }
    // Motors take the commanded velocity as it is; the stops hold the range.
    for (auto& rp : robots) {
        Robot& rb = *rp;
        if (!rb.active) continue;
        for (int j = 0; j < kJointCount; ++j) dJointSetHingeParam(rb.joint[j], dParamVel, rb.velocity[j]);
    }
    records.clear();
    islandOf.resize(robots.size());
    islandSize.assign(robots.size(), 1);
    for (std::size_t i = 0; i < robots.size(); ++i) islandOf[i] = static_cast<int>(i);
    robotContacts = 0;
    pairContacts.assign(robots.size() * robots.size(), 0);
    if (threads > 1) {
        joinedTo.resize(robots.size() + 1);
        for (std::size_t i = 0; i < joinedTo.size(); ++i) joinedTo[i] = static_cast<int>(i);
    }
    dSpaceCollide(space, this, &nearCallback);
    applyDrag();
    if (threads > 1) {
        spaceBefore.clear();
        const int n = dSpaceGetNumGeoms(space);
        for (int i = 0; i < n; ++i) spaceBefore.push_back(dSpaceGetGeom(space, i));
        moved.clear();
    }
    dWorldStep(world, kSubstep);
    if (threads > 1) restoreSpaceOrder();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const FeedbackRecord& rec = records[i];
        Robot* rb = get(rec.robot);
        if (!rb) continue;
        const dReal* f = rec.footFirst ? feedback[i].f1 : feedback[i].f2;
        FootAccum& acc = rb->footAcc[rec.side];
        double w = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
        acc.contacts++;
        acc.w += w;
        for (int k = 0; k < 3; ++k) {
            acc.f[k] += f[k];
            acc.cw[k] += w * rec.pos[k];
            acc.c[k] += rec.pos[k];
        }
    }
    dJointGroupEmpty(contacts);
}

void World::Impl::keyBody(dBodyID b, BodyKey& key, int node) {
    key = BodyKey{this, node, ++bodiesMade};
    dBodySetData(b, &key);
    dBodySetMovedCallback(b, &onMoved);
}

int World::Impl::nodeOf(dBodyID b) const {
    const int node = static_cast<const BodyKey*>(dBodyGetData(b))->node;
    return node == kBallNode ? static_cast<int>(robots.size()) : node;
}

// Each body the solver moves goes to the front of the collision space's
// list, and the next step's contacts are made in that list's order. Threads
// finish their islands in any order, so the list is put back as an
// unthreaded step leaves it: the islands in the order ODE finds them (by
// their first body, the newest first), each island's bodies in the order it
// moved them (one thread moves them, in order), each one's geoms brought to
// the front in turn. Geoms that did not move keep their places behind them.
void World::Impl::restoreSpaceOrder() {
    ++threadedSteps;
    islandMade.assign(joinedTo.size(), 0);
    inOrder.clear();
    for (dBodyID b : moved) {
        uint64_t& made = islandMade[rootOf(joinedTo, nodeOf(b))];
        if (!made) made = static_cast<const BodyKey*>(dBodyGetData(b))->made;
        inOrder.emplace_back(made, b);
    }
    // Islands newest first; a stable sort keeps each island's bodies in the order they moved.
    std::stable_sort(inOrder.begin(), inOrder.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    geomsMoved.clear();
    for (const auto& entry : inOrder)
        for (dGeomID g = dBodyGetFirstGeom(entry.second); g; g = dBodyGetNextGeom(g)) {
            static_cast<GeomTag*>(dGeomGetData(g))->moved = threadedSteps;
            geomsMoved.push_back(g);
        }
    spaceAfter.assign(geomsMoved.rbegin(), geomsMoved.rend());
    for (dGeomID g : spaceBefore) {
        const auto* tag = static_cast<const GeomTag*>(dGeomGetData(g));
        if (!tag || tag->moved != threadedSteps) spaceAfter.push_back(g);
    }
    // Taken out and put in at the front, last first: the list becomes spaceAfter.
    for (auto g = spaceAfter.rbegin(); g != spaceAfter.rend(); ++g) {
        dSpaceRemove(space, *g);
        dSpaceAdd(space, *g);
    }
}

// After a solver blow-up the robot is stood up again where it was.
bool World::Impl::recoverRunaway(Robot& rb) {
    for (dBodyID b : rb.body) {
        const dReal* p = dBodyGetPosition(b);
        const dReal* v = dBodyGetLinearVel(b);
        if (finite(p, 3) && finite(v, 3) && dCalcVectorLength3(v) <= kRunawaySpeed) continue;
        const dReal* tp = dBodyGetPosition(rb.body[kTorso]);
        const dReal* R = dBodyGetRotation(rb.body[kTorso]);
        double yaw = std::atan2(R[4], R[0]);
        if (finite(tp, 2) && std::isfinite(yaw))
            place(rb, tp[0], tp[1], yaw);
        else
            place(rb, rb.placeX, rb.placeY, rb.placeYaw);
        return true;
    }
    return false;
}

// The torso's velocity change over the cycle minus gravity, in its own axes.
void World::Impl::updateAccelerometer(Robot& rb) {
    dBodyID torso = rb.body[kTorso];
    const dReal* v = dBodyGetLinearVel(torso);
    dVector3 aw = {(v[0] - rb.prevVel[0]) / kCycle, (v[1] - rb.prevVel[1]) / kCycle,
                   (v[2] - rb.prevVel[2]) / kCycle + kGravity};
    dVector3 at;
    dBodyVectorFromWorld(torso, aw[0], aw[1], aw[2], at);
    rb.acc = perceptorAxes(at);
    for (int k = 0; k < 3; ++k) rb.prevVel[k] = v[k];
}

// Foot sensors from the contacts of the cycle. A robot at rest is not solved,
// so its feet keep reporting the forces they last carried, as the real
// server's standing robot does.
void World::Impl::updateFeet(Robot& rb) {
    const bool resting = !dBodyIsEnabled(rb.body[kTorso]);
    for (int side = 0; side < 2; ++side) {
        FootAccum& a = rb.footAcc[side];
        if (resting) {
            a = FootAccum{};
            continue;
        }
        FootSensor out;
        if (a.contacts > 0) {
            dBodyID foot = rb.body[side == 0 ? kLFoot : kRFoot];
            dVector3 fl, cl;
            dBodyVectorFromWorld(foot, a.f[0] / kSubsteps, a.f[1] / kSubsteps, a.f[2] / kSubsteps, fl);
            double p[3];
            for (int k = 0; k < 3; ++k) p[k] = a.w > 1e-9 ? a.cw[k] / a.w : a.c[k] / a.contacts;
            dBodyGetPosRelPoint(foot, p[0], p[1], p[2], cl);
            out.touching = true;
            out.c = perceptorAxes(cl);
            out.f = perceptorAxes(fl);
        }
        rb.footOut[side] = out;
        a = FootAccum{};
    }
}

// A runaway ball goes back to its last sane position.
void World::Impl::recoverBall() {
    const dReal* bp = dBodyGetPosition(ball);
    const dReal* bv = dBodyGetLinearVel(ball);
    if (!finite(bp, 3) || !finite(bv, 3) || dCalcVectorLength3(bv) > kRunawaySpeed) {
        dBodySetPosition(ball, lastBallPos.x, lastBallPos.y, lastBallPos.z);
        dBodySetLinearVel(ball, 0, 0, 0);
        dBodySetAngularVel(ball, 0, 0, 0);
    } else {
        lastBallPos = vec(bp);
    }
}

void World::Impl::finishCycle() {
    for (auto& rp : robots) {
        Robot& rb = *rp;
        if (!rb.active || recoverRunaway(rb)) continue;
        updateAccelerometer(rb);
        updateFeet(rb);
        rb.touchedBall = rb.touchingBall;
        rb.touchingBall = false;
    }
    recoverBall();
}

World::World(const FieldGeometry& field, uint64_t /*seed*/) : impl_(std::make_unique<Impl>()) {
    initOde();
    Impl& w = *impl_;
    w.field = field;
    w.world = dWorldCreate();
    dWorldSetGravity(w.world, 0, 0, -kGravity);
    dWorldSetERP(w.world, 0.2);
    dWorldSetCFM(w.world, kWorldCfm);
    dWorldSetContactSurfaceLayer(w.world, kSurfaceLayer);
    // Bodies at rest are put to sleep (ODE's default thresholds) until
    // something touches them or a joint moves, as on the real server.
    dWorldSetAutoDisableFlag(w.world, 1);
    w.space = dHashSpaceCreate(nullptr);
    dHashSpaceSetLevels(w.space, -4, 2);
    w.contacts = dJointGroupCreate(0);
    w.ground = dCreatePlane(w.space, 0, 0, 1, 0);
    dGeomSetData(w.ground, &w.groundTag);
    w.buildFixtures();
    w.records.reserve(kFeedbackSlots);

    w.ball = dBodyCreate(w.world);
    w.keyBody(w.ball, w.ballKey, kBallNode);
    dMass m;
    dMassSetSphereTotal(&m, field.ballMass, field.ballRadius);
    dBodySetMass(w.ball, &m);
    w.ballGeom = dCreateSphere(w.space, field.ballRadius);
    dGeomSetBody(w.ballGeom, w.ball);
    dGeomSetData(w.ballGeom, &w.ballTag);
    placeBall({0, 0, field.ballRadius});
}

World::~World() {
    Impl& w = *impl_;
    setThreads(1);
    if (w.ownSelfThreading) {
        dWorldSetStepThreadingImplementation(w.world, nullptr, nullptr);
        dThreadingFreeImplementation(w.ownSelfThreading);
    }
    for (auto& rb : w.robots)
        if (rb->active) w.destroy(*rb);
    dJointGroupDestroy(w.contacts);
    dSpaceDestroy(w.space);  // destroys the remaining geoms
    dWorldDestroy(w.world);
}

void World::setThreads(int n) {
    Impl& w = *impl_;
    if (w.threading) {
        dWorldSetStepThreadingImplementation(w.world, nullptr, nullptr);
        dThreadingImplementationShutdownProcessing(w.threading);
        dThreadingFreeThreadPool(w.pool);
        dThreadingFreeImplementation(w.threading);
        w.threading = nullptr;
        w.pool = nullptr;
    }
    w.threads = std::max(1, n);
    dWorldSetStepIslandsProcessingMaxThreadCount(w.world, w.threads);
    if (w.threads == 1) {
        if (w.ownSelfThreading)
            dWorldSetStepThreadingImplementation(w.world, dThreadingImplementationGetFunctions(w.ownSelfThreading),
                                                 w.ownSelfThreading);
        return;
    }
    w.threading = dThreadingAllocateMultiThreadedImplementation();
    // Signals are for the server's own thread: the pool's threads start with them blocked.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    w.pool = w.threading ? dThreadingAllocateThreadPool(w.threads, 0, dAllocateMaskAll, nullptr) : nullptr;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!w.pool) {
        if (w.threading) dThreadingFreeImplementation(w.threading);
        w.threading = nullptr;
        w.threads = 1;
        dWorldSetStepIslandsProcessingMaxThreadCount(w.world, 1);
        throw std::runtime_error("fieldsim: cannot start " + std::to_string(n) + " physics threads");
    }
    dThreadingThreadPoolServeMultiThreadedImplementation(w.pool, w.threading);
    w.threadingInOrder = *dThreadingImplementationGetFunctions(w.threading);
    w.threadingInOrder.post_call = &postCallInOrder;
    dWorldSetStepThreadingImplementation(w.world, &w.threadingInOrder, w.threading);
}

void World::stepApart() {
    Impl& w = *impl_;
    if (!w.ownSelfThreading) w.ownSelfThreading = dThreadingAllocateSelfThreadedImplementation();
    if (!w.ownSelfThreading) throw std::runtime_error("fieldsim: cannot set up a world to step on its own thread");
    if (w.threads == 1)
        dWorldSetStepThreadingImplementation(w.world, dThreadingImplementationGetFunctions(w.ownSelfThreading),
                                             w.ownSelfThreading);
}

int World::addRobot() {
    Impl& w = *impl_;
    int index = -1;
    for (std::size_t i = 0; i < w.robots.size(); ++i)
        if (!w.robots[i]->active) {
            index = static_cast<int>(i);
            break;
        }
    if (index < 0) {
        w.robots.push_back(std::make_unique<Robot>());
        index = static_cast<int>(w.robots.size()) - 1;
    }
    w.build(*w.robots[index], index);
    return index;
}

void World::removeRobot(int r) {
    if (Robot* rb = impl_->get(r)) impl_->destroy(*rb);
    // A robot built in this slot later has touched nothing yet.
    std::fill(impl_->touchedPairs.begin(), impl_->touchedPairs.end(), 0);
}

int World::robotCount() const { return static_cast<int>(impl_->robots.size()); }

bool World::hasRobot(int r) const { return impl_->get(r) != nullptr; }

void World::placeRobot(int r, double x, double y, double yawDeg) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(yawDeg)) return;
    if (Robot* rb = impl_->get(r)) impl_->place(*rb, x, y, yawDeg / kDeg);
}

void World::beamRobot(int r, double x, double y, double yawDeg) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(yawDeg)) return;
    if (Robot* rb = impl_->get(r)) impl_->beam(*rb, x, y, yawDeg / kDeg);
}

void World::setJointVelocity(int r, int joint, double radPerSec) {
    Robot* rb = impl_->get(r);
    if (!rb || joint < 0 || joint >= kJointCount) return;
    double cap = impl_->model.maxJointSpeed;
    double v = std::isfinite(radPerSec) ? std::clamp(radPerSec, -cap, cap) : 0.0;
    rb->velocity[joint] = v;
    // A joint that moves wakes a robot at rest (one hanging after a beam drops).
    if (v != 0) impl_->wake(*rb);
}

void World::step() {
    initOde();
    Impl& w = *impl_;
    // Same size as the last step: no allocation.
    w.touchedOf = w.robots.size();
    w.touchedPairs.assign(w.touchedOf * w.touchedOf, 0);
    for (auto& rp : w.robots)
        if (rp->active) rp->velBefore = vec(dBodyGetLinearVel(rp->body[kTorso]));
    for (int s = 0; s < kSubsteps; ++s) impl_->substep(s == 0);
    impl_->finishCycle();
}

double World::jointAngleDeg(int r, int joint) const {
    const Robot* rb = impl_->get(r);
    if (!rb || joint < 0 || joint >= kJointCount) return 0;
    return dJointGetHingeAngle(rb->joint[joint]) * kDeg;
}

Vec3 World::gyroDegPerSec(int r) const {
    const Robot* rb = impl_->get(r);
    if (!rb) return {};
    const dReal* w = dBodyGetAngularVel(rb->body[kTorso]);
    dVector3 t;
    dBodyVectorFromWorld(rb->body[kTorso], w[0], w[1], w[2], t);
    Vec3 a = perceptorAxes(t);
    return {a.x * kDeg, a.y * kDeg, a.z * kDeg};
}

Vec3 World::accelerometer(int r) const {
    const Robot* rb = impl_->get(r);
    return rb ? rb->acc : Vec3{};
}

FootSensor World::foot(int r, bool left) const {
    const Robot* rb = impl_->get(r);
    return rb ? rb->footOut[left ? 0 : 1] : FootSensor{};
}

Pose World::torsoPose(int r) const {
    const Robot* rb = impl_->get(r);
    return poseOf(rb ? rb->body[kTorso] : nullptr);
}

// The camera sits at the centre of the head and looks along the head's x axis.
Pose World::cameraPose(int r) const {
    const Robot* rb = impl_->get(r);
    return poseOf(rb ? rb->body[kHead] : nullptr);
}

Vec3 World::bodyPartPos(int r, BodyPart part) const {
    const Robot* rb = impl_->get(r);
    if (!rb) return {};
    int link = kHead;
    switch (part) {
    case BodyPart::Head: link = kHead; break;
    case BodyPart::RLowerArm: link = kRLowerArm; break;
    case BodyPart::LLowerArm: link = kLLowerArm; break;
    case BodyPart::RFoot: link = kRFoot; break;
    case BodyPart::LFoot: link = kLFoot; break;
    }
    return vec(dBodyGetPosition(rb->body[link]));
}

bool World::isDown(int r) const {
    const Robot* rb = impl_->get(r);
    if (!rb) return false;
    const dReal* R = dBodyGetRotation(rb->body[kTorso]);
    const dReal* p = dBodyGetPosition(rb->body[kTorso]);
    return R[10] < kDownCosTilt || p[2] < kDownTorsoHeight;
}

bool World::touchedBall(int r) const {
    const Robot* rb = impl_->get(r);
    return rb && rb->touchedBall;
}

void World::push(int r, Vec3 impulse) {
    Robot* rb = impl_->get(r);
    if (!rb || !std::isfinite(impulse.x) || !std::isfinite(impulse.y) || !std::isfinite(impulse.z))
        return;
    // Several pushes before one step add up.
    if (!rb->pushPending) rb->push = Vec3{};
    rb->push.x += impulse.x;
    rb->push.y += impulse.y;
    rb->push.z += impulse.z;
    rb->pushPending = true;
}

Vec3 World::ballPos() const { return vec(dBodyGetPosition(impl_->ball)); }

Vec3 World::ballVel() const { return vec(dBodyGetLinearVel(impl_->ball)); }

void World::placeBall(Vec3 p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return;
    Impl& w = *impl_;
    dBodySetPosition(w.ball, p.x, p.y, p.z);
    dBodySetLinearVel(w.ball, 0, 0, 0);
    dBodySetAngularVel(w.ball, 0, 0, 0);
    dBodyEnable(w.ball);
    w.lastBallPos = p;
}

void World::setBallVelocity(Vec3 v) {
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return;
    dBodySetLinearVel(impl_->ball, v.x, v.y, v.z);
    dBodySetAngularVel(impl_->ball, 0, 0, 0);
    dBodyEnable(impl_->ball);
}

const FieldGeometry& World::field() const { return impl_->field; }

// ---- For the monitor port and its trainer commands.

Pose World::linkPose(int r, int link) const {
    const Robot* rb = impl_->get(r);
    if (!rb || link < 0 || link >= kLinkCount) return Pose{};
    return poseOf(rb->body[link]);
}

Pose World::ballPose() const { return poseOf(impl_->ball); }

void World::moveRobot(int r, const Pose& torso) {
    Robot* rb = impl_->get(r);
    if (!rb || !std::isfinite(torso.pos.x) || !std::isfinite(torso.pos.y) || !std::isfinite(torso.pos.z)) return;
    for (double v : torso.R)
        if (!std::isfinite(v)) return;
    impl_->moveRigid(*rb, torso, true);
}

// ---- Placing by the server and the referee

void World::moveRobot(int r, Vec3 to, double yawDeg, bool upright) {
    Robot* rb = impl_->get(r);
    if (!rb || !std::isfinite(yawDeg)) return;
    Pose target = poseOf(rb->body[kTorso]);
    target.pos = to;
    if (upright) {
        dMatrix3 R;
        yawMatrix(yawDeg / kDeg, R);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) target.R[i * 3 + j] = R[i * 4 + j];
    }
    moveRobot(r, target);
    rb->acc = {0, 0, kGravity};
    rb->footOut[0] = rb->footOut[1] = FootSensor{};
    rb->touchedBall = false;
}

double World::selfOverlap(int r, int* linkA, int* linkB) const {
    const Robot* rb = impl_->get(r);
    if (!rb) return 0;
    // Pairs that touch in the zero pose (neighbours along a limb) do not
    // count; found once on a robot built in the zero pose.
    static const std::vector<std::pair<int, int>> pairs = [&] {
        std::vector<std::pair<int, int>> out;
        World probe(impl_->field);
        const Robot& z = *probe.impl_->robots[probe.addRobot()];
        for (int a = 0; a < kLinkCount; ++a)
            for (int b = a + 1; b < kLinkCount; ++b) {
                if (!z.geom[a] || !z.geom[b]) continue;
                dContactGeom cg[4];
                if (dCollide(z.geom[a], z.geom[b], 4, cg, sizeof(dContactGeom)) == 0) out.emplace_back(a, b);
            }
        return out;
    }();
    // Parts whose bounding boxes lie apart cannot overlap: most pairs are
    // settled by their boxes, without asking ODE for contacts.
    dReal box[kLinkCount][6];
    for (int l = 0; l < kLinkCount; ++l)
        if (rb->geom[l]) dGeomGetAABB(rb->geom[l], box[l]);
    auto apart = [&](int a, int b) {
        for (int k = 0; k < 3; ++k)
            if (box[a][2 * k] > box[b][2 * k + 1] || box[b][2 * k] > box[a][2 * k + 1]) return true;
        return false;
    };
    double deepest = 0;
    for (const auto& [a, b] : pairs) {
        if (apart(a, b)) continue;
        dContactGeom cg[4];
        const int n = dCollide(rb->geom[a], rb->geom[b], 4, cg, sizeof(dContactGeom));
        for (int i = 0; i < n; ++i) {
            if (cg[i].depth <= deepest) continue;
            deepest = cg[i].depth;
            if (linkA) *linkA = a;
            if (linkB) *linkB = b;
        }
    }
    return deepest;
}

bool World::robotsTouched(int a, int b) const {
    const Impl& w = *impl_;
    if (a == b || !w.get(a) || !w.get(b)) return false;
    const std::size_t lo = std::min(a, b), hi = std::max(a, b);
    return hi < w.touchedOf && w.touchedPairs[lo * w.touchedOf + hi];
}

Vec3 World::torsoVelocityBefore(int r) const {
    const Robot* rb = impl_->get(r);
    return rb ? rb->velBefore : Vec3{};
}

// ---- Whole-world copies and poses

namespace {
// Rotation by angle radians about the unit axis u (Rodrigues), row-major.
void axisRotation(const Vec3& u, double angle, double R[9]) {
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    R[0] = t * u.x * u.x + c, R[1] = t * u.x * u.y - s * u.z, R[2] = t * u.x * u.z + s * u.y;
    R[3] = t * u.x * u.y + s * u.z, R[4] = t * u.y * u.y + c, R[5] = t * u.y * u.z - s * u.x;
    R[6] = t * u.x * u.z - s * u.y, R[7] = t * u.y * u.z + s * u.x, R[8] = t * u.z * u.z + c;
}
void mul(const double A[9], const double B[9], double C[9]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) C[i * 3 + j] = A[i * 3] * B[j] + A[i * 3 + 1] * B[3 + j] + A[i * 3 + 2] * B[6 + j];
}
Vec3 apply(const double R[9], const Vec3& v) {
    return {R[0] * v.x + R[1] * v.y + R[2] * v.z, R[3] * v.x + R[4] * v.y + R[5] * v.z,
            R[6] * v.x + R[7] * v.y + R[8] * v.z};
}
}  // namespace

void World::placeRobotPose(int r, const Pose& torso, const double jointDeg[kJointCount]) {
    Robot* rb = impl_->get(r);
    if (!rb || !std::isfinite(torso.pos.x) || !std::isfinite(torso.pos.y) || !std::isfinite(torso.pos.z)) return;
    for (double v : torso.R)
        if (!std::isfinite(v)) return;
    for (int j = 0; j < kJointCount; ++j)
        if (!std::isfinite(jointDeg[j])) return;
    const RobotModel& m = impl_->model;
    int jointOf[kLinkCount];
    std::fill(std::begin(jointOf), std::end(jointOf), -1);
    for (int j = 0; j < kJointCount; ++j) jointOf[m.joints[j].link] = j;
    // Each link's rigid transform from the zero pose (torso frame): its
    // parent's, then its own joint's turn about the joint's anchor.
    double LR[kLinkCount][9];
    Vec3 Lt[kLinkCount];
    for (int l = 0; l < kLinkCount; ++l) {
        const int parent = m.links[l].parent;
        static const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        const double* PR = parent < 0 ? I : LR[parent];
        const Vec3 Pt = parent < 0 ? Vec3{} : Lt[parent];
        const int j = jointOf[l];
        if (j < 0) {
            std::copy(PR, PR + 9, LR[l]);
            Lt[l] = Pt;
            continue;
        }
        const JointSpec& js = m.joints[j];
        const double lo = js.minDeg, hi = js.maxDeg;
        const double angle = std::clamp(jointDeg[j], lo, hi) / kDeg;
        double J[9];
        axisRotation(js.axis, angle, J);
        const Vec3 o = zeroPoseOffset(m, l);
        const Vec3 a{o.x + js.anchor.x, o.y + js.anchor.y, o.z + js.anchor.z};
        const Vec3 Ja = apply(J, a);
        const Vec3 d = apply(PR, Vec3{a.x - Ja.x, a.y - Ja.y, a.z - Ja.z});
        mul(PR, J, LR[l]);
        Lt[l] = {Pt.x + d.x, Pt.y + d.y, Pt.z + d.z};
    }
    for (int l = 0; l < kLinkCount; ++l) {
        const Vec3 o = zeroPoseOffset(m, l);
        const Vec3 p = apply(LR[l], o);
        const Vec3 w = apply(torso.R, Vec3{p.x + Lt[l].x, p.y + Lt[l].y, p.z + Lt[l].z});
        double WR[9];
        mul(torso.R, LR[l], WR);
        dMatrix3 R;
        dRSetIdentity(R);
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) R[i * 4 + k] = WR[i * 3 + k];
        dBodyID b = rb->body[l];
        dBodySetPosition(b, torso.pos.x + w.x, torso.pos.y + w.y, torso.pos.z + w.z);
        dBodySetRotation(b, R);
        dBodySetLinearVel(b, 0, 0, 0);
        dBodySetAngularVel(b, 0, 0, 0);
        dBodySetForce(b, 0, 0, 0);
        dBodySetTorque(b, 0, 0, 0);
        dBodyEnable(b);
    }
    for (int j = 0; j < kJointCount; ++j) rb->velocity[j] = 0;
    rb->pushPending = false;
    rb->prevVel[0] = rb->prevVel[1] = rb->prevVel[2] = 0;
    rb->acc = {0, 0, kGravity};
    rb->footOut[0] = rb->footOut[1] = FootSensor{};
    rb->touchedBall = false;
    rb->placeX = torso.pos.x;
    rb->placeY = torso.pos.y;
    rb->placeYaw = std::atan2(torso.R[3], torso.R[0]);
}

struct World::State {
    const Impl* from = nullptr;
    struct Body {
        dReal pos[3], q[4], R[12], lvel[3], avel[3], force[3], torque[3];
        bool enabled;
    };
    struct RobotCopy {
        bool active = false;
        Robot robot;          // its plain fields; the ODE handles are only compared
        Body bodies[kLinkCount];
    };
    std::vector<RobotCopy> robots;
    Body ball;
    Vec3 lastBallPos;
    std::vector<unsigned char> touchedPairs;
    std::size_t touchedOf = 0;
    std::vector<dGeomID> spaceOrder;
};

std::shared_ptr<const World::State> World::saveState() const {
    const Impl& w = *impl_;
    auto s = std::make_shared<State>();
    s->from = &w;
    auto save = [](dBodyID b, State::Body& o) {
        std::copy_n(dBodyGetPosition(b), 3, o.pos);
        std::copy_n(dBodyGetQuaternion(b), 4, o.q);
        std::copy_n(dBodyGetRotation(b), 12, o.R);
        std::copy_n(dBodyGetLinearVel(b), 3, o.lvel);
        std::copy_n(dBodyGetAngularVel(b), 3, o.avel);
        std::copy_n(dBodyGetForce(b), 3, o.force);
        std::copy_n(dBodyGetTorque(b), 3, o.torque);
        o.enabled = dBodyIsEnabled(b) != 0;
    };
    s->robots.resize(w.robots.size());
    for (std::size_t i = 0; i < w.robots.size(); ++i) {
        const Robot& rb = *w.robots[i];
        State::RobotCopy& c = s->robots[i];
        c.active = rb.active;
        if (!rb.active) continue;
        c.robot = rb;
        for (int l = 0; l < kLinkCount; ++l) save(rb.body[l], c.bodies[l]);
    }
    save(w.ball, s->ball);
    s->lastBallPos = w.lastBallPos;
    s->touchedPairs = w.touchedPairs;
    s->touchedOf = w.touchedOf;
    const int n = dSpaceGetNumGeoms(w.space);
    for (int i = 0; i < n; ++i) s->spaceOrder.push_back(dSpaceGetGeom(w.space, i));
    return s;
}

void World::restoreState(const State& s) {
    Impl& w = *impl_;
    if (s.from != &w) throw std::invalid_argument("this snapshot was taken of another world");
    bool same = s.robots.size() == w.robots.size() && dSpaceGetNumGeoms(w.space) == static_cast<int>(s.spaceOrder.size());
    for (std::size_t i = 0; same && i < w.robots.size(); ++i)
        same = s.robots[i].active == w.robots[i]->active &&
               (!s.robots[i].active || s.robots[i].robot.body[kTorso] == w.robots[i]->body[kTorso]);
    if (!same) throw std::invalid_argument("the robots changed since this snapshot was taken");
    // Written back as they were read: pose, quaternion and matrix bit for bit
    // (ODE's setters would normalise the quaternion again).
    auto load = [](dBodyID b, const State::Body& o) {
        dBodySetPosition(b, o.pos[0], o.pos[1], o.pos[2]);
        dBodySetQuaternion(b, o.q);
        std::copy_n(o.q, 4, const_cast<dReal*>(dBodyGetQuaternion(b)));
        std::copy_n(o.R, 12, const_cast<dReal*>(dBodyGetRotation(b)));
        dBodySetLinearVel(b, o.lvel[0], o.lvel[1], o.lvel[2]);
        dBodySetAngularVel(b, o.avel[0], o.avel[1], o.avel[2]);
        dBodySetForce(b, o.force[0], o.force[1], o.force[2]);
        dBodySetTorque(b, o.torque[0], o.torque[1], o.torque[2]);
        if (o.enabled) dBodyEnable(b);
        else dBodyDisable(b);
    };
    for (std::size_t i = 0; i < w.robots.size(); ++i) {
        if (!s.robots[i].active) continue;
        Robot& rb = *w.robots[i];
        const Robot& c = s.robots[i].robot;
        std::copy(std::begin(c.velocity), std::end(c.velocity), rb.velocity);
        rb.push = c.push;
        rb.pushPending = c.pushPending;
        std::copy(std::begin(c.prevVel), std::end(c.prevVel), rb.prevVel);
        rb.acc = c.acc;
        rb.footAcc[0] = c.footAcc[0];
        rb.footAcc[1] = c.footAcc[1];
        rb.footOut[0] = c.footOut[0];
        rb.footOut[1] = c.footOut[1];
        rb.touchedBall = c.touchedBall;
        rb.touchingBall = c.touchingBall;
        rb.velBefore = c.velBefore;
        rb.placeX = c.placeX;
        rb.placeY = c.placeY;
        rb.placeYaw = c.placeYaw;
        for (int l = 0; l < kLinkCount; ++l) load(rb.body[l], s.robots[i].bodies[l]);
    }
    load(w.ball, s.ball);
    w.lastBallPos = s.lastBallPos;
    w.touchedPairs = s.touchedPairs;
    w.touchedOf = s.touchedOf;
    // The collision space's list as it was: contacts are made in its order.
    for (auto g = s.spaceOrder.rbegin(); g != s.spaceOrder.rend(); ++g) {
        dSpaceRemove(w.space, *g);
        dSpaceAdd(w.space, *g);
    }
}

}  // namespace fieldsim
