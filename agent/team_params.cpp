#include "team_params.h"

#include <sstream>

#include "params.h"

namespace params {

// Each line says where its value was measured to help (params/README.md).
const char* const kTeamDefaults =
    // The sit-up's last phase swings the arms forward past the folded legs:
    // held 45 degrees out from the sides they stay clear of the shanks
    // (params/getup-arms-out.params).
    "getup.REVERSE4.raj2 -45\n"
    "getup.REVERSE4.laj2 45\n"
    // The sets the team walks with, tuned in one-a-side matches of the team
    // tactics (params/team-walk.params): eleven a side it falls 58 -> 34
    // times a match and touches the ball more, for the same goals.
    "gait.dribble.wY 0.539941\n"
    "gait.dribble.r 0.522272\n"
    "gait.dribble.gain 0.0460949\n"
    "gait.DRIBBLE.cycle 17.4556\n"
    "gait.turn.r 0.616554\n"
    "gait.turn.gain 0.0600159\n"
    "gait.TLEFT.cycle 28.318\n"
    "gait.TRIGHT.cycle 31.191\n"
    "gait.side.gain 0.0522592\n"
    "gait.SLEFT.cycle 28.6411\n"
    "gait.SRIGHT.cycle 30.1427\n"
    "gait.medium.wY 1.14329\n"
    "gait.medium.gain 0.0492474\n"
    "gait.fast.gain 0.0756625\n"
    "gait.FORWARD.cycle 25.5693\n"
    "gait.fast.Gain 1.42793\n"
    "gait.fast.Threshold 2.67541\n"
    "gait.fast.ankle 1.29527\n"
    "gait.fast.crouch 0.199424\n"
    "gait.fast.lean -0.240282\n"
    "gait.fast.r 0.864414\n"
    "gait.fast.rampPosture 1\n"
    "gait.fast.wX 0.122635\n"
    "gait.fast.wY 1.13989\n"
    "gait.stop.gain 0.0648395\n";

std::string loadTeamDefaults() {
    std::istringstream in(kTeamDefaults);
    return load(in, "the team's defaults");
}

}  // namespace params
