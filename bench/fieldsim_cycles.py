#!/usr/bin/env python3
"""Wall time per cycle of whole fieldsim matches against kestravine agents,
for one or more builds in turn, seed by seed (on a machine whose speed drifts,
only figures taken in turn compare).

    bench/fieldsim_cycles.py --per-team 11 --length 40 --seeds 5 build /tmp/old/build
    bench/fieldsim_cycles.py --per-team 1 --teams 1 --mode sync build

A cycle's time is taken between fieldsim's progress lines (one per simulated
second), read as they come, from the first to the last; --in-play keeps only
the lines in PlayOn (the set-up before the kick-off is cheap: nobody walks)."""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time


def one_match(build, a, seed):
    server = [os.path.join(build, "fieldsim", "fieldsim"), "--port", "0", "--" + a.mode,
              "--wait-agents", str(a.per_team * a.teams), "--end-after", str(a.length), "--seed", str(seed),
              "--monitor-port", "0", "--physics-threads", str(a.physics_threads)]
    if a.log:
        server += ["--log", os.devnull]
    srv = subprocess.Popen(server, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, bufsize=0)
    agents, stamps = [], []
    try:
        for raw in iter(srv.stderr.readline, b""):
            line = raw.decode(errors="replace")
            m = re.match(r"fieldsim: listening on \S+:(\d+)", line)
            if m and not agents:
                for team in ("A", "B")[:a.teams]:
                    for _ in range(a.per_team):
                        agents.append(subprocess.Popen(
                            [os.path.join(build, "kestravine"), "--port=" + m.group(1), "--team=" + team]
                            + (["--sync"] if a.mode == "sync" else []),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
                    time.sleep(0.3)
            elif line.startswith("fieldsim: t ") and (not a.in_play or " PlayOn " in line):
                stamps.append(time.monotonic())
    finally:
        srv.wait()
        for p in agents:
            p.wait()
    stamps = stamps[1:]  # the first line may come before every agent answers at full pace
    if len(stamps) < 2:
        sys.exit("fieldsim_cycles: %s: too few progress lines (is the match long enough?)" % build)
    return (stamps[-1] - stamps[0]) / (len(stamps) - 1) / 50 * 1000


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("builds", nargs="+", help="build folders (each with fieldsim/fieldsim and kestravine)")
    p.add_argument("--per-team", type=int, default=11, help="agents per team (default 11)")
    p.add_argument("--teams", type=int, choices=(1, 2), default=2, help="teams (default 2)")
    p.add_argument("--length", type=float, default=40, help="simulated seconds per match (default 40)")
    p.add_argument("--seeds", type=int, default=5, help="seeds 1..N (default 5)")
    p.add_argument("--mode", choices=("lockstep", "sync"), default="lockstep")
    p.add_argument("--physics-threads", type=int, default=1)
    p.add_argument("--in-play", action="store_true", help="time only the cycles in PlayOn")
    p.add_argument("--no-log", dest="log", action="store_false", help="no match log")
    a = p.parse_args()
    for b in a.builds:
        if not os.access(os.path.join(b, "fieldsim", "fieldsim"), os.X_OK):
            sys.exit("fieldsim_cycles: no fieldsim in %s (build it first)" % b)
    got = {b: [] for b in a.builds}
    for seed in range(1, a.seeds + 1):
        for b in a.builds:
            got[b].append(one_match(b, a, seed))
    for b, v in got.items():
        print("%s: %d agents, %s, %d physics thread(s): %.3f ms a cycle, median of %d (%.3f-%.3f)" % (
            b, a.per_team * a.teams, a.mode, a.physics_threads, statistics.median(v), len(v), min(v), max(v)))


if __name__ == "__main__":
    main()
