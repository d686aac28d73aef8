"""Gymnasium's Env and Box where Gymnasium is installed; where it is not
(Debian has no package of it), a small stand-in with the same names and the
behaviour the envs here need: seeding through reset(seed=...), np_random,
spaces with shape, dtype, bounds, seed, sample and contains.
"""
import numpy as np

try:  # pragma: no cover - depends on the machine
    import gymnasium as _gym
    from gymnasium import spaces as _spaces

    Env = _gym.Env
    Box = _spaces.Box
    HAVE_GYMNASIUM = True
except ImportError:
    HAVE_GYMNASIUM = False

    class Box:
        """A box in R^n: low and high bounds (arrays or scalars), a dtype."""

        def __init__(self, low, high, shape=None, dtype=np.float32, seed=None):
            self.dtype = np.dtype(dtype)
            if shape is None:
                shape = np.shape(low) if np.ndim(low) else np.shape(high)
            self.shape = tuple(int(n) for n in shape)
            self.low = np.broadcast_to(np.asarray(low, self.dtype), self.shape).copy()
            self.high = np.broadcast_to(np.asarray(high, self.dtype), self.shape).copy()
            if np.any(self.low > self.high):
                raise ValueError("a Box needs low <= high")
            self._np_random = None
            if seed is not None:
                self.seed(seed)

        @property
        def np_random(self):
            if self._np_random is None:
                self.seed()
            return self._np_random

        def seed(self, seed=None):
            self._np_random = np.random.default_rng(seed)
            return [seed]

        def sample(self):
            low = np.where(np.isfinite(self.low), self.low, -1.0)
            high = np.where(np.isfinite(self.high), self.high, 1.0)
            return self.np_random.uniform(low, high, self.shape).astype(self.dtype)

        def contains(self, x):
            x = np.asarray(x)
            return (x.shape == self.shape and np.can_cast(x.dtype, self.dtype)
                    and bool(np.all(x >= self.low)) and bool(np.all(x <= self.high)))

        def __contains__(self, x):
            return self.contains(x)

        def __repr__(self):
            return f"Box({self.low.min()}, {self.high.max()}, {self.shape}, {self.dtype})"

    class Env:
        """gymnasium.Env's interface: reset(seed, options) -> (obs, info),
        step(action) -> (obs, reward, terminated, truncated, info), close()."""

        metadata = {"render_modes": []}
        render_mode = None
        spec = None
        observation_space = None
        action_space = None
        _np_random = None

        @property
        def np_random(self):
            if self._np_random is None:
                self._np_random = np.random.default_rng()
            return self._np_random

        @property
        def unwrapped(self):
            return self

        def reset(self, *, seed=None, options=None):
            if seed is not None:
                self._np_random = np.random.default_rng(seed)
            return None

        def step(self, action):
            raise NotImplementedError

        def render(self):
            return None

        def close(self):
            pass

        def __enter__(self):
            return self

        def __exit__(self, *args):
            self.close()
            return False


def check_env(env, steps=20):
    """The contract of Gymnasium's env checker, where Gymnasium is not there:
    spaces and dtypes, observations inside their bounds, reset and step
    signatures and result types, and seeding (the same seed, the same
    observations and rewards). Raises AssertionError naming what broke."""
    assert isinstance(env.observation_space, Box), "observation_space is not a Box"
    assert isinstance(env.action_space, Box), "action_space is not a Box"
    for name, space in (("observation", env.observation_space), ("action", env.action_space)):
        assert space.dtype == np.float32, f"{name} space dtype is {space.dtype}, not float32"
        assert space.low.shape == space.shape and space.high.shape == space.shape, f"{name} bounds' shapes"
    assert np.all(np.isfinite(env.action_space.low)) and np.all(np.isfinite(env.action_space.high)), \
        "action bounds must be finite"

    def run(seed):
        env.action_space.seed(seed)
        out = env.reset(seed=seed)
        assert isinstance(out, tuple) and len(out) == 2, "reset must return (obs, info)"
        obs, info = out
        assert isinstance(info, dict), "reset's info is not a dict"
        assert obs.dtype == np.float32 and obs.shape == env.observation_space.shape, "reset's obs dtype or shape"
        assert env.observation_space.contains(obs), "reset's obs is outside the observation space"
        trace = [obs.copy()]
        for _ in range(steps):
            a = env.action_space.sample()
            assert env.action_space.contains(a), "a sampled action is outside the action space"
            out = env.step(a)
            assert isinstance(out, tuple) and len(out) == 5, "step must return 5 values"
            obs, reward, terminated, truncated, info = out
            assert obs.dtype == np.float32 and obs.shape == env.observation_space.shape, "step's obs dtype or shape"
            assert env.observation_space.contains(obs), "step's obs is outside the observation space"
            assert isinstance(reward, (float, int, np.floating)) and np.isfinite(reward), "reward is not a finite number"
            assert isinstance(terminated, (bool, np.bool_)) and isinstance(truncated, (bool, np.bool_)), \
                "terminated and truncated must be bools"
            assert isinstance(info, dict), "step's info is not a dict"
            trace.append(obs.copy())
            trace.append(np.float32(reward))
            if terminated or truncated:
                env.reset()
        return trace

    a, b = run(123), run(123)
    assert all(np.array_equal(x, y) for x, y in zip(a, b)), "the same seed gave other observations or rewards"
