#include "params.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace params {

ParamList& table() {
    static ParamList rows = [] {
        ParamList r;
        motion::gaitParams(r);
        motion::kickParams(r);
        motion::getUpParams(r);
        return r;
    }();
    return rows;
}

std::string text(double v) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

namespace {

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

}  // namespace

std::string load(std::istream& in, const std::string& path) {
    std::map<std::string, SkillParam*> byName;
    for (SkillParam& p : table()) byName[p.name] = &p;
    std::map<std::string, int> seenAt;
    std::vector<std::pair<SkillParam*, double>> values;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = path + ":" + std::to_string(number) + ": ";
        const size_t hash = line.find('#');
        const std::string body = trim(hash == std::string::npos ? line : line.substr(0, hash));
        if (body.empty()) continue;
        std::istringstream fields(body);
        std::string name, value, extra;
        fields >> name >> value;
        if (value.empty()) return where + "'" + name + "' has no value; write one 'name value' a line";
        if (fields >> extra) return where + "more than a name and a value: '" + body + "'";
        auto it = byName.find(name);
        if (it == byName.end()) return where + "unknown parameter '" + name + "' (kestravine --params-list names them)";
        if (auto dup = seenAt.find(name); dup != seenAt.end())
            return where + name + " given twice (first on line " + std::to_string(dup->second) + ")";
        seenAt[name] = number;
        const SkillParam& p = *it->second;
        double v = 0;
        const char* end = value.data() + value.size();
        auto res = std::from_chars(value.data(), end, v);
        if (res.ec != std::errc() || res.ptr != end || !std::isfinite(v))
            return where + "'" + value + "' is not a number (" + name + ")";
        if (p.whole && v != std::floor(v)) return where + name + " takes whole numbers, not " + value;
        if (v < p.lo || v > p.hi)
            return where + name + " " + value + " is out of its bounds " + text(p.lo) + " to " + text(p.hi);
        values.emplace_back(it->second, v);
    }
    if (in.bad()) return path + ": cannot be read";
    for (auto& [p, v] : values) *p->value = v;
    return {};
}

std::string load(const std::string& path) {
    std::ifstream in(path);
    if (!in) return path + ": cannot be read";
    return load(in, path);
}

void list(std::ostream& out) {
    out << "# name default low high unit skill\n";
    for (const SkillParam& p : table())
        out << p.name << ' ' << text(p.def) << ' ' << text(p.lo) << ' ' << text(p.hi) << ' ' << p.unit << ' '
            << p.skill << '\n';
}

void resetDefaults() {
    for (SkillParam& p : table()) *p.value = p.def;
}

}  // namespace params
