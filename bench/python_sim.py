#!/usr/bin/python3
"""Speed and memory of fieldsim's Python library (python/README.md, "Speed").

    PYTHONPATH=build/python /usr/bin/python3 bench/python_sim.py [--cores 2,3,4] [--json FILE]

Measures, each pinned to the cores given (the first one for the one-core
figures): one robot's Sim.step from Python (no agent) against the bare
World's step with the same commands; the whole cycle of eleven a side;
restore(); resident memory per world; a VecSim of 6 worlds on 1, 2 and 3
threads. The robot's commands are a fixed swing of every joint, so it
moves, falls and flails as a learner's robot does (a robot at rest is
nearly free). Best of 3 runs for each speed.
"""
import argparse
import json
import os
import subprocess
import sys
import time

import numpy as np

import fieldsim
from fieldsim import _fieldsim

STEPS = 3000


def commands(steps, robots=1, seed=0):
    t = np.arange(steps)[:, None, None] * fieldsim.CYCLE
    phase = np.random.default_rng(seed).uniform(0, 2 * np.pi, (1, robots, 22))
    return (3.0 * np.sin(2 * np.pi * 0.8 * t + phase)).astype(np.float32)


def best(f, runs=3):
    return min(f() for _ in range(runs))


def sim_seconds(cmds, **kw):
    sim = fieldsim.Sim(seed=1, **kw)
    start = time.perf_counter()
    for v in cmds:
        sim.step(v)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--cores", default=None, help="cores to pin to, comma-separated (default: the first 3 allowed)")
    ap.add_argument("--json")
    a = ap.parse_args()
    allowed = sorted(os.sched_getaffinity(0))
    cores = [int(c) for c in a.cores.split(",")] if a.cores else allowed[:3]
    out = {"cores": cores, "cpu": os.uname().machine}
    os.sched_setaffinity(0, {cores[0]})

    cmds = commands(STEPS)
    world = best(lambda: _fieldsim._world_step_seconds(cmds[:, 0, :]))
    sim = best(lambda: sim_seconds(cmds))
    sim_exact = best(lambda: sim_seconds(cmds, noise=False))
    out["one_robot"] = {"world_steps_per_s": STEPS / world, "sim_steps_per_s": STEPS / sim,
                        "sim_no_noise_steps_per_s": STEPS / sim_exact, "sim_over_world": world / sim}
    c22 = commands(500, 22)
    out["eleven_a_side"] = {"sim_steps_per_s": 500 / best(lambda: sim_seconds(c22, left=11, right=11), 2)}

    for robots in (1, 22):
        s = fieldsim.Sim(left=min(robots, 11), right=max(0, robots - 11))
        for v in commands(50, robots):
            s.step(v)
        snap = s.snapshot()
        n = 2000 if robots == 1 else 500
        t = best(lambda: (lambda t0: ([s.restore(snap) for _ in range(n)], time.perf_counter() - t0)[1])(
            time.perf_counter()))
        out[f"restore_ms_{robots}_robots"] = 1000 * t / n

    for robots in (1, 22):
        # In a fresh interpreter: memory freed by the runs above would be reused.
        code = ("import sys; sys.path[:0] = %r; import bench_memory; print(bench_memory.per_world(%d))"
                % (sys.path, robots))
        here = os.path.dirname(os.path.abspath(__file__))
        mb = subprocess.run([sys.executable, "-c", code], cwd=here, capture_output=True, text=True, check=True)
        out[f"memory_mb_per_world_{robots}_robots"] = float(mb.stdout)

    for n in (6, 12):
        steps = 6000 // n
        vcmds = np.repeat(commands(steps)[:, None], n, axis=1)   # steps x worlds x 1 x 22
        scaling = {}
        for threads in (1, 2, 3):
            if threads > len(cores):
                break
            os.sched_setaffinity(0, set(cores[:threads]))
            v = fieldsim.VecSim(n, threads=threads, seed=1)

            def run():
                v.reset()
                t0 = time.perf_counter()
                for c in vcmds:
                    v.step(c)
                return time.perf_counter() - t0
            scaling[threads] = n * steps / best(run)
        base = scaling[1]
        out[f"vector_{n}_worlds"] = {str(t): {"world_steps_per_s": r, "efficiency": r / (t * base)}
                                     for t, r in scaling.items()}
    os.sched_setaffinity(0, set(allowed))
    print(json.dumps(out, indent=1))
    if a.json:
        with open(a.json, "w") as f:
            json.dump(out, f, indent=1)


if __name__ == "__main__":
    main()
