#include "drill.h"

#include <cstdio>
#include <iostream>
#include <iterator>

namespace {
constexpr int kSprintCycles = 500;   // 10 s of FORWARD, then STOP
constexpr int kTurnCycles = 500;     // 10 s of TLEFT (or TRIGHT), then STOP

// The stop-and-go's legs: the action asked for until that playing cycle;
// then STOP. A walk of 1.5 s, a turn left, a walk of 4 s, a turn right, a
// walk of 1.5 s.
struct Leg {
    int until;
    int action;
};
constexpr Leg kStopGo[] = {{75, action::FORWARD},  {150, action::TLEFT},  {350, action::FORWARD},
                           {425, action::TRIGHT}, {500, action::FORWARD}};

// The ramp's legs: after 1 s at rest (the ready pose's wait), each gait 5 s
// from rest, then STOP for 3 s, time enough for the slowest ramp (the
// dribble's seven levels of 0.4 s) to come to rest. Each repetition walks
// kRampShift cycles longer than the one before, up to a gait period, so that
// the stops fall at every phase of the step, as in a match.
constexpr int kRampLead = 50, kRampWalk = 250, kRampRest = 150, kRampShift = 3, kRampShifts = 8;
constexpr int kRampActions[] = {action::FORWARD, action::DRIBBLE, action::TLEFT, action::TRIGHT,
                                action::SLEFT,   action::SRIGHT,  action::BACK};
}  // namespace

bool DrillBehavior::byName(const std::string& name, Drill& drill) {
    if (name == "sprint") drill = Drill::Sprint;
    else if (name == "kick") drill = Drill::Kick;
    else if (name == "getup") drill = Drill::GetUp;
    else if (name == "stopgo") drill = Drill::StopGo;
    else if (name == "turn") drill = Drill::Turn;
    else if (name == "turnright") drill = Drill::TurnRight;
    else if (name == "ramp") drill = Drill::Ramp;
    else return false;
    return true;
}

const std::string& DrillBehavior::Think(const std::string& message) {
    const std::string& reply = RoboBehavior::Think(message);
    const bool setUp = playMode == "BeforeKickOff" || playMode == "Goal_Left" || playMode == "Goal_Right";
    if (setUp && !setUp_) restart();
    const int cycle = played_;   // the playing cycle whose action this reply carries
    if (!setUp) ++played_;
    setUp_ = setUp;
    if (drill_ == Drill::Ramp && !setUp) {
        // After this cycle's step: the playing cycle, the action asked for,
        // the action in effect, whether a change waits for rest, the ramp
        // level and its top, the state.
        char line[96];
        std::snprintf(line, sizeof line, "%d %d %d %d %d %d", think.next, think.current, think.wait ? 1 : 0,
                      gaitState.H, gaitState.max_H, static_cast<int>(think.state));
        if (told_ != line) {
            told_ = line;
            std::cout << "ramp " << cycle << ' ' << line << std::endl;
        }
    }
    return reply;
}

// Every skill and the think cycle as at the start of the process; what the
// agent learned of the match (its number, its half) stays.
void DrillBehavior::restart() {
    ThinkState fresh;
    fresh.unum = think.unum;
    fresh.court = think.court;
    fresh.myKickOff = think.myKickOff;
    think = fresh;
    gaitState = GaitState{};
    searchState = SearchState{};
    getUpState = GetUpState{};
    kickState = KickState{};
    roKickState = SideKickState{};
    loKickState = SideKickState{};
    heelKickState = HeelKickState{};
    total_x = total_y = 0;
    for (double& v : ZAX) v = 0;
    hear = false;
    kicked_ = false;
    played_ = 0;
    told_.clear();
    ++repetitions_;
}

int DrillBehavior::courtTactics() {
    switch (drill_) {
    case Drill::Sprint:
        return played_ <= kSprintCycles ? action::FORWARD : action::STOP;
    case Drill::Kick:
        // One kick, then stand: the state machine leaves KICK once it is done.
        if (think.state == ThinkState::KICK || think.current == action::KICK) kicked_ = true;
        return kicked_ ? action::STOP : action::KICK;
    case Drill::GetUp:
        return action::STOP;
    case Drill::StopGo:
        for (const Leg& leg : kStopGo)
            if (played_ <= leg.until) return leg.action;
        return action::STOP;
    case Drill::Turn:
        return played_ <= kTurnCycles ? action::TLEFT : action::STOP;
    case Drill::TurnRight:
        return played_ <= kTurnCycles ? action::TRIGHT : action::STOP;
    case Drill::Ramp: {
        const int walk = kRampWalk + kRampShift * (repetitions_ % kRampShifts);
        const int c = played_ - kRampLead, leg = c / (walk + kRampRest), in = c % (walk + kRampRest);
        if (c < 0 || leg >= static_cast<int>(std::size(kRampActions)) || in >= walk) return action::STOP;
        return kRampActions[leg];
    }
    }
    return action::STOP;
}
