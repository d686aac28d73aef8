#!/usr/bin/python3
"""Learns to walk forward in the sprint drill, with CMA-ES (Debian's
python3-cmaes) over a small policy: a rhythm of joint targets (per leg
joint an offset, a swing and a phase; the right leg half a period after the
left) held by a proportional servo, 17 numbers in all. Every generation's
candidates run at once, one world each, in fieldsim's vector env.

    PYTHONPATH=build/python /usr/bin/python3 python/examples/learn_sprint.py --minutes 3 --threads 2

Prints the score (metres forward in 10 s; a fall ends the sprint) of the
mean policy before and after, and each generation's best and mean.
"""
import argparse
import json
import sys
import time

import numpy as np
from cmaes import CMA

from fieldsim.envs import DT, VectorEnv

# kJoints order: hj1 hj2, laj1-4, raj1-4, llj1-6, rlj1-6.
LEG = {2: "hip roll", 3: "hip pitch", 4: "knee", 5: "ankle pitch", 6: "ankle roll"}
DIM = 3 * len(LEG) + 2   # offsets, swings, phases; frequency; arms down
GAIN = 8.0               # rad/s per rad of error


def targets(x, t):
    """Joint targets (degrees) of policy x at time t (seconds)."""
    x = np.asarray(x)
    n = len(LEG)
    off, amp, ph = 20 * x[:n], 20 * x[n:2 * n], np.pi * x[2 * n:3 * n]
    freq = 1.5 + 0.5 * x[3 * n]
    arms = -90 * (0.5 + 0.5 * np.tanh(x[3 * n + 1]))
    phase = 2 * np.pi * freq * t
    q = np.zeros(22)
    q[2] = q[6] = arms                  # laj1, raj1: the arms hang
    q[3], q[7] = 10, -10                 # laj2, raj2: a little out
    for k, j in enumerate(LEG):
        left = off[k] + amp[k] * np.sin(phase + ph[k])
        right = off[k] + amp[k] * np.sin(phase + ph[k] + np.pi)
        if j in (2, 6):                  # roll joints: mirrored
            right = -right
        q[9 + j], q[15 + j] = left, right
    return q


def evaluate(env, population, seconds):
    """Each candidate's sprint score, one world each."""
    n = len(population)
    obs, _ = env.reset(seed=0)
    total = np.zeros(n)
    alive = np.ones(n, bool)
    for k in range(int(round(seconds / DT)) - 1):
        t = k * DT
        want = np.radians(np.stack([targets(x, t) for x in population]))
        act = np.clip(GAIN * (want - obs[:, :22]), -6.1, 6.1).astype(np.float32)
        obs, r, term, trunc, _ = env.step(act)
        total += np.where(alive, r, 0.0)
        alive &= ~(term | trunc)
        if not alive.any():
            break
    return total


def learn(minutes=3.0, generations=None, popsize=12, threads=2, seed=1, sigma=0.3, quiet=False):
    env = VectorEnv("sprint", num_envs=popsize, threads=threads, seed=seed, noise=False)
    opt = CMA(mean=np.zeros(DIM), sigma=sigma, population_size=popsize, seed=seed)
    start = time.perf_counter()
    before = float(evaluate(env, [np.zeros(DIM)] * popsize, 10.0)[0])
    history, g = [], 0
    while (generations is None or g < generations) and (minutes is None or time.perf_counter() - start < 60 * minutes):
        xs = [opt.ask() for _ in range(popsize)]
        score = evaluate(env, xs, 10.0)
        opt.tell([(x, -s) for x, s in zip(xs, score)])
        g += 1
        history.append({"generation": g, "best": float(score.max()), "mean": float(score.mean()),
                        "seconds": round(time.perf_counter() - start, 1)})
        if not quiet:
            print(f"generation {g:3d}: best {score.max():6.3f} m, mean {score.mean():6.3f} m "
                  f"({time.perf_counter() - start:5.1f} s)", flush=True)
    mean = np.array(opt.mean if hasattr(opt, "mean") else opt._mean)   # cmaes 0.9 keeps it private
    after = float(evaluate(env, [mean] * popsize, 10.0)[0])
    return {"before": before, "after": after, "generations": g, "popsize": popsize, "threads": threads,
            "seed": seed, "seconds": round(time.perf_counter() - start, 1), "history": history,
            "policy": [float(v) for v in mean]}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--minutes", type=float, default=3.0, help="wall time to learn (default 3)")
    ap.add_argument("--generations", type=int, help="stop after this many generations instead")
    ap.add_argument("--popsize", type=int, default=12)
    ap.add_argument("--threads", type=int, default=2, help="C++ threads stepping the worlds (default 2)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--json", help="write the result (scores, history, policy) to this file")
    a = ap.parse_args()
    out = learn(None if a.generations else a.minutes, a.generations, a.popsize, a.threads, a.seed)
    print(f"sprint score of the mean policy: before {out['before']:.3f} m, after {out['after']:.3f} m "
          f"({out['generations']} generations of {out['popsize']}, {out['seconds']} s on {out['threads']} threads)")
    if a.json:
        with open(a.json, "w") as f:
            json.dump(out, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
