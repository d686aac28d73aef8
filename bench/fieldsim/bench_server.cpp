// The server's share of a cycle: reading an agent's answer, writing a
// perception, and one whole lock-step cycle over loopback with 1, 2 and 22
// agents (physics, referee, perceptions, sockets).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "framing.h"
#include "perception.h"
#include "server.h"

namespace {

using namespace fieldsim;

// What the agent sends every playing cycle: 22 joint velocities.
std::string agentAnswer() {
    std::string s;
    char buf[32];
    for (int j = 0; j < kJointCount; ++j) {
        std::snprintf(buf, sizeof buf, "(%s %g)", kJoints[j].effector, 0.0123 * (j + 1));
        s += buf;
    }
    return s;
}

void BM_ParseAgentAnswer(benchmark::State& state) {
    const std::string body = "(beam -4.5 0 0)" + agentAnswer();
    for (auto _ : state) benchmark::DoNotOptimize(parseCommands(body));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_ParseAgentAnswer);

void BM_WritePerceptionWithVision(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    World world(FieldGeometry{});
    std::vector<AgentInfo> agents(n);
    std::vector<const AgentInfo*> everyone;
    for (int i = 0; i < n; ++i) {
        agents[i].robot = world.addRobot();
        agents[i].unum = i % 11 + 1;
        agents[i].side = i < 11 ? Side::Left : Side::Right;
        agents[i].team = i < 11 ? "Blue" : "Red";
        // Everybody in front of robot 0, so that its vision lists them all.
        world.placeRobot(agents[i].robot, i == 0 ? -5.0 : -3.0 + 0.2 * i, i == 0 ? 0 : (i % 2 ? 1.0 : -1.0), 0);
        everyone.push_back(&agents[i]);
    }
    world.step();
    VisionNoise noise(1);
    PerceptionText text;
    GameInfo game;
    for (auto _ : state) {
        writePerception(text, world, agents[0], everyone, game, true, VisionConfig{}, &noise);
        benchmark::DoNotOptimize(text.str().data());
    }
    state.counters["bytes"] = static_cast<double>(text.str().size());
}
BENCHMARK(BM_WritePerceptionWithVision)->Arg(1)->Arg(22);

// A scripted agent that answers every perception at once.
class Agent {
public:
    explicit Agent(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::perror("connect");
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Agent() { ::close(fd_); }
    void send(const std::string& body) {
        std::string f;
        appendFrame(f, body);
        (void)!::send(fd_, f.data(), f.size(), MSG_NOSIGNAL);
    }
    bool receive(std::string& body) {
        char len[4];
        if (!readAll(len, 4)) return false;
        const auto* b = reinterpret_cast<unsigned char*>(len);
        body.resize(size_t(b[0]) << 24 | size_t(b[1]) << 16 | size_t(b[2]) << 8 | b[3]);
        return readAll(body.data(), body.size());
    }

    // Whether a message (or the end) is waiting, within ms.
    bool waiting(int ms) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }
    // Reads everything that arrives until the server is quiet for 100 ms.
    void drain(std::string& body) {
        while (waiting(100) && receive(body)) {
        }
    }
    void shutdown() { ::shutdown(fd_, SHUT_RDWR); }

private:
    bool readAll(char* p, size_t n) {
        while (n > 0) {
            const ssize_t got = ::recv(fd_, p, n, 0);
            if (got <= 0) return false;
            p += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    int fd_ = -1;
};

// A monitor that reads the scene stream as fast as it comes.
class Monitor {
public:
    explicit Monitor(int port) : agent_(port) {
        thread_ = std::thread([this] {
            std::string body;
            while (agent_.receive(body)) {
            }
        });
    }
    ~Monitor() {
        agent_.shutdown();
        thread_.join();
    }

private:
    Agent agent_;
    std::thread thread_;
};

// One whole cycle of n agents that answer at once: lock-step (the answer
// starts the next cycle) or sync mode (each answer ends with (syn)), with or
// without a monitor reading the scene stream.
void serverCycle(benchmark::State& state, bool sync, bool monitor, int physicsThreads = 1) {
    const int n = static_cast<int>(state.range(0));
    ServerOptions o;
    o.physicsThreads = physicsThreads;
    o.host = "127.0.0.1";
    o.port = 0;
    o.lockstep = !sync;
    o.sync = sync;
    o.waitAgents = sync ? 0 : n;
    o.quiet = true;
    o.monitor = monitor;
    o.monitorPort = 0;
    o.referee.startMode = PlayMode::PlayOn;
    o.referee.halfTime = 1e6;
    std::ostringstream log, out;
    Server server(o, log, out);
    std::thread thread([&] { server.run(); });
    std::unique_ptr<Monitor> watcher;
    if (monitor) watcher = std::make_unique<Monitor>(server.monitorPort());

    std::vector<std::unique_ptr<Agent>> agents;
    std::string msg;
    auto init = [&](int i) { return std::string("(init (unum 0)(teamname ") + (i < 11 ? "Blue" : "Red") + "))"; };
    if (!sync) {
        for (int i = 0; i < n; ++i) {
            agents.push_back(std::make_unique<Agent>(server.port()));
            agents.back()->send("(scene rsg/agent/nao/nao.rsg)");
            agents.back()->receive(msg);
            agents.back()->send(init(i));
        }
    } else {
        // The clock runs from the start: every agent answers whatever it got
        // until all have joined, then stays silent while the last
        // perceptions are read, so that each answer below answers the latest.
        for (int i = 0; i < n; ++i) {
            agents.push_back(std::make_unique<Agent>(server.port()));
            agents.back()->send("(scene rsg/agent/nao/nao.rsg)");
        }
        std::vector<int> got(n, 0);
        for (int joined = 0; joined < n;) {
            for (int i = 0; i < n; ++i) {
                if (!agents[i]->waiting(1)) continue;
                bool numbered = false;
                while (agents[i]->waiting(0) && agents[i]->receive(msg))
                    numbered = numbered || msg.find("(unum ") != std::string::npos;
                if (numbered) ++joined;
                agents[i]->send((got[i]++ == 0 ? init(i) : std::string()) + "(syn)");
            }
        }
        for (auto& a : agents) a->drain(msg);
    }
    const std::string answer = agentAnswer() + (sync ? "(syn)" : "");
    auto cycle = [&] {
        for (auto& a : agents) a->send(answer);
        for (auto& a : agents) a->receive(msg);
    };
    // Past the joining: the clock runs and each answer starts the next cycle.
    for (int i = 0; i < 100; ++i) cycle();
    for (auto _ : state) cycle();
    state.SetItemsProcessed(state.iterations());

    server.stop();
    agents.clear();
    thread.join();
}

void BM_LockstepCycle(benchmark::State& state) { serverCycle(state, false, false); }
BENCHMARK(BM_LockstepCycle)->Arg(1)->Arg(2)->Arg(22)->Unit(benchmark::kMillisecond)->UseRealTime();

// With two physics threads the perceptions are also written beside the step.
void BM_LockstepCycleThreads(benchmark::State& state) {
    serverCycle(state, false, false, static_cast<int>(state.range(1)));
}
BENCHMARK(BM_LockstepCycleThreads)
    ->ArgNames({"agents", "threads"})
    ->Args({22, 1})
    ->Args({22, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SyncCycle(benchmark::State& state) { serverCycle(state, true, false); }
BENCHMARK(BM_SyncCycle)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The scene stream's share: a monitor connected.
void BM_LockstepCycleWatched(benchmark::State& state) { serverCycle(state, false, true); }
BENCHMARK(BM_LockstepCycleWatched)->Arg(1)->Arg(22)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SyncCycleWatched(benchmark::State& state) { serverCycle(state, true, true); }
BENCHMARK(BM_SyncCycleWatched)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
