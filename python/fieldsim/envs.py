"""Gymnasium environments over fieldsim's match: one Nao, the drills of the
tuning work (sprint, go to targets, kick, get up), each scored as the drill
scores it; and a vector env that steps N worlds on C++ threads.

Every env: action = the 22 joint velocities (rad/s, kJoints order: hj1 hj2,
laj1-4, raj1-4, llj1-6, rlj1-6), as the protocol's effector commands; as on
the real server, a command first shows in the observation after next.
Observation (float32): joint angles (rad, 22), gyroscope (rad/s, 3),
accelerometer (g, 3), foot forces (units of the robot's weight, left and
right, 6), the up axis in the torso's frame (3), torso height (m, 1), the
last action (/ max speed, 22), then the task's own entries (below).
reset() restores a copy of the task's start (no rebuild).
"""
import math

import numpy as np

from . import scores
from ._fieldsim import MAX_JOINT_SPEED, Sim, VecSim
from .gym_api import Box, Env

DT = 0.02
WEIGHT = 4.6071 * 9.81   # newtons
BASE_DIM = 22 + 3 + 3 + 6 + 3 + 1 + 22
OBS_BOUND = 100.0
# The drills' set-up (scripts/drill.py): the start, facing +x; the ball of a
# kick ahead of it, before the left foot; the get-up's push and when it comes.
START = (-4.5, 0.0)
KICK_BALL = (0.19, 0.055)
PUSH = 8.0      # N*s
PUSH_AT = 2.0   # seconds into the repetition


def _base_features(obs, i, last_action):
    deg = np.pi / 180
    R = obs["torso_rot"][i]
    return np.concatenate([
        obs["joints"][i] * deg,
        obs["gyro"][i] * deg,
        obs["acc"][i] / 9.81,
        obs["foot_force"][i].reshape(6) / WEIGHT,
        R[2, :],                       # the field's up axis in the torso's axes
        obs["torso_pos"][i][2:3],
        last_action / MAX_JOINT_SPEED,
    ]).astype(np.float32)


def _in_frame(obs, i, p):
    """Point p (field x, y) relative to robot i: forward and left, metres."""
    R, t = obs["torso_rot"][i], obs["torso_pos"][i]
    d = np.asarray(p[:2], float) - t[:2]
    fwd = R[:2, 0] / max(np.hypot(*R[:2, 0]), 1e-9)
    return np.array([d @ fwd, -d[0] * fwd[1] + d[1] * fwd[0]])


class Task:
    """One drill: how its start is set up, what it adds to the observation,
    and its reward, which over an episode adds up to the drill's score."""

    extra = 0
    seconds = 10.0

    @property
    def steps(self):
        """Steps of an episode: the reset's cycle is the first of the drill's."""
        return round(self.seconds / DT) - 1

    def setup(self, sim):
        """Trainer calls before the start is copied (once)."""
        sim.set_play_mode("PlayOn")
        sim.place_ball([5.0, 3.5, 0.042])
        sim.place_robot(0, [START[0], START[1], 0.386], 0.0)   # feet a millimetre above the ground

    def begin(self, sim, rng, options):
        """After each reset: the episode's own draws (pushes, targets)."""

    def features(self, obs):
        return np.zeros(0, np.float32)

    def reward(self, obs):
        """(reward, terminated, info) after a step."""
        raise NotImplementedError


class SprintTask(Task):
    """10 s from standing, along +x: metres forward; a fall ends it."""

    def begin(self, sim, rng, options):
        self.x, self.down = [float(sim.observation(False)["torso_pos"][0][0])], [False]

    def reward(self, obs):
        x, down = float(obs["torso_pos"][0][0]), bool(obs["down"][0])
        r = 0.0 if down else x - self.x[-1]
        self.x.append(x)
        self.down.append(down)
        done = down or len(self.x) >= round(self.seconds / DT)
        info = scores.sprint(self.x, self.down, self.seconds) if done else {}
        return r, down, info


class GoToTask(Task):
    """A course of targets, each to be reached in turn (within 0.3 m of the
    torso): score = minus the time to the last target (all of the time when
    one is not reached); reward = -0.02 a step until then, so that the
    rewards add up to the score; info["progress"] = metres nearer the
    current target in the step, for shaping."""

    extra = 3
    seconds = 30.0
    reach = 0.3

    @property
    def steps(self):
        return round(self.seconds / DT)

    def begin(self, sim, rng, options):
        options = options or {}
        if "targets" in options:
            self.targets = [np.asarray(t, float) for t in options["targets"]]
        else:
            self.targets = [np.array([-4.0 + rng.uniform(1.0, 2.5), rng.uniform(-1.5, 1.5)]) for _ in range(3)]
            for k in range(1, 3):
                self.targets[k] = self.targets[k - 1] + np.array([rng.uniform(-1.5, 1.5), rng.uniform(-1.5, 1.5)])
        self.k, self.t, self.reached = 0, 0, [None] * len(self.targets)
        obs = sim.observation(False)
        self.dist = float(np.hypot(*(obs["torso_pos"][0][:2] - self.targets[0])))

    def features(self, obs):
        if self.k >= len(self.targets):
            return np.zeros(3, np.float32)
        d = _in_frame(obs, 0, self.targets[self.k])
        return np.array([d[0], d[1], np.hypot(*d)], np.float32)

    def reward(self, obs):
        self.t += 1
        d = float(np.hypot(*(obs["torso_pos"][0][:2] - self.targets[self.k])))
        progress = self.dist - d
        self.dist = d
        if d < self.reach:
            self.reached[self.k] = self.t * DT
            self.k += 1
            if self.k < len(self.targets):
                self.dist = float(np.hypot(*(obs["torso_pos"][0][:2] - self.targets[self.k])))
        done = self.k >= len(self.targets)
        info = scores.course(self.reached, self.seconds) if done or self.t >= self.steps else {}
        info["progress"] = progress
        return -DT, done, info


class KickTask(Task):
    """A placed ball before the left foot and a target direction (+x, as the
    drill's, or options["target_angle"] in degrees, or options["random_target"]:
    up to 30 degrees either way): the ball's displacement toward the target
    (its sideways error in info)."""

    extra = 4
    seconds = 5.0

    def setup(self, sim):
        super().setup(sim)
        sim.place_ball([START[0] + KICK_BALL[0], START[1] + KICK_BALL[1], 0.042])

    def begin(self, sim, rng, options):
        options = options or {}
        angle = rng.uniform(-30, 30) if options.get("random_target") else 0.0
        self.angle = float(options.get("target_angle", angle))
        b = sim.observation(False)["ball_pos"]
        self.bx, self.by = [float(b[0])], [float(b[1])]
        self.u = np.array([math.cos(math.radians(self.angle)), math.sin(math.radians(self.angle))])

    def features(self, obs):
        d = _in_frame(obs, 0, obs["ball_pos"])
        R = obs["torso_rot"][0]
        heading = math.atan2(R[1, 0], R[0, 0])
        rel = math.radians(self.angle) - heading
        return np.array([d[0], d[1], math.cos(rel), math.sin(rel)], np.float32)

    def reward(self, obs):
        b = obs["ball_pos"]
        step = np.array([b[0] - self.bx[-1], b[1] - self.by[-1]])
        self.bx.append(float(b[0]))
        self.by.append(float(b[1]))
        done = len(self.bx) >= round(self.seconds / DT)
        info = scores.kick(self.bx, self.by, self.angle) if done else {}
        return float(step @ self.u), False, info


class GetUpTask(Task):
    """A push of 8 N*s 2 s in, forward, back, left or right (drawn, or
    options["direction"]); score = minus the time from the first down cycle
    until standing again (a second fall counts). The reward of each step is
    the change of that score, so an episode's rewards add up to it."""

    extra = 0
    seconds = 10.0
    directions = {"front": (1, 0), "back": (-1, 0), "left": (0, 1), "right": (0, -1)}

    def begin(self, sim, rng, options):
        options = options or {}
        name = options.get("direction") or list(self.directions)[int(rng.integers(4))]
        if name not in self.directions:
            raise ValueError(f"direction is one of {', '.join(self.directions)}, not {name!r}")
        self.impulse = [PUSH * self.directions[name][0], PUSH * self.directions[name][1], 0.0]
        self.sim = sim
        self.direction = name
        # The first cycle of the repetition is the one the push comes in.
        self.down = [bool(sim.observation(False)["down"][0])]
        self.score = scores.getup(self.down, self.seconds)["score"]

    def reward(self, obs):
        if len(self.down) == round(PUSH_AT / DT) - 1:
            self.sim.push(0, self.impulse)   # in the step of game time PUSH_AT
        self.down.append(bool(obs["down"][0]))
        s = scores.getup(self.down, self.seconds)
        r, self.score = s["score"] - self.score, s["score"]
        done = len(self.down) >= round(self.seconds / DT)
        return r, False, ({**s, "direction": self.direction} if done else {})


TASKS = {"sprint": SprintTask, "goto": GoToTask, "kick": KickTask, "getup": GetUpTask}


class NaoEnv(Env):
    """One Nao on the 12 x 8 field in PlayOn, a task from TASKS."""

    metadata = {"render_modes": []}

    def __init__(self, task="sprint", seed=0, noise=True, agent_opponent=False):
        if task not in TASKS:
            raise ValueError(f"task is one of {', '.join(TASKS)}, not {task!r}")
        self.task = TASKS[task]()
        self.sim = Sim(seed=seed, left=1, right=1 if agent_opponent else 0, noise=noise, start_mode="PlayOn")
        self.task.setup(self.sim)
        if agent_opponent:
            self.sim.attach_agent(1)
        self.sim.set_start()
        dim = BASE_DIM + self.task.extra
        self.observation_space = Box(-OBS_BOUND, OBS_BOUND, (dim,), np.float32)
        self.action_space = Box(-MAX_JOINT_SPEED, MAX_JOINT_SPEED, (22,), np.float32)
        self._action = np.zeros((self.sim.robots, 22), np.float32)
        self._seed = seed

    def _obs(self, obs):
        f = np.concatenate([_base_features(obs, 0, self._action[0]), self.task.features(obs)])
        return np.clip(f, -OBS_BOUND, OBS_BOUND).astype(np.float32)

    def reset(self, *, seed=None, options=None):
        super().reset(seed=seed)
        obs = self.sim.reset(seed)
        self._action[:] = 0
        self.task.begin(self.sim, self.np_random, options)
        self._steps = 0
        return self._obs(obs), {}

    def step(self, action):
        a = np.asarray(action, np.float32).reshape(22)
        if not np.all(np.isfinite(a)):
            raise ValueError("the action must be finite")
        self._action[0] = np.clip(a, -MAX_JOINT_SPEED, MAX_JOINT_SPEED)
        obs = self.sim.step(self._action)
        self._steps += 1
        r, terminated, info = self.task.reward(obs)
        truncated = not terminated and self._steps >= self.task.steps
        return self._obs(obs), float(r), bool(terminated), bool(truncated), info

    def close(self):
        self.sim = None


class SprintEnv(NaoEnv):
    def __init__(self, **kw):
        super().__init__("sprint", **kw)


class GoToTargetEnv(NaoEnv):
    def __init__(self, **kw):
        super().__init__("goto", **kw)


class KickEnv(NaoEnv):
    def __init__(self, **kw):
        super().__init__("kick", **kw)


class GetUpEnv(NaoEnv):
    def __init__(self, **kw):
        super().__init__("getup", **kw)


class VectorEnv:
    """N worlds of one task, stepped together on `threads` C++ threads with
    the interpreter let go; Gymnasium's vector API: reset(seed, options) ->
    (obs (N, dim), info), step(actions (N, 22)) -> (obs, rewards,
    terminated, truncated, info), a world that ends is reset at once (its
    final observation in info["final_observation"]). World i has seed
    seed + i; the results are the same for any number of threads."""

    def __init__(self, task="sprint", num_envs=4, threads=1, seed=0, noise=True):
        if task not in TASKS:
            raise ValueError(f"task is one of {', '.join(TASKS)}, not {task!r}")
        self.num_envs = num_envs
        self.vec = VecSim(num_envs, threads=threads, seed=seed, noise=noise, start_mode="PlayOn")
        self.sims = [self.vec.sim(i) for i in range(num_envs)]
        self.tasks = [TASKS[task]() for _ in range(num_envs)]
        for s, t in zip(self.sims, self.tasks):
            t.setup(s)
            s.set_start()
        self.vec.refresh()
        dim = BASE_DIM + self.tasks[0].extra
        self.single_observation_space = Box(-OBS_BOUND, OBS_BOUND, (dim,), np.float32)
        self.single_action_space = Box(-MAX_JOINT_SPEED, MAX_JOINT_SPEED, (22,), np.float32)
        self.observation_space = Box(-OBS_BOUND, OBS_BOUND, (num_envs, dim), np.float32)
        self.action_space = Box(-MAX_JOINT_SPEED, MAX_JOINT_SPEED, (num_envs, 22), np.float32)
        self._actions = np.zeros((num_envs, 1, 22), np.float32)
        self._steps = np.zeros(num_envs, int)
        self._rngs = [np.random.default_rng(seed + i) for i in range(num_envs)]

    def _obs_one(self, obs, i):
        view = {k: v[i] for k, v in obs.items()}
        f = np.concatenate([_base_features(view, 0, self._actions[i, 0]), self.tasks[i].features(view)])
        return np.clip(f, -OBS_BOUND, OBS_BOUND).astype(np.float32)

    def _begin(self, i, options):
        self.tasks[i].begin(self.sims[i], self._rngs[i], options)
        self._actions[i] = 0
        self._steps[i] = 0

    def reset(self, *, seed=None, options=None):
        if seed is not None:
            self._rngs = [np.random.default_rng(seed + i) for i in range(self.num_envs)]
            obs = self.vec.reset(seeds=[seed + i for i in range(self.num_envs)])
        else:
            obs = self.vec.reset()
        for i in range(self.num_envs):
            self._begin(i, options)
        self.vec.refresh()
        obs = self.vec.observation(False)
        return np.stack([self._obs_one(obs, i) for i in range(self.num_envs)]), {}

    def step(self, actions):
        a = np.asarray(actions, np.float32).reshape(self.num_envs, 22)
        if not np.all(np.isfinite(a)):
            raise ValueError("the actions must be finite")
        self._actions[:, 0] = np.clip(a, -MAX_JOINT_SPEED, MAX_JOINT_SPEED)
        obs = self.vec.step(self._actions)
        self._steps += 1
        rewards = np.zeros(self.num_envs, np.float32)
        term = np.zeros(self.num_envs, bool)
        trunc = np.zeros(self.num_envs, bool)
        out = np.zeros((self.num_envs,) + self.single_observation_space.shape, np.float32)
        infos = {"final_observation": np.full(self.num_envs, None, object),
                 "final_info": np.full(self.num_envs, None, object),
                 "_final_observation": np.zeros(self.num_envs, bool), "_final_info": np.zeros(self.num_envs, bool)}
        ended = []
        for i in range(self.num_envs):
            view = {k: v[i] for k, v in obs.items()}
            r, t, info = self.tasks[i].reward(view)
            rewards[i], term[i] = r, t
            trunc[i] = not t and self._steps[i] >= self.tasks[i].steps
            out[i] = self._obs_one(obs, i)
            if term[i] or trunc[i]:
                infos["final_observation"][i], infos["final_info"][i] = out[i].copy(), info
                infos["_final_observation"][i] = infos["_final_info"][i] = True
                ended.append(i)
        if ended:
            mask = np.zeros(self.num_envs, bool)
            mask[ended] = True
            self.vec.reset(mask=mask)
            for i in ended:
                self._begin(i, None)
            self.vec.refresh()
            obs = self.vec.observation(False)
            for i in ended:
                out[i] = self._obs_one(obs, i)
        return out, rewards, term, trunc, infos

    def close(self):
        self.vec = None
        self.sims = []
