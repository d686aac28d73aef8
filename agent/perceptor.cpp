#include "perceptor.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

// Words read from the message are taken apart byte by byte in the order a
// little-endian load gives; elsewhere the readings go byte by byte.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define QUORVANE_LITTLE_ENDIAN 1
#endif

namespace perceptor {

namespace {

// Calls hit(q) for every position q of byte c at or after from, in order,
// until hit returns false.
template <class Hit>
void eachByte(std::string_view msg, char c, size_t from, Hit hit) {
    if (from >= msg.size()) return;
    const char* base = msg.data();
    const char* end = base + msg.size();
    for (const char* p = base + from; p < end; ++p) {
        p = static_cast<const char*>(std::memchr(p, c, end - p));
        if (!p || !hit(static_cast<size_t>(p - base))) return;
    }
}

// The same search for a text that may lie anywhere: memchr skips to each
// candidate first character.
size_t findFar(std::string_view msg, std::string_view text, size_t pos) {
    size_t found = npos;
    eachByte(msg, text[0], pos, [&](size_t q) {
        if (!textAt(msg, q, text)) return true;
        found = q;
        return false;
    });
    return found;
}

}  // namespace

size_t findFrom(std::string_view msg, std::string_view text, size_t pos) {
    if (pos == npos || pos > msg.size()) return npos;
    if (text.empty()) return pos;
    // The text sought is nearly always a few characters on: look there first.
    const size_t n = text.size();
    const size_t near = std::min(msg.size(), pos + 32);
    const char first = text[0];
    for (size_t q = pos; q + n <= near; ++q)
        if (msg[q] == first && textAt(msg, q, text)) return q;
    return findFar(msg, text, near >= n ? std::max(pos, near - n + 1) : pos);
}

namespace {

// Plain decimals of up to 15 digits ("-12.345"), which is what the server
// sends, are converted directly: the digits form an exact integer, and
// dividing it by an exact power of ten rounds once, exactly as strtod rounds
// the text. Reads from p as far as such a number goes; false when there is
// none or it is too long.
inline const char* plainDecimal(const char* p, const char* end, double& value) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6, 1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negative = p < end && *p == '-';
    p += negative;
    const char* first = p;
    uint64_t digits = 0;   // wraps beyond 19 digits, but then the count says too long
    for (unsigned d; p < end && (d = unsigned(*p) - '0') <= 9; ++p) digits = digits * 10 + d;
    const char* point = p;
    if (p < end && *p == '.') {
        ++p;
        // The server's three decimals in one step: three digits, then no fourth.
        auto digit = [](char c) { return unsigned(c) - '0' <= 9; };
        if (end - p >= 4 && digit(p[0]) && digit(p[1]) && digit(p[2]) && !digit(p[3])) {
            digits = digits * 1000 + (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0');
            p += 3;
        } else {
            for (unsigned d; p < end && (d = unsigned(*p) - '0') <= 9; ++p) digits = digits * 10 + d;
        }
    }
    const long decimals = p == point ? 0 : p - point - 1;
    const long count = (point - first) + decimals;
    if (count <= 0 || count > 15) return nullptr;
    value = static_cast<double>(digits) / kPow10[decimals];
    if (negative) value = -value;
    return p;
}

// The server's own form, one to three whole digits and three decimals
// ("-12.345"), read without a loop: the same value plainDecimal gives, for
// the numbers nearly every message holds. Other forms, and a number within 9
// characters of the end, go to plainDecimal.
inline const char* serverDecimal(const char* p, const char* end, double& value) {
    if (end - p < 9) return plainDecimal(p, end, value);
    const bool negative = *p == '-';
    const char* q = p + negative;
    auto digit = [](char c) { return unsigned(c) - '0'; };
    uint32_t whole = digit(q[0]);
    if (whole > 9) return plainDecimal(p, end, value);
    int n = 1;
    if (digit(q[1]) <= 9) {
        whole = whole * 10 + digit(q[1]);
        n = 2;
        if (digit(q[2]) <= 9) {
            whole = whole * 10 + digit(q[2]);
            n = 3;
        }
    }
    q += n;
#if defined(QUORVANE_LITTLE_ENDIAN)
    // The three decimals tested together: a byte is a digit when its high
    // half is 3 and its low half plus 6 stays below 16 (no carry between bytes).
    uint32_t three;
    std::memcpy(&three, q + 1, sizeof three);
    const bool decimals = (three & 0x00F0F0F0u) == 0x00303030u &&
                          (((three & 0x000F0F0Fu) + 0x00060606u) & 0x00101010u) == 0;
#else
    const bool decimals = digit(q[1]) <= 9 && digit(q[2]) <= 9 && digit(q[3]) <= 9;
#endif
    if (q[0] != '.' || !decimals || digit(q[4]) <= 9) return plainDecimal(p, end, value);
    value = static_cast<double>(whole * 1000 + digit(q[1]) * 100 + digit(q[2]) * 10 + digit(q[3])) / 1e3;
    if (negative) value = -value;
    return q + 4;
}

#if defined(QUORVANE_LITTLE_ENDIAN)
// The server's form closed by Delim, "-12.345)", with nine bytes readable
// from p: the value serverDecimal gives, in fewer steps, and the position of
// the delimiter. Null for any other text.
template <char Delim>
inline const char* closedServerDecimal(const char* p, double& value) {
    const bool negative = *p == '-';
    p += negative;
    uint32_t whole = unsigned(p[0]) - '0';
    if (whole > 9) return nullptr;
    if (unsigned d = unsigned(p[1]) - '0'; d <= 9) {
        whole = whole * 10 + d;
        ++p;
        if (unsigned d2 = unsigned(p[1]) - '0'; d2 <= 9) {
            whole = whole * 10 + d2;
            ++p;
        }
    }
    // ".ddd" as one word, then the delimiter: a byte is a digit when its high
    // half is 3 and its low half plus 6 stays below 16.
    uint32_t w;
    std::memcpy(&w, p + 1, sizeof w);
    if ((w & 0xF0F0F0FFu) != 0x3030302Eu || (((w & 0x0F0F0F00u) + 0x06060600u) & 0x10101000u) != 0 ||
        p[5] != Delim)
        return nullptr;
    const uint32_t decimals = (w >> 8 & 0xF) * 100 + (w >> 16 & 0xF) * 10 + (w >> 24 & 0xF);
    value = static_cast<double>(whole * 1000 + decimals) / 1e3;
    if (negative) value = -value;
    return p + 5;
}
#endif

// numberUntil, inline for the triples.
inline double numberTo(std::string_view msg, size_t start, char delim, size_t& end) {
    if (start < msg.size()) {
        // A plain decimal directly followed by the delimiter: no character of
        // it can be the delimiter, so the text ends there.
        const char* last = msg.data() + msg.size();
        double value;
        const char* p = serverDecimal(msg.data() + start, last, value);
        if (p && p < last && *p == delim) {
            end = static_cast<size_t>(p - msg.data());
            return value;
        }
    }
    end = findFrom(msg, std::string_view(&delim, 1), start);
    return toNumber(cut(msg, start, end));
}

}  // namespace

// Anything but a plain decimal takes from_chars or, for the forms only atof
// reads (leading spaces, "+", hexadecimal), atof itself.
double toNumber(std::string_view text) {
    const char* end = text.data() + text.size();
    double value;
    if (plainDecimal(text.data(), end, value) == end && !text.empty()) return value;

    if (text.empty()) return 0;
    size_t digit = text[0] == '-' ? 1 : 0;
    bool hex = text.size() > digit + 1 && text[digit] == '0' && (text[digit + 1] == 'x' || text[digit + 1] == 'X');
    if (digit < text.size() && text[digit] >= '0' && text[digit] <= '9' && !hex) {
        auto res = std::from_chars(text.data(), text.data() + text.size(), value);
        if (res.ec == std::errc()) return value;
    }
    char buf[128];
    if (text.size() < sizeof buf) {
        std::memcpy(buf, text.data(), text.size());
        buf[text.size()] = '\0';
        return std::atof(buf);
    }
    return std::atof(std::string(text).c_str());
}

double numberUntil(std::string_view msg, size_t start, char delim, size_t& end) {
    return numberTo(msg, start, delim, end);
}

size_t readTriple(std::string_view msg, size_t start, double out[3]) {
#if defined(QUORVANE_LITTLE_ENDIAN)
    // Three numbers in the server's form, each nine bytes at most with its
    // delimiter; any other text is read below, which writes all three again.
    if (start < msg.size() && msg.size() - start >= 27) {
        const char* e = closedServerDecimal<' '>(msg.data() + start, out[0]);
        if (e) e = closedServerDecimal<' '>(e + 1, out[1]);
        if (e) e = closedServerDecimal<')'>(e + 1, out[2]);
        if (e) return static_cast<size_t>(e - msg.data());
    }
#endif
    size_t s1, s2, e;
    out[0] = numberTo(msg, start, ' ', s1);
    out[1] = numberTo(msg, after(s1, 1), ' ', s2);
    out[2] = numberTo(msg, after(s2, 1), ')', e);
    return e;
}

namespace {

// The bytes at which the scan stops: the "j" of every joint name, the first
// letter of the other names, and the "m" of "team" (rarer than its "t").
constexpr char kMarks[] = {'j', 'G', 'F', 'B', 'S', 'v', 'm'};

struct MarkTable {
    bool is[256] = {};
    constexpr MarkTable() {
        for (char c : kMarks) is[static_cast<unsigned char>(c)] = true;
    }
};
constexpr MarkTable kMarkTable;

#if defined(QUORVANE_LITTLE_ENDIAN)
// A joint as the server writes it, "(n laj1) (ax " or "(n hj1) (ax ", seen as
// the eight bytes from two before its "j" ("laj1) (a", " hj1) (a"): one
// multiplication sends each of the 22 to a slot of its own, and one compare
// with the slot's word tells a joint in that form from anything else.
struct JointWords {
    static constexpr uint64_t kMultiplier = 0x73f7ba8e0445d657u;
    // back: from the "j" back to the name's start. No name holds a zero byte.
    struct Slot { uint64_t word = 0; int id = -1; size_t back = 0; };
    Slot slot[32] = {};
    static constexpr size_t slotOf(uint64_t word) { return static_cast<size_t>((word * kMultiplier) >> 59); }
    static constexpr uint64_t wordOf(const char (&text)[9]) {
        uint64_t w = 0;
        for (int i = 7; i >= 0; --i) w = w << 8 | static_cast<unsigned char>(text[i]);
        return w;
    }
    bool perfect = true;   // no two words share a slot
    constexpr JointWords() {
        constexpr char kWords[22][9] = {
            " hj1) (a", " hj2) (a", "laj1) (a", "raj1) (a", "laj2) (a", "raj2) (a", "laj3) (a", "raj3) (a",
            "laj4) (a", "raj4) (a", "llj1) (a", "rlj1) (a", "llj2) (a", "rlj2) (a", "llj3) (a", "rlj3) (a",
            "llj4) (a", "rlj4) (a", "llj5) (a", "rlj5) (a", "llj6) (a", "rlj6) (a"};
        for (int id = 0; id < 22; ++id) {
            const uint64_t w = wordOf(kWords[id]);
            Slot& s = slot[slotOf(w)];
            if (s.id >= 0) perfect = false;
            s.word = w;
            s.id = id;
            s.back = id < 2 ? 1 : 2;
        }
    }
};
constexpr JointWords kJointWords;
static_assert(kJointWords.perfect, "each joint's word needs a slot of its own");
#endif

// Calls hit(q) for every position q of a mark byte, in order, from i on.
template <class Hit>
inline void eachMarkByByte(std::string_view msg, size_t i, Hit hit) {
    for (; i < msg.size(); ++i)
        if (kMarkTable.is[static_cast<unsigned char>(msg[i])]) hit(i);
}

#if defined(__SSE2__)
// The same with sixteen bytes tested at once (SSE2: every x86-64).
template <class Hit>
inline void eachMarkSse2(std::string_view msg, Hit hit) {
    const char* base = msg.data();
    size_t i = 0;
    const __m128i j = _mm_set1_epi8('j'), fg = _mm_set1_epi8('G'), b = _mm_set1_epi8('B'),
                  s = _mm_set1_epi8('S'), v = _mm_set1_epi8('v'), m = _mm_set1_epi8('m'),
                  one = _mm_set1_epi8(1);
    auto marks = [&](const char* p) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // "F" and "G" differ in the lowest bit only.
        const __m128i any = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, j), _mm_cmpeq_epi8(_mm_or_si128(c, one), fg)),
                         _mm_or_si128(_mm_cmpeq_epi8(c, b), _mm_cmpeq_epi8(c, s))),
            _mm_or_si128(_mm_cmpeq_epi8(c, v), _mm_cmpeq_epi8(c, m)));
        return static_cast<unsigned>(_mm_movemask_epi8(any));
    };
    for (; i + 16 <= msg.size(); i += 16)
        for (unsigned bits = marks(base + i); bits; bits &= bits - 1) hit(i + static_cast<size_t>(__builtin_ctz(bits)));
    if (i < msg.size()) {   // the last few bytes, copied out so that no load runs past the message
        char tail[16] = {};
        std::memcpy(tail, base + i, msg.size() - i);
        for (unsigned bits = marks(tail); bits; bits &= bits - 1) hit(i + static_cast<size_t>(__builtin_ctz(bits)));
    }
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Thirty-two bytes at once where the processor has AVX2; chosen at run time,
// so the program still runs on any x86-64.
template <class Hit>
__attribute__((target("avx2"))) void eachMarkAvx2(std::string_view msg, Hit hit) {
    const char* base = msg.data();
    size_t i = 0;
    // Each mark byte found by its two halves: the table of the high half and
    // the table of the low half share a bit only for a mark. High 4: "B",
    // "F", "G" (bit 0); 5: "S" (bit 1); 6: "j", "m" (bit 2); 7: "v" (bit 3).
    const __m256i high = _mm256_setr_epi8(0, 0, 0, 0, 1, 2, 4, 8, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 1, 2, 4, 8, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i low = _mm256_setr_epi8(0, 0, 1, 2, 0, 0, 1 | 8, 1, 0, 0, 4, 0, 0, 4, 0, 0,
                                         0, 0, 1, 2, 0, 0, 1 | 8, 1, 0, 0, 4, 0, 0, 4, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0F), zero = _mm256_setzero_si256();
    auto marks = [&](const char* p) __attribute__((target("avx2"))) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i h = _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(c, 4), nibble));
        const __m256i l = _mm256_shuffle_epi8(low, _mm256_and_si256(c, nibble));
        return ~static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(h, l), zero)));
    };
    for (; i + 32 <= msg.size(); i += 32)
        for (unsigned bits = marks(base + i); bits; bits &= bits - 1) hit(i + static_cast<size_t>(__builtin_ctz(bits)));
    if (i < msg.size()) {
        char tail[32] = {};
        std::memcpy(tail, base + i, msg.size() - i);
        for (unsigned bits = marks(tail); bits; bits &= bits - 1) hit(i + static_cast<size_t>(__builtin_ctz(bits)));
    }
}

const bool kHasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

template <class Hit>
inline void eachMark(std::string_view msg, MessageIndex::Width width, Hit hit) {
    using Width = MessageIndex::Width;
#if defined(__x86_64__) && defined(__GNUC__)
    if (width == Width::widest && kHasAvx2) return eachMarkAvx2(msg, hit);
#endif
#if defined(__SSE2__)
    if (width != Width::byte) return eachMarkSse2(msg, hit);
#endif
    eachMarkByByte(msg, 0, hit);
}

}  // namespace

void MessageIndex::scan(std::string_view msg, Width width) {
    for (size_t& p : joint) p = npos;
    for (size_t& p : seen) p = npos;
    gs = gyr = see = victim = footR = footL = pm = npos;
    teams.clear();
    angleRead = polRead = 0;
    now = findFar(msg, "now", 0);
    const char* const end = msg.data() + msg.size();

    eachMark(msg, width, [this, msg, end](size_t q) {
        const char mark = msg[q];
        if (mark == 'j') {   // most marks: 22 joints against a dozen other names
            auto keep = [this](int id, double value) {
                angle[id] = value;
                angleRead |= 1u << id;
            };
            // The angle as the server writes it after the name: ") (ax " and
            // a plain decimal closed by ")", which is what the reading of the
            // value finds.
            auto readAngle = [&](int id) {
                const char* after = msg.data() + q + 2;   // the end of the name
                double value;
                if (end - after >= 6 && std::memcmp(after, ") (ax ", 6) == 0) {
                    const char* e = serverDecimal(after + 6, end, value);
                    if (e && e < end && *e == ')') keep(id, value);
                }
            };
#if defined(QUORVANE_LITTLE_ENDIAN)
            // Nearly every "j" starts a joint in the server's form: known from
            // one word, and its angle read in one step. The test needs room
            // for the word, "x " and the longest number in that form with its ")".
            if (q >= 2 && q + 17 <= msg.size()) {
                uint64_t w;
                std::memcpy(&w, msg.data() + q - 2, sizeof w);
                const JointWords::Slot& s = kJointWords.slot[JointWords::slotOf(w)];
                if (s.word == w) {
                    const int id = s.id;
                    if (joint[id] != npos) return;
                    joint[id] = q - s.back;
                    const char* x = msg.data() + q + 6;   // "x " of "ax ", then the number
                    uint16_t tag;
                    std::memcpy(&tag, x, sizeof tag);
                    double value;
                    if (tag == ('x' | ' ' << 8) && closedServerDecimal<')'>(x + 2, value)) keep(id, value);
                    else readAngle(id);
                    return;
                }
            }
#endif
            // Joint names hold a "j": "hj1" one character after the start,
            // "laj1", "rlj6" and the rest two. One "j" starts no more than one name.
            // Read in place: what jointIndex gives for those three or four bytes.
            int id = -1;
            if (q + 1 < msg.size() && q >= 1) {
                const unsigned k = unsigned(msg[q + 1]) - '1';   // the joint's number, from 0
                const char before = msg[q - 1];
                if (before == 'h') {
                    if (k < 2) id = static_cast<int>(k);
                } else if (q >= 2 && (msg[q - 2] == 'l' || msg[q - 2] == 'r')) {
                    const int right = msg[q - 2] == 'r';
                    if (before == 'a' && k < 4) id = 2 + 2 * static_cast<int>(k) + right;
                    else if (before == 'l' && k < 6) id = 10 + 2 * static_cast<int>(k) + right;
                }
            }
            if (id < 0 || joint[id] != npos) return;
            joint[id] = q - (id < 2 ? 1 : 2);
            readAngle(id);
            return;
        }
        switch (mark) {
        case 'G':
            if (textAt(msg, q, "GS")) {
                if (gs == npos) gs = q;
            } else if (textAt(msg, q, "GYR")) {
                if (gyr == npos) gyr = q;
            } else if (int id = seenIndex(msg.substr(q, 3)); id >= 0 && seen[id] == npos) {
                seen[id] = q;
            }
            return;
        case 'F':
            if (textAt(msg, q, "FRP (n rf")) {
                if (footR == npos) footR = q;
            } else if (textAt(msg, q, "FRP (n lf")) {
                if (footL == npos) footL = q;
            } else if (int id = seenIndex(msg.substr(q, 3)); id >= 0 && seen[id] == npos) {
                seen[id] = q;
            }
            return;
        case 'B':   // the ball is the bare "B"
            if (seen[8] == npos) seen[8] = q;
            return;
        case 'S':
            if (see == npos && textAt(msg, q, "See")) see = q;
            return;
        case 'v':
            if (victim == npos && textAt(msg, q, "victim_ID2")) victim = q;
            return;
        default:   // 'm'
            if (q >= 3 && textAt(msg, q - 3, "team")) teams.push_back(q - 3);
            // "pm" after "GS": an earlier "GS" has been passed already, a
            // later one is followed by its own.
            if (pm == npos && gs != npos && q - 1 >= gs && msg[q - 1] == 'p') pm = q - 1;
            return;
        }
    });
}

size_t MessageIndex::teamFrom(size_t pos) const {
    if (pos == npos) return npos;
    for (size_t q : teams)
        if (q >= pos) return q;
    return npos;
}

bool withoutHeard(std::string_view msg, std::string& out) {
    size_t p = msg.find("(hear ");
    if (p == npos) return false;
    out.clear();
    size_t from = 0;
    while (p != npos) {
        // A heard message holds no parentheses: the item ends at the next ")".
        const size_t end = msg.find(')', p);
        out.append(msg.substr(from, p - from));
        const std::string_view item = msg.substr(p, end == npos ? npos : end + 1 - p);
        if (item.find("victim_ID2") != npos) out.append("(hear victim_ID2)");
        if (end == npos) return true;
        from = end + 1;
        p = msg.find("(hear ", from);
    }
    out.append(msg.substr(from));
    return true;
}

}  // namespace perceptor
