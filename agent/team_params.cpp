#include "team_params.h"

#include <sstream>

#include "params.h"

namespace params {

// Each line says where its value was measured to help (params/README.md).
const char* const kTeamDefaults =
    // The sit-up's last phase swings the arms forward past the folded legs:
    // slower, they stay out of the shanks (params/getup-situp.params).
    "getup.REVERSE4.raj1.gain 0.3\n"
    "getup.REVERSE4.laj1.gain 0.3\n";

std::string loadTeamDefaults() {
    std::istringstream in(kTeamDefaults);
    return load(in, "the team's defaults");
}

}  // namespace params
