#include "rules.h"

#include <algorithm>
#include <cmath>

namespace fieldsim {

namespace {

// The real server's charging rule is off while nobody plays: before a
// kick-off, after a goal and once the game is over.
bool chargingCounts(PlayMode m) {
    return m != PlayMode::BeforeKickOff && m != PlayMode::Goal_Left && m != PlayMode::Goal_Right &&
           m != PlayMode::GameOver;
}

}  // namespace

Vec3 Rules::offFieldSpot(Side side, int unum) const {
    const double sx = side == Side::Left ? -1 : 1;
    // Several robots of a team moved off lie apart, one per number.
    return Vec3{sx * (kOffFieldX * field_.length - 0.6 * (unum - 1)), -(field_.width / 2 + kOffFieldMargin),
                kOffFieldTorsoZ};
}

bool Rules::limbsFrozen(int id) const {
    const auto it = timers_.find(id);
    return it != timers_.end() && it->second.frozenFor > 0;
}

void Rules::moveOff(const RobotView& r, const char* why, const char* foul) {
    RuleCall call;
    call.what = RuleCall::What::MoveOff;
    call.id = r.id;
    call.to = offFieldSpot(r.side, r.unum);
    call.why = why;
    call.foul = foul;
    calls_.push_back(call);
    timers_[r.id].downFor = 0;
}

// Charging: robots of opposite teams touched in the last step. Each one
// that was not lying and came in faster than the limit toward the other
// (its torso's velocity over the ground as the step began, along the line
// between the two torsos) has fouled: both, if both did. All offenders are
// found before any is moved, so that a move does not hide another's foul.
std::vector<bool> Rules::findChargers(const RulesView& view) const {
    std::vector<bool> charging(view.robots.size(), false);
    if (!chargingCounts(view.mode)) return charging;
    for (const auto& [i, j] : view.contacts) {
        for (const auto& [ia, ib] : {std::make_pair(i, j), std::make_pair(j, i)}) {
            const RobotView& a = view.robots[ia];
            const RobotView& b = view.robots[ib];
            if (a.down) continue;
            const double dx = b.torso.x - a.torso.x, dy = b.torso.y - a.torso.y, d = std::hypot(dx, dy);
            if (d < 1e-6) continue;
            const Vec3& v = a.velocityBefore;
            const double toward = (v.x * dx + v.y * dy) / d;
            if (toward > kChargingSpeed) charging[ia] = true;
        }
    }
    return charging;
}

const std::vector<RuleCall>& Rules::judge(const RulesView& view) {
    calls_.clear();
    const bool running = clockRuns(view.mode);
    const size_t n = view.robots.size();

    // Forget robots that left, so that their timers go with them.
    for (auto it = timers_.begin(); it != timers_.end();) {
        const bool inView = std::any_of(view.robots.begin(), view.robots.end(),
                                        [&](const RobotView& r) { return r.id == it->first; });
        it = inView ? std::next(it) : timers_.erase(it);
    }

    // Where each robot stands once this cycle's moves are applied.
    std::vector<Vec3> at(n);
    for (size_t i = 0; i < n; ++i) at[i] = view.robots[i].torso;
    auto moveOffAt = [&](size_t i, const char* why, const char* foul) {
        moveOff(view.robots[i], why, foul);
        at[i] = calls_.back().to;
    };

    const std::vector<bool> chargers = findChargers(view);
    for (size_t i = 0; i < n; ++i)
        if (chargers[i]) moveOffAt(i, "charging", "charging");

    std::vector<size_t> inArea[2];
    for (size_t i = 0; i < n; ++i) {
        const RobotView& r = view.robots[i];
        Timers& t = timers_[r.id];

        // Lying (or not standing up) for too long.
        t.downFor = running && r.down ? t.downFor + kCycle : 0;
        if (t.downFor >= kNotStandingLimit - 1e-9) moveOffAt(i, "not standing", "");

        // Self-collision: the arm and leg joints freeze for a while.
        RuleCall freeze;
        freeze.what = RuleCall::What::FreezeLimbs;
        freeze.id = r.id;
        if (t.frozenFor > 0) {
            t.frozenFor -= kCycle;
            if (t.frozenFor <= 1e-9) {
                t.frozenFor = 0;
                t.thawFor = kThawTime;
            }
        } else if (t.thawFor > 0) {
            t.thawFor = std::max(0.0, t.thawFor - kCycle);
        } else if (r.overlap > kSelfCollisionDepth) {
            t.frozenFor = kFreezeTime;
            freeze.foul = "self_collision";
            freeze.overlap = r.overlap;
            freeze.overlapLinks[0] = r.overlapLinks[0];
            freeze.overlapLinks[1] = r.overlapLinks[1];
        }
        if (t.frozenFor > 0) calls_.push_back(freeze);

        // Own penalty area: the part of the field in front of the own goal.
        const Vec3& p = at[i];
        const double goalX = r.side == Side::Left ? -field_.length / 2 : field_.length / 2;
        if (running && std::fabs(p.x - goalX) < field_.penaltyDepth && std::fabs(p.x) <= field_.length / 2 &&
            std::fabs(p.y) < field_.penaltyWidth / 2)
            inArea[r.side == Side::Left ? 0 : 1].push_back(i);
    }

    // Too many defenders in their own penalty area: the ones farthest from
    // the goal leave the field.
    for (auto& team : inArea) {
        if (static_cast<int>(team.size()) <= kMaxInPenaltyArea) continue;
        auto fromGoal = [&](size_t i) {
            const double goalX = view.robots[i].side == Side::Left ? -field_.length / 2 : field_.length / 2;
            return std::hypot(at[i].x - goalX, at[i].y);
        };
        std::sort(team.begin(), team.end(), [&](size_t a, size_t b) { return fromGoal(a) < fromGoal(b); });
        for (size_t k = kMaxInPenaltyArea; k < team.size(); ++k)
            moveOffAt(team[k], "too many in the own penalty area", "crowding");
    }
    return calls_;
}

std::vector<RuleCall> Rules::clearFromBall(const std::vector<RobotView>& robots, const Vec3& ball) const {
    std::vector<RuleCall> calls;
    for (const RobotView& r : robots) {
        double dx = r.torso.x - ball.x, dy = r.torso.y - ball.y;
        const double d = std::hypot(dx, dy);
        if (d >= kDropBallClearance) continue;
        if (d < 1e-6) {   // right over the ball: back toward its own goal
            dx = r.side == Side::Left ? -1 : 1;
            dy = 0;
        } else {
            dx /= d;
            dy /= d;
        }
        RuleCall call;
        call.what = RuleCall::What::ClearFromBall;
        call.id = r.id;
        call.to = Vec3{ball.x + dx * kDropBallClearance, ball.y + dy * kDropBallClearance, r.torso.z};
        call.why = "drop_ball";
        calls.push_back(call);
    }
    return calls;
}

}  // namespace fieldsim
