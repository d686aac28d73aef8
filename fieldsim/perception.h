#pragma once
// The perception message, written as the real server writes it:
// (time)(GS)[(hear ...)](GYR)(ACC)(HJ hj1)(HJ hj2)[(See ...)](HJ raj1..4)(HJ laj1..4)
// (HJ rlj1..5)[(FRP rf)](HJ rlj6)(HJ llj1..5)[(FRP lf)](HJ llj6)
#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "referee.h"
#include "say_relay.h"
#include "world.h"

namespace fieldsim {

// Where something is as the camera sees it: distance in metres, horizontal
// angle in degrees growing to the left, vertical angle in degrees growing up.
struct Polar {
    double dist = 0, hDeg = 0, vDeg = 0;
};
Polar toPolar(const Pose& camera, const Vec3& p);
bool inFieldOfView(const Polar& p, double fovHDeg, double fovVDeg);

// The fixed marks the vision reports: goal posts (top of the post) and
// corner flags, named as the real server names them, in the order it lists
// them.
struct Landmark {
    const char* name;
    Vec3 pos;
};
std::array<Landmark, 8> landmarks(const FieldGeometry& field);

// Writes the items of one message into a reused buffer. Numbers have three
// decimals (-0.000 included, as the real server writes it); something that is
// not a finite number goes out as 0.000.
class PerceptionText {
public:
    void clear() { s_.clear(); }
    const std::string& str() const { return s_; }

    void time(double now);
    // Team information: the uniform numbers of each team's players.
    struct Teams {
        std::vector<int> left, right;
    };
    // unum 0: no unum and team items (the real server sends them only in the
    // first game state after the agent joined).
    void gameState(int unum, Side side, int scoreLeft, int scoreRight, double gameTime, const char* mode,
                   Side kickOff, const Teams& teams);
    // (hear TEAM TIME self|DIR MSG), TIME the perception's game time.
    void hear(const Heard& h, double gameTime);
    void gyro(const Vec3& degPerSec);
    void accelerometer(const Vec3& a);
    void joint(const char* name, double deg);
    void beginSee();
    void seen(const char* name, const Polar& p);   // a landmark or the ball "B"
    void beginPlayer(const std::string& team, int id);
    void part(const char* name, const Polar& p);
    void endPlayer();
    void endSee();
    void foot(const char* name, const FootSensor& f);   // only while touching

private:
    void num(double v);
    void pol(const Polar& p);
    void vec(const char* tag, const Vec3& v);
    std::string s_;
};

// Vision settings shared by all agents.
struct VisionConfig {
    double fovHDeg = 120, fovVDeg = 120;
    bool noise = true;
};

// Vision noise measured on the real server (robot standing still): relative
// distance error and angle errors in degrees, one sigma.
constexpr double kSigmaDistPerMetre = 0.097 / 100;
constexpr double kSigmaHDeg = 0.145;
constexpr double kSigmaVDeg = 0.12;

// The small, seeded errors of the camera: a fixed offset of the camera per
// robot and Gaussian noise on each polar coordinate.
class VisionNoise {
public:
    explicit VisionNoise(uint64_t seed) : rng_(seed) {}
    Vec3 calibration();                 // drawn once per robot
    Polar apply(const Polar& p);

private:
    std::mt19937_64 rng_;
    std::normal_distribution<double> gauss_{0.0, 1.0};
};

// One agent on the field, as the perception of any agent needs it.
struct AgentInfo {
    int robot = -1;            // index in the World
    int unum = 0;              // 0 until the agent has joined
    Side side = Side::Left;
    std::string team;
    Vec3 calibration;          // camera offset for the noise
    bool announce = false;     // this perception is the first since it joined: unum and team
    std::vector<Heard> heard;  // what it hears in its next perception (SayRelay)
};

struct GameInfo {
    double now = 0;
    double gameTime = 0;
    int scoreLeft = 0, scoreRight = 0;
    PlayMode mode = PlayMode::BeforeKickOff;
    Side kickOff = Side::Left;     // the (k ...) item
};

// What the perceptions read of the world, copied at one moment, so that a
// cycle's perceptions can be written while the world steps on. Readings are
// World's own, for the robots on the field when it was read (zero for others).
class SensedWorld {
public:
    void read(const World& world);

    double jointAngleDeg(int r, int joint) const;
    Vec3 gyroDegPerSec(int r) const;
    Vec3 accelerometer(int r) const;
    FootSensor foot(int r, bool left) const;
    Pose cameraPose(int r) const;
    Vec3 bodyPartPos(int r, BodyPart part) const;
    Vec3 ballPos() const { return ball_; }
    const FieldGeometry& field() const { return field_; }

private:
    struct Robot {
        bool onField = false;
        double jointDeg[kJointCount] = {};
        Vec3 gyro, acc;
        FootSensor feet[2];   // left, right
        Pose camera;
        Vec3 parts[5];        // by BodyPart
    };
    const Robot* get(int r) const;
    std::vector<Robot> robots_;   // by the World's robot index
    Vec3 ball_;
    FieldGeometry field_;
};

// Writes the whole message for agent self. With noise null the vision is exact.
void writePerception(PerceptionText& out, const World& world, const AgentInfo& self,
                     const std::vector<const AgentInfo*>& everyone, const GameInfo& game,
                     bool withVision, const VisionConfig& vision, VisionNoise* noise);
// The same message from the world as it was read.
void writePerception(PerceptionText& out, const SensedWorld& world, const AgentInfo& self,
                     const std::vector<const AgentInfo*>& everyone, const GameInfo& game,
                     bool withVision, const VisionConfig& vision, VisionNoise* noise);

}  // namespace fieldsim
