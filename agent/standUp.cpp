#include "standUp.h"

#include <iterator>
#include <string>

#include "params.h"

namespace {

using Phase = GetUpState::behaviorState;

// ---------------------------------------------------------------- poses
// One column per posed phase, one row per joint; a cell is target degrees and
// gain, NO a joint the phase leaves alone (its velocity stays 0 that cycle).

struct Cell { double angle; double gain; };
constexpr Cell NO = {0, 0};

enum PoseColumn { C_READY2, C_OPEN, C_STAND0, C_STAND1, C_STAND2,
                  C_REVERSE0, C_REVERSE1, C_REVERSE2, C_REVERSE3, C_REVERSE4,
                  kColumns, C_NONE = -1 };

struct PoseRow { const char* joint; Cell cell[kColumns]; };

// STAND2's leg cells are its straightening step: the hips and knees come up
// slowly (gains 0.02 and 0.04), the ankles a little faster. Not const: a
// parameter file may change the arms of the sit-up's last two phases.
PoseRow kPoses[] = {
    //          READY2      OPEN         STAND0       STAND1      STAND2       REVERSE0    REVERSE1      REVERSE2     REVERSE3      REVERSE4
    {"hj1",  {{0, 0.05},   {0, 0.05},   NO,          NO,         NO,          NO,         NO,           NO,          NO,           NO}},
    {"hj2",  {{0, 0.05},   {-45, 0.05}, NO,          NO,         NO,          NO,         NO,           NO,          NO,           NO}},
    {"raj1", {{-90, 0.1},  {0, 0.1},    {0, 0.1},    {-45, 0.1}, {0, 0.1},    {0, 0.2},   {-120, 0.1},  NO,          {-120, 0.1},  {0, 2.0}}},
    {"laj1", {{-90, 0.1},  {0, 0.1},    {0, 0.1},    {-45, 0.1}, {0, 0.1},    {0, 0.2},   {-120, 0.1},  NO,          {-120, 0.1},  {0, 2.0}}},
    {"raj2", {{0, 0.1},    {-95, 0.1},  {-45, 0.1},  {0, 0.1},   {0, 0.1},    {-90, 0.2}, {30, 0.1},    NO,          {-90, 0.1},   {0, 0.1}}},
    {"laj2", {{0, 0.1},    {95, 0.1},   {45, 0.1},   {0, 0.1},   {0, 0.1},    {90, 0.2},  {-30, 0.1},   NO,          {90, 0.1},    {0, 0.1}}},
    {"raj3", {{0, 0.1},    {0, 0.1},    {90, 0.1},   NO,         {100, 0.1},  {0, 0.2},   {-90, 0.1},   NO,          {0, 0.1},     {0, 0.1}}},
    {"laj3", {{0, 0.1},    {0, 0.1},    {-90, 0.1},  NO,         {-100, 0.1}, {0, 0.2},   {90, 0.1},    NO,          {0, 0.1},     {0, 0.1}}},
    {"raj4", {{0, 0.1},    {0, 0.1},    {90, 0.1},   {0, 0.1},   NO,          {0, 0.2},   {45, 0.1},    NO,          {0, 0.1},     {0, 0.1}}},
    {"laj4", {{0, 0.1},    {0, 0.1},    {-90, 0.1},  {0, 0.1},   NO,          {0, 0.2},   {-45, 0.1},   NO,          {0, 0.1},     {0, 0.1}}},
    {"rlj1", {{0, 0.1},    {0, 0.1},    {-90, 0.1},  NO,         {0, 0.02},   {0, 0.2},   NO,           {-90, 0.1},  NO,           {0, 0.02}}},
    {"llj1", {{0, 0.1},    {0, 0.1},    {-90, 0.1},  NO,         {0, 0.02},   {0, 0.2},   NO,           {-90, 0.1},  NO,           {0, 0.02}}},
    {"rlj2", {{0, 0.1},    {0, 0.1},    {0, 0.1},    NO,         NO,          {0, 0.2},   NO,           NO,          NO,           NO}},
    {"llj2", {{0, 0.1},    {0, 0.1},    {0, 0.1},    NO,         NO,          {0, 0.2},   NO,           NO,          NO,           NO}},
    {"rlj3", {{0, 0.1},    {0, 0.1},    {100, 0.1},  NO,         {0, 0.04},   {0, 0.2},   NO,           {100, 0.2},  NO,           {0, 0.02}}},
    {"llj3", {{0, 0.1},    {0, 0.1},    {100, 0.1},  NO,         {0, 0.04},   {0, 0.2},   NO,           {100, 0.2},  NO,           {0, 0.02}}},
    {"rlj4", {{0, 0.1},    {0, 0.1},    {-130, 0.1}, NO,         {0, 0.04},   {0, 0.2},   NO,           {-130, 0.2}, {-90, 0.1},   {0, 0.02}}},
    {"llj4", {{0, 0.1},    {0, 0.1},    {-130, 0.1}, NO,         {0, 0.04},   {0, 0.2},   NO,           {-130, 0.2}, {-90, 0.1},   {0, 0.02}}},
    {"rlj5", {{0, 0.1},    {0, 0.1},    {75, 0.1},   {0, 0.1},   {0, 0.1},    {0, 0.2},   {75, 0.1},    NO,          {-35, 0.1},   {0, 0.06}}},
    {"llj5", {{0, 0.1},    {0, 0.1},    {75, 0.1},   {0, 0.1},   {0, 0.1},    {0, 0.2},   {75, 0.1},    NO,          {-35, 0.1},   {0, 0.06}}},
    {"rlj6", {{0, 0.1},    {0, 0.1},    {0, 0.1},    NO,         NO,          {0, 0.2},   NO,           NO,          NO,           {20, 0.1}}},
    {"llj6", {{0, 0.1},    {0, 0.1},    {0, 0.1},    NO,         NO,          {0, 0.2},   NO,           NO,          NO,           {-20, 0.1}}},
};

void commandPose(Servo& servo, PoseColumn column) {
    if (column == C_NONE) return;
    for (const PoseRow& row : kPoses) {
        const Cell& c = row.cell[column];
        if (c.gain != 0) servo.set(row.joint, c.angle, c.gain);
    }
}

// ---------------------------------------------------------------- timed phases
// A phase entered with t = 0 ends after the call in which t exceeds its
// limit, so it lasts limit + 2 calls. READY (a decision) and READY2 (the
// standing check) are not timed this way and have their own code.

struct TimedPhase {
    Phase phase;
    PoseColumn pose;
    double limit;   // whole; a double so that the parameter table can point at it
    Phase next;
    int nextT;   // t the next phase starts with
};

// Not const: a parameter file may change the timings (params.h).
TimedPhase kTimed[] = {
    {GetUpState::RETRY,    C_NONE,     60, GetUpState::STAND0,   0},
    {GetUpState::STAND0,   C_STAND0,   30, GetUpState::STAND1,   0},
    {GetUpState::STAND1,   C_STAND1,   30, GetUpState::STAND2,   0},
    {GetUpState::STAND2,   C_STAND2,   10, GetUpState::READY2,   1},
    {GetUpState::REVERSE0, C_REVERSE0, 30, GetUpState::REVERSE1, 0},
    {GetUpState::REVERSE1, C_REVERSE1, 30, GetUpState::REVERSE2, 0},
    {GetUpState::REVERSE2, C_REVERSE2, 30, GetUpState::REVERSE3, 0},
    {GetUpState::REVERSE3, C_REVERSE3, 20, GetUpState::REVERSE4, 0},
    {GetUpState::REVERSE4, C_REVERSE4, 30, GetUpState::READY2,   0},
    {GetUpState::OPEN,     C_OPEN,     50, GetUpState::READY,    0},
};

double kReadyTime = 50;          // READY2 calls before the feet are checked
double kLoaded = 18;             // vertical force of a foot that carries weight
double kChecksBeforeRetry = 50;  // failed checks before another attempt

constexpr const char* kTimedNames[] = {"RETRY", "STAND0", "STAND1", "STAND2", "REVERSE0",
                                       "REVERSE1", "REVERSE2", "REVERSE3", "REVERSE4", "OPEN"};
static_assert(std::size(kTimedNames) == std::size(kTimed), "a name for every timed phase");

}  // namespace

void motion::getUpParams(ParamList& out) {
    for (size_t i = 0; i < std::size(kTimed); ++i) {
        double& limit = kTimed[i].limit;
        out.push_back({std::string("getup.") + kTimedNames[i] + ".limit", &limit, limit, 0, 3 * limit, "calls",
                       "getup", true});
    }
    out.push_back({"getup.READY2.limit", &kReadyTime, kReadyTime, 0, 150, "calls", "getup", true});
    // Rising from the sit-up, the arms swing forward past the folded legs.
    const struct { PoseColumn column; const char* name; } armPhases[] = {{C_REVERSE3, "REVERSE3"}, {C_REVERSE4, "REVERSE4"}};
    for (const auto& ph : armPhases)
        for (PoseRow& row : kPoses) {
            Cell& c = row.cell[ph.column];
            if (row.joint[1] != 'a' || c.gain == 0) continue;
            const std::string name = std::string("getup.") + ph.name + "." + row.joint;
            out.push_back({name, &c.angle, c.angle, c.angle - 90, c.angle + 90, "deg", "getup", false});
            out.push_back({name + ".gain", &c.gain, c.gain, 0.02, 10, "1/s", "getup", false});
        }
    out.push_back({"getup.loaded", &kLoaded, kLoaded, 1, 40, "N", "getup", false});
    out.push_back({"getup.retry_checks", &kChecksBeforeRetry, kChecksBeforeRetry, 0, 150, "checks", "getup", true});
}

bool motion::standUp(double total_x, double total_y, double zax[3]) {
    // Comparisons with NaN are false, so a broken tilt total is no fall.
    if (total_x > 70 || total_y > 50 || total_y < -50) {
        zax[0] = 1.0;
        zax[2] = 0.0;
        return true;
    }
    if (total_x < -70) {
        zax[0] = -1.0;
        zax[2] = 0.0;
        return true;
    }
    return false;
}

bool motion::standUpAction(GetUpState& s, Servo& servo, double zax[3], const FeetReading& feet) {
    if (s.t == -1) {
        s.t = 0;
        s.state = GetUpState::READY;
    }

    if (s.state == GetUpState::READY) {
        // The recorded fall direction picks the sequence; a record that says
        // upright means there is nothing to do.
        if (zax[2] > 0.8) return false;
        if (zax[0] <= -0.65)
            s.state = GetUpState::RETRY;
        else if (zax[0] < 0.65)
            s.state = GetUpState::OPEN;
        else
            s.state = GetUpState::REVERSE0;
        return false;
    }

    if (s.state == GetUpState::READY2) {
        commandPose(servo, C_READY2);
        if (s.t > kReadyTime) {
            if (feet.leftForce[2] > kLoaded && feet.rightForce[2] > kLoaded) {
                s.t = -1;
                s.state = GetUpState::READY;
                return true;
            }
            // Not standing: after enough failed checks try again, the foot
            // contact points choosing the sequence. t is not reset, so the
            // first phase of the retry is cut short.
            if (s.ti > kChecksBeforeRetry) {
                s.state = feet.rightContact[1] > 0 && feet.leftContact[1] > 0 ? GetUpState::RETRY
                                                           : GetUpState::REVERSE0;
                s.ti = -1;
            }
            ++s.ti;
        }
        ++s.t;
        return false;
    }

    for (const TimedPhase& p : kTimed) {
        if (p.phase != s.state) continue;
        commandPose(servo, p.pose);
        if (s.t > p.limit) {
            if (p.phase == GetUpState::STAND2) {
                zax[0] = 0;
                zax[2] = 1.0;
            }
            s.state = p.next;
            s.t = p.nextT;
        } else {
            ++s.t;
        }
        return false;
    }
    return false;   // STAND3 and REVERSE5: never entered
}
