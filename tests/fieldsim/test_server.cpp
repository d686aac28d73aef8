// The server over loopback: scripted agents connect to an in-process server
// on a port the system picks (never 3100) and check what they receive.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "scripted.h"
#include "server.h"


using namespace fieldsim_test;

namespace {

// ------------------------------------------------------------ a tiny reader
// of the real server's text: lists of atoms, single spaces inside a list,
// top-level items written back to back.
struct Node {
    std::string atom;
    std::vector<Node> kids;
    bool list = false;
    const Node* child(const std::string& head) const {
        for (const Node& k : kids)
            if (k.list && !k.kids.empty() && k.kids[0].atom == head) return &k;
        return nullptr;
    }
    const std::string& head() const { return kids.at(0).atom; }
};

bool readList(const std::string& s, size_t& p, Node& n) {
    if (p >= s.size() || s[p] != '(') return false;
    ++p;
    n.list = true;
    while (p < s.size() && s[p] != ')') {
        if (s[p] == ' ') { ++p; continue; }
        Node k;
        if (s[p] == '(') {
            if (!readList(s, p, k)) return false;
        } else {
            const size_t a = p;
            while (p < s.size() && s[p] != ' ' && s[p] != '(' && s[p] != ')') ++p;
            k.atom = s.substr(a, p - a);
        }
        n.kids.push_back(std::move(k));
    }
    if (p >= s.size()) return false;
    ++p;
    return true;
}

std::string write(const Node& n) {
    if (!n.list) return n.atom;
    std::string out = "(";
    for (size_t i = 0; i < n.kids.size(); ++i) out += (i ? " " : "") + write(n.kids[i]);
    return out + ")";
}

// Parses a whole message; nullopt unless writing it back gives the very same
// text, which pins the spacing as well as the nesting.
std::optional<std::vector<Node>> readMessage(const std::string& s) {
    std::vector<Node> items;
    size_t p = 0;
    while (p < s.size()) {
        Node n;
        if (!readList(s, p, n)) return std::nullopt;
        items.push_back(std::move(n));
    }
    std::string back;
    for (const Node& n : items) back += write(n);
    if (back != s) return std::nullopt;
    return items;
}

bool isDecimal3(const std::string& a) {
    static const std::regex re("-?[0-9]+\\.[0-9]{3}");
    return std::regex_match(a, re);
}
bool isInteger(const std::string& a) {
    static const std::regex re("[0-9]+");
    return std::regex_match(a, re);
}

double num(const Node& n, size_t i) { return std::atof(n.kids.at(i).atom.c_str()); }

// The item heads of a perception as the real server orders them: HJ and FRP
// items by their name.
std::vector<std::string> perceptionHeads(bool vision, bool rightFoot, bool leftFoot) {
    std::vector<std::string> h = {"time", "GS", "GYR", "ACC", "(n hj1)", "(n hj2)"};
    if (vision) h.push_back("See");
    for (const char* j : {"raj1", "raj2", "raj3", "raj4", "laj1", "laj2", "laj3", "laj4", "rlj1", "rlj2", "rlj3",
                          "rlj4", "rlj5"})
        h.push_back(std::string("(n ") + j + ")");
    if (rightFoot) h.push_back("(n rf)");
    for (const char* j : {"rlj6", "llj1", "llj2", "llj3", "llj4", "llj5"}) h.push_back(std::string("(n ") + j + ")");
    if (leftFoot) h.push_back("(n lf)");
    h.push_back("(n llj6)");
    return h;
}

// A node with every number replaced by its kind: I an integer, D a number
// with exactly three decimals, ? any other number; the play mode left out.
std::string shape(const Node& n) {
    if (!n.list) {
        static const std::regex number("-?[0-9.]+");
        if (!std::regex_match(n.atom, number)) return n.atom;
        return isInteger(n.atom) ? "I" : isDecimal3(n.atom) ? "D" : "?";
    }
    if (!n.kids.empty() && n.kids[0].atom == "pm") return "(pm *)";
    std::string out = "(";
    for (size_t i = 0; i < n.kids.size(); ++i) out += (i ? " " : "") + shape(n.kids[i]);
    return out + ")";
}

// Messages recorded on the real server (see the fixture's first lines).
std::map<std::string, std::string> recordedMessages() {
    std::map<std::string, std::string> out;
    const std::string cmd = std::string("gzip -dc ") + FIELDSIM_TEST_DATA + "/real_server_messages.txt.gz";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    std::string text;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    ::pclose(p);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
        out[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return out;
}

const Node* itemOf(const std::vector<Node>& items, const std::string& head, const std::string& name = "") {
    for (const Node& n : items)
        if (n.head() == head && (name.empty() || write(n.kids.at(1)) == "(n " + name + ")")) return &n;
    return nullptr;
}

// Names inside a See item, a player as P plus its parts.
std::vector<std::string> seenNames(const Node& see) {
    std::vector<std::string> out;
    for (size_t i = 1; i < see.kids.size(); ++i) {
        const Node& o = see.kids[i];
        out.push_back(o.head());
        if (o.head() == "P")
            for (size_t k = 3; k < o.kids.size(); ++k) out.push_back(o.kids[k].head());
    }
    return out;
}


std::string gsItem(const std::string& msg, const std::string& key) {
    const std::regex re("\\(" + key + " ([^)]*)\\)");
    std::smatch m;
    const size_t gs = msg.find("(GS ");
    if (gs == std::string::npos) return "";
    const std::string tail = msg.substr(gs, msg.find("))", gs) - gs + 2);
    return std::regex_search(tail, m, re) ? m[1].str() : "";
}
double nowOf(const std::string& msg) {
    static const std::regex re("^\\(time \\(now ([-0-9.]+)\\)\\)");
    std::smatch m;
    return std::regex_search(msg, m, re) ? std::atof(m[1].str().c_str()) : -1;
}

// Lock-step, with the clock held until `agents` have joined so that every
// agent can join before the first cycle.
ServerOptions lockstep(int agents, int deadlineMs = 5000) {
    ServerOptions o;
    o.lockstep = true;
    o.waitAgents = agents;
    o.deadlineMs = deadlineMs;
    o.vision.noise = false;
    o.beamNoise = false;
    o.referee.kickOffAfter = 1000;   // stay in BeforeKickOff
    return o;
}

int count(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}


long readLogLines(const std::string& path) {
    std::ifstream in(path);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
}

std::vector<nlohmann::json> readLog(const std::string& path) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(path);
    std::string l;
    while (std::getline(in, l)) lines.push_back(nlohmann::json::parse(l));
    return lines;
}

}  // namespace

// ------------------------------------------------------------ tests

TEST(ServerProtocol, CommandsShowTwoCyclesAfterThePerceptionTheyAnswer) {
    // The real server: a joint velocity answering the perception of T first
    // shows in the perception of T + 0.04 (1 rad/s = 1.146 degrees a cycle).
    ServerRun s(lockstep(1));
    Agent a(s.port());
    std::string msg = a.join("Blue");
    auto hj1 = [](const std::string& m) {
        const std::string key = "(HJ (n hj1) (ax ";
        const size_t at = m.find(key);
        return at == std::string::npos ? NAN : std::atof(m.c_str() + at + key.size());
    };
    const double start = hj1(msg);
    a.send("(he1 1)");
    msg = a.receive().value_or("");
    EXPECT_NEAR(hj1(msg) - start, 0, 0.01) << "T + 0.02";
    a.send("(he1 0)");
    msg = a.receive().value_or("");
    EXPECT_NEAR(hj1(msg) - start, 1.146, 0.02) << "T + 0.04";
    a.send("(syn)");
    msg = a.receive().value_or("");
    EXPECT_NEAR(hj1(msg) - start, 1.146, 0.02) << "stopped at once";
}

TEST(ServerProtocol, PerceptionGrammarIsTheRealServers) {
    ServerRun s(lockstep(2));
    Agent left(s.port()), right(s.port());
    left.join("Blue");
    right.join("Red");
    left.settle();
    right.settle();
    // Face each other 2 m apart: each frame has its own half at x < 0.
    std::string msg;
    for (int i = 0; i < 6; ++i) {
        left.send("(beam -1 0 0)");
        right.send("(beam -1 0 0)");
        msg = left.receive().value_or("");
        right.receive();
    }
    // A beamed robot at rest hangs 1.6 cm up until a joint moves, as on the
    // real server: a twitch of the head drops it onto its feet.
    for (int i = 0; i < 20; ++i) {
        const char* twitch = i == 0 ? "(he1 0.01)" : i == 1 ? "(he1 -0.01)" : "(he1 0)";
        left.send(twitch);
        right.send(twitch);
        msg = left.receive().value_or("");
        right.receive();
    }
    // Wait for a cycle with vision.
    for (int i = 0; i < 3 && msg.find("(See") == std::string::npos; ++i) {
        left.send("(syn)");
        right.send("(syn)");
        msg = left.receive().value_or("");
        right.receive();
    }
    const auto items = readMessage(msg);
    ASSERT_TRUE(items) << msg;

    // Order and spelling as the real server's (compared with recordings below).
    std::vector<std::string> heads;
    for (const Node& n : *items) heads.push_back(n.head() == "HJ" || n.head() == "FRP" ? write(n.kids.at(1)) : n.head());
    EXPECT_EQ(heads, perceptionHeads(true, true, true)) << msg;
    const Node& gs = (*items)[1];
    EXPECT_EQ(write(gs), "(GS (sl 0) (sr 0) (t 0.000) (pm BeforeKickOff) (k left)"
                         " (ti ((1 penalty_none 0.000)) ((1 penalty_none 0.000))))");

    EXPECT_EQ(write((*items)[2].kids.at(1)), "(n torso)");
    EXPECT_EQ((*items)[2].kids.at(2).head(), "rt");
    const Node& acc = (*items)[3];
    EXPECT_EQ(acc.kids.at(2).head(), "a");
    EXPECT_NEAR(num(acc.kids[2], 3), 9.81, 0.5) << "standing still: gravity along the torso's z";

    // Vision: the right goal, its flags, the ball and the other robot, exactly.
    const Node& see = (*items)[6];
    std::vector<std::string> seen;
    for (size_t i = 1; i < see.kids.size(); ++i) seen.push_back(see.kids[i].head());
    EXPECT_EQ(seen, (std::vector<std::string>{"G2R", "G1R", "F1R", "F2R", "B", "P", "P"})) << write(see);
    for (size_t i = 1; i < see.kids.size(); ++i) {
        const Node& o = see.kids[i];
        if (o.head() == "P") continue;
        ASSERT_EQ(o.kids.size(), 2u);
        ASSERT_EQ(o.kids[1].head(), "pol");
        for (int k = 1; k <= 3; ++k) EXPECT_TRUE(isDecimal3(o.kids[1].kids.at(k).atom)) << write(o);
    }
    // G1R is on the +y side: to the left (positive) of a robot facing +x.
    const Node* g1r = see.child("G1R");
    ASSERT_TRUE(g1r);
    EXPECT_NEAR(num(*g1r->child("pol"), 1), 7.0, 0.3);
    EXPECT_GT(num(*g1r->child("pol"), 2), 3);
    EXPECT_LT(num(*g1r->child("pol"), 2), 8);
    EXPECT_GT(num(*g1r->child("pol"), 3), 0) << "the post's top is above the camera";
    const Node* ball = see.child("B");
    ASSERT_TRUE(ball);
    EXPECT_NEAR(num(*ball->child("pol"), 1), 1.0, 0.2);
    EXPECT_LT(num(*ball->child("pol"), 3), -10) << "the ball lies below the camera";

    // Its own lower arms first (left team), then the other robot.
    const Node* own = see.child("P");
    ASSERT_TRUE(own);
    EXPECT_EQ(write(own->kids.at(1)), "(team Blue)");
    EXPECT_EQ(write(own->kids.at(3).kids.at(0)), "rlowerarm");
    const Node* p = &see.kids.back();
    EXPECT_EQ(write(p->kids.at(1)), "(team Red)");
    EXPECT_EQ(write(p->kids.at(2)), "(id 1)");
    std::vector<std::string> parts;
    for (size_t i = 3; i < p->kids.size(); ++i) parts.push_back(p->kids[i].head());
    EXPECT_EQ(parts, (std::vector<std::string>{"head", "rlowerarm", "llowerarm", "rfoot", "lfoot"}));
    EXPECT_NEAR(num(*p->child("head")->child("pol"), 1), 2.0, 0.3);

    // The right robot sees the left goal, mirrored: G1L to its right.
    std::string rmsg;
    for (int i = 0; i < 3 && rmsg.find("G1L") == std::string::npos; ++i) {
        left.send("(syn)");
        right.send("(syn)");
        left.receive();
        rmsg = right.receive().value_or("");
    }
    const auto ritems = readMessage(rmsg);
    ASSERT_TRUE(ritems) << rmsg;
    EXPECT_EQ(write((*ritems)[1]), "(GS (sl 0) (sr 0) (t 0.000) (pm BeforeKickOff) (k left)"
                                   " (ti ((1 penalty_none 0.000)) ((1 penalty_none 0.000))))");
    const Node* rsee = nullptr;
    for (const Node& n : *ritems)
        if (n.head() == "See") rsee = &n;
    ASSERT_TRUE(rsee);
    ASSERT_TRUE(rsee->child("G1L"));
    EXPECT_LT(num(*rsee->child("G1L")->child("pol"), 2), 0);
    EXPECT_GT(num(*rsee->child("G2L")->child("pol"), 2), 0);
}

// fieldsim's text next to the real server's in the same situations: before
// joining (the new robot hanging above the field), the first game states
// after init, the zero pose standing after a beam to (-2, 0, 0) on a vision
// cycle, and one foot lifted while looking down.
TEST(ServerProtocol, PerceptionsMatchTheRecordedOnesItemByItem) {
    const auto rec = recordedMessages();
    ASSERT_EQ(rec.size(), 5u) << "fixture " << FIELDSIM_TEST_DATA;
    auto parse = [](const std::string& m) {
        auto items = readMessage(m);
        EXPECT_TRUE(items) << m;
        return items.value_or(std::vector<Node>{});
    };
    auto heads = [](const std::vector<Node>& items) {
        std::vector<std::string> h;
        for (const Node& n : items) h.push_back(n.head() == "HJ" || n.head() == "FRP" ? write(n.kids.at(1)) : n.head());
        return h;
    };
    // Every item but See has the recorded shape; See lists the same things.
    auto sameItems = [&](const std::vector<Node>& ours, const std::vector<Node>& theirs, const std::string& what) {
        ASSERT_EQ(heads(ours), heads(theirs)) << what;
        for (size_t i = 0; i < ours.size(); ++i) {
            if (ours[i].head() == "See") EXPECT_EQ(seenNames(ours[i]), seenNames(theirs[i])) << what;
            else EXPECT_EQ(shape(ours[i]), shape(theirs[i])) << what << ": " << write(ours[i]);
        }
    };
    // Seen things agree within a few percent and degrees (the recorded robot
    // stood 8 mm and 1.4 degrees off the spot).
    auto closeView = [&](const Node& ours, const Node& theirs, double partTolDeg, const std::string& what) {
        for (size_t i = 1; i < theirs.kids.size() && i < ours.kids.size(); ++i) {
            std::vector<std::pair<const Node*, const Node*>> pols;
            if (theirs.kids[i].head() == "P") {
                for (size_t k = 3; k < theirs.kids[i].kids.size() && k < ours.kids[i].kids.size(); ++k)
                    pols.emplace_back(ours.kids[i].kids[k].child("pol"), theirs.kids[i].kids[k].child("pol"));
            } else {
                pols.emplace_back(ours.kids[i].child("pol"), theirs.kids[i].child("pol"));
            }
            const double tol = theirs.kids[i].head() == "P" ? partTolDeg : 2.5;
            for (auto [o, t] : pols) {
                ASSERT_TRUE(o && t) << what;
                EXPECT_NEAR(num(*o, 1), num(*t, 1), 0.025 * num(*t, 1) + 0.02) << what << " " << write(*o) << " vs " << write(*t);
                EXPECT_NEAR(num(*o, 2), num(*t, 2), tol) << what << " " << write(*o) << " vs " << write(*t);
                EXPECT_NEAR(num(*o, 3), num(*t, 3), tol) << what << " " << write(*o) << " vs " << write(*t);
            }
        }
    };

    ServerOptions o = lockstep(1);
    o.beamNoise = false;
    o.referee.kickOffAfter = 1000;
    ServerRun s(o);
    Agent a(s.port());
    a.send("(scene rsg/agent/nao/nao.rsg)");
    const std::string first = a.receive().value_or("");
    const auto firstItems = parse(first);
    const auto beforeJoin = parse(rec.at("before_join"));
    sameItems(firstItems, beforeJoin, "before joining");
    EXPECT_EQ(write(firstItems.at(1)), write(beforeJoin.at(1)));
    closeView(firstItems.at(6), beforeJoin.at(6), 2.5, "hanging above the field");

    // init, like every command, shows one cycle later (T + 0.04).
    a.send("(init (unum 0)(teamname Quorvane))");
    EXPECT_EQ(write(parse(a.receive().value_or("")).at(1)), write(beforeJoin.at(1))) << "not joined yet";
    a.send("(syn)");
    const auto joined = parse(a.receive().value_or(""));
    EXPECT_EQ(write(joined.at(1)), write(parse(rec.at("joined")).at(1))) << "number and side once, after init";
    a.send("(beam -2 0 0)");
    const auto after = parse(a.receive().value_or(""));
    EXPECT_EQ(write(after.at(1)), write(parse(rec.at("after_join")).at(1))) << "and never again";

    // Standing in the zero pose: the recorded message has vision, both feet
    // and the own lower arms.
    std::vector<Node> standing;
    for (int i = 0; i < 60 || standing.empty() || !itemOf(standing, "See"); ++i) {
        a.send("(syn)");
        standing = parse(a.receive().value_or(""));
        ASSERT_LT(i, 100);
    }
    const auto recStanding = parse(rec.at("standing"));
    sameItems(standing, recStanding, "standing");
    closeView(*itemOf(standing, "See"), *itemOf(recStanding, "See"), 6, "standing");
    for (const char* foot : {"rf", "lf"}) {
        const Node& ours = *itemOf(standing, "FRP", foot);
        const Node& theirs = *itemOf(recStanding, "FRP", foot);
        for (int k = 1; k <= 3; ++k) {
            EXPECT_NEAR(num(*ours.child("c"), k), num(*theirs.child("c"), k), 0.02) << write(ours);
            EXPECT_NEAR(num(*ours.child("f"), k), num(*theirs.child("f"), k), 2.0) << write(ours);
        }
    }
    EXPECT_NEAR(num(*itemOf(standing, "ACC")->child("a"), 3), 9.81, 0.02);

    // Head down and the left knee bent: the robot sinks onto its left foot,
    // the right one comes off the ground and the own feet come into view, as
    // in the recorded walk.
    std::vector<Node> oneFoot;
    for (int i = 0; i < 40; ++i) {
        a.send(std::string(i < 30 ? "(he2 -1)" : "(he2 0)") + (i < 20 ? "(lle3 1)(lle4 -2)(lle5 1)" : "(lle3 0)(lle4 0)(lle5 0)"));
        oneFoot = parse(a.receive().value_or(""));
        if (i >= 30 && itemOf(oneFoot, "See") && itemOf(oneFoot, "FRP", "lf") && !itemOf(oneFoot, "FRP", "rf")) break;
    }
    sameItems(oneFoot, parse(rec.at("walking")), "one foot lifted");
}

TEST(ServerProtocol, VisionEveryThirdCycle) {
    ServerRun s(lockstep(1));
    Agent a(s.port());
    a.join("Blue");
    a.settle();
    std::vector<long> visionCycles;
    for (int i = 0; i < 12; ++i) {
        a.send("(syn)");
        const std::string msg = a.receive().value_or("");
        ASSERT_FALSE(msg.empty());
        const long cycle = std::lround(nowOf(msg) / 0.02);
        if (msg.find("(See") != std::string::npos) visionCycles.push_back(cycle);
    }
    ASSERT_EQ(visionCycles.size(), 4u);
    for (size_t i = 1; i < visionCycles.size(); ++i) EXPECT_EQ(visionCycles[i] - visionCycles[i - 1], 3);
}

TEST(ServerProtocol, VisionIntervalIsAnOption) {
    ServerOptions o = lockstep(1);
    o.visionInterval = 2;
    ServerRun s(o);
    Agent a(s.port());
    a.join("Blue");
    a.settle();
    int withVision = 0;
    for (int i = 0; i < 10; ++i) {
        a.send("(syn)");
        if (a.receive().value_or("").find("(See") != std::string::npos) ++withVision;
    }
    EXPECT_EQ(withVision, 5);
}

TEST(ServerProtocol, UnumAssignmentTeamsAndTheTwelfthPlayer) {
    ServerOptions o;
    o.vision.noise = false;
    ServerRun s(o);   // real time: refused agents cannot hold anything up
    std::vector<std::unique_ptr<Agent>> blue;
    std::vector<std::string> unums;
    for (int i = 0; i < 11; ++i) {
        blue.push_back(std::make_unique<Agent>(s.port()));
        // Number 5 asked for explicitly; the others take the next free one.
        const std::string msg = blue.back()->join("Blue", i == 0 ? 5 : 0);
        unums.push_back(gsItem(msg, "unum") + "/" + gsItem(msg, "team"));
    }
    EXPECT_EQ(unums, (std::vector<std::string>{"5/left", "1/left", "2/left", "3/left", "4/left", "6/left", "7/left",
                                               "8/left", "9/left", "10/left", "11/left"}));
    Agent twelfth(s.port());
    twelfth.join("Blue");
    EXPECT_TRUE(twelfth.closedByServer()) << "a twelfth player is refused";

    Agent red(s.port());
    const std::string redMsg = red.join("Red", 5);
    EXPECT_EQ(gsItem(redMsg, "team"), "right");
    EXPECT_EQ(gsItem(redMsg, "unum"), "5");
    Agent redAgain(s.port());
    redAgain.join("Red", 5);
    EXPECT_TRUE(redAgain.closedByServer()) << "a number already taken is refused";
    Agent third(s.port());
    third.join("Green");
    EXPECT_TRUE(third.closedByServer()) << "a third team is refused";

    // The refused ones did not disturb the others; a freed number is taken again.
    EXPECT_TRUE(red.receive());
    blue[3]->close();   // Blue 3 leaves
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Agent late(s.port());
    EXPECT_EQ(gsItem(late.join("Blue"), "unum"), "3");
    s.finish();
    EXPECT_EQ(count(s.log(), "refused"), 3) << s.log();
}

TEST(ServerProtocol, BeamOnlyWhenAllowedAndInTheTeamsOwnFrame) {
    const std::string path = tempPath("fieldsim_beam_log");
    struct Case {
        PlayMode start;
        bool applied;
    };
    for (const Case c : {Case{PlayMode::BeforeKickOff, true}, Case{PlayMode::Goal_Right, true},
                         Case{PlayMode::PlayOn, false}, Case{PlayMode::KickOff_Left, false}}) {
        ServerOptions o = lockstep(2);
        o.referee.startMode = c.start;
        o.referee.goalPause = 1000;
        o.referee.kickOffTimeout = 1000;
        o.logPath = path;
        ServerRun s(o);
        Agent left(s.port()), right(s.port());
        left.join("Blue");
        right.join("Red");
        left.settle();
        right.settle();
        for (int i = 0; i < 5; ++i) {
            left.send("(beam -2 1 30)");
            right.send("(beam -3 -1 0)");
            left.receive();
            right.receive();
        }
        s.finish();
        const auto log = readLog(path);
        ASSERT_GE(log.size(), 2u);
        const auto& robots = log[log.size() - 2]["robots"];   // the last cycle record
        ASSERT_EQ(robots.size(), 2u);
        const auto& l = robots[0]["team"] == "left" ? robots[0] : robots[1];
        const auto& r = robots[0]["team"] == "left" ? robots[1] : robots[0];
        const char* mode = playModeName(c.start);
        if (c.applied) {
            EXPECT_NEAR(l["x"].get<double>(), -2, 0.1) << mode;
            EXPECT_NEAR(l["y"].get<double>(), 1, 0.1) << mode;
            EXPECT_NEAR(l["yaw"].get<double>(), 30, 5) << mode;
            // The right team's frame is turned by 180 degrees.
            EXPECT_NEAR(r["x"].get<double>(), 3, 0.1) << mode;
            EXPECT_NEAR(r["y"].get<double>(), 1, 0.1) << mode;
            EXPECT_NEAR(std::fabs(r["yaw"].get<double>()), 180, 5) << mode;
        } else {
            // Still on the spot given at init, in the own half.
            EXPECT_NEAR(l["x"].get<double>(), -3, 0.1) << mode;
            EXPECT_NEAR(r["x"].get<double>(), 3, 0.1) << mode;
            EXPECT_NE(s.log().find("beam ignored in play mode"), std::string::npos) << mode;
        }
    }
    std::remove(path.c_str());
}

// A beam far off the field once made ODE fail an assertion and the whole
// server abort. Far beams are refused, any finite angle is taken modulo one
// turn, and the match goes on.
TEST(ServerProtocol, FarBeamsAreRefusedAndTheMatchGoesOn) {
    const std::string path = tempPath("fieldsim_far_beam_log");
    ServerOptions o = lockstep(2);
    o.logPath = path;
    ServerRun s(o);
    Agent left(s.port()), right(s.port());
    left.join("Blue");
    right.join("Red");
    left.settle();
    right.settle();
    struct Case {
        const char* beam;
        double x, y, yaw;   // where the left robot stands afterwards
    };
    const Case cases[] = {
        {"(beam 3e8 0 0)", -3, -2.5, 0},   // still on its spot from init
        {"(beam -2 -1e9 0)", -3, -2.5, 0},
        {"(beam -2 1 750)", -2, 1, 30},
        {"(beam -1e308 1e308 0)", -2, 1, 30},
        {"(beam -1 -1 -1e300)", -1, -1, std::nan("")},   // any heading
        {"(beam -11.01 0 0)", -1, -1, std::nan("")},     // 6 m + 5 m margin
    };
    std::vector<double> caseEnds;
    double last = 0;
    for (const Case& c : cases) {
        left.send(c.beam);
        right.send("(syn)");
        for (int i = 0; i < 3; ++i) {
            const std::string msg = left.receive().value_or("");
            right.receive();
            ASSERT_FALSE(msg.empty()) << "the match stopped after " << c.beam;
            if (last > 0) { EXPECT_NEAR(nowOf(msg) - last, 0.02, 1e-6) << c.beam; }
            last = nowOf(msg);
            left.send("(syn)");
            right.send("(syn)");
        }
        caseEnds.push_back(last);
    }
    left.receive();
    s.finish();
    std::map<double, nlohmann::json> leftAt;   // the left robot by cycle time
    for (const auto& line : readLog(path))
        if (line.contains("robots"))
            for (const auto& r : line["robots"])
                if (r["team"] == "left") leftAt[std::round(line["t"].get<double>() * 50) / 50] = r;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ASSERT_TRUE(leftAt.count(std::round(caseEnds[i] * 50) / 50)) << c.beam;
        const auto& r = leftAt[std::round(caseEnds[i] * 50) / 50];
        EXPECT_NEAR(r["x"].get<double>(), c.x, 0.1) << c.beam;
        EXPECT_NEAR(r["y"].get<double>(), c.y, 0.1) << c.beam;
        if (!std::isnan(c.yaw)) { EXPECT_NEAR(r["yaw"].get<double>(), c.yaw, 5) << c.beam; }
    }
    EXPECT_EQ(count(s.log(), "beyond the field and its margin refused"), 4) << s.log();
    EXPECT_NE(s.log().find("beam to (3e+08, 0) beyond"), std::string::npos) << s.log();
    EXPECT_EQ(count(s.log(), "dropped"), 0) << s.log();
    std::remove(path.c_str());
}

TEST(ServerProtocol, BadClientsAreDroppedWhileAnotherPlaysOn) {
    ServerRun s(lockstep(5, 3000));
    Agent good(s.port()), garbage(s.port()), half(s.port()), oversized(s.port()), noisy(s.port());
    good.join("Blue");
    garbage.join("Blue");
    half.join("Red");
    oversized.join("Red");
    noisy.join("Red");
    for (Agent* a : {&good, &garbage, &half, &oversized, &noisy}) a->settle();

    auto play = [&](int cycles) {
        std::vector<double> times;
        for (int i = 0; i < cycles; ++i) {
            good.send("(he1 0.5)(he2 0)");
            noisy.send("(syn)");
            const std::string msg = good.receive(2000).value_or("");
            noisy.receive(2000);
            EXPECT_TRUE(readMessage(msg)) << msg;
            times.push_back(nowOf(msg));
        }
        return times;
    };
    garbage.raw("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    half.raw(std::string("\0\0\0\x64(he1 0.", 12));
    half.close();
    oversized.raw(std::string("\0\x01\x3f\xfd", 4));   // 81917
    // Bad commands inside good frames are only logged; a frame of the
    // largest size is accepted.
    noisy.send("(he1 abc)(dance)((((((((((((x))))))))))))(he1 1 2)(beam)(init (unum 99)(teamname Red))");
    noisy.send(std::string(kMaxFrameBody - 5, ' ') + "(syn)");

    const auto times = play(30);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 0.02, 1e-6);
    EXPECT_TRUE(garbage.closedByServer());
    EXPECT_TRUE(oversized.closedByServer());
    EXPECT_FALSE(noisy.closedByServer(100));
    s.finish();
    const std::string log = s.log();
    EXPECT_EQ(count(log, "dropped"), 3) << log;
    EXPECT_EQ(count(log, "in the middle of a frame"), 1) << log;
    EXPECT_EQ(count(log, "(limit 81916)"), 2) << log;
    EXPECT_GE(count(log, "malformed command ignored"), 3) << log;
    EXPECT_EQ(count(log, "unknown command ignored"), 1) << log;
}

// Clients that connect and never join (some ask for a robot, some send
// nothing) once slowed a match hundreds of times. Beyond the robots allowed
// and a few spare connections the oldest of them make room for newer ones;
// the others are dropped when they have not joined in time; the two agents
// never wait meanwhile.
TEST(ServerProtocol, ACrowdOfHalfClientsMakesRoomOrIsDroppedWhileTwoAgentsPlay) {
    ServerOptions o = lockstep(2, 20000);
    o.joinTimeoutMs = 1000;
    ServerRun s(o);
    Agent a(s.port()), b(s.port());
    a.join("Blue");
    b.join("Red");
    a.settle();
    b.settle();
    std::vector<std::unique_ptr<Agent>> crowd;
    for (int i = 0; i < 30; ++i) {
        crowd.push_back(std::make_unique<Agent>(s.port()));
        if (i % 3 != 0) crowd.back()->send("(scene rsg/agent/nao/nao.rsg)");
    }
    // Play on until the join timeout has passed well; a cycle held up by the
    // crowd would wait for the 20 s deadline and time out here.
    const auto until = Clock::now() + std::chrono::milliseconds(2500);
    double last = -1;
    int cycles = 0;
    while (Clock::now() < until || cycles < 50) {
        a.send("(he1 0.5)");
        b.send("(syn)");
        const auto msg = a.receive(5000);
        ASSERT_TRUE(msg && b.receive(5000)) << "cycle " << cycles << " held up";
        if (last >= 0) { EXPECT_NEAR(nowOf(*msg) - last, 0.02, 1e-6); }
        last = nowOf(*msg);
        ++cycles;
    }
    for (auto& c : crowd) EXPECT_TRUE(c->closedByServer(100));
    s.finish();
    const std::string log = s.log();
    EXPECT_EQ(s.stats().clientsRefused, 0) << log;
    EXPECT_EQ(s.stats().clientsMadeRoom, 2) << log;   // 2 agents + 28 = the limit of 30
    EXPECT_EQ(s.stats().clientsDropped, 30) << log;
    EXPECT_EQ(count(log, "did not join a team within 1 s"), 28) << log;
    // One line at once, the rest counted in one more line a second later.
    EXPECT_GE(count(log, "to make room for newer ones"), 1) << log;
    EXPECT_LE(count(log, "to make room for newer ones"), 2) << log;
    EXPECT_EQ(s.stats().lateReplies, 0);
}

// Sixty connections that ask for a robot and never join arrive first, then
// one real agent: the oldest of the crowd make room for it, it joins, and
// the match that waits for one agent starts (before any of the crowd would
// be dropped for not joining).
TEST(ServerProtocol, ACrowdThatNeverJoinsCannotLockAPlayerOut) {
    ServerOptions o = lockstep(1);
    o.joinTimeoutMs = 600000;
    ServerRun s(o);
    std::vector<std::unique_ptr<Agent>> crowd;
    for (int i = 0; i < 60; ++i) {
        crowd.push_back(std::make_unique<Agent>(s.port()));
        crowd.back()->send("(scene rsg/agent/nao/nao.rsg)");
    }
    Agent a(s.port());
    const std::string joined = a.join("Blue");
    ASSERT_EQ(gsItem(joined, "unum"), "1") << "the agent was kept out";
    double last = nowOf(joined);
    for (int i = 0; i < 5; ++i) {
        a.send("(syn)");
        const auto msg = a.receive(10000);
        ASSERT_TRUE(msg) << "the match did not start";
        EXPECT_NEAR(nowOf(*msg) - last, 0.02, 1e-6);
        last = nowOf(*msg);
    }
    // The 31 oldest made room (61 connections, 30 places); the rest stay.
    for (int i = 0; i < 60; ++i) EXPECT_EQ(crowd[i]->closedByServer(i < 31 ? 3000 : 50), i < 31) << i;
    s.finish();
    EXPECT_EQ(s.stats().clientsMadeRoom, 31);
    EXPECT_EQ(s.stats().clientsRefused, 0);
}

// With every place taken, a newcomer takes the place of the oldest
// connection outside a team; only when every place is a player's is it
// refused (with two teams of 11 that cannot happen at the usual limit of 30:
// a smaller limit shows it).
TEST(ServerProtocol, AFullHouseOfPlayersRefusesANewcomer) {
    struct Case {
        const char* name;
        int players;        // joined, of the limit of 2
        bool lurkerFirst;   // a connection outside a team holds the other place
        bool refused;
    };
    for (const Case& k : {Case{"two players", 2, false, true}, Case{"a player and a lurker", 1, true, false}}) {
        SCOPED_TRACE(k.name);
        ServerOptions o = lockstep(k.players);
        o.maxClients = 2;
        o.joinTimeoutMs = 600000;
        ServerRun s(o);
        std::vector<std::unique_ptr<Agent>> players;
        std::unique_ptr<Agent> lurker;
        for (int i = 0; i < k.players; ++i) {
            players.push_back(std::make_unique<Agent>(s.port()));
            ASSERT_FALSE(players.back()->join(i == 0 ? "Blue" : "Red").empty());
        }
        if (k.lurkerFirst) {
            lurker = std::make_unique<Agent>(s.port());
            lurker->send("(scene rsg/agent/nao/nao.rsg)");
        }
        Agent newcomer(s.port());
        newcomer.send("(scene rsg/agent/nao/nao.rsg)");
        EXPECT_EQ(newcomer.closedByServer(k.refused ? 3000 : 300), k.refused);
        if (lurker) {
            EXPECT_TRUE(lurker->closedByServer());
        }
        for (auto& p : players) EXPECT_FALSE(p->closedByServer(50)) << "a player lost its place";
        s.finish();
        EXPECT_EQ(s.stats().clientsRefused, k.refused ? 1 : 0);
        EXPECT_EQ(s.stats().clientsMadeRoom, k.refused ? 0 : 1);
    }
}

TEST(ServerProtocol, LogLinesOfOneClientAreRateLimited) {
    ServerRun s(lockstep(1));
    Agent a(s.port());
    a.join("Blue");
    a.settle();
    // Twenty bad commands in one message are read within one rate-limit
    // second however busy the machine: five lines, and the other fifteen
    // counted in one line once a complaint comes a second later or more.
    // (An answer is applied a cycle after the one it answers.)
    std::string bad;
    for (int i = 0; i < 20; ++i) bad += "(dance)";
    for (const std::string& answer : {bad, std::string("(syn)")}) {
        a.send(answer);
        a.receive();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));   // at least a second: a busy machine only waits longer
    for (const char* answer : {"(dance)", "(syn)"}) {
        a.send(answer);
        a.receive();
    }
    s.finish();
    EXPECT_EQ(count(s.log(), "fieldsim: client 1 (Blue 1): unknown command ignored: (dance)"), 6) << s.log();
    EXPECT_EQ(count(s.log(), "fieldsim: client 1 (Blue 1): 15 more lines suppressed"), 1) << s.log();
}

// What a client sent reaches the log escaped and cut short: no terminal
// escape sequence, control byte or endless name gets through.
TEST(ServerProtocol, ClientTextInTheLogIsEscapedAndCutShort) {
    ServerOptions o;
    o.vision.noise = false;
    ServerRun s(o);   // real time: refused agents cannot hold anything up
    Agent blue(s.port()), red(s.port());
    blue.join("Blue");
    red.join("Red");
    const std::string longName(64, 'Z');   // the longest name allowed
    Agent third(s.port());
    third.join(longName);
    EXPECT_TRUE(third.closedByServer());
    Agent odd(s.port());
    odd.send("(scene rsg/\x1b[31mevil\x07)(init (unum 0)(teamname \x1b]0;pwned\x07" + std::string(500, 'A') +
             "))(\xff\xfe dance)");
    odd.send("(scene rsg/agent/nao/nao.rsg)(beam \x1b[2J 0 0)");
    for (int i = 0; i < 3; ++i) odd.receive();   // commands take effect a cycle later
    s.finish();
    const std::string log = s.log();
    EXPECT_NE(log.find("refused: team " + std::string(60, 'Z') + "... would be a third team"), std::string::npos)
        << log;
    EXPECT_NE(log.find("unknown robot model rsg/\\x1b[31mevil\\x07 ignored"), std::string::npos) << log;
    EXPECT_NE(log.find("init refused: the team name has 510 characters (64 at most): (init (unum 0)(teamname "
                       "\\x1b]0;pwned\\x07AAA"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("unknown command ignored: (\\xff\\xfe dance)"), std::string::npos) << log;
    EXPECT_NE(log.find("malformed command ignored: (beam \\x1b[2J 0 0)"), std::string::npos) << log;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 250u) << line;
        for (unsigned char ch : line) ASSERT_TRUE(ch >= 0x20 && ch <= 0x7e) << "raw byte " << int(ch) << " in " << line;
    }
}

// A team name fieldsim refuses is named with the reason at once, even in
// lock-step before the clock starts, and again when the client is dropped.
TEST(ServerProtocol, ARefusedTeamNameSaysWhy) {
    struct Case {
        std::string name;
        const char* why;
    };
    const Case cases[] = {{std::string(65, 'N'), "the team name has 65 characters (64 at most)"},
                          {"Bad\x7fName", "the team name holds a space, a parenthesis or a byte outside printable ASCII"}};
    for (const Case& c : cases) {
        ServerOptions o;
        o.lockstep = true;
        o.waitAgents = 2;
        o.joinTimeoutMs = 300;
        ServerRun s(o);
        Agent a(s.port());
        a.send("(scene rsg/agent/nao/nao.rsg)");
        a.receive();
        a.send("(init (unum 1)(teamname " + c.name + "))");
        EXPECT_TRUE(a.closedByServer(5000)) << c.why;
        s.finish();
        const std::string log = s.log();
        EXPECT_EQ(count(log, std::string("client 1: init refused: ") + c.why + ": (init (unum 1)(teamname "), 1) << log;
        EXPECT_EQ(count(log, std::string("dropped client 1: did not join a team within 0.3 s (its init was refused: ") +
                                 c.why + ")"),
                  1)
            << log;
    }
}

TEST(ServerLockstep, StepsOnTheAnswerOfEveryJoinedAgent) {
    // A deadline far beyond any wait below: a cycle that comes at all came
    // on the answers, however busy the machine.
    ServerRun s(lockstep(2, 120000));
    Agent a(s.port()), b(s.port());
    const std::string joinedA = a.join("Blue");
    b.join("Red");
    const std::string settledA = a.settle();
    const double t0 = nowOf(settledA.empty() ? joinedA : settledA);
    b.settle();
    // An agent that connected and asked for a robot but never joined is not waited for.
    Agent lurker(s.port());
    lurker.send("(scene rsg/agent/nao/nao.rsg)");

    a.send("(syn)");
    EXPECT_FALSE(a.receive(300)) << "no new cycle before every joined agent answered";
    b.send("(he1 0)");
    const auto next = a.receive(30000);
    ASSERT_TRUE(next);
    EXPECT_NEAR(nowOf(*next) - t0, 0.02, 1e-6);
    b.receive();

    // Many quick cycles: each one advances by exactly one step.
    double last = nowOf(*next);
    for (int i = 0; i < 50; ++i) {
        a.send("(syn)");
        b.send("(syn)");
        const double t = nowOf(a.receive().value_or(""));
        b.receive();
        EXPECT_NEAR(t - last, 0.02, 1e-6);
        last = t;
    }
    // The lurker was not flooded meanwhile: one perception, and the next
    // only after its answer, which here joins it to the game.
    EXPECT_TRUE(lurker.receive(5000));   // queued long ago
    EXPECT_FALSE(lurker.receive(100));
    // The init answering the perception of T shows at T + 0.04, as on the
    // real server.
    lurker.send("(init (unum 0)(teamname Blue))");
    a.send("(syn)");
    b.send("(syn)");
    const std::string pending = lurker.receive().value_or("");
    EXPECT_EQ(gsItem(pending, "unum"), "") << pending;
    lurker.send("(syn)");
    a.send("(syn)");
    b.send("(syn)");
    const std::string joined = lurker.receive().value_or("");
    EXPECT_EQ(gsItem(joined, "unum"), "2") << joined;
    EXPECT_NEAR(nowOf(joined), last + 0.04, 1e-6);
}

// Agents that joined early wait for the clock with the others, so every agent
// starts the match from the same state whenever it joined.
TEST(ServerLockstep, EarlyAgentsWaitForTheClockToStart) {
    ServerRun s(lockstep(2));
    Agent a(s.port()), b(s.port());
    const std::string joined = a.join("Blue");
    EXPECT_EQ(gsItem(joined, "unum"), "1") << joined;
    a.send("(syn)");
    EXPECT_FALSE(a.receive(300)) << "perceptions before the clock started";
    b.join("Red");
    b.send("(syn)");
    const auto first = a.receive(2000);
    ASSERT_TRUE(first);
    EXPECT_NEAR(nowOf(*first), 0.02, 1e-6);
}

// A scripted agent whose every answer follows from the text it received,
// so that any difference in a perception shows in the match; when it
// connects and answers is left to chance. It joins on its third perception,
// beams when it learns its number and now and then after, and moves its
// joints by a hash of what it saw.
void playByTheText(int port, int unum, unsigned timingSeed) {
    std::mt19937 timing(timingSeed);
    auto pause = [&](int maxUs) {
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, maxUs)(timing)));
    };
    pause(60000);
    Agent a(port);
    a.send("(scene rsg/agent/nao/nao.rsg)");
    int n = 0;
    while (const auto m = a.receive(5000)) {
        pause(n < 6 ? 30000 : 3000);
        ++n;
        std::string answer;
        if (n == 3) answer += "(init (unum " + std::to_string(unum) + ")(teamname Blue))";
        if (m->find("(unum ") != std::string::npos || n % 40 == 0)
            answer += "(beam -" + std::to_string(unum) + " " + std::to_string(unum - 1.5) + " 0)";
        const double v = static_cast<double>(std::hash<std::string>{}(*m) % 401) / 100 - 2;
        const std::string sv = std::to_string(v), minus = std::to_string(-v);
        answer += "(he1 " + sv + ")(lae1 " + sv + ")(lle3 " + sv + ")(rle4 " + minus + ")(lle4 " + minus + ")";
        a.send(answer);
    }
}

// The same lock-step match run twice, its agents connecting and answering at
// random moments (pre-join perceptions, beams, joins in either order), with
// vision and beam noise on, writes the very same match log.
TEST(ServerLockstep, ASeedGivesTheSameMatchHoweverTheAgentsTime) {
    std::random_device entropy;
    std::vector<std::string> logs;
    for (int run = 0; run < 2; ++run) {
        const std::string path = tempPath("fieldsim_repeat_" + std::to_string(run));
        ServerOptions o = lockstep(2);
        o.seed = 7;
        o.vision.noise = true;
        o.beamNoise = true;
        o.referee.kickOffAfter = 0.5;
        o.endAfter = 3;
        o.logPath = path;
        {
            ServerRun s(o);
            std::thread one(playByTheText, s.port(), 1, entropy());
            std::thread two(playByTheText, s.port(), 2, entropy());
            s.waitForEnd();
            one.join();
            two.join();
        }
        std::ifstream in(path);
        logs.push_back(std::string(std::istreambuf_iterator<char>(in), {}));
        std::remove(path.c_str());
    }
    ASSERT_GT(logs[0].size(), 1000u);
    size_t line = 1, at = 0;
    while (at < logs[0].size() && at < logs[1].size() && logs[0][at] == logs[1][at]) line += logs[0][at++] == '\n';
    EXPECT_TRUE(logs[0] == logs[1]) << "the runs' match logs first differ on line " << line;
}

// A joined agent that stops answering is waited for up to the deadline a few
// times in a row; then the match goes on without waiting for it (it keeps
// its robot and its perceptions) until it answers again.
TEST(ServerLockstep, ASilentAgentStopsHoldingTheMatchBackUntilItAnswers) {
    const int deadlineMs = 1000;
    ServerRun s(lockstep(2, deadlineMs));
    Agent a(s.port()), silent(s.port());
    a.join("Blue");
    silent.join("Red");
    a.settle(60);
    // How many deadlines were waited for is counted from the log below; the
    // clock only bounds the whole from above, generously: waiting on every
    // one of the 12 cycles would take 12 deadlines, the rule takes 3.
    const auto start = Clock::now();
    double last = -1;
    for (int i = 0; i < 12; ++i) {
        a.send("(syn)");
        const auto msg = a.receive(3 * deadlineMs);
        ASSERT_TRUE(msg);
        if (last >= 0) { EXPECT_NEAR(nowOf(*msg) - last, 0.02, 1e-6); }
        last = nowOf(*msg);
    }
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(10 * deadlineMs)) << "waited for the silent agent on";

    // It answers: from the next cycle on it is waited for again. Its answer
    // is in the server's socket before ours, so both count for this cycle.
    const std::string itsLatest = silent.settle(50);
    EXPECT_NEAR(nowOf(itsLatest), last, 1e-6) << "still in the match, with every perception";
    silent.send("(syn)");
    a.send("(syn)");
    ASSERT_TRUE(a.receive(3 * deadlineMs));
    a.send("(syn)");
    EXPECT_FALSE(a.receive(deadlineMs / 2)) << "waits for it again";
    EXPECT_TRUE(a.receive(3 * deadlineMs));
    s.finish();
    EXPECT_EQ(count(s.log(), "(Red 1) missed 3 deadlines in a row: not waited for until it answers"), 1) << s.log();
    EXPECT_EQ(count(s.log(), "(Red 1) answers again: waited for again"), 1) << s.log();
    EXPECT_EQ(count(s.log(), "(Blue 1) missed"), 0) << s.log();
    // Every cycle begun while it owed an answer counts as late.
    EXPECT_GE(s.stats().lateReplies, 12);
}

// With two physics threads the perceptions are written and sent beside the
// next step. Agents that go wrong meanwhile (one closes without reading, one
// from a third team is refused, one reads slower than the perceptions come)
// are dropped or buffered for, and every agent still gets every perception
// whole and in order.
TEST(ServerLockstep, PerceptionsSentBesideTheStepArriveWholeAndInOrder) {
    ServerOptions o = lockstep(3, 200);
    o.physicsThreads = 2;
    o.visionInterval = 1;   // large perceptions: the slow reader's socket fills soon
    ServerRun s(o);
    Agent good(s.port()), quitter(s.port()), slow(s.port(), 2048);
    good.join("Blue");
    quitter.join("Red");
    slow.join("Red");
    good.settle(60);
    quitter.settle(60);
    double last = -1, first = -1;
    std::unique_ptr<Agent> intruder;
    std::vector<std::string> slowGot;
    // Enough cycles to fill the slow reader's socket and the server's side of
    // it; it reads one perception in four, so its socket has room now and then
    // while older bytes still wait in the server.
    const int cycles = 2500;
    for (int i = 0; i < cycles; ++i) {
        good.send("(he1 1)(syn)");
        if (i < 10) quitter.send("(syn)");
        if (i == 10) quitter.close();
        if (i == 20) {
            intruder = std::make_unique<Agent>(s.port());
            intruder->send("(scene rsg/agent/nao/nao.rsg)");
        }
        if (i == 21) intruder->send("(init (unum 0)(teamname Green))");
        if (intruder) intruder->receive(0);
        if (i % 4 == 0)
            if (auto m = slow.receive(0)) slowGot.push_back(*m);
        const auto msg = good.receive(3000);
        ASSERT_TRUE(msg) << "cycle " << i;
        if (i > 0) { EXPECT_NEAR(nowOf(*msg) - last, 0.02, 1e-6) << "cycle " << i; }
        if (i == 0) first = nowOf(*msg);
        last = nowOf(*msg);
    }
    EXPECT_TRUE(intruder->closedByServer());
    // The slow reader got every cycle's perception, in order.
    while (auto m = slow.receive(500)) {
        slowGot.push_back(*m);
        if (nowOf(*m) >= last) break;
    }
    double seen = -1;
    int got = 0;
    for (const std::string* m = slowGot.data(); m != slowGot.data() + slowGot.size(); ++m) {
        const double t = nowOf(*m);
        ASSERT_GE(t, 0) << "not a whole perception: " << m->substr(0, 80);
        if (seen >= 0 && t > first) { EXPECT_NEAR(t - seen, 0.02, 1e-6); }
        seen = t;
        ++got;
    }
    EXPECT_NEAR(seen, last, 1e-6);
    EXPECT_GE(got, cycles);
    s.finish();
    const std::string log = s.log();
    EXPECT_EQ(count(log, "would be a third team"), 1) << log;
    EXPECT_EQ(count(log, "(Red 1): "), 1) << log;   // the quitter, dropped once
    EXPECT_EQ(count(log, "(Red 2): "), 0) << log;    // the slow reader stays
    EXPECT_EQ(count(log, "dropped client"), 2) << log;
    EXPECT_EQ(count(log, "(Blue 1) missed"), 0) << log;
}

TEST(ServerRunning, EndsByItselfAndWritesTheMatchLog) {
    const std::string path = tempPath("fieldsim_end_log");
    ServerOptions o = lockstep(0);
    o.endAfter = 1;
    o.logPath = path;
    o.referee.kickOffAfter = 0.5;
    o.ball = Vec3{1.5, -0.5, 0};
    ServerRun s(o);
    s.waitForEnd();
    EXPECT_EQ(s.stats().cycles, 50);
    const auto log = readLog(path);
    ASSERT_EQ(log.size(), 51u);
    EXPECT_EQ(log[0]["pm"], "BeforeKickOff");
    EXPECT_EQ(log[0]["t"], 0.02);
    EXPECT_EQ(log[49]["pm"], "KickOff_Left");
    // The ball stays where --ball put it, through the first kick-off too.
    EXPECT_NEAR(log[49]["ball"][0].get<double>(), 1.5, 1e-3);
    EXPECT_NEAR(log[49]["ball"][1].get<double>(), -0.5, 1e-3);
    EXPECT_TRUE(log[50].contains("summary"));
    std::remove(path.c_str());
}

// A run that is killed loses at most its last simulated second of log.
TEST(ServerRunning, TheMatchLogReachesTheDiskEverySimulatedSecond) {
    const std::string path = tempPath("fieldsim_flush_log");
    {
        MatchLog log(path);
        CycleState c;
        c.robots.resize(3);
        for (int cycle = 1; cycle <= 150; ++cycle) {
            c.now = cycle * 0.02;
            log.record(c);
            EXPECT_GE(readLogLines(path), cycle / 50 * 50) << "at " << c.now << " s";
        }
    }
    std::remove(path.c_str());
}

TEST(ServerRunning, APushMakesTheRobotFallAndTheSummaryCountsIt) {
    const std::string path = tempPath("fieldsim_push_log");
    ServerOptions o = lockstep(1);
    o.logPath = path;
    o.referee.startMode = PlayMode::PlayOn;
    o.pushes.push_back({0.2, 1, "left", {0, 15, 0}});
    ServerRun s(o);
    Agent a(s.port());
    a.join("Blue");
    a.settle();
    for (int i = 0; i < 150; ++i) {
        a.send("(syn)");
        a.receive();
    }
    s.finish();
    const auto log = readLog(path);
    ASSERT_FALSE(log.empty());
    const auto& summary = log.back()["summary"];
    ASSERT_EQ(summary["robots"].size(), 1u);
    EXPECT_EQ(summary["robots"][0]["falls"], 1) << summary.dump();
    EXPECT_TRUE(log[log.size() - 2]["robots"][0]["down"].get<bool>());
    std::remove(path.c_str());
}

TEST(ServerRunning, GameOverClosesTheConnectionsAndEnds) {
    ServerOptions o = lockstep(1);
    o.referee.startMode = PlayMode::PlayOn;
    o.referee.halfTime = 0.1;
    o.referee.kickOffAfter = 0.1;   // the second half's kick-off
    ServerRun s(o);
    Agent a(s.port());
    a.join("Blue");
    std::string last;
    for (int i = 0; i < 40; ++i) {
        a.send("(syn)");
        const auto m = a.receive(2000);
        if (!m) break;
        last = *m;
    }
    EXPECT_NE(last.find("(pm GameOver)"), std::string::npos) << last;
    EXPECT_NE(last.find("(t 0.200)"), std::string::npos) << last;
    EXPECT_TRUE(a.closedByServer());
    s.waitForEnd();
}

// SIGINT, SIGTERM and SIGHUP end the executable's match the ordinary way:
// status 0, the summary on standard output and as the log's last line.
TEST(FieldsimProgram, StopSignalsWriteTheSummary) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        const std::string path = tempPath("fieldsim_signal_log");
        const std::string outPath = path + ".out";
        std::remove(path.c_str());
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::freopen(outPath.c_str(), "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            ::execl(FIELDSIM_PATH, FIELDSIM_PATH, "--port", "0", "--quiet", "--log", path.c_str(), nullptr);
            std::_Exit(127);
        }
        // Real time: wait until a simulated second has reached the disk.
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < until && readLogLines(path) < 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(pid, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status)) << strsignal(sig);
        EXPECT_EQ(WEXITSTATUS(status), 0) << strsignal(sig);
        const auto log = readLog(path);
        ASSERT_GE(log.size(), 51u) << strsignal(sig);
        EXPECT_TRUE(log.back().contains("summary")) << strsignal(sig);
        std::ifstream out(outPath);
        const std::string printed((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
        EXPECT_NE(printed.find("match over at"), std::string::npos) << strsignal(sig) << printed;
        std::remove(path.c_str());
        std::remove(outPath.c_str());
    }
}

// The executable itself: its options and that it ends on its own.
TEST(FieldsimProgram, OptionsAndEndingByItself) {
    struct Case {
        const char* args;
        int status;
        const char* says;   // in its output
    };
    const std::string path = tempPath("fieldsim_program_log");
    const Case cases[] = {
        {"--port 0 --ball 1", 2, "--ball wants x,y"},
        {"--port 0 --push 1,1,left,0,0", 2, "--push wants"},
        {"--port 0 --push 1,12,left,0,0,0", 2, "--push wants"},
        {"--port 0 --push 1,1,left,0,1e12,0", 2, "at most 1000 N*s"},
        {"--port 0 --ball 0,9.1", 2, "--ball 0,9.1 lies beyond the field and its margin"},
        {"--port 0 --start-mode playon", 2, "unknown play mode playon"},
        {"--port 0 --field huge", 105, "field"},
        {"--port 0 --physics-threads 0", 105, "--physics-threads"},
        // Sync mode with nobody to wait for runs free; no kick-off without a trainer.
        {"--port 0 --monitor-port 0 --sync --no-auto-kickoff --quiet --end-after 4 --log ", 0,
         "match over at 0.00 s game time (BeforeKickOff)"},
        {"--host 127.0.0.1 --port 0 --lockstep --quiet --end-after 0.2 --start-mode PlayOn --field competition "
         "--push 0.1,1,left,0,1,0 --ball 2,1 --seed 5 --no-noise --vision-interval 2 --fov 90 --physics-threads 2 "
         "--log ",
         0, "match over at 0.20 s game time (PlayOn)"},
    };
    for (const Case& c : cases) {
        std::string cmd = std::string(FIELDSIM_PATH) + " " + c.args;
        if (c.status == 0) cmd += path;
        cmd += " 2>&1";
        FILE* p = ::popen(cmd.c_str(), "r");
        ASSERT_TRUE(p);
        std::string output;
        char buf[4096];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) output.append(buf, n);
        const int status = ::pclose(p);
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args << "\n" << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.args << "\n" << output;
    }
    const auto log = readLog(path);
    ASSERT_EQ(log.size(), 11u);
    EXPECT_NEAR(log[0]["ball"][0].get<double>(), 2, 1e-3);
    EXPECT_TRUE(log.back().contains("summary"));
    std::remove(path.c_str());
}

// ------------------------------------------------------------ the referee's rules
namespace {
// The cycle records of a log (its last line is the summary).
std::vector<nlohmann::json> cyclesOf(const std::vector<nlohmann::json>& log) {
    std::vector<nlohmann::json> out;
    for (const auto& l : log)
        if (!l.contains("summary")) out.push_back(l);
    return out;
}
const nlohmann::json* robotOf(const nlohmann::json& cycle, int unum) {
    for (const auto& r : cycle["robots"])
        if (r["unum"] == unum) return &r;
    return nullptr;
}
double jointOf(const std::string& msg, const std::string& name) {
    const std::regex re("\\(HJ \\(n " + name + "\\) \\(ax ([-0-9.]+)\\)\\)");
    std::smatch m;
    return std::regex_search(msg, m, re) ? std::atof(m[1].str().c_str()) : NAN;
}
}  // namespace

// The server applies the referee's and the rules' calls (the rules
// themselves are tables in test_rules.cpp). A kick-off nobody takes becomes
// a drop ball (here after 1 s, on the real server after 15); a robot 1 m
// from the ball is put 2.5 m from it, as the real server did in match a1.
TEST(ServerRules, AnUntakenKickOffBecomesADropBallThatClearsTheBall) {
    const std::string path = tempPath("fieldsim_dropball_log");
    ServerOptions o = lockstep(1);
    o.referee.kickOffAfter = 0.1;
    o.referee.kickOffTimeout = 1;
    o.logPath = path;
    ServerRun s(o);
    Agent a(s.port());
    a.join("Blue");
    a.send("(beam -1 0.2 0)");
    for (int i = 0; i < 120; ++i) {
        a.receive();
        a.send("(syn)");
    }
    s.finish();
    const auto log = readLog(path);
    const auto cycles = cyclesOf(log);
    size_t drop = 0;
    while (drop < cycles.size() && !cycles[drop].contains("drop_ball")) ++drop;
    ASSERT_LT(drop, cycles.size()) << "no drop ball";
    EXPECT_NEAR(cycles[drop]["gt"].get<double>(), 1.0, 1e-6);
    EXPECT_EQ(cycles[drop]["pm"], "PlayOn");
    EXPECT_EQ(cycles[drop - 1]["pm"], "KickOff_Left");
    const auto* before = robotOf(cycles[drop - 1], 1);
    const auto* after = robotOf(cycles[drop], 1);
    ASSERT_TRUE(before && after);
    EXPECT_NEAR(std::hypot((*before)["x"].get<double>(), (*before)["y"].get<double>()), 1.02, 0.05);
    EXPECT_NEAR(std::hypot((*after)["x"].get<double>(), (*after)["y"].get<double>()), 2.5, 0.01);
    // Along the line from the ball.
    EXPECT_NEAR(std::atan2((*after)["y"].get<double>(), (*after)["x"].get<double>()),
                std::atan2((*before)["y"].get<double>(), (*before)["x"].get<double>()), 0.01);
    EXPECT_EQ((*after)["moved"], "drop_ball");
    const auto& summary = log.back()["summary"];
    EXPECT_EQ(summary["drop_balls"], 1);
    EXPECT_EQ(summary["robots"][0]["moved_off"], 0);
    EXPECT_EQ(summary["robots"][0]["fouls"], 0) << "standing still is no self-collision";
    std::remove(path.c_str());
}

// Every beam is displaced uniformly by up to 0.05 m in x and y and 10
// degrees, afresh each time (the real server: sd 0.030 m, 0.029 m, 5.79
// degrees), keeps the joint angles, and a seed gives the same beams.
TEST(ServerRules, EveryBeamIsDisplacedAsOnTheRealServer) {
    auto beams = [](uint64_t seed, double& laj1) {
        const std::string path = tempPath("fieldsim_beams_log");
        ServerOptions o = lockstep(1);
        o.beamNoise = true;
        o.seed = seed;
        o.logPath = path;
        ServerRun s(o);
        Agent a(s.port());
        a.join("Blue");
        std::string msg;
        for (int i = 0; i < 300; ++i) {
            a.send("(beam -2 1 30)(lae1 -1)");
            msg = a.receive().value_or("");
        }
        laj1 = jointOf(msg, "laj1");
        s.finish();
        std::vector<std::array<double, 3>> out;
        for (const auto& c : cyclesOf(readLog(path))) {
            const auto* r = robotOf(c, 1);
            const double dx = (*r)["x"].get<double>() + 2, dy = (*r)["y"].get<double>() - 1;
            if (std::hypot(dx, dy) < 0.3) out.push_back({dx, dy, (*r)["yaw"].get<double>() - 30});
        }
        std::remove(path.c_str());
        return out;
    };
    double laj1 = 0, laj1Again = 0;
    const auto first = beams(3, laj1);
    ASSERT_GE(first.size(), 290u);
    double sx = 0, sy = 0, sa = 0, maxA = 0;
    for (const auto& b : first) {
        EXPECT_LE(std::fabs(b[0]), 0.0505);
        EXPECT_LE(std::fabs(b[1]), 0.0505);
        EXPECT_LE(std::fabs(b[2]), 10.01);
        sx += b[0] * b[0];
        sy += b[1] * b[1];
        sa += b[2] * b[2];
        maxA = std::max(maxA, std::fabs(b[2]));
    }
    const double n = static_cast<double>(first.size());
    EXPECT_NEAR(std::sqrt(sx / n), 0.029, 0.004);
    EXPECT_NEAR(std::sqrt(sy / n), 0.029, 0.004);
    EXPECT_NEAR(std::sqrt(sa / n), 5.77, 0.8);
    EXPECT_GT(maxA, 9);
    EXPECT_LT(laj1, -100) << "the arm kept moving through the beams";
    EXPECT_EQ(beams(3, laj1Again), first) << "the same seed, the same beams";
}

// Own parts overlapping deeply: the arm and leg joints freeze for
// 1 s (the head still moves); then 2 s without a new foul.
TEST(ServerRules, ASelfCollisionFreezesArmsAndLegsForASecond) {
    const std::string path = tempPath("fieldsim_selfcollision_log");
    ServerOptions o = lockstep(1);
    o.referee.startMode = PlayMode::PlayOn;
    o.logPath = path;
    ServerRun s(o);
    Agent a(s.port());
    a.join("Blue");
    // Hip rolls inward: the legs cross through each other.
    std::vector<std::pair<double, std::string>> msgs;
    for (int i = 0; i < 120; ++i) {
        a.send("(lle2 -3)(rle2 3)(lae1 -0.5)(he1 0.5)");
        const std::string m = a.receive().value_or("");
        msgs.emplace_back(nowOf(m), m);
    }
    s.finish();
    const auto log = readLog(path);
    double foulAt = -1;
    int fouls = 0;
    for (const auto& c : cyclesOf(log)) {
        const auto* r = robotOf(c, 1);
        if (r->contains("foul")) {
            EXPECT_EQ((*r)["foul"], "self_collision");
            if (foulAt < 0) foulAt = c["t"].get<double>();
            ++fouls;
        }
    }
    ASSERT_GE(foulAt, 0) << "no self-collision foul";
    EXPECT_EQ(fouls, 1) << "no second foul within 3 s";
    auto at = [&](double t) {
        for (const auto& [now, m] : msgs)
            if (std::fabs(now - t) < 1e-6) return m;
        ADD_FAILURE() << "no perception at " << t;
        return std::string();
    };
    const std::string frozen = at(foulAt), stillFrozen = at(foulAt + 0.9), thawed = at(foulAt + 1.3);
    EXPECT_NEAR(jointOf(stillFrozen, "laj1"), jointOf(frozen, "laj1"), 0.01) << "arm frozen";
    EXPECT_NEAR(jointOf(stillFrozen, "llj2"), jointOf(frozen, "llj2"), 0.5) << "leg frozen";
    EXPECT_GT(jointOf(stillFrozen, "hj1") - jointOf(frozen, "hj1"), 20) << "the head is not frozen";
    EXPECT_LT(jointOf(thawed, "laj1") - jointOf(stillFrozen, "laj1"), -5) << "the arm moves again";
    EXPECT_EQ(log.back()["summary"]["robots"][0]["fouls"], 1);
    std::remove(path.c_str());
}

// Charging on the physics: the server shows the rules which robots touched
// and how fast they came. A robot pushed fast into an opponent is moved off
// the field with a foul, the opponent it ran into is not; a slow touch is no
// foul. The blue robot stands facing the red one and is pushed toward it; the
// slow push does reach the red robot (at about 0.27 m/s).
TEST(ServerRules, ChargingAnOpponentFastIsAFoulOfTheChargerOnly) {
    struct Case {
        double gap, impulse;
        bool foul;
    };
    for (const Case& k : {Case{0.6, 4, true}, Case{0.4, 1.5, false}}) {
        SCOPED_TRACE(k.foul ? "fast" : "slow");
        const std::string path = tempPath("fieldsim_charging_log");
        ServerOptions o = lockstep(2);
        o.referee.kickOffAfter = 0.1;
        o.pushes.push_back({0.4, 1, "left", {k.impulse, 0, 0}});
        o.logPath = path;
        ServerRun s(o);
        Agent blue(s.port()), red(s.port());
        blue.join("Blue", 1);
        red.join("Red", 2);
        blue.settle();
        red.settle();
        // Away from the ball at the centre; red beams in its own (turned) frame.
        char beamBlue[64], beamRed[64];
        std::snprintf(beamBlue, sizeof beamBlue, "(beam %.2f 2 0)", -k.gap / 2);
        std::snprintf(beamRed, sizeof beamRed, "(beam %.2f -2 0)", -k.gap / 2);
        for (int c = 0; c < 100; ++c) {
            blue.send(c < 3 ? beamBlue : "(syn)");
            red.send(c < 3 ? beamRed : "(syn)");
            blue.receive();
            red.receive();
        }
        s.finish();
        const auto log = readLog(path);
        int fouls = 0;
        for (const auto& c : cyclesOf(log)) {
            const auto* b = robotOf(c, 1);
            if (b->contains("foul")) {
                ++fouls;
                EXPECT_EQ((*b)["foul"], "charging");
                EXPECT_EQ((*b)["moved"], "charging");
                EXPECT_EQ(c["pm"], "KickOff_Left") << "a set play: charging counts";
            }
            EXPECT_FALSE(robotOf(c, 2)->contains("foul")) << c.dump();
        }
        EXPECT_EQ(fouls, k.foul ? 1 : 0);
        const auto last = cyclesOf(log).back();
        EXPECT_EQ(robotOf(last, 1)->at("y").get<double>() < -4, k.foul) << "the charger left the field";
        for (const auto& r : log.back()["summary"]["robots"]) {
            const int expected = k.foul && r["unum"] == 1 ? 1 : 0;
            EXPECT_EQ(r["fouls"], expected) << r.dump();
            EXPECT_EQ(r["moved_off"], expected) << r.dump();
        }
        std::remove(path.c_str());
    }
}

// Sync mode: a step only once every agent that got a perception sent (syn);
// one that never does stops the clock, and the log says so. A robot too new
// to have had a perception does not hold the clock.
TEST(ServerSync, StepsOnlyWhenEveryAgentSentSyn) {
    ServerOptions o = lockstep(1);
    o.lockstep = false;
    o.sync = true;
    ServerRun s(o);
    Agent a(s.port());
    const std::string joined = a.join("Blue");
    const std::string settled = a.settle();
    const double t0 = nowOf(settled.empty() ? joined : settled);
    a.send("(he1 0)");
    EXPECT_FALSE(a.receive(300)) << "an answer without (syn) is no step";
    a.send("(syn)");
    const auto next = a.receive(1000);
    ASSERT_TRUE(next);
    EXPECT_NEAR(nowOf(*next) - t0, 0.02, 1e-6);

    Agent b(s.port());
    b.send("(scene rsg/agent/nao/nao.rsg)");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    a.send("(syn)");
    const auto withB = a.receive(1000);
    ASSERT_TRUE(withB) << "the new robot, not yet perceived, held the clock";
    EXPECT_NEAR(nowOf(*withB) - t0, 0.04, 1e-6);
    ASSERT_TRUE(b.receive(1000)) << "the new agent got no perception";
    a.send("(syn)");
    EXPECT_FALSE(a.receive(3500)) << "the clock waits for the agent that sends no (syn)";
    b.send("(syn)");
    const auto resumed = a.receive(1000);
    ASSERT_TRUE(resumed);
    EXPECT_NEAR(nowOf(*resumed) - t0, 0.06, 1e-6);
    s.finish();
    EXPECT_NE(s.log().find("client 2 has sent no (syn) for 3 s"), std::string::npos) << s.log();
}

// Sync mode as agents that always send (syn) join: one after another, all at
// once, or well into the match. Every one gets its robot and plays (keeps
// getting perceptions and is in the match log); none is dropped.
TEST(ServerSync, AgentsJoinAtAnyMomentAndAllPlay) {
    struct Case {
        const char* name;
        int agents;
        int staggerMs;          // wall time between two agents' starts
        double lateJoinAt;      // > 0: the last agent starts once the match is this far in
    };
    const Case cases[] = {
        {"two agents 0.3 s apart", 2, 300, 0},
        {"eleven at once", 11, 0, 0},
        {"one joins 10 s into the match", 2, 0, 10},
    };
    for (const Case& k : cases) {
        const std::string path = tempPath("fieldsim_sync_join");
        ServerOptions o;
        o.sync = true;
        o.logPath = path;
        ServerRun s(o);
        struct Player {
            std::unique_ptr<Agent> agent;
            int answered = 0;
            double joinedAt = -1;   // server time of the perception that showed its number
            double lastAt = -1;
        };
        std::vector<Player> players;
        const auto start = Clock::now();
        auto allPlayed = [&] {
            if (static_cast<int>(players.size()) < k.agents) return false;
            for (const Player& p : players)
                if (p.joinedAt < 0 || p.lastAt < p.joinedAt + 2) return false;
            return true;
        };
        while (!allPlayed() && Clock::now() - start < std::chrono::seconds(30)) {
            // Start the next agent when its moment came.
            const int n = static_cast<int>(players.size());
            const bool lateOne = k.lateJoinAt > 0 && n == k.agents - 1;
            const bool due = n < k.agents &&
                             (lateOne ? n > 0 && players[0].lastAt >= k.lateJoinAt
                                      : Clock::now() - start >= std::chrono::milliseconds(k.staggerMs * n));
            if (due) {
                players.push_back(Player{std::make_unique<Agent>(s.port())});
                players.back().agent->send("(scene rsg/agent/nao/nao.rsg)");
                continue;
            }
            // Each agent answers what it got: its init with the first answer,
            // and (syn) with every one.
            bool any = false;
            for (size_t i = 0; i < players.size(); ++i) {
                Player& p = players[i];
                bool got = false;
                while (auto m = p.agent->receive(0)) {
                    got = true;
                    p.lastAt = nowOf(*m);
                    if (p.joinedAt < 0 && m->find("(unum ") != std::string::npos) p.joinedAt = p.lastAt;
                }
                if (!got) continue;
                any = true;
                const std::string init = "(init (unum 0)(teamname " + std::string(i % 2 ? "Red" : "Blue") + "))";
                p.agent->send((p.answered++ == 0 ? init : "") + "(syn)");
            }
            if (!any) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const double end = players.empty() ? 0 : players[0].lastAt;
        s.finish();
        ASSERT_TRUE(allPlayed()) << k.name << "\n" << s.log();
        EXPECT_EQ(s.stats().clientsDropped, 0) << k.name << "\n" << s.log();
        EXPECT_EQ(s.log().find("has sent no (syn)"), std::string::npos) << k.name << "\n" << s.log();
        if (k.lateJoinAt > 0) {
            EXPECT_GE(players.back().joinedAt, k.lateJoinAt) << k.name;
        }
        const auto log = readLog(path);
        ASSERT_GE(log.size(), 2u) << k.name;
        EXPECT_EQ(log[log.size() - 2]["robots"].size(), static_cast<size_t>(k.agents)) << k.name;
        EXPECT_EQ(log.back()["summary"]["robots"].size(), static_cast<size_t>(k.agents)) << k.name;
        EXPECT_GT(end, 2) << k.name;
        std::remove(path.c_str());
    }
}

// Sync mode started before any agent (as a user starts it): the first agent
// still gets in, and the clock has kept the real-time beat, not raced ahead.
TEST(ServerSync, AnAgentJoinsAServerThatStartedAlone) {
    ServerOptions o = lockstep(0);
    o.lockstep = false;
    o.sync = true;
    ServerRun s(o);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Agent a(s.port());
    a.send("(scene rsg/agent/nao/nao.rsg)");
    ASSERT_TRUE(a.receive()) << "the agent was not let in";
    a.send("(init (unum 0)(teamname Blue))(syn)");
    std::string joined;
    for (int i = 0; i < 10 && joined.empty(); ++i) {
        const auto m = a.receive();
        ASSERT_TRUE(m) << "the clock stopped while the agent joined";
        if (m->find("(unum ") != std::string::npos) joined = *m;
        a.send("(syn)");
    }
    ASSERT_FALSE(joined.empty()) << "the agent got no perception with its number";
    // 0.2 s of wall time at the 20 ms beat is about 10 cycles; racing would be thousands.
    EXPECT_LT(nowOf(joined), 5.0);
}
