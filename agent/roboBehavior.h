#pragma once
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "behavior.h"
#include "brain.h"
#include "effector.h"
#include "find_up.h"
#include "kick.h"
#include "namedSlots.h"
#include "perceptor.h"
#include "servo.h"
#include "standUp.h"
#include "units.h"
#include "walking.h"

namespace team { class TeamPlay; }

enum jointID {
    hej1, hej2, laj1, raj1, laj2, raj2, laj3, raj3, laj4, raj4,
    llj1, rlj1, llj2, rlj2, llj3, rlj3, llj4, rlj4, llj5, rlj5, llj6, rlj6
};

enum seenID { g1l, g2l, g1r, g2r, f1l, f2l, f1r, f2r, bal };

// Action codes the tactics return and the behaviour state machine runs:
// 1 to 19 walking patterns (walking.cpp), 20 to 23 the kicks.
namespace action {
enum Code : int {
    STOP, FORWARD, SLOW_FORWARD, DRIBBLE, R_DRIBBLE, L_DRIBBLE,
    R_DRIBBLE_SHARP, L_DRIBBLE_SHARP, BACK, SLOW_BACK, TLEFT, TRIGHT,
    TLEFT_IN, TRIGHT_IN, SLEFT, SRIGHT, L_SLANT_F, R_SLANT_F, R_SLANT_B,
    L_SLANT_B, KICK, RO_KICK, LO_KICK, HEELKICK, ROULETTE
};
inline constexpr const char* kNames[] = {
    "STOP", "FORWARD", "SLOW_FORWARD", "DRIBBLE", "R_DRIBBLE", "L_DRIBBLE",
    "R_DRIBBLE_SHARP", "L_DRIBBLE_SHARP", "BACK", "SLOW_BACK", "TLEFT", "TRIGHT",
    "TLEFT_IN", "TRIGHT_IN", "SLEFT", "SRIGHT", "L_SLANT_F", "R_SLANT_F", "R_SLANT_B",
    "L_SLANT_B", "KICK", "RO_KICK", "LO_KICK", "HEELKICK", "ROULETTE"};
static_assert(std::size(kNames) == ROULETTE + 1, "a name for every action code");
}  // namespace action
// Code the behaviour state machine maps to its ball-search state.
constexpr int kFindUpCode = 34;

// Progress of the think cycle and its behaviour state machine, kept between
// cycles.
struct ThinkState {
    enum behaviorState { WAIT, WALK, STANDUP, KICK, RO_KICK, LO_KICK, HEELKICK, FIND_UP };
    std::string myKickOff;   // the own team's kick-off play mode, once known
    int court = 0;           // 1 left half, -1 right half, 0 undecided
    int tes = 0;             // cycle counter shared by side detection, WAIT and the settling
    int unum = 0;            // own uniform number once the server told it (1-11), else 0
    behaviorState state = WAIT;
    int current = -1;        // action code being carried out; -1 none
    int next = -1;           // action code the tactics chose last
    bool wait = false;       // a change from current to next is pending
    double old_gyr_x = 0;    // last cycle's gyroscope rates, deg/s (for the tilt totals)
    double old_gyr_y = 0;
};
inline constexpr const char* kThinkStateNames[] = {
    "WAIT", "WALK", "STANDUP", "KICK", "RO_KICK", "LO_KICK", "HEELKICK", "FIND_UP"};
static_assert(std::size(kThinkStateNames) == ThinkState::FIND_UP + 1, "a name for every think state");

class RoboBehavior : public Behavior {
public:
    // ---- the state record ----
    // Polar triples of the last observation of each object, relative to the
    // camera: [0] distance m, [1] horizontal angle deg (positive to the left),
    // [2] vertical angle deg. They keep their values while the object is not
    // in the message. Posts G1x/G2x and flags F1x/F2x of the goal and corners
    // on side x (L left, R right).
    double G1L[3] = {0, 0, 0};
    double G2L[3] = {0, 0, 0};
    double G1R[3] = {0, 0, 0};
    double G2R[3] = {0, 0, 0};
    double F1L[3] = {0, 0, 0};
    double F2L[3] = {0, 0, 0};
    double F1R[3] = {0, 0, 0};
    double F2R[3] = {0, 0, 0};
    double Bal[3] = {0, 0, 0};
    // Fall record, the torso's up axis as the fall test records it: (0, 0, 1)
    // after a get-up. A fall sets [2] to 0 and [0] to the direction code that
    // picks the get-up: 1 after turning beyond +70 deg about x or 50 deg
    // either way about y (the REVERSE sequence), -1 after turning beyond
    // -70 deg about x (the STAND sequence).
    double ZAX[3] = {0, 0, 0};
    double GYR[3] = {0, 0, 0};        // torso gyroscope rates about x, y, z, deg/s, this cycle
    // Players seen this cycle: [0][0] the count n (at most 11); rows 1 to n
    // [uniform number, distance m, horizontal angle deg, vertical angle deg].
    double enemies[12][4] = {};
    double friends[12][4] = {};
    bool See = false;                 // this message has vision
    bool hear = false;                // "victim_ID2" occurs in the message; cleared after a get-up
    // Foot pressure sensors, present only while the foot touches something:
    // _c the point of contact (x, y, z, m, in the foot's frame), _f the force (x, y, z, N).
    double FRP_R_c[3] = {0, 0, 0};
    double FRP_L_c[3] = {0, 0, 0};
    double FRP_R_f[3] = {0, 0, 0};
    double FRP_L_f[3] = {0, 0, 0};
    // Gyroscope x and y rates integrated over time, degrees of tilt since the
    // last get-up (the fall test: beyond ±70 on x or ±50 on y).
    double total_x = 0;
    double total_y = 0;
    bool frp_r = false;               // the right foot sensor is in this message
    bool frp_l = false;               // the left foot sensor is in this message
    std::string orgMessage;           // this cycle's message as received, less its hear items
    std::string playMode;             // the last play mode the server named, e.g. "PlayOn"
    std::string teamName;
    std::map<std::string, jointID> jointMap;     // perceptor name -> joint
    JointVelocities angleMap;                    // velocity to send this cycle, by joint or name
    std::map<std::string, seenID> seenMap;       // seen-object name -> object
    // Per seen object (by name or seenID): found in the message at its last
    // lookup (getSeen); false until looked up.
    SeenFlags getSeenMap;
    bool init = false;                // the first Think (the handshake) is done

    // ---- this cycle's message, read once ----
    // defPut indexes orgMessage and every reading of the cycle starts from the
    // index: a new message goes in through beginCycle (or orgMessage, then defPut).
    perceptor::MessageIndex messageIndex;   // where each name first occurs, the angles read
    std::string replyBuffer;                // the reply, built anew each cycle

    // ---- persistent state of the cycle, skills and tactics ----
    ThinkState think;
    std::string enemyName;          // opponents' team name as last learned
    GaitState gaitState;            // roboWalk
    SearchState searchState;        // find_up
    GetUpState getUpState;          // standUpAction
    KickState kickState;            // kick
    SideKickState roKickState;      // r_ok
    SideKickState loKickState;      // l_ok
    HeelKickState heelKickState;    // heelkick
    CourtState leftCourt;           // leftCourtPattern
    CourtState rightCourt;          // rightCourtPattern
    // The team's tactics (--tactics=team) in place of the defender; empty:
    // the written defender, exactly.
    std::shared_ptr<team::TeamPlay> teamPlay;

    explicit RoboBehavior(const std::string& teamName);

    std::string Init() override;
    const std::string& Think(const std::string& message) override;

    // perception reading
    double parseJoint(std::string_view message, const std::string& id);
    bool parseSeen(std::string_view message, const std::string& id);
    void parsePlayer(std::string_view message, const std::string& id, double player[12][4]);
    void readPlayers(std::string_view message, const perceptor::MessageIndex& index,
                     std::string_view id, double player[12][4]);
    double getAngle(const std::string& id);
    // Every reading of a joint in a cycle gives the same value: converted
    // once (the scan converts every angle in the server's form).
    double getAngle(jointID joint) {
        if (messageIndex.angleRead & (1u << joint)) return messageIndex.angle[joint];
        return readAngle(joint);
    }
    double readAngle(jointID joint);   // converts and keeps it
    void getSeen(const std::string& id);
    void getSeen(seenID object);
    // A name written as a literal is turned into its identifier where it is
    // written, without building a string.
    double getAngle(const char* id) {
        int joint = perceptor::jointIndex(id);
        return joint >= 0 ? getAngle(jointID(joint)) : getAngle(std::string(id));
    }
    void getSeen(const char* id) {
        int object = perceptor::seenIndex(id);
        if (object >= 0)
            getSeen(seenID(object));
        else
            getSeen(std::string(id));
    }
    void getPlayer(std::string_view id);

    // The start of every cycle: store the message, zero the velocities, read
    // the message and its per-cycle items (Think, tests and benchmarks).
    void beginCycle(const std::string& message);
    void takeMessage(const std::string& message);   // orgMessage is message, less its hear items

    // per-cycle update and name tables
    void setJointMap();
    void setSeenMap();
    void defPut();

    // servo and effector message
    void setAngleMap();
    bool set(const std::string& id, double angle, double gain);
    bool set(jointID joint, double angle, double gain);
    bool set(const char* id, double angle, double gain) {
        int joint = perceptor::jointIndex(id);
        return joint >= 0 ? set(jointID(joint), angle, gain) : set(std::string(id), angle, gain);
    }
    // set for every joint, each once: a pose by jointID.
    struct JointPose {
        double angle[22];
        double gain[22];
    };
    void setPose(const JointPose& pose);
    std::string nextAngle();
    void appendEffectors(std::string& out) { effector::append(out, angleMap); }

    // set-up side detection and the behaviour step of a playing cycle
    void detectSide();
    void behaviorStep();
    // The tactics of the agent's half: the action code for this cycle.
    // Virtual so tests can script the tactics while the state machine runs.
    virtual int courtTactics();

    // The motions, forwarded to their functions in motion:: (motions.cpp).
    bool roboWalk(int pattern);   // walking
    bool find_up();               // ball search
    bool standUp();               // fall test
    bool standUpAction();         // get-up
    bool kick();                  // kicks
    bool r_ok();
    bool l_ok();
    bool heelkick();

    // tactics
    int leftCourtPattern();
    int rightCourtPattern();
    int courtPattern(const CourtRoles& roles, CourtState& court);
    CourtView courtView(const CourtRoles& roles);
    void nearestOpponent(CourtState& court, double tilt, bool storeCorrectedTilt);
    int phase1(const CourtView& view, CourtState& court, int nextAct);
    int phase2(const CourtView& view, CourtState& court, int nextAct);
    int phase3(const CourtView& view, CourtState& court, int nextAct);
    bool defenceMode(const CourtView& view, CourtState& court, int& nextAct);
    void goalPostAssessment(const CourtView& view, CourtState& court);
};

// The nine seen objects: name in the message, identifier, and the field of the
// record that holds the last observation.
struct SeenName {
    const char* name;
    seenID id;
    double (RoboBehavior::*field)[3];
};
inline constexpr SeenName kSeenNames[9] = {
    {"G1L", g1l, &RoboBehavior::G1L}, {"G2L", g2l, &RoboBehavior::G2L}, {"G1R", g1r, &RoboBehavior::G1R},
    {"G2R", g2r, &RoboBehavior::G2R}, {"F1L", f1l, &RoboBehavior::F1L}, {"F2L", f2l, &RoboBehavior::F2L},
    {"F1R", f1r, &RoboBehavior::F1R}, {"F2R", f2r, &RoboBehavior::F2R}, {"B", bal, &RoboBehavior::Bal}};
