#pragma once
// The match log: one JSON line per cycle and, at the end, a summary per
// robot (goals, falls, get-ups, distance walked, ball touches, fouls by kind,
// its longest time off the field) and per team (the ball's advance).
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "referee.h"
#include "types.h"

namespace fieldsim {

struct RobotState {
    Side side = Side::Left;
    std::string team;
    int unum = 0;
    double x = 0, y = 0, yawDeg = 0;
    bool down = false;
    bool touchedBall = false;
    bool beamed = false;     // placed by a beam in this cycle: no walking
    bool late = false;       // its agent had not answered the last perception in time
    std::string moved;       // moved by the referee in this cycle, and why ("drop_ball", ...)
    std::string foul;        // a foul in this cycle ("self_collision", "charging", "crowding")
};

struct CycleState {
    double now = 0, gameTime = 0;
    PlayMode mode = PlayMode::BeforeKickOff;
    int scoreLeft = 0, scoreRight = 0;
    std::vector<RobotState> robots;
    Vec3 ball;
    std::optional<Side> goalFor;
    bool dropBall = false;   // a drop ball in this cycle
    std::vector<std::string> trainer;   // trainer commands that took effect in this cycle
    double fieldLength = 12;            // metres, goal line to goal line: the ball's advance stops there
    double fieldWidth = 8;              // metres, side line to side line
};

double yawDeg(const Pose& p);

class MatchLog {
public:
    // An empty path keeps no file; a path that cannot be opened throws
    // std::runtime_error naming it. So do record and finish once the file
    // cannot be written (a full disk, the file or its folder removed): what
    // reached it stays.
    explicit MatchLog(const std::string& path);

    void record(const CycleState& c);
    nlohmann::json summary() const;
    // Appends the summary as the last line of the file and prints it to out;
    // throws std::runtime_error when either cannot be written.
    void finish(std::ostream& out);

    struct RobotStats {
        std::string team;
        int goals = 0, falls = 0, getUps = 0, touches = 0, late = 0;
        int movedOff = 0, fouls = 0;   // moved off the field by the referee; fouls
        int charging = 0, selfCollision = 0, crowding = 0;   // the fouls by kind
        // Off the field: the torso beyond a side or goal line, counted while
        // the ball is in play (see offFieldCounts); the present stretch and
        // the longest, seconds.
        double offFor = 0, offLongest = 0;
        double walked = 0;
        double firstTouch = -1;        // game time of its first touch of the ball; -1: none yet
        // Last cycle's state, to see transitions and distances.
        bool seen = false, down = false, touched = false;
        double x = 0, y = 0;
        // Where the robot last stood still, in the log's millimetres; walking
        // is counted from it (see kWalkStep).
        bool anchored = false;
        double anchorX = 0, anchorY = 0;
    };

private:
    // Flushes the file; throws once what was written did not reach it.
    void flushFile();
    [[noreturn]] void writeFailed() const;   // throws the line naming the file and errno

    std::string path_;
    std::ofstream file_;
    std::map<std::pair<int, int>, RobotStats> robots_;   // (side, unum)
    std::optional<std::pair<int, int>> lastToucher_;
    double ballAdvance_[2] = {0, 0};   // per side: metres past the centre line while its player touched last
    CycleState last_;
    int dropBalls_ = 0;
    std::string lineBuf_;
    double lastFlush_ = 0;   // simulated time of the last flush of the file
};

}  // namespace fieldsim
