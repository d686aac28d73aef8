// Tactics of both halves: one routine over the court roles, each court with
// its own state. This file holds the cycle (observations, play modes, ball
// and opponent estimates, head) and the walk home and wait; the defence mode
// machine and the goal-post assessment are in defence.cpp.
#include <cmath>

#include "roboBehavior.h"

using namespace tactics;

namespace {

// Everything the tactics look at is refreshed first, in this order.
constexpr const char* kRefreshOrder[] = {"B",   "G1R", "G2R", "G1L", "G2L",
                                         "F1R", "F1L", "F2R", "F2L"};

// The home spot, 10 m from the far goal line and 4 m along it from the far
// left flag (abs_y, abs_x of CourtState). Seen from afar, anything within
// kHomeRough counts as home; walking there, the steps stop inside kHomeFine.
struct Window { double lo, hi; };
constexpr Window kHomeRoughX = {3.8, 4.2}, kHomeRoughY = {9.8, 10.2};
constexpr Window kHomeFineX = {3.94, 4.0}, kHomeFineY = {9.96, 10.02};
constexpr double kSquare = 1;     // |vector| within this: squarely facing the far goal line
constexpr double kTurnedAway = 2;  // |vector| beyond this: start the walk home over

constexpr double kEngageDistance = 3;   // phase2 engages a ball closer than this, m
constexpr double kBallAside = 90;       // or a ball further aside than this, deg

// Turn the body after the head when the head looks more than kHeadAhead aside.
int headFollowingTurn(double pan, int nextAct) {
    if (std::fabs(pan) > kHeadAhead) return pan > 0 ? action::TLEFT : action::TRIGHT;
    return nextAct;
}

}  // namespace

int RoboBehavior::leftCourtPattern() { return courtPattern(kLeftCourtRoles, leftCourt); }
int RoboBehavior::rightCourtPattern() { return courtPattern(kRightCourtRoles, rightCourt); }

CourtView RoboBehavior::courtView(const CourtRoles& roles) {
    auto object = [this](const char* name) {
        SeenObject o;
        if (int i = perceptor::seenIndex(name); i >= 0) o.pol = this->*kSeenNames[i].field;
        auto it = getSeenMap.find(name);
        o.inView = it != getSeenMap.end() && it->second;
        return o;
    };
    CourtView v;
    v.roles = &roles;
    v.farLeftPost = object(roles.farLeftPost);
    v.farRightPost = object(roles.farRightPost);
    v.farLeftFlag = object(roles.farLeftFlag);
    v.farRightFlag = object(roles.farRightFlag);
    v.ownLeftFlag = object(roles.ownLeftFlag);
    v.ownRightFlag = object(roles.ownRightFlag);
    v.ballInView = object("B").inView;
    // The pan and tilt are read once: every reading in a cycle gives the same value.
    v.pan = getAngle("hj1");
    v.tilt = getAngle("hj2");
    return v;
}

int RoboBehavior::courtPattern(const CourtRoles& roles, CourtState& c) {
    for (const char* name : kRefreshOrder) getSeen(name);
    getPlayer("enemy");
    getPlayer("friend");
    const CourtView view = courtView(roles);
    int nextAct = action::STOP;

    // Play-mode rules: every rule that matches applies.
    const std::string_view pm = playMode;   // compared by length first
    if (pm == roles.goalKickSame) nextAct = headFollowingTurn(view.pan, nextAct);
    if (pm == "Goal_Left" || pm == "Goal_Right" || pm == "BeforeKickOff") {
        c.fake = CourtState::phase1;
        c.defence = CourtState::TURN;
        c.keep = CourtState::turn;
    }
    if (pm == roles.kickInSame || pm == "PlayOn") c.length = 0.75;
    if (pm == roles.cornerKickSame || pm == roles.freeKickSame) c.length = 1.0;
    if (pm == roles.cornerKickOther || pm == roles.freeKickOther || pm == roles.goalKickOther ||
        pm == "KickOff_Right" || pm == "KickOff_Left")
        nextAct = headFollowingTurn(view.pan, nextAct);

    // Ball and nearest opponent; without vision the last estimates stand.
    if (See) {
        rememberBall(c, view.ballInView, Bal);
        // The right court keeps the tilt-corrected vertical angles in the
        // opponent table, so its second pass in phase3 sees them too.
        nearestOpponent(c, view.tilt, roles.right);
    }

    find_up();

    switch (c.fake) {
    case CourtState::phase1: return phase1(view, c, nextAct);
    case CourtState::phase2: return phase2(view, c, nextAct);
    case CourtState::phase3: return phase3(view, c, nextAct);
    }
    return nextAct;
}

void RoboBehavior::nearestOpponent(CourtState& c, double tilt, bool storeCorrectedTilt) {
    c.min_d = kNoOpponent;
    int n = static_cast<int>(enemies[0][0]);
    if (n > 11) n = 11;   // the table has room for 11 opponents
    for (int i = 1; i <= n; ++i) {
        double* row = enemies[i];
        double d = kNoOpponent;   // an empty row counts as no opponent near the ball
        if (row[1] != 0 || row[2] != 0 || row[3] != 0) {
            double vertical = row[3] + tilt;
            if (storeCorrectedTilt) row[3] = vertical;
            double r = std::cos(rad(vertical)) * row[1];
            double dx = c.new_BallPos[0] - r * std::cos(rad(row[2]));
            double dy = c.new_BallPos[1] - r * std::sin(rad(row[2]));
            d = std::sqrt(dx * dx + dy * dy);
        }
        // Strictly nearer only: of two at the same distance the first stays.
        // A distance that is not a number never wins.
        if (c.min_d > d) {
            c.nearBallEnemy[0] = row[1];
            c.nearBallEnemy[1] = row[2];
            c.nearBallEnemy[2] = row[3];
            c.min_d = d;
        }
    }
}

// ---------------------------------------------------------------- walk home and wait

int RoboBehavior::phase1(const CourtView& v, CourtState& c, int nextAct) {
    // Face the far goal line squarely with the head centred.
    set("hj1", 0, 0.05);
    set("hj2", 0, 0.05);

    if (See) {
        c.f1r = v.farLeftFlag.inView;
        if (c.f1r) groundPosition(v.farLeftFlag.pol, c.p_flg1);
        c.f2r = v.farRightFlag.inView;
        if (c.f2r) groundPosition(v.farRightFlag.pol, c.p_flg2);
        if (c.f1r && c.f2r) {
            c.vector = c.p_flg2[0] - c.p_flg1[0];
            double d1 = std::sqrt(c.p_flg1[0] * c.p_flg1[0] + c.p_flg1[1] * c.p_flg1[1]);
            double d2 = std::sqrt(c.p_flg2[0] * c.p_flg2[0] + c.p_flg2[1] * c.p_flg2[1]);
            double ex = c.p_flg1[0] - c.p_flg2[0], ey = c.p_flg1[1] - c.p_flg2[1];
            double D = std::sqrt(ex * ex + ey * ey);
            // Foot of the perpendicular from the robot onto the far goal line.
            double q = (d1 * d1 + D * D - d2 * d2) / (2 * D * d1);
            c.abs_x = d1 * q;
            // Flags that fit no triangle leave abs_y not a number, so every
            // test on it fails until the flags are measured again.
            c.abs_y = d1 * std::sqrt(1 - q * q);
            if (kHomeRoughY.lo < c.abs_y && c.abs_y < kHomeRoughY.hi &&
                kHomeRoughX.lo < c.abs_x && c.abs_x < kHomeRoughX.hi && std::fabs(c.vector) < kSquare) {
                c.keep = CourtState::turn;
                c.fake = CourtState::phase2;
            }
        }
    }

    // Each step holds until its condition stops; then one cycle raises
    // about_flg and the next moves on.
    auto step = [&c, &nextAct](bool stillOff, int act, CourtState::Deffence following) {
        if (c.about_flg) {
            c.about_flg = false;
            c.keep = following;
            return true;
        }
        if (stillOff)
            nextAct = act;
        else
            c.about_flg = true;
        return false;
    };

    switch (c.keep) {
    case CourtState::turn:
        if (c.f1r && c.f2r) {
            if (std::fabs(c.vector) <= kSquare) {
                c.about_flg = false;
                c.keep = CourtState::ACT1;
                return nextAct;
            }
            return c.vector < 0 ? action::TRIGHT : action::TLEFT;
        }
        if (c.f1r) return action::TRIGHT;
        if (c.f2r) return action::TLEFT;
        return action::TRIGHT;
    case CourtState::ACT1:   // too close to the far goal line
        step(c.abs_y < kHomeFineY.lo, action::BACK, CourtState::ACT2);
        break;
    case CourtState::ACT2:   // too far from it
        step(c.abs_y > kHomeFineY.hi, action::SLOW_FORWARD, CourtState::ACT3);
        break;
    case CourtState::ACT3:   // too far to the right
        step(c.abs_x > kHomeFineX.lo, action::SLEFT, CourtState::ACT4);
        break;
    case CourtState::ACT4:   // too far to the left
        if (step(c.abs_x < kHomeFineX.hi, action::SRIGHT, CourtState::turn)) c.fake = CourtState::phase2;
        break;
    }

    // Start over when a far flag is lost or the body has turned away.
    if (!c.f1r || !c.f2r || std::fabs(c.vector) > kTurnedAway) c.keep = CourtState::turn;
    return nextAct;
}

int RoboBehavior::phase2(const CourtView& v, CourtState& c, int nextAct) {
    if (c.old_getSeenMap) nextAct = headFollowingTurn(v.pan, nextAct);
    if (!See) return nextAct;
    const double d = c.prev_Bal[0];
    if (!c.old_getSeenMap || d < kEngageDistance || std::fabs(c.prev_Bal[1]) > kBallAside) {
        c.fake = CourtState::phase3;
        return nextAct;
    }
    c.fake = CourtState::phase1;
    // Engage when the robot is nearer to the ball than the nearest opponent.
    if (d < c.min_d) c.fake = CourtState::phase3;
    return nextAct;
}
