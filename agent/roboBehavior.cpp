#include "roboBehavior.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>

namespace {

using std::string_view;
using perceptor::after;
using perceptor::cut;
using perceptor::findFrom;
using perceptor::npos;
using perceptor::readTriple;
using perceptor::toNumber;

static_assert(hej1 == 0 && raj1 == 3 && rlj1 == 11 && rlj6 == 21, "jointID order of perceptor::jointIndex");
static_assert(g1l == 0 && g2r == 3 && f1l == 4 && bal == 8, "seenID order of perceptor::seenIndex");

// The angle of a joint whose name occurs at p: the number after the next "ax".
double jointValueAt(string_view msg, size_t p, size_t nameLength) {
    if (p == npos) return 0;
    // As the server writes it, "(n hj1) (ax -12.5)": then "ax" is 3 on.
    size_t e, a = perceptor::textAt(msg, p + nameLength, ") (ax") ? p + nameLength + 3 : findFrom(msg, "ax", p);
    // The value ends at the first ")" from "ax" on; "ax" itself holds none.
    if (a != npos && a + 2 < msg.size() && msg[a + 2] != ')') return perceptor::numberUntil(msg, a + 3, ')', e);
    return toNumber(cut(msg, after(a, 3), findFrom(msg, ")", a)));
}

// The polar triple of an object whose name occurs at p: after the next "pol".
void seenValueAt(string_view msg, size_t p, size_t nameLength, double out[3]) {
    // As the server writes it, "(B (pol 1 2 3))": then "pol" is 2 on.
    size_t a = perceptor::textAt(msg, p + nameLength, " (pol") ? p + nameLength + 2 : findFrom(msg, "pol", p);
    readTriple(msg, after(a, 4), out);
}

// Each effector entry with the velocity 0, "(" name " 0)", in the byte order
// of the perceptor names, which is the order angleMap iterates in; length is
// that of its start, "(" name " ". Eight bytes or fewer, copied whole.
struct EffectorHead { char text[9]; size_t length; };
constexpr EffectorHead kEffectorHeads[22] = {
    {"(he1 0)", 5},  {"(he2 0)", 5},  {"(lae1 0)", 6}, {"(lae2 0)", 6}, {"(lae3 0)", 6}, {"(lae4 0)", 6},
    {"(lle1 0)", 6}, {"(lle2 0)", 6}, {"(lle3 0)", 6}, {"(lle4 0)", 6}, {"(lle5 0)", 6}, {"(lle6 0)", 6},
    {"(rae1 0)", 6}, {"(rae2 0)", 6}, {"(rae3 0)", 6}, {"(rae4 0)", 6}, {"(rle1 0)", 6}, {"(rle2 0)", 6},
    {"(rle3 0)", 6}, {"(rle4 0)", 6}, {"(rle5 0)", 6}, {"(rle6 0)", 6}};

// Poses by joint identifier: the 22 commands of every set-up cycle look up no name.
struct PoseTarget { jointID joint; double angle; double gain; };

// Start pose before kick-off, commanded in this order.
constexpr PoseTarget kStartPose[] = {
    {hej1, 0, 0.05},    {hej2, -45, 0.05},
    {raj1, -100, 0.05}, {laj1, -100, 0.05},
    {raj2, 0, 0.05},   {laj2, 0, 0.05},
    {raj3, 90, 0.05},  {laj3, -90, 0.05},
    {raj4, 90, 0.05},  {laj4, -90, 0.05},
    {rlj1, 0, 0.05},   {llj1, 0, 0.05},
    {rlj2, 0, 0.05},   {llj2, 0, 0.05},
    {rlj3, 0, 0.05},   {llj3, 0, 0.05},
    {rlj4, 0, 0.05},   {llj4, 0, 0.05},
    {rlj5, 0, 0.05},   {llj5, 0, 0.05},
    {rlj6, 0, 0.05},   {llj6, 0, 0.05},
};

// Ready pose of the WAIT state: the start pose's angles with other gains.
constexpr PoseTarget kReadyPose[] = {
    {hej1, 0, 0.05},    {hej2, -45, 0.5},
    {raj1, -100, 0.1}, {laj1, -100, 0.1},
    {raj2, 0, 0.1},    {laj2, 0, 0.1},
    {raj3, 90, 0.1},   {laj3, -90, 0.1},
    {raj4, 90, 0.1},   {laj4, -90, 0.1},
    {rlj1, 0, 0.1},    {llj1, 0, 0.1},
    {rlj2, 0, 0.1},    {llj2, 0, 0.1},
    {rlj3, 0, 0.1},    {llj3, 0, 0.1},
    {rlj4, 0, 0.1},    {llj4, 0, 0.1},
    {rlj5, 0, 0.1},    {llj5, 0, 0.1},
    {rlj6, 0, 0.1},    {llj6, 0, 0.1},
};

// Whether a pose table names every joint exactly once.
template <size_t N>
constexpr bool everyJointOnce(const PoseTarget (&targets)[N]) {
    int count[22] = {};
    for (const PoseTarget& t : targets) ++count[t.joint];
    for (int c : count)
        if (c != 1) return false;
    return true;
}
static_assert(everyJointOnce(kStartPose) && everyJointOnce(kReadyPose), "a pose commands every joint once");

template <size_t N>
constexpr RoboBehavior::JointPose byJoint(const PoseTarget (&targets)[N]) {
    RoboBehavior::JointPose pose{};
    for (const PoseTarget& t : targets) {
        pose.angle[t.joint] = t.angle;
        pose.gain[t.joint] = t.gain;
    }
    return pose;
}
constexpr RoboBehavior::JointPose kStartPoseByJoint = byJoint(kStartPose);
constexpr RoboBehavior::JointPose kReadyPoseByJoint = byJoint(kReadyPose);

// ---------------------------------------------------------------- think cycle
// Play modes in which the robot is placed and stands in its start pose, and
// those in which it plays (besides the own kick-off, once known); in any
// other mode it only answers with its joint velocities.
// As string_views, so that a comparison looks at the lengths first.
constexpr string_view kSetUpModes[] = {"BeforeKickOff", "Goal_Left", "Goal_Right"};
constexpr string_view kPlayingModes[] = {
    "PlayOn", "KickIn_Left", "KickIn_Right", "corner_kick_left", "corner_kick_right",
    "goal_kick_left", "goal_kick_right", "offside_left", "offside_right",
    "free_kick_left", "free_kick_right", "unknown"};

template <size_t N>
bool isOneOf(string_view pm, const string_view (&modes)[N]) {
    for (string_view m : modes)
        if (pm == m) return true;
    return false;
}

// Counts of the think cycle, in cycles.
constexpr int kSideDetectCycles = 50;   // set-up cycles that compare the goal posts
constexpr int kReadyCount = 20;         // WAIT holds the ready pose until its count passes this
constexpr int kSettleCount = 5;         // a new action starts once the count at rest passes this

// Adds one cycle's rotation to a tilt total: two triangles when the rate
// changes sign, a trapezoid otherwise.
void integrateTilt(double rate, double& old, double& total) {
    if ((old > 0 && rate < 0) || (old < 0 && rate > 0)) {
        double center = std::fabs(old * kCycle / (rate - old));
        total += old * std::fabs(center) / 2 + rate * std::fabs(kCycle - center) / 2;
    } else if ((old >= 0 && rate >= 0) || (old <= 0 && rate <= 0)) {
        total += (old + rate) * kCycle / 2;
    }
    old = rate;
}

// Three decimal digits for each number below 1000, and in the fourth byte
// how many of them are trailing zeros.
struct DigitTriples {
    char text[1000][4] = {};
    constexpr DigitTriples() {
        for (int n = 0; n < 1000; ++n) {
            text[n][0] = static_cast<char>('0' + n / 100);
            text[n][1] = static_cast<char>('0' + n / 10 % 10);
            text[n][2] = static_cast<char>('0' + n % 10);
            text[n][3] = static_cast<char>(n % 1000 == 0 ? 3 : n % 100 == 0 ? 2 : n % 10 == 0 ? 1 : 0);
        }
    }
};
constexpr DigitTriples kTriples;

// Writes v as a default-formatted double on a stream writes it (%g with 6
// significant digits), returning the end. The usual velocities, between 1e-4
// and 1e5, are rounded here: v times a power of ten, rounded to 6 digits,
// unless that product lies so near a half that its own rounding error could
// decide; such values and all others take to_chars, which rounds exactly.
char* formatVelocity(char* out, double v) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    if (v == 0 && !std::signbit(v)) {
        *out = '0';
        return out + 1;
    }
    const double a = std::fabs(v);
    if (a >= 1e-4 && a < 1e5) {
        // Decimal exponent x, 10^x <= a < 10^(x+1). The doubles nearest to
        // 0.1 ... 0.0001 lie above the true powers, so each test is exact.
        int x = a >= 1 ? (a >= 1e2 ? (a >= 1e4 ? 4 : a >= 1e3 ? 3 : 2) : a >= 1e1 ? 1 : 0)
                       : (a >= 1e-2 ? (a >= 1e-1 ? -1 : -2) : a >= 1e-3 ? -3 : -4);
        const double s = a * kPow10[5 - x];   // in [1e5, 1e6), one rounding off
        const auto whole = static_cast<uint32_t>(s);
        const double frac = s - whole;
        if (std::fabs(frac - 0.5) > 1e-6) {
            uint32_t digits = whole + (frac > 0.5 ? 1 : 0);
            if (digits == 1000000) {   // rounded up to the next power of ten
                digits = 100000;
                ++x;
            }
            char d[12] = {};   // six digits, and room for the block copies below
            const uint32_t high = digits / 1000, low = digits % 1000;   // high is 100 or more
            std::memcpy(d, kTriples.text[high], 4);   // the fourth byte is overwritten next
            std::memcpy(d + 3, kTriples.text[low], 3);
            // The last digit to write: no trailing zeros after the point.
            const int lastNonZero = low != 0 ? 5 - kTriples.text[low][3] : 2 - kTriples.text[high][3];
            const int last = std::max(lastNonZero, x);
            // Whole blocks of 6 are copied and the end set after them: the
            // caller's buffer has room, and what lies past the end is
            // overwritten next.
            if (v < 0) *out++ = '-';
            if (x < 0) {
                std::memcpy(out, "0.0000", 6);
                out += 1 - x;   // "0." and -x-1 zeros
                std::memcpy(out, d, 6);
                return out + last + 1;
            }
            std::memcpy(out, d, 6);
            if (last == x) return out + x + 1;
            std::memcpy(out + x + 2, d + x + 1, 6);   // the decimals, shifted for the point
            out[x + 1] = '.';
            return out + last + 2;
        }
    }
    return std::to_chars(out, out + 32, v, std::chars_format::general, 6).ptr;
}

}  // namespace

RoboBehavior::RoboBehavior(const std::string& name) : teamName(name) {}

std::string RoboBehavior::Init() { return "(scene rsg/agent/nao/nao.rsg)"; }

// ---------------------------------------------------------------- reading
// The readings of the cycle's message go through messageIndex, filled once per
// cycle by defPut; the forms that take a message search that message alone.

double RoboBehavior::parseJoint(std::string_view message, const std::string& id) {
    size_t p = findFrom(message, id);
    if (p == npos) return 0;
    if (perceptor::jointIndex(id) < 0) {
        std::cout << "Not find! (ID):" << id << std::endl;
        return 0;
    }
    return jointValueAt(message, p, id.size());
}

bool RoboBehavior::parseSeen(std::string_view message, const std::string& id) {
    size_t p = findFrom(message, id);
    if (p == npos) return false;
    int object = perceptor::seenIndex(id);
    if (object < 0) {
        std::cout << "Not find! (ID):" << id << std::endl;
        return false;
    }
    seenValueAt(message, p, id.size(), this->*kSeenNames[object].field);
    return true;
}

void RoboBehavior::parsePlayer(std::string_view message, const std::string& id,
                               double player[12][4]) {
    perceptor::MessageIndex index;
    index.scan(message);
    readPlayers(message, index, id, player);
}

// The written rules search "team" and "team <name>" again and again; every
// such occurrence is one of the positions of "team" the index holds.
void RoboBehavior::readPlayers(std::string_view message, const perceptor::MessageIndex& index,
                               std::string_view id, double player[12][4]) {
    if (id == "enemy") {
        size_t f = index.teamFrom(0);
        while (f != npos) {
            size_t u = findFrom(message, ")", f + 5);
            const string_view name = cut(message, f + 5, u);
            if (name != enemyName) enemyName.assign(name);   // the same name cycle after cycle
            if (enemyName != teamName) break;
            f = index.teamFrom(u);
        }
        if (enemyName == teamName) return;
    }

    // The key is "team " and the team's name.
    string_view name = id == "friend" ? string_view(teamName) : id == "enemy" ? string_view(enemyName) : "";
    auto keyFrom = [&](size_t pos) {
        for (size_t f = index.teamFrom(pos); f != npos; f = index.teamFrom(f + 1))
            if (message.substr(f + 4, 1) == " " && message.substr(f + 5, name.size()) == name) return f;
        return npos;
    };

    size_t f = keyFrom(0);
    if (f == npos) {
        player[0][0] = 0;
        return;
    }
    // The server writes "team <name>) (id <n>) (head (pol ": when the name
    // holds neither "id" nor "pol", the searches below find exactly there.
    const bool plainName = name.find("id") == npos && name.find("pol") == npos;
    int n = 0;
    while (f != npos && n < 11) {
        ++n;
        // Row n: uniform number, then distance, horizontal and vertical angle.
        size_t polAt = npos;
        if (const size_t a = f + 5 + name.size(); plainName && perceptor::textAt(message, a, ") (id ")) {
            size_t u = a + 6;
            unsigned number = 0;
            for (unsigned d; u < message.size() && u < a + 9 && (d = unsigned(message[u]) - '0') <= 9; ++u)
                number = number * 10 + d;
            if (u > a + 6 && perceptor::textAt(message, u, ") (head (pol ")) {
                player[n][0] = number;
                polAt = u + 9;
            }
        }
        if (polAt == npos) {
            size_t a = findFrom(message, "id", f);
            player[n][0] = toNumber(cut(message, after(a, 3), findFrom(message, ")", after(a, 3))));
            polAt = findFrom(message, "pol", f);
        }
        size_t e = readTriple(message, after(polAt, 4), &player[n][1]);
        f = keyFrom(e);
    }
    player[0][0] = n;
}

double RoboBehavior::getAngle(const std::string& id) {
    int joint = perceptor::jointIndex(id);
    if (joint < 0) return parseJoint(orgMessage, id);
    return getAngle(jointID(joint));
}

double RoboBehavior::getAngle(jointID joint) {
    // Every reading of a joint in a cycle gives the same value: convert once.
    const uint32_t bit = 1u << joint;
    perceptor::MessageIndex& at = messageIndex;
    if (!(at.angleRead & bit)) {
        at.angle[joint] = jointValueAt(orgMessage, at.joint[joint], joint < 2 ? 3 : 4);
        at.angleRead |= bit;
    }
    return at.angle[joint];
}

void RoboBehavior::getSeen(const std::string& id) {
    int object = perceptor::seenIndex(id);
    if (object < 0) {
        parseSeen(orgMessage, id);   // only for its diagnostic: no field to store into
        return;
    }
    getSeen(seenID(object));
}

void RoboBehavior::getSeen(seenID object) {
    perceptor::MessageIndex& at = messageIndex;
    const size_t p = at.seen[object];
    if (p != npos) {
        const uint32_t bit = 1u << object;
        if (!(at.polRead & bit)) {
            seenValueAt(orgMessage, p, object == bal ? 1 : 3, at.pol[object]);
            at.polRead |= bit;
        }
        double* record = this->*kSeenNames[object].field;
        for (int i = 0; i < 3; ++i) record[i] = at.pol[object][i];
    }
    getSeenMap[object] = p != npos;
}

void RoboBehavior::getPlayer(std::string_view id) {
    double (*table)[4] = nullptr;
    if (id == "friend")
        table = friends;
    else if (id == "enemy")
        table = enemies;
    if (!table) {
        std::cout << "Not find team!" << std::endl;
        return;
    }
    for (int i = 0; i <= 10; ++i)
        for (int c = 0; c < 4; ++c) table[i][c] = 0;
    readPlayers(orgMessage, messageIndex, id, table);
}

// ---------------------------------------------------------------- per-cycle update

void RoboBehavior::beginCycle(const std::string& message) {
    orgMessage = message;
    setAngleMap();
    defPut();
}

void RoboBehavior::setJointMap() {
    jointMap.clear();
    for (int j = 0; j < 22; ++j) jointMap.emplace(JointVelocities::kNames[j], jointID(j));
}

void RoboBehavior::setSeenMap() {
    seenMap.clear();
    for (const auto& s : kSeenNames) seenMap.emplace(s.name, s.id);
}

void RoboBehavior::defPut() {
    string_view msg = orgMessage;
    messageIndex.scan(msg);
    const perceptor::MessageIndex& at = messageIndex;

    if (at.now == npos) return;
    size_t g = at.gs;
    if (g == npos) return;
    size_t p = at.pm;   // findFrom(msg, "pm", g), found by the scan
    if (p == npos) return;
    const string_view mode = cut(msg, p + 3, findFrom(msg, ")", p));
    if (mode != playMode) playMode.assign(mode);   // it stays the same for many cycles

    size_t y = at.gyr;
    if (y == npos) return;
    // "(GYR (n torso) (rt 1 2 3)" as the server writes it holds no "rt " before the tag.
    size_t r = perceptor::textAt(msg, y, "GYR (n torso) (rt ") ? y + 15 : findFrom(msg, "rt ", y);
    readTriple(msg, after(r, 3), GYR);

    See = at.see != npos;
    hear = at.victim != npos;

    // A foot's entry is present only while it touches something; a missing
    // right foot ends the update, so the left foot then keeps last cycle's values.
    struct Foot { size_t at; double* c; double* f; bool* seen; };
    const Foot feet[2] = {{at.footR, FRP_R_c, FRP_R_f, &frp_r}, {at.footL, FRP_L_c, FRP_L_f, &frp_l}};
    for (const Foot& foot : feet) {
        if (foot.at == npos) {
            for (int i = 0; i < 3; ++i) foot.c[i] = foot.f[i] = 0;
            *foot.seen = false;
            return;
        }
        *foot.seen = true;
        // "FRP (n rf) (c 1 2 3) (f 4 5 6)" as the server writes it: the tags
        // are where they stand, with no "c " or "f " before them.
        size_t c = perceptor::textAt(msg, foot.at + 9, ") (c ") ? foot.at + 12 : findFrom(msg, "c ", foot.at);
        size_t e1 = readTriple(msg, after(c, 2), foot.c);
        size_t f = perceptor::textAt(msg, e1, ") (f ") ? e1 + 3 : findFrom(msg, "f ", after(e1, 1));
        readTriple(msg, after(f, 2), foot.f);
    }
}

// ---------------------------------------------------------------- servo

void RoboBehavior::setAngleMap() { angleMap.clear(); }

bool RoboBehavior::set(const std::string& id, double angle, double gain) {
    int joint = perceptor::jointIndex(id);
    if (joint < 0) {
        std::cout << "Not find! (ID):" << id << std::endl;
        return false;
    }
    return set(jointID(joint), angle, gain);
}

namespace {

// The servo's rule: move only when more than 0.2 degrees off, and never at a
// velocity that is not finite (a perceived angle such as inf or nan). Without
// branches, so that a loop over all joints vectorises.
inline double servoVelocity(double current, double angle, double gain) {
    const double off = angle - current;
    const double velocity = off * gain;
    const bool move = (std::fabs(off) > 0.2) & (std::fabs(velocity) <= std::numeric_limits<double>::max());
    return move ? velocity : 0;
}

}  // namespace

bool RoboBehavior::set(jointID joint, double angle, double gain) {
    const double current = getAngle(joint);
    angleMap[joint] = servoVelocity(current, angle, gain);
    return std::fabs(current - angle) > 0.2;
}

// When every angle of the cycle has been read, which the scan does for every
// message in the server's form, this is one pass without branches that the
// compiler vectorises; otherwise set, joint by joint.
void RoboBehavior::setPose(const JointPose& pose) {
    const perceptor::MessageIndex& at = messageIndex;
    if (at.angleRead != (1u << 22) - 1) {
        for (int j = 0; j < 22; ++j) set(jointID(j), pose.angle[j], pose.gain[j]);
        return;
    }
    double* __restrict velocity = angleMap.data();
    const double* __restrict current = at.angle;
    for (int j = 0; j < 22; ++j) velocity[j] = servoVelocity(current[j], pose.angle[j], pose.gain[j]);
}

std::string RoboBehavior::nextAngle() {
    std::string out;
    appendEffectors(out);
    return out;
}

void RoboBehavior::appendEffectors(std::string& out) {
    char text[22 * 48 + 16];   // an entry is at most "(rle6 " and 32 characters of number ")",
                               // and a number may write a few bytes past its end
    char* p = text;
    for (int k = 0; k < 22; ++k) {
        const double v = angleMap[JointVelocities::kByteOrder[k]];
        std::memcpy(p, kEffectorHeads[k].text, 8);   // what lies past the entry is overwritten next
        p += kEffectorHeads[k].length;
        // 0 (not -0), and anything not finite, is sent as "0": the entry as copied.
        if ((v == 0 && !std::signbit(v)) || !std::isfinite(v)) {
            p += 2;
            continue;
        }
        p = formatVelocity(p, v);
        *p++ = ')';
    }
    out.append(text, p);
}

// ---------------------------------------------------------------- think cycle

namespace {

// The uniform number in the message's game state, or 0 if it has none. The
// real server tells it once, in the first game state after init.
int uniformNumber(std::string_view msg) {
    size_t gs = msg.find("(GS ");
    if (gs == std::string_view::npos) return 0;
    // Only inside the game state item: find where its parentheses close.
    size_t end = gs;
    int depth = 0;
    do {
        if (msg[end] == '(') ++depth;
        if (msg[end] == ')') --depth;
        ++end;
    } while (end < msg.size() && depth > 0);
    size_t u = msg.substr(0, end).find("(unum ", gs);
    if (u == std::string_view::npos) return 0;
    int n = 0;
    for (size_t i = u + 6; i < end && msg[i] >= '0' && msg[i] <= '9' && n <= 11; ++i) n = n * 10 + (msg[i] - '0');
    return n >= 1 && n <= 11 ? n : 0;
}

// Player 1, and a player that does not know its number yet, beams to
// (-4.5, 0). The others stand beside it on the line x = -4.5, 0.7 m apart so
// that no two robots touch: even numbers to the left (+y), odd ones to the
// right, 2 at 0.7 m, 3 at -0.7 m, 4 at 1.4 m, ... 11 at -3.5 m.
void appendBeam(std::string& out, int unum) {
    if (unum <= 1) {
        out += "(beam -4.5 0 0)";
        return;
    }
    constexpr int kGapTenths = 7;
    const int tenths = kGapTenths * (unum / 2) * (unum % 2 == 0 ? 1 : -1);
    char text[32];
    std::snprintf(text, sizeof text, "(beam -4.5 %.1f 0)", tenths / 10.0);
    out += text;
}

}  // namespace

const std::string& RoboBehavior::Think(const std::string& message) {
    if (!init) {
        orgMessage = message;
        setAngleMap();
        init = true;
        setJointMap();
        setSeenMap();
        replyBuffer = "(init (unum 0)(teamname " + teamName + "))";
        return replyBuffer;
    }
    beginCycle(message);
    if (think.unum == 0) think.unum = uniformNumber(orgMessage);

    std::string& reply = replyBuffer;
    reply.clear();
    const std::string_view pm = playMode;
    if (isOneOf(pm, kSetUpModes)) {
        appendBeam(reply, think.unum);
        setPose(kStartPoseByJoint);
        detectSide();
    } else if (pm == think.myKickOff || isOneOf(pm, kPlayingModes)) {
        behaviorStep();
    }
    appendEffectors(reply);
    return reply;
}

void RoboBehavior::detectSide() {
    if (think.tes >= 0 && think.tes < kSideDetectCycles) {
        ++think.tes;
        getSeen(g1l);
        getSeen(g1r);
        // The goal whose post is nearer is our own.
        // Assigned only when it changes: the same answer fifty times costs nothing.
        const string_view kickOff = G1R[0] > G1L[0] ? "KickOff_Left" : "KickOff_Right";
        if (think.myKickOff != kickOff) think.myKickOff.assign(kickOff);
        think.court = G1R[0] > G1L[0] ? 1 : -1;
    } else {
        think.tes = -1;
    }
}

int RoboBehavior::courtTactics() {
    return think.court == 1 ? leftCourtPattern() : rightCourtPattern();
}

void RoboBehavior::behaviorStep() {
    integrateTilt(GYR[1], think.old_gyr_y, total_y);
    integrateTilt(GYR[0], think.old_gyr_x, total_x);

    auto fallCheck = [this] {
        if (standUp()) think.state = ThinkState::STANDUP;
    };

    switch (think.state) {
    case ThinkState::WAIT:
        setPose(kReadyPoseByJoint);
        if (think.tes > kReadyCount) {
            think.state = ThinkState::WALK;
            think.tes = -1;
        }
        ++think.tes;
        break;

    case ThinkState::WALK:
        if (think.wait) {
            // Change actions only from rest: stop the gait, then let it settle.
            if (!roboWalk(action::STOP)) {
                ++think.tes;
                if (think.tes > kSettleCount) {
                    think.tes = -1;
                    think.current = think.next;
                    think.wait = false;
                }
            }
            fallCheck();
            break;
        }
        think.next = courtTactics();
        if (think.current != think.next) think.wait = true;
        switch (think.current) {
        case action::KICK: think.state = ThinkState::KICK; break;
        case action::RO_KICK: think.state = ThinkState::RO_KICK; break;
        case action::LO_KICK: think.state = ThinkState::LO_KICK; break;
        case action::HEELKICK: think.state = ThinkState::HEELKICK; break;
        case kFindUpCode: think.state = ThinkState::FIND_UP; break;
        default:
            roboWalk(think.current);
            fallCheck();
        }
        break;

    case ThinkState::STANDUP:
        if (standUpAction()) {
            think.current = -1;
            ZAX[0] = 0;
            ZAX[1] = 0;
            ZAX[2] = 1;
            total_x = 0;
            total_y = 0;
            hear = false;
            think.state = ThinkState::WAIT;
        }
        break;

    case ThinkState::KICK:
    case ThinkState::RO_KICK:
    case ThinkState::LO_KICK:
    case ThinkState::HEELKICK: {
        bool done = think.state == ThinkState::KICK      ? kick()
                    : think.state == ThinkState::RO_KICK ? r_ok()
                    : think.state == ThinkState::LO_KICK ? l_ok()
                                                          : heelkick();
        if (done) {
            think.current = -1;
            think.state = ThinkState::WAIT;
        }
        fallCheck();
        break;
    }

    case ThinkState::FIND_UP:
        // Nothing asks for this state in play; should a tactic ever do so,
        // look for the ball for one cycle and let the tactics choose again.
        find_up();
        think.current = -1;
        think.state = ThinkState::WALK;
        break;
    }
}
