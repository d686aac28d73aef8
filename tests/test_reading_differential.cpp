// The agent reads each message once, through an index of where every name
// first occurs. The written reading searches the whole message again for each
// name. Here both read thousands of generated and mutated messages (truncated,
// items repeated, items inside other items, numbers in odd forms) and must
// agree on every field, every servo result and the effector message.
#include <algorithm>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <string_view>

#include "roboBehavior.h"

namespace {

// ---------------------------------------------------------------- the written reading
// Kept only here, as the reference: every value is found at the first
// occurrence of its name in the whole message.
namespace written {

using std::string_view;
constexpr size_t npos = string_view::npos;

size_t findFrom(string_view msg, string_view text, size_t pos = 0) {
    if (pos == npos || pos > msg.size()) return npos;
    return msg.find(text, pos);
}
string_view cut(string_view msg, size_t a, size_t b) {
    if (a == npos || b == npos || a > b || b > msg.size()) return {};
    return msg.substr(a, b - a);
}
double toNumber(string_view text) {
    return std::atof(std::string(text).c_str());
}
size_t after(size_t pos, size_t n) { return pos == npos ? npos : pos + n; }
size_t readTriple(string_view msg, size_t start, double out[3]) {
    size_t s1 = findFrom(msg, " ", start);
    out[0] = toNumber(cut(msg, start, s1));
    size_t s2 = findFrom(msg, " ", after(s1, 1));
    out[1] = toNumber(cut(msg, after(s1, 1), s2));
    size_t e = findFrom(msg, ")", after(s2, 1));
    out[2] = toNumber(cut(msg, after(s2, 1), e));
    return e;
}

const char* const kJoints[22] = {"hj1",  "hj2",  "laj1", "raj1", "laj2", "raj2", "laj3", "raj3",
                                 "laj4", "raj4", "llj1", "rlj1", "llj2", "rlj2", "llj3", "rlj3",
                                 "llj4", "rlj4", "llj5", "rlj5", "llj6", "rlj6"};
const char* const kSeen[9] = {"G1L", "G2L", "G1R", "G2R", "F1L", "F2L", "F1R", "F2R", "B"};
const char* const kEffectors[22] = {"he1",  "he2",  "lae1", "lae2", "lae3", "lae4", "lle1", "lle2",
                                    "lle3", "lle4", "lle5", "lle6", "rae1", "rae2", "rae3", "rae4",
                                    "rle1", "rle2", "rle3", "rle4", "rle5", "rle6"};

struct Reader {
    std::string teamName = "Quorvane";
    std::string msg, playMode, enemyName;
    double seen[9][3] = {};
    bool found[9] = {};
    double GYR[3] = {}, FRP_R_c[3] = {}, FRP_L_c[3] = {}, FRP_R_f[3] = {}, FRP_L_f[3] = {};
    bool See = false, hear = false, frp_r = false, frp_l = false;
    double enemies[12][4] = {}, friends[12][4] = {};
    std::map<std::string, double> angleMap;

    double parseJoint(const std::string& id) {
        size_t p = findFrom(msg, id);
        if (p == npos) return 0;
        size_t a = findFrom(msg, "ax", p);
        return toNumber(cut(msg, after(a, 3), findFrom(msg, ")", a)));
    }
    void getSeen(int object) {
        size_t p = findFrom(msg, kSeen[object]);
        found[object] = p != npos;
        if (p != npos) readTriple(msg, after(findFrom(msg, "pol", p), 4), seen[object]);
    }
    void getPlayer(const std::string& id) {
        double(*player)[4] = id == "friend" ? friends : enemies;
        for (int i = 0; i <= 10; ++i)
            for (int c = 0; c < 4; ++c) player[i][c] = 0;
        if (id == "enemy") {
            size_t f = findFrom(msg, "team");
            while (f != npos) {
                size_t u = findFrom(msg, ")", f + 5);
                enemyName.assign(cut(msg, f + 5, u));
                if (enemyName != teamName) break;
                f = findFrom(msg, "team", u);
            }
            if (enemyName == teamName) return;
        }
        std::string key = "team " + (id == "friend" ? teamName : enemyName);
        size_t f = findFrom(msg, key);
        if (f == npos) {
            player[0][0] = 0;
            return;
        }
        int n = 0;
        while (f != npos && n < 11) {
            ++n;
            size_t a = findFrom(msg, "id", f);
            player[n][0] = toNumber(cut(msg, after(a, 3), findFrom(msg, ")", after(a, 3))));
            size_t e = readTriple(msg, after(findFrom(msg, "pol", f), 4), &player[n][1]);
            f = findFrom(msg, key, e);
        }
        player[0][0] = n;
    }
    void defPut() {
        if (findFrom(msg, "now") == npos) return;
        size_t g = findFrom(msg, "GS");
        if (g == npos) return;
        size_t p = findFrom(msg, "pm", g);
        if (p == npos) return;
        playMode.assign(cut(msg, p + 3, findFrom(msg, ")", p)));
        size_t y = findFrom(msg, "GYR");
        if (y == npos) return;
        readTriple(msg, after(findFrom(msg, "rt ", y), 3), GYR);
        See = findFrom(msg, "See") != npos;
        hear = findFrom(msg, "victim_ID2") != npos;
        struct Foot { const char* tag; double* c; double* f; bool* seen; };
        const Foot feet[2] = {{"FRP (n rf", FRP_R_c, FRP_R_f, &frp_r}, {"FRP (n lf", FRP_L_c, FRP_L_f, &frp_l}};
        for (const Foot& foot : feet) {
            size_t at = findFrom(msg, foot.tag);
            if (at == npos) {
                for (int i = 0; i < 3; ++i) foot.c[i] = foot.f[i] = 0;
                *foot.seen = false;
                return;
            }
            *foot.seen = true;
            size_t e1 = readTriple(msg, after(findFrom(msg, "c ", at), 2), foot.c);
            readTriple(msg, after(findFrom(msg, "f ", after(e1, 1)), 2), foot.f);
        }
    }
    void beginCycle(const std::string& message) {
        msg = message;
        angleMap.clear();
        for (const char* j : kJoints) angleMap[j] = 0;
        defPut();
    }
    bool set(const std::string& id, double angle, double gain) {
        double current = parseJoint(id);
        if (std::fabs(current - angle) > 0.2) {
            double velocity = (angle - current) * gain;
            angleMap[id] = std::isfinite(velocity) ? velocity : 0;
            return true;
        }
        angleMap[id] = 0;
        return false;
    }
    std::string nextAngle() {
        std::string out;
        size_t k = 0;
        char num[32];
        for (const auto& entry : angleMap) {
            double v = std::isfinite(entry.second) ? entry.second : 0;
            auto res = std::to_chars(num, num + sizeof num, v, std::chars_format::general, 6);
            out += "(" + std::string(kEffectors[k++]) + " " + std::string(num, res.ptr) + ")";
        }
        return out;
    }
};

}  // namespace written

// ---------------------------------------------------------------- messages

// Numbers as the server writes them, and in the other forms a number text can
// take when a message is odd.
std::string number(std::mt19937& rng) {
    std::uniform_int_distribution<int> pick(0, 99);
    std::uniform_real_distribution<double> value(-180, 180);
    char buf[64];
    const int form = pick(rng);
    if (form < 70) {
        std::snprintf(buf, sizeof buf, "%.3f", value(rng));
        return buf;
    }
    static const char* const odd[] = {"-0.000", "0", "12", "1e3", "-2.5E-2", "+7", " 5", "0x1A", "-0x1p3", ".5",
                                      "5.", "-", "", "abc", "12abc", "inf", "nan", "-inf", "1e400",
                                      "123456789012345678", "0.1234567890123456789", "007", "99999.95",
                                      "9.9999995", "-1e-320", "1234.567", "-12.3456", "12.34", "-999.999", "0.000"};
    if (form < 90) return odd[pick(rng) % (sizeof odd / sizeof *odd)];
    std::snprintf(buf, sizeof buf, "%.*f", pick(rng) % 18, value(rng) * std::pow(10, pick(rng) % 12 - 6));
    return buf;
}

std::string pol(std::mt19937& rng) {
    return "(pol " + number(rng) + " " + number(rng) + " " + number(rng) + ")";
}

// A message in the real server's shape with a random choice of items.
std::string message(std::mt19937& rng) {
    std::uniform_int_distribution<int> pick(0, 99);
    static const char* const modes[] = {"BeforeKickOff", "PlayOn", "KickOff_Left", "Goal_Right", "KickIn_Left"};
    static const char* const teams[] = {"Quorvane", "Rival", "QuorvaneB", "team", "Bid", "hj1pol", "Quorvane"};
    std::string m = "(time (now " + number(rng) + "))(GS (sl 0) (sr 0) (t " + number(rng) + ") (pm " +
                    modes[pick(rng) % 5] + ") (k left))";
    if (pick(rng) < 90) m += "(GYR (n torso) (rt " + number(rng) + " " + number(rng) + " " + number(rng) + "))";
    m += "(ACC (n torso) (a 0.000 0.000 9.810))";
    std::string see;
    if (pick(rng) < 50) {
        see = "(See";
        for (const char* name : written::kSeen)
            if (pick(rng) < 50) see += std::string(" (") + name + " " + pol(rng) + ")";
        for (int i = pick(rng) % 7; i > 0; --i)
            see += std::string(" (P (team ") + teams[pick(rng) % 7] + ") (id " + std::to_string(pick(rng) % 12) +
                   ") (head " + pol(rng) + ") (rfoot " + pol(rng) + "))";
        see += ")";
    }
    auto joint = [&](const char* name) { return std::string("(HJ (n ") + name + ") (ax " + number(rng) + "))"; };
    auto foot = [&](const char* side) {
        return std::string("(FRP (n ") + side + ") (c " + number(rng) + " " + number(rng) + " " + number(rng) +
               ") (f " + number(rng) + " " + number(rng) + " " + number(rng) + "))";
    };
    m += joint("hj1") + joint("hj2") + see;
    for (int j = 2; j < 22; ++j) {
        if (pick(rng) < 95) m += joint(written::kJoints[j]);
        if (j == 19 && pick(rng) < 80) m += foot("rf");
        if (j == 21 && pick(rng) < 80) m += foot("lf");
    }
    if (pick(rng) < 5) m += "(hear 1.2 self victim_ID2)";
    return m;
}

// One random change to a message: cut it short, repeat, move or drop a piece,
// put an item inside another, break a delimiter.
void mutate(std::string& m, std::mt19937& rng) {
    if (m.empty()) return;
    std::uniform_int_distribution<size_t> at(0, m.size() - 1);
    std::uniform_int_distribution<int> pick(0, 9);
    static const char* const pieces[] = {"B",     "G1L",  "(HJ (n llj4) (ax 3.5))", "pol", "pol 1",  ")",
                                         " ",     "ax",   "team",  "team Quorvane",  "(P (team Rival) (id 4)",
                                         "FRP (n rf", "GYR", "GS", "pm", "now", "See", "victim_ID2", "(", "id",
                                         "rt ", "c ", "f ", "hj1", "rlj6", "F2R", "\0"};
    size_t p = at(rng);
    switch (pick(rng)) {
    case 0: m.resize(p); break;
    case 1: m.insert(at(rng), m.substr(p, 40)); break;
    case 2: m.erase(p, 1 + pick(rng) * 3); break;
    case 3: case 4: case 5: {
        const char* piece = pieces[at(rng) % (sizeof pieces / sizeof *pieces)];
        m.insert(p, piece, *piece ? std::strlen(piece) : 1);
        break;
    }
    case 6: m[p] = ' '; break;
    case 7: m[p] = ')'; break;
    default: m.insert(p, message(rng).substr(0, at(rng) % 200));
    }
}

// Bitwise, so that -0 and 0, or two NaNs, are told apart or matched exactly.
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Two indexes of one message: the same positions and the same angles read.
bool sameIndex(const perceptor::MessageIndex& a, const perceptor::MessageIndex& b) {
    bool same_ = std::equal(a.joint, a.joint + 22, b.joint) && std::equal(a.seen, a.seen + 9, b.seen) &&
                 a.now == b.now && a.gs == b.gs && a.gyr == b.gyr && a.see == b.see && a.victim == b.victim &&
                 a.footR == b.footR && a.footL == b.footL && a.pm == b.pm && a.teams == b.teams &&
                 a.angleRead == b.angleRead;
    for (int j = 0; j < 22 && same_; ++j)
        if (a.angleRead & (1u << j)) same_ = same(a.angle[j], b.angle[j]);
    return same_;
}

}  // namespace

TEST(ReadingDifferential, OneScanReadsWhatTheWrittenSearchesRead) {
    std::mt19937 rng(20260516);
    RoboBehavior agent("Quorvane");
    agent.Think("(time (now 0))");
    written::Reader ref;
    std::uniform_real_distribution<double> target(-150, 150);
    std::uniform_int_distribution<int> pick(0, 99);

    for (int n = 0; n < 4000; ++n) {
        std::string msg = message(rng);
        for (int k = pick(rng) % 4; k > 0; --k) mutate(msg, rng);
        SCOPED_TRACE("message " + std::to_string(n) + ": " + msg);

        // Both read the message as the agent keeps it, without what was heard.
        agent.beginCycle(msg);
        ref.beginCycle(agent.orgMessage);
        // The narrower ways of scanning find what the widest finds.
        for (auto width : {perceptor::MessageIndex::Width::sse2, perceptor::MessageIndex::Width::byte}) {
            perceptor::MessageIndex narrow;
            narrow.scan(agent.orgMessage, width);
            ASSERT_TRUE(sameIndex(agent.messageIndex, narrow)) << "width " << int(width);
        }
        ASSERT_EQ(agent.playMode, ref.playMode);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(same(agent.GYR[i], ref.GYR[i])) << "GYR " << i;
            ASSERT_TRUE(same(agent.FRP_R_c[i], ref.FRP_R_c[i]) && same(agent.FRP_R_f[i], ref.FRP_R_f[i]) &&
                        same(agent.FRP_L_c[i], ref.FRP_L_c[i]) && same(agent.FRP_L_f[i], ref.FRP_L_f[i]))
                << "feet " << i;
        }
        ASSERT_EQ(agent.See, ref.See);
        ASSERT_EQ(agent.hear, ref.hear);
        ASSERT_EQ(agent.frp_r, ref.frp_r);
        ASSERT_EQ(agent.frp_l, ref.frp_l);

        for (int j = 0; j < 22; ++j)
            ASSERT_TRUE(same(agent.getAngle(written::kJoints[j]), ref.parseJoint(written::kJoints[j])))
                << written::kJoints[j];
        for (int s = 0; s < 9; ++s) {
            agent.getSeen(written::kSeen[s]);
            ref.getSeen(s);
            ASSERT_EQ(agent.getSeenMap[written::kSeen[s]], ref.found[s]) << written::kSeen[s];
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(same((agent.*kSeenNames[s].field)[i], ref.seen[s][i])) << written::kSeen[s] << " " << i;
            // A second reading in the cycle writes the message's triple again
            // over whatever the record holds by then.
            for (int i = 0; i < 3; ++i) (agent.*kSeenNames[s].field)[i] = ref.seen[s][i] = 1e9;
            agent.getSeen(written::kSeen[s]);
            ref.getSeen(s);
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(same((agent.*kSeenNames[s].field)[i], ref.seen[s][i])) << written::kSeen[s] << " again";
        }
        for (const char* team : {"enemy", "friend"}) {
            agent.getPlayer(team);
            ref.getPlayer(team);
        }
        ASSERT_EQ(agent.enemyName, ref.enemyName);
        for (int r = 0; r < 12; ++r)
            for (int c = 0; c < 4; ++c)
                ASSERT_TRUE(same(agent.enemies[r][c], ref.enemies[r][c]) && same(agent.friends[r][c], ref.friends[r][c]))
                    << "player row " << r << " column " << c;

        // Servo commands near and far from the perceived angles, some joints twice.
        for (int k = 0; k < 30; ++k) {
            const char* j = written::kJoints[pick(rng) % 22];
            double angle = pick(rng) < 30 ? ref.parseJoint(j) + (pick(rng) - 50) / 100.0 : target(rng);
            double gain = (pick(rng) + 1) / 14.0;
            ASSERT_EQ(agent.set(j, angle, gain), ref.set(j, angle, gain)) << j;
        }
        ASSERT_EQ(agent.nextAngle(), ref.nextAngle());

        // A whole pose commands what set commands joint by joint: angles read
        // by the scan alone, or all of them (inf and nan among them).
        for (bool readAll : {false, true}) {
            agent.beginCycle(msg);
            ref.beginCycle(agent.orgMessage);
            if (readAll)
                for (const char* j : written::kJoints) agent.getAngle(j);
            RoboBehavior::JointPose pose;
            for (int j = 0; j < 22; ++j) {
                const double seen = ref.parseJoint(written::kJoints[j]);
                pose.angle[j] = pick(rng) < 30 && std::isfinite(seen) ? seen + (pick(rng) - 50) / 200.0 : target(rng);
                pose.gain[j] = (pick(rng) + 1) / 14.0;
            }
            agent.setPose(pose);
            for (int j = 0; j < 22; ++j) ref.set(written::kJoints[j], pose.angle[j], pose.gain[j]);
            for (int j = 0; j < 22; ++j)
                ASSERT_TRUE(same(agent.angleMap[j], ref.angleMap[written::kJoints[j]]))
                    << "pose, " << written::kJoints[j] << ", all angles read: " << readAll;
        }
    }
}

// Numbers written as the default stream format writes them, over the range
// of velocities and beyond, including values next to the rounding edges.
TEST(ReadingDifferential, EffectorNumbersMatchTheStreamFormat) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mantissa(-10, 10);
    std::uniform_int_distribution<int> exponent(-9, 9);
    RoboBehavior agent("Quorvane");
    agent.Think("(time (now 0))");
    agent.beginCycle("");
    char expected[64];
    for (int n = 0; n < 200000; ++n) {
        double v = mantissa(rng) * std::pow(10.0, exponent(rng));
        if (n % 4 == 1) v = std::nextafter(std::round(v * 1e4) / 1e4 + 0.00005, 0.0);   // next to a half
        if (n % 4 == 2) v = std::round(v * 1e3) / 1e3;                                    // the server's 3 decimals
        agent.angleMap["hj1"] = v;
        std::string out = agent.nextAngle();
        auto res = std::to_chars(expected, expected + sizeof expected, v, std::chars_format::general, 6);
        ASSERT_EQ(out.substr(5, out.find(')') - 5), std::string(expected, res.ptr)) << v;
    }
}

// Names given as zero-terminated text are looked up as their whole text is.
TEST(ReadingDifferential, NamesAsTextFindWhatTheirWholeTextFinds) {
    const char* const names[] = {"hj1", "hj2", "hj3", "hj", "h", "", "hj1x", "laj1", "laj4", "laj5",
                                 "raj1", "raj4", "llj1", "llj6", "rlj6", "rlj7", "rlj0", "llj", "ll", "l",
                                 "r", "xlj1", "lxj1", "llj1 ", "lbj1", "laj12", "B", "Bx", "G1L", "G2R",
                                 "F1L", "F2R", "F3L", "G1", "G1LL", "b"};
    for (const char* name : names) {
        EXPECT_EQ(perceptor::jointIndex(name), perceptor::jointIndex(std::string_view(name))) << name;
        EXPECT_EQ(perceptor::seenIndex(name), perceptor::seenIndex(std::string_view(name))) << name;
    }
}
