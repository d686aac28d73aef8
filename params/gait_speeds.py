#!/usr/bin/env python3
"""How fast the team tactics' gaits walk and turn in matches: plays one-a-side
matches of the team tactics on both sides (each robot with the parameter
file, or the written values), and from each agent's debug log (the action it
chose each cycle) and the match log's ground truth, measures every stretch of
one action held at least HOLD seconds, after its first SETTLE seconds (the
ramp up): the torso's speed along its heading and to its left (m/s) and its
turn rate (degrees/s). agent/team.cpp's timing takes such speeds (kWalkSpeed
for FORWARD, kTurnSpeed for TLEFT and TRIGHT).

    params/gait_speeds.py [--params FILE] [--seeds A-B] [--jobs J] [--length S]
                          [--agent PATH] [--build-dir DIR]

Prints, for each action held long enough somewhere: the stretches, their
seconds, and the time-weighted mean speeds with a 95 % interval over the
stretches (Student's t).
"""

import argparse
import collections
import concurrent.futures
import glob
import json
import math
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from play import read_log  # noqa: E402  (the match log's reader)
DT = 0.02
HOLD = 1.5      # seconds an action must be held to count
SETTLE = 0.75   # seconds of it left out: the gait's ramp


def play(a, seed, out):
    args = ["--params=" + os.path.abspath(a.params)] if a.params else []
    cmd = [sys.executable, os.path.join(ROOT, "scripts", "batch_match.py"), "--key", "m%d" % seed, "--seed",
           str(seed), "--builds", "A,A", "--agent-paths", "%s,%s" % (a.agent, a.agent), "--retries", "0",
           "--time-limit", "600", "--build-dir", a.build_dir, "--keep-logs", out,
           "--agent-args", json.dumps({"A": args}), "--", "--tactics", "team", "--debug", "--length", "%g" % a.length]
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return stretches(os.path.join(out, "m%d" % seed))


def stretches(folder):
    truth = {}
    log = os.path.join(folder, "match.jsonl")
    if not os.path.exists(log):
        raise FileNotFoundError(log)
    for r in read_log(log)[0]:
        if r.get("pm") != "PlayOn" or "robots" not in r:
            continue
        for b in r["robots"]:
            truth[(b["team"], b["unum"], int(round(r["gt"] / DT)))] = b
    out = []
    for path in glob.glob(os.path.join(folder, "debug", "*.jsonl")):
        acts = {}
        side = unum = None
        with open(path) as f:
            for line in f:
                try:
                    r = json.loads(line)
                except ValueError:
                    continue
                side, unum = r["side"], r["unum"]
                # The gait it runs; logs older than that field have only the cycle's choice.
                acts[int(round(r["t"] / DT))] = r.get("gait", r["action_name"])
        run = []
        for c in sorted(acts) + [None]:
            b = truth.get((side, unum, c)) if c is not None else None
            same = c is not None and run and acts[c] == run[-1][1] and c == run[-1][0] + 1 and b and not b["down"]
            if not same:
                hold = int(HOLD / DT)
                if len(run) >= hold:
                    skip = int(SETTLE / DT)
                    p, q = run[skip][2], run[-1][2]
                    secs = (len(run) - 1 - skip) * DT
                    h = math.radians(p["yaw"])
                    dx, dy = q["x"] - p["x"], q["y"] - p["y"]
                    turn = (q["yaw"] - p["yaw"] + 180) % 360 - 180
                    out.append((run[0][1], secs, (dx * math.cos(h) + dy * math.sin(h)) / secs,
                                (-dx * math.sin(h) + dy * math.cos(h)) / secs, turn / secs))
                run = []
            if c is not None and b and not b["down"]:
                run.append((c, acts[c], b))
    return out


def mean_ci(values, weights):
    from scipy import stats
    n, w = len(values), sum(weights)
    m = sum(v * x for v, x in zip(values, weights)) / w
    if n < 2:
        return m, m, m
    s = stats.tstd(values)
    half = stats.t.ppf(0.975, n - 1) * s / math.sqrt(n)
    return m, m - half, m + half


def main(argv):
    p = argparse.ArgumentParser(description="The team tactics' gait speeds in matches.")
    p.add_argument("--params", help="parameter file for both sides (default: the written values)")
    p.add_argument("--seeds", default="1-20")
    p.add_argument("--jobs", type=int, default=2)
    p.add_argument("--length", type=float, default=60)
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    p.add_argument("--agent")
    a = p.parse_args(argv)
    a.agent = a.agent or os.path.join(a.build_dir, "kestravine")
    first, last = (int(x) for x in a.seeds.split("-"))
    by = collections.defaultdict(list)
    with tempfile.TemporaryDirectory(prefix="quorvane-speeds-") as work:
        with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
            for res in pool.map(lambda s: play(a, s, work), range(first, last + 1)):
                for act, secs, fwd, left, turn in res:
                    by[act].append((secs, fwd, left, turn))
    print("%-16s %9s %8s  %-24s %-24s %-24s" % ("action", "stretches", "seconds", "forward (m/s)", "left (m/s)",
                                                "turn (deg/s)"))
    for act in sorted(by, key=lambda k: -sum(x[0] for x in by[k])):
        rows = by[act]
        w = [r[0] for r in rows]
        cells = ["%.3f [%.3f, %.3f]" % mean_ci([r[k] for r in rows], w) for k in (1, 2, 3)]
        print("%-16s %9d %8.1f  %-24s %-24s %-24s" % (act, len(rows), sum(w), *cells))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
