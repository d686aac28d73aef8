#pragma once
// The motor skills' tuning values by name: one row per value, pointing at the
// skill's own table, so a skill reads its value where it always did and a
// parameter file costs nothing per cycle. The defaults are the written values;
// without a file, or with a file of every default, the agent is the written one.
#include <iosfwd>
#include <string>
#include <vector>

struct SkillParam {
    std::string name;     // e.g. gait.fast.wY
    double* value;        // the skill's table entry
    double def;           // the written value
    double lo, hi;        // bounds, inclusive
    const char* unit;
    const char* skill;    // gait, kick, getup
    bool whole;           // a count (calls, ramp levels): whole numbers only
};
using ParamList = std::vector<SkillParam>;

namespace motion {
// Each skill adds the rows of its values (walking.cpp, kick.cpp, standUp.cpp).
void gaitParams(ParamList& out);
void kickParams(ParamList& out);
void getUpParams(ParamList& out);
}  // namespace motion

namespace params {
// Every row, gait first, then the forward kick, then the get-up.
ParamList& table();
// Reads `name value` lines (# starts a comment) from path and sets those
// values. Empty on success; otherwise one line "path:line: why", and nothing
// is changed.
std::string load(const std::string& path);
std::string load(std::istream& in, const std::string& path);
// One line per row: name, default, bounds, unit, skill.
void list(std::ostream& out);
// Every value back to its default (tests).
void resetDefaults();
// The shortest text that reads back as v.
std::string text(double v);
}  // namespace params
