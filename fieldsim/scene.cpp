#include "scene.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace fieldsim {

const std::array<const char*, 21> kMonitorPlayModes = {
    "BeforeKickOff", "KickOff_Left", "KickOff_Right", "PlayOn", "KickIn_Left", "KickIn_Right",
    "corner_kick_left", "corner_kick_right", "goal_kick_left", "goal_kick_right", "offside_left",
    "offside_right", "GameOver", "Goal_Left", "Goal_Right", "free_kick_left", "free_kick_right",
    "direct_free_kick_left", "direct_free_kick_right", "pass_left", "pass_right",
};

int monitorPlayModeIndex(PlayMode m) {
    const char* name = playModeName(m);
    for (size_t i = 0; i < kMonitorPlayModes.size(); ++i)
        if (std::strcmp(kMonitorPlayModes[i], name) == 0) return static_cast<int>(i);
    return 0;
}

namespace {

// Numbers as the real server writes them: six significant digits, what
// printf's %g writes. to_chars with a precision is specified to write just
// that, at a fraction of snprintf's cost (a scene of 22 robots holds some
// 8,000 numbers).
void num(std::string& out, double v) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::isfinite(v) ? v : 0.0,
                                         std::chars_format::general, 6);
    if (ec != std::errc()) {
        out += '0';
        return;
    }
    out.append(buf, static_cast<size_t>(end - buf));
}

void item(std::string& out, const char* key, double v) {
    out += '(';
    out += key;
    out += ' ';
    num(out, v);
    out += ')';
}

// The mesh of a robot model rotated into the body's axes; the real server's
// constant, float rounding and all.
const char* const kMeshTurn =
    "(SLT -1 3.82137e-15 8.74228e-08 -0 8.74228e-08 4.37114e-08 1 0 0 1 -4.37114e-08 0 0 0 0 1)";
const char* const kIdentity = "(SLT 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1)";
// The field and sky meshes lie in their model files with y up.
const char* const kFieldTurn =
    "(SLT -1 -8.74228e-08 -3.82137e-15 0 0 -4.37114e-08 1 0 -8.74228e-08 1 4.37114e-08 -0 0 0 0 1)";
const char* const kGoalMeshTurn =
    "(SLT -4.37114e-08 1 4.37114e-08 0 0 -4.37114e-08 1 0 1 4.37114e-08 1.91069e-15 0";

// One body of the robot, in the real stream's order. {T} is the team's
// material (matLeft, matRight, matTeam before joining), {N} the number's
// (matNum1 ..., matNum before joining).
struct Part {
    int link;
    bool turned;          // the mesh sits in a child transform turning it into the body's axes
    const char* kind;     // StaticMesh or SMN
    const char* mesh;     // what follows the kind in a full scene
};
constexpr const char* kSphere = "(setVisible 1) (load StdUnitSphere) (sSc 0.01 0.01 0.01) (sMat matYellow)";
constexpr const char* kAnkle = "(setVisible 1) (load StdUnitSphere) (sSc 0.01 0.01 0.01) (sMat matRed)";
const Part kParts[] = {
    {kTorso, true, "StaticMesh", "(setVisible 1) (load models/naobody0.obj) (sSc 0.1 0.1 0.1)(resetMaterials {N} {T} matType0 naowhite)"},
    {kNeck, false, "SMN", "(setVisible 1) (load StdCapsule 0.015 0.08) (sSc 1 1 1) (sMat matDarkGrey)"},
    {kHead, true, "StaticMesh", "(setVisible 1) (load models/naohead.obj) (sSc 0.1 0.1 0.1)(resetMaterials {T} naoblack naogrey naowhite)"},
    {kRShoulder, false, "SMN", kSphere},
    {kRUpperArm, false, "StaticMesh", "(setVisible 1) (load models/rupperarm0.obj) (sSc 0.07 0.07 0.07)(resetMaterials {T} matType0 naowhite)"},
    {kRElbow, false, "SMN", kSphere},
    {kRLowerArm, false, "StaticMesh", "(setVisible 1) (load models/rlowerarm.obj) (sSc 0.05 0.05 0.05)(resetMaterials {T} naowhite)"},
    {kLShoulder, false, "SMN", kSphere},
    {kLUpperArm, false, "StaticMesh", "(setVisible 1) (load models/lupperarm0.obj) (sSc 0.07 0.07 0.07)(resetMaterials {T} matType0 naowhite)"},
    {kLElbow, false, "SMN", kSphere},
    {kLLowerArm, false, "StaticMesh", "(setVisible 1) (load models/llowerarm.obj) (sSc 0.05 0.05 0.05)(resetMaterials {T} naowhite)"},
    {kRHip1, false, "SMN", kSphere},
    {kRHip2, false, "SMN", kSphere},
    {kRThigh, false, "StaticMesh", "(setVisible 1) (load models/rthigh.obj) (sSc 0.07 0.07 0.07)(resetMaterials {N} {T} naowhite)"},
    {kRShank, false, "StaticMesh", "(setVisible 1) (load models/rshank0.obj) (sSc 0.08 0.08 0.08)(resetMaterials {T} matType0 naowhite)"},
    {kRAnkle, false, "SMN", kAnkle},
    {kRFoot, false, "StaticMesh", "(setVisible 1) (load models/rfoot.obj) (sSc 0.08 0.08 0.08)(resetMaterials {T} naowhite)"},
    {kLHip1, false, "SMN", kSphere},
    {kLHip2, false, "SMN", kSphere},
    {kLThigh, false, "StaticMesh", "(setVisible 1) (load models/lthigh.obj) (sSc 0.07 0.07 0.07)(resetMaterials {T} naowhite)"},
    {kLShank, false, "StaticMesh", "(setVisible 1) (load models/lshank0.obj) (sSc 0.08 0.08 0.08)(resetMaterials {T} matType0 naowhite)"},
    {kLAnkle, false, "SMN", kAnkle},
    {kLFoot, false, "StaticMesh", "(setVisible 1) (load models/lfoot.obj) (sSc 0.08 0.08 0.08)(resetMaterials {T} naowhite)"},
};
static_assert(sizeof kParts / sizeof kParts[0] == kLinkCount, "every body of the robot is in the stream");

// The torso's second child: the selection marker monitors draw under a
// robot picked by the user, hidden otherwise.
const char* const kSelection =
    "(nd TRF (SLT 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1)(nd SMN (setVisible 0) (setTransparent) (load StdUnitCylinder 1 1) "
    "(sSc 0.2 0.2 0.02) (sMat matSelect)))";

std::string materials(const char* mesh, const SceneRobot& r) {
    std::string team = !r.joined ? "matTeam" : r.side == Side::Left ? "matLeft" : "matRight";
    std::string number = r.joined ? "matNum" + std::to_string(r.unum) : "matNum";
    std::string out(mesh);
    for (size_t p; (p = out.find("{T}")) != std::string::npos;) out.replace(p, 3, team);
    for (size_t p; (p = out.find("{N}")) != std::string::npos;) out.replace(p, 3, number);
    return out;
}

// A body's transform in the model's axes (x to the robot's right, y forward,
// z up), column-major as SimSpark writes it. Our bodies face their own +x.
std::array<double, 16> bodyMatrix(const Pose& p) {
    const double* R = p.R;
    return {-R[1], -R[4], -R[7], 0, R[0], R[3], R[6], 0, R[2], R[5], R[8], 0, p.pos.x, p.pos.y, p.pos.z, 1};
}

std::array<double, 16> plainMatrix(const Pose& p) {
    const double* R = p.R;
    return {R[0], R[3], R[6], 0, R[1], R[4], R[7], 0, R[2], R[5], R[8], 0, p.pos.x, p.pos.y, p.pos.z, 1};
}

void slt(std::string& out, const std::array<double, 16>& m) {
    out += "(SLT";
    for (double v : m) {
        out += ' ';
        num(out, v);
    }
    out += ')';
}

// An unrotated transform at (x, y, z).
void at(std::string& out, double x, double y, double z) {
    slt(out, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1});
}

// The partial-scene form of the static part: lights, field, sky, goals,
// walls, corner flags and the 21 field lines never move.
std::string staticPartial() {
    std::string s = "(nd(nd))(nd(nd))(nd(nd StaticMesh))(nd(nd StaticMesh))";
    for (int g = 0; g < 2; ++g) s += "(nd(nd(nd StaticMesh))(nd)(nd)(nd)(nd)(nd)(nd))";
    for (int w = 0; w < 4; ++w) s += "(nd(nd SMN))";
    for (int i = 0; i < 4 + 21; ++i) s += "(nd)";
    return s;
}

}  // namespace

SceneWriter::SceneWriter(const FieldGeometry& field, const RefereeConfig& rules) : field_(field), rules_(rules) {}

bool SceneWriter::robotsChanged(const SceneState& s) const {
    if (s.robots.size() != sent_.size()) return true;
    for (size_t i = 0; i < sent_.size(); ++i) {
        const SceneRobot& r = s.robots[i];
        const Sent& w = sent_[i];
        if (r.key != w.key || r.joined != w.joined || (r.joined && (r.side != w.side || r.unum != w.unum)))
            return true;
    }
    return false;
}

void SceneWriter::header(std::string& out, const SceneState& s, bool full) {
    const int mode = monitorPlayModeIndex(s.mode);
    out += '(';
    if (full) {
        const FieldGeometry& f = field_;
        item(out, "FieldLength", f.length);
        item(out, "FieldWidth", f.width);
        item(out, "FieldHeight", 40);
        item(out, "GoalWidth", f.goalWidth);
        item(out, "GoalDepth", f.goalDepth);
        item(out, "GoalHeight", f.goalHeight);
        item(out, "BorderSize", 0);
        item(out, "FreeKickDistance", 2);
        item(out, "WaitBeforeKickOff", rules_.kickOffAfter);
        item(out, "AgentRadius", 0.4);
        item(out, "BallRadius", f.ballRadius);
        item(out, "BallMass", f.ballMass);
        item(out, "RuleGoalPauseTime", rules_.goalPause);
        item(out, "RuleKickInPauseTime", 1);
        item(out, "RuleHalfTime", rules_.halfTime);
        item(out, "PassModeMinOppBallDist", 1);
        item(out, "PassModeDuration", 4);
        out += "(play_modes";
        for (const char* m : kMonitorPlayModes) {
            out += ' ';
            out += m;
        }
        out += ')';
    }
    item(out, "time", std::round(s.gameTime * 1e6) / 1e6);
    if (!s.teamLeft.empty() && (full || s.teamLeft != lastTeamLeft_)) out += "(team_left " + s.teamLeft + ")";
    if (!s.teamRight.empty() && (full || s.teamRight != lastTeamRight_)) out += "(team_right " + s.teamRight + ")";
    if (full || s.half != lastHalf_) item(out, "half", s.half);
    if (full || s.scoreLeft != lastScoreLeft_) item(out, "score_left", s.scoreLeft);
    if (full || s.scoreRight != lastScoreRight_) item(out, "score_right", s.scoreRight);
    if (full || mode != lastMode_) item(out, "play_mode", mode);
    out += ')';
    lastTeamLeft_ = s.teamLeft;
    lastTeamRight_ = s.teamRight;
    lastHalf_ = s.half;
    lastScoreLeft_ = s.scoreLeft;
    lastScoreRight_ = s.scoreRight;
    lastMode_ = mode;
}

std::string SceneWriter::full(const SceneState& s) {
    std::string out;
    out.reserve(5000 + 6000 * s.robots.size());
    header(out, s, true);
    out += "(RSG 0 1)(";
    out += "(nd TRF (SLT 1 0 0 0 0 1 0 0 0 0 1 0 -10 10 10 1)(nd Light (setDiffuse 1 1 1 1) (setAmbient 0.8 0.8 0.8 1) "
           "(setSpecular 0.1 0.1 0.1 1)))";
    out += "(nd TRF (SLT 1 0 0 0 0 1 0 0 0 0 1 0 10 -10 10 1)(nd Light (setDiffuse 1 1 1 1) (setAmbient 0 0 0 1) "
           "(setSpecular 0.1 0.1 0.1 1)))";
    out += std::string("(nd TRF ") + kFieldTurn +
           "(nd StaticMesh (setVisible 1) (load models/naosoccerfield.obj) (sSc 1 1 1)(resetMaterials "
           "None_rcs-naofield.png)))";
    out += std::string("(nd TRF ") + kFieldTurn +
           "(nd StaticMesh (setVisible 1) (load models/skybox.obj) (sSc 10 10 10)(resetMaterials "
           "Material_skyrender_0001.tif Material_skyrender_0002.tif Material_skyrender_0003.tif "
           "Material_skyrender_0004.tif Material_skyrender_0005.tif Material_skyrender_0006.tif)))";

    // The goals: net mesh, then the boxes of its sides, back, roof and posts.
    const FieldGeometry& f = field_;
    const double gx = f.length / 2 + f.goalDepth / 2, gz = f.goalHeight / 2;
    for (int g = 0; g < 2; ++g) {
        out += "(nd TRF ";
        if (g == 0) at(out, -gx, 0, gz);
        else slt(out, {-1, -8.74228e-08, -0.0, -0.0, 8.74228e-08, -1, 0, 0, 0, 0, 1, 0, gx, 0, gz, 1});
        out += "(nd TRF ";
        out += kGoalMeshTurn;
        out += ' ';
        num(out, f.goalDepth / 2);
        out += " 0 ";
        num(out, -gz);
        out += " 1)(nd StaticMesh (setVisible 1) (setTransparent) (load models/";
        out += g == 0 ? "leftsoccergoal.obj" : "rightsoccergoal.obj";
        out += ") (sSc ";
        num(out, f.goalWidth + 0.08);
        out += ' ';
        num(out, f.goalHeight + 0.08);
        out += ' ';
        num(out, f.goalDepth + 0.08);
        out += ")(resetMaterials naogoalnet white)))";
        const double side = f.goalWidth / 2 + 0.02;
        const double boxes[6][3] = {{0, -side, 0},
                                    {0, side, 0},
                                    {-(f.goalDepth / 2 - 0.02), 0, 0},
                                    {0, 0, gz + 0.02},
                                    {f.goalDepth / 2, f.goalWidth / 2, gz},
                                    {f.goalDepth / 2, -f.goalWidth / 2, gz}};
        for (const auto& b : boxes) {
            out += "(nd TRF ";
            at(out, b[0], b[1], b[2]);
            out += ')';
        }
        out += ')';
    }
    // The walls around the field, as the recorded 12 x 8 scene has them.
    const double walls[4][5] = {{-9.996, 0, 1, 21, 1}, {9.996, 0, 1, 21, 1}, {0, 10, 20.992, 1, 1}, {0, -10, 20.992, 1, 1}};
    for (const auto& w : walls) {
        out += "(nd TRF ";
        at(out, w[0], w[1], 0);
        out += "(nd SMN (setVisible 1) (load StdUnitBox) (sSc ";
        num(out, w[2]);
        out += ' ';
        num(out, w[3]);
        out += ' ';
        num(out, w[4]);
        out += ") (sMat matGrey)))";
    }
    // Corner flags, then the 21 field lines (transforms without a mesh).
    const double fx = f.length / 2, fy = f.width / 2;
    const double flags[4][2] = {{-fx, fy}, {-fx, -fy}, {fx, fy}, {fx, -fy}};
    for (const auto& p : flags) {
        out += "(nd TRF ";
        at(out, p[0], p[1], 0);
        out += ')';
    }
    for (int i = 0; i < 21; ++i) out += std::string("(nd TRF ") + kIdentity + ")";

    ballSent_ = plainMatrix(s.ball);
    out += "(nd TRF ";
    slt(out, ballSent_);
    out += "(nd StaticMesh (setVisible 1) (load models/soccerball.obj) (sSc ";
    for (int i = 0; i < 3; ++i) {
        if (i) out += ' ';
        num(out, f.ballRadius);
    }
    out += ")(resetMaterials soccerball_rcs-soccerball.png)))";

    sent_.assign(s.robots.size(), Sent{});
    for (size_t i = 0; i < s.robots.size(); ++i) robotFull(out, s.robots[i], sent_[i]);
    out += ')';
    visibilityDue_ = true;
    return out;
}

void SceneWriter::robotFull(std::string& out, const SceneRobot& r, Sent& sent) {
    sent.key = r.key;
    sent.joined = r.joined;
    sent.side = r.side;
    sent.unum = r.unum;
    out += std::string("(nd TRF ") + kIdentity;
    for (const Part& p : kParts) {
        Matrix& m = sent.links[p.link];
        m = bodyMatrix(r.links[p.link]);
        out += "(nd TRF ";
        slt(out, m);
        std::string mesh = std::string("(nd ") + p.kind + " " + materials(p.mesh, r) + ")";
        if (p.turned) mesh = std::string("(nd TRF ") + kMeshTurn + mesh + ")";
        out += mesh;
        if (p.link == kTorso) out += kSelection;
        out += ')';
    }
    out += ')';
}

void SceneWriter::moved(std::string& out, const Matrix& m, Matrix& last) {
    bool changed = false;
    for (size_t i = 0; i < m.size() && !changed; ++i) changed = std::fabs(m[i] - last[i]) > kResendThreshold;
    if (!changed) return;
    last = m;
    out += ' ';
    slt(out, m);
}

std::string SceneWriter::partial(const SceneState& s) {
    std::string out;
    out.reserve(1000 + 3000 * s.robots.size());
    header(out, s, false);
    out += "(RDS 0 1)(";
    out += staticPartial();
    out += "(nd";
    moved(out, plainMatrix(s.ball), ballSent_);
    out += "(nd StaticMesh))";
    for (size_t i = 0; i < s.robots.size() && i < sent_.size(); ++i) robotPartial(out, s.robots[i], sent_[i]);
    out += ')';
    visibilityDue_ = false;
    return out;
}

void SceneWriter::robotPartial(std::string& out, const SceneRobot& r, Sent& sent) {
    // The first partial scene after a full one repeats every robot mesh's
    // visibility, as the real server's does.
    const bool vis = visibilityDue_;
    out += "(nd";
    for (const Part& p : kParts) {
        out += "(nd";
        moved(out, bodyMatrix(r.links[p.link]), sent.links[p.link]);
        out += p.turned ? "(nd(nd " : "(nd ";
        out += p.kind;
        if (vis) out += " (setVisible 1)";
        out += p.turned ? "))" : ")";
        if (p.link == kTorso) out += vis ? "(nd(nd SMN (setVisible 0)))" : "(nd(nd SMN))";
        out += ')';
    }
    out += ')';
}

}  // namespace fieldsim
