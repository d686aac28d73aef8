// A seed's lock-step match is the same match, byte for byte, whatever is
// made faster inside the server: one a side and eleven a side, scripted
// agents whose every answer is a function of the perception text it answers
// (so the perceptions, the vision noise and the beams are in the hash too).
// The physics threads (--physics-threads) step separate islands at once and
// must give the same match as one thread does.
//
// The expected hashes are in data/match_log_hashes.txt. A change meant to
// alter matches (the physics, the perception text, the referee) renews them
// deliberately:
//     FIELDSIM_RENEW_LOG_HASHES=1 build/tests/fieldsim/fieldsim_tests --gtest_filter='MatchLogHash*'
// and says so in its commit message.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scripted.h"
#include "server.h"

using namespace fieldsim_test;

namespace {

const std::string kHashFile = std::string(FIELDSIM_TEST_DATA) + "/match_log_hashes.txt";

uint64_t fnv1a(const std::string& s) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
    return h;
}

// Velocities for most joints from the text answered: the robots flail, fall,
// get in each other's way and touch the ball.
std::string answerTo(const std::string& msg) {
    static const char* const joints[] = {"he1",  "he2",  "lae1", "lae2", "lae3", "lae4", "rae1", "rae2",
                                         "rae3", "rae4", "lle1", "lle2", "lle3", "lle4", "lle5", "lle6",
                                         "rle1", "rle2", "rle3", "rle4", "rle5", "rle6"};
    uint64_t h = fnv1a(msg);
    std::string out;
    char buf[48];
    for (const char* j : joints) {
        h = h * 6364136223846793005ULL + 1442695040888963407ULL;
        std::snprintf(buf, sizeof buf, "(%s %.2f)", j, static_cast<double>((h >> 33) % 601) / 100 - 3);
        out += buf;
    }
    return out;
}

// Where each robot beams, in its team's own frame: the two teams face each
// other 0.4 m apart across the halfway line, number 1 of each right at the ball.
std::string beamOf(int unum) {
    const int i = unum - 1;
    char buf[64];
    std::snprintf(buf, sizeof buf, "(beam %.2f %.2f 0)", -0.2 - 0.5 * (i / 4), 0.45 * (i % 4) - 0.65 + 0.65 * (i == 0));
    return buf;
}

struct Scripted {
    std::unique_ptr<Agent> agent;
    std::string team;
    int unum = 0;
    int got = 0;
    bool done = false;
};

// Plays one lock-step match of `perTeam` a side to its end; returns the log.
std::string playMatch(int perTeam, double seconds, int threads) {
    const std::string path = tempPath("fieldsim_hash_" + std::to_string(perTeam));
    ServerOptions o;
    o.physicsThreads = threads;
    o.lockstep = true;
    o.waitAgents = 2 * perTeam;
    o.seed = 11;
    o.endAfter = seconds;
    o.referee.kickOffAfter = 1;
    o.pushes = {PushEvent{2.0, 2, "left", Vec3{6, 0, 0}}, PushEvent{2.5, 3, "right", Vec3{0, -5, 0}}};
    o.logPath = path;
    {
        ServerRun s(o);
        std::vector<Scripted> agents;
        for (int t = 0; t < 2; ++t)
            for (int u = 1; u <= perTeam; ++u) {
                Scripted a{std::make_unique<Agent>(s.port()), t == 0 ? "Blue" : "Red", u};
                a.agent->send("(scene rsg/agent/nao/nao.rsg)");
                agents.push_back(std::move(a));
            }
        // One thread answers for everyone, at once: lock-step makes the
        // match the same however the answers are timed.
        const auto until = Clock::now() + std::chrono::seconds(120);
        for (size_t done = 0; done < agents.size() && Clock::now() < until;) {
            bool any = false;
            for (Scripted& a : agents) {
                if (a.done) continue;
                while (auto m = a.agent->receive(0)) {
                    any = true;
                    std::string answer;
                    if (++a.got == 1)
                        answer = "(init (unum " + std::to_string(a.unum) + ")(teamname " + a.team + "))";
                    if (m->find("(unum ") != std::string::npos || a.got % 50 == 0) answer += beamOf(a.unum);
                    a.agent->send(answer + answerTo(*m));
                }
                if (a.agent->closedByServer(0)) {
                    a.done = true;
                    ++done;
                }
            }
            if (!any) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        s.waitForEnd();
    }
    std::ifstream in(path);
    std::string log((std::istreambuf_iterator<char>(in)), {});
    std::remove(path.c_str());
    return log;
}

std::map<std::string, std::string> readHashes() {
    std::map<std::string, std::string> out;
    std::ifstream in(kHashFile);
    std::string name, hash;
    while (in >> name >> hash) out[name] = hash;
    return out;
}

std::string hex(uint64_t h) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

}  // namespace

TEST(MatchLogHash, ASeedsLockstepMatchIsByteIdentical) {
    struct Case {
        const char* name;
        int perTeam;
        double seconds;
        int threads;
    };
    const Case cases[] = {{"one_a_side", 1, 20, 1},   {"eleven_a_side", 11, 5, 1}, {"one_a_side", 1, 20, 2},
                          {"eleven_a_side", 11, 5, 2}, {"eleven_a_side", 11, 5, 3}};
    const bool renew = std::getenv("FIELDSIM_RENEW_LOG_HASHES") != nullptr;
    auto expected = readHashes();
    for (const Case& k : cases) {
        const std::string log = playMatch(k.perTeam, k.seconds, k.threads);
        ASSERT_GT(log.size(), 1000u) << k.name;
        ASSERT_NE(log.find("\"summary\""), std::string::npos) << k.name << ": the match did not end";
        const std::string got = hex(fnv1a(log));
        if (renew && k.threads == 1) expected[k.name] = got;
        EXPECT_EQ(got, expected[k.name]) << k.name << " with " << k.threads << " physics threads";
    }
    if (renew) {
        std::ofstream out(kHashFile);
        for (const auto& [name, hash] : expected) out << name << " " << hash << "\n";
    }
}
