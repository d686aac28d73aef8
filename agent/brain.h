#pragma once
#include <cmath>
#include <iterator>
#include <string>
#include <string_view>

#include "units.h"

// The object names and play modes that the tactics are written for; the two
// courts fill them differently (the right court is the left one reflected
// through the centre of the field).
struct CourtRoles {
    bool right;                    // the right half's few real differences
    const char* farLeftPost;       // far goal's post at the larger horizontal angle
    const char* farRightPost;
    const char* farLeftFlag;       // corner flag next to the far left post
    const char* farRightFlag;
    const char* ownLeftFlag;
    const char* ownRightFlag;
    // Play modes as string_views, so that comparing one reads no length.
    std::string_view goalKickSame;
    std::string_view kickInSame;
    std::string_view cornerKickSame;
    std::string_view cornerKickOther;
    std::string_view freeKickSame;
    std::string_view freeKickOther;
    std::string_view goalKickOther;
};

// The two courts side by side: the right court's names are the left court's
// reflected through the centre of the field.
//                                                 far posts     far flags     own flags
//                                                 left   right  left   right  left   right
inline constexpr CourtRoles kLeftCourtRoles{false, "G1R", "G2R", "F1R", "F2R", "F1L", "F2L",
    // play modes: goal kick, kick-in, corner (same side, other side), free kick (same, other),
    // goal kick of the other side
    "goal_kick_left", "KickIn_Left", "corner_kick_left", "corner_kick_right",
    "free_kick_left", "free_kick_right", "goal_kick_right"};
inline constexpr CourtRoles kRightCourtRoles{true, "G2L", "G1L", "F2L", "F1L", "F2R", "F1R",
    "goal_kick_right", "KickIn_Right", "corner_kick_right", "corner_kick_left",
    "free_kick_right", "free_kick_left", "goal_kick_left"};

// Persistent tactics state of one court. Angles in degrees, distances in
// metres. "Bearing relative to the body" is the head pan plus the angle in
// the camera frame. The far left/right post and flag are the roles of
// CourtRoles: on the right court G2L/G1L and F2L/F1L.
struct CourtState {
    enum fakerStart { phase1, phase2, phase3 };   // walk home, wait at home, play the ball
    enum Deffence { turn, ACT1, ACT2, ACT3, ACT4 };   // steps of the walk home (phase1)
    enum DefenceAction {   // modes of the defence machine (phase3, defence.cpp)
        ATACK, WITHDRAW, TURN, WALK, FRIEND, KICKER, SIDEKICK, HEELKICKS,
        GK, LAST, AXEL, AREA, ESCAPE
    };
    fakerStart fake = phase1;          // start phase
    Deffence keep = turn;              // step of the walk home
    DefenceAction defence = TURN;      // defence mode
    DefenceAction beforedefence = ATACK;   // mode the watchdog saw last evaluation
    int clear_count = 0;               // evaluations spent in an unchanged mode (watchdog)
    int s = 0;                         // counter shared by the timed modes, reset only at a limit
    int beforeAct = 0;                 // FRIEND's last turning action code (STOP at first)
    bool marker = true;                // FRIEND may still steer once by the corner flags
    double length = 0.75;              // ball distance at or below which WALK slows down (by play mode)
    bool old_getSeenMap = false;       // ball in view at the last cycle with vision
    double prev_Bal[3] = {0, 0, 0};    // the ball at that cycle: m, deg, deg (camera frame)
    double new_BallPos[2] = {0, 0};    // the ball on the ground then: x forward, y left, camera frame
    double min_d = 0;                  // distance from the ball to the nearest opponent; kNoOpponent when none
    double nearBallEnemy[3] = {0, 0, 0};   // that opponent: distance, horizontal, vertical angle
    double water = 0;                  // ball bearing relative to the body, last cycle it was seen in phase3
    double Bal_direction = 0;          // ball bearing relative to the body, last goal-post assessment
    double farLeftPost_direction = 0;   // far posts' bearings relative to the body (assessment);
    double farRightPost_direction = 0;  //   left court G1R/G2R_direction, right G2L/G1L_direction
    double angleDAC = 0;               // angle at the robot between the two far posts
    bool kick_licence = false;         // WALK may hand over to KICKER
    bool atack_licence = false;        // enter ATACK at the next mode evaluation
    double strategy = 0;               // bearing of the opponent nearest the ball, relative to the body
    int select_tactics = 0;            // dribble direction: -1 slant right, 0 straight, 1 slant left
    double half_length = 0;            // forward distance to the middle of the far goal
    // Far left flag and far right flag in view (walk home). The names are the
    // left court's (F1R, F2R); on the right court they are F2L and F1L.
    bool f1r = false, f2r = false;
    double p_flg1[2] = {0, 0};         // far left flag on the ground, camera frame (x forward, y left)
    double p_flg2[2] = {0, 0};         // far right flag likewise
    // Position against the far goal line: vector the far right flag's forward
    // distance less the far left flag's (0 when facing the line squarely),
    // abs_x the distance along the line from the far left flag, abs_y the
    // distance from the line; abs_y is NaN when the flags fit no triangle.
    double vector = 0, abs_x = 0, abs_y = 0;
    bool about_flg = false;            // a walk-home step is done; the next cycle moves on
};
inline constexpr const char* kFakerStartNames[] = {"phase1", "phase2", "phase3"};
inline constexpr const char* kDeffenceNames[] = {"turn", "ACT1", "ACT2", "ACT3", "ACT4"};
inline constexpr const char* kDefenceActionNames[] = {
    "ATACK", "WITHDRAW", "TURN", "WALK", "FRIEND", "KICKER", "SIDEKICK", "HEELKICKS",
    "GK", "LAST", "AXEL", "AREA", "ESCAPE"};
static_assert(std::size(kFakerStartNames) == CourtState::phase3 + 1 && std::size(kDeffenceNames) == CourtState::ACT4 + 1 &&
                  std::size(kDefenceActionNames) == CourtState::ESCAPE + 1,
              "a name for every value of the court state's enumerations");

// One object of the court roles as the current cycle shows it.
struct SeenObject {
    double* pol = nullptr;   // last observation: distance, horizontal, vertical angle
    bool inView = false;     // in this cycle's message
};

// The court roles resolved against the current cycle: where each role's
// observation lives, whether it is in view, and the head angles.
struct CourtView {
    const CourtRoles* roles = nullptr;
    SeenObject farLeftPost, farRightPost, farLeftFlag, farRightFlag, ownLeftFlag, ownRightFlag;
    bool ballInView = false;
    double pan = 0;    // hj1, degrees, positive to the left
    double tilt = 0;   // hj2, degrees
};

// Small geometry shared by the tactics steps.
namespace tactics {

using ::kPi;
using ::rad;

constexpr double kNoOpponent = 100;   // min_d when no opponent is seen
// The body turns after the head while the head is panned further aside than
// this, degrees (the start phases and the defence's TURN).
constexpr double kHeadAhead = 5;

// Ground distance of a polar observation (distance, horizontal, vertical angle).
inline double ground(const double pol[3]) { return std::cos(rad(pol[2])) * pol[0]; }

// Position on the ground in the camera frame: x forward, y to the left.
inline void groundPosition(const double pol[3], double out[2]) {
    double g = ground(pol);
    out[0] = g * std::cos(rad(pol[1]));
    out[1] = g * std::sin(rad(pol[1]));
}

// The ball as the last cycle with vision showed it.
inline void rememberBall(CourtState& c, bool inView, const double Bal[3]) {
    c.old_getSeenMap = inView;
    if (!inView) return;
    for (int i = 0; i < 3; ++i) c.prev_Bal[i] = Bal[i];
    groundPosition(Bal, c.new_BallPos);
}

}  // namespace tactics
