// The team tactics' cycle: Think with --tactics=team on a playing message
// with eleven players in view (five team mates, six opponents), the world
// model, the roles and formation of eleven a side, and the team message.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "messages.h"
#include "roboBehavior.h"
#include "team_play.h"

namespace {

std::string elevenInView(int cycle) {
    bench::MessageShape s;
    s.cycle = cycle;
    s.players = false;
    std::string m = bench::message(s);
    std::string players;
    auto pol = [](double d, double h, double v) {
        return "(pol " + bench::num(d) + " " + bench::num(h) + " " + bench::num(v) + ")";
    };
    for (int i = 0; i < 11; ++i) {
        const bool own = i < 5;
        const double d = 2 + 0.7 * i, h = -50 + 9.5 * i, v = 3 - 0.2 * i;
        players += " (P (team " + std::string(own ? "Quorvane" : "Rival") + ") (id " + std::to_string(own ? i + 2 : i - 4) +
                   ") (head " + pol(d, h, v) + ") (rlowerarm " + pol(d - 0.03, h - 0.4, -0.2) + ") (llowerarm " +
                   pol(d + 0.02, h + 0.3, -0.22) + ") (rfoot " + pol(d - 0.01, h - 0.2, -2.95) + ") (lfoot " +
                   pol(d + 0.01, h + 0.2, -2.96) + "))";
    }
    // Into the vision block, after the ball.
    const size_t see = m.find("(See ");
    const size_t close = m.find("))", m.find("(B ", see)) + 2;
    m.insert(close, players);
    return m;
}

void BM_TeamThink(benchmark::State& state) {
    RoboBehavior agent("Quorvane");
    agent.teamPlay = std::make_shared<team::TeamPlay>("Quorvane", "");
    agent.Think("(time (now 0.00))");
    bench::MessageShape first;
    first.playMode = "BeforeKickOff";
    first.cycle = 0;
    agent.Think(bench::message(first));
    // Eleven a side: the team knows of all its numbers.
    agent.teamPlay->teamSize = 11;
    std::string msgs[16];
    for (int i = 0; i < 16; ++i) msgs[i] = elevenInView(i + 1);
    while (agent.think.state != ThinkState::WALK) agent.Think(msgs[0]);
    int i = 0;
    for (auto _ : state) {
        agent.think.state = ThinkState::WALK;
        agent.think.wait = false;
        benchmark::DoNotOptimize(agent.Think(msgs[i++ & 15]));
    }
    if (agent.teamPlay->perception.players != 11) state.SkipWithError("not eleven players in view");
    state.counters["message_bytes"] = static_cast<double>(msgs[0].size());
}
BENCHMARK(BM_TeamThink);

// The role and place assignment alone, eleven a side.
void BM_AssignRoles(benchmark::State& state) {
    team::TeamKnowledge k;
    k.teamSize = 11;
    k.ballKnown = true;
    k.ball = {1.3, -2.1};
    for (int u = 1; u <= 11; ++u) {
        k.known[u] = true;
        k.pos[u] = {-12.0 + 2.1 * u, (u % 2 ? 1 : -1) * 0.8 * u};
        k.heading[u] = 15.0 * u;
    }
    k.field.halfLength = 15;
    k.field.halfWidth = 10;
    for (auto _ : state) benchmark::DoNotOptimize(team::assignRoles(k));
}
BENCHMARK(BM_AssignRoles);

}  // namespace
