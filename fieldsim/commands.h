#pragma once
// Reading what an agent sends: a body holds one or more S-expressions such
// as (scene rsg/agent/nao/nao.rsg), (init (unum 0)(teamname T)),
// (beam x y rot), (he1 v) ... (rle6 v), (syn) and (say text).
#include <string>
#include <string_view>
#include <vector>

#include "types.h"

namespace fieldsim {

struct Command {
    enum class Kind { Scene, Init, Beam, Joint, Syn, Say, Unknown, Malformed };
    Kind kind = Kind::Unknown;
    std::string text;        // scene path, team name, the message said, or an excerpt for the log (none for Joint)
    std::string initProblem; // a Malformed init: why its team name was refused
    int unum = 0;            // Init
    int joint = -1;          // Joint: index into kJoints
    double value[3] = {0, 0, 0};   // Joint: rad/s in [0]; Beam: x, y, rot
    const char* why = nullptr;     // Malformed: what was wrong, when more than the excerpt shows
};

// Splits a message body into its commands, in order. Never throws: what
// cannot be read comes back as Malformed or Unknown with a short excerpt.
// As on the real server, a ')' that closes nothing, or a say left open (a
// list or a lone '"' in it), ends the body: nothing after it comes back. A
// say whose message the real server drops is Malformed, with why.
std::vector<Command> parseCommands(std::string_view body);

// What a client sent, fit for a log line: bytes outside printable ASCII and
// the backslash escaped as \xNN and \\, cut after 60 characters with "...".
std::string logExcerpt(std::string_view s);

// Bounds of every place a client may ask for (beams, trainer commands): the
// field plus kPlaceMargin on every side, from the ground up to
// kPlaceMaxHeight. ODE fails an internal assertion (and the server aborts)
// on coordinates around 1e8, so nothing beyond these reaches the physics.
constexpr double kPlaceMargin = 5;        // metres beyond the field lines
constexpr double kPlaceMaxHeight = 5;     // metres
bool withinPlaceBounds(const FieldGeometry& field, double x, double y, double z = 0, double margin = kPlaceMargin);
// Any finite angle in degrees, reduced to one turn: [-180, 180).
double oneTurnDeg(double deg);

// Index of the joint whose effector name is name, or -1.
int effectorIndex(std::string_view name);

}  // namespace fieldsim
