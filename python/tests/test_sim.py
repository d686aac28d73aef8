"""The Sim and VecSim themselves: seeding, snapshots, perception text,
trainer calls, the written agent in the loop, and bad input (a Python
exception of one line, never a crash or a hang)."""
import re
import unittest

import numpy as np

import fieldsim


def flail(sim, steps, seed=0):
    rng = np.random.default_rng(seed)
    texts = []
    for _ in range(steps):
        sim.step(rng.uniform(-5, 5, (sim.robots, 22)).astype(np.float32))
        texts.append("".join(sim.perception(i) for i in range(sim.robots)))
    return texts


class Seeding(unittest.TestCase):
    def test_a_reset_to_a_seed_is_a_new_sim_of_that_seed(self):
        fresh = flail(fieldsim.Sim(seed=7, left=2, right=1), 60)
        sim = fieldsim.Sim(seed=1, left=2, right=1)
        flail(sim, 30)
        sim.reset(seed=7)
        self.assertEqual(flail(sim, 60), fresh)
        sim.reset(seed=8)
        self.assertNotEqual(flail(sim, 60), fresh)   # vision noise and camera offsets differ

    def test_velocity_arrays_are_the_protocols_joint_commands(self):
        by_array, by_text = fieldsim.Sim(seed=4, left=1, right=1), fieldsim.Sim(seed=4, left=1, right=1)
        rng = np.random.default_rng(2)
        for _ in range(60):
            v = (rng.integers(-40, 40, (2, 22)) / 8).astype(np.float32)   # exact in float32 and in text
            by_array.step(v)
            for r in range(2):
                by_text.reply(r, "".join(f"({e} {x:.3f})" for e, x in zip(fieldsim.EFFECTORS, v[r])))
            by_text.step(None)
            self.assertEqual(by_array.perception(1), by_text.perception(1))

    def test_restore_replays_the_match(self):
        sim = fieldsim.Sim(seed=3, left=1, right=1, kickoff_after=0.2)
        flail(sim, 40)
        snap = sim.snapshot()
        first = flail(sim, 80, seed=1)
        obs_first = sim.observation()
        sim.restore(snap)
        self.assertEqual(flail(sim, 80, seed=1), first)
        for k, v in sim.observation().items():
            np.testing.assert_array_equal(v, obs_first[k], err_msg=k)

    def test_a_snapshot_of_another_sim_is_refused(self):
        a, b = fieldsim.Sim(), fieldsim.Sim()
        with self.assertRaises(ValueError) as e:
            b.restore(a.snapshot())
        self.assertIn("another Sim", str(e.exception))


class Observations(unittest.TestCase):
    def test_the_perception_is_the_servers_text_and_the_arrays_agree(self):
        sim = fieldsim.Sim(seed=1, noise=False)
        obs = sim.step(None)
        text = sim.perception(0)
        self.assertTrue(text.startswith("(time (now 0.020))(GS (sl 0) (sr 0) (t 0.000) (pm BeforeKickOff)"))
        self.assertNotIn("(See ", text)   # vision every third cycle, from cycle 0
        sim.step()
        sim.step()
        self.assertIn("(See ", sim.perception(0))
        hj1 = float(text.split("(HJ (n hj1) (ax ")[1].split(")")[0])
        self.assertAlmostEqual(hj1, 0.0, places=3)
        self.assertEqual(obs["joints"].dtype, np.float32)
        self.assertEqual(obs["torso_pos"].shape, (1, 3))
        self.assertAlmostEqual(float(obs["time"]), 0.06)   # the arrays show the last cycle

    def test_trainer_calls(self):
        sim = fieldsim.Sim(seed=1, start_mode="PlayOn")
        joints = np.zeros(22)
        joints[fieldsim.JOINTS.index("llj4")] = -60
        sim.place_robot(0, [1.0, 1.0, 0.6], 90.0, joints)
        obs = sim.observation()
        self.assertAlmostEqual(float(obs["joints"][0][fieldsim.JOINTS.index("llj4")]), -60, places=3)
        np.testing.assert_allclose(obs["torso_pos"][0], [1, 1, 0.6])
        sim.place_ball([2.0, 0.0, 0.042], [1.0, 0.0, 0.0])
        sim.step()
        self.assertGreater(float(sim.observation()["ball_pos"][0]), 2.0)
        sim.set_play_mode("KickOff_Right")
        sim.step()
        self.assertEqual(sim.play_mode, "KickOff_Right")
        sim.place_robot(0, [0.0, 0.0, 0.386])
        for _ in range(10):
            sim.step()
        sim.push(0, [0.0, 8.0, 0.0])
        for _ in range(100):
            obs = sim.step()
        self.assertTrue(obs["down"][0])
        self.assertEqual(int(obs["falls"][0]), 1)


class MatchLog(unittest.TestCase):
    def test_the_log_has_a_line_a_cycle_and_ends_with_the_summary(self):
        import json, os, tempfile
        path = os.path.join(tempfile.mkdtemp(), "match.jsonl")
        sim = fieldsim.Sim(seed=2, left=1, right=1, log=path)
        flail(sim, 30)
        sim.finish_log()
        lines = [json.loads(l) for l in open(path)]
        self.assertEqual(len(lines), 31)
        self.assertAlmostEqual(lines[0]["t"], 0.02)
        self.assertIn("summary", lines[-1])
        self.assertEqual(json.loads(sim.summary_json()), lines[-1])
        os.remove(path)


class AgentInTheLoop(unittest.TestCase):
    def test_a_written_agent_drives_its_robot_through_text(self):
        sim = fieldsim.Sim(seed=1, left=1, right=1, kickoff_after=1)
        sim.attach_agent(0)
        self.assertTrue(sim.driven(0))
        start = sim.observation()["torso_pos"][0].copy()
        seen_number = False
        for _ in range(600):
            obs = sim.step(np.zeros((2, 22), np.float32))   # robot 0's row is the agent's
            seen_number |= "(unum 1) (team left)" in sim.perception(0)
        self.assertTrue(seen_number, "the agent's init did not show its number")
        self.assertGreater(np.hypot(*(obs["torso_pos"][0][:2] - start[:2])), 1.0)
        with self.assertRaises(ValueError):
            sim.reply(0, "(he1 1)")


class SayAndHear(unittest.TestCase):
    def test_a_team_mate_hears_what_was_said_two_cycles_before(self):
        sim = fieldsim.Sim(seed=3, left=2, right=1, left_team="Blue", right_team="Red")
        sim.reply(0, "(say early)")    # before the first cycle, as before the server's clock: not relayed
        texts = []
        for cycle in range(1, 7):
            sim.step()
            texts.append([sim.perception(i) for i in range(sim.robots)])
            if cycle == 2:
                sim.reply(0, "(say hello)(say 'cut'off)")   # the others hear the first, the speaker its last
            if cycle == 4:
                heard = [sim.heard(i) for i in range(sim.robots)]
        others = texts[:3] + texts[4:]
        self.assertFalse(any("(hear" in t for cycle in others for t in cycle))   # nothing before or after
        said = texts[3]
        self.assertIn("(hear Blue 0.000 self cut)", said[0])
        mate = re.search(r"\(hear Blue 0\.000 (-?\d+\.\d{3}) hello\)\(GYR", said[1])   # after GS, before GYR
        self.assertIsNotNone(mate, said[1][:300])
        self.assertLess(said[1].index("(GS "), mate.start())
        self.assertAlmostEqual(float(mate.group(1)), -90, delta=0.1)   # number 1 stands 0.5 m to its right
        self.assertIn("(hear Blue 0.000 ", said[2])                   # and the other team
        self.assertEqual(heard[0], [{"team": "Blue", "self": True, "direction": None, "message": "cut"}])
        self.assertEqual([(h["team"], h["self"], h["message"]) for h in heard[1]], [("Blue", False, "hello")])
        self.assertAlmostEqual(heard[1][0]["direction"], float(mate.group(1)), delta=0.0005)
        self.assertEqual(sim.heard(1), [])


class BadInput(unittest.TestCase):
    def test_each_is_one_line_raised_and_the_sim_goes_on(self):
        sim = fieldsim.Sim(left=1, right=1)
        other_snap = fieldsim.Sim().snapshot()
        nan = np.zeros((2, 22), np.float32)
        nan[1, 3] = np.nan
        inf = np.zeros((2, 22), np.float32)
        inf[0, 0] = -np.inf
        cases = [
            (ValueError, lambda: sim.step(np.zeros((2, 22)))),                 # float64
            (ValueError, lambda: sim.step(np.zeros((2, 22), np.int32))),
            (ValueError, lambda: sim.step(np.zeros((1, 22), np.float32))),    # shape
            (ValueError, lambda: sim.step(np.zeros((2, 21), np.float32))),
            (ValueError, lambda: sim.step(np.zeros(44, np.float32))),
            (ValueError, lambda: sim.step([[0.0] * 22] * 2)),                 # not an array
            (ValueError, lambda: sim.step(nan)),
            (ValueError, lambda: sim.step(inf)),
            (IndexError, lambda: sim.perception(2)),
            (IndexError, lambda: sim.perception(-1)),
            (IndexError, lambda: sim.push(5, [1, 0, 0])),
            (IndexError, lambda: sim.place_robot(2, [0, 0, 0.4])),
            (IndexError, lambda: sim.attach_agent(9)),
            (ValueError, lambda: sim.push(0, [np.nan, 0, 0])),
            (ValueError, lambda: sim.push(0, [1, 0])),
            (ValueError, lambda: sim.push(0, [1e12, 0, 0])),
            (ValueError, lambda: sim.place_robot(0, [1e9, 0, 0.4])),
            (ValueError, lambda: sim.place_ball([1e9, 0, 0])),
            (ValueError, lambda: sim.place_robot(0, [0, 0, 0.4], 0, np.zeros(21))),
            (ValueError, lambda: sim.set_play_mode("Halftime")),
            (ValueError, lambda: sim.restore(other_snap)),
            (ValueError, lambda: fieldsim.Sim(left=0, right=0)),
            (ValueError, lambda: fieldsim.Sim(left=12)),
            (ValueError, lambda: fieldsim.Sim(field="moon")),
            (ValueError, lambda: fieldsim.VecSim(0)),
            (ValueError, lambda: fieldsim.VecSim(2).step(np.zeros((1, 1, 22), np.float32))),
            (IndexError, lambda: fieldsim.VecSim(2).sim(2)),
        ]
        for i, (kind, call) in enumerate(cases):
            with self.subTest(case=i):
                with self.assertRaises(kind) as e:
                    call()
                self.assertNotIn("\n", str(e.exception))
                self.assertTrue(str(e.exception))
        sim.step(np.zeros((2, 22), np.float32))   # still fine
        self.assertEqual(sim.cycle, 1)

    def test_text_that_is_not_a_command_is_ignored(self):
        sim = fieldsim.Sim()
        for text in ["", "(", "((((", "(he1 nan)", "(he1 1e308)", "(beam 1e9 0 0)", "\x00\xff", "(init (unum 99))"]:
            sim.reply(0, text)
            sim.step()
        self.assertTrue(np.all(np.isfinite(sim.observation()["torso_pos"])))


class Vector(unittest.TestCase):
    def test_worlds_are_the_same_for_any_number_of_threads_and_as_a_single_sim(self):
        def run(threads):
            v = fieldsim.VecSim(3, threads=threads, seed=10, left=1, right=1)
            rng = np.random.default_rng(1)
            for _ in range(80):
                v.step(rng.uniform(-5, 5, (3, 2, 22)).astype(np.float32))
            return v.observation(), [v.perception(w, 1) for w in range(3)]
        one, texts = run(1)
        for threads in (2, 3):
            other, other_texts = run(threads)
            self.assertEqual(texts, other_texts)
            for k in one:
                np.testing.assert_array_equal(one[k], other[k], err_msg=f"{k}, {threads} threads")
        single = fieldsim.Sim(seed=12, left=1, right=1)
        rng = np.random.default_rng(1)
        for _ in range(80):
            single.step(rng.uniform(-5, 5, (3, 2, 22)).astype(np.float32)[2])
        self.assertEqual(single.perception(1), texts[2])


if __name__ == "__main__":
    unittest.main()
