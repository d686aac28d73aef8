#include "judging.h"

namespace fieldsim {

std::array<bool, 2> teamsTouchingBall(const World& world, const std::vector<Entrant>& robots) {
    std::array<bool, 2> touched{false, false};
    for (const Entrant& e : robots)
        if (world.touchedBall(e.info->robot)) touched[e.info->side == Side::Left ? 0 : 1] = true;
    return touched;
}

RulesView rulesView(const World& world, PlayMode mode, const std::vector<Entrant>& robots, bool forJudging) {
    RulesView v;
    v.mode = mode;
    for (const Entrant& e : robots) {
        const int r = e.info->robot;
        RobotView rv;
        rv.id = e.id;
        rv.side = e.info->side;
        rv.unum = e.info->unum;
        rv.torso = world.torsoPose(r).pos;
        if (forJudging) {
            rv.down = world.isDown(r);
            rv.velocityBefore = world.torsoVelocityBefore(r);
            rv.overlap = world.selfOverlap(r, &rv.overlapLinks[0], &rv.overlapLinks[1]);
        }
        v.robots.push_back(rv);
    }
    if (forJudging)
        for (size_t i = 0; i < robots.size(); ++i)
            for (size_t j = i + 1; j < robots.size(); ++j)
                if (v.robots[i].side != v.robots[j].side &&
                    world.robotsTouched(robots[i].info->robot, robots[j].info->robot))
                    v.contacts.emplace_back(i, j);
    return v;
}

void applyRuleEffect(World& world, int robot, const RuleCall& call) {
    switch (call.what) {
    case RuleCall::What::MoveOff:
    case RuleCall::What::ClearFromBall:
        world.moveRobot(robot, call.to, yawDeg(world.torsoPose(robot)), false);
        break;
    case RuleCall::What::FreezeLimbs:
        for (int j = kFirstLimbJoint; j < kJointCount; ++j) world.setJointVelocity(robot, j, 0);
        break;
    }
}

void placeCalledBall(World& world, const RefereeCall& call, PlayMode before, int half, bool& userBallAtKickOff) {
    if (call.placeBall) {
        const bool firstKickOff = before == PlayMode::BeforeKickOff && half == 1;
        if (!(userBallAtKickOff && firstKickOff)) world.placeBall(*call.placeBall);
    }
    if (before != PlayMode::BeforeKickOff) userBallAtKickOff = false;
}

GameInfo gameInfo(const Referee& referee, double now) {
    GameInfo game;
    game.now = now;
    game.gameTime = referee.gameTime();
    game.scoreLeft = referee.score(Side::Left);
    game.scoreRight = referee.score(Side::Right);
    game.mode = referee.mode();
    game.kickOff = referee.kickOffSide();
    return game;
}

CycleState cycleState(const Referee& referee, const World& world, double now, const FieldGeometry& field,
                      const RefereeCall& lastCall) {
    CycleState s;
    s.now = now;
    s.gameTime = referee.gameTime();
    s.mode = referee.mode();
    s.scoreLeft = referee.score(Side::Left);
    s.scoreRight = referee.score(Side::Right);
    s.ball = world.ballPos();
    s.fieldLength = field.length;
    s.fieldWidth = field.width;
    s.goalFor = lastCall.goalFor;
    return s;
}

RobotState robotState(const World& world, const AgentInfo& info) {
    const Pose p = world.torsoPose(info.robot);
    RobotState r;
    r.side = info.side;
    r.team = info.team;
    r.unum = info.unum;
    r.x = p.pos.x;
    r.y = p.pos.y;
    r.yawDeg = yawDeg(p);
    return r;
}

}  // namespace fieldsim
