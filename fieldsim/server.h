#pragma once
// The practice server: one thread, one listening socket, any number of
// agents. Each cycle reads what the agents sent, steps the world, lets the
// referee judge, sends every agent its perception and logs the cycle.
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "commands.h"
#include "framing.h"
#include "helper_thread.h"
#include "judging.h"
#include "match_log.h"
#include "monitor.h"
#include "netio.h"
#include "perception.h"
#include "referee.h"
#include "rules.h"
#include "say_relay.h"
#include "scene.h"
#include "trainer.h"
#include "world.h"

namespace fieldsim {

// A push of one robot at a given game time (a test hook).
struct PushEvent {
    double time = 0;
    int unum = 0;
    std::string team;      // "left", "right" or a team name
    Vec3 impulse;          // N*s in the field frame
};

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 3100;                  // 0 picks a free port (tests)
    bool lockstep = false;
    bool sync = false;                // step once every agent with a robot sent (syn)
    int deadlineMs = 1000;            // lock-step: longest wait for answers
    int visionInterval = 3;           // cycles between vision blocks
    VisionConfig vision;
    bool beamNoise = true;            // displace beams as the real server does
    uint64_t seed = 1;
    FieldGeometry field;
    RefereeConfig referee;            // its field is set from field
    double endAfter = 0;              // simulated seconds; 0 = until GameOver
    std::optional<Vec3> ball;         // ball position at the start
    std::vector<PushEvent> pushes;
    // Trainer commands given in advance (--trainer-script): the message body a
    // monitor would send, taken at the start of the cycle given (cycles since
    // the clock started). Drills repeat a task this way, paced exactly.
    struct ScriptedTrainer {
        long cycle;
        std::string body;
    };
    std::vector<ScriptedTrainer> trainerScript;
    int waitAgents = 0;               // the clock starts once this many joined
    int joinTimeoutMs = 5000;         // a client not in a team by then is dropped
    // Connections at once: two teams of 11 and a few spare ones (agents
    // restarting, a tool looking in).
    int maxClients = 30;
    std::string logPath;              // empty: no match log file
    bool quiet = false;               // no progress lines
    int physicsThreads = 1;           // threads stepping robots apart from each other at once (World::setThreads); from 2 on the perceptions go out beside the step

    // The monitor port: scene stream and trainer commands.
    bool monitor = false;             // listen for monitors (main turns it on, port 3200)
    int monitorPort = 0;              // 0 picks a free port (tests)
    bool monitorRequired = true;      // false: a port that is taken only costs a log line
    MonitorLimits monitorLimits;      // how many monitors, their unsent bytes, their silence
    int trainerDelay = 1;             // cycles before a trainer command takes effect
};

// Counters a test or the summary can read.
struct ServerStats {
    long cycles = 0;
    long perceptionsSent = 0;
    long clientsDropped = 0;
    long clientsRefused = 0;          // connections closed at once: every place taken by players
    long clientsMadeRoom = 0;         // connections not in a team dropped for a newer one (also in clientsDropped)
    long lateReplies = 0;             // cycles begun while a joined agent still owed an answer
};

class Server {
public:
    // Binds the listening socket; throws std::runtime_error with one clear
    // line when that fails.
    explicit Server(const ServerOptions& options, std::ostream& log, std::ostream& out);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const { return port_; }
    // Runs the match until GameOver, the end time or stop(); 0 on success.
    int run();
    // May be called from another thread or a signal handler.
    void stop() { stopRequested_.store(true); }

    const ServerStats& stats() const { return stats_; }
    // The monitor port, or -1 without one.
    int monitorPort() const { return monitor_ ? monitor_->port() : -1; }

private:
    struct Client;
    using Clock = std::chrono::steady_clock;

    // The cycle, in the order it runs.
    // What ends the collection of commands before its time is up: nothing
    // (the real-time beat), every joined agent's answer (lock-step), or every
    // (syn) the clock waits for (sync mode).
    enum class Wait { Beat, Answers, Syn };
    void collectCommands(Clock::time_point until, Wait wait);
    bool waitOver(Wait wait) const;
    void waitForSyn();
    void startClock();
    void noteLateReplies();
    void applyPushes();
    void stepWorld();
    void judge();
    void enforceRules();
    void sendPerceptions();
    void logCycle();

    // Once the clock runs, with more than one physics thread, a cycle's
    // perceptions are written and sent on a helper thread while the server's
    // thread goes on to the next step: the helper reads a copy of the world
    // as the perceptions saw it, and the vision noise is drawn by it alone,
    // in the same order as on one thread, so the match is the same.
    struct PerceptionJob {
        int client = 0;
        AgentInfo self;
        Connection conn;          // its socket, or -1 while earlier bytes wait in the client's buffer
        FlushResult sent = FlushResult::Done;
        int error = 0;            // errno of a send that failed
    };
    struct PerceptionBatch {
        SensedWorld world;
        std::vector<AgentInfo> everyone;
        std::vector<const AgentInfo*> everyonePtrs;
        GameInfo game;
        bool vision = false;
        std::vector<PerceptionJob> jobs;   // the first `count` are this cycle's; the rest keep their buffers
        size_t count = 0;
        PerceptionText text;
    };
    void writeBatch();            // on the helper thread
    // Waits for the helper, then hands the clients what their sockets did
    // not take yet; called before anything else touches the clients'
    // sockets or the vision noise.
    void finishPerceptions();
    std::unique_ptr<HelperThread> perceptionThread_;
    PerceptionBatch batch_;
    bool batchInFlight_ = false;

    // Network.
    void openListener();
    void acceptClients();
    void readFrom(Client& c);
    void flush(Client& c);
    // What a send left to do: nothing, or drop the client (errno tells why it failed).
    void flushed(Client& c, FlushResult result);
    void drop(Client& c, const std::string& why, bool logIt = true);
    Client* oldestNotJoined();
    void logCrowd(bool more);
    void sweepDropped();
    void dropSlowJoiners();
    void noteMissedDeadlines();
    bool everyoneAnswered() const;
    bool everyoneSynced() const;

    // Agent messages.
    void handleMessage(Client& c, const std::string& body);
    // An agent's command, applied before the next cycle's step: how the real
    // server's latency is kept for the agents' commands.
    struct Delayed {
        int client;
        Command cmd;
        int64_t arrivedNs = 0;   // when the kernel received it (says only)
    };
    void later(Client& c, Command cmd);
    void applyDelayedCommands();
    void relaySays(std::vector<Said> said);
    void rebuildRobotsInOrder();
    void applyEarlyInit(Client& c, int answered);
    void sortClients();
    Client* findClient(int id);
    void applyCommand(Client& c, const Command& cmd);
    void handleScene(Client& c, const std::string& model);
    void handleInit(Client& c, const std::string& team, int unum);
    void handleBeam(Client& c, double x, double y, double rotDeg);
    void placeAtJoin(Client& c);
    void complain(Client& c, const std::string& what);

    // The referee's and the rules' decisions that move robots and the ball.
    void applyRefereeCall(const RefereeCall& call, PlayMode before);
    void clearAroundBall();
    std::vector<Entrant> entrants() const;
    RulesView rulesView(bool forJudging);
    void applyRuleCall(const RuleCall& call);

    int joinedCount() const;
    bool gameRunning() const { return clockStarted_; }
    Client* findRobot(Side side, int unum);

    ServerOptions opt_;
    std::ostream& log_;
    std::ostream& out_;
    std::unique_ptr<World> world_;
    Referee referee_;
    Rules rules_;
    MatchLog matchLog_;
    VisionNoise noise_;
    std::mt19937_64 placeRng_;             // beam displacement
    SayRelay sayRelay_;
    std::mt19937_64 sayOrder_;             // lock-step: the order in which a cycle's says "arrived"
    PerceptionText text_;

    int listenFd_ = -1;
    int port_ = 0;
    int nextClientId_ = 1;
    std::vector<std::unique_ptr<Client>> clients_;
    // Commands that arrived this cycle, and those waiting from the last.
    std::vector<Delayed> incoming_, delayed_;
    std::string teams_[2];                 // names of the left and right team
    Clock::time_point refusalWindow_{};    // refused connections: one log line a second
    long refusedUnlogged_ = 0;
    long madeRoomUnlogged_ = 0;

    std::atomic<bool> stopRequested_{false};
    bool clockStarted_ = false;
    long cycle_ = 0;
    double now_ = 0;
    bool userBallAtKickOff_ = false;       // --ball holds for the first kick-off
    std::vector<bool> pushDone_;
    RefereeCall lastCall_;
    bool dropBallThisCycle_ = false;
    ServerStats stats_;

    // ---- The monitor port (server_monitor.cpp): trainer commands wait in a
    // queue for their cycle, as the real server applies them one cycle late.
    void openMonitorPort();
    void serviceMonitors();
    void applyTrainerCommands();
    void applyTrainer(const TrainerCommand& cmd);
    void dropBall();
    SceneState sceneState() const;
    std::string catchUpScene(const SceneState& s) const;
    void sendScene();
    void closeMonitors();
    std::unique_ptr<MonitorPort> monitor_;
    std::unique_ptr<SceneWriter> scene_;
    struct QueuedTrainer {
        long due;
        TrainerCommand cmd;
    };
    std::vector<QueuedTrainer> trainerQueue_;
    size_t scriptNext_ = 0;   // the next entry of opt_.trainerScript
    void queueScriptedTrainer();
    std::vector<std::string> trainerNotes_;   // for the match log of this cycle
    long tick_ = 0;                           // turns of the loop, the clock held or not
};

}  // namespace fieldsim
