#pragma once
// Reading a perception message: where each name the agent reads first occurs,
// found in one pass, and the small searches and number conversion that read
// the values from there.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace perceptor {

constexpr size_t npos = std::string_view::npos;

// First occurrence of text at or after pos; a missing start position stays
// missing instead of wrapping round to the front of the message.
size_t findFrom(std::string_view msg, std::string_view text, size_t pos = 0);

// Characters a..b; empty when either end is missing or out of order, so a
// malformed item reads as a neutral value instead of running off the text.
inline std::string_view cut(std::string_view msg, size_t a, size_t b) {
    if (a == npos || b == npos || a > b || b > msg.size()) return {};
    return msg.substr(a, b - a);
}

// A position n characters on; a missing position stays missing.
inline size_t after(size_t pos, size_t n) { return pos == npos ? npos : pos + n; }

// The standard text-to-number conversion (atof) of a cut-out text.
double toNumber(std::string_view text);

// The number whose text starts at start and ends at the first delim at or
// after start: toNumber(cut(msg, start, end)) with end that delimiter's
// position (npos if none).
double numberUntil(std::string_view msg, size_t start, char delim, size_t& end);

// The message without its (hear ...) items, written to out; false, with out
// untouched, when it has none. What others say is outside text: a "B" or a
// "See" in it must not read as the ball or the vision block. The one heard
// text the agent reads, "victim_ID2", stays as the item "(hear victim_ID2)".
bool withoutHeard(std::string_view msg, std::string& out);

// Three numbers separated by single spaces and closed by ")", the first one
// starting at start; returns the position of the closing parenthesis.
size_t readTriple(std::string_view msg, size_t start, double out[3]);

// Index of a perceptor joint name in jointID order ("hj1" 0, "hj2" 1, then
// "laj1", "raj1", "laj2" ... and "llj1", "rlj1", "llj2" ... "rlj6" 21), or -1.
// Inline and constexpr, so that a name written as a literal costs nothing.
constexpr int jointIndex(std::string_view name) {
    if (name.size() == 3 && name[0] == 'h' && name[1] == 'j' && (name[2] == '1' || name[2] == '2'))
        return name[2] - '1';
    if (name.size() != 4 || name[2] != 'j' || (name[0] != 'l' && name[0] != 'r')) return -1;
    const int k = name[3] - '0';
    const int right = name[0] == 'r';
    if (name[1] == 'a' && k >= 1 && k <= 4) return 2 + 2 * (k - 1) + right;
    if (name[1] == 'l' && k >= 1 && k <= 6) return 10 + 2 * (k - 1) + right;
    return -1;
}

// The same for a name ending in a zero byte, read no further than a joint
// name can go.
constexpr int jointIndex(const char* name) {
    if (name[0] == 'h')
        return name[1] == 'j' && (name[2] == '1' || name[2] == '2') && name[3] == '\0' ? name[2] - '1' : -1;
    if ((name[0] != 'l' && name[0] != 'r') || name[1] == '\0' || name[2] != 'j') return -1;
    const int k = name[3] - '0';   // a digit here means name[4] may be read
    if (k < 1 || k > 6 || name[4] != '\0') return -1;
    const int right = name[0] == 'r';
    if (name[1] == 'a' && k <= 4) return 2 + 2 * (k - 1) + right;
    if (name[1] == 'l') return 10 + 2 * (k - 1) + right;
    return -1;
}

// Index of a seen-object name in seenID order ("G1L" 0, "G2L", "G1R", "G2R",
// "F1L", "F2L", "F1R", "F2R", "B" 8), or -1.
constexpr int seenIndex(std::string_view name) {
    if (name.size() == 1 && name[0] == 'B') return 8;
    if (name.size() != 3 || (name[0] != 'G' && name[0] != 'F') || (name[1] != '1' && name[1] != '2') ||
        (name[2] != 'L' && name[2] != 'R'))
        return -1;
    return (name[0] == 'F') * 4 + (name[2] == 'R') * 2 + (name[1] - '1');
}

// The same for a name ending in a zero byte, read no further than a seen
// object's name can go.
constexpr int seenIndex(const char* name) {
    size_t n = 0;
    while (n < 4 && name[n] != '\0') ++n;
    return n == 4 ? -1 : seenIndex(std::string_view(name, n));
}

// Whether text occurs in msg at position q. The texts are a few characters long.
constexpr bool textAt(std::string_view msg, size_t q, std::string_view text) {
    if (q > msg.size() || text.size() > msg.size() - q) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (msg[q + i] != text[i]) return false;
    return true;
}

// Position of the first occurrence of every name the agent reads, as a search
// of the whole message for that name alone would find it, even where the
// name lies inside another word ("B" in "BeforeKickOff"). npos: not in the
// message. One pass over the message stops at every byte that can belong to
// a name ("j" of a joint, the first letter of the others, "m" of "team").
struct MessageIndex {
    size_t joint[22];      // by jointID: "hj1" ... "rlj6"
    size_t seen[9];        // by seenID: "G1L" ... "B"
    size_t now, gs, gyr, see, victim, footR, footL;   // "now", "GS", "GYR", "See",
                                                     // "victim_ID2", "FRP (n rf", "FRP (n lf"
    size_t pm;             // the first "pm" at or after gs
    std::vector<size_t> teams;   // every occurrence of "team", in order
    // Joint angles read so far, one bit per jointID in angleRead. The scan
    // reads those written as the server writes them ("(n hj1) (ax -1.234)")
    // on its way; the others are read when asked for.
    double angle[22];
    uint32_t angleRead = 0;
    // Polar triples of the seen objects read so far, one bit per seenID in
    // polRead: every reading of an object in a cycle gives the same triple.
    double pol[9][3];
    uint32_t polRead = 0;

    // How the scan finds the bytes that can belong to a name: with the widest
    // vector instructions the processor has, or (for tests) a narrower way
    // that must find the same.
    enum class Width { widest, sse2, byte };

    MessageIndex() { scan({}); }
    void scan(std::string_view msg, Width width = Width::widest);
    // First "team" at or after pos (npos when none, or when pos is npos).
    size_t teamFrom(size_t pos) const;
};

}  // namespace perceptor
