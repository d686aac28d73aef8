#include "world_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <Eigen/Dense>

#include "units.h"

namespace team {

namespace {

using std::string_view;
constexpr size_t npos = string_view::npos;

// ---------------------------------------------------------------- reading

// The number at p (skipping blanks); p moves past it.
double number(string_view s, size_t& p) {
    while (p < s.size() && s[p] == ' ') ++p;
    double v = 0;
    auto r = std::from_chars(s.data() + p, s.data() + s.size(), v);
    if (r.ec != std::errc()) return 0;
    p = static_cast<size_t>(r.ptr - s.data());
    return v;
}

// Where the item opened at p closes (the matching ')'), or the end.
size_t closing(string_view s, size_t p) {
    int depth = 0;
    for (size_t i = p; i < s.size(); ++i) {
        if (s[i] == '(') ++depth;
        else if (s[i] == ')' && --depth == 0) return i;
    }
    return s.size();
}

// The polar triple of "(pol d h v)" inside [p, end).
bool polar(string_view s, size_t p, size_t end, Polar& out) {
    size_t q = s.substr(0, end).find("(pol ", p);
    if (q == npos) return false;
    q += 5;
    out.d = number(s, q);
    out.h = number(s, q);
    out.v = number(s, q);
    return true;
}

int landmarkIndex(string_view name) {
    for (int i = 0; i < kLandmarks; ++i)
        if (name == kLandmarkNames[i]) return i;
    return -1;
}

void readPlayer(string_view s, size_t p, size_t end, string_view ownTeam, Perception& out) {
    if (out.players >= static_cast<int>(std::size(out.player))) return;
    SeenPlayer pl;
    bool havePart = false;
    for (size_t q = p; q < end;) {
        size_t open = s.find('(', q);
        if (open == npos || open >= end) break;
        size_t close = closing(s, open);
        string_view item = s.substr(open + 1, close - open - 1);
        size_t sp = item.find(' ');
        string_view key = item.substr(0, sp);
        string_view rest = sp == npos ? string_view() : item.substr(sp + 1);
        if (key == "team") {
            pl.ownTeam = rest == ownTeam;
        } else if (key == "id") {
            size_t k = 0;
            const double unum = number(rest, k);   // a broken one may be any number
            pl.unum = unum >= 0 && unum <= 99 ? static_cast<int>(unum) : 0;
        } else if (rest.substr(0, 5) == "(pol ") {
            Polar part;
            if (polar(s, open, close + 1, part) && (key == "head" || !havePart)) {
                pl.head = part;
                havePart = true;
            }
        }
        q = close + 1;
    }
    if (havePart) out.player[out.players++] = pl;
}

}  // namespace

void readPerception(string_view msg, string_view ownTeam, Perception& out) {
    out.vision = false;
    out.ballSeen = false;
    out.players = 0;
    out.heard = 0;
    out.side = 0;
    out.now = -1;
    out.gameTime = -1;
    for (bool& b : out.landmarkSeen) b = false;

    size_t p = msg.find("(now ");
    if (p != npos) {
        p += 5;
        out.now = number(msg, p);
    }
    size_t gs = msg.find("(GS ");
    size_t gsEnd = gs == npos ? npos : closing(msg, gs);
    if (gs != npos) {
        string_view g = msg.substr(gs, gsEnd - gs);
        size_t t = g.find("(t ");
        if (t != npos) {
            t += 3;
            out.gameTime = number(g, t);
        }
        if (g.find("(team left)") != npos) out.side = 1;
        if (g.find("(team right)") != npos) out.side = -1;
    }
    // Heard messages sit between the game state and the gyroscope.
    for (size_t h = msg.find("(hear "); h != npos; h = msg.find("(hear ", h + 1)) {
        size_t end = closing(msg, h);
        string_view item = msg.substr(h + 6, end - h - 6);
        size_t a = item.find(' ');
        if (a == npos) continue;
        string_view teamName = item.substr(0, a);
        size_t b = item.find(' ', a + 1);   // after the time
        if (b == npos) continue;
        size_t c = item.find(' ', b + 1);   // after the direction
        if (c == npos) continue;
        string_view dir = item.substr(b + 1, c - b - 1);
        string_view text = item.substr(c + 1);
        if (teamName != ownTeam || dir == "self" || out.heard >= 2 || text.size() >= out.heardText[0].size())
            continue;
        std::memcpy(out.heardText[out.heard].data(), text.data(), text.size());
        out.heardText[out.heard][text.size()] = '\0';
        ++out.heard;
    }
    size_t gyr = msg.find("(GYR ");
    if (gyr != npos) {
        size_t rt = msg.find("(rt ", gyr);
        if (rt != npos) {
            rt += 4;
            number(msg, rt);
            number(msg, rt);
            out.gyrZ = number(msg, rt);
        }
    }
    size_t acc = msg.find("(ACC ");
    out.upright = 1;
    out.forwardUp = 0;
    if (acc != npos) {
        size_t a = msg.find("(a ", acc);
        if (a != npos) {
            a += 3;
            const double ax = number(msg, a), ay = number(msg, a), az = number(msg, a);
            const double g = std::sqrt(ax * ax + ay * ay + az * az);
            if (g > 1) {
                out.upright = az / g;
                out.forwardUp = ay / g;   // the torso's frame: x right, y forward, z up
            }
        }
    }
    size_t see = msg.find("(See ");
    if (see == npos) return;
    out.vision = true;
    const size_t seeEnd = closing(msg, see);
    for (size_t q = see + 5; q < seeEnd;) {
        size_t open = msg.find('(', q);
        if (open == npos || open >= seeEnd) break;
        size_t close = closing(msg, open);
        size_t sp = msg.find(' ', open);
        string_view name = msg.substr(open + 1, (sp == npos ? close : std::min(sp, close)) - open - 1);
        if (name == "B") {
            out.ballSeen = polar(msg, open, close + 1, out.ball);
        } else if (name == "P") {
            readPlayer(msg, sp, close, ownTeam, out);
        } else if (int l = landmarkIndex(name); l >= 0) {
            out.landmarkSeen[l] = polar(msg, open, close + 1, out.landmark[l]);
        }
        q = close + 1;
    }
}

// ---------------------------------------------------------------- messages

namespace {
// 32 characters the server passes that no reader of the perception can take
// for a name: digits, lowercase letters without a d e i j m n o p t w, signs.
constexpr char kAlphabet[] = "0123456789bcfghklqrsuvxyz+-*/<=>";
static_assert(sizeof kAlphabet == 33, "32 characters");
constexpr char kTag = '~';   // first character: a message of this team's form

int symbolValue(char c) {
    const char* at = std::strchr(kAlphabet, c);
    return c != '\0' && at ? static_cast<int>(at - kAlphabet) : -1;
}
// Metres in steps of 5 cm from -25.6 m: two characters.
int quantise(double v) {
    const double q = (v + 25.6) / 0.05;   // nan, from a broken reading, goes to 0 with the too small
    return q > 1023 ? 1023 : q >= 0 ? static_cast<int>(std::lround(q)) : 0;
}
double dequantise(int q) { return q * 0.05 - 25.6; }
}  // namespace

std::string encode(const TeamMessage& m) {
    int values[kMessageLength - 2];   // the fields, between the tag and the check character
    int n = 0;
    auto two = [&](double v) {
        int q = quantise(v);
        values[n++] = q >> 5;
        values[n++] = q & 31;
    };
    values[n++] = std::clamp(m.unum, 0, 31);
    two(m.x);
    two(m.y);
    double h = std::fmod(m.heading, 360.0);
    if (h < 0) h += 360;
    values[n++] = static_cast<int>(std::lround(h / 11.25)) & 31;
    values[n++] = (m.fallen ? 1 : 0) | (m.ballKnown ? 2 : 0);
    two(m.ballX);
    two(m.ballY);
    values[n++] = std::clamp(m.ballAge / 5, 0, 31);
    std::string out(1, kTag);
    int sum = 0;
    for (int i = 0; i < n; ++i) {
        out += kAlphabet[values[i]];
        sum += values[i] * (i + 1);
    }
    out += kAlphabet[sum & 31];
    return out;
}

bool decode(std::string_view text, TeamMessage& m) {
    if (text.size() != kMessageLength || text[0] != kTag) return false;
    int v[kMessageLength - 1];
    int sum = 0;
    for (int i = 1; i < kMessageLength; ++i) {
        v[i - 1] = symbolValue(text[i]);
        if (v[i - 1] < 0) return false;
        if (i < kMessageLength - 1) sum += v[i - 1] * i;
    }
    if ((sum & 31) != v[kMessageLength - 2]) return false;
    if (v[0] < 1 || v[0] > kMaxPlayers) return false;
    m.unum = v[0];
    m.x = dequantise(v[1] << 5 | v[2]);
    m.y = dequantise(v[3] << 5 | v[4]);
    m.heading = v[5] * 11.25;
    if (m.heading > 180) m.heading -= 360;
    m.fallen = v[6] & 1;
    m.ballKnown = v[6] & 2;
    m.ballX = dequantise(v[7] << 5 | v[8]);
    m.ballY = dequantise(v[9] << 5 | v[10]);
    m.ballAge = v[11] * 5;
    return true;
}

// ---------------------------------------------------------------- geometry

Eigen::Vector2d FieldShape::landmark(int which, int side) const {
    const double x = halfLength, y = halfWidth, g = halfGoal;
    // Field frame: L on the left team's goal line (x < 0), 1 on the +y side.
    static constexpr int kSx[kLandmarks] = {-1, -1, 1, 1, -1, -1, 1, 1};
    static constexpr int kSy[kLandmarks] = {1, -1, 1, -1, 1, -1, 1, -1};
    static constexpr bool kPost[kLandmarks] = {true, true, true, true, false, false, false, false};
    Eigen::Vector2d f(kSx[which] * x, kSy[which] * (kPost[which] ? g : y));
    return side < 0 ? Eigen::Vector2d(-f) : f;
}

Eigen::Vector3d torsoVector(const Polar& p, double pan, double tilt) {
    const double h = rad(p.h), v = rad(p.v), a = rad(pan), b = rad(tilt);
    const Eigen::Vector3d cam(p.d * std::cos(v) * std::cos(h), p.d * std::cos(v) * std::sin(h), p.d * std::sin(v));
    // Tilt turns the camera's forward axis down for a negative angle; the
    // camera sits 0.065 m above the tilt axis, which is 0.09 m above the torso.
    const double cb = std::cos(b), sb = std::sin(b);
    const Eigen::Vector3d pitched(cb * cam.x() - sb * cam.z() - sb * 0.065, cam.y(),
                                  sb * cam.x() + cb * cam.z() + cb * 0.065 + 0.09);
    const double ca = std::cos(a), sa = std::sin(a);
    return {ca * pitched.x() - sa * pitched.y(), sa * pitched.x() + ca * pitched.y(), pitched.z()};
}

namespace {
// Measured on fieldsim's physics, steady walking (forward, left m/s) by action code 0-19.
constexpr double kWalkSpeed[] = {
    0, 0,  0.47, 0.03,  0.09, 0,  0.24, 0.01,  0.17, 0.04,  0.18, -0.02,  0.13, 0,  0.13, 0.02,
    -0.38, 0.04,  -0.12, 0,  -0.02, 0.02,  -0.02, -0.02,  0, 0.04,  0, -0.05,  0, 0.06,  0, -0.07,
    0.11, 0.05,  0.11, -0.05,  -0.10, 0.05,  -0.10, -0.05};
static_assert(std::size(kWalkSpeed) == 40, "two speeds for each walking action");

double wrap(double a) { return wrapRadians(a); }
double wrapDeg(double a) { return wrapDegrees(a); }
}  // namespace

Odometry gaitVelocity(int action) {
    if (action < 0 || action >= 20) return {};
    return {kWalkSpeed[2 * action], kWalkSpeed[2 * action + 1]};
}

// ---------------------------------------------------------------- the model

void WorldModel::placeAt(double x, double y, double heading) {
    pose_ = {x, y, rad(heading)};
    poseCov_.setZero();
    poseCov_.diagonal() << 0.05 * 0.05, 0.05 * 0.05, rad(10) * rad(10);
    publish();
}

void WorldModel::update(const Perception& p, double pan, double tilt, int walking, bool down, bool placed,
                        double beamX, double beamY, double beamHeading) {
    ++cycle;
    if (p.side != 0) side = p.side;
    if (p.gameTime >= 0) gameTime = p.gameTime;
    if (p.now >= 0) now = p.now;
    if (placed) {
        // The perception shows a beam two cycles after it is sent.
        const Eigen::Vector2d at(beamX, beamY);
        placedCycles_ = (at - placedAt_).norm() < 0.3 ? placedCycles_ + 1 : 0;
        if (placedCycles_ == 0) placedAt_ = at;
        placeAt(beamX, beamY, beamHeading);
    } else {
        placedCycles_ = 0;
        predict(walking, p.gyrZ, down);
    }
    // The ball rolls out in about 0.68 s times its speed.
    const double decay = std::exp(-kCycle / 0.68);
    ball_.head<2>() += ball_.tail<2>() * kCycle;
    ball_.tail<2>() *= decay;
    Eigen::Matrix4d F = Eigen::Matrix4d::Identity();
    F(0, 2) = F(1, 3) = kCycle;
    F(2, 2) = F(3, 3) = decay;
    ballCov_ = F * ballCov_ * F.transpose();
    ballCov_.diagonal() += Eigen::Vector4d(1e-6, 1e-6, 2e-4, 2e-4);
    ++ball.age;
    ++self.cyclesSinceSeen;
    for (auto& m : mates) ++m.age;
    for (auto& m : opponents) ++m.age;

    // A torso tilted far off upright (falling, kicking) sees the field askew.
    const bool askew = p.upright < std::cos(rad(25));
    if (p.vision && side != 0 && !askew) {
        Eigen::Vector3d vec[kLandmarks];
        for (int i = 0; i < kLandmarks; ++i)
            if (p.landmarkSeen[i]) vec[i] = torsoVector(p.landmark[i], pan, tilt);
        if (placedCycles_ > 4) learnField(p, vec, beamX);
        if (!down) {
            relocate(p, vec);
            correct(p, vec);
        }
        if (p.ballSeen && !down) trackBall(p, torsoVector(p.ball, pan, tilt));
        const double c = std::cos(pose_.z()), s = std::sin(pose_.z());
        for (int i = 0; i < p.players; ++i) {
            const SeenPlayer& sp = p.player[i];
            if (sp.unum < 1 || sp.unum > kMaxPlayers || down) continue;
            if (sp.ownTeam && sp.unum == unum) continue;   // its own arms and feet
            Eigen::Vector3d t = torsoVector(sp.head, pan, tilt);
            MateEstimate& m = sp.ownTeam ? mates[sp.unum] : opponents[sp.unum];
            m.x = pose_.x() + c * t.x() - s * t.y();
            m.y = pose_.y() + s * t.x() + c * t.y();
            m.deviation = self.deviation + 0.05 * t.head<2>().norm();
            // A standing robot's head is above the torso's centre, a lying one's far below.
            m.fallen = t.z() < -0.12;
            m.age = 0;
        }
    }
    hearMates(p);
    publish();
}

void WorldModel::learnField(const Perception& p, const Eigen::Vector3d* vec, double beamX) {
    // Pairs on one goal line: the line's distance from the robot gives the
    // field's length (the robot's own x is the beam's); the pairs' spacing
    // gives the width and the goal.
    struct Line { int post1, post2, flag1, flag2; double sign; };
    const Line lines[2] = {{G1R, G2R, F1R, F2R, side > 0 ? 1.0 : -1.0}, {G1L, G2L, F1L, F2L, side > 0 ? -1.0 : 1.0}};
    auto running = [](double& mean, int& n, double sample) {
        ++n;
        mean += (sample - mean) / std::min(n, 50);
    };
    for (const Line& l : lines) {
        const int ids[4] = {l.post1, l.post2, l.flag1, l.flag2};
        int a = -1, b = -1;
        for (int i : ids) {
            if (!p.landmarkSeen[i]) continue;
            if (a < 0) a = i;
            else if (b < 0 || (vec[i] - vec[a]).head<2>().norm() > (vec[b] - vec[a]).head<2>().norm()) b = i;
        }
        if (b < 0) continue;
        const Eigen::Vector2d pa = vec[a].head<2>(), pb = vec[b].head<2>();
        const Eigen::Vector2d dir = (pb - pa).normalized();
        const double dist = std::fabs(pa.x() * dir.y() - pa.y() * dir.x());   // robot to the line
        const double half = l.sign > 0 ? beamX + dist : dist - beamX;
        if (half > 2 && half < 30) running(field.halfLength, field.lengthSamples, half);
        if (p.landmarkSeen[l.flag1] && p.landmarkSeen[l.flag2])
            running(field.halfWidth, field.widthSamples, (vec[l.flag1] - vec[l.flag2]).head<2>().norm() / 2);
        if (p.landmarkSeen[l.post1] && p.landmarkSeen[l.post2])
            running(field.halfGoal, field.goalSamples, (vec[l.post1] - vec[l.post2]).head<2>().norm() / 2);
    }
}

void WorldModel::predict(int walking, double gyrZ, bool down) {
    const Odometry o = gaitVelocity(walking);
    const double th = pose_.z();
    pose_.x() += (o.forward * std::cos(th) - o.left * std::sin(th)) * kCycle;
    pose_.y() += (o.forward * std::sin(th) + o.left * std::cos(th)) * kCycle;
    pose_.z() = wrap(th + rad(gyrZ) * kCycle);
    const double moving = (o.forward != 0 || o.left != 0) ? 1 : 0.2;
    const double sp = down ? 0.02 : 0.006 * moving, sh = down ? rad(3) : rad(0.15);
    poseCov_.diagonal() += Eigen::Vector3d(sp * sp, sp * sp, sh * sh);
}

void WorldModel::correct(const Perception& p, const Eigen::Vector3d* vec) {
    for (int i = 0; i < kLandmarks; ++i) {
        if (!p.landmarkSeen[i]) continue;
        const Eigen::Vector2d L = field.landmark(i, side);
        const double r = vec[i].head<2>().norm();
        const double b = std::atan2(vec[i].y(), vec[i].x());
        const double dx = L.x() - pose_.x(), dy = L.y() - pose_.y();
        const double q = dx * dx + dy * dy, rh = std::sqrt(q);
        // A landmark close by is seen steeply from above, where the camera's
        // offset from the torso weighs most: it is left out.
        if (rh < 1.0 || r < 1.0) continue;
        Eigen::Vector2d innov(r - rh, wrap(b - (std::atan2(dy, dx) - pose_.z())));
        Eigen::Matrix<double, 2, 3> H;
        H << -dx / rh, -dy / rh, 0, dy / q, -dx / q, -1;
        const double sr = 0.04 + 0.03 * r, sb = rad(1.5);
        Eigen::Matrix2d R = Eigen::Vector2d(sr * sr, sb * sb).asDiagonal();
        Eigen::Matrix2d S = H * poseCov_ * H.transpose() + R;
        const Eigen::Matrix2d Si = S.inverse();
        if (innov.dot(Si * innov) > 25 && self.deviation < 1) {
            // An outlier, or the filter sure of a wrong pose (moved off by
            // the referee, who keeps its heading): with the heading the
            // gyroscope carried, one landmark says where it stands.
            const double th = pose_.z() + b;
            if (offerPose(L - r * Eigen::Vector2d(std::cos(th), std::sin(th)), pose_.z())) continue;
            // Readings that keep disagreeing widen it until they are taken.
            if (++rejected_ >= 6) {
                poseCov_.diagonal() += Eigen::Vector3d(0.25, 0.25, rad(5) * rad(5));
                rejected_ = 0;
            }
            continue;
        }
        rejected_ = 0;
        Eigen::Matrix<double, 3, 2> K = poseCov_ * H.transpose() * Si;
        pose_ += K * innov;
        pose_.z() = wrap(pose_.z());
        poseCov_ = (Eigen::Matrix3d::Identity() - K * H) * poseCov_;
        self.cyclesSinceSeen = 0;
    }
}

void WorldModel::relocate(const Perception& p, const Eigen::Vector3d* vec) {
    // Two or more landmarks with a wide baseline fix the pose directly; used
    // when the filter is lost or disagrees with them by far.
    Eigen::Vector2d tm(0, 0), lm(0, 0);
    int n = 0;
    for (int i = 0; i < kLandmarks; ++i)
        if (p.landmarkSeen[i]) {
            tm += vec[i].head<2>();
            lm += field.landmark(i, side);
            ++n;
        }
    if (n < 2) return;
    tm /= n;
    lm /= n;
    double sxx = 0, sxy = 0, spread = 0;
    for (int i = 0; i < kLandmarks; ++i)
        if (p.landmarkSeen[i]) {
            const Eigen::Vector2d t = vec[i].head<2>() - tm, l = field.landmark(i, side) - lm;
            sxx += t.dot(l);
            sxy += t.x() * l.y() - t.y() * l.x();
            spread = std::max(spread, l.norm());
        }
    if (spread < 1.5) return;
    const double th = std::atan2(sxy, sxx);
    const Eigen::Vector2d pos = lm - Eigen::Rotation2Dd(th) * tm;
    const double off = (pos - pose_.head<2>()).norm();
    const double turn = std::fabs(wrap(th - pose_.z()));
    if (self.deviation > 1) {
        takePose(pos, th);
    } else if (off > 0.8 || turn > rad(25)) {
        offerPose(pos, th);
    }
}

bool WorldModel::offerPose(const Eigen::Vector2d& pos, double heading) {
    // One offer a vision cycle (the first: the landmarks together, if they
    // gave one); the next vision cycle, three cycles on, must agree.
    constexpr int kNextVision = 7;
    const double kAgree = 0.5, kAgreeTurn = rad(10);
    if (cycle == candidateCycle_ || !std::isfinite(pos.x()) || !std::isfinite(pos.y())) return false;
    const bool confirmed = cycle - candidateCycle_ <= kNextVision && (pos - candidate_.head<2>()).norm() < kAgree &&
                           std::fabs(wrap(heading - candidate_.z())) < kAgreeTurn;
    candidate_ << pos, heading;
    candidateCycle_ = cycle;
    if (!confirmed) return false;
    takePose(pos, heading);
    rejected_ = 0;
    return true;
}

void WorldModel::takePose(const Eigen::Vector2d& pos, double heading) {
    pose_ << pos, heading;
    poseCov_.setZero();
    poseCov_.diagonal() << 0.3 * 0.3, 0.3 * 0.3, rad(8) * rad(8);
}

void WorldModel::trackBall(const Perception&, const Eigen::Vector3d& vec) {
    const double c = std::cos(pose_.z()), s = std::sin(pose_.z());
    const Eigen::Vector2d z(pose_.x() + c * vec.x() - s * vec.y(), pose_.y() + s * vec.x() + c * vec.y());
    const double r = vec.head<2>().norm();
    const double sz = 0.03 + 0.03 * r;
    const Eigen::Vector2d innov = z - ball_.head<2>();
    if (ball.age > 25 || innov.norm() > 1.0 + 3 * sz) {
        ball_ << z, 0, 0;
        ballCov_.setZero();
        ballCov_.diagonal() << sz * sz, sz * sz, 0.5, 0.5;
    } else {
        Eigen::Matrix<double, 2, 4> H = Eigen::Matrix<double, 2, 4>::Zero();
        H(0, 0) = H(1, 1) = 1;
        const Eigen::Matrix2d S = H * ballCov_ * H.transpose() + Eigen::Matrix2d::Identity() * sz * sz;
        const Eigen::Matrix<double, 4, 2> K = ballCov_ * H.transpose() * S.inverse();
        ball_ += K * innov;
        ballCov_ = (Eigen::Matrix4d::Identity() - K * H) * ballCov_;
        // Robots stop a ball: a slow one is taken as lying still.
        if (ball_.tail<2>().norm() < 0.1) ball_.tail<2>() *= 0.5;
    }
    ball.age = 0;
}

void WorldModel::hearMates(const Perception& p) {
    for (int i = 0; i < p.heard; ++i) {
        TeamMessage m;
        if (!decode(p.heardText[i].data(), m) || m.unum == unum) continue;
        MateEstimate& e = mates[m.unum];
        e.x = m.x;
        e.y = m.y;
        e.heading = m.heading;
        e.fallen = m.fallen;
        e.deviation = 0.3;
        e.age = 2;
        // A ball a mate saw lately stands in for one this robot has lost.
        if (m.ballKnown && m.ballAge + 2 < ball.age && ball.age > 50) {
            ball_ << m.ballX, m.ballY, 0, 0;
            ballCov_.setZero();
            ballCov_.diagonal() << 0.3 * 0.3, 0.3 * 0.3, 0.2, 0.2;
            ball.age = m.ballAge + 2;
        }
    }
}

void WorldModel::publish() {
    self.x = pose_.x();
    self.y = pose_.y();
    self.heading = wrapDeg(pose_.z() * 180 / kPi);
    self.deviation = std::sqrt(std::max(0.0, poseCov_(0, 0) + poseCov_(1, 1)));
    self.headingDeviation = std::sqrt(std::max(0.0, poseCov_(2, 2))) * 180 / kPi;
    ball.x = ball_.x();
    ball.y = ball_.y();
    ball.vx = ball_(2);
    ball.vy = ball_(3);
    ball.deviation = std::sqrt(std::max(0.0, ballCov_(0, 0) + ballCov_(1, 1)));
    if (unum >= 1 && unum <= kMaxPlayers) {
        MateEstimate& me = mates[unum];
        me.x = self.x;
        me.y = self.y;
        me.heading = self.heading;
        me.deviation = self.deviation;
        me.age = 0;
    }
}

TeamMessage WorldModel::message(bool fallen) const {
    TeamMessage m;
    m.unum = unum;
    m.x = self.x;
    m.y = self.y;
    m.heading = self.heading;
    m.fallen = fallen;
    m.ballKnown = ball.known();
    m.ballX = ball.x;
    m.ballY = ball.y;
    m.ballAge = std::min(ball.age, 155);
    return m;
}

}  // namespace team
