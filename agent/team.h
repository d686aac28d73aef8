#pragma once
// The team's tactics: who does what (roles and formation places, one pure
// function of what a player knows, the same in every player), where each
// robot stands for a kick-off, and the action code that takes a player to
// its place or plays the ball. Everything here is in the own team's frame
// (own goal at x < 0); nothing reads text.
#include <array>

#include "world_model.h"

namespace team {

struct Point {
    double x = 0, y = 0;
};

// ---------------------------------------------------------------- assignment

// Exact assignment of n players to n places (n <= 11) by walking distance
// dist[i * n + j] (player i to place j): first the longest walk as short as
// possible, then among those the smallest sum of squared walks. placeOf[i]
// is player i's place.
void assignPlaces(const double* dist, int n, int* placeOf);

// ---------------------------------------------------------------- roles

enum class Role : char { Keeper = 'K', Ball = 'B', Supporter = 'S', Defender = 'D', Kicker = 'T', Keep = 'A' };

struct RoleAssignment;

// What a player knows of its team when it chooses roles.
struct TeamKnowledge {
    int teamSize = 1;               // players of the own team (highest number known)
    FieldShape field;
    Point ball;
    bool ballKnown = false;
    // By uniform number 1..teamSize: position, heading (degrees; NaN when
    // unknown), fallen, and whether the position is known at all.
    Point pos[kMaxPlayers + 1];
    double heading[kMaxPlayers + 1] = {};
    bool fallen[kMaxPlayers + 1] = {};
    bool known[kMaxPlayers + 1] = {};
    int ballPlayer = 0;             // who went to the ball last cycle (0: nobody)
    // Last cycle's roles, for the hysteresis of the ball player's hand-over
    // and of the places (nullptr: none).
    const RoleAssignment* last = nullptr;
};

struct RoleAssignment {
    Role role[kMaxPlayers + 1] = {};
    Point place[kMaxPlayers + 1];   // formation place of each supporter, keeper spot
    int ballPlayer = 0;
    int placeIndex[kMaxPlayers + 1] = {};   // 1 + the formation place's index of each supporter (0: none)
    int supporters = 0;                     // places in the formation
    int challenger = 0, challengerCycles = 0;   // the one that would take the ball over, and for how long it has
};

// Seconds a player needs to reach the ball: walking, the turn toward it,
// and a get-up if it lies.
double timeToBall(const Point& pos, double heading, bool fallen, const Point& ball);

// Roles and places for the whole team. Number 1 keeps the goal (from two a
// side on); one player goes to the ball; the others take the formation's
// places for this ball position.
RoleAssignment assignRoles(const TeamKnowledge& k);

// The formation's places for `supporters` players (0..9) with the ball at
// ball, inside the field and outside the own penalty area.
int formationPlaces(int supporters, const FieldShape& field, const Point& ball, Point* out);

// Kick-off spot (and heading, degrees) of a number, in the own half, outside
// the own penalty area but for the keeper, no two within 1 m. ownKickOff
// puts the taker behind the ball.
Point kickOffSpot(int unum, int teamSize, bool ownKickOff, const FieldShape& field);

// ---------------------------------------------------------------- play

// Play-mode classes for the team (from the own team's point of view).
enum class SetPlay { None, OwnKickOff, OwnSetPlay, TheirSetPlay };

// What the player knows of itself this cycle, for choosing its action.
struct PlayerView {
    int unum = 1;
    FieldShape field;
    Point self;
    double heading = 0;             // degrees
    Point ball;
    Point ballVelocity;
    bool ballKnown = false;
    double ballDistance = 99;       // from the torso, metres
    int current = -1;               // action the gait runs now
    // The action chosen last cycle, which the gait may not run yet: each
    // edge between two answers holds on it (on current when it is -1).
    int previous = -1;
    SetPlay setPlay = SetPlay::None;
    Point opponents[kMaxPlayers];
    bool opponentDown[kMaxPlayers] = {};   // it lies (its head as low as its feet)
    int opponentCount = 0;
    Point mates[kMaxPlayers];       // the other team mates it knows of
    int mateCount = 0;
};

struct Decision {
    int action = 0;
    Role role = Role::Supporter;
    Point target;
    bool hasTarget = false;
    bool kick = false;
    bool atOnce = false;   // keepClear's stop within an opponent's reach: taken without the usual wait
};

// Persistent state of the team tactics, kept between cycles.
struct TeamState {
    int ballPlayer = 0;
    int settle = 0;               // cycles the present choice has held
    int lastAction = -1;          // last cycle's choice, before the steady filter: the edges hold on it
    bool walkingUp = false;       // approach phase of the ball player: going round the ball
};

// The action for one player with role role (target: its place).
Decision play(const PlayerView& v, Role role, const Point& place, TeamState& s);

// The chosen decision made fair: the ball player whose opponent has the
// ball, clearly nearer it, waits beside it a while (held: the cycles it has
// waited, kept by the caller), and nobody walks into a robot near it (it
// steps aside, round or away instead, or kicks from standing at the ball).
Decision keepClear(const PlayerView& v, const Decision& chosen, int& held);

// The action code that walks from the view's pose to target, facing
// faceHeading (degrees) at the end when finalHeading is true.
int walkTo(const PlayerView& v, const Point& target, bool finalHeading, double faceHeading, double tolerance);

}  // namespace team
