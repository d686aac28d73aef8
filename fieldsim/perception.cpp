#include "perception.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace fieldsim {

namespace {
constexpr double kRadToDeg = 180.0 / kPi;

// A fixed offset of each robot's camera (not measured: reading-to-reading
// noise does not show it).
constexpr double kCalibrationError = 0.004;   // metres, each axis

struct PartName {
    BodyPart part;
    const char* name;
};
// Head first, as the real server lists them; a robot never sees its own head.
constexpr PartName kPartNames[] = {
    {BodyPart::Head, "head"},       {BodyPart::RLowerArm, "rlowerarm"}, {BodyPart::LLowerArm, "llowerarm"},
    {BodyPart::RFoot, "rfoot"},     {BodyPart::LFoot, "lfoot"},
};
static_assert(std::size(kPartNames) == static_cast<size_t>(BodyPart::LFoot) + 1, "a name for every body part");
// Where each limb's joints start in kJoints.
constexpr int kHeadYaw = 0, kHeadPitch = 1, kLArmFirst = 2, kRArmFirst = 6, kLLegFirst = 10, kRLegFirst = 16;
}  // namespace

Polar toPolar(const Pose& cam, const Vec3& p) {
    const double dx = p.x - cam.pos.x, dy = p.y - cam.pos.y, dz = p.z - cam.pos.z;
    // Into the camera frame: the columns of R are its forward, left and up axes.
    const double* R = cam.R;
    const double fx = R[0] * dx + R[3] * dy + R[6] * dz;
    const double ly = R[1] * dx + R[4] * dy + R[7] * dz;
    const double uz = R[2] * dx + R[5] * dy + R[8] * dz;
    Polar out;
    out.dist = std::sqrt(fx * fx + ly * ly + uz * uz);
    out.hDeg = std::atan2(ly, fx) * kRadToDeg;
    out.vDeg = std::atan2(uz, std::sqrt(fx * fx + ly * ly)) * kRadToDeg;
    return out;
}

bool inFieldOfView(const Polar& p, double fovHDeg, double fovVDeg) {
    return std::fabs(p.hDeg) <= fovHDeg / 2 && std::fabs(p.vDeg) <= fovVDeg / 2;
}

std::array<Landmark, 8> landmarks(const FieldGeometry& f) {
    const double x = f.length / 2, y = f.width / 2, g = f.goalWidth / 2, h = f.goalHeight;
    return {{
        {"G1L", {-x, g, h}},  {"G2L", {-x, -g, h}}, {"G2R", {x, -g, h}}, {"G1R", {x, g, h}},
        {"F1L", {-x, y, 0}},  {"F2L", {-x, -y, 0}}, {"F1R", {x, y, 0}},  {"F2R", {x, -y, 0}},
    }};
}

namespace {
// What printf's %.3f writes for v (not nan or inf) when |v| < 2^43: the
// exact binary value rounded to thousandths, a half to the even one, and the
// sign of a negative value that rounds to zero kept. Integer arithmetic on
// the mantissa: no rounding of its own, and a tenth of to_chars' cost.
// Returns the length written, 0 when v is too large for it.
size_t fixed3(double v, char* out) {
    int e = 0;
    const double f = std::frexp(std::fabs(v), &e);   // |v| = f * 2^e, f in [0.5, 1)
    if (e > 43) return 0;
    const uint64_t m = static_cast<uint64_t>(std::ldexp(f, 53));   // |v| = m / 2^(53 - e), exactly
    const int shift = 53 - e;                                       // at least 10
    const uint64_t t = m * 1000;                                    // below 2^63
    uint64_t q = 0;                                                 // thousandths
    if (shift < 64) {
        q = t >> shift;
        const uint64_t rem = t & ((uint64_t{1} << shift) - 1), half = uint64_t{1} << (shift - 1);
        if (rem > half || (rem == half && (q & 1))) ++q;
    }   // else |v| * 1000 < 1/2: zero
    char digits[24];
    int n = 0;
    uint64_t whole = q / 1000;
    const unsigned frac = static_cast<unsigned>(q % 1000);
    do {
        digits[n++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole > 0);
    size_t len = 0;
    if (std::signbit(v)) out[len++] = '-';
    while (n > 0) out[len++] = digits[--n];
    out[len++] = '.';
    out[len++] = static_cast<char>('0' + frac / 100);
    out[len++] = static_cast<char>('0' + frac / 10 % 10);
    out[len++] = static_cast<char>('0' + frac % 10);
    return len;
}
}  // namespace

void PerceptionText::num(double v) {
    // What printf's %.3f writes (the real server's format, -0.000
    // included), without the cost of a format string; this runs a few
    // hundred times per message.
    char buf[48];
    if (!std::isfinite(v)) v = 0;
    if (const size_t len = fixed3(v, buf)) {
        s_.append(buf, len);
        return;
    }
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    if (ec != std::errc()) {
        s_ += "0.000";
        return;
    }
    s_.append(buf, static_cast<size_t>(end - buf));
}

void PerceptionText::vec(const char* tag, const Vec3& v) {
    s_ += '(';
    s_ += tag;
    s_ += ' ';
    num(v.x);
    s_ += ' ';
    num(v.y);
    s_ += ' ';
    num(v.z);
    s_ += ')';
}

void PerceptionText::pol(const Polar& p) { vec("pol", Vec3{p.dist, p.hDeg, p.vDeg}); }

void PerceptionText::time(double now) {
    s_ += "(time (now ";
    num(now);
    s_ += "))";
}

void PerceptionText::gameState(int unum, Side side, int sl, int sr, double t, const char* mode, Side kickOff,
                               const Teams& teams) {
    s_ += "(GS ";
    if (unum > 0) {
        s_ += "(unum " + std::to_string(unum) + ") (team ";
        s_ += sideName(side);
        s_ += ") ";
    }
    s_ += "(sl " + std::to_string(sl) + ") (sr " + std::to_string(sr) + ") (t ";
    num(t);
    s_ += ") (pm ";
    s_ += mode;
    s_ += ") (k ";
    s_ += sideName(kickOff);
    // Team information: per player its number, penalty state and a time
    // that counts down as the negated game time (0.000, not -0.000, before
    // the kick-off). Some real-server runs show a 30-digit constant there
    // instead; that is a fault of theirs and not copied.
    s_ += ") (ti ";
    for (const std::vector<int>* team : {&teams.left, &teams.right}) {
        s_ += '(';
        for (size_t i = 0; i < team->size(); ++i) {
            if (i) s_ += ' ';
            s_ += '(' + std::to_string((*team)[i]) + " penalty_none ";
            num(0.0 - t);
            s_ += ')';
        }
        s_ += team == &teams.left ? ") " : ")";
    }
    s_ += "))";
}

void PerceptionText::hear(const Heard& h, double gameTime) {
    s_ += "(hear ";
    s_ += h.team;
    s_ += ' ';
    num(gameTime);
    s_ += ' ';
    if (h.self) s_ += "self";
    else num(h.dirDeg);
    s_ += ' ';
    s_ += h.message;
    s_ += ')';
}

void PerceptionText::gyro(const Vec3& r) {
    s_ += "(GYR (n torso) ";
    vec("rt", r);
    s_ += ')';
}

void PerceptionText::accelerometer(const Vec3& a) {
    s_ += "(ACC (n torso) ";
    vec("a", a);
    s_ += ')';
}

void PerceptionText::joint(const char* name, double deg) {
    s_ += "(HJ (n ";
    s_ += name;
    s_ += ") (ax ";
    num(deg);
    s_ += "))";
}

void PerceptionText::beginSee() { s_ += "(See"; }

void PerceptionText::seen(const char* name, const Polar& p) {
    s_ += " (";
    s_ += name;
    s_ += ' ';
    pol(p);
    s_ += ')';
}

void PerceptionText::beginPlayer(const std::string& team, int id) {
    s_ += " (P (team " + team + ") (id " + std::to_string(id) + ")";
}

void PerceptionText::part(const char* name, const Polar& p) { seen(name, p); }
void PerceptionText::endPlayer() { s_ += ')'; }
void PerceptionText::endSee() { s_ += ')'; }

void PerceptionText::foot(const char* name, const FootSensor& f) {
    if (!f.touching) return;
    s_ += "(FRP (n ";
    s_ += name;
    s_ += ") ";
    vec("c", f.c);
    s_ += ' ';
    vec("f", f.f);
    s_ += ')';
}

Vec3 VisionNoise::calibration() {
    std::uniform_real_distribution<double> u(-kCalibrationError, kCalibrationError);
    Vec3 v;
    v.x = u(rng_);
    v.y = u(rng_);
    v.z = u(rng_);
    return v;
}

Polar VisionNoise::apply(const Polar& p) {
    Polar out = p;
    out.dist += p.dist * kSigmaDistPerMetre * gauss_(rng_);
    out.hDeg += kSigmaHDeg * gauss_(rng_);
    out.vDeg += kSigmaVDeg * gauss_(rng_);
    if (out.dist < 0) out.dist = 0;
    return out;
}

void SensedWorld::read(const World& world) {
    field_ = world.field();
    ball_ = world.ballPos();
    robots_.resize(static_cast<size_t>(world.robotCount()));
    for (int r = 0; r < world.robotCount(); ++r) {
        Robot& s = robots_[static_cast<size_t>(r)];
        s.onField = world.hasRobot(r);
        if (!s.onField) continue;
        for (int j = 0; j < kJointCount; ++j) s.jointDeg[j] = world.jointAngleDeg(r, j);
        s.gyro = world.gyroDegPerSec(r);
        s.acc = world.accelerometer(r);
        s.feet[0] = world.foot(r, true);
        s.feet[1] = world.foot(r, false);
        s.camera = world.cameraPose(r);
        for (const PartName& part : kPartNames) s.parts[static_cast<int>(part.part)] = world.bodyPartPos(r, part.part);
    }
}

const SensedWorld::Robot* SensedWorld::get(int r) const {
    if (r < 0 || r >= static_cast<int>(robots_.size()) || !robots_[static_cast<size_t>(r)].onField) return nullptr;
    return &robots_[static_cast<size_t>(r)];
}

double SensedWorld::jointAngleDeg(int r, int joint) const {
    const Robot* s = get(r);
    return s && joint >= 0 && joint < kJointCount ? s->jointDeg[joint] : 0;
}
Vec3 SensedWorld::gyroDegPerSec(int r) const { return get(r) ? get(r)->gyro : Vec3{}; }
Vec3 SensedWorld::accelerometer(int r) const { return get(r) ? get(r)->acc : Vec3{}; }
FootSensor SensedWorld::foot(int r, bool left) const { return get(r) ? get(r)->feet[left ? 0 : 1] : FootSensor{}; }
// World gives the identity pose at the origin for a robot not on the field.
Pose SensedWorld::cameraPose(int r) const { return get(r) ? get(r)->camera : Pose{}; }
Vec3 SensedWorld::bodyPartPos(int r, BodyPart part) const {
    return get(r) ? get(r)->parts[static_cast<int>(part)] : Vec3{};
}

namespace {
// One writer for the live world and for a copy of it.
template <class Sensed>
void writeFrom(PerceptionText& out, const Sensed& world, const AgentInfo& self,
               const std::vector<const AgentInfo*>& everyone, const GameInfo& game, bool withVision,
               const VisionConfig& vision, VisionNoise* noise) {
    const int r = self.robot;
    // Players in the order the real server lists them: the left team first,
    // then by number.
    std::vector<const AgentInfo*> players;
    PerceptionText::Teams teams;
    for (const AgentInfo* a : everyone)
        if (a->unum > 0) players.push_back(a);
    std::sort(players.begin(), players.end(), [](const AgentInfo* a, const AgentInfo* b) {
        return std::make_pair(a->side != Side::Left, a->unum) < std::make_pair(b->side != Side::Left, b->unum);
    });
    for (const AgentInfo* a : players) (a->side == Side::Left ? teams.left : teams.right).push_back(a->unum);

    out.clear();
    out.time(game.now);
    out.gameState(self.announce ? self.unum : 0, self.side, game.scoreLeft, game.scoreRight, game.gameTime,
                  playModeName(game.mode), game.kickOff, teams);
    for (const Heard& h : self.heard) out.hear(h, game.gameTime);
    out.gyro(world.gyroDegPerSec(r));
    out.accelerometer(world.accelerometer(r));
    out.joint(kJoints[kHeadYaw].perceptor, world.jointAngleDeg(r, kHeadYaw));
    out.joint(kJoints[kHeadPitch].perceptor, world.jointAngleDeg(r, kHeadPitch));

    if (withVision) {
        Pose cam = world.cameraPose(r);
        if (noise) {
            cam.pos.x += self.calibration.x;
            cam.pos.y += self.calibration.y;
            cam.pos.z += self.calibration.z;
        }
        // Decide visibility on the true position, then add the noise, so an
        // object does not flicker at the edge because of noise alone.
        auto look = [&](const Vec3& p, Polar& seenAs) {
            const Polar truth = toPolar(cam, p);
            if (!inFieldOfView(truth, vision.fovHDeg, vision.fovVDeg)) return false;
            seenAs = noise ? noise->apply(truth) : truth;
            return true;
        };
        out.beginSee();
        Polar p;
        for (const Landmark& m : landmarks(world.field()))
            if (look(m.pos, p)) out.seen(m.name, p);
        if (look(world.ballPos(), p)) out.seen("B", p);
        // The robot sees its own lower arms and feet (never its head) as a
        // player of its own team, as the real server lists them.
        for (const AgentInfo* other : players) {
            bool open = false;
            for (const PartName& part : kPartNames) {
                if (other->robot == r && part.part == BodyPart::Head) continue;
                if (!look(world.bodyPartPos(other->robot, part.part), p)) continue;
                if (!open) out.beginPlayer(other->team, other->unum);
                open = true;
                out.part(part.name, p);
            }
            if (open) out.endPlayer();
        }
        out.endSee();
    }
    // Arms and legs, right before left, each foot's sensor before its last joint.
    for (int j = kRArmFirst; j < kRArmFirst + 4; ++j) out.joint(kJoints[j].perceptor, world.jointAngleDeg(r, j));
    for (int j = kLArmFirst; j < kLArmFirst + 4; ++j) out.joint(kJoints[j].perceptor, world.jointAngleDeg(r, j));
    for (int j = kRLegFirst; j < kRLegFirst + 5; ++j) out.joint(kJoints[j].perceptor, world.jointAngleDeg(r, j));
    out.foot("rf", world.foot(r, false));
    out.joint(kJoints[kRLegFirst + 5].perceptor, world.jointAngleDeg(r, kRLegFirst + 5));
    for (int j = kLLegFirst; j < kLLegFirst + 5; ++j) out.joint(kJoints[j].perceptor, world.jointAngleDeg(r, j));
    out.foot("lf", world.foot(r, true));
    out.joint(kJoints[kLLegFirst + 5].perceptor, world.jointAngleDeg(r, kLLegFirst + 5));
}

}  // namespace

void writePerception(PerceptionText& out, const World& world, const AgentInfo& self,
                     const std::vector<const AgentInfo*>& everyone, const GameInfo& game,
                     bool withVision, const VisionConfig& vision, VisionNoise* noise) {
    writeFrom(out, world, self, everyone, game, withVision, vision, noise);
}

void writePerception(PerceptionText& out, const SensedWorld& world, const AgentInfo& self,
                     const std::vector<const AgentInfo*>& everyone, const GameInfo& game,
                     bool withVision, const VisionConfig& vision, VisionNoise* noise) {
    writeFrom(out, world, self, everyone, game, withVision, vision, noise);
}

}  // namespace fieldsim
