"""Resident memory per Sim (MB), for bench/python_sim.py: 40 worlds of the
given robots, each stepped once (the solver's memory comes with a step)."""
import os

import fieldsim


def rss_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def per_world(robots, n=40):
    before = rss_mb()
    worlds = [fieldsim.Sim(left=min(robots, 11), right=max(0, robots - 11)) for _ in range(n)]
    for w in worlds:
        w.step(None)
    return (rss_mb() - before) / n
