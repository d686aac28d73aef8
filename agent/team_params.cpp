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
    "getup.REVERSE4.laj2 45\n";

std::string loadTeamDefaults() {
    std::istringstream in(kTeamDefaults);
    return load(in, "the team's defaults");
}

}  // namespace params
