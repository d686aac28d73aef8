#pragma once
// Messages between agents, as the real server relays them: an agent's
// (say MSG) reaches every agent less than 50 m away as (hear TEAM TIME DIR
// MSG) in the perception two cycles after the one it answered (the delay
// every command has), the speaker's own as (hear TEAM TIME self MSG). Like
// the referee, the relay decides and returns its decisions as data; the
// server applies them (fieldsim/README.md, "say and hear").
#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "referee.h"
#include "types.h"

namespace fieldsim {

constexpr size_t kSayMaxLength = 20;   // characters; a longer message is dropped whole
constexpr double kHearRange = 50;      // metres; a speaker this far away or farther is not heard

// The message of a (say ...) from its first argument as written (a plain
// atom, or a "string" with its quotes), or why the real server drops it.
// An apostrophe ends the message (one at the very start is skipped), a
// string loses its quotes, and what is left must be 1 to 20 characters of
// letters, digits and the punctuation the real server passes.
struct SayText {
    std::string message;        // empty when dropped
    const char* why = nullptr;  // why it was dropped, for the log
};
SayText sayText(std::string_view firstArgument);
// The characters a message may hold.
bool sayCharacter(char c);

// One agent on the field, speaker and listener alike.
struct SayAgent {
    int id = 0;                 // the caller's key; never used again for another agent
    Side side = Side::Left;
    std::string team;
    Vec3 pos;                   // torso centre
};

// One message, in the order the server received them.
struct Said {
    int speaker = 0;            // its SayAgent id
    std::string message;        // already checked by sayText
};

// One (hear ...) item; its time is the game time of the perception it goes in.
struct Heard {
    std::string team;           // the speaker's team
    bool self = false;          // the listener's own message
    double dirDeg = 0;          // bearing of the speaker in the listener team's frame
    std::string message;
};

class SayRelay {
public:
    // One cycle: what each of the agents (same order) hears in its next
    // perception, its own message first, then its team's, then the other
    // team's. Called every cycle, said or not: hearing a team in one cycle
    // leaves a listener deaf to that team in the next.
    std::vector<std::vector<Heard>> relay(const std::vector<SayAgent>& agents, const std::vector<Said>& said);
    // Nothing said and nobody deaf to a team: a cycle without says changes nothing.
    bool idle() const { return heardLast_.empty(); }

private:
    // Per listener id: the sides it heard in the last cycle.
    std::map<int, std::array<bool, 2>> heardLast_;
};

// Lock-step: every answer is in before the cycle goes on, and which came
// first is down to the machine's load, so a cycle's speakers are taken in an
// order drawn from `order` instead (agents in team and number order, the
// generator seeded with sayOrderSeed when the clock starts): a seed gives
// the same match. Each one's says keep the order it sent them in.
void drawSpeakerOrder(const std::vector<SayAgent>& agents, std::vector<Said>& said, std::mt19937_64& order);
inline uint64_t sayOrderSeed(uint64_t matchSeed) { return matchSeed ^ 0x2545f4914f6cdd1dULL; }

}  // namespace fieldsim
