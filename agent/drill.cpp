#include "drill.h"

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
}  // namespace

bool DrillBehavior::byName(const std::string& name, Drill& drill) {
    if (name == "sprint") drill = Drill::Sprint;
    else if (name == "kick") drill = Drill::Kick;
    else if (name == "getup") drill = Drill::GetUp;
    else if (name == "stopgo") drill = Drill::StopGo;
    else if (name == "turn") drill = Drill::Turn;
    else if (name == "turnright") drill = Drill::TurnRight;
    else return false;
    return true;
}

const std::string& DrillBehavior::Think(const std::string& message) {
    const std::string& reply = RoboBehavior::Think(message);
    const bool setUp = playMode == "BeforeKickOff" || playMode == "Goal_Left" || playMode == "Goal_Right";
    if (setUp && !setUp_) restart();
    if (!setUp) ++played_;
    setUp_ = setUp;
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
    }
    return action::STOP;
}
