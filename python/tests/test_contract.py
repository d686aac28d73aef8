"""Gymnasium's contract, as its env checker states it, against every env
(with the stand-in here; with Gymnasium's own checker where it is
installed), the vector env's, and the drills' scores as the envs' returns."""
import unittest

import numpy as np

from fieldsim import envs, gym_api, scores

try:
    from gymnasium.utils.env_checker import check_env as gymnasium_check_env
except ImportError:
    gymnasium_check_env = None


def episode(env, seed, action=None, options=None):
    obs, _ = env.reset(seed=seed, options=options)
    total, info = 0.0, {}
    rng = np.random.default_rng(seed)
    while True:
        a = action if action is not None else (0.5 * rng.uniform(-6, 6, 22)).astype(np.float32)
        obs, r, term, trunc, info = env.step(a)
        total += r
        if term or trunc:
            return total, info, term, obs


class EnvContract(unittest.TestCase):
    def test_every_env_keeps_the_checkers_contract(self):
        for name in envs.TASKS:
            with self.subTest(env=name):
                env = envs.NaoEnv(name)
                gym_api.check_env(env)
                if gymnasium_check_env:
                    gymnasium_check_env(env, skip_render_check=True)
                self.assertTrue(np.all(np.isfinite(env.action_space.low)))
                self.assertEqual(env.action_space.shape, (22,))

    def test_an_episodes_rewards_add_up_to_the_drills_score(self):
        for name in envs.TASKS:
            with self.subTest(env=name):
                total, info, _, _ = episode(envs.NaoEnv(name), seed=3)
                self.assertIn("score", info)
                self.assertAlmostEqual(total, info["score"], places=6)

    def test_the_scores_follow_the_drills_definitions(self):
        # A fall costs the rest of the sprint; the get-up clock runs on after a second fall.
        self.assertAlmostEqual(scores.sprint([0, 1, 2, 3, 9], [0, 0, 0, 1, 0])["score"], 2.0)
        down = [0] * 5 + [1] * 10 + [0] * 60 + [1] * 5 + [0] * 60
        s = scores.getup(down, 10.0)
        self.assertAlmostEqual(s["time"], (80 - 5) * scores.DT)
        self.assertEqual(s["falls"], 2.0)
        k = scores.kick([0, 1], [0, 1], 45.0)
        self.assertAlmostEqual(k["score"], np.sqrt(2))
        self.assertAlmostEqual(k["sideways"], 0.0)

    def test_seeding_repeats_an_episode_and_another_seed_does_not(self):
        for name in ("goto", "getup"):
            with self.subTest(env=name):
                env = envs.NaoEnv(name)
                a, b, c = episode(env, 5), episode(env, 5), episode(env, 6)
                self.assertEqual(a[0], b[0])
                np.testing.assert_array_equal(a[3], b[3])
                self.assertFalse(np.array_equal(a[3], c[3]))

    def test_bad_actions_and_names_raise_one_line(self):
        env = envs.NaoEnv("sprint")
        env.reset(seed=0)
        for bad in (np.full(22, np.nan, np.float32), np.full(22, np.inf, np.float32)):
            with self.assertRaises(ValueError) as e:
                env.step(bad)
            self.assertNotIn("\n", str(e.exception))
        with self.assertRaises(ValueError):
            env.step(np.zeros(21, np.float32))
        with self.assertRaises(ValueError):
            envs.NaoEnv("swim")
        with self.assertRaises(ValueError):
            envs.NaoEnv("getup").reset(options={"direction": "up"})


class VectorContract(unittest.TestCase):
    def run_vec(self, threads, steps=120):
        v = envs.VectorEnv("sprint", num_envs=3, threads=threads, seed=2)
        obs, _ = v.reset(seed=2)
        rng = np.random.default_rng(0)
        out = [obs.copy()]
        for _ in range(steps):
            obs, r, term, trunc, info = v.step(rng.uniform(-4, 4, (3, 22)).astype(np.float32))
            self.assertEqual(obs.shape, (3, v.single_observation_space.shape[0]))
            self.assertEqual((obs.dtype, r.dtype, term.dtype, trunc.dtype), (np.float32, np.float32, bool, bool))
            self.assertTrue(v.observation_space.contains(obs))
            out += [obs.copy(), r.copy(), term.copy()]
        return out

    def test_the_same_results_for_any_number_of_threads(self):
        one = self.run_vec(1)
        for threads in (2, 3):
            other = self.run_vec(threads)
            self.assertTrue(all(np.array_equal(a, b) for a, b in zip(one, other)), f"{threads} threads")

    def test_a_world_that_ends_starts_again_and_matches_a_single_env(self):
        v = envs.VectorEnv("sprint", num_envs=2, threads=2, seed=4)
        single = envs.NaoEnv("sprint", seed=5)
        vo, _ = v.reset(seed=4)
        so, _ = single.reset(seed=5)
        np.testing.assert_array_equal(vo[1], so)
        a = np.full(22, 3.0, np.float32)   # every joint to a stop: it falls soon
        ended = None
        for k in range(400):
            vo, vr, vt, vtr, info = v.step(np.stack([a, a]))
            so, sr, st, s_tr, _ = single.step(a)
            if ended is None:
                self.assertEqual(vr[1], np.float32(sr))
            if vt[1] or vtr[1]:
                ended = k
                self.assertIsNotNone(info["final_observation"][1])
                self.assertIn("score", info["final_info"][1])
                break
        self.assertIsNotNone(ended, "the falling robot's sprint did not end")


if __name__ == "__main__":
    unittest.main()
