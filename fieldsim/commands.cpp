#include "commands.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "say_relay.h"
#include "sexpr.h"
#include "types.h"

namespace fieldsim {

namespace {

// Deeper nesting than any real command has is refused, so a body of
// thousands of '(' cannot exhaust the stack.
constexpr int kMaxDepth = 6;

class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}

    void skipSpace() {
        while (p_ < s_.size() && isSexprSpace(s_[p_])) ++p_;
    }
    bool atEnd() { skipSpace(); return p_ >= s_.size(); }
    size_t pos() const { return p_; }
    void seek(size_t p) { p_ = p; }

    // Reads one list starting at '('; false on any syntax error.
    bool list(Expr& e) { return readList(s_, p_, e, kMaxDepth); }

    // Skips to just after the next top-level ')' so one bad command does not
    // take the rest of the body with it.
    void recover(size_t from) {
        p_ = from;
        int depth = 0;
        while (p_ < s_.size()) {
            const char c = s_[p_++];
            if (c == '(') ++depth;
            else if (c == ')' && --depth <= 0) return;
        }
    }

private:
    std::string_view s_;
    size_t p_ = 0;
};

// Team names travel into every perception and the match log: printable
// ASCII without spaces or parentheses, as the agents send them.
// Empty when t is a valid name, else why it is not.
std::string teamNameProblem(const std::string& t) {
    if (t.empty()) return "the team name is empty";
    if (t.size() > 64) return "the team name has " + std::to_string(t.size()) + " characters (64 at most)";
    for (char c : t)
        if (c <= 0x20 || c > 0x7e || c == '(' || c == ')')
            return "the team name holds a space, a parenthesis or a byte outside printable ASCII";
    return "";
}

bool name(const Expr& e, std::string_view n) { return !e.isList && e.atom == n; }

std::string excerpt(std::string_view s) { return logExcerpt(s); }

}  // namespace

std::string logExcerpt(std::string_view s) {
    constexpr size_t kMax = 60;
    static const char hex[] = "0123456789abcdef";
    std::string out;
    size_t i = 0;
    for (; i < s.size() && out.size() < kMax; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b == '\\') {
            out += "\\\\";
        } else if (b < 0x20 || b > 0x7e) {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        } else {
            out += static_cast<char>(b);
        }
    }
    if (i < s.size()) out += "...";
    return out;
}

bool withinPlaceBounds(const FieldGeometry& field, double x, double y, double z, double margin) {
    // Written so that NaN fails every comparison and is refused too.
    return std::fabs(x) <= field.length / 2 + margin && std::fabs(y) <= field.width / 2 + margin &&
           z >= 0 && z <= kPlaceMaxHeight;
}

double oneTurnDeg(double deg) {
    double d = std::fmod(deg, 360.0);
    if (d >= 180) d -= 360;
    if (d < -180) d += 360;
    return d;
}

namespace {

Command interpret(const Expr& e, std::string_view source) {
    Command c;
    c.text = excerpt(source);
    if (e.items.empty() || e.items[0].isList) {
        c.kind = Command::Kind::Malformed;
        return c;
    }
    const std::string_view head = e.items[0].atom;
    const size_t argc = e.items.size() - 1;
    auto malformed = [&] { c.kind = Command::Kind::Malformed; return c; };

    if (head == "scene") {
        if (argc < 1 || e.items[1].isList) return malformed();
        c.kind = Command::Kind::Scene;
        c.text = std::string(e.items[1].atom);
        return c;
    }
    if (head == "init") {
        bool haveTeam = false;
        for (size_t i = 1; i < e.items.size(); ++i) {
            const Expr& sub = e.items[i];
            if (!sub.isList || sub.items.size() != 2 || sub.items[1].isList) return malformed();
            if (name(sub.items[0], "unum")) {
                double v;
                if (!number(sub.items[1], v) || v != std::floor(v) || v < 0 || v > 99) return malformed();
                c.unum = static_cast<int>(v);
            } else if (name(sub.items[0], "teamname")) {
                // The name becomes the command's text only once it is valid:
                // the text of a malformed command goes to the log as it is.
                const std::string team(sub.items[1].atom);
                c.initProblem = teamNameProblem(team);
                haveTeam = c.initProblem.empty();
                if (haveTeam) c.text = team;
            } else {
                return malformed();
            }
        }
        if (!haveTeam) return malformed();
        c.kind = Command::Kind::Init;
        return c;
    }
    if (head == "beam") {
        if (argc != 3) return malformed();
        for (int i = 0; i < 3; ++i)
            if (!number(e.items[1 + i], c.value[i])) return malformed();
        c.kind = Command::Kind::Beam;
        return c;
    }
    if (head == "syn") {
        c.kind = Command::Kind::Syn;
        return c;
    }
    const int j = effectorIndex(head);
    if (j >= 0) {
        if (argc != 1 || !number(e.items[1], c.value[0])) return malformed();
        c.kind = Command::Kind::Joint;
        c.joint = j;
        return c;
    }
    c.kind = Command::Kind::Unknown;
    return c;
}

// The command an agent sends most, "(he1 0.25)", read straight from the
// text: the same Command the general reader makes of it, less its log
// excerpt, which no joint command needs. False (and nothing read) for any
// other shape; the general reader then has it.
bool readJointCommand(std::string_view s, std::size_t& p, Command& c) {
    std::size_t q = p + 1;
    auto space = [&] {
        while (q < s.size() && isSexprSpace(s[q])) ++q;
    };
    auto atom = [&] {
        const std::size_t a = q;
        while (q < s.size() && s[q] != '(' && s[q] != ')' && !isSexprSpace(s[q])) ++q;
        return s.substr(a, q - a);
    };
    space();
    const int j = effectorIndex(atom());
    if (j < 0 || q >= s.size() || !isSexprSpace(s[q])) return false;
    space();
    const std::string_view value = atom();
    space();
    if (q >= s.size() || s[q] != ')' || value.empty() || value.size() > 64) return false;
    // A plain decimal ("-0.25") is read by from_chars, which rounds as
    // strtod does; other forms of number go to strtod itself.
    std::size_t d = value[0] == '-' ? 1 : 0, digits = 0, dots = 0;
    for (std::size_t i = d; i < value.size(); ++i) {
        if (value[i] == '.') ++dots;
        else if (value[i] >= '0' && value[i] <= '9') ++digits;
        else digits = 0, dots = 2;
    }
    double v = 0;
    if (digits > 0 && dots <= 1) {
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
        if (ec != std::errc() || end != value.data() + value.size()) return false;
    } else {
        char text[72];
        value.copy(text, value.size());
        text[value.size()] = '\0';
        char* end = nullptr;
        v = std::strtod(text, &end);
        if (end != text + value.size()) return false;
    }
    if (!std::isfinite(v)) return false;
    c.kind = Command::Kind::Joint;
    c.joint = j;
    c.value[0] = v;
    p = q + 1;
    return true;
}

// (say ...) read as the real server reads it: a "string" may hold spaces
// and parentheses, and a string, a list or the say itself left open loses
// the rest of the message (Broken). Only the first argument is said.
enum class SayRead { Read, Broken };
std::size_t sayAtomEnd(std::string_view s, std::size_t q) {
    while (q < s.size() && s[q] != '(' && s[q] != ')' && s[q] != '"' && !isSexprSpace(s[q])) ++q;
    return q;
}
// Where the arguments of a (say ...) at s[p] begin, or 0 for another command.
std::size_t sayArguments(std::string_view s, std::size_t p) {
    std::size_t q = p + 1;
    while (q < s.size() && isSexprSpace(s[q])) ++q;
    const std::size_t headEnd = sayAtomEnd(s, q);
    return s.substr(q, headEnd - q) == "say" ? headEnd : 0;
}
SayRead readSay(std::string_view s, std::size_t& p, std::size_t q, Command& c) {
    auto atomEnd = [&](std::size_t from) { return sayAtomEnd(s, from); };
    std::string_view first;
    bool haveFirst = false, firstIsList = false;
    for (int depth = 0;;) {
        if (q >= s.size()) return SayRead::Broken;
        const char ch = s[q];
        std::size_t end = q + 1;
        if (isSexprSpace(ch)) {
            q = end;
            continue;
        }
        if (ch == '(' || ch == ')') {
            if (ch == ')' && depth == 0) {
                q = end;
                break;
            }
            if (ch == '(' && depth == 0 && !haveFirst) haveFirst = firstIsList = true;
            depth += ch == '(' ? 1 : -1;
            if (depth > kMaxDepth) return SayRead::Broken;
            q = end;
            continue;
        }
        if (ch == '"') {
            end = s.find('"', q + 1);
            if (end == std::string_view::npos) return SayRead::Broken;
            ++end;
        } else {
            end = atomEnd(q);
        }
        if (depth == 0 && !haveFirst) {
            first = s.substr(q, end - q);
            haveFirst = true;
        }
        q = end;
    }
    c.text = excerpt(s.substr(p, q - p));
    p = q;
    const SayText said = firstIsList ? SayText{{}, "said message expected"} : sayText(haveFirst ? first : "");
    if (said.why) {
        c.kind = Command::Kind::Malformed;
        c.why = said.why;
        return SayRead::Read;
    }
    c.kind = Command::Kind::Say;
    c.text = said.message;
    return SayRead::Read;
}

}  // namespace

int effectorIndex(std::string_view n) {
    for (int i = 0; i < kJointCount; ++i)
        if (n == kJoints[i].effector) return i;
    return -1;
}

std::vector<Command> parseCommands(std::string_view body) {
    std::vector<Command> out;
    out.reserve(static_cast<size_t>(std::count(body.begin(), body.end(), '(')));
    Reader r(body);
    while (!r.atEnd()) {
        const size_t start = r.pos();
        if (body[start] == '(') {
            Command c;
            size_t p = start;
            if (readJointCommand(body, p, c)) {
                out.push_back(std::move(c));
                r.seek(p);
                continue;
            }
        }
        if (const size_t args = body[start] == '(' ? sayArguments(body, start) : 0) {
            Command c;
            size_t p = start;
            if (readSay(body, p, args, c) == SayRead::Broken) {
                Command bad;
                bad.kind = Command::Kind::Malformed;
                bad.text = excerpt(body.substr(start));
                bad.why = "a say left open: nothing after it is carried out";
                out.push_back(std::move(bad));
                break;
            }
            out.push_back(std::move(c));
            r.seek(p);
            continue;
        }
        Expr e;
        if (body[start] == '(' && r.list(e)) {
            out.push_back(interpret(e, body.substr(start, r.pos() - start)));
            continue;
        }
        Command bad;
        bad.kind = Command::Kind::Malformed;
        bad.text = excerpt(body.substr(start));
        out.push_back(std::move(bad));
        if (body[start] == '(') {
            r.recover(start);
        } else {
            // Stray text outside any list: go on at the next '(', but a ')'
            // that closes nothing ends the message, as on the real server.
            const size_t next = body.find('(', start);
            if (body.find(')', start) < next) {
                out.back().why = "a stray ')': nothing after it is carried out";
                break;
            }
            if (next == std::string_view::npos) break;
            r.seek(next);
        }
    }
    return out;
}

}  // namespace fieldsim
