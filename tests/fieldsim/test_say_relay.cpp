// say and hear: the message rules and the relay as tables (no sockets), the
// say's reading in a command message, and the relay in a lock-step match.
// The same against the real server's recordings, scenario by scenario, is
// hear_compare.py (tests fieldsim_hear.*).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands.h"
#include "perception.h"
#include "say_relay.h"
#include "scripted.h"

using namespace fieldsim;
using namespace fieldsim_test;

namespace {

SayAgent agent(int id, Side side, double x, double y) {
    return SayAgent{id, side, side == Side::Left ? "Blue" : "Red", Vec3{x, y, 0.384}};
}

// What one listener heard, written as the perception writes it.
std::string items(const std::vector<Heard>& heard) {
    PerceptionText t;
    for (const Heard& h : heard) t.hear(h, 1.5);
    return t.str();
}

}  // namespace

TEST(SayText, TheRealServersRules) {
    struct Case {
        const char* argument;   // as written in (say ...)
        const char* message;    // what is heard; "" dropped
    };
    const Case cases[] = {
        {"a", "a"},
        {"abcdefghijklmnopqrs", "abcdefghijklmnopqrs"},     // 19
        {"abcdefghijklmnopqrst", "abcdefghijklmnopqrst"},   // 20
        {"abcdefghijklmnopqrstu", ""},                      // 21: dropped whole
        {"!#$%&*+,-./:;<=>?@[\\]^_`{|}~", ""},              // every one passes, but 29 are too many
        {"!#$%&*+,-./:;<=>", "!#$%&*+,-./:;<=>"},
        {"?@[\\]^_`{|}~09AZaz", "?@[\\]^_`{|}~09AZaz"},
        {"c'c", "c"},   // an apostrophe cuts the message
        {"'abc", "abc"},
        {"ab'", "ab"},
        {"a'b'c", "a"},
        {"'", ""},
        {"\"ab\"", "ab"},   // a string loses its quotes
        {"\"a b\"", ""},    // but a space in it is an illegal character
        {"\"\"", ""},
        {"caf\xe9", ""},    // so is any byte beyond ASCII
        {"a\x01", ""},
        {"", ""},           // said message expected
    };
    for (const Case& c : cases) {
        const SayText t = sayText(c.argument);
        EXPECT_EQ(t.message, c.message) << c.argument;
        EXPECT_EQ(t.why == nullptr, *c.message != '\0') << c.argument;
    }
}

// A say in a command message, as the real server reads it: only its first
// word, and a say left open (a list or a lone '"') or a stray ')' loses the
// rest of the message, the joint commands and (syn) after it included.
TEST(SayText, ReadInAMessageAndWhatABrokenOneCosts) {
    using K = Command::Kind;
    struct Case {
        const char* body;
        std::vector<K> kinds;
        const char* said;   // the first say's message
    };
    const Case cases[] = {
        {"(say ok1)(he1 2)(syn)", {K::Say, K::Joint, K::Syn}, "ok1"},
        {"(say a b)(syn)", {K::Say, K::Syn}, "a"},
        {"(say a\tb)(say\n x1)(say x2 )", {K::Say, K::Say, K::Say}, "a"},
        {"(say x4 (y))(syn)", {K::Say, K::Syn}, "x4"},
        {"(say a(b)c)(he1 2)(syn)", {K::Say, K::Joint, K::Syn}, "a"},
        {"(say \"ab\")(syn)", {K::Say, K::Syn}, "ab"},
        {"(say \"a (b)\")(syn)", {K::Malformed, K::Syn}, nullptr},   // dropped, the rest carried out
        {"(say (x3))(say)(say )(syn)", {K::Malformed, K::Malformed, K::Malformed, K::Syn}, nullptr},
        {"(say abc)(say def)", {K::Say, K::Say}, "abc"},
        {"(say a)b)(he1 2)(syn)", {K::Say, K::Malformed}, "a"},
        {"(say a(b)(he1 2)(syn)", {K::Malformed}, nullptr},
        {"(say q\"q)(he1 2)(syn)", {K::Malformed}, nullptr},
        {"(he1 2)(say q\"q)(syn)", {K::Joint, K::Malformed}, nullptr},
        {"(sayx 1)(syn)", {K::Unknown, K::Syn}, nullptr},
    };
    for (const Case& c : cases) {
        const auto got = parseCommands(c.body);
        std::vector<K> kinds;
        for (const auto& g : got) kinds.push_back(g.kind);
        EXPECT_EQ(kinds, c.kinds) << c.body;
        if (c.said && !got.empty()) {
            EXPECT_EQ(got[0].text, c.said) << c.body;
        }
    }
}

// Everyone within range hears the first message of each team in a cycle,
// its own first, then its team's, then the other team's; the others of a
// team are lost; a listener that heard a team is deaf to it in the next cycle.
TEST(SayRelay, OneMessageATeamPerListenerAndTheFirstWins) {
    const std::vector<SayAgent> field = {agent(1, Side::Left, -6, 0), agent(2, Side::Left, -9, -3),
                                         agent(3, Side::Left, -6, 6), agent(11, Side::Right, 3, -4),
                                         agent(12, Side::Right, 6, 5)};
    struct Cycle {
        std::vector<Said> said;
        std::vector<std::string> heard;   // per agent, in the order of field
    };
    struct Case {
        const char* name;
        std::vector<Cycle> cycles;
    };
    const Case cases[] = {
        {"one speaker: all hear it, the speaker as self; bearings in each team's frame",
         {{{{2, "m2"}},
           {"(hear Blue 1.500 -135.000 m2)", "(hear Blue 1.500 self m2)", "(hear Blue 1.500 -108.435 m2)",
            "(hear Blue 1.500 -4.764 m2)", "(hear Blue 1.500 28.072 m2)"}}}},
        {"three team mates: the first wins, each hears its own",
         {{{{3, "m3"}, {2, "m2"}, {1, "m1"}},
           {"(hear Blue 1.500 self m1)(hear Blue 1.500 90.000 m3)",
            "(hear Blue 1.500 self m2)(hear Blue 1.500 71.565 m3)",
            "(hear Blue 1.500 self m3)(hear Blue 1.500 -108.435 m2)", "(hear Blue 1.500 -48.013 m3)",
            "(hear Blue 1.500 -4.764 m3)"}}}},
        {"both teams: one of each, own team first",
         {{{{12, "r"}, {1, "b"}},
           {"(hear Blue 1.500 self b)(hear Red 1.500 22.620 r)", "(hear Blue 1.500 45.000 b)(hear Red 1.500 28.072 r)",
            "(hear Blue 1.500 -90.000 b)(hear Red 1.500 -4.764 r)",
            "(hear Red 1.500 -108.435 r)(hear Blue 1.500 -23.962 b)",
            "(hear Red 1.500 self r)(hear Blue 1.500 22.620 b)"}}}},
        {"every cycle: the others hear every second one, the speaker all",
         {{{{2, "p0"}}, {"(hear Blue 1.500 -135.000 p0)", "(hear Blue 1.500 self p0)", "(hear Blue 1.500 -108.435 p0)",
                         "(hear Blue 1.500 -4.764 p0)", "(hear Blue 1.500 28.072 p0)"}},
          {{{2, "p1"}}, {"", "(hear Blue 1.500 self p1)", "", "", ""}},
          {{{2, "p2"}}, {"(hear Blue 1.500 -135.000 p2)", "(hear Blue 1.500 self p2)", "(hear Blue 1.500 -108.435 p2)",
                         "(hear Blue 1.500 -4.764 p2)", "(hear Blue 1.500 28.072 p2)"}}}},
        {"team mates in turn: only the first's arrive, but each hears the other",
         {{{{2, "a0"}}, {"(hear Blue 1.500 -135.000 a0)", "(hear Blue 1.500 self a0)", "(hear Blue 1.500 -108.435 a0)",
                         "(hear Blue 1.500 -4.764 a0)", "(hear Blue 1.500 28.072 a0)"}},
          {{{3, "a1"}}, {"", "(hear Blue 1.500 71.565 a1)", "(hear Blue 1.500 self a1)", "", ""}}}},
        {"teams in turn: all heard",
         {{{{2, "e0"}}, {"(hear Blue 1.500 -135.000 e0)", "(hear Blue 1.500 self e0)", "(hear Blue 1.500 -108.435 e0)",
                         "(hear Blue 1.500 -4.764 e0)", "(hear Blue 1.500 28.072 e0)"}},
          {{{12, "e1"}}, {"(hear Red 1.500 22.620 e1)", "(hear Red 1.500 28.072 e1)", "(hear Red 1.500 -4.764 e1)",
                          "(hear Red 1.500 -108.435 e1)", "(hear Red 1.500 self e1)"}}}},
        {"two says of one agent: the others hear the first, the speaker the last",
         {{{{1, "abc"}, {1, "def"}},
           {"(hear Blue 1.500 self def)", "(hear Blue 1.500 45.000 abc)", "(hear Blue 1.500 -90.000 abc)",
            "(hear Blue 1.500 -23.962 abc)", "(hear Blue 1.500 22.620 abc)"}}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SayRelay relay;
        for (size_t i = 0; i < k.cycles.size(); ++i) {
            const auto heard = relay.relay(field, k.cycles[i].said);
            ASSERT_EQ(heard.size(), field.size());
            for (size_t a = 0; a < field.size(); ++a)
                EXPECT_EQ(items(heard[a]), k.cycles[i].heard[a]) << "cycle " << i << ", agent " << field[a].id;
        }
    }
}

// Heard less than 50 m away (at 49.998 m, not at 50.000 m); a message from
// out of range takes nobody's place.
TEST(SayRelay, FiftyMetresAndOutOfRangeTakesNoPlace) {
    const std::vector<SayAgent> field = {agent(1, Side::Left, -14, 0), agent(2, Side::Left, 35.998, 0),
                                         agent(3, Side::Left, 36, 0), agent(4, Side::Left, -14, -1.5),
                                         agent(11, Side::Right, -14, 1.5)};
    SayRelay relay;
    auto heard = relay.relay(field, {{3, "far"}, {2, "near"}});
    EXPECT_EQ(items(heard[0]), "(hear Blue 1.500 0.000 near)");   // 49.998 m
    EXPECT_EQ(items(heard[3]), "");                               // 50.02 m from both
    EXPECT_EQ(items(heard[4]), "");
    heard = relay.relay(field, {{3, "far"}, {4, "mate"}});
    EXPECT_EQ(items(heard[0]), "");   // heard team Blue in the last cycle
    EXPECT_EQ(items(heard[4]), "(hear Blue 1.500 90.000 mate)");
    EXPECT_FALSE(relay.idle());
    EXPECT_EQ(relay.relay(field, {}).size(), field.size());
    EXPECT_TRUE(relay.idle());
}

namespace {

ServerOptions lockstepMatch(uint64_t seed) {
    ServerOptions o;
    o.lockstep = true;
    o.waitAgents = 3;
    o.seed = seed;
    o.vision.noise = false;
    o.beamNoise = false;
    o.referee.kickOffAfter = 1000;   // stay in BeforeKickOff
    return o;
}

// The hear items of a perception, and whether they sit right after GS.
std::string hearOf(const std::string& m, bool* afterGs = nullptr) {
    const size_t at = m.find("(hear ");
    if (at == std::string::npos) return "";
    const size_t end = m.find("(GYR", at);
    if (afterGs) *afterGs = m.find("(GS") < at && m.find(")(", m.find("(GS")) + 1 == m.find("(hear");
    return m.substr(at, end - at);
}

}  // namespace

// In a lock-step match a say answering the perception of cycle k is heard in
// that of k + 2 by both teams; of two team mates speaking at once, the seed
// decides which the other team hears: the same one every time, not always
// the same number.
TEST(ServerSayHear, LockstepHearsTwoCyclesLaterAndTheSeedPicksTheFirst) {
    std::vector<std::string> picked;
    for (uint64_t seed : {1, 2, 3, 4, 5, 6, 1}) {
        ServerRun s(lockstepMatch(seed));
        Agent b1(s.port()), b2(s.port()), r1(s.port());
        b1.join("Blue", 1);
        b2.join("Blue", 2);
        r1.join("Red", 1);
        b1.send("(syn)");
        b2.send("(syn)");
        r1.send("(syn)");
        std::vector<std::vector<std::string>> heard(3);
        Agent* agents[] = {&b1, &b2, &r1};
        for (int cycle = 0; cycle < 8; ++cycle) {
            for (int i = 0; i < 3; ++i) {
                const std::string m = agents[i]->receive().value_or("");
                bool afterGs = false;
                heard[i].push_back(hearOf(m, &afterGs));
                if (!heard[i].back().empty()) {
                    EXPECT_TRUE(afterGs) << m.substr(0, 300);
                }
            }
            const bool speak = cycle == 3;
            b1.send(speak ? "(say b1)(syn)" : "(syn)");
            b2.send(speak ? "(say b2)(syn)" : "(syn)");
            r1.send(speak ? "(say r1)(syn)" : "(syn)");
        }
        for (int i = 0; i < 3; ++i)
            for (int cycle = 0; cycle < 8; ++cycle) {
                if (cycle == 5) continue;
                EXPECT_EQ(heard[i][cycle], "") << "agent " << i << ", cycle " << cycle;
            }
        EXPECT_NE(heard[0][5].find("self b1)(hear Blue 0.000 "), std::string::npos) << heard[0][5];
        EXPECT_NE(heard[0][5].find(" b2)(hear Red 0.000 "), std::string::npos) << heard[0][5];
        EXPECT_NE(heard[1][5].find(" b1)(hear Red "), std::string::npos) << heard[1][5];
        EXPECT_EQ(heard[2][5].find("(hear Red 0.000 self r1)(hear Blue 0.000 "), 0u) << heard[2][5];
        picked.push_back(heard[2][5]);
        b1.close();
        b2.close();
        r1.close();
        s.finish();
    }
    EXPECT_EQ(picked.front(), picked.back());
    auto picks = [&](const char* said) {
        return std::count_if(picked.begin(), picked.end(), [&](const std::string& p) { return p.find(said) != p.npos; });
    };
    EXPECT_GT(picks(" b1)"), 0);
    EXPECT_GT(picks(" b2)"), 0);
}
