#pragma once
// The tuned values the team's tactics plays with by default. They are lines
// of a parameter file, read by the same reader, so every name and bound is
// checked as a file's would be; the agent applies them before any --params
// file, which therefore still has the last word. The defender never sees them.
#include <string>

namespace params {
// The team's "name value" lines (# comments); empty means the written values.
extern const char* const kTeamDefaults;
// Loads kTeamDefaults into the table: empty on success, else one line.
std::string loadTeamDefaults();
}  // namespace params
