#pragma once
// What the team player believes about the field: its own pose, the ball, its
// team mates and the opponents, each with how sure it is, in the own team's
// frame (own goal at x < 0, +x toward the opponents' goal, heading in degrees
// counter-clockwise from +x). Built from the perception text alone: the
// landmarks seen give the pose, the gyroscope and the gait carry it between
// vision cycles, and heard messages fill in what the robot cannot see.
#include <array>
#include <string>
#include <string_view>

#include <Eigen/Core>

namespace team {

constexpr int kMaxPlayers = 11;

// ---------------------------------------------------------------- the cycle's text

struct Polar {
    double d = 0, h = 0, v = 0;   // metres, degrees (left positive), degrees (up positive)
};

// The eight landmarks in the order of kLandmarkNames.
enum Landmark { G1L, G2L, G1R, G2R, F1L, F2L, F1R, F2R, kLandmarks };
inline constexpr const char* kLandmarkNames[kLandmarks] = {"G1L", "G2L", "G1R", "G2R", "F1L", "F2L", "F1R", "F2R"};

struct SeenPlayer {
    bool ownTeam = false;
    int unum = 0;
    Polar head;          // the head if listed, else the first part listed
    bool lying = false;  // its head lies as low as its feet
};

// One perception read for the world model: the game state, the vision block
// and the heard messages of the own team.
struct Perception {
    double now = -1;               // server time, s; -1 when absent
    double gameTime = -1;          // game time, s; -1 when absent
    int side = 0;                  // 1 left, -1 right, 0 not told in this message
    bool vision = false;
    bool landmarkSeen[kLandmarks] = {};
    Polar landmark[kLandmarks];
    bool ballSeen = false;
    Polar ball;
    int players = 0;
    SeenPlayer player[2 * kMaxPlayers + 2];
    double gyrZ = 0;               // torso yaw rate, deg/s
    double upright = 1;            // cosine of the torso's tilt, from the accelerometer
    double forwardUp = 0;          // how far the torso's forward axis points up (1) or down (-1), from it too
    int heard = 0;                 // own-team messages (not the own "self" one)
    std::array<char, 24> heardText[2] = {};
};

// Reads the items the world model needs. ownTeam names the messages to keep
// and tells team mates from opponents.
void readPerception(std::string_view msg, std::string_view ownTeam, Perception& out);

// ---------------------------------------------------------------- representations

struct FieldShape {   // half sizes, metres; from the flags and posts seen
    double halfLength = 6, halfWidth = 4, halfGoal = 0.7;
    int lengthSamples = 0, widthSamples = 0, goalSamples = 0;
    // The penalty area is 3.9 m x 1.8 m on every field the server knows.
    static constexpr double kPenaltyDepth = 1.8, kPenaltyHalfWidth = 1.95;
    // Landmark position in the own team's frame for a team on side (1 left, -1 right).
    Eigen::Vector2d landmark(int which, int side) const;
};

struct SelfPose {
    double x = 0, y = 0;       // metres
    double heading = 0;        // degrees
    double deviation = 1e3;    // metres, one standard deviation of the position
    double headingDeviation = 180;
    int cyclesSinceSeen = 1 << 20;   // cycles since a landmark corrected it
};

struct BallEstimate {
    double x = 0, y = 0, vx = 0, vy = 0;
    double deviation = 1e3;
    int age = 1 << 20;        // cycles since it was seen (or heard of)
    bool known() const { return age < 50 * 10; }
};

struct MateEstimate {
    double x = 0, y = 0;
    double heading = 0;
    double deviation = 1e3;
    int age = 1 << 20;        // cycles since seen or heard
    bool fallen = false;
    bool known() const { return age < 50 * 4; }
};

// A team message: who speaks, where it is and where it believes the ball is.
struct TeamMessage {
    int unum = 0;
    double x = 0, y = 0, heading = 0;
    bool fallen = false;
    bool ballKnown = false;
    double ballX = 0, ballY = 0;
    int ballAge = 0;          // cycles, in steps of 5, at most 155
};
constexpr int kMessageLength = 14;
// Into the characters the server passes and no name the perception readers
// look for can be made of (no capitals, no "j", "pm", "pol", "now", "team").
std::string encode(const TeamMessage& m);
bool decode(std::string_view text, TeamMessage& m);

// ---------------------------------------------------------------- the model

// Ground velocity of each walking action, m/s forward, m/s left, in the
// robot's frame; the gyroscope turns it.
struct Odometry {
    double forward = 0, left = 0;
};
Odometry gaitVelocity(int action);

class WorldModel {
public:
    int side = 0;                   // 1 left, -1 right
    int unum = 0;
    FieldShape field;
    SelfPose self;
    BallEstimate ball;
    MateEstimate mates[kMaxPlayers + 1];       // by uniform number
    MateEstimate opponents[kMaxPlayers + 1];
    double gameTime = 0, now = 0;
    long cycle = 0;

    // One cycle: pan and tilt of the head (degrees), the action the gait runs,
    // whether the robot is down, and whether it is being placed (a beam to
    // (beamX, beamY, beamHeading)).
    void update(const Perception& p, double pan, double tilt, int walking, bool down, bool placed,
                double beamX, double beamY, double beamHeading);
    // Places itself where a beam put it.
    void placeAt(double x, double y, double heading);
    TeamMessage message(bool fallen) const;

private:
    Eigen::Vector3d pose_{0, 0, 0};           // x, y, heading in radians
    Eigen::Matrix3d poseCov_ = Eigen::Matrix3d::Identity() * 1e6;
    Eigen::Vector4d ball_{0, 0, 0, 0};
    Eigen::Matrix4d ballCov_ = Eigen::Matrix4d::Identity() * 1e6;
    int placedCycles_ = 0;                    // set-up cycles at the same beam spot
    int rejected_ = 0;                        // landmark readings refused in a row
    Eigen::Vector2d placedAt_{0, 0};
    // A pose the landmarks say, far from the believed one: taken only once
    // the next vision cycle says the same, so that one bad reading (a torso
    // that stumbles sees the field askew) does not throw the robot across
    // the field, while a real move (the referee's) is taken at once.
    Eigen::Vector3d candidate_{0, 0, 0};
    long candidateCycle_ = -1000;

    bool offerPose(const Eigen::Vector2d& pos, double heading);   // true: taken
    void takePose(const Eigen::Vector2d& pos, double heading);    // the landmarks' pose, as sure as one reading makes it

    void learnField(const Perception& p, const Eigen::Vector3d* torsoVec, double beamX);
    void predict(int walking, double gyrZ, bool down);
    void correct(const Perception& p, const Eigen::Vector3d* torsoVec);
    void relocate(const Perception& p, const Eigen::Vector3d* torsoVec);
    void trackBall(const Perception& p, const Eigen::Vector3d& ballVec);
    void hearMates(const Perception& p);
    void publish();
};

// Camera polar reading into the torso frame (x forward, y left, z up), with
// the head's pan and tilt in degrees; the torso is taken as upright.
Eigen::Vector3d torsoVector(const Polar& p, double pan, double tilt);

}  // namespace team
