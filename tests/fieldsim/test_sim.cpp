// The match without sockets (sim.h) against the lock-step server: the same
// seed and the same answers give the same match log and the same perception
// texts, byte for byte, one a side and eleven a side. The scripted agents
// answer with velocities drawn from the hash of the perception text they
// answer, so every byte of every perception, the vision noise and the beams
// are in the log too; and they speak, so the relay's order and hear items are.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "robot_model.h"
#include "scripted.h"
#include "server.h"
#include "sim.h"

using namespace fieldsim_test;

namespace {

uint64_t fnv1a(const std::string& s, uint64_t h = 0xcbf29ce484222325ULL) {
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
    return h;
}

// What the k-th answer begins with: a say from every agent every third
// cycle (several of both teams in one cycle), plain messages and those at
// the edges of what is relayed, dropped, or loses the rest of the answer.
std::string sayIn(int k, int unum, bool left) {
    if ((k + unum) % 3 != 0) return "";
    const std::string me = (left ? "B" : "R") + std::to_string(unum);
    switch ((k / 3 + unum) % 10) {
    case 0: return "(say " + me + "k" + std::to_string(k) + ")";
    case 1: return std::string("(say !#$%&*+,-./:;<=>?@[") + (left ? "B" : "R") + ")";   // 20 characters
    case 2: return "(say \\]^_`{|}~" + me + ")";
    case 3: return "(say 'ab'" + me + ")";                        // heard: ab
    case 4: return "(say \"q" + me + "\")";                       // heard: qB1
    case 5: return "(say abcdefghijklmnopqrstu)";                 // 21: dropped
    case 6: return "(say " + me + ")x)";                          // heard, the rest of the answer lost
    case 7: return "(say " + me + "(x)";                          // left open: all of the answer lost
    case 8: return "(say " + me + "a)(say " + me + "b)";          // the others hear the first, the speaker the last
    default: return "(say \"a b\")";                              // a space: dropped
    }
}

// The answer to the k-th perception of the match: a say now and then,
// flailing velocities from the text's hash, and a beam now and then
// (honoured before the kick-off).
std::string answerTo(const std::string& msg, int k, int unum, bool left) {
    uint64_t h = fnv1a(msg);
    std::string out = sayIn(k, unum, left);
    char buf[64];
    if (k % 25 == 0) {
        std::snprintf(buf, sizeof buf, "(beam %.2f %.2f 0)", -0.2 - 0.5 * ((unum - 1) / 4), 0.45 * ((unum - 1) % 4) - 0.65);
        out += buf;
    }
    for (int j = 0; j < kJointCount; ++j) {
        h = h * 6364136223846793005ULL + 1442695040888963407ULL;
        std::snprintf(buf, sizeof buf, "(%s %.2f)", kJoints[j].effector, static_cast<double>((h >> 33) % 601) / 100 - 3);
        out += buf;
    }
    return out;
}

const std::vector<PushEvent> kPushes = {PushEvent{2.0, 2, "left", Vec3{6, 0, 0}},
                                        PushEvent{2.5, 1, "right", Vec3{0, -5, 0}}};

std::string readAndRemove(const std::string& path) {
    std::ifstream in(path);
    std::string log((std::istreambuf_iterator<char>(in)), {});
    std::remove(path.c_str());
    return log;
}

// The match log, and per robot (team and number order) a hash of all its
// perception texts of the match; the hear items counted by what they carry.
struct Match {
    std::string log;
    std::vector<uint64_t> texts;
    std::map<std::string, int> heard;
};

void countHeard(const std::string& m, std::map<std::string, int>& heard) {
    for (size_t at = m.find("(hear "); at != std::string::npos; at = m.find("(hear ", at + 1)) {
        ++heard["items"];
        const std::string item = m.substr(at, m.find(')', at) - at + 1);
        for (const char* what : {"(hear Blue", "(hear Red", " self ", " ab)", "!#$%&*+,-./:;<=>?@[B)", " \\]^_`{|}~R",
                                 "abcdefghijklmnopqrst", "a b", "(x", "x)", "early"})
            if (item.find(what) != std::string::npos) ++heard[what];
    }
}

Match serverMatch(int perTeam, double seconds, uint64_t seed) {
    const std::string path = tempPath("fieldsim_sim_server_" + std::to_string(perTeam));
    ServerOptions o;
    o.lockstep = true;
    o.waitAgents = 2 * perTeam;
    o.seed = seed;
    o.endAfter = seconds;
    o.referee.kickOffAfter = 1;
    o.pushes = kPushes;
    o.logPath = path;
    Match match;
    {
        ServerRun s(o);
        struct Peer {
            std::unique_ptr<Agent> agent;
            std::string team;
            int unum = 0, inMatch = 0;
            bool joined = false, done = false;
            uint64_t texts = 0xcbf29ce484222325ULL;
        };
        std::vector<Peer> peers;
        for (int t = 0; t < 2; ++t)
            for (int u = 1; u <= perTeam; ++u) {
                Peer p{std::make_unique<Agent>(s.port()), t == 0 ? "Blue" : "Red", u};
                p.agent->send("(scene rsg/agent/nao/nao.rsg)");
                peers.push_back(std::move(p));
            }
        const auto until = Clock::now() + std::chrono::seconds(120);
        for (size_t done = 0; done < peers.size() && Clock::now() < until;) {
            bool any = false;
            for (Peer& p : peers) {
                if (p.done) continue;
                while (auto m = p.agent->receive(0)) {
                    any = true;
                    if (m->rfind("(time (now 0.000))", 0) == 0) {
                        // Before the clock starts: join, then only answer;
                        // what is said then is not relayed.
                        p.agent->send(p.joined ? "(say early)(syn)"
                                               : "(init (unum " + std::to_string(p.unum) + ")(teamname " + p.team + "))(say early)");
                        p.joined = true;
                        continue;
                    }
                    p.texts = fnv1a(*m, p.texts);
                    countHeard(*m, match.heard);
                    p.agent->send(answerTo(*m, ++p.inMatch, p.unum, p.team == "Blue"));
                }
                if (p.agent->closedByServer(0)) {
                    p.done = true;
                    ++done;
                }
            }
            if (!any) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        s.waitForEnd();
        for (const Peer& p : peers) match.texts.push_back(p.texts);
    }
    match.log = readAndRemove(path);
    return match;
}

Match simMatch(int perTeam, double seconds, uint64_t seed, int threads) {
    const std::string path = tempPath("fieldsim_sim_" + std::to_string(perTeam));
    SimOptions o;
    o.left = o.right = perTeam;
    o.leftTeam = "Blue";
    o.rightTeam = "Red";
    o.seed = seed;
    o.referee.kickOffAfter = 1;
    o.pushes = kPushes;
    o.physicsThreads = threads;
    o.logPath = path;
    Match match;
    {
        Sim sim(o);
        match.texts.assign(sim.robots(), 0xcbf29ce484222325ULL);
        for (int i = 0; i < sim.robots(); ++i) sim.reply(i, "(say early)");   // before the first cycle: not relayed
        const long cycles = std::lround(seconds / kCycle);
        for (int k = 1; k <= cycles; ++k) {
            sim.step();
            for (int i = 0; i < sim.robots(); ++i) {
                match.texts[i] = fnv1a(sim.perception(i), match.texts[i]);
                countHeard(sim.perception(i), match.heard);
                sim.reply(i, answerTo(sim.perception(i), k, sim.robotState(i).unum, sim.robotState(i).side == Side::Left));
            }
        }
        std::ostringstream out;
        sim.finishLog(out);
    }
    match.log = readAndRemove(path);
    return match;
}

}  // namespace

TEST(Sim, GivesTheLockstepServersMatchLogByteForByte) {
    struct Case {
        int perTeam;
        double seconds;
        int simThreads;
    };
    for (const Case& k : {Case{1, 20, 1}, Case{11, 4, 1}, Case{11, 4, 2}}) {
        SCOPED_TRACE(std::to_string(k.perTeam) + " a side, " + std::to_string(k.simThreads) + " physics threads");
        const Match serverRun = serverMatch(k.perTeam, k.seconds, 11);
        const Match simRun = simMatch(k.perTeam, k.seconds, 11, k.simThreads);
        const std::string& server = serverRun.log;
        const std::string& sim = simRun.log;
        ASSERT_NE(server.find("\"summary\""), std::string::npos);
        ASSERT_GT(server.size(), 1000u);
        EXPECT_EQ(fnv1a(server), fnv1a(sim));
        EXPECT_EQ(serverRun.texts, simRun.texts);
        EXPECT_EQ(serverRun.heard, simRun.heard);
        // They spoke and were heard: both teams, the edge messages whole; the
        // dropped ones and what followed a broken say never.
        auto heard = serverRun.heard;
        for (const char* what : {"(hear Blue", "(hear Red", " self ", " ab)", "!#$%&*+,-./:;<=>?@[B)", " \\]^_`{|}~R"})
            EXPECT_GT(heard[what], 0) << what;
        for (const char* what : {"abcdefghijklmnopqrst", "a b", "(x", "x)", "early"}) EXPECT_EQ(heard[what], 0) << what;
        if (server != sim) {
            size_t i = 0;
            while (i < server.size() && i < sim.size() && server[i] == sim[i]) ++i;
            ADD_FAILURE() << "first difference at byte " << i << ":\nserver: " << server.substr(i > 200 ? i - 200 : 0, 400)
                          << "\nsim:    " << sim.substr(i > 200 ? i - 200 : 0, 400);
        }
    }
}

namespace {
// Cycles of one robot flailing as the scripted agents do, its perception texts joined.
std::string flail(Sim& sim, int cycles, int from) {
    std::string all;
    for (int k = from; k < from + cycles; ++k) {
        sim.step();
        for (int i = 0; i < sim.robots(); ++i) {
            all += sim.perception(i);
            sim.reply(i, answerTo(sim.perception(i), k, 1, sim.robotState(i).side == Side::Left));
        }
    }
    return all;
}
}  // namespace

TEST(Sim, RestoreReplaysTheMatchBitForBit) {
    SimOptions o;
    o.left = 2;
    o.right = 1;
    o.referee.kickOffAfter = 0.5;
    Sim sim(o);
    flail(sim, 120, 1);   // fallen robots, a kick-off, moving joints
    auto snap = sim.snapshot();
    const std::string first = flail(sim, 151, 121);   // ends where the relay's state differs from the snapshot's
    sim.restore(*snap);
    const std::string again = flail(sim, 151, 121);
    EXPECT_EQ(first, again);

    Sim other(o);
    EXPECT_THROW(other.restore(*snap), std::invalid_argument);
}

TEST(Sim, PlacesARobotWithTheJointAnglesAsked) {
    SimOptions o;
    Sim sim(o);
    double deg[kJointCount];
    const RobotModel& m = naoModel();
    for (int j = 0; j < kJointCount; ++j) deg[j] = 0.3 * m.joints[j].minDeg + 0.5 * m.joints[j].maxDeg;
    Pose torso;
    torso.pos = {1, 2, 0.6};
    yawRotation(0.5, torso.R);
    sim.placeRobot(0, torso, deg);
    for (int j = 0; j < kJointCount; ++j)
        EXPECT_NEAR(sim.world().jointAngleDeg(0, j), deg[j], 1e-6) << kJoints[j].perceptor;
    const Pose p = sim.world().torsoPose(0);
    EXPECT_NEAR(p.pos.x, 1, 1e-9);
    EXPECT_NEAR(p.pos.y, 2, 1e-9);
    EXPECT_NEAR(yawDeg(p), 0.5 * 180 / kPi, 1e-6);
}

TEST(Sim, RefusesOptionsThatMakeNoMatch) {
    for (auto change : {+[](SimOptions& o) { o.left = 0; }, +[](SimOptions& o) { o.right = 12; },
                        +[](SimOptions& o) { o.physicsThreads = 0; }}) {
        SimOptions o;
        change(o);
        EXPECT_THROW(Sim{o}, std::invalid_argument);
    }
}

// The ball's advance stops at the goal line of the field played, not of the
// small one: on 30 x 20 a ball at x = 10 has come 10 m.
TEST(Sim, CountsTheBallsAdvanceOnTheFieldItPlays) {
    SimOptions o;
    o.field.length = 30;
    o.field.width = 20;
    o.field.goalWidth = 2.1;
    Sim sim(o);
    sim.step();
    const Vec3 torso = sim.world().torsoPose(sim.worldIndex(0)).pos;
    sim.placeBall(torso);   // inside the torso: the left team touched it last
    sim.step();
    ASSERT_TRUE(sim.robotState(0).touchedBall);
    sim.placeBall({10, 0, 0.042});
    sim.step();
    EXPECT_NEAR(sim.summary()["summary"]["teams"]["left"]["ball_advance"].get<double>(), 10, 0.05);
}
