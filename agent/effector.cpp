#include "effector.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace effector {

namespace {

// Each effector entry with the velocity 0, "(" name " 0)", in the byte order
// of the perceptor names, which is the order JointVelocities iterates in; length is
// that of its start, "(" name " ". Eight bytes or fewer, copied whole.
struct EffectorHead { char text[9]; size_t length; };
constexpr EffectorHead kEffectorHeads[22] = {
    {"(he1 0)", 5},  {"(he2 0)", 5},  {"(lae1 0)", 6}, {"(lae2 0)", 6}, {"(lae3 0)", 6}, {"(lae4 0)", 6},
    {"(lle1 0)", 6}, {"(lle2 0)", 6}, {"(lle3 0)", 6}, {"(lle4 0)", 6}, {"(lle5 0)", 6}, {"(lle6 0)", 6},
    {"(rae1 0)", 6}, {"(rae2 0)", 6}, {"(rae3 0)", 6}, {"(rae4 0)", 6}, {"(rle1 0)", 6}, {"(rle2 0)", 6},
    {"(rle3 0)", 6}, {"(rle4 0)", 6}, {"(rle5 0)", 6}, {"(rle6 0)", 6}};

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
// significant digits), returning the end; out needs room for 32 characters.
// The usual velocities, between 1e-4 and 1e5, are rounded here: v times a
// power of ten, rounded to 6 digits, unless that product lies so near a half
// that its own rounding error could decide; such values and all others take
// to_chars, which rounds exactly.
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

void append(std::string& out, const JointVelocities& velocity) {
    char text[22 * 48 + 16];   // an entry is at most "(rle6 " and 32 characters of number ")",
                               // and a number may write a few bytes past its end
    char* p = text;
    for (int k = 0; k < 22; ++k) {
        const double v = velocity[JointVelocities::kByteOrder[k]];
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

}  // namespace effector
