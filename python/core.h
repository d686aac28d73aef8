#pragma once
// One world of the Python library, without Python: a Sim, the written agents
// that drive some of its robots through their text interface, and the
// observation arrays a cycle fills. The vector env steps many of these on
// threads of its own, with the interpreter let go.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent_driver.h"
#include "sim.h"

namespace fieldsim {

// Where one world's observation goes: R robots, the arrays' layouts as in
// the Python docs (robot-major, C order).
struct ObsView {
    float* joints = nullptr;       // R x 22, degrees
    float* gyro = nullptr;         // R x 3, deg/s
    float* acc = nullptr;          // R x 3, m/s^2
    float* footForce = nullptr;    // R x 2 x 3, newtons (left, right)
    float* footPoint = nullptr;    // R x 2 x 3, metres
    bool* footTouch = nullptr;     // R x 2
    double* torsoPos = nullptr;    // R x 3
    double* torsoRot = nullptr;    // R x 3 x 3, columns: the torso's forward, left, up
    double* ballPos = nullptr;     // 3
    double* ballVel = nullptr;     // 3
    bool* down = nullptr;          // R
    int32_t* falls = nullptr;      // R
    bool* touched = nullptr;       // R
    int32_t* touches = nullptr;    // R
    int32_t* score = nullptr;      // 2
    int32_t* playMode = nullptr;   // 1
    double* gameTime = nullptr;    // 1
    double* time = nullptr;        // 1
};

class SimCore {
public:
    explicit SimCore(const SimOptions& o) : opt_(o) { rebuild(o.seed); }

    Sim& sim() { return *sim_; }
    const Sim& sim() const { return *sim_; }
    int robots() const { return sim_->robots(); }

    // Back to the start: a copy of the world as it was built, and the seed's
    // noise (a new seed draws the camera offsets afresh, as a new Sim would).
    void reset(std::optional<uint64_t> seed) {
        sim_->restore(*start_);
        if (seed) sim_->reseed(*seed);
        for (auto& a : agents_)
            if (a) a = std::make_unique<Driven>(a->team);
        for (size_t i = 0; i < agents_.size(); ++i)
            if (agents_[i]) startAgent(static_cast<int>(i));
    }

    // velocities: R x 22 rad/s, row-major; null: no joint command. Rows of
    // robots an agent drives are not read.
    void step(const float* velocities) {
        if (velocities) {
            for (int r = 0; r < robots(); ++r) {
                if (driven(r)) continue;
                double v[kJointCount];
                for (int j = 0; j < kJointCount; ++j) v[j] = velocities[r * kJointCount + j];
                sim_->setVelocities(r, v);
            }
        }
        sim_->step();
        for (int r = 0; r < robots(); ++r)
            if (driven(r)) sim_->reply(r, agents_[r]->agent.think(sim_->perception(r)));
    }

    // The state reset() returns to from now on.
    void markStart() { start_ = sim_->snapshot(); }

    void attachAgent(int robot, const std::string& team) {
        check(robot);
        if (agents_.size() < static_cast<size_t>(robots())) agents_.resize(robots());
        agents_[robot] = std::make_unique<Driven>(team);
        startAgent(robot);
    }
    void detachAgent(int robot) {
        check(robot);
        if (static_cast<size_t>(robot) < agents_.size()) agents_[robot].reset();
    }
    bool driven(int robot) const {
        return static_cast<size_t>(robot) < agents_.size() && agents_[robot] != nullptr;
    }

    void check(int robot) const {
        if (robot < 0 || robot >= robots())
            throw std::out_of_range("robot " + std::to_string(robot) + " is out of range: this Sim has " +
                                    std::to_string(robots()) + " (0 to " + std::to_string(robots() - 1) + ")");
    }

    void fill(const ObsView& o) const {
        const World& w = sim_->world();
        for (int r = 0; r < robots(); ++r) {
            const int i = sim_->worldIndex(r);
            for (int j = 0; j < kJointCount; ++j) o.joints[r * kJointCount + j] = static_cast<float>(w.jointAngleDeg(i, j));
            put3f(o.gyro + r * 3, w.gyroDegPerSec(i));
            put3f(o.acc + r * 3, w.accelerometer(i));
            for (int s = 0; s < 2; ++s) {
                const FootSensor f = w.foot(i, s == 0);
                put3f(o.footForce + (r * 2 + s) * 3, f.f);
                put3f(o.footPoint + (r * 2 + s) * 3, f.c);
                o.footTouch[r * 2 + s] = f.touching;
            }
            const Pose p = w.torsoPose(i);
            o.torsoPos[r * 3] = p.pos.x, o.torsoPos[r * 3 + 1] = p.pos.y, o.torsoPos[r * 3 + 2] = p.pos.z;
            for (int k = 0; k < 9; ++k) o.torsoRot[r * 9 + k] = p.R[k];
            const SimRobotState& st = sim_->robotState(r);
            o.down[r] = st.down;
            o.falls[r] = st.falls;
            o.touched[r] = st.touchedBall;
            o.touches[r] = st.touches;
        }
        const Vec3 b = w.ballPos(), bv = w.ballVel();
        o.ballPos[0] = b.x, o.ballPos[1] = b.y, o.ballPos[2] = b.z;
        o.ballVel[0] = bv.x, o.ballVel[1] = bv.y, o.ballVel[2] = bv.z;
        o.score[0] = sim_->referee().score(Side::Left);
        o.score[1] = sim_->referee().score(Side::Right);
        *o.playMode = static_cast<int32_t>(sim_->referee().mode());
        *o.gameTime = sim_->referee().gameTime();
        *o.time = sim_->now();
    }

private:
    struct Driven {
        explicit Driven(std::string t) : team(std::move(t)), agent(team) {}
        std::string team;
        AgentDriver agent;
    };
    // The agent's first words (the scene) change nothing: its robot is on
    // the field already. It sends its init on its first perception.
    void startAgent(int robot) {
        (void)agents_[robot]->agent.first();
        if (sim_->cycle() > 0) sim_->reply(robot, agents_[robot]->agent.think(sim_->perception(robot)));
    }
    void rebuild(uint64_t seed) {
        SimOptions o = opt_;
        o.seed = seed;
        sim_.reset();
        sim_ = std::make_unique<Sim>(o);
        start_ = sim_->snapshot();
    }
    static void put3f(float* out, const Vec3& v) {
        out[0] = static_cast<float>(v.x), out[1] = static_cast<float>(v.y), out[2] = static_cast<float>(v.z);
    }

    SimOptions opt_;
    std::unique_ptr<Sim> sim_;
    std::shared_ptr<const Sim::Snapshot> start_;
    std::vector<std::unique_ptr<Driven>> agents_;
};

// Threads that run one job per world, world i always on thread i % n, so a
// batch's results never depend on how many threads ran it. Between batches
// the threads spin a little before they sleep: a learner's next step comes
// within microseconds, and a sleeping thread takes tens of them to wake.
class WorldPool {
public:
    explicit WorldPool(int threads) : n_(threads) {
        for (int t = 1; t < threads; ++t) workers_.emplace_back([this, t] { work(t); });
    }
    ~WorldPool() {
        {
            std::lock_guard<std::mutex> l(m_);
            quit_ = true;
            generation_.fetch_add(1);
        }
        cv_.notify_all();
        for (auto& w : workers_) w.join();
    }
    int threads() const { return n_; }
    // Runs job(i) for i in [0, count); the first error thrown is rethrown here.
    void run(int count, const std::function<void(int)>& job) {
        job_ = &job;
        count_ = count;
        error_ = nullptr;
        pending_.store(n_ - 1);
        {
            std::lock_guard<std::mutex> l(m_);
            generation_.fetch_add(1);
        }
        cv_.notify_all();
        slice(0);
        for (long spin = 0; pending_.load() > 0 && spin < kSpin; ++spin) relax();
        if (pending_.load() > 0) {
            std::unique_lock<std::mutex> l(m_);
            done_.wait(l, [this] { return pending_.load() == 0; });
        }
        job_ = nullptr;
        if (error_) std::rethrow_exception(error_);
    }

private:
    static constexpr long kSpin = 200000;   // about 0.1 ms
    static void relax() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    void slice(int t) {
        for (int i = t; i < count_; i += n_) {
            try {
                (*job_)(i);
            } catch (...) {
                std::lock_guard<std::mutex> l(m_);
                if (!error_) error_ = std::current_exception();
            }
        }
    }
    void work(int t) {
        long seen = 0;
        for (;;) {
            for (long spin = 0; generation_.load() == seen && spin < kSpin; ++spin) relax();
            if (generation_.load() == seen) {
                std::unique_lock<std::mutex> l(m_);
                cv_.wait(l, [&] { return generation_.load() != seen; });
            }
            seen = generation_.load();
            {
                std::lock_guard<std::mutex> l(m_);
                if (quit_) return;
            }
            slice(t);
            if (pending_.fetch_sub(1) == 1) {
                std::lock_guard<std::mutex> l(m_);
                done_.notify_one();
            }
        }
    }
    const int n_;
    std::vector<std::thread> workers_;
    std::mutex m_;
    std::condition_variable cv_, done_;
    std::atomic<long> generation_{0};
    std::atomic<int> pending_{0};
    bool quit_ = false;
    const std::function<void(int)>* job_ = nullptr;
    int count_ = 0;
    std::exception_ptr error_;
};

}  // namespace fieldsim
