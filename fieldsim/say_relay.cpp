#include "say_relay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace fieldsim {

bool sayCharacter(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // Every printable ASCII character but the space, the quotes and the parentheses.
    return c != '\0' && std::strchr("!#$%&*+,-./:;<=>?@[\\]^_`{|}~", c) != nullptr;
}

SayText sayText(std::string_view a) {
    SayText out;
    if (a.size() >= 2 && a.front() == '"' && a.back() == '"') {
        a = a.substr(1, a.size() - 2);
    } else {
        if (!a.empty() && a.front() == '\'') a.remove_prefix(1);
        a = a.substr(0, a.find('\''));
    }
    if (a.empty()) {
        out.why = "said message expected";
    } else if (a.size() > kSayMaxLength) {
        out.why = "message is longer than 20 characters";
    } else {
        for (char c : a)
            if (!sayCharacter(c)) {
                out.why = "found illegal character";
                return out;
            }
        out.message = std::string(a);
    }
    return out;
}

std::vector<std::vector<Heard>> SayRelay::relay(const std::vector<SayAgent>& agents, const std::vector<Said>& said) {
    std::vector<std::vector<Heard>> out(agents.size());
    if (said.empty() && heardLast_.empty()) return out;
    auto indexOf = [&](int id) -> int {
        for (size_t i = 0; i < agents.size(); ++i)
            if (agents[i].id == id) return static_cast<int>(i);
        return -1;
    };
    auto sideIndex = [](Side s) { return s == Side::Left ? 0 : 1; };
    // What each one hears: its own last message, and the first of each team.
    std::vector<std::optional<std::string>> own(agents.size());
    std::vector<std::array<std::optional<Heard>, 2>> team(agents.size());
    for (const Said& s : said) {
        const int sp = indexOf(s.speaker);
        if (sp < 0) continue;
        const SayAgent& speaker = agents[static_cast<size_t>(sp)];
        own[static_cast<size_t>(sp)] = s.message;
        const int k = sideIndex(speaker.side);
        for (size_t l = 0; l < agents.size(); ++l) {
            if (static_cast<int>(l) == sp || team[l][static_cast<size_t>(k)]) continue;
            const SayAgent& listener = agents[l];
            const auto last = heardLast_.find(listener.id);
            if (last != heardLast_.end() && last->second[static_cast<size_t>(k)]) continue;
            double dx = speaker.pos.x - listener.pos.x, dy = speaker.pos.y - listener.pos.y;
            // Out of range takes nobody's place: the next message may still
            // be heard. The distance in single precision, as the real server
            // has its positions: a speaker moved 50 m away is out of range
            // there, and here too after the robots settled by 0.05 mm.
            const float fx = static_cast<float>(speaker.pos.x) - static_cast<float>(listener.pos.x);
            const float fy = static_cast<float>(speaker.pos.y) - static_cast<float>(listener.pos.y);
            const float fz = static_cast<float>(speaker.pos.z) - static_cast<float>(listener.pos.z);
            if (std::sqrt(fx * fx + fy * fy + fz * fz) >= static_cast<float>(kHearRange)) continue;
            // The right team's frame is the field turned by 180 degrees.
            if (listener.side == Side::Right) dx = -dx, dy = -dy;
            team[l][static_cast<size_t>(k)] = Heard{speaker.team, false, std::atan2(dy, dx) * 180 / kPi, s.message};
        }
    }
    heardLast_.clear();
    for (size_t l = 0; l < agents.size(); ++l) {
        const int mine = sideIndex(agents[l].side);
        if (own[l]) out[l].push_back(Heard{agents[l].team, true, 0, *own[l]});
        for (int k : {mine, 1 - mine})
            if (team[l][static_cast<size_t>(k)]) out[l].push_back(*team[l][static_cast<size_t>(k)]);
        if (team[l][0] || team[l][1]) heardLast_[agents[l].id] = {team[l][0].has_value(), team[l][1].has_value()};
    }
    return out;
}

void drawSpeakerOrder(const std::vector<SayAgent>& agents, std::vector<Said>& said, std::mt19937_64& order) {
    std::vector<int> speakers;
    for (const SayAgent& a : agents)
        if (std::any_of(said.begin(), said.end(), [&](const Said& s) { return s.speaker == a.id; }))
            speakers.push_back(a.id);
    if (speakers.size() > 1) {
        std::shuffle(speakers.begin(), speakers.end(), order);
        std::stable_sort(said.begin(), said.end(), [&](const Said& a, const Said& b) {
            return std::find(speakers.begin(), speakers.end(), a.speaker) <
                   std::find(speakers.begin(), speakers.end(), b.speaker);
        });
    }
}

}  // namespace fieldsim
