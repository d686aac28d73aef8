// fieldsim's reading of the monitor port: the frame reassembler fed in pieces
// whose sizes the input chooses, every body through the trainer command
// reader on both fields. What it accepts must be safe to apply (places within
// the bounds, finite speeds and angles, a robot number of a team); what it
// refuses comes back as one short log line.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "frame_pieces.h"
#include "trainer.h"

namespace {
void checkLine(const std::string& s) {
    check(!s.empty() && s.size() <= 200);
    for (char c : s) check(c >= 0x20 && c <= 0x7e);
}

void checkCommand(const fieldsim::TrainerCommand& c, const fieldsim::FieldGeometry& field) {
    using K = fieldsim::TrainerCommand::Kind;
    using W = fieldsim::TrainerCommand::Step::What;
    check(!c.text.empty());
    checkLine(fieldsim::logExcerpt(c.text));
    auto place = [&](const fieldsim::Vec3& p) {
        check(fieldsim::withinPlaceBounds(field, p.x, p.y, p.z, fieldsim::kTrainerMargin));
    };
    switch (c.kind) {
    case K::Ball:
        check(c.pos || c.vel);
        if (c.pos) place(*c.pos);
        if (c.vel) check(std::hypot(c.vel->x, c.vel->y, c.vel->z) <= fieldsim::kTrainerMaxSpeed * (1 + 1e-12));
        break;
    case K::Agent:
        check(c.unum >= 1 && c.unum <= 11 && !c.steps.empty());
        for (const auto& s : c.steps) {
            for (double v : s.v) check(std::isfinite(v));
            if (s.what != W::Rot) place(fieldsim::Vec3{s.v[0], s.v[1], s.v[2]});
            if (s.what == W::Move) check(std::fabs(s.v[3]) <= fieldsim::kTrainerMaxAngle);
            if (s.what == W::Rot) {
                for (int k = 0; k < 3; ++k) check(std::fabs(s.v[k]) <= fieldsim::kTrainerMaxAngle);
                double R[9];
                fieldsim::trainerRotation(s.v[0], s.v[1], s.v[2], R);
                for (double r : R) check(std::isfinite(r) && std::fabs(r) <= 1 + 1e-9);
            }
        }
        break;
    default:
        break;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fieldsim::FieldGeometry fields[2];
    fields[1].length = 30;
    fields[1].width = 20;
    fields[1].goalWidth = 2.1;
    forEachFrame(data, size, [&fields](const std::string& body) {
        for (const auto& field : fields) {
            const fieldsim::TrainerParse parsed = fieldsim::parseTrainerCommands(body, field);
            for (const std::string& e : parsed.errors) checkLine(e);
            for (const auto& c : parsed.commands) checkCommand(c, field);
        }
    });
    return 0;
}
