// The real kestravine binary against a scripted server on loopback. The
// agent's default port is 3100, so these tests run only inside a private
// network namespace (scripts/test.sh sets one up).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kPort = 3100;

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string frame(const std::string& body) {
    uint32_t n = htonl(static_cast<uint32_t>(body.size()));
    return std::string(reinterpret_cast<const char*>(&n), 4) + body;
}

// One kestravine process with its output in files.
class AgentProcess {
public:
    explicit AgentProcess(std::vector<std::string> args,
                          std::vector<std::pair<std::string, std::string>> env = {}) {
        static int counter = 0;
        base_ = "/tmp/kestravine_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        pid_ = fork();
        if (pid_ == 0) {
            int out = open((base_ + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open((base_ + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            for (auto& e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(KESTRAVINE_PATH));
            for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(KESTRAVINE_PATH, argv.data());
            _exit(127);
        }
    }
    ~AgentProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        unlink((base_ + ".out").c_str());
        unlink((base_ + ".err").c_str());
    }
    // Exit status, or 128 + signal; -1 when it did not end in time.
    int wait(int ms = 5000) {
        for (int waited = 0; waited < ms; waited += 10) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    void signal(int sig) { kill(pid_, sig); }
    std::string out() const { return readFile(base_ + ".out"); }
    std::string err() const { return readFile(base_ + ".err"); }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    std::string base_;
};

// One accepted agent connection; exchanges raw bytes with it.
class Peer {
public:
    explicit Peer(int fd) : fd_(fd) {}
    ~Peer() { closeConnection(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void sendRaw(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    void send(const std::string& body) { sendRaw(frame(body)); }
    // Reads exactly n bytes; false on time-out or close.
    bool readExactly(char* buf, size_t n, int ms) {
        size_t got = 0;
        while (got < n) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, ms) != 1) return false;
            ssize_t r = recv(fd_, buf + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }
    // The next frame's body, or "<none>" if none arrived in time.
    std::string receive(int ms = 5000) {
        char h[4];
        if (!readExactly(h, 4, ms)) return "<none>";
        uint32_t n;
        std::memcpy(&n, h, 4);
        n = ntohl(n);
        std::string body(n, '\0');
        if (n && !readExactly(&body[0], n, ms)) return "<none>";
        return body;
    }
    void closeConnection() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// A scripted server: accepts agents and talks to each through its Peer; the
// shortcuts talk to the first one.
class ScriptedServer {
public:
    explicit ScriptedServer(int port = kPort) {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listen_, 16) == 0;
    }
    ~ScriptedServer() { close(listen_); }
    bool ok() const { return ok_; }
    bool accept(int ms = 5000) {
        pollfd p{listen_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return false;
        int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0) return false;
        peers.push_back(std::make_unique<Peer>(fd));
        return true;
    }
    void sendRaw(const std::string& bytes) { peers.at(0)->sendRaw(bytes); }
    void send(const std::string& body) { peers.at(0)->send(body); }
    bool readExactly(char* buf, size_t n, int ms) { return peers.at(0)->readExactly(buf, n, ms); }
    std::string receive(int ms = 5000) { return peers.at(0)->receive(ms); }
    void closeConnection() { peers.at(0)->closeConnection(); }

    std::vector<std::unique_ptr<Peer>> peers;

private:
    int listen_ = -1;
    bool ok_ = false;
};

bool haveNamespace() { return std::getenv("QUORVANE_NO_NETNS") == nullptr; }

const char* kPerception = "(time (now 1.00))(GS (t 0.00) (pm GameOver))";

// Number of effector entries in a reply (a beam command before them aside).
int entries(const std::string& reply) {
    size_t start = reply.find("(he1 ");
    if (start == std::string::npos) return 0;
    int count = 0;
    for (size_t i = start; i < reply.size(); ++i) count += reply[i] == '(';
    return reply.find("(rle6 ") == std::string::npos ? -1 : count;
}

class Shell : public testing::Test {
protected:
    void SetUp() override {
        if (!haveNamespace()) GTEST_SKIP() << "needs a private network namespace for port 3100";
        ASSERT_TRUE(server.ok()) << "port 3100 is taken";
    }
    // Accepts the next agent and completes its handshake.
    Peer& start() {
        EXPECT_TRUE(server.accept());
        if (server.peers.empty()) throw std::runtime_error("no agent connected");
        Peer& peer = *server.peers.back();
        EXPECT_EQ(peer.receive(), "(scene rsg/agent/nao/nao.rsg)");
        peer.send(kPerception);
        EXPECT_EQ(peer.receive(), "(init (unum 0)(teamname Quorvane))");
        return peer;
    }
    void start(AgentProcess&) { start(); }
    ScriptedServer server;
};

}  // namespace

TEST_F(Shell, HandshakeBytesAndDefaults) {
    AgentProcess agent({});
    ASSERT_TRUE(server.accept());
    char buf[33];
    ASSERT_TRUE(server.readExactly(buf, 33, 5000));
    EXPECT_EQ(std::string(buf, 4), std::string("\x00\x00\x00\x1d", 4));
    EXPECT_EQ(std::string(buf + 4, 29), "(scene rsg/agent/nao/nao.rsg)");
    server.send(kPerception);
    EXPECT_EQ(server.receive(), "(init (unum 0)(teamname Quorvane))");
    server.send("(time (now 1.02))(GS (t 0.00) (pm BeforeKickOff))");
    EXPECT_EQ(server.receive().rfind("(beam -4.5 0 0)(he1 0)", 0), 0u);
    server.closeConnection();
    EXPECT_EQ(agent.wait(), 0);
    EXPECT_NE(agent.out().find("\"quorvane\", a \"kestravine\" distribution"), std::string::npos);
    EXPECT_NE(agent.out().find("--port=N"), std::string::npos);
    EXPECT_NE(agent.out().find("connecting to TCP 127.0.0.1:3100\n"), std::string::npos);
}

TEST_F(Shell, TeamAndHostOptions) {
    AgentProcess agent({"-h", "--team=Red", "--hostXlocalhost", "--teamXBlue"});
    ASSERT_TRUE(server.accept());
    ASSERT_EQ(server.receive(), "(scene rsg/agent/nao/nao.rsg)");
    server.send(kPerception);
    EXPECT_EQ(server.receive(), "(init (unum 0)(teamname Blue))");
    server.closeConnection();
    EXPECT_EQ(agent.wait(), 0);
    EXPECT_NE(agent.out().find("connecting to TCP localhost:3100"), std::string::npos);
}

TEST_F(Shell, FramesSplitByteByByteAndMerged) {
    AgentProcess agent({});
    start(agent);
    for (char c : frame(kPerception)) {
        server.sendRaw(std::string(1, c));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(entries(server.receive()), 22);
    // Two frames in one write: two replies, the second frame is not lost.
    server.sendRaw(frame(kPerception) + frame(kPerception));
    EXPECT_EQ(entries(server.receive()), 22);
    EXPECT_EQ(entries(server.receive()), 22);
    // An empty frame still gets an answer.
    server.send("");
    EXPECT_EQ(entries(server.receive()), 22);
    server.closeConnection();
    EXPECT_EQ(agent.wait(), 0);
}

TEST_F(Shell, LengthLimit) {
    AgentProcess agent({});
    start(agent);
    std::string big = std::string(kPerception) + std::string(81916 - strlen(kPerception), ' ');
    server.send(big);
    EXPECT_EQ(entries(server.receive()), 22);
    server.send(big + " ");
    EXPECT_EQ(server.receive(2000), "<none>");
    EXPECT_EQ(agent.wait(), 128 + SIGABRT);
    EXPECT_NE(agent.err().find("message too long; aborting"), std::string::npos);
}

TEST_F(Shell, AllBitsSetLengthAborts) {
    AgentProcess agent({});
    start(agent);
    server.sendRaw("\xff\xff\xff\xff");
    EXPECT_EQ(agent.wait(), 128 + SIGABRT);
    EXPECT_NE(agent.err().find("message too long; aborting"), std::string::npos);
}

TEST_F(Shell, InterruptEndsAfterTheCycleInProgress) {
    AgentProcess agent({});
    start(agent);
    // Let the agent reach its wait for the next message before interrupting.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    agent.signal(SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(agent.wait(50), -1) << agent.out() << agent.err();   // still waiting for the next message
    server.send(kPerception);
    EXPECT_EQ(entries(server.receive()), 22);
    EXPECT_EQ(agent.wait(), 0);
    EXPECT_NE(agent.out().find("closed connection to 127.0.0.1:3100\n"), std::string::npos);
}

TEST_F(Shell, ServerClosingEndsTheAgentCleanly) {
    AgentProcess agent({});
    start(agent);
    server.sendRaw(frame(kPerception).substr(0, 10));   // half a frame, then gone
    server.closeConnection();
    EXPECT_EQ(agent.wait(), 0);
    EXPECT_NE(agent.err().find("the server closed the connection"), std::string::npos);
    EXPECT_NE(agent.out().find("closed connection to 127.0.0.1:3100\n"), std::string::npos);
}

TEST_F(Shell, MalformedStreamGetsFullReplies) {
    AgentProcess agent({});
    start(agent);
    const std::string junk[] = {
        "(", "(time (now", "(GS (pm", "(time (now 1))(GS (t 0) (pm PlayOn))(HJ (n hj1) (ax inf))",
        std::string("(time (now 1))\0(GS (pm PlayOn))", 31), "\x01\x02\xff((((", "(See (B (pol 1",
        "(time (now 1))(GS (t 0) (pm BeforeKickOff))(See (G1R (pol nan 1 2)))",
    };
    for (int round = 0; round < 3; ++round)
        for (const auto& m : junk) {
            server.send(m);
            std::string reply = server.receive();
            ASSERT_EQ(entries(reply), 22) << reply;
        }
    server.closeConnection();
    EXPECT_EQ(agent.wait(), 0);
}

TEST(ShellStart, UnreachableServerExitsWithOne) {
    if (!haveNamespace()) GTEST_SKIP() << "needs a private network namespace for port 3100";
    AgentProcess agent({});
    EXPECT_EQ(agent.wait(), 1);
    EXPECT_NE(agent.err().find("connection failed with: '"), std::string::npos);
    EXPECT_EQ(agent.out().find("closed connection"), std::string::npos);
}

TEST(ShellStart, OptionsThatEndAtOnce) {
    struct Case { std::vector<std::string> args; int status; const char* out; const char* err; } cases[] = {
        {{"--host=10.0.0.2", "--help", "--team=("}, 0, "usage: kestravine [options]", ""},
        {{"--host"}, 0, " --team=NAME NAME of the team.", ""},
        {{"--team="}, 0, " --host=IP   IP of the server.", ""},
        {{"--team=a(b"}, 2, "", "team name may only hold"},
        {{"--team=two words"}, 2, "", "team name may only hold"},
        {{"--team=tab\there"}, 2, "", "team name may only hold"},
        {{"--help"}, 0, " --port=N    TCP port of the server", ""},
        {{"--help"}, 0, " --sync      ends every reply with (syn)", ""},
        {{"--port=0"}, 2, "", "kestravine: bad port in '--port=0': give --port=N with N from 1 to 65535\n"},
        {{"--port=70000"}, 2, "", "bad port in '--port=70000'"},
        {{"--port=65536"}, 2, "", "bad port in '--port=65536'"},
        {{"--port=abc"}, 2, "", "bad port in '--port=abc'"},
        {{"--port=-1"}, 2, "", "bad port"},
        {{"--port=+80"}, 2, "", "bad port"},
        {{"--port=80x"}, 2, "", "bad port"},
        {{"--port=99999999999999999999"}, 2, "", "bad port"},
        {{"--port="}, 2, "", "bad port"},
        {{"--port"}, 2, "", "bad port"},
        {{"--port:3100"}, 2, "", "bad port"},
        {{"--port=3100", "--port=x", "--help"}, 2, "", "bad port"},
        {{"--tactics=attacker"}, 2, "", "kestravine: bad tactics in '--tactics=attacker': give --tactics=team or"},
        {{"--tactics"}, 2, "", "bad tactics"},
        {{"--debug-log=/tmp/x.jsonl"}, 2, "", "--debug-log needs --tactics=team"},
        {{"--tactics=team", "--debug-log="}, 2, "", "give the debug log as --debug-log=FILE"},
        {{"--tactics=team", "--debug-log=/nonexistent-dir/x.jsonl"}, 2, "", "cannot write the debug log"},
        {{"--help"}, 0, " --tactics=team|defender", ""},
        {{"--tactics=team", "--team-say=quiet"}, 2, "", "bad value in '--team-say=quiet': give --team-say=on or"},
        {{"--team-say=off"}, 2, "", "--team-say needs --tactics=team"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        AgentProcess agent(c.args);
        EXPECT_EQ(agent.wait(), c.status);
        EXPECT_NE(agent.out().find(c.out), std::string::npos);
        EXPECT_NE(agent.err().find(c.err), std::string::npos);
        EXPECT_EQ(agent.out().find("connecting"), std::string::npos);
    }
}

TEST_F(Shell, PortOptionConnectsWhereItSays) {
    ScriptedServer other(kPort + 1);
    ASSERT_TRUE(other.ok());
    AgentProcess agent({"--port=3100", "--port=03101"});   // the last one wins
    ASSERT_TRUE(other.accept());
    EXPECT_EQ(other.receive(), "(scene rsg/agent/nao/nao.rsg)");
    other.closeConnection();
    EXPECT_EQ(agent.wait(), 0);
    EXPECT_NE(agent.out().find("connecting to TCP 127.0.0.1:3101\n"), std::string::npos);
    EXPECT_NE(agent.out().find("closed connection to 127.0.0.1:3101\n"), std::string::npos);
    EXPECT_FALSE(server.accept(0)) << "nothing may come to the default port";
}

TEST_F(Shell, SyncEndsEveryReplyWithSynAndChangesNothingElse) {
    // Two agents, one with --sync, get the same messages; their replies must
    // differ only by the (syn) at the end.
    AgentProcess plain({}), synced({"--sync"});
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(server.accept());
    std::vector<std::string> scenes;
    for (auto& p : server.peers) scenes.push_back(p->receive());
    EXPECT_EQ(scenes[0], "(scene rsg/agent/nao/nao.rsg)");
    EXPECT_EQ(scenes[1], scenes[0]);
    const std::string messages[] = {
        kPerception,
        "(time (now 0.02))(GS (unum 1) (team left) (t 0.00) (pm BeforeKickOff))(HJ (n hj2) (ax 3))",
        "(time (now 0.04))(GS (t 0.00) (pm BeforeKickOff))(See (G1R (pol 12 5 -3)))",
        "(time (now 0.06))(GS (t 0.00) (pm KickOff_Left))(GYR (n torso) (rt 1 2 3))(HJ (n llj4) (ax -20))",
        "(time (now 0.08))(GS (t 0.02) (pm PlayOn))(GYR (n torso) (rt 0 0 0))",
        "",
    };
    int cycle = 0;
    for (const std::string& m : messages) {
        SCOPED_TRACE(cycle++);
        std::string replies[2];
        for (int i = 0; i < 2; ++i) {
            server.peers[i]->send(m);
            replies[i] = server.peers[i]->receive();
        }
        // The agents connect in either order; the synced one's reply is the longer.
        if (replies[0].size() > replies[1].size()) std::swap(replies[0], replies[1]);
        ASSERT_NE(replies[0], "<none>");
        EXPECT_EQ(replies[1], replies[0] + "(syn)");
    }
    for (auto& p : server.peers) p->closeConnection();
    EXPECT_EQ(plain.wait(), 0);
    EXPECT_EQ(synced.wait(), 0);
}

// Each agent learns its number from the first game state after init (the
// real server tells it only there) and keeps beaming to its own spot.
TEST_F(Shell, AgentsOfOneTeamBeamToDistinctSpots) {
    for (int count : {2, 11}) {
        SCOPED_TRACE(count);
        server.peers.clear();
        std::vector<std::unique_ptr<AgentProcess>> agents;
        for (int i = 0; i < count; ++i) agents.push_back(std::make_unique<AgentProcess>(std::vector<std::string>{}));
        for (int i = 0; i < count; ++i) start();
        std::vector<std::pair<double, double>> spots;
        for (int i = 0; i < count; ++i) {
            Peer& peer = *server.peers[i];
            const int unum = count - i;   // numbers need not follow the order of connection
            // The real server's game state items, the number only in the first.
            peer.send("(time (now 0.02))(GS (unum " + std::to_string(unum) +
                      ") (team left) (sl 0) (sr 0) (t 0.000) (pm BeforeKickOff))");
            std::string first = peer.receive();
            peer.send("(time (now 0.04))(GS (sl 0) (sr 0) (t 0.000) (pm BeforeKickOff))");
            std::string second = peer.receive();
            std::string beam = first.substr(0, first.find(')') + 1);
            EXPECT_EQ(second.substr(0, second.find(')') + 1), beam) << "the spot must stay once the number is known";
            if (unum == 1) {
                EXPECT_EQ(beam, "(beam -4.5 0 0)");
            }
            double x = 0, y = 0, rot = 1;
            ASSERT_EQ(std::sscanf(beam.c_str(), "(beam %lf %lf %lf)", &x, &y, &rot), 3) << beam;
            EXPECT_EQ(x, -4.5) << beam;
            EXPECT_EQ(rot, 0) << beam;
            EXPECT_LT(std::abs(y), 4) << beam << " lies off the 8 m wide field";
            spots.emplace_back(x, y);
        }
        for (size_t a = 0; a < spots.size(); ++a)
            for (size_t b = a + 1; b < spots.size(); ++b)
                EXPECT_GE(std::hypot(spots[a].first - spots[b].first, spots[a].second - spots[b].second), 0.6)
                    << "spots " << a << " and " << b << " are too close";
        for (auto& p : server.peers) p->closeConnection();
        for (auto& a : agents) EXPECT_EQ(a->wait(), 0);
    }
}

TEST_F(Shell, InterruptOnASilentServerEndsWithinASecond) {
    // Silent before a frame, and silent in the middle of one.
    for (const std::string& sent : {std::string(), frame(kPerception).substr(0, 7)}) {
        SCOPED_TRACE(sent.size());
        server.peers.clear();
        AgentProcess agent({});
        Peer& peer = start();
        peer.sendRaw(sent);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto t0 = std::chrono::steady_clock::now();
        agent.signal(SIGINT);
        EXPECT_EQ(agent.wait(30000), 0) << agent.err();
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_GT(took, 0.8) << "a message on its way gets a second to arrive";
        // Far from the 60-s silence limit; a busy machine may take a while.
        EXPECT_LT(took, 20.0);
        EXPECT_EQ(peer.receive(100), "<none>");
        EXPECT_NE(agent.out().find("closed connection to 127.0.0.1:3100\n"), std::string::npos);
        EXPECT_EQ(agent.err(), "");
    }
}

TEST_F(Shell, InterruptsAtRandomMomentsEndTheAgentCleanly) {
    // The server answers at once or after a short pause, sometimes in two
    // pieces, so that the interrupts land in waits, reads and thinking alike.
    std::mt19937 rng(13);
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        server.peers.clear();
        AgentProcess agent({});
        Peer& peer = start();
        const int delayUs = std::uniform_int_distribution<int>(0, 40000)(rng);
        std::thread interrupter([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            agent.signal(SIGINT);
        });
        const std::string f = frame("(time (now 1.00))(GS (t 0.00) (pm PlayOn))(HJ (n hj1) (ax 1))");
        int replies = 0;
        for (int cycle = 0; cycle < 5000; ++cycle) {
            const int pauseUs = std::uniform_int_distribution<int>(0, 2000)(rng);
            if (cycle % 3 == 1) {
                peer.sendRaw(f.substr(0, 9));
                std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
                peer.sendRaw(f.substr(9));
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
                peer.send(f.substr(4));
            }
            std::string reply = peer.receive(3000);
            if (reply == "<none>") break;
            ASSERT_EQ(entries(reply), 22) << reply;
            ++replies;
        }
        interrupter.join();
        EXPECT_EQ(agent.wait(3000), 0) << "after " << replies << " replies: " << agent.err();
        EXPECT_NE(agent.out().find("closed connection to 127.0.0.1:3100\n"), std::string::npos);
    }
}

// The 60-s watchdog, shortened for the test: a silent server is reported in
// one line with its address, and the agent ends with status 3, not a crash.
TEST_F(Shell, SilentServerIsReportedAndEndsTheAgent) {
    const std::vector<std::pair<std::string, std::string>> env = {{"KESTRAVINE_WATCHDOG_MS", "500"}};
    for (bool halfFrame : {false, true}) {
        SCOPED_TRACE(halfFrame);
        server.peers.clear();
        AgentProcess agent({}, env);
        Peer& peer = start();
        // Messages closer together than the time-out keep the agent going.
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            peer.send(kPerception);
            ASSERT_EQ(entries(peer.receive()), 22);
        }
        if (halfFrame) peer.sendRaw(frame(kPerception).substr(0, 6));
        EXPECT_EQ(agent.wait(5000), 3);
        EXPECT_EQ(agent.err(), "kestravine: no message from the server at 127.0.0.1:3100 for 0.5 s; giving up\n");
    }
}
