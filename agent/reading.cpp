// RoboBehavior's reading of the cycle's message: the index pass (defPut),
// the joint, seen-object and player readings, and the name tables.
#include "roboBehavior.h"

#include <iostream>

namespace {

using std::string_view;
using perceptor::after;
using perceptor::cut;
using perceptor::findFrom;
using perceptor::npos;
using perceptor::readTriple;
using perceptor::toNumber;

static_assert(hej1 == 0 && raj1 == 3 && rlj1 == 11 && rlj6 == 21, "jointID order of perceptor::jointIndex");
static_assert(g1l == 0 && g2r == 3 && f1l == 4 && bal == 8, "seenID order of perceptor::seenIndex");

// The angle of a joint whose name occurs at p: the number after the next "ax".
double jointValueAt(string_view msg, size_t p, size_t nameLength) {
    if (p == npos) return 0;
    // As the server writes it, "(n hj1) (ax -12.5)": then "ax" is 3 on.
    size_t e, a = perceptor::textAt(msg, p + nameLength, ") (ax") ? p + nameLength + 3 : findFrom(msg, "ax", p);
    // The value ends at the first ")" from "ax" on; "ax" itself holds none.
    if (a != npos && a + 2 < msg.size() && msg[a + 2] != ')') return perceptor::numberUntil(msg, a + 3, ')', e);
    return toNumber(cut(msg, after(a, 3), findFrom(msg, ")", a)));
}

// The polar triple of an object whose name occurs at p: after the next "pol".
void seenValueAt(string_view msg, size_t p, size_t nameLength, double out[3]) {
    // As the server writes it, "(B (pol 1 2 3))": then "pol" is 2 on.
    size_t a = perceptor::textAt(msg, p + nameLength, " (pol") ? p + nameLength + 2 : findFrom(msg, "pol", p);
    readTriple(msg, after(a, 4), out);
}

}  // namespace

// The readings of the cycle's message go through messageIndex, filled once per
// cycle by defPut; the forms that take a message search that message alone.

double RoboBehavior::parseJoint(std::string_view message, const std::string& id) {
    size_t p = findFrom(message, id);
    if (p == npos) return 0;
    if (perceptor::jointIndex(id) < 0) {
        std::cout << "Not find! (ID):" << id << std::endl;
        return 0;
    }
    return jointValueAt(message, p, id.size());
}

bool RoboBehavior::parseSeen(std::string_view message, const std::string& id) {
    size_t p = findFrom(message, id);
    if (p == npos) return false;
    int object = perceptor::seenIndex(id);
    if (object < 0) {
        std::cout << "Not find! (ID):" << id << std::endl;
        return false;
    }
    seenValueAt(message, p, id.size(), this->*kSeenNames[object].field);
    return true;
}

void RoboBehavior::parsePlayer(std::string_view message, const std::string& id,
                               double player[12][4]) {
    perceptor::MessageIndex index;
    index.scan(message);
    readPlayers(message, index, id, player);
}

// The written rules search "team" and "team <name>" again and again; every
// such occurrence is one of the positions of "team" the index holds.
void RoboBehavior::readPlayers(std::string_view message, const perceptor::MessageIndex& index,
                               std::string_view id, double player[12][4]) {
    if (id == "enemy") {
        size_t f = index.teamFrom(0);
        while (f != npos) {
            size_t u = findFrom(message, ")", f + 5);
            const string_view name = cut(message, f + 5, u);
            if (name != enemyName) enemyName.assign(name);   // the same name cycle after cycle
            if (enemyName != teamName) break;
            f = index.teamFrom(u);
        }
        if (enemyName == teamName) return;
    }

    // The key is "team " and the team's name.
    string_view name = id == "friend" ? string_view(teamName) : id == "enemy" ? string_view(enemyName) : "";
    auto keyFrom = [&](size_t pos) {
        for (size_t f = index.teamFrom(pos); f != npos; f = index.teamFrom(f + 1))
            if (message.substr(f + 4, 1) == " " && message.substr(f + 5, name.size()) == name) return f;
        return npos;
    };

    size_t f = keyFrom(0);
    if (f == npos) {
        player[0][0] = 0;
        return;
    }
    // The server writes "team <name>) (id <n>) (head (pol ": when the name
    // holds neither "id" nor "pol", the searches below find exactly there.
    const bool plainName = name.find("id") == npos && name.find("pol") == npos;
    int n = 0;
    while (f != npos && n < 11) {
        ++n;
        // Row n: uniform number, then distance, horizontal and vertical angle.
        size_t polAt = npos;
        if (const size_t a = f + 5 + name.size(); plainName && perceptor::textAt(message, a, ") (id ")) {
            size_t u = a + 6;
            unsigned number = 0;
            for (unsigned d; u < message.size() && u < a + 9 && (d = unsigned(message[u]) - '0') <= 9; ++u)
                number = number * 10 + d;
            if (u > a + 6 && perceptor::textAt(message, u, ") (head (pol ")) {
                player[n][0] = number;
                polAt = u + 9;
            }
        }
        if (polAt == npos) {
            size_t a = findFrom(message, "id", f);
            player[n][0] = toNumber(cut(message, after(a, 3), findFrom(message, ")", after(a, 3))));
            polAt = findFrom(message, "pol", f);
        }
        size_t e = readTriple(message, after(polAt, 4), &player[n][1]);
        f = keyFrom(e);
    }
    player[0][0] = n;
}

double RoboBehavior::getAngle(const std::string& id) {
    int joint = perceptor::jointIndex(id);
    if (joint < 0) return parseJoint(orgMessage, id);
    return getAngle(jointID(joint));
}

double RoboBehavior::readAngle(jointID joint) {
    perceptor::MessageIndex& at = messageIndex;
    at.angle[joint] = jointValueAt(orgMessage, at.joint[joint], joint < 2 ? 3 : 4);
    at.angleRead |= 1u << joint;
    return at.angle[joint];
}

void RoboBehavior::getSeen(const std::string& id) {
    int object = perceptor::seenIndex(id);
    if (object < 0) {
        parseSeen(orgMessage, id);   // only for its diagnostic: no field to store into
        return;
    }
    getSeen(seenID(object));
}

void RoboBehavior::getSeen(seenID object) {
    perceptor::MessageIndex& at = messageIndex;
    const size_t p = at.seen[object];
    if (p != npos) {
        const uint32_t bit = 1u << object;
        if (!(at.polRead & bit)) {
            seenValueAt(orgMessage, p, object == bal ? 1 : 3, at.pol[object]);
            at.polRead |= bit;
        }
        double* record = this->*kSeenNames[object].field;
        for (int i = 0; i < 3; ++i) record[i] = at.pol[object][i];
    }
    getSeenMap[object] = p != npos;
}

void RoboBehavior::getPlayer(std::string_view id) {
    double (*table)[4] = nullptr;
    if (id == "friend")
        table = friends;
    else if (id == "enemy")
        table = enemies;
    if (!table) {
        std::cout << "Not find team!" << std::endl;
        return;
    }
    for (int i = 0; i <= 10; ++i)
        for (int c = 0; c < 4; ++c) table[i][c] = 0;
    readPlayers(orgMessage, messageIndex, id, table);
}

// ---------------------------------------------------------------- per-cycle update

void RoboBehavior::setJointMap() {
    jointMap.clear();
    for (int j = 0; j < 22; ++j) jointMap.emplace(JointVelocities::kNames[j], jointID(j));
}

void RoboBehavior::setSeenMap() {
    seenMap.clear();
    for (const auto& s : kSeenNames) seenMap.emplace(s.name, s.id);
}

void RoboBehavior::defPut() {
    string_view msg = orgMessage;
    messageIndex.scan(msg);
    const perceptor::MessageIndex& at = messageIndex;

    if (at.now == npos) return;
    size_t g = at.gs;
    if (g == npos) return;
    size_t p = at.pm;   // findFrom(msg, "pm", g), found by the scan
    if (p == npos) return;
    const string_view mode = cut(msg, p + 3, findFrom(msg, ")", p));
    if (mode != playMode) playMode.assign(mode);   // it stays the same for many cycles

    size_t y = at.gyr;
    if (y == npos) return;
    // "(GYR (n torso) (rt 1 2 3)" as the server writes it holds no "rt " before the tag.
    size_t r = perceptor::textAt(msg, y, "GYR (n torso) (rt ") ? y + 15 : findFrom(msg, "rt ", y);
    readTriple(msg, after(r, 3), GYR);

    See = at.see != npos;
    hear = at.victim != npos;

    // A foot's entry is present only while it touches something; a missing
    // right foot ends the update, so the left foot then keeps last cycle's values.
    struct Foot { size_t at; double* c; double* f; bool* seen; };
    const Foot feet[2] = {{at.footR, FRP_R_c, FRP_R_f, &frp_r}, {at.footL, FRP_L_c, FRP_L_f, &frp_l}};
    for (const Foot& foot : feet) {
        if (foot.at == npos) {
            for (int i = 0; i < 3; ++i) foot.c[i] = foot.f[i] = 0;
            *foot.seen = false;
            return;
        }
        *foot.seen = true;
        // "FRP (n rf) (c 1 2 3) (f 4 5 6)" as the server writes it: the tags
        // are where they stand, with no "c " or "f " before them.
        size_t c = perceptor::textAt(msg, foot.at + 9, ") (c ") ? foot.at + 12 : findFrom(msg, "c ", foot.at);
        size_t e1 = readTriple(msg, after(c, 2), foot.c);
        size_t f = perceptor::textAt(msg, e1, ") (f ") ? e1 + 3 : findFrom(msg, "f ", after(e1, 1));
        readTriple(msg, after(f, 2), foot.f);
    }
}
