// The agent's Think over a sequence of server messages: the input is split
// at newlines (the server never sends one) and every piece is one
// perception, handed to one agent in order, as a match would; once to the
// written defender, once to a team player, whose world model reads the
// message with a reader of its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "roboBehavior.h"
#include "team_play.h"

static void playAll(std::string_view in, bool team) {
    RoboBehavior agent("Quorvane");
    if (team) agent.teamPlay = std::make_shared<team::TeamPlay>("Quorvane", "");
    agent.Init();
    int messages = 0;
    while (!in.empty() && messages++ < 64) {
        const size_t end = in.find('\n');
        const std::string message(in.substr(0, end));
        const std::string reply = agent.Think(message);
        // Whatever came in, the reply is protocol text: printable, balanced.
        int depth = 0;
        for (char c : reply) {
            if (c == '(') ++depth;
            if (c == ')' && --depth < 0) __builtin_trap();
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) __builtin_trap();
        }
        if (depth != 0) __builtin_trap();
        if (end == std::string_view::npos) break;
        in.remove_prefix(end + 1);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    playAll(in, false);
    playAll(in, true);
    return 0;
}
