#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "walking.h"

#include "params.h"
#include "units.h"

namespace {

constexpr int kStop = 0;       // the action code STOP
double kStopGain = 0.05;        // servo gain of the commands that complete a stop

// The five parameter sets. The turning and side-step sets walk at a fixed
// amplitude, so they carry no curve and leave wY, Threshold and Gain alone.
// Not const: a parameter file may change them (params.h).
struct GaitParams {
    bool curve;  // amplitude follows the logistic curve of the ramp level
    double wY, Threshold, Gain, r, wX;
    double gain;  // servo gain of every command of the set's patterns
    // Posture offsets, 0 in the written gait (and then not applied at all):
    double lean;    // both hip pitches forward by this, radians
    double crouch;  // both legs bent by this: hip and ankle pitch +c, knee -2c, radians
    double ankle;   // the ankle pitches swing this many times the hip's opposite (1: the foot stays level)
    double rampPosture;  // 1: lean and crouch grow and shrink with the amplitude's ramp; 0: constant
    // The wave's shape and timing, a sine in the written gait (1, 0, 0). A
    // sine's peak speed is pi/2 its mean, so at the capped joint speed a
    // flatter command could swing further (params/forward-walk.md: with the
    // tuned servo gains the joints are at the cap whatever the shape).
    double swingPower = 1;  // the wave is sign(c)|c|^p of c = cos: below 1 flatter, toward a square wave
    double anklePhase = 0;  // the ankle pitches' wave leads the hips' by this, radians
    double swayPhase = 0;   // the sideways sway leads its written timing by this, radians (the lift keeps its own)
};
enum ParamSet { SET_FAST, SET_MEDIUM, SET_DRIBBLE, SET_TURN, SET_SIDE };
GaitParams kParams[] = {
    // curve  wY        Threshold  Gain      r         wX        gain  lean crouch  ankle  rampPosture
    {true,    1.819048, 2.381232,  1.383409, 0.905714, 0.314335, 0.05, 0,   0,      1,     0},  // fast
    {true,    0.99824,  3.560117,  1.294408, 0.771261, 0.072772, 0.05, 0,   0,      1,     0},  // medium
    {true,    0.666667, 1.175953,  1.286168, 0.586667, 0.013187, 0.05, 0,   0,      1,     0},  // dribble
    {false,   0,        0,         0,        0.727619, 0.034286, 0.05, 0,   0,      1,     0},  // turn
    {false,   0,        0,         0,        0.997143, 0.012308, 0.05, 0,   0,      1,     0},  // side
};
constexpr const char* kSetNames[] = {"fast", "medium", "dribble", "turn", "side"};
static_assert(std::size(kSetNames) == std::size(kParams), "a name for every parameter set");

// One walking pattern. Each offset is a factor times the pattern's wave.
// With the curve sets every offset swings with P = A·cos(cycle·t). With the
// turn and side sets the pitch joints (3, 5) take cos φ and the roll (2, 6)
// and yaw (1) joints take 1 − cos φ, where φ is cycle·t − π for the
// left-hand variants and cycle·t for the right-hand ones.
struct Pattern {
    ParamSet set;
    double cycle;   // whole in the written table; a parameter file may give any
    double max_H;   // a whole ramp level
    bool leftHand;  // φ shifted by half a period
    double rlj3, rlj5, llj3, llj5;
    double rlj2, rlj6, llj2, llj6;
    double rlj1, llj1;
};
Pattern kPatterns[19] = {
    // set       cycle max_H left  rlj3   rlj5  llj3   llj5  rlj2    rlj6   llj2   llj6    rlj1   llj1
    {SET_FAST,    20, 7, false,   -1,    1,    1,     -1,    0,      0,     0,     0,      0,     0},      //  1 FORWARD
    {SET_MEDIUM,  20, 2, false,   -1,    1,    1,     -1,    0,      0,     0,     0,      0,     0},      //  2 SLOW_FORWARD
    {SET_DRIBBLE, 17, 7, false,   -1,    1,    1,     -1,    0,      0,     0,     0,      0,     0},      //  3 DRIBBLE
    {SET_MEDIUM,  20, 7, false,   -0.1,  0.1,  1,     -1,    0,      0,     0,     0,      0,     0},      //  4 R_DRIBBLE
    {SET_MEDIUM,  20, 7, false,   -1,    1,    0.1,   -0.1,  0,      0,     0,     0,      0,     0},      //  5 L_DRIBBLE
    {SET_DRIBBLE, 20, 7, false,   -0.1,  0.1,  1,     -1,    0,      0,     0,     0,      0,     0},      //  6 R_DRIBBLE_SHARP
    {SET_DRIBBLE, 20, 7, false,   -1,    1,    0.1,   -0.1,  0,      0,     0,     0,      0,     0},      //  7 L_DRIBBLE_SHARP
    {SET_MEDIUM,  20, 7, false,   1,     -1,   -1,    1,     0,      0,     0,     0,      0,     0},      //  8 BACK
    {SET_MEDIUM,  20, 2, false,   1,     -1,   -1,    1,     0,      0,     0,     0,      0,     0},      //  9 SLOW_BACK
    {SET_TURN,    30, 7, true,    0,     0,    0,     0,     0,      0,     0,     0,      -0.25, -0.25},  // 10 TLEFT
    {SET_TURN,    30, 7, false,   0,     0,    0,     0,     0,      0,     0,     0,      -0.25, -0.25},  // 11 TRIGHT
    {SET_TURN,    30, 7, true,    -0.35, 0.35, -0.35, 0.35,  -0.075, 0.075, 0.075, -0.075, 0,     0},      // 12 TLEFT_IN
    {SET_TURN,    30, 7, false,   -0.35, 0.35, -0.35, 0.35,  -0.075, 0.075, 0.075, -0.075, 0,     0},      // 13 TRIGHT_IN
    {SET_SIDE,    30, 7, true,    0,     0,    0,     0,     -0.2,   0.2,   0.2,   -0.2,   0,     0},      // 14 SLEFT
    {SET_SIDE,    30, 7, false,   0,     0,    0,     0,     -0.2,   0.2,   0.2,   -0.2,   0,     0},      // 15 SRIGHT
    {SET_MEDIUM,  20, 2, false,   -1.2,  1.2,  1.2,   -1.2,  0,      0,     1,     -1,     0,     0},      // 16 L_SLANT_F
    {SET_MEDIUM,  20, 2, false,   -1.2,  1.2,  1.2,   -1.2,  1,      -1,    0,     0,      0,     0},      // 17 R_SLANT_F
    {SET_MEDIUM,  20, 2, false,   1,     -1,   -1,    1,     0,      0,     1,     -1,     0,     0},      // 18 R_SLANT_B
    {SET_MEDIUM,  20, 2, false,   1,     -1,   -1,    1,     1,      -1,    0,     0,      0,     0},      // 19 L_SLANT_B
};

constexpr const char* kLegJoints[12] = {"rlj3", "rlj4", "rlj5", "llj3", "llj4", "llj5",
                                        "rlj2", "rlj6", "llj2", "llj6", "rlj1", "llj1"};

constexpr const char* kPatternNames[19] = {
    "FORWARD", "SLOW_FORWARD", "DRIBBLE", "R_DRIBBLE", "L_DRIBBLE", "R_DRIBBLE_SHARP", "L_DRIBBLE_SHARP",
    "BACK", "SLOW_BACK", "TLEFT", "TRIGHT", "TLEFT_IN", "TRIGHT_IN", "SLEFT", "SRIGHT",
    "L_SLANT_F", "R_SLANT_F", "R_SLANT_B", "L_SLANT_B"};

double toDegrees(double radians) { return radians * 180 / kPi; }

// The set's wave at phase x: cos x, or flattened by the set's swingPower.
double wave(const GaitParams& s, double x) {
    const double c = std::cos(x);
    if (s.swingPower == 1) return c;
    return std::copysign(std::pow(std::fabs(c), s.swingPower), c);
}

}  // namespace

void motion::gaitParams(ParamList& out) {
    auto add = [&out](std::string name, double* v, double lo, double hi, const char* unit, bool whole = false) {
        // Bounds on a 1e-4 grid, so that the table reads well.
        out.push_back({std::move(name), v, *v, std::floor(lo * 1e4) / 1e4, std::ceil(hi * 1e4) / 1e4, unit, "gait",
                       whole});
    };
    for (size_t i = 0; i < std::size(kParams); ++i) {
        GaitParams& s = kParams[i];
        const std::string set = std::string("gait.") + kSetNames[i] + ".";
        if (s.curve) {
            add(set + "wY", &s.wY, 0.25 * s.wY, 2 * s.wY, "rad");
            add(set + "Threshold", &s.Threshold, 0, 3 * s.Threshold, "1");
            add(set + "Gain", &s.Gain, 0.25 * s.Gain, 3 * s.Gain, "1/level");
        }
        add(set + "r", &s.r, 0, 2 * s.r, "rad");
        add(set + "wX", &s.wX, 0, std::max(0.5, 2 * s.wX), "rad");
        add(set + "gain", &s.gain, 0.01, 0.5, "1/s");
        add(set + "lean", &s.lean, -0.3, 0.3, "rad");
        add(set + "crouch", &s.crouch, 0, 0.5, "rad");
        add(set + "ankle", &s.ankle, 0, 2, "1");
        add(set + "rampPosture", &s.rampPosture, 0, 1, "1", true);
        add(set + "swingPower", &s.swingPower, 0.2, 2, "1");
        add(set + "anklePhase", &s.anklePhase, -1.5708, 1.5708, "rad");
        add(set + "swayPhase", &s.swayPhase, -1.5708, 1.5708, "rad");
    }
    add("gait.stop.gain", &kStopGain, 0.01, 0.5, "1/s");
    for (int i = 0; i < 19; ++i) {
        Pattern& p = kPatterns[i];
        const std::string name = std::string("gait.") + kPatternNames[i] + ".";
        add(name + "cycle", &p.cycle, 10, 45, "deg/call");
        if (kParams[p.set].curve) add(name + "max_H", &p.max_H, 1, 15, "level", true);
    }
    // The turns' hip yaw: how far each step twists the legs apart.
    for (int i : {9, 10}) {
        Pattern& p = kPatterns[i];
        const std::string name = std::string("gait.") + kPatternNames[i] + ".";
        add(name + "rlj1", &p.rlj1, -0.6, 0, "rad");
        add(name + "llj1", &p.llj1, -0.6, 0, "rad");
    }
}

bool motion::roboWalk(GaitState& g, Servo& servo, int pattern) {
    g.drive = true;
    g.max_H = 7;

    if (pattern == -1) {
        g.t = 0;
        g.H = 1;
        g.dummy_H = 1;
        return false;
    }
    // No walking pattern has such a code: take it as a request to stop.
    if (pattern < 0 || pattern > 19) pattern = kStop;

    if (pattern != kStop) {
        g.current = pattern;
    } else {
        g.drive = false;
        // Above level 1 the gait has walked, so a pattern is in effect; the
        // check on current only keeps an odd state away from the table.
        if (g.H <= 1 || g.current < 1 || g.current > 19) {
            for (const char* joint : kLegJoints) servo.set(joint, 0, kStopGain);
            g.t = 0;
            g.H = 1;
            g.dummy_H = 1;
            return false;
        }
    }

    // Pattern parameters and offsets, from the level and phase before this
    // call's update.
    const Pattern& p = kPatterns[g.current - 1];
    const GaitParams& s = kParams[p.set];
    if (s.curve) {
        g.wY = s.wY;
        g.Threshold = s.Threshold;
        g.Gain = s.Gain;
    }
    g.r = s.r;
    g.wX = s.wX;
    g.max_H = static_cast<int>(p.max_H);
    const double cycle = p.cycle;
    const double gain = s.gain;

    double pitchWave, rollWave, yawWave;
    double ankleWave;     // the ankle pitches' share of the pitch wave
    double posture = 1;   // share of the lean and crouch in effect
    if (s.curve) {
        double A = g.wY / (1 + std::exp(g.Threshold - g.Gain * g.H));
        if (s.rampPosture != 0 && g.wY > 0) posture = A / g.wY;
        double P = A * wave(s, cycle * g.t);
        pitchWave = rollWave = yawWave = P;
        ankleWave = s.anklePhase == 0 ? P : A * wave(s, cycle * g.t + s.anklePhase);
    } else {
        g.H = 0;
        double phi = p.leftHand ? cycle * g.t - kPi : cycle * g.t;
        pitchWave = wave(s, phi);
        rollWave = yawWave = 1 - pitchWave;
        ankleWave = s.anklePhase == 0 ? pitchWave : wave(s, phi + s.anklePhase);
    }
    double rlj1 = p.rlj1 * yawWave, llj1 = p.llj1 * yawWave;
    double rlj2 = p.rlj2 * rollWave, rlj6 = p.rlj6 * rollWave;
    double llj2 = p.llj2 * rollWave, llj6 = p.llj6 * rollWave;
    double rlj3 = p.rlj3 * pitchWave, rlj5 = p.rlj5 * ankleWave;
    double llj3 = p.llj3 * pitchWave, llj5 = p.llj5 * ankleWave;
    double rlj4 = 0, llj4 = 0;
    if (s.ankle != 1) {
        rlj5 *= s.ankle;
        llj5 *= s.ankle;
    }
    if (s.lean != 0) {
        rlj3 += s.lean * posture;
        llj3 += s.lean * posture;
    }
    // The crouch goes on after the lift below, which sets the knees.
    const double crouch = s.crouch * posture;

    // Sway from side to side; lift the leg the sway unloads, at twice the
    // sway's frequency.
    const double sway = g.wX * std::sin(cycle * g.t);
    const double lj26 = s.swayPhase == 0 ? sway : g.wX * std::sin(cycle * g.t + s.swayPhase);
    const double L = g.r * (1 - std::cos(2 * cycle * g.t));
    const double knee = -2 * L < 0 ? -2 * L : 0;
    if (sway > 0) {
        rlj3 += L;
        rlj5 += L;
        rlj4 = knee;
        llj4 = 0;
    } else {
        llj3 += L;
        llj5 += L;
        llj4 = knee;
        rlj4 = 0;
    }
    if (crouch != 0) {
        rlj3 += crouch;
        llj3 += crouch;
        rlj5 += crouch;
        llj5 += crouch;
        rlj4 -= 2 * crouch;
        llj4 -= 2 * crouch;
    }

    servo.set("rlj3", toDegrees(rlj3), gain);
    servo.set("rlj4", toDegrees(rlj4), gain);
    servo.set("rlj5", toDegrees(rlj5), gain);
    servo.set("llj3", toDegrees(llj3), gain);
    servo.set("llj4", toDegrees(llj4), gain);
    servo.set("llj5", toDegrees(llj5), gain);
    servo.set("rlj2", toDegrees(rlj2 - lj26), gain);
    servo.set("rlj6", toDegrees(rlj6 + lj26), gain);
    servo.set("llj2", toDegrees(llj2 - lj26), gain);
    servo.set("llj6", toDegrees(llj6 + lj26), gain);
    servo.set("rlj1", toDegrees(rlj1), gain);
    servo.set("llj1", toDegrees(llj1), gain);

    // One step of phase; at most one period boundary per call, so after a
    // change to a faster pattern the boundary index catches up call by call.
    g.t += kPi / 180;
    if (g.t >= g.dummy_H * 2 * kPi / cycle) {
        ++g.dummy_H;
        if (g.drive && g.H < g.max_H) ++g.H;
        if (!g.drive && g.H > 1) --g.H;
    }
    return true;
}
