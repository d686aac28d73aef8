// fieldsim: a practice server that speaks the RoboCup 3D simulation
// server's agent protocol and simulates robots and ball with ODE.
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "server.h"

namespace {

fieldsim::Server* gServer = nullptr;
volatile std::sig_atomic_t gSignal = 0;

// The first SIGINT, SIGTERM or SIGHUP ends the match the ordinary way (last
// perceptions, summary); the handler then gives way, so a second one ends
// a server that is stuck.
void onSignal(int sig) {
    gSignal = sig;
    if (gServer) gServer->stop();
}

void catchStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

std::vector<std::string> splitCommas(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(item);
    return out;
}

bool toNumber(const std::string& s, double& v) {
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return !s.empty() && end == s.c_str() + s.size() && std::isfinite(v);
}

// "x,y"
std::string parseBall(const std::string& text, fieldsim::Vec3& ball) {
    const auto f = splitCommas(text);
    if (f.size() != 2 || !toNumber(f[0], ball.x) || !toNumber(f[1], ball.y))
        return "--ball wants x,y in metres, for example --ball 1.5,-0.5";
    return {};
}

// "T,unum,team,fx,fy,fz"
std::string parsePush(const std::string& text, fieldsim::PushEvent& p) {
    const auto f = splitCommas(text);
    double unum = 0;
    if (f.size() != 6 || !toNumber(f[0], p.time) || !toNumber(f[1], unum) || unum < 1 || unum > 11 ||
        unum != static_cast<int>(unum) || f[2].empty() || !toNumber(f[3], p.impulse.x) ||
        !toNumber(f[4], p.impulse.y) || !toNumber(f[5], p.impulse.z))
        return "--push wants T,unum,team,fx,fy,fz (game seconds, 1-11, left|right|name, N*s), "
               "for example --push 5,1,left,0,8,0";
    // A far larger impulse flings the robot out of ODE's range (its
    // collision code aborts the server around 1e8 m).
    constexpr double kMaxImpulse = 1000;
    if (std::fabs(p.impulse.x) > kMaxImpulse || std::fabs(p.impulse.y) > kMaxImpulse ||
        std::fabs(p.impulse.z) > kMaxImpulse)
        return "--push: an impulse of at most 1000 N*s per axis, please";
    p.unum = static_cast<int>(unum);
    p.team = f[2];
    return {};
}

// Lines "CYCLE (command)..." (# comments), cycles in order.
std::string readTrainerScript(const std::string& path, std::vector<fieldsim::ServerOptions::ScriptedTrainer>& out) {
    std::ifstream in(path);
    if (!in) return "--trainer-script: cannot read " + path;
    std::string line;
    long last = -1;
    for (int n = 1; std::getline(in, line); ++n) {
        if (line.empty() || line[0] == '#') continue;
        const size_t space = line.find(' ');
        char* end = nullptr;
        const long cycle = std::strtol(line.c_str(), &end, 10);
        if (space == std::string::npos || end != line.c_str() + space || cycle < 0 || cycle < last)
            return "--trainer-script: " + path + ":" + std::to_string(n) +
                   ": wants 'CYCLE (command)...' with cycles in order";
        last = cycle;
        out.push_back({cycle, line.substr(space + 1)});
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    fieldsim::ServerOptions opt;
    std::string field = "default", startMode, ball;
    std::vector<std::string> pushes;
    double fov = 120;
    bool noNoise = false;

    CLI::App app{"fieldsim: practice server for RoboCup 3D soccer agents (ODE physics)"};
    app.add_option("--host", opt.host, "address to listen on")->capture_default_str();
    app.add_option("--port", opt.port, "agent port")->capture_default_str()->check(CLI::Range(0, 65535));
    auto* lockstepFlag =
        app.add_flag("--lockstep", opt.lockstep, "start the next cycle as soon as every agent answered");
    app.add_flag("--sync", opt.sync, "step only when every agent has sent (syn), as the real server's sync mode")
        ->excludes(lockstepFlag);
    app.add_option("--deadline-ms", opt.deadlineMs, "lock-step: longest wait for the agents' answers")
        ->capture_default_str()->check(CLI::Range(1, 600000));
    app.add_option("--vision-interval", opt.visionInterval, "cycles from one vision block to the next")
        ->capture_default_str()->check(CLI::Range(1, 1000));
    app.add_option("--fov", fov, "camera field of view in degrees, horizontal and vertical")
        ->capture_default_str()->check(CLI::Range(1.0, 360.0));
    app.add_flag("--no-noise", noNoise, "exact vision (no calibration error, no noise) and exact beams");
    app.add_option("--physics-threads", opt.physicsThreads,
                   "threads that step robots apart from each other at once; from 2 on the perceptions are written beside "
                   "the step (the match is the same for any number)")
        ->capture_default_str()->check(CLI::Range(1, 64));
    app.add_option("--seed", opt.seed, "random seed of the vision noise, the camera offsets and the beam displacement")->capture_default_str();
    app.add_option("--field", field, "default (12 x 8 m) or competition (30 x 20 m)")
        ->capture_default_str()->check(CLI::IsMember({"default", "competition"}));
    app.add_option("--half-time", opt.referee.halfTime, "game seconds per half")
        ->capture_default_str()->check(CLI::Range(0.02, 1e6));
    app.add_option("--kickoff-after", opt.referee.kickOffAfter, "seconds of BeforeKickOff before the kick-off")
        ->capture_default_str()->check(CLI::Range(0.0, 1e6));
    bool noAutoKickOff = false;
    app.add_flag("--no-auto-kickoff", noAutoKickOff,
                 "stay in BeforeKickOff until a trainer starts the game, as the real server does");
    app.add_option("--ball", ball, "place the ball at x,y at the start");
    app.add_option("--push", pushes, "push a robot: T,unum,team,fx,fy,fz (repeatable)");
    std::string trainerScript;
    app.add_option("--trainer-script", trainerScript,
                   "trainer commands at given cycles: lines 'CYCLE (command)...', as a monitor would send them");
    app.add_option("--start-mode", startMode, "play mode to start in, e.g. PlayOn");
    app.add_option("--end-after", opt.endAfter, "end after this many simulated seconds")
        ->check(CLI::Range(0.0, 1e7));
    app.add_option("--wait-agents", opt.waitAgents, "start the clock once this many agents have joined")
        ->capture_default_str()->check(CLI::Range(0, 22));
    app.add_option("--log", opt.logPath, "write the match log (JSON lines) to this file");
    app.add_flag("--quiet", opt.quiet, "no progress line every simulated second");
    int monitorPort = 3200;
    auto* monitorOpt = app.add_option("--monitor-port", monitorPort, "monitor port (scene stream, trainer commands); 0 turns it off")
        ->capture_default_str()->check(CLI::Range(0, 65535));
    CLI11_PARSE(app, argc, argv);

    opt.vision.fovHDeg = opt.vision.fovVDeg = fov;
    opt.referee.autoKickOff = !noAutoKickOff;
    opt.monitor = monitorPort != 0;
    opt.monitorPort = monitorPort;
    // The default port being taken (another fieldsim) costs a log line; a port asked for must be had.
    opt.monitorRequired = monitorOpt->count() > 0;
    opt.vision.noise = !noNoise;
    opt.beamNoise = !noNoise;
    if (field == "competition") {
        opt.field.length = 30;
        opt.field.width = 20;
        opt.field.goalWidth = 2.1;
    }
    if (!ball.empty()) {
        fieldsim::Vec3 b;
        if (auto err = parseBall(ball, b); !err.empty()) {
            std::cerr << "fieldsim: " << err << "\n";
            return 2;
        }
        if (!fieldsim::withinPlaceBounds(opt.field, b.x, b.y)) {
            std::cerr << "fieldsim: --ball " << ball << " lies beyond the field and its margin of "
                      << fieldsim::kPlaceMargin << " m\n";
            return 2;
        }
        opt.ball = b;
    }
    for (const auto& text : pushes) {
        fieldsim::PushEvent p;
        if (auto err = parsePush(text, p); !err.empty()) {
            std::cerr << "fieldsim: " << err << "\n";
            return 2;
        }
        opt.pushes.push_back(p);
    }
    if (!trainerScript.empty()) {
        if (auto err = readTrainerScript(trainerScript, opt.trainerScript); !err.empty()) {
            std::cerr << "fieldsim: " << err << "\n";
            return 2;
        }
    }
    if (!startMode.empty()) {
        const auto m = fieldsim::playModeFromName(startMode);
        if (!m) {
            std::cerr << "fieldsim: unknown play mode " << startMode
                      << " (BeforeKickOff, KickOff_Left, PlayOn, ... as the server spells them)\n";
            return 2;
        }
        opt.referee.startMode = *m;
    }

    std::signal(SIGPIPE, SIG_IGN);
    try {
        fieldsim::Server server(opt, std::cerr, std::cout);
        gServer = &server;
        catchStopSignals();
        std::cerr << "fieldsim: listening on " << opt.host << ":" << server.port()
                  << (opt.sync ? " (sync)" : opt.lockstep ? " (lock-step)" : " (real time)");
        if (server.monitorPort() > 0) std::cerr << ", monitors on port " << server.monitorPort();
        std::cerr << "\n";
        int status = 0;
        try {
            status = server.run();
        } catch (...) {
            gServer = nullptr;   // a write that failed: the line is below
            throw;
        }
        gServer = nullptr;
        if (gSignal) std::cerr << "fieldsim: ended early by signal " << strsignal(gSignal) << "\n";
        return status;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
