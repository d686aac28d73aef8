// The defender at the ball: the defence mode machine and the goal-post
// assessment that picks a kick when the ball is close.
#include <cmath>

#include "roboBehavior.h"

using namespace tactics;

namespace {

// ---------------------------------------------------------------- thresholds
// Ball distances (prev_Bal[0]) in metres.
constexpr double kAtFoot = 0.53;        // close enough to line up (FRIEND) or kick (KICKER)
constexpr double kSideKickReach = 0.5;  // side and heel kicks step up to this distance
constexpr double kLostTouch = 0.65;     // a dribble or line-up farther than this starts over
constexpr double kClose = 0.75;         // goal-post assessment below, retreat and AXEL around it
constexpr double kLineUpReach = 1.0;    // FRIEND near the goal walks up from this close; KICKER gives up beyond
// Landmark distances in metres (pol[0]), stored ones count even out of view.
constexpr double kNearGoal = 8;         // a far post this close: near the far goal
constexpr double kAtCorner = 2.5;       // a far flag this close: in the far corner
constexpr double kAdvancedFlag = 6.5;   // retreat home: a far flag this close
constexpr double kAdvancedPost = 7;     // or a far post this close
// Angles in degrees.
constexpr double kWalkCone = 10;        // WALK approaches while the pan is within this
constexpr double kAside = 90;           // a pan or bearing beyond this points aside; head far
constexpr double kBehind = 150;         //   aside: pan beyond kAside, ball bearing (water) within this
constexpr double kBallOffCentre = 30;   // FRIEND: ball bearing beyond this starts over
constexpr double kStraightAhead = 2.5;  // assessment: ball bearing within this is straight ahead
constexpr double kBesideFrom = 75;      // assessment: ball bearing between these is beside
constexpr double kBesideTo = 95;        //   the robot (side kick) ...
constexpr double kBehindFoot = 160;     // ... and beyond this behind it (heel kick)
// Counters, in evaluations.
constexpr int kWatchdog = 2000;         // any mode kept longer than this is reset
constexpr int kStepLimit = 250;         // WITHDRAW, SIDEKICK, HEELKICKS
constexpr int kAxelLimit = 200;

// The counter shared by the timed modes: past its limit the mode gives up.
void countUp(CourtState& c, int limit) {
    ++c.s;
    if (c.s > limit) {
        c.defence = CourtState::TURN;
        c.s = 0;
    }
}

// Forward ground distance of a post.
double forwardDistance(const double pol[3]) {
    return std::cos(rad(pol[1])) * std::cos(rad(pol[2])) * pol[0];
}

int turnTowards(double pan) { return pan > 0 ? action::TLEFT : action::TRIGHT; }

// Angle in degrees at the robot between the two far posts, from the ground
// distances of one far post (g) and the corner flag next to it (f): the flag
// lies 3.3 m from that post and 4.7 m from the other, on one line. False when
// the measurements fit no such triangle (an arc cosine or square root out of
// its domain, or a distance of 0).
bool angleBetweenPosts(double f, double g, double& angleDAC) {
    constexpr double kNear2 = 3.3 * 3.3, kFar2 = 4.7 * 4.7;
    double angleA = std::acos((g * g + f * f - kNear2) / (2 * g * f));   // flag-robot-post
    double angleB = std::acos((kNear2 + f * f - g * g) / (6.6 * f));     // robot-flag-post
    double AC = std::sqrt(f * f + kFar2 - 2 * 4.7 * f * std::cos(angleB));
    double angleBAD = std::acos((AC * AC + f * f - kFar2) / (2 * AC * f));
    double result = angleBAD * 180 / kPi - angleA * 180 / kPi;
    if (!std::isfinite(result)) return false;
    angleDAC = result;
    return true;
}

// ---------------------------------------------------------------- the modes
// What every mode reads, worked out once per evaluation.
struct DefenceInputs {
    const CourtView& view;
    double pan;           // degrees
    double d;             // ball distance at the last vision cycle, metres
    bool seen;            // ball in view at the last vision cycle
    bool farAside;        // head far aside and the ball not behind
    bool bothPosts;       // both far posts in this cycle's message
    double* leftPost;     // far posts' records (FRIEND writes bearings into them)
    double* rightPost;
    const double* leftFlag;
    const double* rightFlag;
};

// What a mode's handler tells the dispatcher.
enum class Then { Continue, EndCycle };

// One handler per mode: each sets the next mode and the cycle's action.

Then atack(const DefenceInputs& in, CourtState& c, int& nextAct) {
    c.atack_licence = false;
    // Distances are the last known ones, in view or not.
    const bool atFarCorner = in.leftPost[0] < kNearGoal && in.rightPost[0] < kNearGoal &&
                             in.leftFlag[0] < kAtCorner && in.rightFlag[0] < kAtCorner;
    if (in.bothPosts && !atFarCorner && c.nearBallEnemy[0] < 1.7 &&
        std::fabs(c.Bal_direction) < 60 && 30 <= std::fabs(c.strategy) &&
        std::fabs(c.strategy) <= 80)
        c.defence = CourtState::AXEL;
    if (in.leftFlag[0] < kAtCorner || in.rightFlag[0] < kAtCorner) {
        c.defence = CourtState::TURN;
    } else if (in.leftPost[0] < kNearGoal || in.rightPost[0] < kNearGoal) {
        c.defence = CourtState::TURN;
    } else if (!in.seen) {
        c.defence = CourtState::TURN;
        return Then::EndCycle;
    } else if (in.d > kLostTouch || std::fabs(c.Bal_direction) >= kBehind) {
        c.defence = CourtState::TURN;
    } else {
        nextAct = c.select_tactics == -1  ? action::R_SLANT_F
                  : c.select_tactics == 0 ? action::DRIBBLE
                                          : action::L_SLANT_F;
        if (std::fabs(c.Bal_direction) >= kAside) c.defence = CourtState::WITHDRAW;
    }
    return Then::Continue;
}

Then withdraw(const DefenceInputs& in, CourtState& c, int& nextAct) {
    if (std::fabs(in.pan) < kAside) c.defence = CourtState::TURN;
    nextAct = action::BACK;
    countUp(c, kStepLimit);
    return Then::Continue;
}

Then turn(const DefenceInputs& in, CourtState& c, int& nextAct) {
    c.kick_licence = false;
    if (in.seen) {
        if (std::fabs(in.pan) > kHeadAhead)
            nextAct = turnTowards(in.pan);
        else
            c.defence = CourtState::WALK;
    }
    if (in.farAside) c.defence = CourtState::WITHDRAW;
    return Then::Continue;
}

Then walk(const DefenceInputs& in, CourtState& c, int& nextAct) {
    if (std::fabs(in.pan) < kWalkCone) {
        if (!in.seen) {
            c.defence = CourtState::TURN;
            return Then::EndCycle;
        }
        const double d = in.d;
        if (d > c.length) {
            nextAct = action::FORWARD;
        } else if (kAtFoot <= d && d <= c.length) {
            nextAct = action::SLOW_FORWARD;
        } else if (d < kAtFoot) {
            c.marker = true;
            if (c.kick_licence) {
                c.defence = CourtState::KICKER;
                c.kick_licence = false;
            } else {
                c.defence = CourtState::FRIEND;
            }
        }
    } else {
        c.defence = in.farAside ? CourtState::WITHDRAW : CourtState::TURN;
    }
    return Then::Continue;
}

// FRIEND facing the far goal: kick or dribble near it, attack far from it.
void friendFacingGoal(const DefenceInputs& in, CourtState& c) {
    const double d = in.d;
    c.marker = true;
    if (in.leftPost[0] <= kNearGoal || in.rightPost[0] <= kNearGoal) {
        c.half_length = (forwardDistance(in.leftPost) + forwardDistance(in.rightPost)) / 2;
        c.defence = c.half_length + 0.9 < 2 ? CourtState::LAST : CourtState::KICKER;
        if (kAtFoot <= d && d <= kLineUpReach) {
            c.defence = CourtState::WALK;
            c.kick_licence = true;
        } else {
            c.kick_licence = false;
        }
        if (std::fabs(c.prev_Bal[1]) > kBallOffCentre) {
            c.defence = CourtState::TURN;
            c.kick_licence = false;
        }
    } else {
        c.defence = CourtState::ATACK;
        c.kick_licence = false;
        if (d > kAtFoot || std::fabs(c.prev_Bal[1]) > kBallOffCentre) c.defence = CourtState::TURN;
    }
}

// FRIEND not facing the far goal: the turn on the spot that lines up with it,
// steered by the far posts, or else once by the corner flags.
int friendLineUpTurn(const DefenceInputs& in, CourtState& c, bool vision, int nextAct) {
    const CourtView& v = in.view;
    if (!vision) return c.beforeAct;
    if (in.bothPosts) {
        // Body-relative bearings, kept in the record.
        in.leftPost[1] += in.pan;
        in.rightPost[1] += in.pan;
        nextAct = std::fabs(in.rightPost[1]) > std::fabs(in.leftPost[1]) ? action::TLEFT_IN
                                                                           : action::TRIGHT_IN;
        c.beforeAct = nextAct;
        return nextAct;
    }
    if (v.farLeftPost.inView) return c.beforeAct = action::TLEFT_IN;
    if (v.farRightPost.inView) return c.beforeAct = action::TRIGHT_IN;
    if (!c.marker) return c.beforeAct;

    // Steer by the corner flags once; the last flag in view decides.
    struct Vote { const SeenObject* flag; int act; };
    const Vote votes[4] = {{&v.farLeftFlag, action::TLEFT_IN},
                           {&v.farRightFlag, action::TRIGHT_IN},
                           {&v.ownLeftFlag, action::TLEFT_IN},
                           {&v.ownRightFlag, action::TRIGHT_IN}};
    bool anyFlag = false;
    for (int k = 0; k < 4; ++k) {
        // The right court takes the votes in the opposite order.
        const Vote& vote = votes[v.roles->right ? 3 - k : k];
        if (vote.flag->inView) {
            nextAct = vote.act;
            anyFlag = true;
        }
    }
    if (anyFlag) {
        if (v.ownLeftFlag.inView && v.ownRightFlag.inView)
            nextAct = std::fabs(v.ownRightFlag.pol[1]) > std::fabs(v.ownLeftFlag.pol[1])
                          ? action::TRIGHT_IN
                          : action::TLEFT_IN;
        c.marker = false;
        c.beforeAct = nextAct;
    }
    return nextAct;
}

// FRIEND: at the ball, turn until facing the middle of the far goal.
Then friendMode(RoboBehavior& agent, const DefenceInputs& in, CourtState& c, int& nextAct) {
    c.kick_licence = false;
    // Look down at the ball with the head straight.
    agent.set("hj2", -45, 0.05);
    agent.set("hj1", 0, 0.05);
    const bool facingGoal = in.bothPosts && std::fabs(in.leftPost[1]) <= kAside &&
                            std::fabs(in.rightPost[1]) <= kAside &&
                            std::fabs((in.leftPost[1] + in.rightPost[1]) * 0.5) <= 2;
    if (facingGoal) {
        friendFacingGoal(in, c);
        return Then::Continue;
    }

    c.atack_licence = c.min_d < 1 && in.bothPosts && std::fabs(c.prev_Bal[1]) <= kBallOffCentre &&
                      (in.leftPost[0] >= kNearGoal || in.rightPost[0] >= kNearGoal);
    nextAct = friendLineUpTurn(in, c, agent.See, nextAct);
    if (!in.seen) {
        c.defence = CourtState::TURN;
        return Then::EndCycle;
    }
    if (in.d > kLostTouch) c.defence = CourtState::TURN;
    return Then::Continue;
}

Then kicker(const DefenceInputs& in, CourtState& c, int& nextAct) {
    c.kick_licence = false;
    if (in.seen && in.d >= kLineUpReach)
        c.defence = in.farAside ? CourtState::WITHDRAW : CourtState::TURN;
    if (!in.seen) {
        c.defence = CourtState::TURN;
        return Then::EndCycle;
    }
    if (in.d >= kAtFoot) {
        nextAct = action::SLOW_FORWARD;
    } else {
        c.defence = CourtState::TURN;
        nextAct = action::KICK;
    }
    return Then::Continue;
}

// SIDEKICK and HEELKICKS: step up to the ball, then kick; counted while stepping.
Then stepAndKick(const DefenceInputs& in, CourtState& c, int& nextAct, int step, int kick) {
    if (in.seen) {
        if (in.d > kSideKickReach) {
            nextAct = step;
        } else {
            c.defence = CourtState::TURN;
            nextAct = kick;
            return Then::Continue;
        }
    }
    countUp(c, kStepLimit);
    return Then::Continue;
}

Then sideKick(const DefenceInputs& in, CourtState& c, int& nextAct) {
    // Side-step until the ball is beside the foot, then kick it away sideways.
    const bool left = in.pan > 0;
    return stepAndKick(in, c, nextAct, left ? action::SLEFT : action::SRIGHT,
                       left ? action::LO_KICK : action::RO_KICK);
}

Then heelKicks(const DefenceInputs& in, CourtState& c, int& nextAct) {
    return stepAndKick(in, c, nextAct, action::SLOW_BACK, action::HEELKICK);
}

Then last(const DefenceInputs& in, CourtState& c, int& nextAct) {
    if (in.farAside) c.defence = CourtState::WITHDRAW;
    nextAct = action::DRIBBLE;
    if (!in.seen) {
        c.defence = CourtState::TURN;
        return Then::EndCycle;
    }
    if (in.d > kLostTouch || std::fabs(c.water) >= kBehind) c.defence = CourtState::TURN;
    return Then::Continue;
}

Then axel(const DefenceInputs& in, CourtState& c, int& nextAct) {
    // The right court judges the ball's direction by its bearing instead.
    const bool ballAway = in.seen && in.d > kClose &&
                          (in.view.roles->right ? std::fabs(c.water) <= kAside : !in.farAside);
    if (ballAway) c.defence = CourtState::TURN;
    if (in.farAside) c.defence = CourtState::WITHDRAW;
    countUp(c, kAxelLimit);
    nextAct = action::FORWARD;
    return Then::Continue;
}

}  // namespace

int RoboBehavior::phase3(const CourtView& v, CourtState& c, int nextAct) {
    const double pan = v.pan;
    if (See && v.ballInView) {
        rememberBall(c, true, Bal);
        // The left court measures again without the tilt; the right court's
        // table already holds the tilt-corrected angles.
        nearestOpponent(c, 0, false);
        c.water = pan + c.prev_Bal[1];
        if (c.prev_Bal[0] < kClose) goalPostAssessment(v, c);
    } else if (See) {
        c.old_getSeenMap = false;
    }
    const double d = c.prev_Bal[0];

    // Which way to dribble past the opponent nearest the ball.
    if (c.min_d != kNoOpponent) {
        c.strategy = pan + c.nearBallEnemy[1];
        if ((0 < c.strategy && c.strategy < 45) || c.strategy < -80)
            c.select_tactics = -1;
        else if ((-45 < c.strategy && c.strategy <= 0) || c.strategy > 80)
            c.select_tactics = 1;
        else
            c.select_tactics = 0;
    } else {
        c.select_tactics = 0;
    }

    // Advanced too far towards the far goal: walk home.
    const bool advanced = (v.farLeftFlag.inView && v.farLeftFlag.pol[0] < kAdvancedFlag) ||
                          (v.farRightFlag.inView && v.farRightFlag.pol[0] < kAdvancedFlag) ||
                          (v.farLeftPost.inView && v.farLeftPost.pol[0] < kAdvancedPost) ||
                          (v.farRightPost.inView && v.farRightPost.pol[0] < kAdvancedPost);
    // The right court retreats only with the ball close, the left only with it away.
    const bool retreatBall = v.roles->right ? d < kClose : d > kClose;
    if (See && retreatBall && advanced) {
        c.fake = CourtState::phase1;
        c.defence = CourtState::TURN;
        return nextAct;
    }

    // Watchdog: no mode lasts more than kWatchdog + 1 evaluations unchanged.
    if (c.defence == c.beforedefence) {
        if (++c.clear_count > kWatchdog) {
            c.clear_count = 0;
            c.defence = CourtState::TURN;
        }
    } else {
        c.beforedefence = c.defence;
        c.clear_count = 0;
    }

    if (c.atack_licence) {
        c.defence = CourtState::ATACK;
        c.atack_licence = false;
    }

    if (defenceMode(v, c, nextAct)) return nextAct;

    if (!c.old_getSeenMap) c.defence = CourtState::TURN;
    return nextAct;
}

// Runs the handler of the current mode; true when the cycle ends at once.
bool RoboBehavior::defenceMode(const CourtView& v, CourtState& c, int& nextAct) {
    const DefenceInputs in{v,
                           v.pan,
                           c.prev_Bal[0],
                           c.old_getSeenMap,
                           std::fabs(v.pan) > kAside && std::fabs(c.water) < kBehind,
                           v.farLeftPost.inView && v.farRightPost.inView,
                           v.farLeftPost.pol,
                           v.farRightPost.pol,
                           v.farLeftFlag.pol,
                           v.farRightFlag.pol};
    Then then = Then::Continue;
    switch (c.defence) {
    case CourtState::ATACK: then = atack(in, c, nextAct); break;
    case CourtState::WITHDRAW: then = withdraw(in, c, nextAct); break;
    case CourtState::TURN: then = turn(in, c, nextAct); break;
    case CourtState::WALK: then = walk(in, c, nextAct); break;
    case CourtState::FRIEND: then = friendMode(*this, in, c, nextAct); break;
    case CourtState::KICKER: then = kicker(in, c, nextAct); break;
    case CourtState::SIDEKICK: then = sideKick(in, c, nextAct); break;
    case CourtState::HEELKICKS: then = heelKicks(in, c, nextAct); break;
    case CourtState::LAST: then = last(in, c, nextAct); break;
    case CourtState::AXEL: then = axel(in, c, nextAct); break;
    case CourtState::GK:
    case CourtState::AREA:
    case CourtState::ESCAPE: break;   // never entered
    }
    return then == Then::EndCycle;
}

void RoboBehavior::goalPostAssessment(const CourtView& v, CourtState& c) {
    const double pan = v.pan;
    const double* leftPost = v.farLeftPost.pol;
    const double* rightPost = v.farRightPost.pol;
    // Stored distances count, also of a post that is not in view.
    const bool nearGoal = leftPost[0] < kNearGoal || rightPost[0] < kNearGoal;

    // The ball straight ahead between the posts: the left court grants a
    // permission that the mode machine takes up later; the right court
    // switches mode at once.
    auto straightAhead = [&] {
        if (v.roles->right)
            c.defence = nearGoal ? CourtState::KICKER : CourtState::ATACK;
        else if (nearGoal)
            c.kick_licence = true;
        else
            c.atack_licence = true;
    };
    // sideKickSide: +1 only a ball on the left, -1 only on the right, 0 either.
    auto choose = [&](double FL, double FR, int sideKickSide) {
        const double b = c.Bal_direction, a = std::fabs(b);
        if (!(FR < b && b < FL)) return;
        if (nearGoal) {
            const bool beside = sideKickSide > 0   ? kBesideFrom < b && b < kBesideTo
                                : sideKickSide < 0 ? -kBesideTo < b && b < -kBesideFrom
                                                   : kBesideFrom < a && a < kBesideTo;
            if (beside) c.defence = CourtState::SIDEKICK;
            if (a > kBehindFoot) c.defence = CourtState::HEELKICKS;
        }
        if (a < kStraightAhead) straightAhead();
    };

    if (v.farLeftPost.inView && v.farRightPost.inView) {
        c.Bal_direction = pan + c.prev_Bal[1];
        c.farLeftPost_direction = pan + leftPost[1];
        c.farRightPost_direction = pan + rightPost[1];
        choose(c.farLeftPost_direction, c.farRightPost_direction, 0);
    }
    // One post and its flag: the other post's bearing follows from the layout.
    // A layout that does not fit leaves the inferred bearing as it was and
    // decides nothing.
    if (v.farRightFlag.inView && v.farRightPost.inView) {
        c.farRightPost_direction = pan + rightPost[1];
        c.Bal_direction = pan + c.prev_Bal[1];
        if (angleBetweenPosts(ground(v.farRightFlag.pol), ground(rightPost), c.angleDAC)) {
            c.farLeftPost_direction = c.angleDAC + c.farRightPost_direction;
            choose(c.farLeftPost_direction, c.farRightPost_direction, +1);
        }
    }
    if (v.farLeftFlag.inView && v.farLeftPost.inView) {
        c.farLeftPost_direction = pan + leftPost[1];
        c.Bal_direction = pan + c.prev_Bal[1];
        if (angleBetweenPosts(ground(v.farLeftFlag.pol), ground(leftPost), c.angleDAC)) {
            c.farRightPost_direction = c.farLeftPost_direction - c.angleDAC;
            choose(c.farLeftPost_direction, c.farRightPost_direction, -1);
        }
    }
}
