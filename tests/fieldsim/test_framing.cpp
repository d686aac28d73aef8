// Framing and the reading of agent commands: the parts of the server that
// touch raw client bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "framing.h"
#include "world.h"

using namespace fieldsim;

namespace {
std::string lengthBytes(uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}
}  // namespace

TEST(Framing, FramesSurviveAnySplitOfTheStream) {
    std::string wire;
    appendFrame(wire, "(syn)");
    appendFrame(wire, "");
    appendFrame(wire, std::string(300, 'x'));   // length bytes beyond 255
    ASSERT_EQ(wire.substr(0, 4), lengthBytes(5));

    FrameReader r;
    std::vector<std::string> got;
    std::string body;
    for (char c : wire) {   // one byte at a time: the hardest split
        ASSERT_TRUE(r.feed(&c, 1));
        while (r.next(body)) got.push_back(body);
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "(syn)");
    EXPECT_EQ(got[1], "");
    EXPECT_EQ(got[2], std::string(300, 'x'));
    EXPECT_FALSE(r.midFrame());
}

TEST(Framing, HalfAFrameIsSeenAsUnfinished) {
    FrameReader r;
    const std::string part = lengthBytes(100) + "(he1 ";
    r.feed(part.data(), part.size());
    std::string body;
    EXPECT_FALSE(r.next(body));
    EXPECT_TRUE(r.midFrame());
    EXPECT_FALSE(r.broken());
}

TEST(Framing, LengthLimitIsTheAgentsLimit) {
    {
        FrameReader r;
        const std::string wire = lengthBytes(kMaxFrameBody) + std::string(kMaxFrameBody, ' ');
        ASSERT_TRUE(r.feed(wire.data(), wire.size()));
        std::string body;
        ASSERT_TRUE(r.next(body));
        EXPECT_EQ(body.size(), kMaxFrameBody);
    }
    {
        FrameReader r;
        const std::string wire = lengthBytes(kMaxFrameBody + 1);
        EXPECT_FALSE(r.feed(wire.data(), wire.size()));
        EXPECT_TRUE(r.broken());
        EXPECT_EQ(r.badLength(), kMaxFrameBody + 1);
    }
    {
        // Text sent without framing reads as a huge length.
        FrameReader r;
        const std::string wire = "GET / HTTP/1.1\r\n\r\n";
        EXPECT_FALSE(r.feed(wire.data(), wire.size()));
    }
    {
        // A bad length behind a good frame: the good one is delivered, then the break.
        FrameReader r;
        std::string wire;
        appendFrame(wire, "(syn)");
        wire += lengthBytes(0xffffffffu);
        r.feed(wire.data(), wire.size());
        std::string body;
        EXPECT_TRUE(r.next(body));
        EXPECT_EQ(body, "(syn)");
        EXPECT_TRUE(r.broken());
        EXPECT_FALSE(r.next(body));
    }
}

TEST(Commands, AgentMessagesAreRead) {
    const auto cmds = parseCommands(
        "(scene rsg/agent/nao/nao.rsg)(init (unum 7)(teamname Quorvane))(beam -4.5 0 0)"
        "(he1 0.25)(rle6 -6.1395)(syn)(say hello)");
    ASSERT_EQ(cmds.size(), 7u);
    EXPECT_EQ(cmds[0].kind, Command::Kind::Scene);
    EXPECT_EQ(cmds[0].text, "rsg/agent/nao/nao.rsg");
    EXPECT_EQ(cmds[1].kind, Command::Kind::Init);
    EXPECT_EQ(cmds[1].unum, 7);
    EXPECT_EQ(cmds[1].text, "Quorvane");
    EXPECT_EQ(cmds[2].kind, Command::Kind::Beam);
    EXPECT_DOUBLE_EQ(cmds[2].value[0], -4.5);
    EXPECT_EQ(cmds[3].kind, Command::Kind::Joint);
    EXPECT_EQ(cmds[3].joint, 0);
    EXPECT_DOUBLE_EQ(cmds[3].value[0], 0.25);
    EXPECT_EQ(cmds[4].joint, kJointCount - 1);
    EXPECT_DOUBLE_EQ(cmds[4].value[0], -6.1395);
    EXPECT_EQ(cmds[5].kind, Command::Kind::Syn);
    EXPECT_EQ(cmds[6].kind, Command::Kind::Say);
}

// A joint's speed is the number strtod reads, in whatever form it is written.
TEST(Commands, JointSpeedsAreReadAsStrtodReadsThem) {
    for (const char* v : {"0.1", "-0.30000000000000004", "1e-3", "+2.5", "0x1p-2", ".5", "5.", "-0", "123456789.123456789",
                          "0.000000000000000000001", "2.2250738585072011e-308"}) {
        const auto cmds = parseCommands(std::string("(lle3 ") + v + ")");
        ASSERT_EQ(cmds.size(), 1u) << v;
        ASSERT_EQ(cmds[0].kind, Command::Kind::Joint) << v;
        const double expected = std::strtod(v, nullptr);
        EXPECT_EQ(std::memcmp(&cmds[0].value[0], &expected, sizeof expected), 0) << v;
    }
}

TEST(Commands, EveryEffectorNameIsKnown) {
    const char* names[] = {"he1", "he2", "lae1", "lae2", "lae3", "lae4", "rae1", "rae2", "rae3", "rae4",
                           "lle1", "lle2", "lle3", "lle4", "lle5", "lle6", "rle1", "rle2", "rle3", "rle4",
                           "rle5", "rle6"};
    for (const char* n : names) EXPECT_GE(effectorIndex(n), 0) << n;
    EXPECT_EQ(effectorIndex("hj1"), -1);   // a perceptor name is not an effector
}

TEST(Commands, BadInputIsReportedAndTheRestStillRead) {
    struct Case {
        const char* body;
        std::vector<Command::Kind> kinds;
    };
    using K = Command::Kind;
    const Case cases[] = {
        {"(he1 abc)(he2 1)", {K::Malformed, K::Joint}},
        {"(he1 1 2)", {K::Malformed}},
        {"( he1\t -1e-3 \n)(he1)(he1 (1))(he10 1)(he1 1x)", {K::Joint, K::Malformed, K::Malformed, K::Unknown, K::Malformed}},
        {"(he1 nan)(he1 inf)", {K::Malformed, K::Malformed}},
        {"(beam 1 2)", {K::Malformed}},
        {"(init (teamname))", {K::Malformed}},
        {"(init (unum 1))", {K::Malformed}},
        {"(init (unum 1.5)(teamname A))", {K::Malformed}},
        {"(init (unum 1)(teamname A\x01))", {K::Malformed}},
        {"(dance 1)(he1 1)", {K::Unknown, K::Joint}},
        {"()(he1 1)", {K::Malformed, K::Joint}},
        {"garbage(he1 1)", {K::Malformed, K::Joint}},
        {"(he1 1", {K::Malformed}},
        {"(he1 1))(he2 2)", {K::Joint, K::Malformed}},   // a stray ')' ends the message
        {"((((((((((((((((he1 1))))))))))))))))(he2 2)", {K::Malformed, K::Joint}},
        {"   ", {}},
    };
    for (const Case& c : cases) {
        const auto got = parseCommands(c.body);
        std::vector<K> kinds;
        for (const auto& g : got) kinds.push_back(g.kind);
        EXPECT_EQ(kinds, c.kinds) << c.body;
    }
}

TEST(Commands, DeepNestingDoesNotExhaustTheStack) {
    const std::string body = std::string(kMaxFrameBody / 2, '(') + std::string(kMaxFrameBody / 2, ')');
    const auto got = parseCommands(body);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].kind, Command::Kind::Malformed);
    EXPECT_LE(got[0].text.size(), 64u);   // log excerpts stay short
}

TEST(Commands, LogExcerptsAreEscapedAndCutShort) {
    const std::string sixty(60, 'a');
    std::string fifteenEscaped;   // 15 escapes fill the 60 characters
    for (int i = 0; i < 15; ++i) fifteenEscaped += "\\x01";
    const struct {
        std::string in, out;
    } cases[] = {
        {"(dance 1)", "(dance 1)"},
        {"\x1b[2J\x1b]0;x\x07", "\\x1b[2J\\x1b]0;x\\x07"},
        {"a\\b", "a\\\\b"},
        {std::string("\0\xff\x7f\n", 4), "\\x00\\xff\\x7f\\x0a"},
        {sixty, sixty},
        {sixty + "b", sixty + "..."},
        {std::string(30, '\x01'), fifteenEscaped + "..."},
    };
    for (const auto& c : cases) EXPECT_EQ(logExcerpt(c.in), c.out) << c.out;
}

TEST(Commands, PlaceBoundsAreTheFieldAndAMargin) {
    FieldGeometry field;   // 12 x 8 m
    const struct {
        double x, y, z;
        bool inside;
    } cases[] = {
        {0, 0, 0, true},
        {-6 - kPlaceMargin, 4 + kPlaceMargin, 0, true},   // the corner of the margin
        {-6 - kPlaceMargin - 0.01, 0, 0, false},
        {0, -4 - kPlaceMargin - 0.01, 0, false},
        {3e8, 0, 0, false},
        {0, -1e308, 0, false},
        {0, 0, -0.01, false},
        {0, 0, kPlaceMaxHeight + 0.01, false},
        {std::nan(""), 0, 0, false},
        {0, INFINITY, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withinPlaceBounds(field, c.x, c.y, c.z), c.inside) << c.x << " " << c.y << " " << c.z;

    for (const auto& [in, out] : std::vector<std::pair<double, double>>{
             {30, 30}, {750, 30}, {-180, -180}, {180, -180}, {-190, 170}, {359.5, -0.5}, {-720, 0}}) {
        EXPECT_DOUBLE_EQ(oneTurnDeg(in), out) << in;
    }
    for (double huge : {1e300, -1e300, 3e8}) {
        const double d = oneTurnDeg(huge);
        EXPECT_TRUE(d >= -180 && d < 180) << huge;
    }
}
