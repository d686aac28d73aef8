// Runs Think over a long stream of perception messages so that callgrind can
// count the instructions of set-up and playing cycles apart (bench/README.md):
// each cycle goes through setUpCycle or playingCycle by the message's play
// mode, and the handshake and the reading of the stream stay outside both.
//
//   think_stream [--params=P] [FILE]   FILE: one message per line (default: a
//                                      generated match); P: a parameter file
//
// Prints the number of cycles of each kind and a hash of all replies, which
// must not change when the reading changes.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "messages.h"
#include "params.h"
#include "roboBehavior.h"

namespace {

// Two functions, not one: callgrind counts each apart (noipa keeps the
// compiler from merging them).
__attribute__((noipa)) const std::string& setUpCycle(RoboBehavior& agent, const std::string& msg) {
    return agent.Think(msg);
}
__attribute__((noipa)) const std::string& playingCycle(RoboBehavior& agent, const std::string& msg) {
    return agent.Think(msg);
}

bool isSetUp(const std::string& msg) {
    for (const char* pm : {"(pm BeforeKickOff)", "(pm Goal_Left)", "(pm Goal_Right)"})
        if (msg.find(pm) != std::string::npos) return true;
    return false;
}

// 3 s of set-up, then 60 s of play; vision in one message of three.
std::vector<std::string> generatedMatch() {
    std::vector<std::string> stream;
    for (int i = 0; i < 150 + 3000; ++i) {
        bench::MessageShape s;
        s.playMode = i < 150 ? "BeforeKickOff" : "PlayOn";
        s.vision = i % 3 == 0;
        s.cycle = i;   // the first message tells the uniform number
        stream.push_back(bench::message(s));
    }
    return stream;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]).compare(0, 9, "--params=") == 0) {
        const std::string error = params::load(std::string(argv[1]).substr(9));
        if (!error.empty()) {
            std::cerr << "think_stream: " << error << "\n";
            return 2;
        }
        --argc;
        ++argv;
    }
    std::vector<std::string> stream;
    if (argc > 1) {
        std::ifstream in(argv[1]);
        if (!in) {
            std::cerr << "think_stream: cannot read " << argv[1] << "\n";
            return 1;
        }
        for (std::string line; std::getline(in, line);) stream.push_back(line);
    } else {
        stream = generatedMatch();
    }

    RoboBehavior agent("Quorvane");
    uint64_t hash = 1469598103934665603ull;   // FNV-1a over every reply
    auto mix = [&hash](const std::string& reply) {
        for (unsigned char c : reply) hash = (hash ^ c) * 1099511628211ull;
    };
    mix(agent.Think("(time (now 0.000))"));
    long setUp = 0, playing = 0;
    for (const std::string& msg : stream) {
        if (isSetUp(msg)) {
            mix(setUpCycle(agent, msg));
            ++setUp;
        } else {
            mix(playingCycle(agent, msg));
            ++playing;
        }
    }
    std::printf("set-up cycles %ld, playing cycles %ld, hash %016llx\n", setUp, playing,
                (unsigned long long)hash);
    return 0;
}
