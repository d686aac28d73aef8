// Tactics of both courts: play-mode rules, estimates, walk home and wait,
// defence modes and the goal-post assessment. Every table runs on both
// courts; objects are named by the court's roles, so one row describes the
// same situation on either half.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "perception.h"
#include "roboBehavior.h"

using namespace action;   // the action codes, unqualified

namespace {

using Mode = CourtState::DefenceAction;

enum Role { FarLeftPost, FarRightPost, FarLeftFlag, FarRightFlag, OwnLeftFlag, OwnRightFlag };

const char* roleName(const CourtRoles& r, Role role) {
    switch (role) {
    case FarLeftPost: return r.farLeftPost;
    case FarRightPost: return r.farRightPost;
    case FarLeftFlag: return r.farLeftFlag;
    case FarRightFlag: return r.farRightFlag;
    case OwnLeftFlag: return r.ownLeftFlag;
    case OwnRightFlag: return r.ownRightFlag;
    }
    return "";
}

struct Landmark {
    Role role;
    double d, h, v = 0;
};

// One cycle's view of the world, described by roles.
struct Scene {
    double pan = 0;
    double tilt = -45;
    bool vision = true;
    double ballD = -1, ballH = 0, ballV = 0;   // ballD below 0: ball not in view
    std::vector<Landmark> marks;
    struct Opponent { double d, h, v; };
    std::vector<Opponent> opponents;
    std::string playMode = "PlayOn";

    Scene mark(Role role, double d, double h, double v = 0) const {
        Scene s = *this;
        s.marks.push_back({role, d, h, v});
        return s;
    }
    Scene opponent(double d, double h, double v = 0) const {
        Scene s = *this;
        s.opponents.push_back({d, h, v});
        return s;
    }
    Scene during(const std::string& pm) const {
        Scene s = *this;
        s.playMode = pm;
        return s;
    }
    // Both far posts at one distance.
    Scene farGoal(double d, double leftH, double rightH) const {
        return mark(FarLeftPost, d, leftH).mark(FarRightPost, d, rightH);
    }

    std::string message(const CourtRoles& roles) const {
        Perception p;
        p.playMode(playMode).joint("hj1", pan).joint("hj2", tilt);
        if (!vision) return p.str();
        p.vision();
        for (const Landmark& m : marks) p.seen(roleName(roles, m.role), m.d, m.h, m.v);
        if (!(ballD < 0)) p.ball(ballD, ballH, ballV);
        int id = 1;
        for (const Opponent& o : opponents) p.player("Rival", id++, o.d, o.h, o.v);
        return p.str();
    }
};

Scene ballAt(double d, double h = 0, double pan = 0) {
    Scene s;
    s.ballD = d;
    s.ballH = h;
    s.pan = pan;
    return s;
}
Scene noBall(double pan = 0) {
    Scene s;
    s.pan = pan;
    return s;
}
Scene dark(double pan = 0) {
    Scene s;
    s.pan = pan;
    s.vision = false;
    return s;
}

struct Court {
    const char* name;
    bool right;
    const CourtRoles& roles;
};
const Court kCourts[] = {{"left", false, kLeftCourtRoles}, {"right", true, kRightCourtRoles}};

// A fresh agent after the handshake, fed one cycle at a time.
struct Rig {
    RoboBehavior agent{"Quorvane"};

    Rig() { agent.Think("(time (now 0))"); }

    CourtState& state(const Court& court) { return court.right ? agent.rightCourt : agent.leftCourt; }

    void load(const std::string& msg) {
        agent.beginCycle(msg);
    }
    int cycle(const Court& court, const std::string& msg) {
        load(msg);
        return court.right ? agent.rightCourtPattern() : agent.leftCourtPattern();
    }
    int cycle(const Court& court, const Scene& scene) {
        return cycle(court, scene.message(court.roles));
    }

    // The stored observation of a role, for distances the tactics read
    // whether or not the object is in view.
    double* stored(const Court& court, Role role) {
        std::string name = roleName(court.roles, role);
        double* fields[] = {agent.G1L, agent.G2L, agent.G1R, agent.G2R,
                            agent.F1L, agent.F2L, agent.F1R, agent.F2R};
        return fields[agent.seenMap.at(name)];
    }
    void storeAll(const Court& court, double distance) {
        for (Role r : {FarLeftPost, FarRightPost, FarLeftFlag, FarRightFlag, OwnLeftFlag, OwnRightFlag})
            stored(court, r)[0] = distance;
    }
};

class Brain : public ::testing::Test, public Rig {};

// Every number the tactics keep is finite.
void expectFinite(const CourtState& c) {
    const double values[] = {c.length, c.prev_Bal[0], c.prev_Bal[1], c.prev_Bal[2],
                             c.new_BallPos[0], c.new_BallPos[1], c.min_d, c.nearBallEnemy[0],
                             c.nearBallEnemy[1], c.nearBallEnemy[2], c.water, c.Bal_direction,
                             c.farLeftPost_direction, c.farRightPost_direction, c.angleDAC,
                             c.strategy, c.half_length, c.p_flg1[0], c.p_flg1[1], c.p_flg2[0],
                             c.p_flg2[1], c.vector, c.abs_x};
    for (double v : values) EXPECT_TRUE(std::isfinite(v)) << v;
}

// ---------------------------------------------------------------- cycle

TEST_F(Brain, PlayModeRulesOnBothCourts) {
    struct Row {
        bool right;
        const char* playMode;
        double pan;
        int action;
        double length;   // starts at 0.5 in every row
    };
    const Row rows[] = {
        // the same side's goal kick and every restart of the other side turn after the head
        {false, "goal_kick_left", 30, TLEFT, 0.5},
        {true, "goal_kick_right", 30, TLEFT, 0.5},
        {false, "goal_kick_right", -30, TRIGHT, 0.5},
        {true, "goal_kick_left", -30, TRIGHT, 0.5},
        {false, "corner_kick_right", 30, TLEFT, 0.5},
        {true, "corner_kick_left", 30, TLEFT, 0.5},
        {false, "free_kick_right", -6, TRIGHT, 0.5},
        {true, "free_kick_left", -6, TRIGHT, 0.5},
        {false, "KickOff_Left", -30, TRIGHT, 0.5},
        {true, "KickOff_Left", -30, TRIGHT, 0.5},
        {false, "KickOff_Right", 30, TLEFT, 0.5},
        {true, "KickOff_Right", 5, STOP, 0.5},   // exactly 5 degrees: no turn
        {false, "KickOff_Right", -5, STOP, 0.5},
        // the same side's corner and free kick give the ball more room
        {false, "corner_kick_left", 30, STOP, 1.0},
        {true, "corner_kick_right", 30, STOP, 1.0},
        {false, "free_kick_left", 30, STOP, 1.0},
        {true, "free_kick_right", 30, STOP, 1.0},
        // play on and the same side's kick-in restore the usual approach
        {false, "PlayOn", 30, STOP, 0.75},
        {true, "PlayOn", 30, STOP, 0.75},
        {false, "KickIn_Left", 30, STOP, 0.75},
        {true, "KickIn_Right", 30, STOP, 0.75},
        {false, "KickIn_Right", 30, STOP, 0.5},
        {true, "KickIn_Left", 30, STOP, 0.5},
        {false, "offside_left", 30, STOP, 0.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.right ? "right " : "left ") + row.playMode);
        RoboBehavior fresh("Quorvane");
        fresh.Think("(time (now 0))");
        CourtState& c = row.right ? fresh.rightCourt : fresh.leftCourt;
        // Waiting without vision hands the play-mode result straight back.
        c.fake = CourtState::phase2;
        c.length = 0.5;
        fresh.beginCycle(Perception().playMode(row.playMode).joint("hj1", row.pan));
        int act = row.right ? fresh.rightCourtPattern() : fresh.leftCourtPattern();
        EXPECT_EQ(act, row.action);
        EXPECT_EQ(c.length, row.length);
    }
}

TEST_F(Brain, SetUpPlayModesRestartTheWalkHome) {
    for (const Court& court : kCourts) {
        SCOPED_TRACE(court.name);
        CourtState& c = state(court);
        for (const char* pm : {"BeforeKickOff", "Goal_Left", "Goal_Right"}) {
            c.fake = CourtState::phase3;
            c.defence = Mode::KICKER;
            c.keep = CourtState::ACT3;
            Scene s;
            s.playMode = pm;
            s.vision = false;
            // phase1's turn step answers: no far flag known -> turn right
            EXPECT_EQ(cycle(court, s), TRIGHT) << pm;
            EXPECT_EQ(c.fake, CourtState::phase1);
            EXPECT_EQ(c.defence, Mode::TURN);
            EXPECT_EQ(c.keep, CourtState::turn);
        }
        Scene play;
        play.vision = false;
        EXPECT_EQ(cycle(court, play), TRIGHT);
        EXPECT_EQ(c.fake, CourtState::phase1);
        EXPECT_EQ(c.keep, CourtState::turn);
    }
}

TEST_F(Brain, BallEstimateFollowsVision) {
    for (const Court& court : kCourts) {
        SCOPED_TRACE(court.name);
        CourtState& c = state(court);
        c.fake = CourtState::phase2;
        Scene s;
        s.ballD = 2;
        s.ballH = 30;
        s.ballV = -60;   // ground range 1 m
        cycle(court, s);
        EXPECT_TRUE(c.old_getSeenMap);
        EXPECT_EQ(c.prev_Bal[0], 2);
        EXPECT_EQ(c.prev_Bal[1], 30);
        EXPECT_NEAR(c.new_BallPos[0], std::sqrt(3) / 2, 1e-12);
        EXPECT_NEAR(c.new_BallPos[1], 0.5, 1e-12);

        // A cycle without vision changes nothing ...
        c.fake = CourtState::phase2;
        Scene dark;
        dark.vision = false;
        cycle(court, dark);
        EXPECT_TRUE(c.old_getSeenMap);
        // ... one with vision but no ball forgets the ball, keeping its last place.
        c.fake = CourtState::phase2;
        Scene empty;
        cycle(court, empty);
        EXPECT_FALSE(c.old_getSeenMap);
        EXPECT_EQ(c.prev_Bal[0], 2);
        EXPECT_NEAR(c.new_BallPos[1], 0.5, 1e-12);
    }
}

TEST_F(Brain, OpponentNearestToTheBall) {
    struct Row {
        const char* what;
        std::vector<Scene::Opponent> opponents;
        bool vision;
        double min_d;
        double nearH;   // horizontal angle of the chosen opponent; 99: kept
    };
    const Row rows[] = {
        {"no opponent in view", {}, true, 100, 99},
        {"two at the same distance: the first listed", {{3, 40, 0}, {3, -40, 0}}, true, -1, 40},
        {"the nearer one wins", {{6, 0, 0}, {2, 0, 0}}, true, 1, 0},
        {"an all-zero row is no opponent", {{0, 0, 0}}, true, 100, 99},
        {"without vision nothing changes", {{2, 0, 0}}, false, 7, 99},
    };
    for (const Court& court : kCourts) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(court.name) + ": " + row.what);
            CourtState& c = state(court);
            c.fake = CourtState::phase2;
            c.min_d = 7;
            c.nearBallEnemy[1] = 99;
            Scene s;
            s.vision = row.vision;
            s.tilt = 0;
            s.ballD = 1;
            s.opponents = row.opponents;
            cycle(court, s);
            if (row.min_d >= 0) {
                EXPECT_NEAR(c.min_d, row.min_d, 1e-9);
            }
            EXPECT_EQ(c.nearBallEnemy[1], row.nearH);
        }
    }
}

TEST_F(Brain, OpponentTiltCorrectionIsKeptOnlyByTheRightCourt) {
    for (const Court& court : kCourts) {
        SCOPED_TRACE(court.name);
        CourtState& c = state(court);
        c.fake = CourtState::phase2;
        Scene s;
        s.tilt = -30;
        s.ballD = 1;
        // Seen 30 degrees up with the head tilted 30 down: level, 2 m ahead.
        s.opponents = {{3, 0, 30}};
        cycle(court, s);
        EXPECT_NEAR(c.min_d, 2, 1e-12);
        EXPECT_EQ(c.nearBallEnemy[2], court.right ? 0 : 30);
        EXPECT_EQ(agent.enemies[1][3], court.right ? 0 : 30);
    }
}

// ---------------------------------------------------------------- walk home

// Far flags as seen from a robot abs_y metres from the far goal line and
// abs_x metres along it from the far left flag, turned `turned` degrees to
// the left of facing the line squarely, head centred.
std::vector<Landmark> farFlags(double abs_x, double abs_y, double turned, bool left = true,
                               bool right = true) {
    std::vector<Landmark> out;
    auto add = [&](Role role, double lateral) {
        double h = std::atan2(lateral, abs_y) * 180 / tactics::kPi - turned;
        out.push_back({role, std::hypot(lateral, abs_y), h});
    };
    if (left) add(FarLeftFlag, abs_x);
    if (right) add(FarRightFlag, abs_x - 8);
    return out;
}

TEST_F(Brain, WalkHomeSteps) {
    using K = CourtState::Deffence;
    struct Row {
        const char* what;
        K keep;
        bool about;
        bool vision;
        std::vector<Landmark> flags;
        int action;
        K keepAfter;
        bool aboutAfter;
        CourtState::fakerStart fake;
    };
    const double vecHalf = std::asin(0.5 / 8) * 180 / tactics::kPi;   // |vector| 0.5
    const double vec15 = std::asin(1.5 / 8) * 180 / tactics::kPi;
    const double vec25 = std::asin(2.5 / 8) * 180 / tactics::kPi;
    const auto P1 = CourtState::phase1, P2 = CourtState::phase2;
    const Row rows[] = {
        {"at home: wait, and step on", K::turn, false, true, farFlags(4.1, 10.1, vecHalf), STOP,
         K::ACT1, false, P2},
        {"only the far right flag", K::turn, false, true, farFlags(4, 10, 0, false, true), TLEFT,
         K::turn, false, P1},
        {"only the far left flag", K::turn, false, true, farFlags(4, 10, 0, true, false), TRIGHT,
         K::turn, false, P1},
        {"no flag", K::turn, false, true, {}, TRIGHT, K::turn, false, P1},
        {"turned left", K::turn, false, true, farFlags(2, 7, vec15), TRIGHT, K::turn, false, P1},
        {"turned right", K::turn, false, true, farFlags(2, 7, -vec15), TLEFT, K::turn, false, P1},
        {"squared up away from home", K::turn, false, true, farFlags(2, 7, 0), STOP, K::ACT1,
         false, P1},
        {"too close to the line", K::ACT1, false, true, farFlags(4, 9.5, 0), BACK, K::ACT1, false,
         P1},
        {"just short", K::ACT1, false, true, farFlags(5, 9.94, 0), BACK, K::ACT1, false, P1},
        {"far enough back", K::ACT1, false, true, farFlags(5, 9.97, 0), STOP, K::ACT1, true, P1},
        {"next step", K::ACT1, true, true, farFlags(5, 9.97, 0), STOP, K::ACT2, false, P1},
        {"close enough", K::ACT2, false, true, farFlags(1, 10.01, 0), STOP, K::ACT2, true, P1},
        {"too far from the line", K::ACT2, false, true, farFlags(1, 10.5, 0), SLOW_FORWARD,
         K::ACT2, false, P1},
        {"too far right", K::ACT3, false, true, farFlags(4.5, 10, 0), SLEFT, K::ACT3, false, P1},
        {"too far left", K::ACT4, false, true, farFlags(3.5, 10, 0), SRIGHT, K::ACT4, false, P1},
        {"last step done", K::ACT4, true, true, farFlags(4, 10.5, 0), STOP, K::turn, false, P2},
        {"far left flag lost", K::ACT3, false, true, farFlags(4.5, 10, 0, false, true), STOP,
         K::turn, true, P1},
        {"turned away", K::ACT2, false, true, farFlags(1, 10.5, vec25), SLOW_FORWARD, K::turn,
         false, P1},
        {"a flag at distance 0 fits no triangle", K::ACT1, false, true,
         {{FarLeftFlag, 0, 0}, {FarRightFlag, 0.5, 0}}, STOP, K::ACT1, true, P1},
    };
    for (const Court& court : kCourts) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(court.name) + ": " + row.what);
            CourtState& c = state(court);
            c = CourtState{};
            c.keep = row.keep;
            c.about_flg = row.about;
            Scene s;
            s.pan = 30;
            s.marks = row.flags;
            EXPECT_EQ(cycle(court, s), row.action);
            EXPECT_EQ(c.keep, row.keepAfter);
            EXPECT_EQ(c.about_flg, row.aboutAfter);
            EXPECT_EQ(c.fake, row.fake);
            // The head is centred, whatever the ball search asked for.
            EXPECT_DOUBLE_EQ(agent.angleMap["hj1"], -30 * 0.05);
            EXPECT_DOUBLE_EQ(agent.angleMap["hj2"], 45 * 0.05);
        }
    }
}

TEST_F(Brain, WalkHomeWithoutVisionUsesTheLastMeasurement) {
    for (const Court& court : kCourts) {
        SCOPED_TRACE(court.name);
        CourtState& c = state(court);
        c.keep = CourtState::ACT1;
        Scene s;
        s.marks = farFlags(4, 9.5, 0);
        EXPECT_EQ(cycle(court, s), BACK);
        EXPECT_NEAR(c.abs_y, 9.5, 1e-3);
        EXPECT_NEAR(c.abs_x, 4, 1e-3);
        Scene dark;
        dark.vision = false;
        EXPECT_EQ(cycle(court, dark), BACK);
        EXPECT_EQ(c.keep, CourtState::ACT1);
    }
}

TEST_F(Brain, WaitDecidesWhenToEngage) {
    using F = CourtState::fakerStart;
    struct Row {
        const char* what;
        bool vision;
        double ballD, ballH;
        std::vector<Scene::Opponent> opponents;
        double pan;
        int action;
        F fake;
    };
    const Row rows[] = {
        {"ball within 3 m", true, 2.9, 0, {}, 0, STOP, F::phase3},
        {"opponent nearer to the ball", true, 5, 30, {{9, 30, 0}}, 0, STOP, F::phase1},
        {"robot nearer to the ball", true, 5, 30, {{11, 30, 0}}, 0, STOP, F::phase3},
        {"no opponent", true, 5, 30, {}, 0, STOP, F::phase3},
        {"ball behind the head", true, 5, 95, {{9, 95, 0}}, 0, STOP, F::phase3},
        {"ball not in view", true, -1, 0, {}, 0, STOP, F::phase3},
        {"head turned to the ball", true, 5, 0, {{9, 0, 0}}, 20, TLEFT, F::phase1},
    };
    for (const Court& court : kCourts) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(court.name) + ": " + row.what);
            CourtState& c = state(court);
            c = CourtState{};
            c.fake = CourtState::phase2;
            c.keep = CourtState::ACT2;
            Scene s;
            s.tilt = 0;
            s.pan = row.pan;
            s.ballD = row.ballD;
            s.ballH = row.ballH;
            s.opponents = row.opponents;
            EXPECT_EQ(cycle(court, s), row.action);
            EXPECT_EQ(c.fake, row.fake);
            EXPECT_EQ(c.keep, CourtState::ACT2);
        }
        // Without vision the robot keeps waiting, turning after the head.
        SCOPED_TRACE(std::string(court.name) + ": no vision");
        CourtState& c = state(court);
        c.fake = CourtState::phase2;
        c.old_getSeenMap = true;
        Scene dark;
        dark.vision = false;
        dark.pan = -20;
        EXPECT_EQ(cycle(court, dark), TRIGHT);
        EXPECT_EQ(c.fake, CourtState::phase2);
    }
}

TEST_F(Brain, ThinkRunsTheTacticsOfTheAgentsHalf) {
    struct Row { const char* seenPost; bool leftRuns; };
    for (const Row& row : {Row{"G1R", true}, Row{"G1L", false}}) {
        SCOPED_TRACE(row.seenPost);
        RoboBehavior a("Quorvane");
        a.Think("(time (now 0))");
        a.Think(Perception().playMode("BeforeKickOff").seen(row.seenPost, 12, 0, 0));
        // Ready pose, then the first walking cycle asks the tactics.
        Perception play;
        play.seen("F1R", 10, 20, 0).seen("F2L", 10, 20, 0);
        for (int i = 0; i < 25; ++i) a.Think(play);
        EXPECT_EQ(a.leftCourt.f1r, row.leftRuns);
        EXPECT_EQ(a.rightCourt.f1r, !row.leftRuns);
    }
}

// ---------------------------------------------------------------- defence modes

struct Outcome {
    int act;
    Mode mode;
};

struct ModeRow {
    const char* what;
    Mode start;
    Scene scene;
    Outcome left, right;
    std::function<void(CourtState&)> prepare = nullptr;
    std::function<void(Rig&, const Court&)> check = nullptr;
};

// One phase3 cycle from a given mode; landmarks not in view are stored 10 m away.
void runModeRows(const std::vector<ModeRow>& rows) {
    for (const Court& court : kCourts) {
        for (const ModeRow& row : rows) {
            SCOPED_TRACE(std::string(court.name) + ": " + row.what);
            Rig rig;
            rig.storeAll(court, 10);
            CourtState& c = rig.state(court);
            c.fake = CourtState::phase3;
            c.defence = row.start;
            if (row.prepare) row.prepare(c);
            const Outcome& want = court.right ? row.right : row.left;
            EXPECT_EQ(rig.cycle(court, row.scene), want.act);
            EXPECT_EQ(c.defence, want.mode);
            if (row.check) row.check(rig, court);
        }
    }
}

TEST(DefenceModes, TurnWalkWithdrawKicker) {
    const auto T = Mode::TURN, W = Mode::WALK, WD = Mode::WITHDRAW, K = Mode::KICKER,
               F = Mode::FRIEND;
    runModeRows({
        {"TURN: facing the ball", T, ballAt(1, 0, 3), {STOP, W}, {STOP, W}},
        {"TURN: head left", T, ballAt(1, 0, 30), {TLEFT, T}, {TLEFT, T}},
        {"TURN: head right", T, ballAt(1, 0, -30), {TRIGHT, T}, {TRIGHT, T}},
        {"TURN: ball lost", T, noBall(30), {STOP, T}, {STOP, T}},
        {"TURN: head far aside", T, ballAt(1, 0, 100), {TLEFT, WD}, {TLEFT, WD}},
        {"TURN: clears the kick permission", T, ballAt(1, 0, 3), {STOP, W}, {STOP, W},
         [](CourtState& c) { c.kick_licence = true; },
         [](Rig& r, const Court& k) { EXPECT_FALSE(r.state(k).kick_licence); }},

        {"WALK: head 12 aside", W, ballAt(1, 0, 12), {STOP, T}, {STOP, T}},
        {"WALK: far", W, ballAt(0.8), {FORWARD, W}, {FORWARD, W}},
        {"WALK: near", W, ballAt(0.6), {SLOW_FORWARD, W}, {SLOW_FORWARD, W}},
        // (a play mode that leaves the approach distance alone)
        {"WALK: near with more room", W, ballAt(0.9).during("offside_left"), {SLOW_FORWARD, W},
         {SLOW_FORWARD, W},
         [](CourtState& c) { c.length = 1.0; }},
        {"WALK: at the ball", W, ballAt(0.5), {STOP, F}, {STOP, F},
         [](CourtState& c) { c.marker = false; },
         [](Rig& r, const Court& k) { EXPECT_TRUE(r.state(k).marker); }},
        {"WALK: at the ball with permission to kick", W, ballAt(0.5), {STOP, K}, {STOP, K},
         [](CourtState& c) { c.kick_licence = true; },
         [](Rig& r, const Court& k) { EXPECT_FALSE(r.state(k).kick_licence); }},
        {"WALK: ball lost", W, noBall(3), {STOP, T}, {STOP, T}},
        {"WALK: head far aside", W, ballAt(1, 0, 100), {STOP, WD}, {STOP, WD}},

        {"WITHDRAW: head still aside", WD, ballAt(1, 0, 100), {BACK, WD}, {BACK, WD}, nullptr,
         [](Rig& r, const Court& k) { EXPECT_EQ(r.state(k).s, 1); }},
        {"WITHDRAW: head back within 90", WD, ballAt(1, 0, 50), {BACK, T}, {BACK, T}},
        {"WITHDRAW: time out", WD, ballAt(1, 0, 100), {BACK, T}, {BACK, T},
         [](CourtState& c) { c.s = 250; },
         [](Rig& r, const Court& k) { EXPECT_EQ(r.state(k).s, 0); }},

        // The goal-post assessment needs the ball closer than 0.75 m; at 0.7
        // the side kick starts at once, unless the right court's retreat
        // (ball close, posts within 7 m) comes first.
        // (head turned 60 to the left, ball 30 further: bearing 90)
        {"WALK: ball at 0.75 beside the near goal", W, ballAt(0.75, 30, 60).farGoal(6, 40, 20),
         {STOP, T}, {STOP, T}},
        {"WALK: ball at 0.7 beside the near goal", W, ballAt(0.7, 30, 60).farGoal(6, 40, 20),
         {SLEFT, Mode::SIDEKICK}, {STOP, T}},

        {"KICKER: at the ball", K, ballAt(0.4), {KICK, T}, {KICK, T},
         [](CourtState& c) { c.kick_licence = true; },
         [](Rig& r, const Court& k) { EXPECT_FALSE(r.state(k).kick_licence); }},
        {"KICKER: stepping up", K, ballAt(0.6), {SLOW_FORWARD, K}, {SLOW_FORWARD, K}},
        {"KICKER: ball 1.2 m away", K, ballAt(1.2), {SLOW_FORWARD, T}, {SLOW_FORWARD, T}},
        {"KICKER: ball away, head aside", K, ballAt(1.2, 0, 100), {SLOW_FORWARD, WD},
         {SLOW_FORWARD, WD}},
        {"KICKER: ball lost", K, noBall(), {STOP, T}, {STOP, T}},
    });
}

TEST(DefenceModes, KicksDribblesAndTimedModes) {
    const auto T = Mode::TURN, WD = Mode::WITHDRAW, SK = Mode::SIDEKICK, HK = Mode::HEELKICKS,
               L = Mode::LAST, AX = Mode::AXEL;
    auto s5 = [](CourtState& c) { c.s = 5; };
    auto sIs = [](int n) {
        return [n](Rig& r, const Court& k) { EXPECT_EQ(r.state(k).s, n); };
    };
    runModeRows({
        {"SIDEKICK: ball beside the left foot", SK, ballAt(0.45, 0, 20), {LO_KICK, T}, {LO_KICK, T},
         s5, sIs(5)},
        {"SIDEKICK: ball beside the right foot", SK, ballAt(0.45, 0, -20), {RO_KICK, T},
         {RO_KICK, T}, s5, sIs(5)},
        {"SIDEKICK: step left", SK, ballAt(0.6, 0, 20), {SLEFT, SK}, {SLEFT, SK}, s5, sIs(6)},
        {"SIDEKICK: step right", SK, ballAt(0.6, 0, -20), {SRIGHT, SK}, {SRIGHT, SK}, s5, sIs(6)},
        {"SIDEKICK: ball lost", SK, noBall(20), {STOP, T}, {STOP, T}, s5, sIs(6)},

        {"HEELKICKS: backing up", HK, ballAt(0.6), {SLOW_BACK, HK}, {SLOW_BACK, HK}, s5, sIs(6)},
        {"HEELKICKS: at the ball", HK, ballAt(0.45), {HEELKICK, T}, {HEELKICK, T}, s5, sIs(5)},
        {"HEELKICKS: ball lost", HK, noBall(), {STOP, T}, {STOP, T}, s5, sIs(6)},

        {"LAST: dribbling", L, ballAt(0.5), {DRIBBLE, L}, {DRIBBLE, L}},
        {"LAST: ball got away", L, ballAt(0.7), {DRIBBLE, T}, {DRIBBLE, T}},
        {"LAST: ball lost", L, noBall(), {DRIBBLE, T}, {DRIBBLE, T}},
        {"LAST: head far aside", L, ballAt(0.5, 0, 100), {DRIBBLE, WD}, {DRIBBLE, WD}},
        {"LAST: ball behind", L, ballAt(0.5, 60, 95), {DRIBBLE, T}, {DRIBBLE, T}},

        {"AXEL: running on", AX, ballAt(0.5), {FORWARD, AX}, {FORWARD, AX}, s5, sIs(6)},
        {"AXEL: ball away ahead", AX, ballAt(1), {FORWARD, T}, {FORWARD, T}},
        // Ball 155 degrees round: not "far aside", but beyond the right court's 90.
        {"AXEL: ball away behind", AX, ballAt(1, 60, 95), {FORWARD, T}, {FORWARD, AX}},
        {"AXEL: head far aside", AX, ballAt(0.5, 0, 100), {FORWARD, WD}, {FORWARD, WD}},
        // The counter is shared: a count left by another mode shortens this one.
        {"AXEL: time out", AX, ballAt(0.5), {FORWARD, T}, {FORWARD, T},
         [](CourtState& c) { c.s = 200; }, sIs(0)},
    });
}

TEST(DefenceModes, AttackAndLiningUp) {
    const auto T = Mode::TURN, W = Mode::WALK, WD = Mode::WITHDRAW, K = Mode::KICKER,
               F = Mode::FRIEND, A = Mode::ATACK, AX = Mode::AXEL, L = Mode::LAST;
    const Scene far = ballAt(0.5, 10).farGoal(10, 5, -5);   // far from the far goal
    runModeRows({
        {"ATACK: opponent ahead left, ball well aside", A,
         ballAt(0.5, 100).farGoal(10, 5, -5).opponent(3, 20), {R_SLANT_F, WD}, {R_SLANT_F, WD}},
        {"ATACK: no opponent", A, far, {DRIBBLE, A}, {DRIBBLE, A},
         [](CourtState& c) { c.atack_licence = true; },
         [](Rig& r, const Court& k) { EXPECT_FALSE(r.state(k).atack_licence); }},
        {"ATACK: opponent ahead right", A, far.opponent(3, -20), {L_SLANT_F, A}, {L_SLANT_F, A}},
        {"ATACK: opponent close at 40 degrees", A, far.opponent(1.5, 40), {R_SLANT_F, AX},
         {R_SLANT_F, AX}},
        {"ATACK: ball got away", A, ballAt(0.7, 10).farGoal(10, 5, -5), {STOP, T}, {STOP, T}},
        {"ATACK: ball lost", A, noBall().farGoal(10, 5, -5), {STOP, T}, {STOP, T}},
        {"ATACK: ball behind", A, ballAt(0.5, 160).farGoal(10, 5, -5), {STOP, T}, {STOP, T}},
        {"ATACK: near a far post", A, ballAt(0.5, 10).farGoal(7.9, 5, -5), {STOP, T}, {STOP, T}},
        {"TURN: attack permission", T, far, {DRIBBLE, A}, {DRIBBLE, A},
         [](CourtState& c) { c.atack_licence = true; }},
        // Straight ahead between the posts: the left court enters ATACK through
        // the permission, the right court directly; both dribble at once.
        {"WALK: ball straight at the far goal", W, ballAt(0.5, 1).farGoal(10, 5, -5),
         {DRIBBLE, A}, {DRIBBLE, A}},
        {"WALK: ball straight at the near far goal", W, ballAt(0.5, 1).farGoal(7.5, 5, -5),
         {STOP, K}, {KICK, T}},

        {"FRIEND: lined up, ball a step away", F, ballAt(0.7, 10).farGoal(7.5, 1, -1), {STOP, W},
         {STOP, W}, nullptr, [](Rig& r, const Court& k) { EXPECT_TRUE(r.state(k).kick_licence); }},
        {"FRIEND: lined up at the ball", F, ballAt(0.4, 10).farGoal(7.5, 1, -1), {STOP, K},
         {STOP, K}, nullptr, [](Rig& r, const Court& k) { EXPECT_FALSE(r.state(k).kick_licence); }},
        {"FRIEND: lined up, ball aside", F, ballAt(0.5, 40).farGoal(7.5, 1, -1), {STOP, T},
         {STOP, T}},
        // Right in front of the goal; the right court retreats with the ball close.
        {"FRIEND: lined up in front of the goal", F, ballAt(0.4, 10).farGoal(1, 40, -40),
         {STOP, L}, {STOP, T}, nullptr, [](Rig& r, const Court& k) {
             EXPECT_EQ(r.state(k).fake, k.right ? CourtState::phase1 : CourtState::phase3);
         }},
        {"FRIEND: lined up far from the goal", F, ballAt(0.5, 10).farGoal(10, 1, -1), {STOP, A},
         {STOP, A}},
        {"FRIEND: lined up far, ball off", F, ballAt(0.6, 10).farGoal(10, 1, -1), {STOP, T},
         {STOP, T}},
    });
}

TEST(DefenceModes, LiningUpByPostsAndFlags) {
    const auto T = Mode::TURN, F = Mode::FRIEND;
    auto beforeActIs = [](int act) {
        return [act](Rig& r, const Court& k) { EXPECT_EQ(r.state(k).beforeAct, act); };
    };
    runModeRows({
        {"both posts left of the body", F, ballAt(0.5, 0, 10).farGoal(10, 20, 10),
         {TRIGHT_IN, F}, {TRIGHT_IN, F}, nullptr,
         [](Rig& r, const Court& k) {
             EXPECT_EQ(r.state(k).beforeAct, TRIGHT_IN);
             EXPECT_EQ(r.stored(k, FarLeftPost)[1], 30);   // made body-relative
             EXPECT_EQ(r.stored(k, FarRightPost)[1], 20);
         }},
        {"only the far left post", F, ballAt(0.5).mark(FarLeftPost, 10, 20), {TLEFT_IN, F},
         {TLEFT_IN, F}, nullptr, beforeActIs(TLEFT_IN)},
        {"only the far right post", F, ballAt(0.5).mark(FarRightPost, 10, -20), {TRIGHT_IN, F},
         {TRIGHT_IN, F}, nullptr, beforeActIs(TRIGHT_IN)},
        {"no vision repeats the last turn", F, dark(), {TLEFT_IN, F}, {TLEFT_IN, F},
         [](CourtState& c) {
             c.beforeAct = TLEFT_IN;
             c.old_getSeenMap = true;
             c.prev_Bal[0] = 0.5;
         }},
        {"no post, flags used up", F, ballAt(0.5).mark(FarRightFlag, 10, -30), {TRIGHT_IN, F},
         {TRIGHT_IN, F}, [](CourtState& c) {
             c.marker = false;
             c.beforeAct = TRIGHT_IN;
         }},
        // The last flag in view decides; the right court counts them in reverse.
        {"flags vote", F, ballAt(0.5).mark(FarRightFlag, 10, -30).mark(OwnLeftFlag, 10, 50),
         {TLEFT_IN, F}, {TRIGHT_IN, F}, nullptr,
         [](Rig& r, const Court& k) { EXPECT_FALSE(r.state(k).marker); }},
        {"both own flags", F,
         ballAt(0.5).mark(FarLeftFlag, 10, 20).mark(OwnLeftFlag, 10, 10).mark(OwnRightFlag, 10, -30),
         {TRIGHT_IN, F}, {TRIGHT_IN, F}, nullptr, beforeActIs(TRIGHT_IN)},
        {"nothing to steer by", F, ballAt(0.5), {STOP, F}, {STOP, F}, nullptr,
         [](Rig& r, const Court& k) { EXPECT_TRUE(r.state(k).marker); }},
        {"opponent at the ball, far goal in view", F,
         ballAt(0.5).farGoal(10, 20, 10).opponent(1, 0), {TRIGHT_IN, F}, {TRIGHT_IN, F}, nullptr,
         [](Rig& r, const Court& k) { EXPECT_TRUE(r.state(k).atack_licence); }},
        {"ball got away", F, ballAt(0.7).farGoal(10, 20, 10), {TRIGHT_IN, T}, {TRIGHT_IN, T}},
        {"ball lost", F, noBall(), {STOP, T}, {STOP, T}},
    });
}

TEST(DefenceModes, DribbleDirectionFromTheOpponentsBearing) {
    struct Row { double pan, opponentH; int select; };
    const Row rows[] = {
        {0, 20, -1}, {0, 45, 0}, {10, 35, 0}, {0, 0, 1},   {0, -20, 1},
        {0, -45, 0}, {0, 60, 0}, {0, -90, -1}, {0, 90, 1}, {0, -80, 0},
    };
    for (const Court& court : kCourts) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(court.name) + " strategy " +
                         std::to_string(row.pan + row.opponentH));
            Rig rig;
            CourtState& c = rig.state(court);
            c.fake = CourtState::phase3;
            rig.cycle(court, ballAt(1, 0, row.pan).opponent(3, row.opponentH));
            EXPECT_EQ(c.select_tactics, row.select);
            EXPECT_EQ(c.strategy, row.pan + row.opponentH);
        }
        // No opponent: straight on, the last bearing kept.
        Rig rig;
        CourtState& c = rig.state(court);
        c.fake = CourtState::phase3;
        c.strategy = 33;
        c.select_tactics = 1;
        rig.cycle(court, ballAt(1));
        EXPECT_EQ(c.select_tactics, 0);
        EXPECT_EQ(c.strategy, 33);
    }
}

TEST(DefenceModes, RetreatWhenAdvancedTooFar) {
    struct Row {
        const char* what;
        Scene scene;
        bool left, right;   // retreats
        std::function<void(Rig&, const Court&)> prepare = nullptr;
    };
    const Row rows[] = {
        {"far left flag close, ball away", ballAt(1).mark(FarLeftFlag, 6, 30), true, false},
        {"far right flag close, ball near", ballAt(0.5).mark(FarRightFlag, 6, -30), false, true},
        {"flag at 6.5", ballAt(1).mark(FarLeftFlag, 6.5, 30), false, false},
        {"far right post at 6.9", ballAt(1).mark(FarRightPost, 6.9, -5), true, false},
        {"far left post at 7", ballAt(1).mark(FarLeftPost, 7, 5), false, false},
        {"ball at 0.75", ballAt(0.75).mark(FarLeftFlag, 6, 30), false, false},
        {"ball lost, last seen away", noBall().mark(FarLeftFlag, 6, 30), true, false,
         [](Rig& r, const Court& k) { r.state(k).prev_Bal[0] = 1; }},
        {"close flag only remembered", ballAt(1), false, false,
         [](Rig& r, const Court& k) { r.stored(k, FarLeftFlag)[0] = 3; }},
        {"no vision", dark(), false, false,
         [](Rig& r, const Court& k) {
             r.stored(k, FarLeftFlag)[0] = 3;
             r.state(k).prev_Bal[0] = 1;
             r.state(k).old_getSeenMap = true;
         }},
    };
    for (const Court& court : kCourts) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(court.name) + ": " + row.what);
            Rig rig;
            rig.storeAll(court, 10);
            CourtState& c = rig.state(court);
            c.fake = CourtState::phase3;
            c.defence = Mode::WALK;
            if (row.prepare) row.prepare(rig, court);
            int act = rig.cycle(court, row.scene);
            bool retreats = court.right ? row.right : row.left;
            EXPECT_EQ(c.fake, retreats ? CourtState::phase1 : CourtState::phase3);
            if (retreats) {
                EXPECT_EQ(act, STOP);
                EXPECT_EQ(c.defence, Mode::TURN);
            }
        }
    }
}

TEST(DefenceModes, WatchdogEndsAModeKeptTooLong) {
    for (const Court& court : kCourts) {
        SCOPED_TRACE(court.name);
        Rig rig;
        rig.storeAll(court, 10);
        CourtState& c = rig.state(court);
        c.fake = CourtState::phase3;
        c.defence = Mode::LAST;
        const std::string msg = ballAt(0.5, 0, 20).message(court.roles);
        for (int i = 1; i <= 2001; ++i) ASSERT_EQ(rig.cycle(court, msg), DRIBBLE) << i;
        EXPECT_EQ(c.defence, Mode::LAST);
        // The 2002nd cycle falls back to TURN, whose handler runs at once.
        EXPECT_EQ(rig.cycle(court, msg), TLEFT);
        EXPECT_EQ(c.defence, Mode::TURN);
        EXPECT_EQ(c.clear_count, 0);
    }
}

// ---------------------------------------------------------------- goal-post assessment

// Runs the assessment alone on a scene, as phase3 does with the ball close.
void assess(Rig& rig, const Court& court, const Scene& scene) {
    rig.load(scene.message(court.roles));
    for (const char* name : {"B", "G1R", "G2R", "G1L", "G2L", "F1R", "F1L", "F2R", "F2L"})
        rig.agent.getSeen(name);
    CourtState& c = rig.state(court);
    tactics::rememberBall(c, true, rig.agent.Bal);
    rig.agent.goalPostAssessment(rig.agent.courtView(court.roles), c);
}

// A far post 4.4 m away at bearing h with the flag next to it 5.5 m away:
// the other post is 17.65 degrees further in.
const double kFlagOffset = std::atan2(3.3, 4.4) * 180 / tactics::kPi;   // 36.87

TEST(GoalPostAssessment, ChoosesTheKick) {
    struct Verdict {
        Mode mode;
        bool kick, atack;
    };
    struct Row {
        const char* what;
        Scene scene;
        Verdict left, right;
    };
    const auto T = Mode::TURN, SK = Mode::SIDEKICK, HK = Mode::HEELKICKS, K = Mode::KICKER,
               A = Mode::ATACK;
    const Row rows[] = {
        {"ball beside, posts near", ballAt(0.5, 90).farGoal(6, 100, 80), {SK, 0, 0}, {SK, 0, 0}},
        {"ball beside, posts far", ballAt(0.5, 90).farGoal(9, 100, 80), {T, 0, 0}, {T, 0, 0}},
        {"ball ahead, posts far", ballAt(0.5, 1).farGoal(10, 5, -5), {T, 0, 1}, {A, 0, 0}},
        {"ball ahead, posts near", ballAt(0.5, 1).farGoal(5, 5, -5), {T, 1, 0}, {K, 0, 0}},
        {"ball behind", ballAt(0.5, 70, 100).farGoal(5, 75, 65), {HK, 0, 0}, {HK, 0, 0}},
        {"ball at 75", ballAt(0.5, 75).farGoal(6, 100, 70), {T, 0, 0}, {T, 0, 0}},
        {"ball at 95", ballAt(0.5, 95).farGoal(6, 100, 70), {T, 0, 0}, {T, 0, 0}},
        {"ball at 2.5", ballAt(0.5, 2.5).farGoal(6, 5, -5), {T, 0, 0}, {T, 0, 0}},
        {"ball ahead, not between", ballAt(0.5, 1).farGoal(6, 20, 5), {T, 0, 0}, {T, 0, 0}},
        // One post and its flag.
        {"right post and flag, ball ahead",
         ballAt(0.5, 1).mark(FarRightPost, 4.4, 0).mark(FarRightFlag, 5.5, -kFlagOffset),
         {T, 1, 0}, {K, 0, 0}},
        {"right post and flag, ball left",
         ballAt(0.5, 85).mark(FarRightPost, 4.4, 80).mark(FarRightFlag, 5.5, 80 - kFlagOffset),
         {SK, 0, 0}, {SK, 0, 0}},
        {"right post and flag, ball right",
         ballAt(0.5, -85).mark(FarRightPost, 4.4, -90).mark(FarRightFlag, 5.5, -90 - kFlagOffset),
         {T, 0, 0}, {T, 0, 0}},
        {"left post and flag, ball right",
         ballAt(0.5, -85).mark(FarLeftPost, 4.4, -80).mark(FarLeftFlag, 5.5, -80 + kFlagOffset),
         {SK, 0, 0}, {SK, 0, 0}},
        {"left post and flag, ball left",
         ballAt(0.5, 85).mark(FarLeftPost, 4.4, 100).mark(FarLeftFlag, 5.5, 100 + kFlagOffset),
         {T, 0, 0}, {T, 0, 0}},
    };
    for (const Court& court : kCourts) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(court.name) + ": " + row.what);
            Rig rig;
            CourtState& c = rig.state(court);
            assess(rig, court, row.scene);
            const Verdict& want = court.right ? row.right : row.left;
            EXPECT_EQ(c.defence, want.mode);
            EXPECT_EQ(c.kick_licence, want.kick);
            EXPECT_EQ(c.atack_licence, want.atack);
        }
    }
}

TEST(GoalPostAssessment, InfersTheMissingPostByTheLawOfCosines) {
    for (const Court& court : kCourts) {
        SCOPED_TRACE(court.name);
        // 4.4 m straight in front of the far right post.
        Rig rig;
        CourtState& c = rig.state(court);
        assess(rig, court,
               ballAt(0.5, 10, 5).mark(FarRightPost, 4.4, -5).mark(FarRightFlag, 5.5, -5 - kFlagOffset));
        EXPECT_NEAR(c.angleDAC, 17.65, 0.01);
        EXPECT_NEAR(c.farRightPost_direction, 0, 1e-9);
        EXPECT_NEAR(c.farLeftPost_direction, 17.65, 0.01);
        EXPECT_EQ(c.Bal_direction, 15);

        // The mirror image from the far left post.
        Rig mirror;
        CourtState& m = mirror.state(court);
        assess(mirror, court, ballAt(0.5).mark(FarLeftPost, 4.4, 0).mark(FarLeftFlag, 5.5, kFlagOffset));
        EXPECT_NEAR(m.farRightPost_direction, -17.65, 0.01);
    }
}

TEST(GoalPostAssessment, MeasurementsThatFitNoTriangleDecideNothing) {
    struct Row { const char* what; double postD, flagD; };
    const Row rows[] = {
        {"flag too far from the post", 4.4, 10},
        {"flag at distance 0", 4.4, 0},
        {"post at distance 0", 0, 5.5},
    };
    for (const Court& court : kCourts) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(court.name) + ": " + row.what);
            Rig rig;
            CourtState& c = rig.state(court);
            c.angleDAC = 12;
            c.farLeftPost_direction = 40;
            // Straight ahead: a sound layout would grant a permission here.
            assess(rig, court, ballAt(0.5, 1).mark(FarRightPost, row.postD, -5)
                                   .mark(FarRightFlag, row.flagD, -40));
            EXPECT_EQ(c.defence, Mode::TURN);
            EXPECT_FALSE(c.kick_licence);
            EXPECT_FALSE(c.atack_licence);
            EXPECT_EQ(c.angleDAC, 12);
            EXPECT_EQ(c.farLeftPost_direction, 40);
            expectFinite(c);
        }
    }
}

// ---------------------------------------------------------------- a whole engagement

// A flat court in the court's own frame: the far goal line at x = 6, the
// field 8 m wide, home at (-4, 0) facing +x. The robot's walking patterns
// move it by fixed steps; the head turns as the ball search would, or as the
// tactics command it where they take the head over.
struct World {
    const CourtRoles& roles;
    double x = -4.5, y = 0.4, heading = 8;   // heading in degrees, 0 faces the far goal
    double pan = 0;
    double bx = -1.5, by = 0.2;              // the ball
    int time = 0;

    struct Place { Role role; double x, y; };
    static constexpr Place kPlaces[] = {
        {FarLeftPost, 6, 0.7},  {FarRightPost, 6, -0.7}, {FarLeftFlag, 6, 4},
        {FarRightFlag, 6, -4},  {OwnLeftFlag, -6, 4},    {OwnRightFlag, -6, -4},
    };

    static double deg(double r) { return r * 180 / tactics::kPi; }
    // Body frame: x forward, y left.
    void toBody(double wx, double wy, double& fx, double& fy) const {
        double c = std::cos(tactics::rad(heading)), s = std::sin(tactics::rad(heading));
        fx = (wx - x) * c + (wy - y) * s;
        fy = -(wx - x) * s + (wy - y) * c;
    }
    double ballBearing() const {
        double fx, fy;
        toBody(bx, by, fx, fy);
        return deg(std::atan2(fy, fx));
    }

    // Vision in every cycle (the walk home judges its first step on the last
    // measurement, so it needs a fresh one when it starts); the camera sees
    // 60 degrees either side.
    std::string message() const {
        Perception p;
        p.time(time * 0.02).joint("hj1", pan).joint("hj2", -45);
        p.vision();
        auto see = [&](const char* name, double wx, double wy) {
            double fx, fy;
            toBody(wx, wy, fx, fy);
            double h = deg(std::atan2(fy, fx)) - pan;
            if (std::fabs(h) <= 60) p.seen(name, std::hypot(fx, fy), h, 0);
        };
        for (const Place& pl : kPlaces) see(roleName(roles, pl.role), pl.x, pl.y);
        see("B", bx, by);
        return p.str();
    }

    void step(double forward, double left) {
        double c = std::cos(tactics::rad(heading)), s = std::sin(tactics::rad(heading));
        x += forward * c - left * s;
        y += forward * s + left * c;
    }
    // Circle round the ball, keeping it where it is relative to the body.
    void orbit(double degrees) {
        double a = tactics::rad(degrees), dx = x - bx, dy = y - by;
        x = bx + dx * std::cos(a) - dy * std::sin(a);
        y = by + dx * std::sin(a) + dy * std::cos(a);
        heading += degrees;
    }
    void moveBall(double forward, double left) {
        double c = std::cos(tactics::rad(heading)), s = std::sin(tactics::rad(heading));
        bx += forward * c - left * s;
        by += forward * s + left * c;
    }

    void apply(int act, double headCommand, bool tacticsHoldTheHead) {
        double fx, fy;
        toBody(bx, by, fx, fy);
        const bool atFoot = fx > 0 && fx < 0.6 && std::fabs(fy) < 0.3;
        switch (act) {
        case FORWARD: case DRIBBLE: step(0.02, 0); break;
        case SLOW_FORWARD: step(0.01, 0); break;
        case BACK: step(-0.02, 0); break;
        case SLOW_BACK: step(-0.01, 0); break;
        case TLEFT: heading += 1.5; break;
        case TRIGHT: heading -= 1.5; break;
        case TLEFT_IN: orbit(-1); break;
        case TRIGHT_IN: orbit(1); break;
        case SLEFT: step(0, 0.01); break;
        case SRIGHT: step(0, -0.01); break;
        case L_SLANT_F: step(0.014, 0.014); break;
        case R_SLANT_F: step(0.014, -0.014); break;
        case KICK: if (atFoot) moveBall(3, 0); break;
        // The side kicks swing the kicking leg out: the right one sends the
        // ball to the right (-y), the left one to the left.
        case RO_KICK: if (atFoot) moveBall(0, -2); break;
        case LO_KICK: if (atFoot) moveBall(0, 2); break;
        case HEELKICK: moveBall(-2, 0); break;
        }
        // Walking into the ball pushes it ahead.
        toBody(bx, by, fx, fy);
        if (fx > -0.05 && fx < 0.12 && std::fabs(fy) < 0.1) moveBall(0.12 - fx, 0);

        double target = tacticsHoldTheHead ? pan + headCommand : ballBearing();
        double turn = std::clamp(target - pan, -10.0, 10.0);
        pan = std::clamp(pan + turn, -120.0, 120.0);
        ++time;
    }
};

TEST(Engagement, DefenderEngagesKicksAndReturnsHome) {
    for (const Court& court : kCourts) {
        SCOPED_TRACE(court.name);
        Rig rig;
        World world{court.roles};
        CourtState& c = rig.state(court);

        bool homeFirst = false, kicked = false, retreated = false, homeAgain = false;
        int engaged = 0;
        for (int i = 0; i < 4000 && !homeAgain; ++i) {
            const bool hold = c.fake == CourtState::phase1 ||
                              (c.fake == CourtState::phase3 && c.defence == Mode::FRIEND);
            const CourtState::fakerStart before = c.fake;
            int act = rig.cycle(court, world.message());
            ASSERT_TRUE((act >= STOP && act <= DRIBBLE) || (act >= BACK && act <= R_SLANT_F) ||
                        (act >= KICK && act <= HEELKICK))
                << act;
            if (before == CourtState::phase1 && c.fake == CourtState::phase2) {
                // Waiting only where home is: 10 m from the far goal line, 4 m in.
                EXPECT_NEAR(world.x, -4, 0.25);
                EXPECT_NEAR(world.y, 0, 0.25);
                if (kicked) homeAgain = true; else homeFirst = true;
            }
            if (c.fake == CourtState::phase3 && before != CourtState::phase3) ++engaged;
            if (act == KICK) kicked = true;
            if (kicked && before == CourtState::phase3 && c.fake == CourtState::phase1)
                retreated = true;
            world.apply(act, rig.agent.angleMap["hj1"], hold);
        }
        EXPECT_TRUE(homeFirst);
        EXPECT_GE(engaged, 1);
        EXPECT_TRUE(kicked);
        EXPECT_GT(world.bx, 0.5);   // the kick sent the ball towards the far goal
        EXPECT_TRUE(retreated);
        EXPECT_TRUE(homeAgain);
    }
}

// ---------------------------------------------------------------- readings that are not numbers

bool isTacticsAction(int act) {
    return (act >= STOP && act <= DRIBBLE) || (act >= BACK && act <= R_SLANT_F) ||
           (act >= KICK && act <= HEELKICK);
}

TEST(NonFiniteReadings, NeverReachTheWireAndDoNotStick) {
    const double nan = std::nan(""), inf = HUGE_VAL;
    Scene bad;
    bad.pan = nan;
    bad.tilt = inf;
    bad.ballD = nan;
    bad.ballH = inf;
    bad = bad.farGoal(inf, nan, -inf).mark(FarLeftFlag, nan, 20).mark(FarRightFlag, 0, inf)
              .opponent(nan, inf, 0);
    const Scene sane = ballAt(1, 0, 3).farGoal(10, 5, -5);

    struct Start { CourtState::fakerStart fake; CourtState::Deffence keep; Mode mode; };
    std::vector<Start> starts;
    for (auto keep : {CourtState::turn, CourtState::ACT1, CourtState::ACT2, CourtState::ACT3,
                      CourtState::ACT4})
        starts.push_back({CourtState::phase1, keep, Mode::TURN});
    starts.push_back({CourtState::phase2, CourtState::turn, Mode::TURN});
    for (Mode m : {Mode::ATACK, Mode::WITHDRAW, Mode::TURN, Mode::WALK, Mode::FRIEND, Mode::KICKER,
                   Mode::SIDEKICK, Mode::HEELKICKS, Mode::LAST, Mode::AXEL})
        starts.push_back({CourtState::phase3, CourtState::turn, m});

    for (const Court& court : kCourts) {
        for (const Start& start : starts) {
            SCOPED_TRACE(std::string(court.name) + " phase " + std::to_string(start.fake) +
                         " keep " + std::to_string(start.keep) + " mode " +
                         std::to_string(start.mode));
            Rig rig;
            CourtState& c = rig.state(court);
            c.fake = start.fake;
            c.keep = start.keep;
            c.defence = start.mode;
            c.old_getSeenMap = true;
            c.prev_Bal[0] = 0.4;
            for (int i = 0; i < 5; ++i) {
                EXPECT_TRUE(isTacticsAction(rig.cycle(court, bad)));
                std::string wire = rig.agent.nextAngle();
                EXPECT_EQ(wire.find("nan"), std::string::npos) << wire;
                EXPECT_EQ(wire.find("inf"), std::string::npos) << wire;
            }
            ASSERT_TRUE(std::isnan(c.prev_Bal[0]));   // the readings did get in
            // Sound readings again: the defender finds its way to the ball.
            c.fake = CourtState::phase3;
            bool walks = false;
            for (int i = 0; i < 300 && !walks; ++i) walks = rig.cycle(court, sane) == FORWARD;
            EXPECT_TRUE(walks);
        }
        // And the walk home reaches its waiting place.
        SCOPED_TRACE(std::string(court.name) + " home after bad flags");
        Rig rig;
        CourtState& c = rig.state(court);
        for (int i = 0; i < 3; ++i) rig.cycle(court, bad);
        Scene home = ballAt(5);
        home.marks = farFlags(4, 10, 0);
        c.fake = CourtState::phase1;
        rig.cycle(court, home);
        EXPECT_EQ(c.fake, CourtState::phase2);
        expectFinite(c);
    }
}

}  // namespace
