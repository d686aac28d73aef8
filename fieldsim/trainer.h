#pragma once
// Trainer commands, as the real server takes them on its monitor port:
//   (kickOff Left|Right)  (playMode NAME)  (dropBall)  (reqfullstate)  (killsim)
//   (ball (pos x y z)(vel vx vy vz))          pos and vel each optional, not both
//   (agent (team Left|Right)(unum N)(pos x y z)(move x y z yaw)(rot rx ry rz))
// where an agent command names the robot and carries one or more of pos, move
// and rot, applied in the order given. rot (degrees) sets the torso's
// orientation R = Rx(rx)·Ry(ry)·Rz(rz) about the field axes, (0, 0, 0) being a
// robot facing +y; move puts the torso upright at (x, y, z) facing yaw degrees
// (0 = +x, as a beam).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "referee.h"
#include "types.h"

namespace fieldsim {

struct TrainerCommand {
    enum class Kind { KickOff, PlayMode, Ball, Agent, DropBall, ReqFullState, KillSim };
    Kind kind = Kind::ReqFullState;
    Side side = Side::Left;            // KickOff, Agent
    PlayMode mode = PlayMode::PlayOn;  // PlayMode
    int unum = 0;                      // Agent
    std::optional<Vec3> pos, vel;      // Ball
    // Agent: what to do to the torso, in the order given.
    struct Step {
        enum class What { Pos, Move, Rot } what = What::Pos;
        double v[4] = {0, 0, 0, 0};
    };
    std::vector<Step> steps;
    std::string text;                  // the command written back in full, for logs
};

struct TrainerParse {
    std::vector<TrainerCommand> commands;
    std::vector<std::string> errors;   // one line per refused command
};

// Reads every command of a message body. Commands that cannot be read, or
// carry finite but absurd numbers (far off the field, faster than anything on
// a field, angles beyond a turn), are refused with a line naming why.
TrainerParse parseTrainerCommands(std::string_view body, const FieldGeometry& field);

// The torso orientation of (rot rx ry rz) in fieldsim's body axes (columns:
// forward, left, up), row-major.
void trainerRotation(double rxDeg, double ryDeg, double rzDeg, double R[9]);

// Limits of what a trainer command may ask for.
// The real server carried out trainer moves 31 m beyond the goal line
// (hear-range); the bound only keeps coordinates far from where ODE aborts.
constexpr double kTrainerMargin = 50;                  // metres beyond the field lines
constexpr double kTrainerMaxHeight = kPlaceMaxHeight;  // metres above the ground
constexpr double kTrainerMaxSpeed = 20;    // m/s; faster is a solver blow-up here
constexpr double kTrainerMaxAngle = 360;   // degrees

}  // namespace fieldsim
