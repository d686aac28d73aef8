#include "team_params.h"

#include <sstream>

#include "params.h"

namespace params {

// Each line says where its value was measured to help (params/README.md).
const char* const kTeamDefaults = "";

std::string loadTeamDefaults() {
    std::istringstream in(kTeamDefaults);
    return load(in, "the team's defaults");
}

}  // namespace params
