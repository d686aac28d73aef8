#include "team.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "roboBehavior.h"   // the action codes
#include "units.h"

namespace team {

namespace {

double wrapDeg(double a) { return wrapDegrees(a); }
double deg(double r) { return r * 180 / kPi; }
double dist(const Point& a, const Point& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Walking, in metres per second and degrees per second, for the time to the ball.
constexpr double kWalkSpeed = 0.47;        // FORWARD
constexpr double kTurnSpeed = 18;          // TLEFT, TRIGHT
constexpr double kGetUpTime = 4;
constexpr double kUnknownPenalty = 3;      // a mate nobody has seen or heard of lately
constexpr double kBallPlayerBonus = 1.5;   // seconds: the player at the ball keeps it (hysteresis)
constexpr double kNearBallTime = 2.5, kNearBallBonus = 0.3;   // seconds: the bonus of one this near the ball
constexpr double kBonusRamp = 1.5;         // seconds further on, the full bonus: no step in the cost
constexpr int kTakeOver = 6;               // cycles (two of vision) a quicker one must stay quicker to take the ball over
constexpr double kKeepPlace = 0.5;         // metres off the walk to the place a supporter held last cycle
constexpr double kWrongSide = 8;           // seconds to walk round the ball, for one in front of it
constexpr double kWrongSideFrom = 0.2, kWrongSideRamp = 0.8;   // metres: from this far behind it, in full this far on

// Distances in metres.
constexpr double kFieldMargin = 0.5;       // places stay this far inside the lines
constexpr double kLineMargin = 0.35;       // and the ball player's way round the ball
constexpr double kPenaltyMargin = 0.3;     // and this far outside the own penalty area
constexpr double kClearOfBall = 2.0;       // supporters keep this far from the ball
// and out of the lane behind it (toward the own goal), where the ball player
// walks up: team mates in its way make it walk round them or stop.
constexpr double kLaneBehind = 3.0, kLaneHalf = 1.5;
constexpr double kSetPlayDistance = 2.2;   // the other side's set play: keep this far from the ball
constexpr double kShootRange = 6.0;        // from the goal's centre: a kick (about 3 m) and its roll can score
constexpr double kKickReach = 0.22;        // the forward kick strikes a ball this near the torso
constexpr double kFootOffset = 0.055;      // and best this far to the side of the torso's centre
constexpr double kLaneWidth = 0.35;        // an opponent this near the shot's line blocks it
constexpr double kAimBehind = 0.5;         // the aim lies this far behind the goal line: by it the way stays forward
// To dribble, the ball this near the torso's line will do (side steps barely
// move the robot, and the dribble steers the ball back): from a side step,
// nearer still.
constexpr double kDribbleSide = 0.12, kDribbleSideKeep = 0.08;
// The ball less than kBeside ahead (kBesideRelease for one stepping clear
// already) is beside or behind the robot: it steps clear to kClearAside
// (kClearBand either side of it), keeping the way it steps while the ball is
// within kClearKeep of straight behind.
constexpr double kBeside = 0.1, kBesideRelease = 0.15;
constexpr double kClearAside = 0.3, kClearBand = 0.05, kClearKeep = 0.05;
constexpr double kFootKeep = 0.03;         // the ball this near the torso's line keeps the foot it lines up for
// Robots that touch while one walks into the other faster than 0.4 m/s
// (FORWARD does 0.47, BACK 0.38) give a charging foul, and team mates that
// bump fall: near anyone in its way a robot takes the slower gait.
constexpr double kCareRadius = 1.5, kCareRelease = 1.9;   // metres, torso to torso
constexpr double kCareCone = 70;                          // degrees either side of the walking direction
constexpr double kCareStep = 0.7, kCareStepRelease = 0.8;  // nearer than this: step aside
constexpr double kStepSideKeep = 15;                      // degrees: one this near straight ahead is passed on the same side
constexpr double kStopTime = 2.5;   // seconds from a new choice until the gait is at rest (FORWARD: 1.2 m on)
constexpr double kPointBlank = 2.5;        // from the goal's centre: kick whatever stands in the way
// The torso's speed within a step reaches 0.4-0.8 m/s whatever the gait's
// mean, so the distance, not the gait, keeps a robot from charging: it walks
// toward nobody nearer than kNoWalkToward, and from anyone nearer than
// kTooClose it steps away (a turn on the spot nudges too).
constexpr double kNoWalkToward = 1.0, kTowardCone = 60;   // metres, degrees either side of the way it moves
constexpr double kTooClose = 0.55;
constexpr double kMateClear = 0.7;         // the same for a team mate in the way
constexpr double kPassBy = 1.3;            // metres beside one in the way: the way round it
constexpr double kHoldBack = 1.1;          // the ball player whose opponent is nearer the ball waits this far from it
constexpr double kNearerBy = 0.15;         // ... when the opponent is nearer by this much
constexpr double kContest = 0.4;           // ... and within this of the ball
constexpr int kHoldLimit = 200;            // ... for 4 s at most
constexpr double kNoWalkTowardAtBall = 0.65;   // the ball player's kNoWalkToward
// Torso to torso (the head for one seen lying): nearer than this they may
// touch. The charging fouls came at 0.18-0.43 m.
constexpr double kReach = 0.45, kReachLying = 0.7;
constexpr double kAwayFrom = 120;          // degrees between the way it moves and one within reach: away from it
constexpr double kBackIn = 0.6;            // off the field: back in this far past the line
constexpr double kAlongLine = 1.5;         // ... and this far along it
constexpr double kFarTarget = 2.0;         // ... when its target is farther than this
constexpr double kByLine = 1.5;            // a target this near a line: slow down early enough to stop inside
constexpr double kInsideBy = 0.25;         // a place counts as reached only this far inside the lines
constexpr double kSlowRelease = 0.15;      // metres: the slow step near the target holds this much further off
constexpr double kTurnSideKeep = 150;      // degrees: beyond this a turn keeps its way

// ---------------------------------------------------------------- assignment

bool augment(int i, int n, const bool* adj, int* matchPlace, bool* seen) {
    for (int j = 0; j < n; ++j) {
        if (!adj[i * n + j] || seen[j]) continue;
        seen[j] = true;
        if (matchPlace[j] < 0 || augment(matchPlace[j], n, adj, matchPlace, seen)) {
            matchPlace[j] = i;
            return true;
        }
    }
    return false;
}

bool perfect(const double* d, int n, double limit) {
    bool adj[kMaxPlayers * kMaxPlayers];
    for (int k = 0; k < n * n; ++k) adj[k] = d[k] <= limit;
    int matchPlace[kMaxPlayers];
    std::fill(matchPlace, matchPlace + n, -1);
    for (int i = 0; i < n; ++i) {
        bool seen[kMaxPlayers] = {};
        if (!augment(i, n, adj, matchPlace, seen)) return false;
    }
    return true;
}

// The Hungarian method (potentials and shortest augmenting paths), O(n^3).
void hungarian(const double* cost, int n, int* placeOf) {
    const double inf = std::numeric_limits<double>::infinity();
    double u[kMaxPlayers + 1] = {}, v[kMaxPlayers + 1] = {};
    int p[kMaxPlayers + 1] = {}, way[kMaxPlayers + 1] = {};
    for (int i = 1; i <= n; ++i) {
        p[0] = i;
        int j0 = 0;
        double minv[kMaxPlayers + 1];
        bool used[kMaxPlayers + 1] = {};
        std::fill(minv, minv + n + 1, inf);
        do {
            used[j0] = true;
            const int i0 = p[j0];
            double delta = inf;
            int j1 = 0;
            for (int j = 1; j <= n; ++j) {
                if (used[j]) continue;
                const double cur = cost[(i0 - 1) * n + (j - 1)] - u[i0] - v[j];
                if (cur < minv[j]) {
                    minv[j] = cur;
                    way[j] = j0;
                }
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            for (int j = 0; j <= n; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (p[j0] != 0);
        do {
            const int j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0);
    }
    for (int j = 1; j <= n; ++j) placeOf[p[j] - 1] = j - 1;
}

}  // namespace

void assignPlaces(const double* walks, int n, int* placeOf) {
    if (n <= 0) return;
    // A position read from a broken perception can be inf or nan: as a walk
    // it is merely very long, so the sort stays ordered and the search ends.
    constexpr double kLongest = 1e6;
    double d[kMaxPlayers * kMaxPlayers];
    for (int k = 0; k < n * n; ++k) d[k] = std::isfinite(walks[k]) ? std::min(walks[k], kLongest) : kLongest;
    double sorted[kMaxPlayers * kMaxPlayers];
    std::copy(d, d + n * n, sorted);
    std::sort(sorted, sorted + n * n);
    // The smallest longest walk: the first distance that still lets every
    // player have a place of its own.
    int lo = n - 1, hi = n * n - 1;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (perfect(d, n, sorted[mid])) hi = mid;
        else lo = mid + 1;
    }
    const double limit = sorted[lo];
    // Then the smallest sum of squares among the walks within it.
    double cost[kMaxPlayers * kMaxPlayers];
    const double big = 1e6 * (1 + limit * limit) * n;
    for (int k = 0; k < n * n; ++k) cost[k] = d[k] <= limit ? d[k] * d[k] : big;
    hungarian(cost, n, placeOf);
}

// ---------------------------------------------------------------- roles

double timeToBall(const Point& pos, double heading, bool fallen, const Point& ball) {
    const double d = dist(pos, ball);
    double turn = d > 0.3 ? 30 : 0;   // heading unknown: a typical turn
    if (!std::isnan(heading) && d > 0.3) turn = std::fabs(wrapDeg(deg(std::atan2(ball.y - pos.y, ball.x - pos.x)) - heading));
    return d / kWalkSpeed + turn / kTurnSpeed + (fallen ? kGetUpTime : 0);
}

namespace {

// Formation places per number of supporters, as fractions of the half
// length (x) and half width (y) with the ball on the centre spot; they move
// with the ball by kShift.
struct Place { double x, y; };
constexpr Place kP1[] = {{-0.2, 0.35}};
constexpr Place kP2[] = {{-0.45, -0.2}, {-0.1, 0.4}};
constexpr Place kP3[] = {{-0.55, 0.3}, {-0.55, -0.3}, {0.05, 0.1}};
constexpr Place kP4[] = {{-0.55, 0.35}, {-0.55, -0.35}, {0.0, 0.5}, {0.0, -0.5}};
constexpr Place kP5[] = {{-0.6, 0.35}, {-0.6, -0.35}, {-0.15, 0}, {0.15, 0.55}, {0.15, -0.55}};
constexpr Place kP6[] = {{-0.62, 0.4}, {-0.62, -0.4}, {-0.3, 0}, {0.05, 0.55}, {0.05, -0.55}, {0.3, 0.05}};
constexpr Place kP7[] = {{-0.66, 0.42}, {-0.66, -0.42}, {-0.38, 0.15}, {-0.38, -0.15},
                         {0.05, 0.6},   {0.05, -0.6},   {0.3, 0}};
constexpr Place kP8[] = {{-0.68, 0.5}, {-0.68, -0.5}, {-0.5, 0},  {-0.25, 0.3},
                         {-0.25, -0.3}, {0.1, 0.65},  {0.1, -0.65}, {0.35, 0}};
constexpr Place kP9[] = {{-0.7, 0.5},  {-0.7, -0.5}, {-0.55, 0},  {-0.3, 0.35}, {-0.3, -0.35},
                         {0.05, 0.65}, {0.05, -0.65}, {0.3, 0.25}, {0.3, -0.25}};
struct Formation { const Place* places; int count; };
constexpr Formation kFormations[] = {
    {nullptr, 0}, {kP1, 1}, {kP2, 2}, {kP3, 3}, {kP4, 4}, {kP5, 5}, {kP6, 6}, {kP7, 7}, {kP8, 8}, {kP9, 9}};
constexpr bool formationsSized() {
    for (int i = 0; i < 10; ++i)
        if (kFormations[i].count != i) return false;
    return true;
}
static_assert(formationsSized(), "formation k has k places");
constexpr Place kShift = {0.65, 0.3};   // of the ball's position

// Inside the field and outside the own penalty area.
Point legalPlace(Point p, const FieldShape& f, bool keeper) {
    p.x = std::clamp(p.x, -f.halfLength + (keeper ? 0.25 : kFieldMargin), f.halfLength - kFieldMargin);
    p.y = std::clamp(p.y, -f.halfWidth + kFieldMargin, f.halfWidth - kFieldMargin);
    if (!keeper && p.x < -f.halfLength + FieldShape::kPenaltyDepth + kPenaltyMargin &&
        std::fabs(p.y) < FieldShape::kPenaltyHalfWidth + kPenaltyMargin)
        p.x = -f.halfLength + FieldShape::kPenaltyDepth + kPenaltyMargin;
    return p;
}

Point keeperSpot(const FieldShape& f, const Point& ball) {
    const double y = std::clamp(ball.y * 0.35, -f.halfGoal + 0.2, f.halfGoal - 0.2);
    return legalPlace({-f.halfLength + 0.4, y}, f, true);
}

// Kick-off spots by number, as fractions of the half length and width.
constexpr Place kKickOff[kMaxPlayers + 1] = {
    {0, 0},       {-0.93, 0},     {-0.2, 0},     {-0.35, 0.45}, {-0.35, -0.45}, {-0.6, 0.2},
    {-0.6, -0.2}, {-0.15, 0.75}, {-0.15, -0.75}, {-0.75, 0.55}, {-0.75, -0.55}, {-0.1, 0.3}};

}  // namespace

int formationPlaces(int supporters, const FieldShape& f, const Point& ball, Point* out) {
    const int n = std::clamp(supporters, 0, 9);
    for (int i = 0; i < n; ++i) {
        const Place& b = kFormations[n].places[i];
        Point p{b.x * f.halfLength + kShift.x * ball.x, b.y * f.halfWidth + kShift.y * ball.y};
        // Out of the lane behind the ball, then out of the ball player's way.
        const double behind = ball.x - p.x, aside = p.y - ball.y;
        if (behind > 0 && behind < kLaneBehind && std::fabs(aside) < kLaneHalf)
            p.y = ball.y + (aside >= 0 ? 1 : -1) * (kLaneHalf + 0.3 * std::fabs(aside));   // two stay two
        const double d = dist(p, ball);
        if (d < kClearOfBall) {
            const double ax = d > 1e-6 ? (p.x - ball.x) / d : -1, ay = d > 1e-6 ? (p.y - ball.y) / d : 0;
            p = {ball.x + ax * kClearOfBall, ball.y + ay * kClearOfBall};
        }
        out[i] = legalPlace(p, f, false);
    }
    return n;
}

Point kickOffSpot(int unum, int teamSize, bool ownKickOff, const FieldShape& f) {
    const int taker = teamSize <= 1 ? 1 : 2;
    if (unum == taker) {
        if (ownKickOff) return {-0.25, 0};
        return {-std::max(2.2, 0.2 * f.halfLength), 0};
    }
    if (unum < 1 || unum > kMaxPlayers) return {-0.5 * f.halfLength, 0};
    const Place& p = kKickOff[unum];
    return legalPlace({p.x * f.halfLength, p.y * f.halfWidth}, f, unum == 1);
}

RoleAssignment assignRoles(const TeamKnowledge& k) {
    RoleAssignment r;
    const int n = std::clamp(k.teamSize, 1, kMaxPlayers);
    const int keeper = n >= 2 ? 1 : 0;
    const FieldShape& f = k.field;
    auto where = [&](int u) { return k.known[u] ? k.pos[u] : kickOffSpot(u, n, false, f); };

    // The keeper plays the ball only inside its own penalty area.
    const bool ballInBox = k.ballKnown && k.ball.x < -f.halfLength + FieldShape::kPenaltyDepth + 0.5 &&
                           std::fabs(k.ball.y) < FieldShape::kPenaltyHalfWidth + 0.5;
    int best = 0;
    double bestCost = std::numeric_limits<double>::infinity();
    bool heldCandidate = false;   // last cycle's ball player may go to the ball still
    if (k.ballKnown) {
        for (int u = 1; u <= n; ++u) {
            if (u == keeper && !ballInBox) continue;
            double c = timeToBall(where(u), k.known[u] ? k.heading[u] : std::nan(""), k.fallen[u], k.ball);
            if (!k.known[u]) c += kUnknownPenalty;
            // One between the ball and the goal it attacks first walks round
            // the ball: a player behind it gets there sooner.
            const Point at = where(u);
            const double gx = f.halfLength - k.ball.x, gy = -k.ball.y, gl = std::max(1e-6, std::hypot(gx, gy));
            const double ahead = ((at.x - k.ball.x) * gx + (at.y - k.ball.y) * gy) / gl;
            c += kWrongSide * std::clamp((ahead + kWrongSideFrom) / kWrongSideRamp, 0.0, 1.0);
            // Two near the ball that each keep the bonus for themselves
            // block each other: near it the bonus shrinks, so that both
            // go by the same times.
            // The bonus grows with the time, so that no step in it swaps the
            // two as one comes nearer.
            if (u == k.ballPlayer) {
                heldCandidate = true;
                c -= kNearBallBonus + (kBallPlayerBonus - kNearBallBonus) *
                                          std::clamp((c - kNearBallTime) / kBonusRamp, 0.0, 1.0);
            }
            if (c < bestCost - 1e-9) {
                bestCost = c;
                best = u;
            }
        }
    }
    // A reading that wavers (a mate heard lying, then standing) must not hand
    // the ball to and fro: a quicker one takes it over once it has stayed
    // quicker for a few cycles.
    if (k.last && heldCandidate && best && best != k.ballPlayer) {
        r.challenger = best;
        r.challengerCycles = k.last->challenger == best ? k.last->challengerCycles + 1 : 1;
        if (r.challengerCycles < kTakeOver) best = k.ballPlayer;
    }
    r.ballPlayer = best;

    int field[kMaxPlayers];
    int m = 0;
    for (int u = 1; u <= n; ++u) {
        if (u == best) r.role[u] = Role::Ball;
        else if (u == keeper) r.role[u] = Role::Keeper;
        else field[m++] = u;
    }
    if (keeper) r.place[keeper] = keeperSpot(f, k.ball);
    if (best) r.place[best] = k.ball;
    Point places[kMaxPlayers];
    const Point ball = k.ballKnown ? k.ball : Point{};
    formationPlaces(m, f, ball, places);
    // A player midway between two places keeps last cycle's, or a wavering
    // reading swaps the two players' targets every cycle.
    const bool samePlaces = k.last && k.last->supporters == m;
    double d[kMaxPlayers * kMaxPlayers];
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
            d[i * m + j] = dist(where(field[i]), places[j]);
            if (samePlaces && k.last->placeIndex[field[i]] == j + 1) d[i * m + j] = std::max(0.0, d[i * m + j] - kKeepPlace);
        }
    int placeOf[kMaxPlayers];
    assignPlaces(d, m, placeOf);
    r.supporters = m;
    for (int i = 0; i < m; ++i) {
        const Point& p = places[placeOf[i]];
        r.place[field[i]] = p;
        r.placeIndex[field[i]] = placeOf[i] + 1;
        r.role[field[i]] = p.x < ball.x - 1.5 ? Role::Defender : Role::Supporter;
    }
    return r;
}

// ---------------------------------------------------------------- walking

namespace {

bool isTurn(int a) { return a == action::TLEFT || a == action::TRIGHT; }
bool isSideStep(int a) { return a == action::SLEFT || a == action::SRIGHT; }

// The answer an edge between two answers holds on: last cycle's choice.
// The gait may still run an older action (a new one is taken only once it
// holds), and an edge that held on the gait's action would let the choice
// swap each cycle while the gait runs neither.
int held(const PlayerView& v) { return v.previous >= 0 ? v.previous : v.current; }

// The nearest robot of either team (distance, and bearing from direction
// in degrees, left positive) within cone degrees either side of direction
// (degrees, field frame); distance 1e9 when there is none.
struct InTheWay {
    double distance = 1e9, bearing = 0;
};
constexpr double kAllRound = std::numeric_limits<double>::infinity();   // a cone that holds every bearing
InTheWay nearestWithin(const PlayerView& v, double direction, double cone) {
    InTheWay w;
    auto consider = [&](const Point& o) {
        const double dx = o.x - v.self.x, dy = o.y - v.self.y, d = std::hypot(dx, dy);
        const double b = wrapDeg(deg(std::atan2(dy, dx)) - direction);
        if (std::fabs(b) < cone && d < w.distance) w = {d, b};
    };
    for (int i = 0; i < v.opponentCount; ++i) consider(v.opponents[i]);
    for (int i = 0; i < v.mateCount; ++i) consider(v.mates[i]);
    return w;
}

// The forward gait for a robot that walks straight on: full speed with nobody
// near in its way; the slower gait with someone within reach (a longer reach
// when it already walks slowly, so that it does not switch at the edge); and
// right in front of someone, even the slow gait's step can charge: a side
// step away from it, slower still, which also clears the way.
int forwardGait(const PlayerView& v) {
    const InTheWay w = nearestWithin(v, v.heading, kCareCone);
    const int was = held(v);
    // Stepping aside already: on a little further, and the same way while
    // the one in the way stands nearly straight ahead.
    if (w.distance < (isSideStep(was) ? kCareStepRelease : kCareStep)) {
        if (isSideStep(was) && std::fabs(w.bearing) < kStepSideKeep) return was;
        return w.bearing > 0 ? action::SRIGHT : action::SLEFT;
    }
    const bool slowed = was == action::DRIBBLE || isSideStep(was);
    return w.distance < (slowed ? kCareRelease : kCareRadius) ? action::DRIBBLE : action::FORWARD;
}

}  // namespace

int walkTo(const PlayerView& v, const Point& goal, bool finalHeading, double faceHeading, double tolerance) {
    // Off the field (moved off by the referee, or walked out): straight back
    // in, on a slant along the line so that little turning is needed (a
    // quarter turn on the spot takes 5 s), forward or backward, whichever
    // is quicker.
    // A player whose target lies near (the ball player going round a ball
    // by the line) walks to it as it is.
    const FieldShape& f = v.field;
    Point target = goal;
    const bool off = std::fabs(v.self.x) > f.halfLength || std::fabs(v.self.y) > f.halfWidth;
    const bool comingIn = off && dist(goal, v.self) > kFarTarget;   // past the line at full speed is no harm
    if (comingIn) {
        const Point in{std::clamp(v.self.x, -f.halfLength + kBackIn, f.halfLength - kBackIn),
                       std::clamp(v.self.y, -f.halfWidth + kBackIn, f.halfWidth - kBackIn)};
        const double nl = std::max(1e-6, dist(in, v.self));
        const double nx = (in.x - v.self.x) / nl, ny = (in.y - v.self.y) / nl;
        const double hx = std::cos(v.heading * kPi / 180), hy = std::sin(v.heading * kPi / 180);
        // Along the line as far as it faces along it: straight in when it faces in or out.
        const double along = (-ny * hx + nx * hy) * kAlongLine;
        const Point ahead{in.x - along * ny, in.y + along * nx};
        const Point behind{in.x + along * ny, in.y - along * nx};
        auto bearingTo = [&](const Point& p) { return wrapDeg(deg(std::atan2(p.y - v.self.y, p.x - v.self.x)) - v.heading); };
        const double fwd = bearingTo(ahead), back = wrapDeg(bearingTo(behind) - 180);
        const double fwdTime = std::fabs(fwd) / kTurnSpeed + dist(ahead, v.self) / kWalkSpeed;
        const double backTime = std::fabs(back) / kTurnSpeed + dist(behind, v.self) / -gaitVelocity(action::BACK).forward;
        if (backTime < fwdTime) {
            if (std::fabs(back) > (isTurn(held(v)) ? 12 : 25)) return back > 0 ? action::TLEFT : action::TRIGHT;
            return action::BACK;
        }
        target = ahead;
    }
    const double dx = target.x - v.self.x, dy = target.y - v.self.y;
    const double d = std::hypot(dx, dy);
    const double bearing = wrapDeg(deg(std::atan2(dy, dx)) - v.heading);
    const int was = held(v);
    // A turn the way it turned, for a target (nearly) behind: by the edge at
    // 180 degrees the two ways are as good.
    auto turnToward = [was](double angle) -> int {
        if (isTurn(was) && std::fabs(angle) > kTurnSideKeep) return was;
        return angle > 0 ? action::TLEFT : action::TRIGHT;
    };
    const double dh = wrapDeg(faceHeading - v.heading);
    // A place by the line is reached from inside the field, by more than the
    // field's learnt size and the own position may be off: one that stands
    // just beyond the line is off the field however near its place it is.
    const bool inside = std::fabs(v.self.x) < f.halfLength - kInsideBy && std::fabs(v.self.y) < f.halfWidth - kInsideBy;
    // Standing, or turning to face its way at the end, it counts as arrived
    // twice as far off; a turn the other way is the walk's, toward the target
    // (by the edge the two turns would swap).
    const bool facing = isTurn(was) && (!finalHeading || (was == action::TLEFT) == (dh > 0));
    const bool arrived = inside && d < (was == action::STOP || facing ? tolerance * 2 : tolerance);
    if (!arrived) {
        const double ab = std::fabs(bearing);
        const bool backing = was == action::BACK || was == action::SLOW_BACK;
        if (d < (backing ? 1.0 : 0.8) && ab > (backing ? 120 : 135))
            return nearestWithin(v, v.heading + 180, kCareCone).distance <
                           (was == action::SLOW_BACK ? kCareRelease : kCareRadius)
                       ? action::SLOW_BACK
                       : action::BACK;
        const bool stepping = isSideStep(was);
        if (d < (stepping ? 0.6 : 0.5) && ab > (stepping ? 50 : 60) && ab < (stepping ? 130 : 120))
            return bearing > 0 ? action::SLEFT : action::SRIGHT;
        const double turnFrom = isTurn(was) ? 12 : (was == action::FORWARD || was == action::DRIBBLE ? 35 : 25);
        if (ab > turnFrom) return turnToward(bearing);
        // By a line the stop from full speed (1.2 m on) would take it out of
        // the field: the slow step from that far, whatever it walks now (a
        // choice that hung on the present gait would swap every time it took).
        const bool byLine = !comingIn && (std::fabs(target.x) > f.halfLength - kByLine || std::fabs(target.y) > f.halfWidth - kByLine);
        const double slowFrom = 0.8 + (byLine ? kStopTime * gaitVelocity(action::FORWARD).forward : 0) +
                                (was == action::SLOW_FORWARD ? kSlowRelease : 0);
        if (d <= slowFrom) return action::SLOW_FORWARD;
        return forwardGait(v);
    }
    if (finalHeading && std::fabs(dh) > (isTurn(was) ? 8 : 20)) return turnToward(dh);
    return action::STOP;
}

namespace {

// How near the nearest opponent stands to the line from `from` to `to`.
double laneClearance(const PlayerView& v, const Point& from, const Point& to) {
    double clear = 1e9;
    const double lx = to.x - from.x, ly = to.y - from.y, len2 = lx * lx + ly * ly;
    for (int i = 0; i < v.opponentCount; ++i) {
        const Point& o = v.opponents[i];
        double t = len2 > 0 ? ((o.x - from.x) * lx + (o.y - from.y) * ly) / len2 : 0;
        if (t < 0 || t > 1) continue;
        clear = std::min(clear, std::hypot(from.x + t * lx - o.x, from.y + t * ly - o.y));
    }
    return clear;
}

Decision attack(const PlayerView& v, TeamState& s) {
    Decision out;
    out.role = Role::Ball;
    const FieldShape& f = v.field;
    // Aim at the goal's centre, or at the side of the goal the opponents leave open.
    Point aim{f.halfLength, 0};
    double bestClear = -1;
    for (double frac : {0.0, 0.5, -0.5}) {
        const Point g{f.halfLength + kAimBehind, frac * f.halfGoal};
        const double c = laneClearance(v, v.ball, g);
        if (c > bestClear + 0.2) {
            bestClear = c;
            aim = g;
        }
    }
    const double gx = aim.x - v.ball.x, gy = aim.y - v.ball.y, gl = std::max(1e-6, std::hypot(gx, gy));
    // An opponent standing in the way within a few metres: dribble past it
    // on the side with more room instead of into it.
    const double toGoal = dist(v.ball, {aim.x - kAimBehind, aim.y});
    if (bestClear < kLaneWidth) {
        const double lx = (aim.x - v.ball.x) / toGoal, ly = (aim.y - v.ball.y) / toGoal;
        const Point* block = nullptr;
        double blockAt = 1e9;
        for (int i = 0; i < v.opponentCount; ++i) {
            const Point& o = v.opponents[i];
            const double t = (o.x - v.ball.x) * lx + (o.y - v.ball.y) * ly;
            const double off = std::fabs((o.x - v.ball.x) * ly - (o.y - v.ball.y) * lx);
            if (t > 0 && t < 3 && off < 0.6 && t < blockAt) {
                blockAt = t;
                block = &o;
            }
        }
        if (block) {
            double side = ((block->x - v.ball.x) * ly - (block->y - v.ball.y) * lx) > 0 ? 1 : -1;
            Point a{block->x + side * ly * 1.0, block->y - side * lx * 1.0};
            if (std::fabs(a.y) > f.halfWidth - 0.4) a = {block->x - side * ly * 1.0, block->y + side * lx * 1.0};
            aim = a;
        }
    }
    const double ux = gx / gl, uy = gy / gl;
    const double rx = v.self.x - v.ball.x, ry = v.self.y - v.ball.y;
    const double along = rx * ux + ry * uy;         // negative: behind the ball
    const double lateral = ux * ry - uy * rx;       // positive: left of the line through the ball
    const double goalHeading = deg(std::atan2(uy, ux));
    const double headingErr = wrapDeg(goalHeading - v.heading);
    const double d = v.ballDistance;
    out.target = v.ball;
    out.hasTarget = true;

    // The ball in the frame of a robot that faces the goal's direction.
    const double bx = -along, by = -lateral;   // ahead of it, to its left
    // Hysteresis: a robot walking up comes within 0.7 m before it lines up,
    // and one lining up keeps at it out to 1 m.
    const bool nearMode = d < (s.walkingUp ? 0.7 : 1.0);
    s.walkingUp = !nearMode;
    if (!nearMode) {
        // Walk to a point behind the ball; from in front of it, to one
        // beside it, on the robot's side, never through it.
        Point wp{v.ball.x - 0.4 * ux, v.ball.y - 0.4 * uy};
        if (along > -0.1) {
            const double side = lateral >= 0 ? 1 : -1;
            wp = {v.ball.x - 0.5 * ux - side * 0.6 * uy, v.ball.y - 0.5 * uy + side * 0.6 * ux};
        }
        wp.x = std::clamp(wp.x, -f.halfLength + kLineMargin, f.halfLength - kLineMargin);
        wp.y = std::clamp(wp.y, -f.halfWidth + kLineMargin, f.halfWidth - kLineMargin);
        out.target = wp;
        out.action = walkTo(v, wp, false, 0, 0.3);
        // The walk's last metre at its slowest step crawls (0.09 m/s): the
        // dribble's step is slow enough by the ball.
        if (out.action == action::SLOW_FORWARD) out.action = action::DRIBBLE;
        // Arrived there yet still short of the line-up's reach (a robot that
        // stands counts as arrived further off): line up from here, or it
        // would stand still.
        if (out.action != action::STOP) return out;
        s.walkingUp = false;
        out.target = v.ball;
    }
    // Near the ball: turns, side steps and slow steps stop at once, so the
    // robot lines up with them; the dribble and the kick do the work.
    // At the goal a kick is worth trying even through a crowd.
    const bool inRange = toGoal < kShootRange && (bestClear > kLaneWidth || toGoal < kPointBlank);
    // Each edge below holds on last cycle's choice (the gait may still run
    // an older action): a reading by an edge keeps one answer.
    const int was = held(v);
    const bool dribbling = was == action::DRIBBLE || was == action::L_DRIBBLE_SHARP || was == action::R_DRIBBLE_SHARP;
    if (dribbling && std::fabs(headingErr) < 30 && bx > -0.05 && std::fabs(by) < 0.2) {
        const bool curving = was != action::DRIBBLE;
        if (inRange && bx < 0.35 && std::fabs(by) < 0.12 && std::fabs(headingErr) < 15) {
            out.action = action::SLOW_FORWARD;   // to kick: from a step that stops at once
        } else if (std::fabs(headingErr) > (curving ? 4 : 15)) {
            out.action = headingErr > 0 ? action::L_DRIBBLE_SHARP : action::R_DRIBBLE_SHARP;
        } else {
            out.action = action::DRIBBLE;
        }
        return out;
    }
    const bool turning = isTurn(was);
    if (std::fabs(headingErr) > (turning ? 8 : 20)) {
        // With the goal behind it, the way it turns already.
        out.action = turning && std::fabs(headingErr) > kTurnSideKeep ? was
                     : headingErr > 0                                  ? action::TLEFT
                                                                       : action::TRIGHT;
        return out;
    }
    // Beside or behind the ball: step clear of it sideways, then back. A
    // step away from the ball, or back, goes on a little further, and the
    // same way while the ball lies nearly straight behind.
    const bool clearing = was == action::SLOW_BACK || (was == action::SRIGHT && by > -kClearKeep) ||
                          (was == action::SLEFT && by < kClearKeep);
    if (bx < (clearing ? kBesideRelease : kBeside)) {
        if (std::fabs(by) < (was == action::SLOW_BACK ? kClearAside - kClearBand : kClearAside + (clearing ? kClearBand : 0))) {
            out.action = clearing && isSideStep(was) && std::fabs(by) < kClearKeep ? was
                         : by > 0                                                   ? action::SRIGHT
                                                                                    : action::SLEFT;
        } else {
            out.action = action::SLOW_BACK;
        }
        return out;
    }
    // Hysteresis on both edges, so that a reading near one does not swap the
    // step every few cycles (each swap first brings the gait to rest).
    const bool slanting = was == action::L_SLANT_F || was == action::R_SLANT_F;
    const bool sideStepping = isSideStep(was);
    // To kick, the ball goes in front of the kicking foot (the leg on the
    // ball's side), where the kick was tuned; to dribble, in front of the
    // torso. With the ball nearly before the torso, the foot it lines up for
    // already (a step right brings the ball before the left foot).
    bool leftFoot = by >= 0;
    if (std::fabs(by) < kFootKeep && (was == action::SRIGHT || was == action::R_SLANT_F)) leftFoot = true;
    if (std::fabs(by) < kFootKeep && (was == action::SLEFT || was == action::L_SLANT_F)) leftFoot = false;
    const double ey = inRange ? by - (leftFoot ? kFootOffset : -kFootOffset) : by;
    if (std::fabs(ey) > (slanting || sideStepping ? (inRange ? 0.025 : kDribbleSideKeep) : (inRange ? 0.045 : kDribbleSide))) {
        if (bx > (slanting ? 0.3 : sideStepping ? 0.55 : 0.45)) out.action = ey > 0 ? action::L_SLANT_F : action::R_SLANT_F;
        else out.action = ey > 0 ? action::SLEFT : action::SRIGHT;
        return out;
    }
    if (inRange) {
        if (bx < kKickReach && std::fabs(headingErr) < 15) {
            out.action = action::KICK;
            out.kick = true;
        } else {
            out.action = action::SLOW_FORWARD;
        }
        return out;
    }
    out.action = action::DRIBBLE;
    return out;
}

}  // namespace

Decision play(const PlayerView& v, Role role, const Point& place, TeamState& s) {
    Decision out;
    out.role = role;
    const FieldShape& f = v.field;
    const double faceBall = v.ballKnown ? deg(std::atan2(v.ball.y - v.self.y, v.ball.x - v.self.x)) : 0;

    if (v.setPlay == SetPlay::TheirSetPlay && v.ballKnown) {
        // Keep the distance: the place, moved out of the circle round the ball.
        Point p = role == Role::Ball ? Point{v.ball.x - kSetPlayDistance, v.ball.y} : place;
        const double d = dist(p, v.ball);
        if (d < kSetPlayDistance) {
            const double ax = d > 1e-6 ? (p.x - v.ball.x) / d : -1, ay = d > 1e-6 ? (p.y - v.ball.y) / d : 0;
            p = {v.ball.x + ax * kSetPlayDistance, v.ball.y + ay * kSetPlayDistance};
        }
        p = legalPlace(p, f, role == Role::Keeper);
        out.role = role == Role::Ball ? Role::Keep : role;
        out.target = p;
        out.hasTarget = true;
        // Already too near the ball: step back out of it first.
        out.action = walkTo(v, p, true, faceBall, 0.3);
        return out;
    }
    if (role == Role::Ball && v.ballKnown) {
        out = attack(v, s);
        if (v.setPlay == SetPlay::OwnKickOff) out.role = Role::Kicker;
        return out;
    }
    if (!v.ballKnown) {
        out.action = action::STOP;   // the head sweeps for the ball
        return out;
    }
    out.target = place;
    out.hasTarget = true;
    out.action = walkTo(v, place, true, faceBall, role == Role::Keeper ? 0.25 : 0.4);
    return out;
}

namespace {

bool isKick(int a) { return a >= action::KICK && a <= action::ROULETTE; }

// At the ball with it in front of the feet: a kick, from standing, takes it on.
bool atTheBall(const PlayerView& v) {
    if (!v.ballKnown || v.ballDistance > 0.3) return false;
    const double b = wrapDeg(deg(std::atan2(v.ball.y - v.self.y, v.ball.x - v.self.x)) - v.heading);
    // Never toward the own goal.
    return std::fabs(b) < 25 && std::fabs(wrapDeg(v.heading)) < 100;
}

// The way the gait of action moves the torso (degrees, field frame), or
// NaN for one that stays on the spot.
double movingToward(const PlayerView& v, int a) {
    const Odometry o = gaitVelocity(a);
    if (std::hypot(o.forward, o.left) < 0.03) return std::nan("");
    return v.heading + deg(std::atan2(o.left, o.forward));
}

}  // namespace

Decision keepClear(const PlayerView& v, const Decision& chosen, int& held) {
    Decision out = chosen;
    // The ball player whose opponent has the ball at its feet, clearly
    // nearer it, holds back a while and waits, facing the ball, on its own
    // side of it: two that go for it at once walk into each other. One that
    // keeps the ball and does nothing with it is challenged after all.
    bool contested = false;
    if (chosen.role == Role::Ball && v.ballKnown && v.setPlay == SetPlay::None) {
        double nearest = 1e9;
        for (int i = 0; i < v.opponentCount; ++i) nearest = std::min(nearest, dist(v.opponents[i], v.ball));
        contested = nearest < kContest && nearest < v.ballDistance - kNearerBy;
        if (contested && held < kHoldLimit) {
            const double d = std::max(1e-6, v.ballDistance);
            const Point p = legalPlace({v.ball.x + (v.self.x - v.ball.x) / d * kHoldBack,
                                        v.ball.y + (v.self.y - v.ball.y) / d * kHoldBack}, v.field, false);
            const double faceBall = deg(std::atan2(v.ball.y - v.self.y, v.ball.x - v.self.x));
            out.target = p;
            out.hasTarget = true;
            out.kick = false;
            out.action = walkTo(v, p, true, faceBall, 0.3);
        }
    }
    held = contested ? held + 1 : 0;
    if (out.action == action::STOP || isKick(out.action)) return out;
    // Within an opponent's reach a step sways the torso toward it faster
    // than the charging limit (sideways too): only a step straight away from
    // it is safe. A lying robot reaches further. The ball player at the ball
    // kicks it from standing, or the ball would never be played.
    const double way = movingToward(v, out.action);
    {
        bool within = false, away = !std::isnan(way);
        InTheWay nearest;
        for (int i = 0; i < v.opponentCount; ++i) {
            const Point& o = v.opponents[i];
            const double d = dist(o, v.self);
            if (d >= (v.opponentDown[i] ? kReachLying : kReach)) continue;
            const double at = deg(std::atan2(o.y - v.self.y, o.x - v.self.x));
            if (!std::isnan(way) && std::fabs(wrapDeg(at - way)) < kAwayFrom) away = false;
            if (d < nearest.distance) nearest = {d, wrapDeg(at - v.heading)};
            within = true;
        }
        if (within && chosen.role == Role::Ball && atTheBall(v)) {
            out.action = action::KICK;
            out.kick = true;
            out.atOnce = true;
            return out;
        }
        if (within && !away) {
            const double b = nearest.bearing;
            out.action = std::fabs(b) < 45 ? action::SLOW_BACK : std::fabs(b) > 135 ? action::SLOW_FORWARD
                                                                                 : b > 0 ? action::SRIGHT : action::SLEFT;
            out.kick = false;
            out.atOnce = true;
            return out;
        }
    }
    const InTheWay close = nearestWithin(v, v.heading, kAllRound);
    // In the way it moves: an opponent within kNoWalkToward, a team mate
    // (no foul, but both may fall) within kMateClear.
    InTheWay ahead;
    bool blocked = false;
    if (!std::isnan(way)) {
        double worst = 0;
        auto consider = [&](const Point& o, double limit) {
            const double dx = o.x - v.self.x, dy = o.y - v.self.y, d = std::hypot(dx, dy);
            const double b = wrapDeg(deg(std::atan2(dy, dx)) - way);
            if (std::fabs(b) < kTowardCone && d < limit && limit - d > worst) {
                worst = limit - d;
                ahead = {d, b};
                blocked = true;
            }
        };
        // The ball player must reach a ball an opponent stands by: it comes
        // nearer. A change of gait first brings the walk to rest, which takes
        // the robot on for most of a second: a faster gait keeps further off,
        // but not the ball player, which walks up to the ball in the slower
        // gaits anyway and is kept off by the reach rule above; held off by
        // the stop too, two ball players stood and watched the ball.
        const Odometry now = gaitVelocity(v.current);
        const double opponentLimit = chosen.role == Role::Ball ? kNoWalkTowardAtBall
                                                               : kNoWalkToward + kStopTime * std::max(0.0, now.forward);
        for (int i = 0; i < v.opponentCount; ++i) consider(v.opponents[i], opponentLimit);
        for (int i = 0; i < v.mateCount; ++i) consider(v.mates[i], kMateClear);
    }
    // Someone close: a step away from it (a turn on the spot nudges too).
    const bool tooClose = close.distance < kTooClose;
    if (!tooClose && !blocked) return out;
    if (chosen.role == Role::Ball && atTheBall(v)) {
        out.action = action::KICK;
        out.kick = true;
        return out;
    }
    out.kick = false;
    if (tooClose) {
        // Away from it: back from one in front, on from one behind, aside from one beside.
        const double b = close.bearing;
        if (std::fabs(b) < 45) out.action = action::SLOW_BACK;
        else if (std::fabs(b) > 135) out.action = action::SLOW_FORWARD;
        else out.action = b > 0 ? action::SRIGHT : action::SLEFT;
        return out;
    }
    // Someone in the way it moves: round it, by a point beside it on the
    // side the way already leans to.
    const double at = (way + ahead.bearing) * kPi / 180;
    const Point o{v.self.x + ahead.distance * std::cos(at), v.self.y + ahead.distance * std::sin(at)};
    const double side = ahead.bearing > 0 ? -1 : 1;   // it stands left of the way: pass it on the right
    const Point round{o.x - side * std::sin(at) * kPassBy, o.y + side * std::cos(at) * kPassBy};
    out.action = walkTo(v, round, false, 0, 0.2);
    const double next = movingToward(v, out.action);
    if (!std::isnan(next) && std::fabs(wrapDeg(next - (way + ahead.bearing))) < kTowardCone) out.action = action::STOP;
    return out;
}

}  // namespace team
