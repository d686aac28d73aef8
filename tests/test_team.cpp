// The team tactics' pure parts: place assignment against brute force, roles,
// formation and kick-off places within the rules, the team message, the
// reading of a perception for the world model, and the walking choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "roboBehavior.h"
#include "team.h"
#include "team_play.h"
#include "wavering.h"
#include "world_model.h"

using namespace team;

namespace {

struct Score {
    double longest, squares;
};
Score score(const double* d, int n, const int* placeOf) {
    Score s{0, 0};
    for (int i = 0; i < n; ++i) {
        const double w = d[i * n + placeOf[i]];
        s.longest = std::max(s.longest, w);
        s.squares += w * w;
    }
    return s;
}

bool isPermutation(const int* p, int n) {
    std::set<int> seen(p, p + n);
    return static_cast<int>(seen.size()) == n && *seen.begin() == 0 && *seen.rbegin() == n - 1;
}

}  // namespace

TEST(AssignPlaces, WorkedByHand) {
    struct Case {
        const char* what;
        int n;
        double d[9];
        int expect[3];
    };
    const Case cases[] = {
        // The smallest sum (1 + 1 + 16 = 18 by 0-0, 1-1, 2-2) has a walk of 4;
        // the shortest longest walk is 3 (0-1, 1-2, 2-0), and that is taken.
        {"min-max before min-sum", 3, {1, 3, 9, 9, 1, 3, 3, 9, 4}, {1, 2, 0}},
        // Two assignments with the longest walk 2: the one with fewer squares wins.
        {"then the sum of squares", 2, {2, 1, 2, 2}, {1, 0}},
        {"one player", 1, {5}, {0}},
        // A position read from a broken perception: a walk of inf or nan is only
        // very long, and the assignment still ends with a place for everyone.
        {"inf and nan walks", 2, {std::numeric_limits<double>::infinity(), 1, 2, std::nan("")}, {1, 0}},
    };
    for (const Case& c : cases) {
        int placeOf[3] = {-1, -1, -1};
        assignPlaces(c.d, c.n, placeOf);
        for (int i = 0; i < c.n; ++i) EXPECT_EQ(placeOf[i], c.expect[i]) << c.what << ", player " << i;
    }
}

TEST(AssignPlaces, MatchesBruteForceUpToEightPlayers) {
    std::mt19937 rng(33);
    std::uniform_real_distribution<double> coord(-15, 15);
    for (int n = 1; n <= 8; ++n) {
        for (int trial = 0; trial < (n <= 6 ? 60 : 12); ++trial) {
            double px[8], py[8], qx[8], qy[8], d[64];
            for (int i = 0; i < n; ++i) px[i] = coord(rng), py[i] = coord(rng), qx[i] = coord(rng), qy[i] = coord(rng);
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) d[i * n + j] = std::hypot(px[i] - qx[j], py[i] - qy[j]);
            int got[8];
            assignPlaces(d, n, got);
            ASSERT_TRUE(isPermutation(got, n));
            const Score s = score(d, n, got);
            int perm[8];
            std::iota(perm, perm + n, 0);
            Score best{1e18, 1e18};
            do {
                const Score t = score(d, n, perm);
                if (t.longest < best.longest - 1e-9 ||
                    (std::fabs(t.longest - best.longest) <= 1e-9 && t.squares < best.squares))
                    best = t;
            } while (std::next_permutation(perm, perm + n));
            EXPECT_NEAR(s.longest, best.longest, 1e-9) << n << " players, trial " << trial;
            EXPECT_NEAR(s.squares, best.squares, 1e-6) << n << " players, trial " << trial;
            // Every player, given the same distances, finds the same answer.
            int again[8];
            assignPlaces(d, n, again);
            EXPECT_TRUE(std::equal(got, got + n, again));
        }
    }
}

namespace {
FieldShape field(bool competition) {
    FieldShape f;
    if (competition) f.halfLength = 15, f.halfWidth = 10, f.halfGoal = 1.05;
    return f;
}
bool inOwnPenaltyArea(const Point& p, const FieldShape& f) {
    return p.x < -f.halfLength + FieldShape::kPenaltyDepth && std::fabs(p.y) < FieldShape::kPenaltyHalfWidth;
}
bool inField(const Point& p, const FieldShape& f) {
    return std::fabs(p.x) < f.halfLength && std::fabs(p.y) < f.halfWidth;
}
}  // namespace

TEST(Roles, KeeperBallPlayerAndDistinctPlacesForEveryTeamSize) {
    for (bool competition : {false, true}) {
        const FieldShape f = field(competition);
        for (int n = 1; n <= 11; ++n) {
            for (const Point ball : {Point{0, 0}, Point{-f.halfLength + 1, 0.5}, Point{f.halfLength - 1, -f.halfWidth + 1}}) {
                TeamKnowledge k;
                k.teamSize = n;
                k.field = f;
                k.ball = ball;
                k.ballKnown = true;
                for (int u = 1; u <= n; ++u) {
                    k.known[u] = true;
                    k.pos[u] = kickOffSpot(u, n, false, f);
                    k.heading[u] = 0;
                }
                const RoleAssignment r = assignRoles(k);
                SCOPED_TRACE(testing::Message() << n << " a side, ball " << ball.x << "," << ball.y
                                                << (competition ? ", competition field" : ""));
                ASSERT_GE(r.ballPlayer, 1);
                EXPECT_EQ(r.role[r.ballPlayer], Role::Ball);
                if (n >= 2 && r.ballPlayer != 1) {
                    EXPECT_EQ(r.role[1], Role::Keeper);
                }
                std::set<std::pair<double, double>> places;
                for (int u = 1; u <= n; ++u) {
                    if (r.role[u] == Role::Ball) continue;
                    EXPECT_TRUE(inField(r.place[u], f)) << "number " << u;
                    if (r.role[u] != Role::Keeper) {
                        EXPECT_FALSE(inOwnPenaltyArea(r.place[u], f)) << "number " << u;
                    }
                    places.insert({r.place[u].x, r.place[u].y});
                }
                EXPECT_EQ(static_cast<int>(places.size()), n - 1) << "two players sent to one place";
            }
        }
    }
}

TEST(Roles, TheNearestGoesToTheBallAndKeepsItAgainstASlightlyNearerOne) {
    TeamKnowledge k;
    k.teamSize = 3;
    k.ballKnown = true;
    k.ball = {1, 0};
    for (int u = 1; u <= 3; ++u) k.known[u] = true, k.heading[u] = 0;
    k.pos[1] = {-5.5, 0};
    k.pos[2] = {0, 0};     // 1 m behind the ball, facing it
    k.pos[3] = {-1, 2};    // farther, and it would have to turn
    EXPECT_EQ(assignRoles(k).ballPlayer, 2);
    // Number 3 now a little nearer: number 2, already at the ball, keeps it ...
    k.ballPlayer = 2;
    k.pos[3] = {0.3, 0.2};
    k.heading[3] = 0;
    EXPECT_EQ(assignRoles(k).ballPlayer, 2);
    // ... but not against one right at the ball, nor while it lies on the ground.
    k.pos[3] = {0.8, 0};
    EXPECT_EQ(assignRoles(k).ballPlayer, 3);
    k.pos[3] = {0.5, 1.0};   // 1.1 m away, facing the ball
    k.heading[3] = -63;
    k.fallen[2] = true;
    EXPECT_EQ(assignRoles(k).ballPlayer, 3);
    // The keeper plays the ball only in its own penalty area.
    k.fallen[2] = false;
    k.ballPlayer = 0;
    k.ball = {-5.3, 0.4};
    EXPECT_EQ(assignRoles(k).ballPlayer, 1);
    k.ball = {-3.0, 0.4};
    k.pos[1] = {-3.2, 0.4};
    EXPECT_NE(assignRoles(k).ballPlayer, 1);
    // One between the ball and the goal it attacks, facing the ball, loses
    // to one behind it that is farther: it would walk round the ball first.
    k.ball = {1, 0};
    k.pos[1] = {-5.5, 0};
    k.pos[2] = {1.6, 0};
    k.heading[2] = 180;
    k.pos[3] = {-0.3, 0.3};
    k.heading[3] = 0;
    EXPECT_EQ(assignRoles(k).ballPlayer, 3);
}

TEST(KickOff, SpotsInTheOwnHalfApartAndOutsideThePenaltyArea) {
    for (bool competition : {false, true}) {
        const FieldShape f = field(competition);
        for (int n = 1; n <= 11; ++n) {
            for (bool own : {true, false}) {
                SCOPED_TRACE(testing::Message() << n << " a side, own kick-off " << own << (competition ? ", competition" : ""));
                Point spot[12];
                for (int u = 1; u <= n; ++u) {
                    spot[u] = kickOffSpot(u, n, own, f);
                    EXPECT_LT(spot[u].x, 0) << "number " << u;
                    EXPECT_TRUE(inField(spot[u], f)) << "number " << u;
                    if (u != 1 || n == 1) {
                        EXPECT_FALSE(inOwnPenaltyArea(spot[u], f)) << "number " << u;
                    }
                    for (int w = 1; w < u; ++w)
                        EXPECT_GE(std::hypot(spot[u].x - spot[w].x, spot[u].y - spot[w].y), 1.0) << u << " and " << w;
                }
                const int taker = n == 1 ? 1 : 2;
                if (own) {
                    EXPECT_LT(std::hypot(spot[taker].x, spot[taker].y), 0.4) << "the taker stands at the ball";
                } else {
                    EXPECT_GT(std::hypot(spot[taker].x, spot[taker].y), 2.0) << "out of the centre circle";
                }
            }
        }
    }
}

TEST(Formation, PlacesInsideTheFieldOutsideThePenaltyAreaClearOfTheBall) {
    for (bool competition : {false, true}) {
        const FieldShape f = field(competition);
        for (int s = 0; s <= 9; ++s)
            for (double bx = -f.halfLength; bx <= f.halfLength; bx += f.halfLength / 4)
                for (double by = -f.halfWidth; by <= f.halfWidth; by += f.halfWidth / 2) {
                    Point p[9];
                    ASSERT_EQ(formationPlaces(s, f, {bx, by}, p), s);
                    for (int i = 0; i < s; ++i) {
                        SCOPED_TRACE(testing::Message() << s << " supporters, ball " << bx << "," << by << ", place " << i);
                        EXPECT_TRUE(inField(p[i], f));
                        EXPECT_FALSE(inOwnPenaltyArea(p[i], f));
                    }
                }
    }
}

TEST(Formation, NobodyStandsInTheBallPlayersWayUpToTheBall) {
    // In mid-field, with room on both sides: no place within 2 m of the ball,
    // nor in the lane 3 m behind it (1.5 m either side), where the ball
    // player walks up to it.
    for (bool competition : {false, true}) {
        const FieldShape f = field(competition);
        for (int s = 1; s <= 9; ++s)
            for (double bx = 0; bx <= f.halfLength - 2.5; bx += 1)
                for (double by : {-f.halfWidth / 3, 0.0, f.halfWidth / 3}) {
                    Point p[9];
                    formationPlaces(s, f, {bx, by}, p);
                    for (int i = 0; i < s; ++i) {
                        SCOPED_TRACE(testing::Message() << s << " supporters, ball " << bx << "," << by << ", place " << i);
                        EXPECT_GE(std::hypot(p[i].x - bx, p[i].y - by), 2.0 - 1e-9);
                        const bool inLane = p[i].x < bx && p[i].x > bx - 3 && std::fabs(p[i].y - by) < 1.5 - 1e-9;
                        EXPECT_FALSE(inLane) << p[i].x << "," << p[i].y;
                    }
                }
    }
}

TEST(TeamMessage, RoundTripWithinTheServersRules) {
    const TeamMessage cases[] = {
        {7, -14.2, 9.65, -135, true, true, 14.9, -9.95, 40},
        {1, 0, 0, 0, false, false, 0, 0, 0},
        {11, 5.5, -3.2, 179, false, true, -5.9, 3.9, 155},
    };
    for (const TeamMessage& m : cases) {
        const std::string text = encode(m);
        EXPECT_EQ(text.size(), static_cast<size_t>(kMessageLength));
        EXPECT_LE(text.size(), 20u) << "the server drops longer messages";
        for (char c : text) {
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("~+-*/<=>", c)) << text;
            EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c))) << "a capital could be read as a seen object";
        }
        for (const char* name : {"j", "pm", "pol", "now", "team", "B", "See", "GS"})
            EXPECT_EQ(text.find(name), std::string::npos) << text << " holds " << name;
        TeamMessage back;
        ASSERT_TRUE(decode(text, back)) << text;
        EXPECT_EQ(back.unum, m.unum);
        EXPECT_NEAR(back.x, m.x, 0.03);
        EXPECT_NEAR(back.y, m.y, 0.03);
        EXPECT_NEAR(std::remainder(back.heading - m.heading, 360.0), 0, 6);
        EXPECT_EQ(back.fallen, m.fallen);
        EXPECT_EQ(back.ballKnown, m.ballKnown);
        EXPECT_NEAR(back.ballX, m.ballX, 0.03);
        EXPECT_NEAR(back.ballY, m.ballY, 0.03);
        EXPECT_NEAR(back.ballAge, m.ballAge, 5);
        // A message cut short, with one character changed, or of another team's form is refused.
        EXPECT_FALSE(decode(text.substr(0, text.size() - 1), back));
        std::string changed = text;
        changed[3] = changed[3] == '0' ? '1' : '0';
        EXPECT_FALSE(decode(changed, back));
        EXPECT_FALSE(decode("allA2", back));
    }
}

TEST(ReadPerception, GameStateVisionPlayersAndHeardMessages) {
    const std::string own = encode({3, 1, 2, 0, false, true, 4, 0, 10});
    const std::string msg =
        "(time (now 12.340))(GS (unum 2) (team right) (t 5.000) (pm PlayOn))(hear Quorvane 5.000 self " + own +
        ")(hear Quorvane 5.000 -30.000 " + own + ")(hear Vireo 5.000 20.000 xyz)(GYR (n torso) (rt 0.1 0.2 3.5))"
        "(ACC (n torso) (a 0 0 9.81))(HJ (n hj1) (ax 0))(HJ (n hj2) (ax -45))(See (G1R (pol 6.5 10.0 -2.0)) "
        "(B (pol 1.2 -5 -30)) (P (team Vireo) (id 3) (head (pol 3.0 4.0 1.0)) (rfoot (pol 3.1 4 -8))) "
        "(P (team Quorvane) (id 2) (rlowerarm (pol 0.2 -30 -27))))(HJ (n raj1) (ax -100))";
    Perception p;
    readPerception(msg, "Quorvane", p);
    EXPECT_DOUBLE_EQ(p.now, 12.34);
    EXPECT_DOUBLE_EQ(p.gameTime, 5);
    EXPECT_EQ(p.side, -1);
    EXPECT_DOUBLE_EQ(p.gyrZ, 3.5);
    ASSERT_TRUE(p.vision);
    EXPECT_TRUE(p.landmarkSeen[G1R]);
    EXPECT_FALSE(p.landmarkSeen[G2R]);
    EXPECT_DOUBLE_EQ(p.landmark[G1R].h, 10);
    ASSERT_TRUE(p.ballSeen);
    EXPECT_DOUBLE_EQ(p.ball.v, -30);
    ASSERT_EQ(p.players, 2);
    EXPECT_FALSE(p.player[0].ownTeam);
    EXPECT_EQ(p.player[0].unum, 3);
    EXPECT_DOUBLE_EQ(p.player[0].head.d, 3.0);   // the head, not the foot
    EXPECT_TRUE(p.player[1].ownTeam);
    EXPECT_DOUBLE_EQ(p.player[1].head.d, 0.2);   // no head listed: the first part
    // Only the team mate's message: not its own, not the other team's.
    ASSERT_EQ(p.heard, 1);
    EXPECT_EQ(std::string(p.heardText[0].data()), own);

    // A message without vision or game state reads as nothing seen.
    readPerception("(time (now 1.0))(GYR (n torso) (rt 0 0 0))", "Quorvane", p);
    EXPECT_FALSE(p.vision);
    EXPECT_EQ(p.players, 0);
    EXPECT_EQ(p.gameTime, -1);
}

namespace {
// What a robot standing level at (x, y), facing heading, with its camera
// 0.58 m up, reads of a point (gx, gy, gz) of the field: the polar reading
// worked out from the true geometry.
Polar seenAt(double x, double y, double heading, double gx, double gy, double gz) {
    const double dx = gx - x, dy = gy - y, c = std::cos(rad(heading)), s = std::sin(rad(heading));
    const double fx = c * dx + s * dy, ly = -s * dx + c * dy, uz = gz - 0.155 - 0.385 - 0.04;   // camera height
    return {std::sqrt(fx * fx + ly * ly + uz * uz), std::atan2(ly, fx) * 180 / kPi,
            std::atan2(uz, std::hypot(fx, ly)) * 180 / kPi};
}

// What it sees of the landmarks on the 12 x 8 field (only those within 60
// degrees, or those listed in only).
Perception seenFrom(double x, double y, double heading, std::vector<int> only = {}) {
    FieldShape f;
    Perception p;
    p.vision = true;
    for (int i = 0; i < kLandmarks; ++i) {
        const Eigen::Vector2d L = f.landmark(i, 1);
        p.landmark[i] = seenAt(x, y, heading, L.x(), L.y(), i < 4 ? 0.8 : 0);
        p.landmarkSeen[i] = only.empty() ? std::fabs(p.landmark[i].h) < 60
                                         : std::find(only.begin(), only.end(), i) != only.end();
    }
    return p;
}
}  // namespace

TEST(WorldModel, StandingStillItFindsItselfAndTheBallFromTheLandmarks) {
    // A robot at (-2, 1) facing 30 degrees on the 12 x 8 field, head level.
    const double x = -2, y = 1, heading = 30;
    WorldModel w;
    w.side = 1;
    w.unum = 2;
    Perception p = seenFrom(x, y, heading);
    p.ballSeen = true;
    p.ball = seenAt(x, y, heading, 0.5, 0.3, 0.042);
    for (int k = 0; k < 30; ++k) w.update(p, 0, 0, 0, false, false, 0, 0, 0);
    EXPECT_NEAR(w.self.x, x, 0.1);
    EXPECT_NEAR(w.self.y, y, 0.1);
    EXPECT_NEAR(w.self.heading, heading, 2);
    EXPECT_LT(w.self.deviation, 0.2);
    EXPECT_NEAR(w.ball.x, 0.5, 0.1);
    EXPECT_NEAR(w.ball.y, 0.3, 0.1);
    EXPECT_TRUE(w.ball.known());
}

TEST(WorldModel, OneStrayReadingDoesNotMoveItButAMoveThatHoldsIsTakenAtOnce) {
    // Sure of standing at (-2, 1) facing 30 degrees. Each vision cycle is
    // followed by two without vision, as the server sends them.
    WorldModel w;
    w.side = 1;
    w.unum = 2;
    const Perception none;
    auto visionCycle = [&](const Perception& p) {
        w.update(p, 0, 0, 0, false, false, 0, 0, 0);
        w.update(none, 0, 0, 0, false, false, 0, 0, 0);
        w.update(none, 0, 0, 0, false, false, 0, 0, 0);
    };
    for (int k = 0; k < 20; ++k) visionCycle(seenFrom(-2, 1, 30));
    ASSERT_NEAR(w.self.x, -2, 0.1);
    ASSERT_LT(w.self.deviation, 1);
    struct Case {
        const char* what;
        std::vector<Perception> frames;   // vision cycles in a row
        double x, y;                      // where it believes it stands after them
    };
    // A robot that stumbles sees the landmarks askew, each cycle differently.
    const Case cases[] = {
        {"one stray reading", {seenFrom(2, -2, 35)}, -2, 1},
        {"stray readings that disagree", {seenFrom(2, -2, 35), seenFrom(-4.5, 3, 20), seenFrom(1, 3, 40)}, -2, 1},
        {"moved off the field (the referee keeps its heading)", {seenFrom(3, -4.5, 30), seenFrom(3, -4.5, 30)}, 3, -4.5},
        {"moved, and only one flag in view",
         {seenFrom(-3.6, -4.5, 30, {F1R}), seenFrom(-3.6, -4.5, 30, {F1R})}, -3.6, -4.5},
    };
    for (const Case& c : cases) {
        for (int k = 0; k < 20; ++k) visionCycle(seenFrom(-2, 1, 30));
        for (const Perception& p : c.frames) visionCycle(p);
        EXPECT_NEAR(w.self.x, c.x, 0.3) << c.what;
        EXPECT_NEAR(w.self.y, c.y, 0.3) << c.what;
    }
}

TEST(WalkTo, TurnsTowardTheTargetWalksAndStops) {
    struct Case {
        const char* what;
        Point target;
        double heading;
        bool finalHeading;
        double face;
        int current;
        int expect;
    };
    const Case cases[] = {
        {"far ahead", {5, 0}, 0, false, 0, action::STOP, action::FORWARD},
        {"close ahead", {0.6, 0}, 0, false, 0, action::STOP, action::SLOW_FORWARD},
        {"to the left", {0, 5}, 0, false, 0, action::STOP, action::TLEFT},
        {"to the right", {0, -5}, 0, false, 0, action::STOP, action::TRIGHT},
        {"slightly off while walking", {5, 1.5}, 0, false, 0, action::FORWARD, action::FORWARD},
        {"close behind", {-0.7, 0}, 0, false, 0, action::STOP, action::BACK},
        {"arrived", {0.1, 0}, 0, false, 0, action::FORWARD, action::STOP},
        {"arrived, facing wrong", {0.1, 0}, 0, true, 90, action::STOP, action::TLEFT},
    };
    for (const Case& c : cases) {
        PlayerView v;
        v.heading = c.heading;
        v.current = c.current;
        EXPECT_EQ(walkTo(v, c.target, c.finalHeading, c.face, 0.3), c.expect) << c.what;
    }
    // At full speed the stop takes 1.2 m: to a place by a line it slows in time.
    // Whatever it walks now, or the choice would swap each time it is taken.
    for (const double x : {1.5, 5.7})
        for (const int current : {action::FORWARD, action::SLOW_FORWARD, action::STOP}) {
            PlayerView v;
            v.self = {x - 1.5, 0};
            v.current = current;
            EXPECT_EQ(walkTo(v, {x, 0}, false, 0, 0.3), x > 5 ? action::SLOW_FORWARD : action::FORWARD)
                << "a place at x = " << x << ", walking " << action::kNames[current];
        }
    // Anyone close in the way: the slower gait, and right in front a side
    // step; beside or behind it, or already passed: full speed.
    struct Near {
        const char* what;
        Point other;
        bool mate;
        int current;
        Point target;
        int expect;
    };
    const Near nears[] = {
        {"opponent ahead", {1.0, 0.2}, false, action::FORWARD, {5, 0}, action::DRIBBLE},
        {"mate ahead", {0.9, -0.3}, true, action::STOP, {5, 0}, action::DRIBBLE},
        {"right in front, a little to the left", {0.5, 0.1}, false, action::DRIBBLE, {5, 0}, action::SRIGHT},
        {"right in front, a little to the right", {0.5, -0.1}, true, action::DRIBBLE, {5, 0}, action::SLEFT},
        {"still near, already slowed", {1.7, 0}, false, action::DRIBBLE, {5, 0}, action::DRIBBLE},
        {"a mate as near, not slowed", {1.7, 0}, true, action::FORWARD, {5, 0}, action::FORWARD},
        {"beside", {0.1, 0.8}, false, action::FORWARD, {5, 0}, action::FORWARD},
        {"behind, walking back", {-0.6, 0}, false, action::STOP, {-0.7, 0}, action::SLOW_BACK},
        {"far ahead", {3.0, 0}, false, action::FORWARD, {5, 0}, action::FORWARD},
        {"a mate 2.2 m ahead", {2.2, 0}, true, action::FORWARD, {5, 0}, action::FORWARD},
    };
    for (const Near& n : nears) {
        PlayerView v;
        v.current = n.current;
        (n.mate ? v.mates[v.mateCount++] : v.opponents[v.opponentCount++]) = n.other;
        EXPECT_EQ(walkTo(v, n.target, false, 0, 0.3), n.expect) << n.what;
    }
}

TEST(TeamPlay, WithoutTheOptionTheAgentHasNoTeamTactics) {
    RoboBehavior agent("Quorvane");
    EXPECT_EQ(agent.teamPlay, nullptr);
}

TEST(TeamPlay, BeamsToItsKickOffSpotAndSpeaksInItsTurn) {
    RoboBehavior agent("Quorvane");
    agent.teamPlay = std::make_shared<TeamPlay>("Quorvane", "");
    agent.Think("(time (now 0.00))");
    // Number 2 of the left team before the kick-off: the taker of the own kick-off.
    const std::string reply =
        agent.Think("(time (now 0.02))(GS (unum 2) (team left) (t 0.000) (pm BeforeKickOff))(HJ (n hj1) (ax 0))");
    EXPECT_EQ(reply.rfind("(beam -0.25 0.00 0)", 0), 0u) << reply;
    // Its turn to speak comes every other cycle at most, and the message is its own.
    int said = 0;
    for (int c = 2; c < 12; ++c) {
        char m[128];
        std::snprintf(m, sizeof m, "(time (now %.2f))(GS (t 0.000) (pm BeforeKickOff))(HJ (n hj1) (ax 0))", 0.02 * c);
        const std::string r = agent.Think(m);
        const size_t at = r.find("(say ");
        if (at == std::string::npos) continue;
        ++said;
        TeamMessage back;
        EXPECT_TRUE(decode(r.substr(at + 5, r.find(')', at) - at - 5), back)) << r;
        EXPECT_EQ(back.unum, 2);
    }
    EXPECT_GE(said, 2);
    EXPECT_LE(said, 5);
}

TEST(TeamPlay, DebugLogHasOneLineACycleInTheFieldsFrame) {
    char path[] = "/tmp/quorvane-debug-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        RoboBehavior agent("Quorvane");
        agent.teamPlay = std::make_shared<TeamPlay>("Quorvane", path);
        agent.Think("(time (now 0.00))");
        // Number 3 of the right team, before the kick-off: beamed in its own
        // frame to x < 0, which is x > 0 in the field's frame.
        agent.Think("(time (now 0.02))(GS (unum 3) (team right) (t 0.000) (pm BeforeKickOff))(HJ (n hj1) (ax 0))");
        agent.Think("(time (now 0.04))(GS (t 0.000) (pm BeforeKickOff))(HJ (n hj1) (ax 0))");
    }
    std::FILE* f = std::fopen(path, "r");
    ASSERT_NE(f, nullptr);
    char line[1024];
    int lines = 0;
    std::string last;
    while (std::fgets(line, sizeof line, f)) {
        ++lines;
        last = line;
    }
    std::fclose(f);
    std::remove(path);
    EXPECT_EQ(lines, 2);
    for (const char* key : {"{\"t\": 0.00, \"side\": \"right\", \"unum\": 3, \"self\": {\"x\": ", "\"heading\": 180.0",
                            "\"dev\": ", "\"ball\": null", "\"role\": \"", "\"target\": ", "\"action\": -1",
                            "\"action_name\": \"NONE\", \"gait\": \"NONE\"}\n"})
        EXPECT_NE(last.find(key), std::string::npos) << key << " in " << last;
    // Its believed x is its kick-off spot's, turned into the field's frame.
    const double x = std::atof(last.c_str() + last.find("\"x\": ") + 5);
    EXPECT_GT(x, 0);
}

// A broken perception can carry a huge or non-finite angle (a gyroscope rate of
// 1e300, "inf"): wrapping it must end, and ordinary angles wrap as before.
TEST(Angles, WrapEndsOnAnyNumber) {
    struct Case { double in, degrees; } cases[] = {
        {190, -170}, {-180, 180}, {180, 180}, {725, 5}, {0, 0},
        {1e300, wrapDegrees(std::remainder(1e300, 360))},
        {std::numeric_limits<double>::infinity(), 0}, {std::nan(""), 0},
    };
    for (const Case& c : cases) {
        const double w = wrapDegrees(c.in);
        EXPECT_DOUBLE_EQ(w, c.degrees) << c.in;
        EXPECT_TRUE(w > -180 && w <= 180) << c.in;
    }
    EXPECT_DOUBLE_EQ(wrapRadians(3 * kPi), kPi);
}

TEST(TeamPlay, AMatesHeardBallStandsInForOneItDoesNotSee) {
    RoboBehavior agent("Quorvane");
    agent.teamPlay = std::make_shared<TeamPlay>("Quorvane", "");
    agent.Think("(time (now 0.00))");
    // Number 2 of the left team sees nothing; number 3 says it stands at
    // (1, -1) with the ball at its feet, and the other team says otherwise.
    const std::string mate = encode({3, 1, -1, 0, false, true, 1.3, -1.1, 0});
    const std::string other = encode({4, -3, 3, 0, false, true, -4, 3, 0});
    const std::string msg = "(time (now 30.00))(GS (unum 2) (team left) (t 30.000) (pm PlayOn))(hear Quorvane "
                            "30.000 -40.000 " + mate + ")(hear Vireo 30.000 10.000 " + other +
                            ")(GYR (n torso) (rt 0 0 0))(HJ (n hj1) (ax 0))";
    agent.Think(msg);
    // It heard the ball before the mate: the mate takes the ball over once
    // it has stayed quicker for a few cycles.
    for (int c = 1; c <= 8; ++c) {
        char m[160];
        std::snprintf(m, sizeof m, "(time (now %.2f))(GS (t %.3f) (pm PlayOn))(GYR (n torso) (rt 0 0 0))(HJ (n hj1) (ax 0))",
                      30 + 0.02 * c, 30 + 0.02 * c);
        agent.Think(m);
    }
    const WorldModel& w = agent.teamPlay->world;
    ASSERT_TRUE(w.ball.known());
    EXPECT_NEAR(w.ball.x, 1.3, 0.05);
    EXPECT_NEAR(w.ball.y, -1.1, 0.05);
    ASSERT_TRUE(w.mates[3].known());
    EXPECT_NEAR(w.mates[3].x, 1, 0.05);
    EXPECT_FALSE(w.mates[4].known()) << "the other team's message is not the team's";
    // The mate at the ball goes to it; number 2 supports.
    EXPECT_EQ(agent.teamPlay->roles.ballPlayer, 3);
    EXPECT_NE(agent.teamPlay->roles.role[2], Role::Ball);

    // With its say switched off a robot still hears but never speaks.
    RoboBehavior quiet("Quorvane");
    quiet.teamPlay = std::make_shared<TeamPlay>("Quorvane", "");
    quiet.teamPlay->say = false;
    quiet.Think("(time (now 0.00))");
    for (int c = 1; c < 12; ++c) {
        char m[128];
        std::snprintf(m, sizeof m, "(time (now %.2f))(GS (unum 2) (team left) (t 0.000) (pm BeforeKickOff))", 0.02 * c);
        EXPECT_EQ(quiet.Think(m).find("(say "), std::string::npos);
    }
    quiet.Think(msg);
    EXPECT_TRUE(quiet.teamPlay->world.ball.known());
}

TEST(TeamPlay, ARobotLyingStillWithoutAFallOnTheGyroscopeGetsUp) {
    // Lying on its back after a fall too slow for the gyroscope's test: the
    // accelerometer says so, and the team tactics start the get-up; the
    // written defender does not (its behaviour stays as it was).
    auto lie = [](RoboBehavior& agent, double az, int cycles) {
        agent.Think("(time (now 0.00))");
        for (int c = 1; c <= cycles; ++c) {
            char m[200];
            std::snprintf(m, sizeof m,
                          "(time (now %.2f))(GS (unum 2) (team left) (t %.2f) (pm PlayOn))(GYR (n torso) (rt 0 0 0))"
                          "(ACC (n torso) (a 0 %.2f %.2f))(HJ (n hj1) (ax 0))",
                          10 + 0.02 * c, 10 + 0.02 * c, std::sqrt(9.81 * 9.81 - az * az), az);
            agent.Think(m);
        }
        return agent.think.state;
    };
    RoboBehavior lying("Quorvane"), standing("Quorvane"), written("Quorvane");
    lying.teamPlay = std::make_shared<TeamPlay>("Quorvane", "");
    standing.teamPlay = std::make_shared<TeamPlay>("Quorvane", "");
    EXPECT_EQ(lie(lying, 0.5, 30), ThinkState::STANDUP);
    EXPECT_NE(lie(standing, 9.0, 30), ThinkState::STANDUP) << "leaning 23 degrees is not lying";
    EXPECT_NE(lie(written, 0.5, 30), ThinkState::STANDUP);
}

TEST(TeamPlay, TheGetUpFitsHowTheRobotLies) {
    // Lying still on its front, its back or its side (the torso's forward
    // axis down, up, level): from the front the crouch, from the back the
    // sit-up, from the side the fall's own record (the sit-up).
    const struct {
        const char* what;
        double ax, ay, az;
        std::vector<GetUpState::behaviorState> phases;   // the get-up's first phases, in order
    } cases[] = {
        {"on its front", 0, -9.7, 1.2, {GetUpState::RETRY, GetUpState::STAND0}},
        {"on its back", 0, 9.7, 1.2, {GetUpState::REVERSE0, GetUpState::REVERSE1}},
        {"on its side", 9.7, 0.5, 1.2, {GetUpState::REVERSE0, GetUpState::REVERSE1}},
    };
    for (const auto& k : cases) {
        RoboBehavior agent("Quorvane");
        agent.teamPlay = std::make_shared<TeamPlay>("Quorvane", "");
        agent.Think("(time (now 0.00))");
        std::vector<GetUpState::behaviorState> seen;
        for (int c = 1; c <= 300; ++c) {
            char m[240];
            std::snprintf(m, sizeof m,
                          "(time (now %.2f))(GS (unum 2) (team left) (t %.2f) (pm PlayOn))(GYR (n torso) (rt 0 0 0))"
                          "(ACC (n torso) (a %.2f %.2f %.2f))(HJ (n hj1) (ax 0))",
                          10 + 0.02 * c, 10 + 0.02 * c, k.ax, k.ay, k.az);
            agent.Think(m);
            const auto phase = agent.getUpState.state;
            if (agent.think.state == ThinkState::STANDUP && phase != GetUpState::READY &&
                (seen.empty() || seen.back() != phase))
                seen.push_back(phase);
        }
        ASSERT_GE(seen.size(), k.phases.size()) << k.what;
        seen.resize(k.phases.size());
        EXPECT_EQ(seen, k.phases) << k.what;
    }
}

TEST(KeepClear, NobodyWalksIntoARobotNearIt) {
    // One robot (opponent or mate) near the player, which faces +x at the
    // origin: whatever it chose, it does not move toward the other; at the
    // ball it kicks from standing; with nobody near its choice stands.
    struct Case {
        const char* what;
        Role role;
        int chosen;
        Point other;
        bool mate;
        Point ball;              // the ball, 0.2 m ahead unless given
        int expect;              // -1: any action that does not move toward the other
    };
    const Case cases[] = {
        {"a supporter walking on toward an opponent 0.9 m ahead", Role::Supporter, action::FORWARD, {0.9, 0.1}, false, {5, 5}, -1},
        {"a supporter dribbling toward a mate 0.65 m ahead", Role::Supporter, action::DRIBBLE, {0.6, -0.2}, true, {5, 5}, -1},
        {"a mate 0.9 m ahead: no foul to fear, it walks on", Role::Supporter, action::DRIBBLE, {0.9, 0}, true, {5, 5}, action::DRIBBLE},
        {"stepping left into an opponent", Role::Supporter, action::SLEFT, {0, 0.7}, false, {5, 5}, -1},
        {"walking back into a mate", Role::Defender, action::BACK, {-0.6, 0}, true, {5, 5}, -1},
        {"an opponent right in front: back away", Role::Supporter, action::TLEFT, {0.4, 0}, false, {5, 5}, action::SLOW_BACK},
        {"a mate close on the left: step right", Role::Supporter, action::TRIGHT, {0, 0.4}, true, {5, 5}, action::SRIGHT},
        {"the ball player at the ball, an opponent 0.6 m on", Role::Ball, action::DRIBBLE, {0.6, 0}, false, {0.2, 0}, action::KICK},
        {"an opponent 2.4 m ahead: the choice stands", Role::Supporter, action::FORWARD, {2.4, 0}, false, {5, 5}, action::FORWARD},
        {"at full speed, an opponent 1.3 m ahead: the stop takes it on, so it turns off now", Role::Supporter,
         action::FORWARD, {1.3, 0}, false, {5, 5}, -1},
        {"dribbling, an opponent 0.35 m on its left: straight away from it", Role::Supporter, action::DRIBBLE, {0.05, 0.35},
         false, {5, 5}, action::SRIGHT},
        {"the ball player at the ball, an opponent 0.3 m on: a kick from standing", Role::Ball, action::DRIBBLE, {0.3, 0.1},
         false, {0.2, 0}, action::KICK},
        {"the ball player walking up to the ball, an opponent 1.3 m ahead beyond it: no stopping margin, it walks on",
         Role::Ball, action::FORWARD, {1.3, 0}, false, {0.7, 0.2}, action::FORWARD},
        {"an opponent close beside, walking on past it", Role::Supporter, action::FORWARD, {0.1, 0.7}, false, {5, 5}, action::FORWARD},
        {"standing still next to one", Role::Supporter, action::STOP, {0.3, 0}, false, {5, 5}, action::STOP},
    };
    for (const Case& c : cases) {
        PlayerView v;
        v.field.halfLength = 15;
        v.field.halfWidth = 10;
        v.ball = c.ball;
        v.ballKnown = true;
        v.ballDistance = std::hypot(c.ball.x, c.ball.y);
        v.current = c.chosen;
        (c.mate ? v.mates[v.mateCount++] : v.opponents[v.opponentCount++]) = c.other;
        Decision d;
        d.role = c.role;
        d.action = c.chosen;
        int held = 0;
        const Decision out = keepClear(v, d, held);
        if (c.expect >= 0) {
            EXPECT_EQ(out.action, c.expect) << c.what;
            continue;
        }
        const Odometry o = gaitVelocity(out.action);
        const double toward = (o.forward * c.other.x + o.left * c.other.y) / std::hypot(c.other.x, c.other.y);
        EXPECT_LE(toward, 0.03) << c.what << ": " << action::kNames[out.action];   // a turn on the spot drifts a little
    }
    // A robot seen lying reaches further than one standing: 0.6 m from its
    // head its legs may lie under the step.
    for (const bool down : {false, true}) {
        PlayerView v;
        v.field.halfLength = 15;
        v.field.halfWidth = 10;
        v.current = action::SLEFT;
        v.opponents[0] = {0.1, 0.6};
        v.opponentDown[0] = down;
        v.opponentCount = 1;
        Decision d;
        d.role = Role::Supporter;
        d.action = action::SRIGHT;   // away from it, on its other side: safe either way
        int held = 0;
        EXPECT_EQ(keepClear(v, d, held).action, action::SRIGHT);
        d.action = action::SLOW_FORWARD;   // past it, within its reach if it lies
        EXPECT_EQ(keepClear(v, d, held).action, down ? action::SRIGHT : action::SLOW_FORWARD) << (down ? "lying" : "standing");
    }
}

TEST(KeepClear, TheBallPlayerWhoseOpponentHasTheBallWaitsBesideItAWhile) {
    PlayerView v;
    v.field.halfLength = 15;
    v.field.halfWidth = 10;
    v.ball = {1.5, 0};
    v.ballKnown = true;
    v.ballDistance = 1.5;
    v.opponents[v.opponentCount++] = {1.8, 0.1};   // 0.32 m from the ball
    Decision d;
    d.role = Role::Ball;
    d.action = action::FORWARD;
    int held = 0;
    const Decision out = keepClear(v, d, held);
    ASSERT_TRUE(out.hasTarget);
    EXPECT_NEAR(std::hypot(out.target.x - v.ball.x, out.target.y - v.ball.y), 1.1, 0.01);
    EXPECT_LT(out.target.x, v.ball.x) << "on its own side of the ball";
    // It waits 4 s at most, then plays on; the wait starts afresh once the ball is free.
    int cycles = 1;
    while (keepClear(v, d, held).hasTarget && cycles < 1000) ++cycles;
    EXPECT_EQ(cycles, 200);
    v.opponents[0] = {3.5, 0.1};
    EXPECT_EQ(keepClear(v, d, held).action, action::FORWARD) << "nearer the ball itself, it plays on";
    v.opponents[0] = {1.8, 0.1};
    EXPECT_TRUE(keepClear(v, d, held).hasTarget);
}

TEST(WalkTo, OffTheFieldItComesStraightBackIn) {
    // Half a metre beyond the 12 x 8 field's right side line (y = -4.5),
    // facing along the line, out of the field or into it.
    const struct {
        const char* what;
        double heading;
        std::vector<int> expect;
    } cases[] = {
        {"facing into the field", 90, {action::FORWARD, action::DRIBBLE}},
        {"facing out of it: backward", -90, {action::BACK}},
        {"facing along the line: a short turn in", 0, {action::TLEFT}},
        {"facing the other way along it", 180, {action::TRIGHT}},
    };
    for (const auto& c : cases) {
        PlayerView v;
        v.self = {1, -4.5};
        v.heading = c.heading;
        v.current = action::STOP;
        const int got = walkTo(v, {4, -4.5}, false, 0, 0.3);   // its place lies along the line
        EXPECT_NE(std::find(c.expect.begin(), c.expect.end(), got), c.expect.end()) << c.what << ": " << action::kNames[got];
    }
    // Its place 0.5 m inside a line, itself within reach of it but on the
    // line or just beyond it: it is not there yet, and walks in.
    const struct {
        const char* what;
        Point self;
        double heading;
        Point place;
    } nearLine[] = {
        {"just beyond the goal line, facing out", {-6.04, 2}, 180, {-5.5, 2.3}},
        {"on the side line, facing along it", {1, 3.95}, 0, {1.3, 3.5}},
    };
    for (const auto& c : nearLine) {
        PlayerView v;
        v.self = c.self;
        v.heading = c.heading;
        v.current = action::STOP;
        EXPECT_NE(walkTo(v, c.place, true, c.heading, 0.4), action::STOP) << c.what;
        v.self = c.place;
        EXPECT_EQ(walkTo(v, c.place, true, c.heading, 0.4), action::STOP) << c.what << ": there";
    }
}

TEST(WalkTo, EachEdgeHoldsWhileTheReadingWavers) {
    // The robot at the origin facing +x, the target read at a or b in turn;
    // someone in the way (other, when given) wavers by a few centimetres.
    struct Case {
        const char* what;
        Point a, b;
        bool finalHeading;
        double face;
        double tolerance;
        Point other;
    } cases[] = {
        {"arrived or not, the place to one side and the ball to the other", {-0.14, 0.775}, {-0.14, 0.80}, true, -110,
         0.4, {}},
        {"the slow step near the target or the walk", {0.78, 0}, {0.82, 0}, false, 0, 0.3, {}},
        {"turning toward the target or walking", {4, 1.75}, {4, 2.0}, false, 0, 0.3, {}},
        {"the target right behind: turning left or right", {-3, 0.03}, {-3, -0.03}, false, 0, 0.3, {}},
        {"backing up to a target behind or turning", {-0.78, 0.1}, {-0.82, 0.1}, false, 0, 0.3, {}},
        {"a side step to a target beside or turning", {0, 0.48}, {0, 0.52}, false, 0, 0.3, {}},
        {"someone right ahead: stepping aside or the slow gait", {5, 0}, {5, 0}, false, 0, 0.3, {0.69, 0.05}},
        {"someone straight ahead: stepping left or right", {5, 0}, {5, 0}, false, 0, 0.3, {0.5, 0}},
        {"someone ahead: the slow gait or full speed", {5, 0}, {5, 0}, false, 0, 0.3, {1.5, 0}},
    };
    for (const Case& c : cases)
        for (const int stale : {-1, int(action::STOP), int(action::SLOW_BACK)}) {
            bool held = false;
            const std::string seen = wavering(
                [&](PlayerView& v, bool b) {
                    if (c.other.x != 0 || c.other.y != 0)
                        v.opponents[v.opponentCount++] = {c.other.x + (b ? 0.03 : -0.03), c.other.y + (b ? 0.03 : -0.03)};
                    return walkTo(v, b ? c.b : c.a, c.finalHeading, c.face, c.tolerance);
                },
                stale, held);
            EXPECT_TRUE(held) << c.what << (stale >= 0 ? ", the gait running " : "")
                              << (stale >= 0 ? action::kNames[stale] : "") << ": " << seen;
        }
}

TEST(Roles, TheBallAndThePlacesChangeHandsOnlyOnceTheChangeHolds) {
    // Two players as quick to the ball in turn, cycle by cycle: with last
    // cycle's roles fed back, the ball stays with the one that has it; one
    // that stays quicker takes it over within a few cycles.
    TeamKnowledge k;
    k.teamSize = 4;
    k.ballKnown = true;
    k.ball = {0, 0};
    for (int u = 1; u <= 4; ++u) k.known[u] = true;
    k.pos[1] = {-5.5, 0};
    k.pos[4] = {-3, -2};
    k.heading[2] = k.heading[3] = 0;
    RoleAssignment last;
    int first = 0;
    for (int cycle = 0; cycle < 12; ++cycle) {
        // The ball player's bonus is 0.3 s near the ball: each is 0.4 s quicker in turn.
        const double near = 0.8, far = near + 0.47 * 0.4;
        k.pos[2] = {-(cycle % 2 ? far : near), 0.05};
        k.pos[3] = {-(cycle % 2 ? near : far), -0.05};
        k.last = cycle ? &last : nullptr;
        k.ballPlayer = last.ballPlayer;
        last = assignRoles(k);
        if (cycle == 0) first = last.ballPlayer;
        EXPECT_EQ(last.ballPlayer, first) << "cycle " << cycle;
    }
    k.pos[first] = {-2, 0.05};   // now clearly slower
    int cycles = 0;
    while (last.ballPlayer == first && cycles < 20) {
        k.last = &last;
        k.ballPlayer = last.ballPlayer;
        last = assignRoles(k);
        ++cycles;
    }
    EXPECT_LE(cycles, 8) << "the quicker one takes the ball over";

    // Two supporters midway between two places, each nearer one of them in
    // turn: each keeps its place.
    k.pos[2] = {-0.2, 0};   // at the ball, the ball player
    k.ballPlayer = 2;
    Point places[2];
    ASSERT_EQ(formationPlaces(2, k.field, k.ball, places), 2);
    const Point mid{(places[0].x + places[1].x) / 2, (places[0].y + places[1].y) / 2};
    const double ax = places[0].x - mid.x, ay = places[0].y - mid.y, al = std::hypot(ax, ay);
    Point firstPlace{};
    for (int cycle = 0; cycle < 12; ++cycle) {
        const double e = cycle % 2 ? 0.05 : -0.05;   // metres toward place 0, or away
        k.pos[3] = {mid.x + e * ax / al - 0.3 * ay / al, mid.y + e * ay / al + 0.3 * ax / al};
        k.pos[4] = {mid.x - e * ax / al + 0.3 * ay / al, mid.y - e * ay / al - 0.3 * ax / al};
        k.last = cycle ? &last : nullptr;
        last = assignRoles(k);
        if (cycle == 0) firstPlace = last.place[3];
        EXPECT_LT(std::hypot(last.place[3].x - firstPlace.x, last.place[3].y - firstPlace.y), 1e-9) << "cycle " << cycle;
    }
}

TEST(Roles, ComingNearerTheBallNeverLosesIt) {
    // The ball player walks up to the ball; another stands 0.7 m from it,
    // facing it. Once the ball player keeps the ball at some distance, it
    // keeps it at every distance nearer.
    TeamKnowledge k;
    k.teamSize = 3;
    k.ballKnown = true;
    k.ball = {0, 0};
    for (int u = 1; u <= 3; ++u) k.known[u] = true;
    k.pos[1] = {-5.5, 0};
    k.pos[3] = {-0.5, 0.5};
    k.heading[3] = -45;
    k.heading[2] = 0;
    k.ballPlayer = 2;
    bool kept = false;
    for (double x = 3.0; x >= 0.3; x -= 0.01) {
        k.pos[2] = {-x, 0};
        const bool keeps = assignRoles(k).ballPlayer == 2;
        EXPECT_TRUE(keeps || !kept) << "lost the ball coming nearer, " << x << " m from it";
        kept = kept || keeps;
    }
    EXPECT_TRUE(kept);
}

TEST(SteadyChoice, TakesTheChoiceThatHoldsAndNeverKeepsOneNobodyChooses) {
    constexpr int A = action::FORWARD, B = action::TLEFT, C = action::TRIGHT, D = action::STOP;
    const std::vector<int> aThenB = {A, A, A, B, B, B, A, A, A, B, B, B, A, A, A, B, B, B, A, A, A, B, B, B};
    struct Case {
        const char* what;
        std::vector<int> choices;   // one a cycle
        int running;                // the gait's action at first, then what the filter gives (fed back)
        int atEnd;                  // what runs at the end (-1: any it was choosing)
    } cases[] = {
        {"the running one and another in turn, three cycles each (vision's pace)", aThenB, A, A},
        {"two others in turn, three cycles each", aThenB, C, -1},
        {"three others in turn", {A, B, C, A, B, C, A, B, C, A, B, C, A, B, C, A, B, C}, D, -1},
        {"a new choice that holds", {B, B, B, B, B, B, B, B, B, B}, A, B},
        {"a single other choice", {A, A, A, A, A, B, A, A, A, A}, A, A},
    };
    for (const Case& c : cases) {
        SteadyChoice f;
        for (int i = 0; i < SteadyChoice::kWindow; ++i) f.take(c.running, c.running, false);   // it ran for a while
        int running = c.running, switches = 0;
        std::string seen;
        for (size_t i = 0; i < c.choices.size(); ++i) {
            const int out = f.take(c.choices[i], running, false);
            seen += std::string(action::kNames[out]) + " ";
            switches += out != running;
            running = out;
            // Never a window's length on an action nobody chose in it.
            bool chosen = false;
            for (size_t j = i + 1 >= SteadyChoice::kWindow ? i + 1 - SteadyChoice::kWindow : 0; j <= i; ++j)
                chosen = chosen || c.choices[j] == out;
            EXPECT_TRUE(chosen || i + 1 < SteadyChoice::kWindow) << c.what << ": " << seen;
        }
        EXPECT_LE(switches, 1) << c.what << ": " << seen;
        if (c.atEnd >= 0) {
            EXPECT_EQ(running, c.atEnd) << c.what << ": " << seen;
        }
    }
    // Taken at once: keepClear's step away, and any choice with nothing running.
    SteadyChoice f;
    EXPECT_EQ(f.take(B, A, true), B);
    EXPECT_EQ(f.take(C, -1, false), C);
}
