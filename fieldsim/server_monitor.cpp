// The server's monitor side: the scene stream and the trainer commands.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "server.h"
#include "server_client.h"

namespace fieldsim {

void Server::openMonitorPort() {
    if (!opt_.monitor) return;
    try {
        monitor_ = std::make_unique<MonitorPort>(opt_.host, opt_.monitorPort, log_, opt_.monitorLimits);
    } catch (const std::runtime_error& e) {
        if (opt_.monitorRequired) throw;
        log_ << e.what() << "; running without a monitor port\n";
        return;
    }
    RefereeConfig rules = opt_.referee;
    rules.field = opt_.field;
    scene_ = std::make_unique<SceneWriter>(opt_.field, rules);
}

void Server::serviceMonitors() {
    if (!monitor_) return;
    monitor_->service([this](int id, const std::string& body) {
        TrainerParse parsed = parseTrainerCommands(body, opt_.field);
        for (const std::string& e : parsed.errors) monitor_->complain(id, "trainer command ignored: " + e);
        for (TrainerCommand& c : parsed.commands) {
            switch (c.kind) {
            case TrainerCommand::Kind::ReqFullState:
                monitor_->requestFullScene();
                break;
            case TrainerCommand::Kind::KillSim:
                log_ << "fieldsim: monitor " << id << " ended the simulation (killsim)\n";
                stop();
                break;
            default:
                // Applied as late as the real server applies them (see trainerDelay).
                trainerQueue_.push_back({tick_ + opt_.trainerDelay, std::move(c)});
                break;
            }
        }
    });
}

// The script's entries that are due, as if a monitor had sent them now.
void Server::queueScriptedTrainer() {
    const auto& script = opt_.trainerScript;
    while (scriptNext_ < script.size() && script[scriptNext_].cycle <= cycle_) {
        TrainerParse parsed = parseTrainerCommands(script[scriptNext_].body, opt_.field);
        for (const std::string& e : parsed.errors) log_ << "fieldsim: trainer script: command ignored: " << e << "\n";
        for (TrainerCommand& c : parsed.commands) trainerQueue_.push_back({tick_, std::move(c)});
        ++scriptNext_;
    }
}

void Server::applyTrainerCommands() {
    if (clockStarted_) queueScriptedTrainer();
    if (trainerQueue_.empty()) return;
    std::vector<QueuedTrainer> later;
    for (QueuedTrainer& q : trainerQueue_) {
        if (q.due > tick_) later.push_back(std::move(q));
        else applyTrainer(q.cmd);
    }
    trainerQueue_ = std::move(later);
}

void Server::applyTrainer(const TrainerCommand& c) {
    // A command holds as many steps as a message: the log gets an excerpt.
    auto refuse = [&](const std::string& why) {
        log_ << "fieldsim: trainer command ignored: " << why << ": " << logExcerpt(c.text) << "\n";
    };
    if (referee_.gameOver()) return refuse("the game is over");
    switch (c.kind) {
    case TrainerCommand::Kind::KickOff:
        referee_.trainerPlayMode(c.side == Side::Left ? PlayMode::KickOff_Left : PlayMode::KickOff_Right);
        break;
    case TrainerCommand::Kind::PlayMode:
        referee_.trainerPlayMode(c.mode);
        break;
    case TrainerCommand::Kind::Ball:
        if (c.pos) {
            world_->placeBall(*c.pos);
            // Like --ball: a ball placed before the kick-off stays there through it.
            if (referee_.mode() == PlayMode::BeforeKickOff) userBallAtKickOff_ = true;
        }
        if (c.vel) world_->setBallVelocity(*c.vel);
        break;
    case TrainerCommand::Kind::Agent: {
        Client* robot = findRobot(c.side, c.unum);
        if (!robot || robot->info.robot < 0)
            return refuse(std::string("no robot ") + std::to_string(c.unum) + " on the " + sideName(c.side));
        Pose p = world_->torsoPose(robot->info.robot);
        // In the order given: pos places the torso, move places it upright
        // with a heading, rot turns it where it is.
        for (const TrainerCommand::Step& s : c.steps) {
            if (s.what == TrainerCommand::Step::What::Rot) {
                trainerRotation(s.v[0], s.v[1], s.v[2], p.R);
                continue;
            }
            p.pos = Vec3{s.v[0], s.v[1], s.v[2]};
            // The real server leaves the torso heading at 90 degrees + yaw
            // (0: facing +y), in the field frame for both teams (hear recordings).
            if (s.what == TrainerCommand::Step::What::Move) {
                yawRotation((90 + s.v[3]) * kPi / 180, p.R);
            }
        }
        world_->moveRobot(robot->info.robot, p);
        robot->beamedThisCycle = true;   // placed, not walked
        break;
    }
    case TrainerCommand::Kind::DropBall:
        dropBall();
        break;
    case TrainerCommand::Kind::ReqFullState:
    case TrainerCommand::Kind::KillSim:
        return;   // handled on arrival
    }
    log_ << "fieldsim: trainer: " << logExcerpt(c.text) << "\n";
    trainerNotes_.push_back(logExcerpt(c.text));
}

// PlayOn, and every robot nearer than the clearance to the ball is moved
// straight away from it to that distance, lying robots too (the referee's
// drop ball, see clearAroundBall).
void Server::dropBall() {
    const PlayMode before = referee_.mode();
    applyRefereeCall(referee_.dropBall(), before);
}

// What a scene shows now.
SceneState Server::sceneState() const {
    SceneState s;
    s.gameTime = referee_.gameTime();
    s.half = referee_.half();
    s.scoreLeft = referee_.score(Side::Left);
    s.scoreRight = referee_.score(Side::Right);
    s.mode = referee_.mode();
    s.teamLeft = teams_[0];
    s.teamRight = teams_[1];
    s.ball = world_->ballPose();
    for (auto& c : clients_) {
        if (c->dropped || c->info.robot < 0) continue;
        SceneRobot r;
        r.key = c->id;
        r.joined = c->info.unum > 0;
        r.side = c->info.side;
        r.unum = c->info.unum;
        for (int l = 0; l < kLinkCount; ++l) r.links[l] = world_->linkPose(c->info.robot, l);
        s.robots.push_back(r);
    }
    return s;
}

// A full scene of s for a monitor that missed some: written by a copy of the
// writer, so that the partial scenes of the others stay as they were.
std::string Server::catchUpScene(const SceneState& s) const {
    SceneWriter copy = *scene_;
    return copy.full(s);
}

// One message every second turn of the loop (0.04 s of simulated time once
// the clock runs): a full scene when a monitor needs one or the robots on the
// field changed, otherwise a partial one.
void Server::sendScene() {
    if (!monitor_ || monitor_->count() == 0 || tick_ % 2 != 0) return;
    const SceneState s = sceneState();
    const bool full = monitor_->fullSceneDue() || scene_->robotsChanged(s);
    monitor_->broadcast(full ? scene_->full(s) : scene_->partial(s), full, [&] { return catchUpScene(s); });
}

void Server::closeMonitors() {
    if (monitor_) monitor_->closeAll([this] { return catchUpScene(sceneState()); });
}

}  // namespace fieldsim
