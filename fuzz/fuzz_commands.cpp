// fieldsim's reading of raw client bytes: the frame reassembler fed in
// pieces whose sizes the input chooses, every body through the command
// reader, every piece of client text through the log excerpt.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "commands.h"
#include "frame_pieces.h"
#include "say_relay.h"

namespace {
void checkLogText(const std::string& s) {
    check(s.size() <= 66);   // 60 characters, one escape running over, "..."
    for (char c : s) check(c >= 0x20 && c <= 0x7e);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    forEachFrame(data, size, [](const std::string& body) {
        checkLogText(fieldsim::logExcerpt(body));
        for (const fieldsim::Command& c : fieldsim::parseCommands(body)) {
            using K = fieldsim::Command::Kind;
            if (c.kind == K::Malformed || c.kind == K::Unknown) checkLogText(c.text);
            if (c.kind == K::Scene || c.kind == K::Init) checkLogText(fieldsim::logExcerpt(c.text));
            if (c.kind == K::Init) check(c.unum >= 0 && c.unum <= 99 && !c.text.empty());
            // A said message goes into other agents' perceptions as it is.
            if (c.kind == K::Say) {
                check(!c.text.empty() && c.text.size() <= fieldsim::kSayMaxLength);
                for (char ch : c.text) check(fieldsim::sayCharacter(ch));
            }
            if (c.kind == K::Joint) check(c.joint >= 0 && c.joint < fieldsim::kJointCount && std::isfinite(c.value[0]));
            if (c.kind == K::Beam) {
                for (double v : c.value) check(std::isfinite(v));
                const double a = fieldsim::oneTurnDeg(c.value[2]);
                check(a >= -180 && a < 180);
                fieldsim::withinPlaceBounds(fieldsim::FieldGeometry{}, c.value[0], c.value[1]);
            }
        }
    });
    return 0;
}
