#include "server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <tuple>

#include "commands.h"
#include "robot_model.h"
#include "server_client.h"

namespace fieldsim {

Server::Server(const ServerOptions& options, std::ostream& log, std::ostream& out)
    : opt_(options),
      log_(log),
      out_(out),
      referee_([&] {
          RefereeConfig rc = options.referee;
          rc.field = options.field;
          return rc;
      }()),
      rules_(options.field),
      matchLog_(options.logPath),
      noise_(options.seed ^ 0x9e3779b97f4a7c15ULL),
      placeRng_(options.seed ^ 0xc2b2ae3d27d4eb4fULL),
      sayOrder_(sayOrderSeed(options.seed)) {
    if (opt_.visionInterval < 1) opt_.visionInterval = 1;
    world_ = std::make_unique<World>(opt_.field, opt_.seed);
    world_->setThreads(opt_.physicsThreads);
    world_->placeBall(Vec3{0, 0, opt_.field.ballRadius});
    if (opt_.ball) {
        world_->placeBall(Vec3{opt_.ball->x, opt_.ball->y, opt_.field.ballRadius});
        userBallAtKickOff_ = true;
    }
    pushDone_.assign(opt_.pushes.size(), false);
    if (opt_.physicsThreads > 1) perceptionThread_ = std::make_unique<HelperThread>();
    openListener();
    openMonitorPort();
}

Server::~Server() {
    perceptionThread_.reset();   // it may still be sending to the sockets closed below
    for (auto& c : clients_)
        if (c->fd >= 0) ::close(c->fd);
    if (listenFd_ >= 0) ::close(listenFd_);
}

// ---------------------------------------------------------------- the cycle

int Server::run() {
    const auto period = std::chrono::milliseconds(20);
    auto nextCycle = Clock::now() + period;
    while (!stopRequested_.load()) {
        sortClients();
        if (!clockStarted_ && joinedCount() >= opt_.waitAgents) startClock();

        // The world moves on first, with the commands that are due (they
        // answered the perception before last): the agents think about the
        // last perception meanwhile, so a cycle costs the step or the
        // agents' answers, whichever is slower, not both.
        applyDelayedCommands();
        applyTrainerCommands();
        if (clockStarted_) {
            applyPushes();
            stepWorld();
            judge();
            enforceRules();
        }

        // Lock-step runs as soon as everyone answered; real time keeps the
        // 20 ms beat. Until the clock starts, agents get a perception every
        // 20 ms so that they can join.
        if (opt_.sync && clockStarted_) {
            waitForSyn();
        } else if (opt_.lockstep && clockStarted_) {
            collectCommands(Clock::now() + std::chrono::milliseconds(opt_.deadlineMs), Wait::Answers);
        } else {
            collectCommands(nextCycle, Wait::Beat);
            nextCycle += period;
            // Fell far behind (a slow machine, a debugger): keep the beat
            // from now on instead of rushing to catch up.
            if (Clock::now() > nextCycle + 5 * period) nextCycle = Clock::now() + period;
        }
        serviceMonitors();
        if (stopRequested_.load()) break;
        if (clockStarted_) noteLateReplies();
        // What arrived now is applied before the next step.
        delayed_ = std::move(incoming_);
        incoming_.clear();

        sendPerceptions();
        if (clockStarted_) logCycle();
        sendScene();
        ++tick_;
        sweepDropped();

        if (referee_.gameOver()) break;
        if (opt_.endAfter > 0 && cycle_ >= std::lround(opt_.endAfter / kCycle)) break;
    }
    finishPerceptions();
    // Let the last perceptions (GameOver) leave before closing; then the
    // summary. What the monitors are owed comes last and waits for neither.
    for (auto& c : clients_) {
        if (c->dropped || c->fd < 0) continue;
        blockBriefly(c->fd);
        flush(*c);
        ::close(c->fd);
        c->fd = -1;
    }
    matchLog_.finish(out_);
    closeMonitors();
    return 0;
}

// Sync mode, as the real server offers it: the next step waits until every
// agent that got a perception has sent (syn), however long that takes, and
// not a moment longer. An agent that never sends it stops the clock (as on
// the real server): the log says so.
void Server::waitForSyn() {
    const auto since = Clock::now();
    collectCommands(since + kSynWarnAfter, Wait::Syn);
    bool anyRobot = false;
    for (auto& c : clients_)
        if (!c->dropped && c->info.robot >= 0) anyRobot = true;
    if (!anyRobot) {
        // With nobody to wait for, the clock keeps the real-time beat
        // instead of racing ahead of the agents still to come.
        collectCommands(since + std::chrono::milliseconds(20), Wait::Beat);
    }
    while (!everyoneSynced() && !stopRequested_.load()) {
        for (auto& c : clients_) {
            if (c->dropped || c->info.robot < 0 || !c->perceived || c->synced || c->synWarned) continue;
            c->synWarned = true;
            log_ << "fieldsim: " << c->label() << " has sent no (syn) for "
                 << std::chrono::duration_cast<std::chrono::seconds>(kSynWarnAfter).count()
                 << " s: in sync mode the clock waits for every agent's (syn)\n" << std::flush;
        }
        collectCommands(Clock::now() + std::chrono::seconds(1), Wait::Syn);
    }
    for (auto& c : clients_) {
        c->synced = false;
        c->synWarned = false;
    }
}

// Before the clock starts, agents get perceptions at the wall clock's pace,
// so how many noise draws happen by then varies from run to run. The match
// draws from generators seeded afresh here, and every robot's camera offset
// is drawn again in the order of the teams and numbers: a seed gives the same
// match however long the agents took to join.
void Server::startClock() {
    clockStarted_ = true;
    noise_ = VisionNoise(opt_.seed ^ 0x9e3779b97f4a7c15ULL);
    placeRng_.seed(opt_.seed ^ 0xc2b2ae3d27d4eb4fULL);
    sayOrder_.seed(sayOrderSeed(opt_.seed));
    if (opt_.lockstep) {
        rebuildRobotsInOrder();
        // What the agents sent before the start besides their init is
        // applied with the answers to the first perception of the match.
        for (auto& c : clients_) {
            for (auto& e : c->early) later(*c, std::move(e.second));
            c->early.clear();
        }
    }
    for (auto& c : clients_)
        if (!c->dropped && c->info.robot >= 0) c->info.calibration = noise_.calibration();
}

// Teams and numbers order every loop over the agents (noise draws, the log),
// not the order in which they connected. Those that have not joined follow,
// in the order they came. Sorted between turns of the loop, never inside one.
void Server::sortClients() {
    std::stable_sort(clients_.begin(), clients_.end(), [](const auto& a, const auto& b) {
        auto key = [](const Client& c) {
            return c.info.unum > 0 ? std::make_pair(static_cast<int>(c.info.side), c.info.unum) : std::make_pair(9, 0);
        };
        return key(*a) < key(*b);
    });
}

// The physics engine steps its bodies in the order they were made, and the
// robots were made in the order the agents connected. Before the lock-step
// clock starts nothing has moved and only joins were applied, so each robot
// is made again, in team and number order, where it stood.
void Server::rebuildRobotsInOrder() {
    std::vector<Client*> robots;
    for (auto& c : clients_)
        if (!c->dropped && c->info.robot >= 0) robots.push_back(c.get());
    for (Client* c : robots) world_->removeRobot(c->info.robot);
    for (Client* c : robots) {
        c->info.robot = world_->addRobot();
        world_->moveRobot(c->info.robot, kNewRobotAt, kNewRobotYawDeg, true);
        if (c->info.unum > 0) placeAtJoin(*c);
    }
}

// An agent that joined and still owes the answer to its last perception when
// a cycle begins missed the cycle; the summary counts these.
void Server::noteLateReplies() {
    for (auto& c : clients_) {
        c->lateThisCycle = !c->dropped && c->info.unum > 0 && c->awaitingReply;
        if (c->lateThisCycle) ++stats_.lateReplies;
    }
}

void Server::applyPushes() {
    for (size_t i = 0; i < opt_.pushes.size(); ++i) {
        const PushEvent& p = opt_.pushes[i];
        if (pushDone_[i] || referee_.gameTime() + 1e-9 < p.time) continue;
        Side side;
        if (p.team == "left" || p.team == "l") side = Side::Left;
        else if (p.team == "right" || p.team == "r") side = Side::Right;
        else if (p.team == teams_[0]) side = Side::Left;
        else if (p.team == teams_[1]) side = Side::Right;
        else continue;   // that team has not joined (yet)
        if (Client* c = findRobot(side, p.unum)) {
            world_->push(c->info.robot, p.impulse);
            pushDone_[i] = true;
            log_ << "fieldsim: pushed " << c->label() << " at game time " << referee_.gameTime() << " s\n";
        }
    }
}

void Server::stepWorld() {
    world_->step();
    ++cycle_;
    now_ = cycle_ * kCycle;
}

void Server::judge() {
    const std::array<bool, 2> touched = teamsTouchingBall(*world_, entrants());
    const PlayMode before = referee_.mode();
    lastCall_ = referee_.update(kCycle, world_->ballPos(), touched[0], touched[1]);
    applyRefereeCall(lastCall_, before);
}

// Puts the ball where the referee says and, for a drop ball, moves robots
// away from it. Also the way in for a trainer's kick-off or drop ball.
void Server::applyRefereeCall(const RefereeCall& call, PlayMode before) {
    placeCalledBall(*world_, call, before, referee_.half(), userBallAtKickOff_);
    if (referee_.mode() != before)
        log_ << "fieldsim: " << playModeName(referee_.mode()) << " at game time " << referee_.gameTime()
             << " s (score " << referee_.score(Side::Left) << ":" << referee_.score(Side::Right) << ")"
             << (call.dropBall ? ", drop ball" : "") << "\n";
    if (call.dropBall) {
        dropBallThisCycle_ = true;
        clearAroundBall();
    }
}

namespace {
// "left thigh", "torso": a link of the robot model for a log line.
std::string linkName(int link) {
    const char* name = naoModel().links[link].name;
    if (link >= kLShoulder && link <= kLLowerArm) return std::string("left ") + name;
    if (link >= kRShoulder && link <= kRLowerArm) return std::string("right ") + name;
    if (link >= kLHip1 && link <= kLFoot) return std::string("left ") + name;
    if (link >= kRHip1 && link <= kRFoot) return std::string("right ") + name;
    return name;
}
}  // namespace

// The joined robots, in the order of the clients.
std::vector<Entrant> Server::entrants() const {
    std::vector<Entrant> robots;
    for (auto& c : clients_)
        if (!c->dropped && c->info.robot >= 0 && c->info.unum != 0) robots.push_back(Entrant{c->id, &c->info});
    return robots;
}

RulesView Server::rulesView(bool forJudging) { return fieldsim::rulesView(*world_, referee_.mode(), entrants(), forJudging); }

// The rules the real server applies every cycle besides the ball: robots
// that do not stand up, self-collisions, charging and crowded penalty areas.
void Server::enforceRules() {
    for (const RuleCall& call : rules_.judge(rulesView(true))) applyRuleCall(call);
}

// Drop ball: robots near the ball are put at the clearance from it.
void Server::clearAroundBall() {
    for (const RuleCall& call : rules_.clearFromBall(rulesView(false).robots, world_->ballPos())) applyRuleCall(call);
}

void Server::applyRuleCall(const RuleCall& call) {
    Client* c = findClient(call.id);
    if (!c || c->info.robot < 0) return;
    const int r = c->info.robot;
    if (*call.foul) c->foulWhy = call.foul;
    applyRuleEffect(*world_, r, call);
    switch (call.what) {
    case RuleCall::What::MoveOff:
    case RuleCall::What::ClearFromBall:
        c->movedWhy = call.why;
        if (call.what == RuleCall::What::ClearFromBall)
            log_ << "fieldsim: " << c->label() << " moved " << kDropBallClearance
                 << " m away from the ball (drop ball)\n";
        else
            log_ << "fieldsim: " << c->label() << " moved off the field (" << call.why << ") at game time "
                 << referee_.gameTime() << " s\n";
        break;
    case RuleCall::What::FreezeLimbs:
        if (*call.foul)
            log_ << "fieldsim: " << c->label() << " self-collision foul at game time " << referee_.gameTime()
                 << " s (" << linkName(call.overlapLinks[0]) << " in " << linkName(call.overlapLinks[1]) << ", "
                 << call.overlap << " m): arms and legs frozen for " << kFreezeTime << " s\n";
        break;
    }
}

void Server::sendPerceptions() {
    finishPerceptions();
    const bool vision = cycle_ % opt_.visionInterval == 0;
    const GameInfo game = gameInfo(referee_, now_);
    std::vector<const AgentInfo*> everyone;
    for (auto& c : clients_)
        if (!c->dropped && c->info.robot >= 0) everyone.push_back(&c->info);
    const bool beside = perceptionThread_ && clockStarted_;
    if (beside) {
        batch_.world.read(*world_);
        batch_.everyone.clear();
        for (const AgentInfo* a : everyone) batch_.everyone.push_back(*a);
        batch_.everyonePtrs.clear();
        for (const AgentInfo& a : batch_.everyone) batch_.everyonePtrs.push_back(&a);
        batch_.game = game;
        batch_.vision = vision;
        batch_.count = 0;
    }
    for (auto& c : clients_) {
        if (c->dropped || c->info.robot < 0) continue;
        const bool early = opt_.lockstep && !clockStarted_;
        // Lock-step does not wait for an agent that has not joined, but does
        // not flood it either: it gets its next perception once it answered
        // the last, so that it is not cycles behind when it joins.
        // Before the clock starts, the deadline is the longest wait.
        if (early && c->info.unum == 0) {
            if (c->awaitingReply && Clock::now() - c->sentAt < std::chrono::milliseconds(opt_.deadlineMs)) continue;
            applyEarlyInit(*c, c->earlyPerceptions - 1);
            if (c->dropped || c->info.robot < 0) continue;
        } else if (opt_.lockstep && c->info.unum == 0 && c->awaitingReply) {
            continue;
        }
        // While the lock-step clock waits for the others, an agent that
        // joined gets one perception (its number and side) and then waits
        // too: every agent starts the match from the same state, however long
        // the others took to join, and a seed gives the same match every time.
        if (early && c->info.unum > 0) {
            if (c->heldForStart) continue;
            c->heldForStart = true;
        }
        // The number and side go out once, in the first game state after init.
        c->info.announce = c->info.unum > 0 && !c->announced;
        if (beside) {
            if (batch_.jobs.size() <= batch_.count) batch_.jobs.emplace_back();
            PerceptionJob& job = batch_.jobs[batch_.count++];
            job.client = c->id;
            job.self = c->info;
            // Bytes still waiting for this client go first: the helper only writes this one.
            job.conn.fd = c->outPos < c->out.size() ? -1 : c->fd;
        } else if (early) {
            // Before the lock-step clock starts, what an agent sees must not
            // depend on when the others connected or joined: it sees itself
            // only, with noise of its own (by how many it got so far).
            VisionNoise own(opt_.seed ^ 0x94d049bb133111ebULL ^ static_cast<uint64_t>(c->earlyPerceptions++));
            AgentInfo self = c->info;
            self.calibration = own.calibration();
            const std::vector<const AgentInfo*> alone{&self};
            writePerception(text_, *world_, self, alone, game, vision, opt_.vision, opt_.vision.noise ? &own : nullptr);
        } else {
            writePerception(text_, *world_, c->info, everyone, game, vision, opt_.vision,
                            opt_.vision.noise ? &noise_ : nullptr);
        }
        if (c->info.announce) c->announced = true;
        c->info.announce = false;
        c->awaitingReply = true;
        c->lastPerceptionEarly = early;
        c->perceived = true;
        c->sentAt = Clock::now();
        ++stats_.perceptionsSent;
        if (beside) continue;
        appendFrame(c->out, text_.str());
        flush(*c);
    }
    if (beside && batch_.count > 0) {
        batchInFlight_ = true;
        perceptionThread_->start([this] { writeBatch(); });
    }
}

// On the helper thread: touches nothing but the batch and the vision noise.
void Server::writeBatch() {
    for (size_t i = 0; i < batch_.count; ++i) {
        PerceptionJob& job = batch_.jobs[i];
        writePerception(batch_.text, batch_.world, job.self, batch_.everyonePtrs, batch_.game, batch_.vision,
                        opt_.vision, opt_.vision.noise ? &noise_ : nullptr);
        job.conn.out.clear();
        job.conn.outPos = 0;
        appendFrame(job.conn.out, batch_.text.str());
        job.sent = FlushResult::Done;
        if (job.conn.fd < 0) continue;
        job.sent = flushPending(job.conn, kMaxBacklog);
        job.error = errno;
    }
}

void Server::finishPerceptions() {
    if (!batchInFlight_) return;
    batchInFlight_ = false;
    perceptionThread_->wait();
    for (size_t i = 0; i < batch_.count; ++i) {
        PerceptionJob& job = batch_.jobs[i];
        Client* c = findClient(job.client);
        if (!c) continue;
        if (job.sent != FlushResult::Done) {
            errno = job.error;
            flushed(*c, job.sent);
            continue;
        }
        if (job.conn.outPos == job.conn.out.size()) continue;
        c->out.append(job.conn.out, job.conn.outPos, std::string::npos);
        flush(*c);
    }
}

void Server::logCycle() {
    CycleState s = cycleState(referee_, *world_, now_, opt_.field, lastCall_);
    s.dropBall = dropBallThisCycle_;
    dropBallThisCycle_ = false;
    s.trainer = std::move(trainerNotes_);
    trainerNotes_.clear();
    for (auto& c : clients_) {
        if (c->dropped || c->info.robot < 0 || c->info.unum == 0) continue;
        RobotState r = robotState(*world_, c->info);
        r.down = world_->isDown(c->info.robot);
        r.touchedBall = world_->touchedBall(c->info.robot);
        r.beamed = c->beamedThisCycle;
        r.late = c->lateThisCycle;
        r.moved = c->movedWhy;
        r.foul = c->foulWhy;
        c->beamedThisCycle = false;
        c->movedWhy.clear();
        c->foulWhy.clear();
        s.robots.push_back(std::move(r));
    }
    matchLog_.record(s);
    ++stats_.cycles;

    if (!opt_.quiet && cycle_ % 50 == 0) {
        char line[200];
        const Vec3 b = s.ball;
        std::snprintf(line, sizeof line, "fieldsim: t %.2f  game %.2f  %s  %d:%d  agents %d  ball (%.2f, %.2f)\n",
                      now_, s.gameTime, playModeName(s.mode), s.scoreLeft, s.scoreRight, joinedCount(), b.x, b.y);
        log_ << line << std::flush;
    }
}

// ---------------------------------------------------------------- network
// ---------------------------------------------------------------- messages

void Server::complain(Client& c, const std::string& what) {
    const auto now = Clock::now();
    if (now - c.complaintWindow >= std::chrono::seconds(1)) {
        if (c.suppressed > 0)
            log_ << "fieldsim: " << c.label() << ": " << c.suppressed << " more lines suppressed\n";
        c.complaintWindow = now;
        c.complaints = 0;
        c.suppressed = 0;
    }
    if (c.complaints++ < kComplaintsPerSecond) log_ << "fieldsim: " << c.label() << ": " << what << "\n";
    else ++c.suppressed;
}

// The real server applies a command answering the perception of time T so
// that it first shows in the perception of T + 0.04: one step later than the
// next one. So every command but the scene (answered at once there too) waits
// one cycle (see later); trainer commands wait as long in their own queue.
void Server::handleMessage(Client& c, const std::string& body) {
    c.awaitingReply = false;
    for (Command& cmd : parseCommands(body)) {
        if (c.dropped) return;
        if (cmd.kind == Command::Kind::Scene) {
            handleScene(c, cmd.text);
            continue;
        }
        // A team name refused is said at once: lock-step applies nothing but
        // an init before its clock starts, and the client that never joins
        // is dropped with the reason.
        if (cmd.kind == Command::Kind::Malformed && !cmd.initProblem.empty() && c.info.unum == 0) {
            c.initRefused = cmd.initProblem;
            complain(c, "init refused: " + cmd.initProblem + ": " + cmd.text);
            continue;
        }
        // Sync mode counts a (syn) when it arrives; everything else waits its cycle.
        if (cmd.kind == Command::Kind::Syn) c.synced = true;
        // Before the lock-step clock starts each agent goes at its own pace:
        // what one said then would reach the others at a moment that depends
        // on who joined when, so it is not relayed; nor is a say answering a
        // perception from then that arrived after the start (the last to
        // join, or a slow answer).
        if (opt_.lockstep && cmd.kind == Command::Kind::Say && (!clockStarted_ || c.lastPerceptionEarly)) continue;
        if (opt_.lockstep && !clockStarted_) {
            c.early.emplace_back(c.earlyPerceptions, std::move(cmd));
        } else {
            later(c, std::move(cmd));
        }
    }
}

void Server::later(Client& c, Command cmd) {
    const int64_t arrived = cmd.kind == Command::Kind::Say ? c.arrivedNs : 0;
    incoming_.push_back(Delayed{c.id, std::move(cmd), arrived});
}

// Lock-step, before the clock starts, each agent goes at its own pace: it
// gets a perception once it answered the last, and its init shows two of its
// perceptions after the one it answered (T + 0.04, as on the real server).
// Nothing else it sends is applied before the start: what it did while the
// others were still joining must not make the match depend on how long that
// took.
void Server::applyEarlyInit(Client& c, int answered) {
    auto& e = c.early;
    for (auto it = e.begin(); it != e.end() && !c.dropped;) {
        if (it->first > answered || it->second.kind != Command::Kind::Init) {
            ++it;
            continue;
        }
        const Command cmd = std::move(it->second);
        it = e.erase(it);
        applyCommand(c, cmd);
    }
}

Server::Client* Server::findClient(int id) {
    auto it = std::find_if(clients_.begin(), clients_.end(), [id](const auto& k) { return k->id == id; });
    return it != clients_.end() && !(*it)->dropped ? it->get() : nullptr;
}

// Runs what arrived during the last collection (before the step that
// follows it; what arrives in the next collection waits for the step after).
// The agents' commands run in team and number order, each agent's in the
// order sent: beams draw their displacement from one generator, and which
// agent's answer came first is down to timing.
void Server::applyDelayedCommands() {
    std::vector<Delayed> due = std::move(delayed_);
    delayed_.clear();
    // Each sender has a key of its own, so sorting the senders and running
    // each one's commands in the order sent is the order described above.
    struct Sender {
        std::tuple<int, int, int> key;
        int client;
    };
    std::vector<Sender> senders;
    for (const Delayed& d : due) {
        if (!senders.empty() && senders.back().client == d.client) continue;
        if (std::any_of(senders.begin(), senders.end(), [&](const Sender& s) { return s.client == d.client; }))
            continue;
        const Client* c = findClient(d.client);
        const auto key = !c                 ? std::make_tuple(10, 0, d.client)
                         : c->info.unum > 0 ? std::make_tuple(static_cast<int>(c->info.side), c->info.unum, 0)
                                            : std::make_tuple(9, 0, d.client);
        senders.push_back({key, d.client});
    }
    std::sort(senders.begin(), senders.end(), [](const Sender& a, const Sender& b) { return a.key < b.key; });
    for (const Sender& s : senders)
        for (Delayed& d : due) {
            if (d.client != s.client) continue;
            // Found afresh: an earlier command (a refused init) may have dropped it.
            if (Client* c = findClient(d.client)) applyCommand(*c, d.cmd);
        }
    // The says in the order they arrived: of one team's, the first one wins.
    // Answers that waited in their sockets while the server stepped are read
    // one client after the other; the kernel's receive times put them back
    // in the order they came.
    std::vector<Delayed*> says;
    for (Delayed& d : due)
        if (d.cmd.kind == Command::Kind::Say) says.push_back(&d);
    std::stable_sort(says.begin(), says.end(), [](const Delayed* a, const Delayed* b) { return a->arrivedNs < b->arrivedNs; });
    std::vector<Said> said;
    for (Delayed* d : says) said.push_back(Said{d->client, std::move(d->cmd.text)});
    relaySays(std::move(said));
}

// Every cycle, said or not (the relay keeps who heard whom in the last one):
// what each joined agent hears goes into its next perception.
void Server::relaySays(std::vector<Said> said) {
    if (said.empty() && sayRelay_.idle()) {
        for (auto& c : clients_) c->info.heard.clear();
        return;
    }
    std::vector<SayAgent> agents;
    std::vector<Client*> listeners;
    for (auto& c : clients_) {
        c->info.heard.clear();
        if (c->dropped || c->info.robot < 0 || c->info.unum == 0) continue;
        agents.push_back(SayAgent{c->id, c->info.side, c->info.team, world_->torsoPose(c->info.robot).pos});
        listeners.push_back(c.get());
    }
    if (opt_.lockstep) drawSpeakerOrder(agents, said, sayOrder_);
    std::vector<std::vector<Heard>> heard = sayRelay_.relay(agents, said);
    for (size_t i = 0; i < listeners.size(); ++i) listeners[i]->info.heard = std::move(heard[i]);
}

void Server::applyCommand(Client& c, const Command& cmd) {
    switch (cmd.kind) {
    case Command::Kind::Scene:
        handleScene(c, cmd.text);
        break;
    case Command::Kind::Init:
        handleInit(c, cmd.text, cmd.unum);
        break;
    case Command::Kind::Beam:
        handleBeam(c, cmd.value[0], cmd.value[1], cmd.value[2]);
        break;
    case Command::Kind::Joint:
        if (c.info.robot < 0) complain(c, "joint command before the scene message, ignored");
        else if (cmd.joint >= kFirstLimbJoint && rules_.limbsFrozen(c.id)) break;   // self-collision foul
        else world_->setJointVelocity(c.info.robot, cmd.joint, cmd.value[0]);
        break;
    case Command::Kind::Syn:
    case Command::Kind::Say:
        break;   // lock-step steps on any answer; says go to the relay (relaySays)
    case Command::Kind::Unknown:
        complain(c, "unknown command ignored: " + cmd.text);
        break;
    case Command::Kind::Malformed:
        complain(c, "malformed command ignored: " + cmd.text + (cmd.why ? std::string(" (") + cmd.why + ")" : ""));
        break;
    }
}

void Server::handleScene(Client& c, const std::string& model) {
    finishPerceptions();   // the camera offset comes from the helper's noise
    if (c.info.robot >= 0) {
        complain(c, "second scene message ignored");
        return;
    }
    if (model != kNaoScene) {
        complain(c, "unknown robot model " + logExcerpt(model) + " ignored (only " + kNaoScene + ")");
        return;
    }
    c.info.robot = world_->addRobot();
    c.info.calibration = noise_.calibration();
    // As on the real server, a new robot appears in the air above the field
    // and drops until its agent joins a team.
    world_->moveRobot(c.info.robot, kNewRobotAt, kNewRobotYawDeg, true);
}

void Server::handleInit(Client& c, const std::string& team, int unum) {
    if (c.info.robot < 0) {
        complain(c, "init before the scene message ignored");
        return;
    }
    if (c.info.unum > 0) {
        complain(c, "second init ignored");
        return;
    }
    // The first team name plays the left half, the second the right.
    Side side;
    if (teams_[0].empty() || teams_[0] == team) side = Side::Left;
    else if (teams_[1].empty() || teams_[1] == team) side = Side::Right;
    else {
        drop(c, "refused: team " + logExcerpt(team) + " would be a third team (" + logExcerpt(teams_[0]) + " and " +
                    logExcerpt(teams_[1]) + " play)");
        return;
    }
    auto taken = [&](int n) { return findRobot(side, n) != nullptr; };
    if (unum == 0) {
        for (int n = 1; n <= kPlayersPerTeam && unum == 0; ++n)
            if (!taken(n)) unum = n;
        if (unum == 0) {
            drop(c, "refused: team " + logExcerpt(team) + " already has " + std::to_string(kPlayersPerTeam) + " players");
            return;
        }
    } else if (unum > kPlayersPerTeam) {
        drop(c, "refused: uniform number " + std::to_string(unum) + " is beyond " + std::to_string(kPlayersPerTeam));
        return;
    } else if (taken(unum)) {
        drop(c, "refused: uniform number " + std::to_string(unum) + " of team " + logExcerpt(team) + " is taken");
        return;
    }
    teams_[side == Side::Left ? 0 : 1] = team;
    c.info.side = side;
    c.info.team = team;
    c.info.unum = unum;
    placeAtJoin(c);
    log_ << "fieldsim: " << c.label() << " joined, plays " << sideName(side) << "\n";
}

// A first spot in the own half, in a row across the field; agents beam to
// their own spot before kick-off.
void Server::placeAtJoin(Client& c) {
    const double sx = c.info.side == Side::Left ? 1 : -1;
    world_->placeRobot(c.info.robot, sx * -opt_.field.length / 4, sx * (c.info.unum - 6) * 0.5,
                       c.info.side == Side::Left ? 0 : 180);
}

void Server::handleBeam(Client& c, double x, double y, double rotDeg) {
    if (c.info.unum == 0) {
        complain(c, "beam before init ignored");
        return;
    }
    if (!referee_.beamAllowed()) {
        complain(c, std::string("beam ignored in play mode ") + playModeName(referee_.mode()));
        return;
    }
    if (!withinPlaceBounds(opt_.field, x, y)) {
        char where[80];
        std::snprintf(where, sizeof where, "(%g, %g)", x, y);
        complain(c, std::string("beam to ") + where + " beyond the field and its margin refused");
        return;
    }
    rotDeg = oneTurnDeg(rotDeg);
    // Each team beams in its own frame, with its own half at x < 0; the
    // right team's frame is the field turned by 180 degrees.
    double fx = x, fy = y, yaw = rotDeg;
    if (c.info.side == Side::Right) {
        fx = -x;
        fy = -y;
        yaw = rotDeg + 180;
    }
    // The real server displaces every beam a little, afresh each time, and
    // applies it each time it is sent: the robot keeps its joint angles and
    // hangs with its torso at a fixed height until it lands.
    if (opt_.beamNoise) {
        std::uniform_real_distribution<double> shift(-kBeamNoiseMetres, kBeamNoiseMetres);
        std::uniform_real_distribution<double> turn(-kBeamNoiseDeg, kBeamNoiseDeg);
        fx += shift(placeRng_);
        fy += shift(placeRng_);
        yaw += turn(placeRng_);
    }
    world_->beamRobot(c.info.robot, fx, fy, yaw);
    c.beamedThisCycle = true;
}

}  // namespace fieldsim
