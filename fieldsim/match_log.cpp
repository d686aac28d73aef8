#include "match_log.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace fieldsim {

namespace {
// A torso that moves farther than this in one cycle was placed, not walked.
constexpr double kMaxStepPerCycle = 0.2;
// A robot standing on its spot sways its torso by a few centimetres: walking
// is counted only once the torso is this far from where it last stood, and
// then as the straight line from there. scripts/play.py counts the same way.
constexpr double kWalkStep = 0.05;

// Walking counts from the kick-off on, not while robots are beamed or placed.
bool walkingCounts(PlayMode m) {
    return m != PlayMode::BeforeKickOff && m != PlayMode::Goal_Left && m != PlayMode::Goal_Right &&
           m != PlayMode::GameOver;
}

// Time off the field counts while the ball is in play, as walking does: a
// robot beamed to its kick-off spot is on the field again, and one left off
// through a goal's pause has its stretch go on after it.
bool offFieldCounts(PlayMode m) { return walkingCounts(m); }

// Three decimals are plenty for a log; -0 and non-finite values print as 0.
double round3(double v) { return std::isfinite(v) ? std::round(v * 1000) / 1000 + 0.0 : 0.0; }
}  // namespace

double yawDeg(const Pose& p) { return std::atan2(p.R[3], p.R[0]) * 180.0 / kPi; }

MatchLog::MatchLog(const std::string& path) : path_(path) {
    if (path.empty()) return;
    errno = 0;
    file_.open(path, std::ios::out | std::ios::trunc);
    if (!file_)
        throw std::runtime_error("fieldsim: cannot write the match log " + path +
                                 (errno ? std::string(": ") + std::strerror(errno) : std::string()));
}

void MatchLog::writeFailed() const {
    throw std::runtime_error("fieldsim: cannot write the match log " + path_ +
                             (errno ? std::string(": ") + std::strerror(errno) : std::string()));
}

void MatchLog::flushFile() {
    errno = 0;
    file_.flush();
    if (!file_) writeFailed();
    // A file removed while open takes writes that reach no folder.
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0)
        throw std::runtime_error("fieldsim: the match log " + path_ + " is gone (" + std::strerror(errno) +
                                 "): was it or its folder removed?");
}

void MatchLog::record(const CycleState& c) {
    for (const RobotState& r : c.robots) {
        RobotStats& s = robots_[{static_cast<int>(r.side), r.unum}];
        s.team = r.team;
        if (s.seen) {
            if (r.down && !s.down) ++s.falls;
            if (!r.down && s.down) ++s.getUps;
        }
        // On the log's millimetres, so that a reader of the log gets the same metres.
        const double x = round3(r.x), y = round3(r.y);
        const double step = s.seen ? std::hypot(x - s.x, y - s.y) : 0.0;
        if (!walkingCounts(c.mode) || r.down || r.beamed || !r.moved.empty() || !std::isfinite(step) ||
            step >= kMaxStepPerCycle) {
            s.anchored = !r.down;   // a fallen robot walks again from where it got up
            s.anchorX = x, s.anchorY = y;
        } else if (!s.anchored) {
            s.anchored = true;
            s.anchorX = x, s.anchorY = y;
        } else if (const double d = std::hypot(x - s.anchorX, y - s.anchorY); d >= kWalkStep) {
            s.walked += d;
            s.anchorX = x, s.anchorY = y;
        }
        if (r.touchedBall && !s.touched) ++s.touches;
        if (r.touchedBall && s.firstTouch < 0) s.firstTouch = c.gameTime;
        if (r.late) ++s.late;
        if (!r.moved.empty() && r.moved != "drop_ball") ++s.movedOff;
        if (!r.foul.empty()) ++s.fouls;
        if (r.foul == "charging") ++s.charging;
        else if (r.foul == "self_collision") ++s.selfCollision;
        else if (r.foul == "crowding") ++s.crowding;
        // Its torso's centre beyond the lines (a keeper inside its goal too).
        const bool off = std::fabs(r.x) > c.fieldLength / 2 || std::fabs(r.y) > c.fieldWidth / 2;
        if (!off) s.offFor = 0;
        else if (offFieldCounts(c.mode)) s.offFor += kCycle;
        s.offLongest = std::max(s.offLongest, s.offFor);
        if (r.touchedBall) lastToucher_ = std::make_pair(static_cast<int>(r.side), r.unum);
        s.seen = true;
        s.down = r.down;
        s.touched = r.touchedBall;
        s.x = x;
        s.y = y;
    }
    if (lastToucher_) {
        // The ball's advance goes to the team whose player touched it last.
        const int side = lastToucher_->first;
        const double half = c.fieldLength / 2, toward = side == static_cast<int>(Side::Left) ? c.ball.x : -c.ball.x;
        if (std::isfinite(toward)) ballAdvance_[side] = std::max(ballAdvance_[side], std::min(toward, half));
    }
    if (c.goalFor && lastToucher_ && lastToucher_->first == static_cast<int>(*c.goalFor))
        ++robots_[*lastToucher_].goals;
    if (c.mode == PlayMode::KickOff_Left || c.mode == PlayMode::KickOff_Right) lastToucher_.reset();
    if (c.dropBall) ++dropBalls_;
    last_ = c;

    if (!file_.is_open()) return;
    nlohmann::json j;
    j["t"] = round3(c.now);
    j["gt"] = round3(c.gameTime);
    j["pm"] = playModeName(c.mode);
    j["score"] = {c.scoreLeft, c.scoreRight};
    nlohmann::json robots = nlohmann::json::array();
    for (const RobotState& r : c.robots) {
        nlohmann::json j = {{"team", sideName(r.side)}, {"unum", r.unum}, {"x", round3(r.x)}, {"y", round3(r.y)},
                            {"yaw", round3(r.yawDeg)}, {"down", r.down}, {"late", r.late}};
        if (!r.moved.empty()) j["moved"] = r.moved;
        if (r.beamed) j["beamed"] = true;   // placed, not walked: readers of the log count walking without it
        if (!r.foul.empty()) j["foul"] = r.foul;
        robots.push_back(std::move(j));
    }
    j["robots"] = std::move(robots);
    j["ball"] = {round3(c.ball.x), round3(c.ball.y), round3(c.ball.z)};
    if (c.goalFor) j["goal"] = sideName(*c.goalFor);
    if (c.dropBall) j["drop_ball"] = true;
    if (!c.trainer.empty()) j["trainer"] = c.trainer;
    errno = 0;   // a full buffer is written out here: the reason is this write's
    file_ << j.dump() << '\n';
    if (!file_) writeFailed();
    // A run that is killed loses at most the last simulated second.
    if (c.now - lastFlush_ >= 1.0 - 1e-9) {
        flushFile();
        lastFlush_ = c.now;
    }
}

nlohmann::json MatchLog::summary() const {
    nlohmann::json robots = nlohmann::json::array();
    for (const auto& [key, s] : robots_)
        robots.push_back({{"team", sideName(static_cast<Side>(key.first))}, {"name", s.team}, {"unum", key.second},
                          {"goals", s.goals}, {"falls", s.falls}, {"getups", s.getUps},
                          {"walked", round3(s.walked)}, {"touches", s.touches},
                          {"late", s.late}, {"moved_off", s.movedOff}, {"fouls", s.fouls},
                          {"charging", s.charging}, {"self_collision", s.selfCollision}, {"crowding", s.crowding},
                          {"off_field_longest", round3(s.offLongest)},
                          {"first_touch", s.firstTouch < 0 ? nlohmann::json() : nlohmann::json(round3(s.firstTouch))}});
    nlohmann::json teams = {
        {sideName(Side::Left), {{"ball_advance", round3(ballAdvance_[static_cast<int>(Side::Left)])}}},
        {sideName(Side::Right), {{"ball_advance", round3(ballAdvance_[static_cast<int>(Side::Right)])}}}};
    return {{"summary",
             {{"t", round3(last_.now)}, {"gt", round3(last_.gameTime)}, {"pm", playModeName(last_.mode)},
              {"score", {last_.scoreLeft, last_.scoreRight}}, {"drop_balls", dropBalls_}, {"robots", robots},
              {"teams", teams}}}};
}

void MatchLog::finish(std::ostream& out) {
    const nlohmann::json s = summary();
    if (file_.is_open()) {
        errno = 0;
        file_ << s.dump() << '\n';
        if (!file_) writeFailed();
        flushFile();
    }
    char line[256];
    std::snprintf(line, sizeof line, "match over at %.2f s game time (%s): left %d : %d right, drop balls %d\n",
                  last_.gameTime, playModeName(last_.mode), last_.scoreLeft, last_.scoreRight, dropBalls_);
    out << line;
    for (const auto& [key, r] : robots_) {
        std::snprintf(line, sizeof line,
                      "%-5s %2d %-16s goals %d  falls %d  get-ups %d  walked %.2f m  touches %d  moved off %d  fouls %d"
                      "  longest off the field %.1f s\n",
                      sideName(static_cast<Side>(key.first)), key.second, r.team.c_str(), r.goals, r.falls,
                      r.getUps, r.walked, r.touches, r.movedOff, r.fouls, r.offLongest);
        out << line;
    }
    out << s.dump() << '\n';
    errno = 0;
    out.flush();
    if (!out)
        throw std::runtime_error(std::string("fieldsim: cannot write the summary to the standard output") +
                                 (errno ? std::string(": ") + std::strerror(errno) : std::string()));
}

}  // namespace fieldsim
