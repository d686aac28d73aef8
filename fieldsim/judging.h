#pragma once
// What every cycle of a match does between the world's step and the
// perceptions, the same for the socket server and the in-process Sim: which
// teams touched the ball, the rules' view of the robots, what the referee's
// and the rules' calls do to the world, and the game state the perceptions
// and the match log report. Each caller keeps its own robots and logging;
// this is the part that must not differ between them.
#include <array>
#include <vector>

#include "match_log.h"
#include "perception.h"
#include "referee.h"
#include "rules.h"
#include "world.h"

namespace fieldsim {

// A robot on the field as the judging reads it: its id for the rules' calls
// and its agent's facts (the world index, side, number, team).
struct Entrant {
    int id = 0;
    const AgentInfo* info = nullptr;
};

// Whether a robot of the left and of the right team touched the ball in the last step.
std::array<bool, 2> teamsTouchingBall(const World& world, const std::vector<Entrant>& robots);

// The robots as the rules see them. Judging reads lying, velocities, self-
// overlap and the contacts between opponents; the drop ball's clearance
// only the torsos.
RulesView rulesView(const World& world, PlayMode mode, const std::vector<Entrant>& robots, bool forJudging);

// What a rule's call does to its robot in the world: lifted and put down as
// it is, lying or not, or its arms and legs stopped.
void applyRuleEffect(World& world, int robot, const RuleCall& call);

// Puts the ball where the referee's call says, but for the first kick-off
// of a match whose ball a trainer (or --ball) placed; that placement holds
// until the play mode leaves BeforeKickOff.
void placeCalledBall(World& world, const RefereeCall& call, PlayMode before, int half, bool& userBallAtKickOff);

// The game state every perception carries.
GameInfo gameInfo(const Referee& referee, double now);

// A cycle's log entry without its robots and its trainer notes.
CycleState cycleState(const Referee& referee, const World& world, double now, const FieldGeometry& field,
                      const RefereeCall& lastCall);

// A robot's place in a cycle's log entry (its pose and who it is); the
// caller adds what it tracks itself (lying, touching, beamed, moved, fouls).
RobotState robotState(const World& world, const AgentInfo& info);

}  // namespace fieldsim
