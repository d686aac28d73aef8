/*
 * Turns the text of a trainer message into checked commands plus one error line per refusal, and
 * converts a trainer rotation into the body axes used by poses. The parser walks the body list by
 * list, hands each parsed list to the interpreter, and files the result by whether the returned
 * reason is empty. The interpreter fills the command as it goes and asks a checker, built once per
 * message from the field's sizes, whether positions, speeds and angles are within the limits.
 * Nothing here touches a world: callers get plain data to carry out.
 */
#include "trainer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "scene.h"
#include "sexpr.h"

namespace fieldsim {

namespace {


// Deeper than any trainer command, so a flood of '(' cannot exhaust the stack.
constexpr int kMaxDepth = 4;

// Keeps six significant digits, so 0.1234567 is written as 0.123457; the command's own numbers
// keep their full precision, only its text is rounded.
std::string fmt(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// (key n1 n2 ...) with exactly count numbers.
bool numbers(const Expr& e, size_t count, double* out) {
    // The key takes one item, so (pos 1 2 3) has four items for a count of 3. Callers must check
    // the key themselves, and must not use out after a false return, since it may be partly
    // filled.
    if (!e.isList || e.items.size() != count + 1) return false;
    for (size_t i = 0; i < count; ++i)
        if (!number(e.items[1 + i], out[i])) return false;
    return true;
}

// Just these four spellings match; otherwise side is left as it was.
bool parseSide(std::string_view s, Side& side) {
    if (s == "Left" || s == "left") side = Side::Left;
    else if (s == "Right" || s == "right") side = Side::Right;
    else return false;
    return true;
}

class Checker {
public:
    explicit Checker(const FieldGeometry& f) : f_(f) {}
    // An empty string when (x, y, z) is a place on or near the field.
    std::string place(const char* what, double x, double y, double z) const {
        if (!withinPlaceBounds(f_, x, y, z, kTrainerMargin))
            return std::string(what) + " (" + fmt(x) + ", " + fmt(y) + ", " + fmt(z) + ") is not within " +
                   fmt(kTrainerMargin) + " m of the field and " + fmt(kTrainerMaxHeight) + " m of the ground";
        return {};
    }
    std::string speed(double x, double y, double z) const {
        // The limit is on the length of the vector, not on each axis: (15, 15, 0) is about 21.2
        // m/s and is refused, while (20, 0, 0) still passes.
        if (std::sqrt(x * x + y * y + z * z) > kTrainerMaxSpeed)
            return "ball speed " + fmt(std::sqrt(x * x + y * y + z * z)) + " m/s is above " + fmt(kTrainerMaxSpeed);
        return {};
    }
    std::string angles(const double* a, int n) const {
        // Both ends are allowed, so 360 and -360 pass; the first angle beyond them is the one
        // reported.
        for (int i = 0; i < n; ++i)
            if (std::fabs(a[i]) > kTrainerMaxAngle)
                return "angle " + fmt(a[i]) + " is beyond +-" + fmt(kTrainerMaxAngle) + " degrees";
        return {};
    }

private:
    FieldGeometry f_;
};

// One command; an empty string on success, else why it was refused.
std::string interpret(const Expr& e, const Checker& check, TrainerCommand& c) {
    if (e.items.empty() || e.items[0].isList) return "not a command";
    const std::string_view head = e.items[0].atom;
    // The test above guarantees a first item, so this unsigned subtraction cannot wrap.
    const size_t argc = e.items.size() - 1;

    if (head == "kickOff") {
        if (argc != 1 || e.items[1].isList || !parseSide(e.items[1].atom, c.side)) return "wants (kickOff Left|Right)";
        c.kind = TrainerCommand::Kind::KickOff;
        // Rebuilt from the parsed side, so (kickOff left) is logged as (kickOff Left).
        c.text = std::string("(kickOff ") + (c.side == Side::Left ? "Left" : "Right") + ")";
        return {};
    }
    if (head == "playMode") {
        if (argc != 1 || e.items[1].isList) return "wants (playMode NAME)";
        const std::string_view name = e.items[1].atom;
        const auto m = playModeFromName(name);
        // Two refusals are told apart: a name listed in kMonitorPlayModes but without a mode here,
        // and a name found in neither place.
        if (!m) {
            for (const char* known : kMonitorPlayModes)
                if (name == known) return "play mode " + std::string(name) + " is not played by fieldsim";
            return "unknown play mode " + logExcerpt(name);
        }
        c.kind = TrainerCommand::Kind::PlayMode;
        c.mode = *m;
        c.text = "(playMode " + std::string(name) + ")";
        return {};
    }
    if (head == "dropBall" || head == "reqfullstate" || head == "killsim") {
        if (argc != 0) return "takes no arguments";
        c.kind = head == "dropBall"       ? TrainerCommand::Kind::DropBall
                 : head == "reqfullstate" ? TrainerCommand::Kind::ReqFullState
                                          : TrainerCommand::Kind::KillSim;
        c.text = "(" + std::string(head) + ")";
        return {};
    }
    if (head == "ball") {
        c.kind = TrainerCommand::Kind::Ball;
        c.text = "(ball ";
        for (size_t i = 1; i < e.items.size(); ++i) {
            const Expr& sub = e.items[i];
            double v[3];
            if (!sub.isList || sub.items.empty() || sub.items[0].isList || !numbers(sub, 3, v))
                return "wants (ball (pos x y z)(vel vx vy vz))";
            const std::string_view key = sub.items[0].atom;
            std::string bad;
            // The !c.pos test also catches repeats: a second pos falls through to the final else
            // and refuses the whole command, and vel works the same way.
            if (key == "pos" && !c.pos) {
                bad = check.place("ball position", v[0], v[1], v[2]);
                // Stored before the verdict is looked at; that does no harm because the caller
                // drops the command whenever a reason comes back.
                c.pos = Vec3{v[0], v[1], v[2]};
            } else if (key == "vel" && !c.vel) {
                bad = check.speed(v[0], v[1], v[2]);
                c.vel = Vec3{v[0], v[1], v[2]};
            } else {
                return "wants (ball (pos x y z)(vel vx vy vz))";
            }
            if (!bad.empty()) return bad;
            c.text += "(" + std::string(key) + " " + fmt(v[0]) + " " + fmt(v[1]) + " " + fmt(v[2]) + ")";
        }
        // Reached with neither part set when the command is a bare (ball).
        if (!c.pos && !c.vel) return "wants (ball (pos x y z)(vel vx vy vz))";
        c.text += ")";
        return {};
    }
    if (head == "agent") {
        c.kind = TrainerCommand::Kind::Agent;
        bool haveTeam = false, haveUnum = false;
        std::string steps;
        for (size_t i = 1; i < e.items.size(); ++i) {
            const Expr& sub = e.items[i];
            if (!sub.isList || sub.items.size() < 2 || sub.items[0].isList) return "wants (agent (team Left|Right)(unum N)...)";
            const std::string_view key = sub.items[0].atom;
            if (key == "team") {
                if (haveTeam || sub.items.size() != 2 || sub.items[1].isList || !parseSide(sub.items[1].atom, c.side))
                    return "wants (team Left|Right)";
                haveTeam = true;
                continue;
            }
            if (key == "unum") {
                double n;
                // The range and whole-number tests come before the cast to int, so 7.5, 0 and 12
                // are all refused. n is read only once numbers has filled it.
                if (haveUnum || !numbers(sub, 1, &n) || n != std::floor(n) || n < 1 || n > 11)
                    return "wants (unum N) with N from 1 to 11";
                c.unum = static_cast<int>(n);
                haveUnum = true;
                continue;
            }
            TrainerCommand::Step s;
            std::string bad;
            // A known key with the wrong count of numbers, such as (pos 1 2), matches no branch
            // and ends in the general refusal below.
            if (key == "pos" && numbers(sub, 3, s.v)) {
                s.what = TrainerCommand::Step::What::Pos;
                bad = check.place("position", s.v[0], s.v[1], s.v[2]);
            } else if (key == "move" && numbers(sub, 4, s.v)) {
                s.what = TrainerCommand::Step::What::Move;
                bad = check.place("position", s.v[0], s.v[1], s.v[2]);
                // The yaw is the fourth number; it is checked only if the position passed, so the
                // position's reason is not overwritten.
                if (bad.empty()) bad = check.angles(s.v + 3, 1);
            } else if (key == "rot" && numbers(sub, 3, s.v)) {
                s.what = TrainerCommand::Step::What::Rot;
                bad = check.angles(s.v, 3);
            } else {
                return "wants (pos x y z), (move x y z yaw) or (rot rx ry rz) in an agent command";
            }
            if (!bad.empty()) return bad;
            steps += "(" + std::string(key);
            // Only a move carries a fourth value; for pos and rot it is an unused zero and stays
            // out of the text.
            for (int k = 0; k < (s.what == TrainerCommand::Step::What::Move ? 4 : 3); ++k) steps += " " + fmt(s.v[k]);
            steps += ")";
            c.steps.push_back(s);
        }
        if (!haveTeam || !haveUnum) return "wants (agent (team Left|Right)(unum N)...)";
        if (c.steps.empty()) return "wants (pos ...), (move ...) or (rot ...) in an agent command";
        // Team and number are written first wherever they stood in the message, while the steps
        // keep their given order, which matters when they are applied.
        c.text = std::string("(agent (team ") + (c.side == Side::Left ? "Left" : "Right") + ")(unum " +
                 std::to_string(c.unum) + ")" + steps + ")";
        return {};
    }
    return "unknown trainer command";
}

}  // namespace

TrainerParse parseTrainerCommands(std::string_view body, const FieldGeometry& field) {
    TrainerParse out;
    const Checker check(field);
    size_t p = 0;
    for (;;) {
        while (p < body.size() && isSexprSpace(body[p])) ++p;
        if (p >= body.size()) break;
        const size_t start = p;
        Expr e;
        // On success p stands just past the list, which both continues the scan and marks the end
        // of the excerpt for an error. A refused command does not stop those after it, but
        // unreadable text does: in "(dropBall) x (killsim)" the last command is never reached.
        if (body[p] == '(' && readList(body, p, e, kMaxDepth)) {
            TrainerCommand c;
            const std::string why = interpret(e, check, c);
            if (why.empty()) out.commands.push_back(std::move(c));
            else out.errors.push_back(why + ": " + logExcerpt(body.substr(start, p - start)));
            continue;
        }
        // Not a list: the rest of the message cannot be read reliably.
        out.errors.push_back("cannot read " + logExcerpt(body.substr(start)));
        break;
    }
    return out;
}

void trainerRotation(double rxDeg, double ryDeg, double rzDeg, double R[9]) {
    const double a = rxDeg * kPi / 180, b = ryDeg * kPi / 180, c = rzDeg * kPi / 180;
    const double Rx[9] = {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)};
    const double Ry[9] = {std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b)};
    double Rz[9];
    yawRotation(c, Rz);
    auto mul = [](const double* A, const double* B, double* C) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // C is cleared and summed in place, so it must not be the same array as A or B;
                // hence the separate XY and M.
                C[i * 3 + j] = 0;
                for (int k = 0; k < 3; ++k) C[i * 3 + j] += A[i * 3 + k] * B[k * 3 + j];
            }
    };
    double XY[9], M[9];
    mul(Rx, Ry, XY);
    mul(XY, Rz, M);   // the model's axes: x to the robot's right, y forward, z up
    // Our body axes: forward = model y, left = -model x, up = model z.
    for (int i = 0; i < 3; ++i) {
        // Swapping two columns and negating one keeps the matrix a proper rotation. With all
        // angles zero M is the identity, so forward becomes (0, 1, 0) and left (-1, 0, 0); with rz
        // = 90 forward becomes (-1, 0, 0).
        R[i * 3 + 0] = M[i * 3 + 1];
        R[i * 3 + 1] = -M[i * 3 + 0];
        R[i * 3 + 2] = M[i * 3 + 2];
    }
}

}  // namespace fieldsim
