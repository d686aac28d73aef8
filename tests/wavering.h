#pragma once
// The team tests' check that a choice holds while the reading it rests on
// wavers across an edge between two answers.
#include <functional>
#include <string>

#include "roboBehavior.h"
#include "team.h"

namespace team {

// A reading that wavers across an edge, cycle by cycle: reading a and b in
// turn, with the choice fed back as last cycle's; the gait either takes each
// choice at once (staleGait -1) or keeps running an older action (the steady
// filter takes a new one only once it holds). The answer after the first
// cycle must hold. Returns what was chosen, for the message.
inline std::string wavering(const std::function<int(PlayerView&, bool b)>& choose, int staleGait, bool& held) {
    std::string seen;
    held = true;
    int previous = -1, first = -1;
    for (int cycle = 0; cycle < 12; ++cycle) {
        PlayerView v;
        v.current = staleGait >= 0 ? staleGait : (previous >= 0 ? previous : action::STOP);
        v.previous = previous;
        const int a = choose(v, cycle % 2 == 1);
        seen += std::string(action::kNames[a]) + " ";
        if (cycle == 1) first = a;
        if (cycle > 1 && a != first) held = false;
        previous = a;
    }
    return seen;
}

}  // namespace team
