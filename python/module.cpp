// fieldsim as a Python module: the practice server's match in-process, with
// numpy observations, trainer calls, snapshots, written agents driving
// robots through their text interface, and many worlds stepped on threads.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>

#include "core.h"
#include "robot_model.h"

namespace py = pybind11;
using namespace fieldsim;

namespace {

// Turns the constructor arguments of both Sim and VecSim into SimOptions. A bad value throws
// std::invalid_argument (ValueError in Python) while the options are still being put together, so
// no world has been built by then.
SimOptions makeOptions(const std::string& field, uint64_t seed, int left, int right, bool noise, int threads,
                       double halfTime, double kickOffAfter, bool autoKickOff, const std::string& startMode,
                       std::optional<std::pair<double, double>> ball, const std::string& log, int visionInterval,
                       const std::string& leftTeam, const std::string& rightTeam) {
    SimOptions o;
    // "default" changes nothing: the sizes FieldGeometry starts with stay in force.
    if (field == "competition") {
        o.field.length = 30;
        o.field.width = 20;
        o.field.goalWidth = 2.1;
    } else if (field != "default") {
        throw std::invalid_argument("field is 'default' (12 x 8 m) or 'competition' (30 x 20 m), not '" + field + "'");
    }
    o.seed = seed;
    o.left = left;
    o.right = right;
    o.noise = noise;
    o.physicsThreads = threads;
    // Both limits are tested as "not at least" so that NaN is refused too: NaN >= 0.02 is false,
    // and the negation throws, where halfTime < 0.02 would let it pass. 0.02 s is one World step.
    if (!(halfTime >= 0.02)) throw std::invalid_argument("half_time is at least 0.02 s");
    if (!(kickOffAfter >= 0)) throw std::invalid_argument("kickoff_after is at least 0 s");
    o.referee.halfTime = halfTime;
    o.referee.kickOffAfter = kickOffAfter;
    o.referee.autoKickOff = autoKickOff;
    // An empty name means no choice, and the referee options keep their own start mode.
    if (!startMode.empty()) {
        auto m = playModeFromName(startMode);
        if (!m) throw std::invalid_argument("unknown play mode '" + startMode + "' (the server's spelling: PlayOn, KickOff_Left, ...)");
        o.referee.startMode = *m;
    }
    if (ball) o.ball = Vec3{ball->first, ball->second, 0};
    o.logPath = log;
    o.visionInterval = visionInterval;
    if (leftTeam.empty() || rightTeam.empty() || leftTeam == rightTeam)
        throw std::invalid_argument("the two team names must be different and not empty");
    o.leftTeam = leftTeam;
    o.rightTeam = rightTeam;
    return o;
}

// The throwing form of playModeFromName. An empty name is looked up like any other here, whereas
// makeOptions takes it as "not given".
PlayMode modeNamed(const std::string& name) {
    auto m = playModeFromName(name);
    if (!m) throw std::invalid_argument("unknown play mode '" + name + "' (the server's spelling: PlayOn, KickOff_Left, ...)");
    return *m;
}

// The length is checked before the entries are read, and what names the argument in the error
// text. beam also uses this just to test its three numbers.
Vec3 vec3(const std::vector<double>& v, const char* what) {
    if (v.size() != 3) throw std::invalid_argument(std::string(what) + " takes 3 numbers, got " + std::to_string(v.size()));
    for (double x : v)
        if (!std::isfinite(x)) throw std::invalid_argument(std::string(what) + " must be finite");
    return {v[0], v[1], v[2]};
}

// A push flings the robot off the field beyond this (the world's runaway
// guard stands it up again where it landed, which may be kilometres away).
constexpr double kMaxImpulse = 50;   // N*s: about 10 m/s for a Nao

// The limit is on the length of the vector, not on each entry: (40, 40, 0) has a length of about
// 56.6 and is refused, though both entries are below 50.
Vec3 impulseOf(const std::vector<double>& v) {
    const Vec3 p = vec3(v, "impulse");
    if (std::hypot(p.x, p.y, p.z) > kMaxImpulse)
        throw std::invalid_argument("impulse above " + std::to_string(static_cast<int>(kMaxImpulse)) + " N*s");
    return p;
}

// A float32 array of exactly this shape, or a ValueError saying what is wrong.
py::array_t<float, py::array::c_style> velocityArray(const py::object& v, std::vector<ssize_t> shape) {
    // A list or another kind of sequence is refused here rather than converted, unlike the joint
    // angles in placeRobot.
    if (!py::isinstance<py::array>(v))
        throw std::invalid_argument("velocities must be a numpy float32 array (np.asarray(v, np.float32))");
    py::array a = py::reinterpret_borrow<py::array>(v);
    // This compares the dtype objects themselves. numpy keeps one object for native float32, so
    // float64 fails, and so does float32 in the other byte order.
    if (!a.dtype().is(py::dtype::of<float>()))
        throw std::invalid_argument("velocities must be float32, got " + std::string(py::str(a.dtype())) +
                                    ": use np.asarray(v, np.float32)");
    // Written the way Python prints a shape: {2, 22} gives "(2, 22)", and a single dimension gets
    // its trailing comma, as in "(22,)".
    std::string want = "(";
    for (size_t i = 0; i < shape.size(); ++i) want += std::to_string(shape[i]) + (i + 1 < shape.size() ? ", " : "");
    want += shape.size() == 1 ? ",)" : ")";
    // The number of dimensions is compared first, and ok also guards the loop, because a.shape(i)
    // may only be asked for an i below a.ndim().
    bool ok = static_cast<size_t>(a.ndim()) == shape.size();
    for (size_t i = 0; ok && i < shape.size(); ++i) ok = a.shape(i) == shape[i];
    if (!ok) {
        std::string got = "(";
        for (ssize_t i = 0; i < a.ndim(); ++i) got += std::to_string(a.shape(i)) + (i + 1 < a.ndim() ? ", " : "");
        got += a.ndim() == 1 ? ",)" : ")";
        throw std::invalid_argument("velocities must have the shape " + want + " (robots x 22), got " + got);
    }
    // The cores read the data through a bare pointer, row after row. An array already in C order
    // comes back as it is; a transposed or strided one is copied into C order first.
    auto c = py::array_t<float, py::array::c_style>::ensure(a);
    const float* p = c.data();
    // Every entry is checked, also in rows of robots that an agent drives and that the step then
    // skips. The number in the error is the flat index: for shape (2, 22), entry 25 is robot 1,
    // joint 3.
    for (ssize_t i = 0; i < c.size(); ++i)
        if (!std::isfinite(p[i]))
            throw std::invalid_argument("velocities must be finite: entry " + std::to_string(i) + " is " +
                                        std::to_string(p[i]));
    return c;
}

// The observation arrays of `worlds` worlds of `robots` robots each (worlds
// 0: one world without the leading axis).
struct ObsArrays {
    // Owns the arrays. The views hold raw pointers into them, so an array has to stay in here, at
    // its size, for as long as the views are filled.
    py::dict dict;
    // One view for each world, or a single one when worlds is 0.
    std::vector<ObsView> views;

    // Makes one block of memory per name for all worlds together and cuts it into views. Filling a
    // view writes straight into what Python sees, and the views of two worlds never overlap, so
    // threads can fill them at once.
    ObsArrays(int worlds, int robots) {
        const bool vec = worlds > 0;
        const int n = vec ? worlds : 1;
        // With 8 worlds, {robots, 22} becomes {8, robots, 22} and the empty shape becomes {8}; for
        // a lone world the shape stays as given.
        auto shape = [&](std::vector<ssize_t> s) {
            if (vec) s.insert(s.begin(), worlds);
            return s;
        };
        // proto only carries the element type; its value is not used. The memory is zeroed because
        // numpy leaves a new array unset, and the returned pointer outlives the local a because
        // dict holds a reference to the same array.
        auto add = [&](const char* name, auto proto, std::vector<ssize_t> s) {
            using T = decltype(proto);
            py::array_t<T> a(shape(s));
            std::memset(a.mutable_data(), 0, a.nbytes());
            dict[name] = a;
            return a.mutable_data();
        };
        float* joints = add("joints", float{}, {robots, kJointCount});
        float* gyro = add("gyro", float{}, {robots, 3});
        float* acc = add("acc", float{}, {robots, 3});
        float* ff = add("foot_force", float{}, {robots, 2, 3});
        float* fp = add("foot_point", float{}, {robots, 2, 3});
        bool* ft = add("foot_touch", bool{}, {robots, 2});
        double* tp = add("torso_pos", double{}, {robots, 3});
        double* tr = add("torso_rot", double{}, {robots, 3, 3});
        double* bp = add("ball_pos", double{}, {3});
        double* bv = add("ball_vel", double{}, {3});
        bool* down = add("down", bool{}, {robots});
        int32_t* falls = add("falls", int32_t{}, {robots});
        bool* touched = add("touched", bool{}, {robots});
        int32_t* touches = add("touches", int32_t{}, {robots});
        int32_t* score = add("score", int32_t{}, {2});
        // An empty shape still holds one element, a 0-dimensional array, so in a lone world these
        // three pointers each lead to a single value.
        int32_t* pm = add("play_mode", int32_t{}, {});
        double* gt = add("game_time", double{}, {});
        double* t = add("time", double{}, {});
        for (int w = 0; w < n; ++w) {
            // The wide type keeps the offsets below out of int. They count elements, not bytes:
            // with 4 robots, world 1 starts at 1 * 4 * 22 = 88 in joints, and at 1 * 4 * 6 = 24 in
            // foot_force (two feet of three numbers).
            const ssize_t R = robots;
            ObsView v;
            v.joints = joints + w * R * kJointCount;
            v.gyro = gyro + w * R * 3;
            v.acc = acc + w * R * 3;
            v.footForce = ff + w * R * 6;
            v.footPoint = fp + w * R * 6;
            v.footTouch = ft + w * R * 2;
            v.torsoPos = tp + w * R * 3;
            v.torsoRot = tr + w * R * 9;
            v.ballPos = bp + w * 3;
            v.ballVel = bv + w * 3;
            v.down = down + w * R;
            v.falls = falls + w * R;
            v.touched = touched + w * R;
            v.touches = touches + w * R;
            v.score = score + w * 2;
            v.playMode = pm + w;
            v.gameTime = gt + w;
            v.time = t + w;
            views.push_back(v);
        }
    }
};

// step and reset return the live dict, whose arrays the next fill overwrites in place. This copies
// each array, so that what a caller keeps stays as it was.
py::dict copyOf(const py::dict& d) {
    py::dict out;
    for (auto item : d) out[item.first] = py::reinterpret_borrow<py::array>(item.second).attr("copy")();
    return out;
}

// The (hear ...) items of a robot's last perception: team, own or not, the
// speaker's bearing in degrees (None for its own), message.
py::list heardOf(const Sim& sim, int robot) {
    py::list out;
    for (const Heard& h : sim.heard(robot)) {
        py::dict d;
        d["team"] = h.team;
        d["self"] = h.self;
        // Both branches are wrapped as py::object because None and a float have different C++
        // types, and the conditional needs a common one.
        d["direction"] = h.self ? py::object(py::none()) : py::object(py::float_(h.dirDeg));
        d["message"] = h.message;
        out.append(d);
    }
    return out;
}

// Shares ownership of the snapshot, so Python can hold it for as long as it likes, and hands it
// out as const, so one snapshot can be restored repeatedly.
class PySnapshot {
public:
    explicit PySnapshot(std::shared_ptr<const Sim::Snapshot> s) : s_(std::move(s)) {}
    const Sim::Snapshot& get() const { return *s_; }

private:
    std::shared_ptr<const Sim::Snapshot> s_;
};

// One match for Python: arguments are checked here, the SimCore does the work, and obs_ shows the
// result. placeRobot, beam, placeBall and restore refill the arrays at once; push, reply,
// setPlayMode and dropBall leave them as the last fill left them.
class PySim {
public:
    explicit PySim(const SimOptions& o) : PySim(std::make_shared<SimCore>(o)) {}
    // A view of one world of a VecSim: the same world, observations of its own.
    explicit PySim(std::shared_ptr<SimCore> core) : own_(std::move(core)), core_(*own_), obs_(0, core_.robots()) {
        // Without this first fill, observation() would show zeros until the first step.
        core_.fill(obs_.views[0]);
    }

    int robots() const { return core_.robots(); }
    // Attached agents stay attached but are built anew by SimCore. Without a seed, the start is
    // restored and no reseeding follows.
    py::dict reset(std::optional<uint64_t> seed) {
        core_.reset(seed);
        core_.fill(obs_.views[0]);
        return obs_.dict;
    }
    py::dict step(const py::object& velocities) {
        // Holds a reference to the array, or to its C-order copy, until the function returns,
        // which keeps p valid during the step.
        std::optional<py::array_t<float, py::array::c_style>> v;
        if (!velocities.is_none()) v = velocityArray(velocities, {robots(), kJointCount});
        // Null tells the core to set no new joint velocities this cycle.
        const float* p = v ? v->data() : nullptr;
        {
            // Other Python threads run while this block steps, so nothing in it may touch a Python
            // object: p and the view are plain memory. The block closes before the return, because
            // copying the dict's reference needs the interpreter lock again.
            py::gil_scoped_release free;
            core_.step(p);
            core_.fill(obs_.views[0]);
        }
        return obs_.dict;
    }
    py::dict observation(bool copy) const { return copy ? copyOf(obs_.dict) : obs_.dict; }
    std::string perception(int robot) const {
        core_.check(robot);
        return core_.sim().perception(robot);
    }
    py::list heard(int robot) const {
        core_.check(robot);
        return heardOf(core_.sim(), robot);
    }
    void reply(int robot, const std::string& text) {
        core_.check(robot);
        // step already passes on the agent's own reply for such a robot, so a second voice is
        // refused.
        if (core_.driven(robot)) throw std::invalid_argument("robot " + std::to_string(robot) + " is driven by an agent");
        core_.sim().reply(robot, text);
    }
    // Every argument is checked before the Sim is touched, so a refused call leaves the world and
    // the observation unchanged.
    void placeRobot(int robot, const std::vector<double>& pos, double yawDeg, const py::object& joints) {
        core_.check(robot);
        Pose torso;
        torso.pos = vec3(pos, "pos");
        if (!withinPlaceBounds(core_.sim().options().field, torso.pos.x, torso.pos.y, torso.pos.z))
            throw std::invalid_argument("robot position lies beyond the field and its margin, or outside 0 to 5 m high");
        if (!std::isfinite(yawDeg)) throw std::invalid_argument("yaw must be finite");
        // The torso is upright, turned about z only; yawRotation takes radians, so 90 degrees goes
        // in as about 1.571.
        yawRotation(yawDeg * kPi / 180, torso.R);
        // All zeros, so a call without joints stands the robot in the zero pose.
        double deg[kJointCount] = {};
        if (!joints.is_none()) {
            // forcecast lets lists and integers through by converting them. When that fails,
            // ensure returns an empty handle instead of throwing, so !a has to be tested before
            // ndim.
            auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(joints);
            if (!a || a.ndim() != 1 || a.shape(0) != kJointCount)
                throw std::invalid_argument("joints takes 22 angles in degrees (hj1, hj2, laj1 ... rlj6)");
            for (int j = 0; j < kJointCount; ++j) {
                deg[j] = a.data()[j];
                if (!std::isfinite(deg[j])) throw std::invalid_argument("joint angles must be finite");
            }
        }
        core_.sim().placeRobot(robot, torso, deg);
        core_.fill(obs_.views[0]);
    }
    void beam(int robot, double x, double y, double yawDeg) {
        core_.check(robot);
        // Called only for its check that all three are finite; the result is dropped.
        vec3({x, y, yawDeg}, "beam");
        if (!withinPlaceBounds(core_.sim().options().field, x, y))
            throw std::invalid_argument("beam target lies beyond the field and its 5 m margin");
        core_.sim().beam(robot, x, y, yawDeg);
        core_.fill(obs_.views[0]);
    }
    void placeBall(const std::vector<double>& pos, const std::vector<double>& vel) {
        Vec3 p = vec3(pos, "pos"), v = vec3(vel, "vel");
        if (!withinPlaceBounds(core_.sim().options().field, p.x, p.y, p.z))
            throw std::invalid_argument("ball position lies beyond the field and its margin, or outside 0 to 5 m high");
        // The limit is on the speed, not on each component: (15, 15, 0) is about 21.2 m/s and is
        // refused.
        if (std::hypot(v.x, v.y, v.z) > 20) throw std::invalid_argument("ball velocity above 20 m/s");
        core_.sim().placeBall(p, v);
        core_.fill(obs_.views[0]);
    }
    // No refill here: the impulse acts at the next step, so there is nothing new to show yet.
    void push(int robot, const std::vector<double>& impulse) {
        core_.check(robot);
        core_.sim().push(robot, impulseOf(impulse));
    }
    void setPlayMode(const std::string& name) { core_.sim().setPlayMode(modeNamed(name)); }
    void dropBall() { core_.sim().dropBall(); }
    PySnapshot snapshot() const { return PySnapshot(core_.sim().snapshot()); }
    // Only the Sim goes back. An attached agent keeps what it has learnt since the snapshot,
    // unlike in reset, which builds the agents anew. The refill replaces arrays that still show
    // the moment before.
    void restore(const PySnapshot& s) {
        core_.sim().restore(s.get());
        core_.fill(obs_.views[0]);
    }
    // An empty team name stands for the name of the robot's own side. A robot that already has an
    // agent gets a new one in its place, and once the match has run a cycle the new agent answers
    // the current perception at once.
    void attachAgent(int robot, const std::string& team) {
        core_.check(robot);
        const SimOptions& o = core_.sim().options();
        const Side side = core_.sim().robotState(robot).side;
        core_.attachAgent(robot, team.empty() ? (side == Side::Left ? o.leftTeam : o.rightTeam) : team);
    }
    void detachAgent(int robot) { core_.detachAgent(robot); }
    bool driven(int robot) const {
        // driven alone would answer false for an index out of range; the check turns that into an
        // IndexError.
        core_.check(robot);
        return core_.driven(robot);
    }
    py::tuple robotId(int robot) const {
        core_.check(robot);
        const SimRobotState& s = core_.sim().robotState(robot);
        return py::make_tuple(sideName(s.side), s.unum);
    }
    std::string summary() const { return core_.sim().summary().dump(); }
    void finishLog() {
        // Only gives finishLog somewhere to write; the text is dropped.
        std::ostringstream out;
        core_.sim().finishLog(out);
    }
    std::string playMode() const { return playModeName(core_.sim().referee().mode()); }
    double gameTime() const { return core_.sim().referee().gameTime(); }
    double now() const { return core_.sim().now(); }
    long cycle() const { return core_.sim().cycle(); }

    // On a view from VecSim.sim() this moves the start of the shared world, so VecSim.reset
    // returns to it as well.
    void setStart() { core_.markStart(); }

private:
    // The order of these three members matters, as they are initialised in it: core_ refers into
    // own_, and obs_ asks core_ for the number of robots.
    std::shared_ptr<SimCore> own_;
    // Refers to the object on the heap that own_ keeps alive, so it stays good when a PySim is
    // moved, as the one returned by PyVecSim::sim is.
    SimCore& core_;
    // Belongs to this view alone: steps made through the VecSim or another view of the same world
    // appear here only after this view's next fill.
    ObsArrays obs_;
};

// Many worlds with one stacked observation. Each pool job touches only its own core and its own
// view, which is why the jobs need no lock between them.
class PyVecSim {
public:
    // The thread count is checked before the pool starts any thread. If n is refused after that,
    // the pool's destructor stops and joins the threads.
    PyVecSim(int n, int threads, const SimOptions& o) : pool_(checkedThreads(threads)) {
        if (n < 1 || n > 4096) throw std::invalid_argument("a VecSim takes 1 to 4096 worlds");
        for (int i = 0; i < n; ++i) {
            SimOptions w = o;
            // Worlds differ in their seed alone: seed 5 with three worlds gives 5, 6 and 7.
            w.seed = o.seed + i;
            // The worlds would otherwise all be given the same log path.
            w.logPath.clear();
            cores_.push_back(std::make_shared<SimCore>(w));
        }
        // All worlds share the same team sizes, so the first one speaks for the rest.
        robots_ = cores_[0]->robots();
        // Built late, through a pointer, because the number of robots is known only once the cores
        // exist.
        obs_ = std::make_unique<ObsArrays>(n, robots_);
        for (int i = 0; i < n; ++i) cores_[i]->fill(obs_->views[i]);
    }
    int worlds() const { return static_cast<int>(cores_.size()); }
    int robots() const { return robots_; }
    int threads() const { return pool_.threads(); }
    py::dict step(const py::object& velocities) {
        std::optional<py::array_t<float, py::array::c_style>> v;
        if (!velocities.is_none()) v = velocityArray(velocities, {worlds(), robots_, kJointCount});
        const float* p = v ? v->data() : nullptr;
        {
            py::gil_scoped_release free;
            // An error in one world does not stop the others: the pool finishes the batch, then
            // rethrows the first error here, so the remaining worlds have already stepped by then.
            pool_.run(worlds(), [&](int i) {
                // World 2 with 3 robots reads from entry 2 * 3 * 22 = 132. The cast comes first so
                // that the whole product is computed in size_t.
                cores_[i]->step(p ? p + static_cast<size_t>(i) * robots_ * kJointCount : nullptr);
                cores_[i]->fill(obs_->views[i]);
            });
        }
        return obs_->dict;
    }
    // Worlds in mask (all when None) back to their start; seeds: one per world or None.
    py::dict reset(const py::object& mask, const py::object& seeds) {
        // Starts as all ones, so that no mask means every world.
        std::vector<char> which(worlds(), 1);
        if (!mask.is_none()) {
            auto m = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(mask);
            if (!m || m.ndim() != 1 || m.shape(0) != worlds())
                throw std::invalid_argument("mask takes one bool per world (" + std::to_string(worlds()) + ")");
            for (int i = 0; i < worlds(); ++i) which[i] = m.data()[i];
        }
        // An entry left empty resets its world without reseeding it. A seed list needs one entry
        // per world even with a mask; entries of worlds outside the mask are not used.
        std::vector<std::optional<uint64_t>> s(worlds());
        if (!seeds.is_none()) {
            auto list = seeds.cast<std::vector<uint64_t>>();
            if (static_cast<int>(list.size()) != worlds())
                throw std::invalid_argument("seeds takes one seed per world (" + std::to_string(worlds()) + ")");
            for (int i = 0; i < worlds(); ++i) s[i] = list[i];
        }
        py::gil_scoped_release free;
        pool_.run(worlds(), [&](int i) {
            // A world outside the mask keeps both its state and its rows in the observation.
            if (!which[i]) return;
            cores_[i]->reset(s[i]);
            cores_[i]->fill(obs_->views[i]);
        });
        return obs_->dict;
    }
    py::dict observation(bool copy) const { return copy ? copyOf(obs_->dict) : obs_->dict; }
    std::string perception(int world, int robot) const {
        // core checks the world number and check the robot number; either one out of range becomes
        // an IndexError.
        core(world).check(robot);
        return core(world).sim().perception(robot);
    }
    py::list heard(int world, int robot) const {
        core(world).check(robot);
        return heardOf(core(world).sim(), robot);
    }
    void push(int world, int robot, const std::vector<double>& impulse) {
        core(world).check(robot);
        core(world).sim().push(robot, impulseOf(impulse));
    }
    void placeBall(int world, const std::vector<double>& pos, const std::vector<double>& vel) {
        Vec3 p = vec3(pos, "pos"), v = vec3(vel, "vel");
        if (!withinPlaceBounds(core(world).sim().options().field, p.x, p.y, p.z))
            throw std::invalid_argument("ball position lies beyond the field and its margin, or outside 0 to 5 m high");
        core(world).sim().placeBall(p, v);
        // Refills only this world's part of the stacked arrays.
        core(world).fill(obs_->views[world]);
    }
    PySim sim(int world) {
        // Called for its range check alone, before the vector is indexed.
        core(world);
        // The view shares ownership of the core, so the world lives on in it even after the VecSim
        // is gone. Its calls fill its own arrays, not the stacked ones.
        return PySim(cores_[world]);
    }
    // After trainer calls through sim(i): the stacked observation shows them.
    void refresh() {
        for (int i = 0; i < worlds(); ++i) cores_[i]->fill(obs_->views[i]);
    }
    void attachAgent(int world, int robot) {
        SimCore& c = core(world);
        c.check(robot);
        const Side side = c.sim().robotState(robot).side;
        // Takes the name of the robot's side; unlike Sim.attach_agent, it offers no choice of team
        // name.
        c.attachAgent(robot, side == Side::Left ? c.sim().options().leftTeam : c.sim().options().rightTeam);
    }

private:
    // Static because it runs in the initialiser list, before any member exists.
    static int checkedThreads(int t) {
        if (t < 1 || t > 256) throw std::invalid_argument("threads takes 1 to 256");
        return t;
    }
    // Const, yet it returns a core that can be changed: the vector holds pointers, and their
    // constness does not reach the worlds behind them.
    SimCore& core(int world) const {
        if (world < 0 || world >= worlds())
            throw std::out_of_range("world " + std::to_string(world) + " is out of range: this VecSim has " +
                                    std::to_string(worlds()));
        return *cores_[world];
    }
    // Declared first, so a refused thread count throws before any world has been built.
    WorldPool pool_;
    std::vector<std::shared_ptr<SimCore>> cores_;
    int robots_ = 0;
    std::unique_ptr<ObsArrays> obs_;
};

// For the benchmark: the seconds the bare World takes for these commands
// (T x 22 rad/s, one row a cycle) on one robot standing where a Sim's first
// robot stands, as the yardstick of what a Sim's step adds.
double worldStepSeconds(const py::object& velocities) {
    // Without forcecast, a float64 array is not narrowed to float32: ensure comes back empty and
    // the next line refuses it.
    auto v = py::array_t<float, py::array::c_style>::ensure(velocities);
    if (!v || v.ndim() != 2 || v.shape(1) != kJointCount) throw std::invalid_argument("velocities: T x 22 float32");
    // Declared after v, so it is destroyed first and the interpreter lock is held again when v
    // drops its reference.
    py::gil_scoped_release free;
    World world(FieldGeometry{});
    // With the interpreter let go, a Sim in another Python thread may be stepping at the same
    // time.
    world.stepApart();
    // The centre is one radius above the ground, so the ball rests on the centre spot.
    world.placeBall(Vec3{0, 0, FieldGeometry{}.ballRadius});
    const int r = world.addRobot();
    world.placeRobot(r, -3, -2.5, 0);
    // The clock starts after the world is built, so only setting the velocities and stepping are
    // measured; three rows make three steps, 0.06 s of simulated time.
    const auto t0 = std::chrono::steady_clock::now();
    for (ssize_t k = 0; k < v.shape(0); ++k) {
        for (int j = 0; j < kJointCount; ++j) world.setJointVelocity(r, j, v.data()[k * kJointCount + j]);
        world.step();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

PYBIND11_MODULE(_fieldsim, m) {
    m.doc() = "fieldsim's match in-process: the practice server's world, referee, rules and perception, no sockets";
    // Only out_of_range is caught. Anything else leaves the lambda again, and pybind11 passes it
    // to its next translator, where std::invalid_argument becomes ValueError.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const std::out_of_range& e) {
            PyErr_SetString(PyExc_IndexError, e.what());
        }
    });

    m.def("_world_step_seconds", &worldStepSeconds, py::arg("velocities"));
    // Built once at import by a lambda called on the spot. The names are in kJoints order, the
    // order of the joint columns in the observation and in the velocities.
    m.attr("JOINTS") = [] {
        py::list l;
        for (const JointInfo& j : kJoints) l.append(j.perceptor);
        return l;
    }();
    m.attr("EFFECTORS") = [] {
        py::list l;
        for (const JointInfo& j : kJoints) l.append(j.effector);
        return l;
    }();
    m.attr("JOINT_RANGE_DEG") = [] {
        py::list l;
        for (const JointSpec& j : naoModel().joints) l.append(py::make_tuple(j.minDeg, j.maxDeg));
        return l;
    }();
    m.attr("MAX_JOINT_SPEED") = naoModel().maxJointSpeed;
    m.attr("CYCLE") = kCycle;
    // The observation gives play_mode as the enum's number, which is the index into this list. The
    // loop relies on the values running from 0 to GameOver without a gap, so a mode added after
    // GameOver would be left out.
    m.attr("PLAY_MODES") = [] {
        py::list l;
        for (int i = 0; i <= static_cast<int>(PlayMode::GameOver); ++i) l.append(playModeName(static_cast<PlayMode>(i)));
        return l;
    }();

    // Has no constructor for Python: a Snapshot comes only from Sim.snapshot().
    py::class_<PySnapshot>(m, "Snapshot", "The whole match at one moment; restore it into the Sim it came from.");

    // pybind11 pairs the lambda's parameters with the py::arg names by position. Swapping two of
    // the same type would still compile, so a change to either list, or to makeOptions, has to
    // keep all three in step.
    py::class_<PySim>(m, "Sim")
        .def(py::init([](const std::string& field, uint64_t seed, int left, int right, bool noise, int threads,
                         double halfTime, double kickOffAfter, bool autoKickOff, const std::string& startMode,
                         std::optional<std::pair<double, double>> ball, const std::string& log, int visionInterval,
                         const std::string& leftTeam, const std::string& rightTeam) {
                 // pybind11 takes over the new object and deletes it when Python lets go of it.
                 return new PySim(makeOptions(field, seed, left, right, noise, threads, halfTime, kickOffAfter,
                                              autoKickOff, startMode, ball, log, visionInterval, leftTeam, rightTeam));
             }),
             py::arg("field") = "default", py::arg("seed") = 1, py::arg("left") = 1, py::arg("right") = 0,
             py::arg("noise") = true, py::arg("threads") = 1, py::arg("half_time") = 300.0,
             py::arg("kickoff_after") = 3.0, py::arg("auto_kickoff") = true, py::arg("start_mode") = "",
             py::arg("ball") = py::none(), py::arg("log") = "", py::arg("vision_interval") = 3,
             py::arg("left_team") = "Left", py::arg("right_team") = "Right")
        .def_property_readonly("robots", &PySim::robots)
        .def("reset", &PySim::reset, py::arg("seed") = py::none())
        .def("step", &PySim::step, py::arg("velocities") = py::none())
        .def("observation", &PySim::observation, py::arg("copy") = true)
        .def("perception", &PySim::perception, py::arg("robot"))
        .def("heard", &PySim::heard, py::arg("robot"))
        .def("reply", &PySim::reply, py::arg("robot"), py::arg("text"))
        .def("place_robot", &PySim::placeRobot, py::arg("robot"), py::arg("pos"), py::arg("yaw") = 0.0,
             py::arg("joints") = py::none())
        .def("beam", &PySim::beam, py::arg("robot"), py::arg("x"), py::arg("y"), py::arg("yaw") = 0.0)
        .def("place_ball", &PySim::placeBall, py::arg("pos"), py::arg("vel") = std::vector<double>{0, 0, 0})
        .def("push", &PySim::push, py::arg("robot"), py::arg("impulse"))
        .def("set_play_mode", &PySim::setPlayMode, py::arg("mode"))
        .def("drop_ball", &PySim::dropBall)
        .def("snapshot", &PySim::snapshot)
        .def("restore", &PySim::restore, py::arg("snapshot"))
        .def("set_start", &PySim::setStart)
        .def("attach_agent", &PySim::attachAgent, py::arg("robot"), py::arg("team") = "")
        .def("detach_agent", &PySim::detachAgent, py::arg("robot"))
        .def("driven", &PySim::driven, py::arg("robot"))
        .def("robot_id", &PySim::robotId, py::arg("robot"))
        .def("summary_json", &PySim::summary)
        .def("finish_log", &PySim::finishLog)
        .def_property_readonly("play_mode", &PySim::playMode)
        .def_property_readonly("game_time", &PySim::gameTime)
        .def_property_readonly("time", &PySim::now)
        .def_property_readonly("cycle", &PySim::cycle);

    // Offers no log or team names, which are fixed in the call below.
    py::class_<PyVecSim>(m, "VecSim")
        .def(py::init([](int n, int threads, const std::string& field, uint64_t seed, int left, int right, bool noise,
                         double halfTime, double kickOffAfter, bool autoKickOff, const std::string& startMode,
                         std::optional<std::pair<double, double>> ball, int visionInterval) {
                 // The 1 after noise is the number of physics threads in each world: here threads
                 // sets the size of the pool, and a world is stepped by one of its threads.
                 return new PyVecSim(n, threads,
                                     makeOptions(field, seed, left, right, noise, 1, halfTime, kickOffAfter,
                                                 autoKickOff, startMode, ball, "", visionInterval, "Left", "Right"));
             }),
             py::arg("n"), py::arg("threads") = 1, py::arg("field") = "default", py::arg("seed") = 1,
             py::arg("left") = 1, py::arg("right") = 0, py::arg("noise") = true, py::arg("half_time") = 300.0,
             py::arg("kickoff_after") = 3.0, py::arg("auto_kickoff") = true, py::arg("start_mode") = "",
             py::arg("ball") = py::none(), py::arg("vision_interval") = 3)
        .def_property_readonly("worlds", &PyVecSim::worlds)
        .def_property_readonly("robots", &PyVecSim::robots)
        .def_property_readonly("threads", &PyVecSim::threads)
        .def("step", &PyVecSim::step, py::arg("velocities") = py::none())
        .def("reset", &PyVecSim::reset, py::arg("mask") = py::none(), py::arg("seeds") = py::none())
        .def("observation", &PyVecSim::observation, py::arg("copy") = true)
        .def("perception", &PyVecSim::perception, py::arg("world"), py::arg("robot"))
        .def("heard", &PyVecSim::heard, py::arg("world"), py::arg("robot"))
        .def("push", &PyVecSim::push, py::arg("world"), py::arg("robot"), py::arg("impulse"))
        .def("place_ball", &PyVecSim::placeBall, py::arg("world"), py::arg("pos"),
             py::arg("vel") = std::vector<double>{0, 0, 0})
        .def("sim", &PyVecSim::sim, py::arg("world"))
        .def("refresh", &PyVecSim::refresh)
        .def("attach_agent", &PyVecSim::attachAgent, py::arg("world"), py::arg("robot"));
}
