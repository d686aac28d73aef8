// The monitor port over loopback: trainer commands checked through what an
// agent perceives and what the match log says, and monitors that misbehave.
// The scene stream itself is checked by monitor_stream.py.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "scripted.h"
#include "server.h"

using nlohmann::json;

using namespace fieldsim_test;

namespace {

ServerOptions lockstep(PlayMode start, const std::string& logPath) {
    ServerOptions o;
    o.lockstep = true;
    o.waitAgents = 1;
    o.deadlineMs = 5000;
    o.vision.noise = false;
    o.visionInterval = 1;             // vision in every perception
    o.referee.kickOffAfter = 1000;    // no kick-off of its own
    o.referee.kickOffTimeout = 1000;
    o.referee.startMode = start;
    o.logPath = logPath;
    o.monitor = true;
    o.monitorPort = 0;
    return o;
}


std::vector<json> cyclesOf(const std::string& path) {
    std::vector<json> out;
    std::ifstream in(path);
    std::string l;
    while (std::getline(in, l)) {
        json j = json::parse(l);
        if (!j.contains("summary")) out.push_back(std::move(j));
    }
    return out;
}

std::string item(const std::string& msg, const std::string& re) {
    std::smatch m;
    return std::regex_search(msg, m, std::regex(re)) ? m[1].str() : "";
}
double now(const std::string& msg) { return std::atof(item(msg, "\\(now ([-0-9.]+)\\)").c_str()); }
std::string mode(const std::string& msg) { return item(msg, "\\(pm ([A-Za-z_]+)\\)"); }
// Distance and horizontal angle of the ball in the vision of msg.
std::optional<std::pair<double, double>> ball(const std::string& msg) {
    std::smatch m;
    if (!std::regex_search(msg, m, std::regex("\\(B \\(pol ([-0-9.]+) ([-0-9.]+) ([-0-9.]+)\\)\\)"))) return std::nullopt;
    return std::make_pair(std::atof(m[1].str().c_str()), std::atof(m[2].str().c_str()));
}
double accZ(const std::string& msg) { return std::atof(item(msg, "\\(ACC \\(n torso\\) \\(a [-0-9.]+ [-0-9.]+ ([-0-9.]+)\\)").c_str()); }

const json* robot(const json& cycle, const std::string& team, int unum) {
    for (const json& r : cycle["robots"])
        if (r["team"] == team && r["unum"] == unum) return &r;
    return nullptr;
}

int count(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

// One joined agent (left 1, placed at (-3, -2.5) facing +x by init) and one
// monitor. The trainer command goes out while the agent answers the
// perception of time T; the real server shows it first at T + 0.04.
struct Played {
    std::vector<std::string> perceptions;   // from T on
    std::vector<json> cycles;               // match log
    double sentAt = 0;                      // T
    std::string log;                        // the server's log lines
};

Played play(PlayMode start, const std::string& command, int cycles) {
    const std::string path = tempPath("fieldsim_trainer_log");
    Played out;
    {
        ServerRun s(lockstep(start, path));
        Agent agent(s.port()), mon(s.monitorPort());
        agent.send("(scene rsg/agent/nao/nao.rsg)");
        agent.receive();
        agent.send("(init (unum 1)(teamname Blue))");
        for (int i = 0; i < 10; ++i) {   // let the robot settle on its feet
            agent.settle(150);
            agent.send("(syn)");
        }
        const std::string msg = agent.settle(150);
        out.sentAt = now(msg);
        out.perceptions.push_back(msg);
        // The command is in the server's socket before the answer that ends
        // the cycle (loopback delivers it within send), and the server reads
        // the monitors after the answers: it belongs to this cycle.
        mon.send(command);
        for (int i = 0; i < cycles; ++i) {
            agent.send("(syn)");
            out.perceptions.push_back(agent.receive().value_or(""));
        }
        s.finish();
        out.log = s.log();
    }
    out.cycles = cyclesOf(path);
    std::remove(path.c_str());
    return out;
}

// The cycle record of server time t.
const json& at(const Played& p, double t) {
    for (const json& c : p.cycles)
        if (std::fabs(c["t"].get<double>() - t) < 1e-6) return c;
    static const json none = json::object();
    return none;
}

}  // namespace

// Each trainer command takes effect in the perception of T + 0.04, as on the
// real server, and the match log notes it in that cycle.
TEST(Trainer, CommandsChangeTheGameOneCycleLate) {
    struct Case {
        const char* command;
        PlayMode start;
        int cycles;
        const char* modeAfter;   // play mode perceived from T + 0.04 on
        std::function<void(const Played&)> check;
    };
    const Case cases[] = {
        {"(kickOff Left)", PlayMode::BeforeKickOff, 10, "KickOff_Left",
         [](const Played& p) {
             // The game time runs from the kick-off on.
             EXPECT_EQ(item(p.perceptions[2], "\\(t ([0-9.]+)\\)"), "0.020") << p.perceptions[2];
             EXPECT_EQ(item(p.perceptions.back(), "\\(t ([0-9.]+)\\)"), "0.180");
         }},
        {"(playMode PlayOn)", PlayMode::BeforeKickOff, 5, "PlayOn", [](const Played&) {}},
        {"(ball (pos 1 0.5 0.042)(vel 1.5 0 0))", PlayMode::PlayOn, 40, "PlayOn",
         [](const Played& p) {
             const json& c = at(p, p.sentAt + 0.04);
             ASSERT_TRUE(c.contains("ball"));
             EXPECT_NEAR(c["ball"][0].get<double>(), 1.02, 0.03) << c;
             EXPECT_NEAR(c["ball"][1].get<double>(), 0.5, 0.01) << c;
             EXPECT_GT(p.cycles.back()["ball"][0].get<double>(), 1.3) << "the ball rolls on";
             // Seen from (-3, -2.5): 5 m away at first, farther as it rolls off.
             const auto first = ball(p.perceptions[2]), last = ball(p.perceptions.back());
             ASSERT_TRUE(first && last);
             EXPECT_NEAR(first->first, 5.0, 0.15);
             EXPECT_GT(last->first, first->first + 0.3);
         }},
        {"(agent (team Left)(unum 1)(move -1 -1 0.385 0))", PlayMode::PlayOn, 10, "PlayOn",   // heading 90 + 0
         [](const Played& p) {
             const json* r = robot(at(p, p.sentAt + 0.04), "left", 1);
             ASSERT_TRUE(r);
             EXPECT_NEAR((*r)["x"].get<double>(), -1, 0.02);
             EXPECT_NEAR((*r)["y"].get<double>(), -1, 0.02);
             EXPECT_NEAR((*r)["yaw"].get<double>(), 90, 1);
             const json* before = robot(at(p, p.sentAt + 0.02), "left", 1);
             ASSERT_TRUE(before);
             EXPECT_NEAR((*before)["x"].get<double>(), -3, 0.05) << "not one cycle early";
             // Facing +y at (-1, -1): the ball at the centre lies ahead and to the right.
             const auto b = ball(p.perceptions.back());
             ASSERT_TRUE(b);
             EXPECT_NEAR(b->first, 1.5, 0.1);
             EXPECT_NEAR(b->second, -45, 5);
         }},
        {"(agent (team Left)(unum 1)(pos -3 -2.5 0.39)(rot 0 -25 -90))", PlayMode::PlayOn, 100, "PlayOn",
         [](const Played& p) {
             // Tilted 25 degrees backward, facing +x still: it falls on its back.
             const json* r = robot(at(p, p.sentAt + 0.04), "left", 1);
             ASSERT_TRUE(r);
             EXPECT_NEAR((*r)["yaw"].get<double>(), 0, 2);
             EXPECT_FALSE((*r)["down"].get<bool>());
             const json* end = robot(p.cycles.back(), "left", 1);
             ASSERT_TRUE(end);
             EXPECT_TRUE((*end)["down"].get<bool>());
             EXPECT_LT((*end)["x"].get<double>(), -3.05) << "it fell backward";
             EXPECT_LT(std::fabs(accZ(p.perceptions.back())), 5) << "lying: gravity no longer along the torso";
         }},
        {"(ball (pos -2 -2.5 0.042))(dropBall)", PlayMode::KickOff_Left, 5, "PlayOn",
         [](const Played& p) {
             // The robot stood 1 m from where the ball went: it is put 2.5 m away.
             const json& c = at(p, p.sentAt + 0.04);
             const json* r = robot(c, "left", 1);
             ASSERT_TRUE(r);
             const double d = std::hypot((*r)["x"].get<double>() - c["ball"][0].get<double>(),
                                         (*r)["y"].get<double>() - c["ball"][1].get<double>());
             EXPECT_NEAR(d, 2.5, 0.03) << c;
             EXPECT_NEAR((*r)["x"].get<double>(), -4.5, 0.03);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Played p = play(c.start, c.command, c.cycles);
        ASSERT_EQ(p.perceptions.size(), static_cast<size_t>(c.cycles + 1));
        EXPECT_EQ(mode(p.perceptions[1]), playModeName(c.start)) << "applied one cycle early";
        EXPECT_EQ(mode(p.perceptions[2]), c.modeAfter);
        EXPECT_NEAR(now(p.perceptions[2]), p.sentAt + 0.04, 1e-6);
        const json& cycle = at(p, p.sentAt + 0.04);
        ASSERT_TRUE(cycle.contains("trainer")) << "the match log notes the command: " << cycle;
        EXPECT_EQ(cycle["pm"], c.modeAfter);
        std::string noted;
        for (const json& t : cycle["trainer"]) noted += t.get<std::string>();
        EXPECT_EQ(noted, c.command);
        int notes = 0;
        for (const json& k : p.cycles) notes += k.contains("trainer");
        EXPECT_EQ(notes, 1);
        c.check(p);
    }
}

// An agent command holds as many steps as a message: the log lines and the
// match log get it cut as refused ones are (60 characters and "...").
TEST(Trainer, LongCommandsAreCutInTheLog) {
    std::string steps;
    for (int i = 0; i < 200; ++i) steps += "(pos -3 -2.5 0.4)(rot 0 0 " + std::to_string(i % 90) + ")";
    const Played p = play(PlayMode::PlayOn, "(agent (team Left)(unum 1)" + steps + ")(agent (team Right)(unum 1)" +
                                                steps + ")",
                          3);
    const std::string cut = "(agent (team Left)(unum 1)(pos -3 -2.5 0.4)(rot 0 0 0)(pos -";
    EXPECT_EQ(count(p.log, "fieldsim: trainer: " + cut + "...\n"), 1) << p.log;
    EXPECT_EQ(count(p.log, "fieldsim: trainer command ignored: no robot 1 on the right: (agent (team Right)"), 1) << p.log;
    std::istringstream lines(p.log);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 130u) << line;
    bool noted = false;
    for (const json& c : p.cycles)
        if (c.contains("trainer")) {
            EXPECT_EQ(c["trainer"], json::array({cut + "..."}));
            noted = true;
        }
    EXPECT_TRUE(noted);
}

// A command the server cannot carry out costs one log line and changes nothing.
TEST(Trainer, BadCommandsAreRefusedWithOneLineEach) {
    const char* bad[] = {
        "(kickOff Middle)",
        "(playMode Flying)",
        "(playMode offside_left)",                              // a real mode fieldsim does not play
        "(ball (pos 1 2))",
        "(ball (pos 1e6 0 0.042))",                             // finite, but far off the field
        "(ball (pos 1 1 -3))",
        "(ball (vel 300 0 0))",
        "(ball (pos nan 0 0.042))",
        "(ball)",
        "(agent (team Left)(pos 0 0 0.4))",                     // no number
        "(agent (team Up)(unum 1)(pos 0 0 0.4))",
        "(agent (team Left)(unum 1)(rot 1e9 0 0))",
        "(agent (team Left)(unum 1)(move 0 0 0.4))",            // no heading
        "(agent (team Left)(unum 1)(pos 0 60 0.4))",
        "(agent (team Left)(unum 1))",
        "(agent (team Right)(unum 1)(pos 0 0 0.4))",            // nobody plays there
        "(dropBall now)",
        "(dance)",
        "((kickOff Left))",
        "kickOff Left",
    };
    std::string all;
    for (const char* b : bad) all += b;
    // Sent one at a time, each in its own message.
    const std::string path = tempPath("fieldsim_trainer_bad_log");
    std::string log;
    {
        ServerRun s(lockstep(PlayMode::BeforeKickOff, path));
        Agent agent(s.port()), mon(s.monitorPort());
        agent.send("(scene rsg/agent/nao/nao.rsg)");
        agent.receive();
        agent.send("(init (unum 1)(teamname Blue))");
        for (const char* b : bad) {
            mon.send(b);
            agent.receive();
            agent.send("(syn)");
            std::this_thread::sleep_for(std::chrono::milliseconds(25));   // at most 5 lines a second
            agent.receive();
            agent.send("(syn)");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        for (int i = 0; i < 5; ++i) {
            agent.receive();
            agent.send("(syn)");
        }
        EXPECT_TRUE(mon.receive(1000)) << "the monitor is still served";
        s.finish();
        log = s.log();
    }
    const auto cycles = cyclesOf(path);
    std::remove(path.c_str());
    EXPECT_EQ(count(log, "trainer command ignored"), static_cast<int>(std::size(bad))) << log;
    EXPECT_EQ(count(log, "monitor 1: trainer command ignored"), static_cast<int>(std::size(bad)) - 1)
        << "all but the robot nobody plays are refused as they arrive";
    EXPECT_EQ(count(log, "dropped monitor"), 0) << log;
    ASSERT_FALSE(cycles.empty());
    for (const json& c : cycles) {
        EXPECT_FALSE(c.contains("trainer")) << c;
        EXPECT_EQ(c["pm"], "BeforeKickOff");
        EXPECT_NEAR(c["ball"][0].get<double>(), 0, 1e-3);
        const json* r = robot(c, "left", 1);
        ASSERT_TRUE(r);
        EXPECT_NEAR((*r)["x"].get<double>(), -3, 0.05) << c;
    }
}

// A monitor that reads nothing for the silence limit, or sends what is not
// our framing, is dropped; the agent's match and a well-behaved monitor go on.
TEST(MonitorPort, BadMonitorsAreDroppedWhileTheMatchGoesOn) {
    ServerOptions o = lockstep(PlayMode::PlayOn, "");
    o.monitorLimits.silenceMs = 300;
    ServerRun s(o);
    Agent agent(s.port());
    Agent deaf(s.monitorPort(), 4096), garbage(s.monitorPort()), good(s.monitorPort());
    agent.send("(scene rsg/agent/nao/nao.rsg)");
    agent.receive();
    agent.send("(init (unum 1)(teamname Blue))");
    agent.settle(150);
    garbage.raw("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    double last = 0;
    int goodMessages = 0;
    // Enough cycles to fill the deaf monitor's buffers, then at least the
    // silence limit twice over.
    const auto start = Clock::now();
    for (int i = 0; i < 1000 || Clock::now() - start < std::chrono::milliseconds(1500); ++i) {
        // Arms swinging: the partial scenes carry moving limbs.
        agent.send((i / 25) % 2 ? "(lae1 3)(rae1 -3)" : "(lae1 -3)(rae1 3)");
        const std::string msg = agent.receive().value_or("");
        ASSERT_FALSE(msg.empty()) << "cycle " << i;
        if (i > 0) {
            EXPECT_NEAR(now(msg) - last, 0.02, 1e-6);
        }
        last = now(msg);
        while (good.receive(0)) ++goodMessages;
    }
    EXPECT_TRUE(garbage.closedByServer());
    EXPECT_GE(goodMessages, 490);
    s.finish();
    const std::string log = s.log();
    EXPECT_EQ(count(log, "dropped monitor 1: read nothing of the scene stream for 0.3 s"), 1) << log;
    EXPECT_EQ(count(log, "dropped monitor 2: sent a frame length"), 1) << log;
    EXPECT_EQ(count(log, "dropped monitor"), 2) << log;
}

// Beyond the limit, a newcomer takes the place of the oldest monitor that
// reads nothing; with every place held by monitors that read, it is refused.
// One line a second counts either.
TEST(MonitorPort, ACrowdOfMonitorsIsHeldToTheLimit) {
    ServerOptions o = lockstep(PlayMode::PlayOn, "");
    o.waitAgents = 0;
    o.lockstep = false;   // the clock runs without agents
    o.monitorLimits.maxMonitors = 3;
    o.monitorLimits.sendBuffer = 4096;     // a deaf monitor backs up at the first scenes
    o.monitorLimits.silenceMs = 600000;    // left by making room, not by the silence limit
    ServerRun s(o);
    std::vector<std::unique_ptr<Agent>> deaf, readers;
    auto readAll = [&] {
        for (auto& m : readers)
            while (m->receive(0)) {
            }
    };
    auto wait = [&](int ms) {
        for (int k = 0; k < ms / 20; ++k) {
            readAll();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    for (int i = 0; i < 3; ++i) deaf.push_back(std::make_unique<Agent>(s.monitorPort(), 4096));
    Agent early(s.monitorPort());   // none of them has been silent for a second yet
    EXPECT_TRUE(early.closedByServer());
    for (int k = 0; k < 25; ++k) {   // full scenes, to fill their buffers soon
        for (auto& d : deaf) d->send("(reqfullstate)");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    wait(1500);   // silent: more than a second with nothing taken
    for (int i = 0; i < 3; ++i) {
        readers.push_back(std::make_unique<Agent>(s.monitorPort()));
        wait(200);
    }
    Agent late(s.monitorPort());    // every place a reader's
    EXPECT_TRUE(late.closedByServer());
    for (auto& r : readers) EXPECT_TRUE(r->receive(1000).has_value());
    wait(1200);   // the last lines are out
    s.finish();
    const std::string log = s.log();
    int madeRoom = 0;
    const std::regex line("dropped (\\d+) monitors? that read nothing, to make room for newer ones \\(3 monitors at most\\)");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) madeRoom += std::stoi((*it)[1]);
    EXPECT_EQ(madeRoom, 3) << log;
    EXPECT_EQ(count(log, "refused 1 monitor: 3 monitors connected already (the limit)"), 2) << log;
    EXPECT_EQ(count(log, "dropped monitor"), 0) << log;
}

namespace {

// A one-a-side lock-step match whose kick-off a trainer gives when the agents
// get the perception of server time 1.0 (sent before they answer it, so it
// belongs to that cycle whatever the timing). With slow, the trainer reads
// the scene stream at a tenth of the server's pace, one message per ten it
// is sent, until the match ends; then what is left, until the server closes.
struct PacedRun {
    std::string log;                     // the match log
    std::string serverLog;
    std::vector<double> sceneTimes;      // (time …) of each scene the trainer read
    bool closedByServer = false;
};

PacedRun playWithTrainer(bool slow) {
    const std::string path = tempPath(slow ? "fieldsim_paced_slow" : "fieldsim_paced_fast");
    ServerOptions o = lockstep(PlayMode::BeforeKickOff, path);
    o.waitAgents = 2;
    o.vision.noise = true;
    o.visionInterval = 3;
    o.seed = 5;
    o.endAfter = 60;   // a whole match: megabytes of scenes, more than any buffer holds
    // The trainer reads the rest once the agents are done, however busy the
    // machine: the end waits for it as long as it takes.
    o.monitorLimits.farewellMs = o.monitorLimits.farewellIdleMs = 60000;
    PacedRun out;
    {
        ServerRun s(o);
        Agent trainer(s.monitorPort());
        std::atomic<long> cycles{0};
        std::atomic<bool> over{false};
        std::thread reader([&] {
            long next = 0;
            for (;;) {
                while (slow && !over && cycles < next) std::this_thread::sleep_for(std::chrono::microseconds(200));
                const bool end = over;   // then it reads until the server closes
                const auto m = trainer.receive(end ? 30000 : 200);
                if (m) {
                    out.sceneTimes.push_back(std::atof(item(*m, "\\(time ([0-9.]+)\\)").c_str()));
                    next = cycles + 20;   // a scene is sent every second cycle
                } else if (trainer.closed() || end) {
                    break;
                }
            }
            out.closedByServer = trainer.closed();
        });
        std::vector<std::unique_ptr<Agent>> agents;
        for (int i = 0; i < 2; ++i) {
            agents.push_back(std::make_unique<Agent>(s.port()));
            agents.back()->send("(scene rsg/agent/nao/nao.rsg)");
        }
        std::vector<int> got(2, 0);
        std::vector<bool> done(2, false);
        bool kicked = false;
        const auto until = Clock::now() + std::chrono::seconds(120);
        while ((!done[0] || !done[1]) && Clock::now() < until) {
            bool any = false;
            for (int i = 0; i < 2; ++i) {
                if (done[i]) continue;
                while (auto m = agents[i]->receive(0)) {
                    any = true;
                    if (!kicked && std::fabs(now(*m) - 1.0) < 1e-6) {
                        trainer.send("(kickOff Left)");
                        kicked = true;
                    }
                    std::string answer;
                    if (++got[i] == 1) answer = std::string("(init (unum 1)(teamname ") + (i ? "Red" : "Blue") + "))";
                    answer += (got[i] / 25) % 2 ? "(lae1 3)(rae1 -3)(lle3 1)" : "(lae1 -3)(rae1 3)(lle3 -1)";
                    agents[i]->send(answer);
                    if (i == 0) ++cycles;
                }
                if (agents[i]->closed()) done[i] = true;
            }
            if (!any) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        over = true;   // the agents have their last perception: the trainer reads the rest at once
        s.waitForEnd();
        reader.join();
        out.serverLog = s.log();
    }
    std::ifstream in(path);
    out.log.assign((std::istreambuf_iterator<char>(in)), {});
    std::remove(path.c_str());
    return out;
}

}  // namespace

// A trainer that reads the scene stream ten times slower than the server
// writes it stays connected to the end, its kick-off takes effect in the
// cycle it was meant for, and the match is the one a prompt trainer gets.
TEST(MonitorPort, ASlowTrainerIsPacedNotDropped) {
    const PacedRun slow = playWithTrainer(true), fast = playWithTrainer(false);
    EXPECT_EQ(count(slow.serverLog, "dropped monitor"), 0) << slow.serverLog;
    EXPECT_EQ(count(slow.serverLog, "fieldsim: trainer: (kickOff Left)"), 1) << slow.serverLog;
    ASSERT_GT(slow.log.size(), 1000u);
    EXPECT_TRUE(slow.log == fast.log) << "the slow trainer's match differs from the prompt one's";
    EXPECT_NE(slow.log.find("\"trainer\":[\"(kickOff Left)\"]"), std::string::npos);
    // The game clock ran from the kick-off to the end, and the slow trainer
    // saw the last of it; it was sent fewer scenes than the prompt one.
    const std::vector<json> log = [&] {
        std::vector<json> v;
        std::istringstream in(slow.log);
        for (std::string l; std::getline(in, l);) v.push_back(json::parse(l));
        return v;
    }();
    const double endTime = log[log.size() - 2]["gt"].get<double>();
    EXPECT_GT(endTime, 58.5);
    ASSERT_FALSE(slow.sceneTimes.empty());
    EXPECT_NEAR(slow.sceneTimes.back(), endTime, 0.041);
    EXPECT_TRUE(slow.closedByServer);
    EXPECT_LT(slow.sceneTimes.size(), fast.sceneTimes.size() / 2);
    EXPECT_NEAR(fast.sceneTimes.back(), endTime, 0.041);
}

// (reqfullstate) makes the next message a full scene; (killsim) ends the server.
TEST(MonitorPort, FullStateOnRequestAndKillsim) {
    ServerOptions o = lockstep(PlayMode::PlayOn, "");
    o.waitAgents = 0;
    o.lockstep = false;   // the clock runs without agents
    ServerRun s(o);
    Agent mon(s.monitorPort());
    const std::string first = mon.receive().value_or("");
    EXPECT_NE(first.find("(RSG 0 1)"), std::string::npos) << first.substr(0, 100);
    EXPECT_NE(mon.receive().value_or("").find("(RDS 0 1)"), std::string::npos);
    mon.send("(reqfullstate)");
    bool full = false;
    for (int i = 0; i < 5 && !full; ++i) full = mon.receive().value_or("").find("(RSG 0 1)") != std::string::npos;
    EXPECT_TRUE(full);
    mon.send("(killsim)");
    EXPECT_TRUE(mon.closedByServer());
    s.finish();
    EXPECT_NE(s.log().find("monitor 1 ended the simulation (killsim)"), std::string::npos) << s.log();
}
