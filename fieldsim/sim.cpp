#include "sim.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "server_client.h"

namespace fieldsim {

namespace {
// The server's seeds of the vision noise and the beam displacement, as they
// are seeded when its clock starts.
uint64_t noiseSeed(uint64_t seed) { return seed ^ 0x9e3779b97f4a7c15ULL; }
uint64_t placeSeed(uint64_t seed) { return seed ^ 0xc2b2ae3d27d4eb4fULL; }

RefereeConfig refereeConfig(const SimOptions& o) {
    RefereeConfig rc = o.referee;
    rc.field = o.field;
    return rc;
}

const SimOptions& checked(const SimOptions& o) {
    if (o.left < 0 || o.right < 0 || o.left > kPlayersPerTeam || o.right > kPlayersPerTeam)
        throw std::invalid_argument("left and right take 0 to " + std::to_string(kPlayersPerTeam) + " robots a side");
    if (o.left + o.right == 0) throw std::invalid_argument("a Sim needs at least one robot (left or right)");
    if (!(o.field.length > 0) || !(o.field.width > 0)) throw std::invalid_argument("the field needs a positive size");
    if (o.physicsThreads < 1 || o.physicsThreads > 64) throw std::invalid_argument("physics threads take 1 to 64");
    if (o.visionInterval < 1) throw std::invalid_argument("the vision interval is at least 1 cycle");
    if (o.ball && !withinPlaceBounds(o.field, o.ball->x, o.ball->y))
        throw std::invalid_argument("the ball's start lies beyond the field and its margin");
    return o;
}
}  // namespace

struct Sim::Snapshot {
    const Sim* from = nullptr;
    std::shared_ptr<const World::State> world;
    Referee referee;
    Rules rules;
    VisionNoise noise;
    std::mt19937_64 placeRng;
    SayRelay sayRelay;
    std::mt19937_64 sayOrder;
    std::vector<Robot> robots;
    long cycle;
    double now;
    bool userBallAtKickOff;
    std::vector<bool> pushDone;
    RefereeCall lastCall;
};

Sim::Sim(const SimOptions& options)
    : opt_(checked(options)),
      referee_(refereeConfig(options)),
      rules_(options.field),
      log_(options.logPath),
      noise_(noiseSeed(options.seed)),
      placeRng_(placeSeed(options.seed)),
      sayOrder_(sayOrderSeed(options.seed)) {
    vision_.fovHDeg = vision_.fovVDeg = opt_.fovDeg;
    vision_.noise = opt_.noise;
    world_ = std::make_unique<World>(opt_.field, opt_.seed);
    world_->stepApart();
    world_->setThreads(opt_.physicsThreads);
    world_->placeBall(Vec3{0, 0, opt_.field.ballRadius});
    if (opt_.ball) {
        world_->placeBall(Vec3{opt_.ball->x, opt_.ball->y, opt_.field.ballRadius});
        userBallAtKickOff_ = true;
    }
    pushDone_.assign(opt_.pushes.size(), false);
    build();
}

Sim::~Sim() = default;

// The robots as the lock-step server has them when its clock starts: made
// in team and number order, each appearing where a new robot appears and
// then stood at its first spot in its own half; camera offsets drawn in
// the same order from the freshly seeded noise.
void Sim::build() {
    int id = 0;
    for (int t = 0; t < 2; ++t) {
        const int n = t == 0 ? opt_.left : opt_.right;
        for (int u = 1; u <= n; ++u) {
            Robot r;
            r.id = ++id;
            r.info.side = t == 0 ? Side::Left : Side::Right;
            r.info.team = t == 0 ? opt_.leftTeam : opt_.rightTeam;
            r.info.unum = u;
            r.state.side = r.info.side;
            r.state.unum = u;
            robots_.push_back(std::move(r));
        }
    }
    for (Robot& r : robots_) {
        r.info.robot = world_->addRobot();
        world_->moveRobot(r.info.robot, kNewRobotAt, kNewRobotYawDeg, true);
        const double sx = r.info.side == Side::Left ? 1 : -1;
        world_->placeRobot(r.info.robot, sx * -opt_.field.length / 4, sx * (r.info.unum - 6) * 0.5,
                           r.info.side == Side::Left ? 0 : 180);
    }
    for (Robot& r : robots_) r.info.calibration = noise_.calibration();
    for (Robot& r : robots_) everyone_.push_back(&r.info);
}

Sim::Robot* Sim::byId(int id) {
    for (Robot& r : robots_)
        if (r.id == id) return &r;
    return nullptr;
}

// ---------------------------------------------------------------- commands

void Sim::reply(int robot, std::string_view text) {
    Robot& r = robots_.at(robot);
    for (Command& c : parseCommands(text))
        if (c.kind != Command::Kind::Say || cycle_ > 0) r.incoming.push_back(std::move(c));
}

void Sim::setVelocities(int robot, const double radPerSec[kJointCount]) {
    Robot& r = robots_.at(robot);
    for (int j = 0; j < kJointCount; ++j) {
        Command c;
        c.kind = Command::Kind::Joint;
        c.joint = j;
        c.value[0] = radPerSec[j];
        r.incoming.push_back(c);
    }
}

void Sim::applyDue() {
    std::vector<Said> said;
    for (Robot& r : robots_) {
        for (Command& c : r.due) {
            applyCommand(r, c);
            if (c.kind == Command::Kind::Say) said.push_back(Said{r.id, std::move(c.text)});
        }
        r.due.clear();
    }
    relaySays(std::move(said));
}

// As the lock-step server relays them (Server::relaySays), every cycle, said
// or not: the relay keeps who heard whom in the last one.
void Sim::relaySays(std::vector<Said> said) {
    for (Robot& r : robots_) r.info.heard.clear();
    if (said.empty() && sayRelay_.idle()) return;
    std::vector<SayAgent> agents;
    for (const Robot& r : robots_)
        agents.push_back(SayAgent{r.id, r.info.side, r.info.team, world_->torsoPose(r.info.robot).pos});
    drawSpeakerOrder(agents, said, sayOrder_);
    std::vector<std::vector<Heard>> heard = sayRelay_.relay(agents, said);
    for (size_t i = 0; i < robots_.size(); ++i) robots_[i].info.heard = std::move(heard[i]);
}

void Sim::applyCommand(Robot& r, const Command& c) {
    switch (c.kind) {
    case Command::Kind::Joint:
        if (c.joint >= kFirstLimbJoint && rules_.limbsFrozen(r.id)) break;   // self-collision foul
        world_->setJointVelocity(r.info.robot, c.joint, c.value[0]);
        break;
    case Command::Kind::Init:
        // Joined already: the number and side go out in the next game state.
        r.announced = false;
        break;
    case Command::Kind::Beam: {
        double x = c.value[0], y = c.value[1];
        if (!referee_.beamAllowed() || !withinPlaceBounds(opt_.field, x, y)) break;
        double yaw = oneTurnDeg(c.value[2]);
        if (r.info.side == Side::Right) {
            x = -x;
            y = -y;
            yaw += 180;
        }
        if (opt_.noise) {
            std::uniform_real_distribution<double> shift(-kBeamNoiseMetres, kBeamNoiseMetres);
            std::uniform_real_distribution<double> turn(-kBeamNoiseDeg, kBeamNoiseDeg);
            x += shift(placeRng_);
            y += shift(placeRng_);
            yaw += turn(placeRng_);
        }
        world_->beamRobot(r.info.robot, x, y, yaw);
        r.beamed = true;
        break;
    }
    default:
        break;   // scene (the robot exists), syn, say (relaySays), and what cannot be read
    }
}

// ---------------------------------------------------------------- the cycle

void Sim::step() {
    applyDue();
    applyPushes();
    world_->step();
    ++cycle_;
    now_ = cycle_ * kCycle;
    judge();
    for (const RuleCall& call : rules_.judge(rulesView(true))) applyRuleCall(call);
    for (Robot& r : robots_) {
        const bool down = world_->isDown(r.info.robot);
        const bool touched = world_->touchedBall(r.info.robot);
        if (down && !r.state.down) ++r.state.falls;
        if (touched && !r.state.touchedBall) ++r.state.touches;
        r.state.down = down;
        r.state.touchedBall = touched;
        // What arrived since the last cycle is applied before the next step.
        r.due = std::move(r.incoming);
        r.incoming.clear();
    }
    writePerceptions();
    logCycle();
}

void Sim::applyPushes() {
    for (size_t i = 0; i < opt_.pushes.size(); ++i) {
        const PushEvent& p = opt_.pushes[i];
        if (pushDone_[i] || referee_.gameTime() + 1e-9 < p.time) continue;
        Side side;
        if (p.team == "left" || p.team == "l" || p.team == opt_.leftTeam) side = Side::Left;
        else if (p.team == "right" || p.team == "r" || p.team == opt_.rightTeam) side = Side::Right;
        else continue;
        for (Robot& r : robots_)
            if (r.info.side == side && r.info.unum == p.unum) {
                world_->push(r.info.robot, p.impulse);
                pushDone_[i] = true;
            }
    }
}

std::vector<Entrant> Sim::entrants() const {
    std::vector<Entrant> robots;
    for (const Robot& r : robots_) robots.push_back(Entrant{r.id, &r.info});
    return robots;
}

void Sim::judge() {
    const std::array<bool, 2> touched = teamsTouchingBall(*world_, entrants());
    const PlayMode before = referee_.mode();
    lastCall_ = referee_.update(kCycle, world_->ballPos(), touched[0], touched[1]);
    applyRefereeCall(lastCall_, before);
}

void Sim::applyRefereeCall(const RefereeCall& call, PlayMode before) {
    placeCalledBall(*world_, call, before, referee_.half(), userBallAtKickOff_);
    if (call.dropBall) {
        dropBallThisCycle_ = true;
        for (const RuleCall& c : rules_.clearFromBall(rulesView(false).robots, world_->ballPos())) applyRuleCall(c);
    }
}

RulesView Sim::rulesView(bool forJudging) const {
    return fieldsim::rulesView(*world_, referee_.mode(), entrants(), forJudging);
}

void Sim::applyRuleCall(const RuleCall& call) {
    Robot* r = byId(call.id);
    if (!r) return;
    if (*call.foul) r->foulWhy = call.foul;
    applyRuleEffect(*world_, r->info.robot, call);
    if (call.what != RuleCall::What::FreezeLimbs) r->movedWhy = call.why;
}

void Sim::writePerceptions() {
    const bool vision = cycle_ % opt_.visionInterval == 0;
    const GameInfo game = gameInfo(referee_, now_);
    // Every robot's, in order, whether anyone reads it: the vision noise is
    // drawn as the server draws it.
    for (Robot& r : robots_) {
        r.info.announce = !r.announced;
        writePerception(text_, *world_, r.info, everyone_, game, vision, vision_, opt_.noise ? &noise_ : nullptr);
        r.info.announce = false;
        r.announced = true;
        r.text = text_.str();
    }
}

void Sim::logCycle() {
    CycleState s = cycleState(referee_, *world_, now_, opt_.field, lastCall_);
    s.dropBall = dropBallThisCycle_;
    dropBallThisCycle_ = false;
    s.trainer = std::move(trainerNotes_);
    trainerNotes_.clear();
    for (Robot& r : robots_) {
        RobotState rs = fieldsim::robotState(*world_, r.info);
        rs.down = r.state.down;
        rs.touchedBall = r.state.touchedBall;
        rs.beamed = r.beamed;
        rs.moved = r.movedWhy;
        rs.foul = r.foulWhy;
        r.beamed = false;
        r.movedWhy.clear();
        r.foulWhy.clear();
        s.robots.push_back(std::move(rs));
    }
    log_.record(s);
}

// ---------------------------------------------------------------- trainer

void Sim::placeRobot(int robot, const Pose& torso, const double jointDeg[kJointCount]) {
    Robot& r = robots_.at(robot);
    world_->placeRobotPose(r.info.robot, torso, jointDeg);
    r.incoming.clear();
    r.due.clear();
    r.state.down = world_->isDown(r.info.robot);
    r.beamed = true;   // placed, not walked
}

void Sim::beam(int robot, double x, double y, double yawDeg) {
    Robot& r = robots_.at(robot);
    world_->beamRobot(r.info.robot, x, y, yawDeg);
    r.beamed = true;
}

void Sim::moveRobot(int robot, Vec3 torso, double yawDeg) {
    Robot& r = robots_.at(robot);
    world_->moveRobot(r.info.robot, torso, yawDeg, true);
    r.beamed = true;
}

void Sim::placeBall(Vec3 pos, Vec3 vel) {
    world_->placeBall(pos);
    world_->setBallVelocity(vel);
    if (referee_.mode() == PlayMode::BeforeKickOff) userBallAtKickOff_ = true;
    trainerNotes_.push_back("ball");
}

void Sim::push(int robot, Vec3 impulse) { world_->push(robots_.at(robot).info.robot, impulse); }

void Sim::setPlayMode(PlayMode mode) {
    referee_.trainerPlayMode(mode);
    trainerNotes_.push_back(std::string("playMode ") + playModeName(mode));
}

void Sim::dropBall() {
    const PlayMode before = referee_.mode();
    applyRefereeCall(referee_.dropBall(), before);
    trainerNotes_.push_back("dropBall");
}

// ---------------------------------------------------------------- snapshots

std::shared_ptr<const Sim::Snapshot> Sim::snapshot() const {
    return std::shared_ptr<const Snapshot>(new Snapshot{this, world_->saveState(), referee_, rules_, noise_,
                                                        placeRng_, sayRelay_, sayOrder_, robots_, cycle_, now_,
                                                        userBallAtKickOff_, pushDone_, lastCall_});
}

void Sim::restore(const Snapshot& s) {
    if (s.from != this) throw std::invalid_argument("this snapshot was taken of another Sim");
    world_->restoreState(*s.world);
    referee_ = s.referee;
    rules_ = s.rules;
    noise_ = s.noise;
    placeRng_ = s.placeRng;
    sayRelay_ = s.sayRelay;
    sayOrder_ = s.sayOrder;
    // Element by element: everyone_ points into robots_.
    for (size_t i = 0; i < robots_.size(); ++i) robots_[i] = s.robots[i];
    cycle_ = s.cycle;
    now_ = s.now;
    userBallAtKickOff_ = s.userBallAtKickOff;
    pushDone_ = s.pushDone;
    lastCall_ = s.lastCall;
    dropBallThisCycle_ = false;
    trainerNotes_.clear();
}

void Sim::reseed(uint64_t seed) {
    opt_.seed = seed;
    noise_ = VisionNoise(noiseSeed(seed));
    placeRng_.seed(placeSeed(seed));
    sayOrder_.seed(sayOrderSeed(seed));
    for (Robot& r : robots_) r.info.calibration = noise_.calibration();
}

}  // namespace fieldsim
