#pragma once
// The agent with its tactics replaced by one skill, for drills on a practice
// server: the behaviour machine, the get-up after a fall and every skill are
// the agent's own; only the action code each cycle comes from the drill. A
// trainer starts each repetition by setting the play mode to BeforeKickOff
// (the robot beams itself to its start and takes its start pose, and every
// skill starts afresh) and then to PlayOn. The sprint walks forward for 10 s
// and then stops, as a robot in a match stops between two actions. The
// stop-and-go walks as a match does: short walks forward between turns, each
// change of action through the behaviour machine's own stop and settling.
// The turn turns on the spot (TLEFT; turnright: TRIGHT) for 10 s and then
// stops, as the sprint does. The ramp starts and stops each of the team's
// most used gaits in turn, from rest to rest, and writes a line to standard
// output whenever the gait's ramp level or the action in effect changes, so
// that a script can time the stop and the start against the log's truth
// (params/ramp_times.py).
#include <memory>
#include <string>

#include "roboBehavior.h"

class DrillBehavior : public RoboBehavior {
public:
    enum class Drill { Sprint, Kick, GetUp, StopGo, Turn, TurnRight, Ramp };
    DrillBehavior(const std::string& teamName, Drill drill) : RoboBehavior(teamName), drill_(drill) {}

    const std::string& Think(const std::string& message) override;
    int courtTactics() override;

    // sprint, kick, getup, stopgo, turn, turnright or ramp; false for any other name.
    static bool byName(const std::string& name, Drill& drill);

private:
    void restart();
    Drill drill_;
    bool setUp_ = true;     // the last cycle was in a set-up play mode
    bool kicked_ = false;   // the kick drill's one kick has begun
    int played_ = 0;        // playing cycles since the repetition began
    std::string told_;      // the ramp drill's last line on standard output
    int repetitions_ = 0;   // repetitions begun (the ramp drill's walks grow with them)
};
