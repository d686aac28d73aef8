#pragma once
// The agent's units: angles in degrees, distances in metres, time in
// simulation cycles of kCycle seconds. One π and one cycle length for the
// whole program.

#include <cmath>

constexpr double kPi = 3.141592653589793;
constexpr double kCycle = 0.02;   // seconds per simulation cycle

inline double rad(double deg) { return deg * kPi / 180; }

// An angle brought into (-half, half] by whole turns. A reading from a broken
// perception can be huge or not finite: such an angle is brought near by one
// remainder (or is 0), so that no loop runs for ever on it.
inline double wrapTurns(double a, double half) {
    if (!std::isfinite(a)) return 0;
    if (std::fabs(a) > 64 * half) a = std::remainder(a, 2 * half);
    while (a > half) a -= 2 * half;
    while (a <= -half) a += 2 * half;
    return a;
}
inline double wrapDegrees(double a) { return wrapTurns(a, 180); }
inline double wrapRadians(double a) { return wrapTurns(a, kPi); }
