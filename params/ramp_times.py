#!/usr/bin/env python3
"""How long the gaits take to stop and to start: runs the ramp drill
(kestravine --drill=ramp: FORWARD, DRIBBLE, TLEFT, TRIGHT, SLEFT, SRIGHT and
BACK in turn, after 1 s at rest each 5 s from rest, up to a gait period
longer each repetition, and then STOP for 3 s) on fieldsim, and from
the agent's ramp lines (its action in effect and ramp level each cycle) and
the match log's ground truth prints, for each gait:

  go       s from the command to the gait's first step (the wait at rest)
  top      s from the command until the ramp is at its top level
  full     s from the command until the speed reaches 90 % of the gait's
           steady speed (over a centred 0.5-s window), and the metres (or
           degrees) gone by then
  steady   the steady speed over the leg's last 2 s (m/s or deg/s along the
           gait's own direction)
  stop     s from the STOP until the behaviour machine may start the next
           action (the gait at rest and settled), and the metres (degrees)
           gone after the STOP, until the end of the leg
  still    s from the STOP until the speed is below 10 % of the steady speed
  falls    legs with the robot down (left out of the other figures)

    params/ramp_times.py [--team] [--params FILE]... [--seeds A-B] [--reps R] [--jobs J]
                         [--agent PATH] [--build-dir DIR] [--csv FILE]

Several --params files are read in order, as the agent reads them; --team
puts the team's own defaults (kTeamDefaults in agent/team_params.cpp, which
--tactics=team reads first) before them, to time the gaits the team walks.
Means over seeds x repetitions, with a 95 % interval over them for stop and full.
"""

import argparse
import concurrent.futures
import math
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import drill  # noqa: E402  (the drills' trainer script)
from play import read_log  # noqa: E402  (the match log's reader)

DT = 0.02
LEAD, WALK, REST, LONGEST = 50, 250, 150, 21   # agent/drill.cpp: kRampLead, kRampWalk, kRampRest, the shifts
GAITS = [("FORWARD", 1, "x"), ("DRIBBLE", 3, "x"), ("TLEFT", 10, "yaw"), ("TRIGHT", 11, "-yaw"),
         ("SLEFT", 14, "y"), ("SRIGHT", 15, "-y"), ("BACK", 8, "-x")]
WINDOW = 25                    # cycles of the centred speed window
drill.LENGTH["ramp"] = (LEAD + len(GAITS) * (WALK + LONGEST + REST)) * DT


def run_drill(a, seed):
    """One fieldsim process of R repetitions; the agent's ramp lines and the log's cycles."""
    work = tempfile.mkdtemp(prefix="quorvane-ramp-")
    try:
        lines, _, starts, total = drill.script("ramp", a.reps, seed)
        with open(os.path.join(work, "trainer.txt"), "w") as f:
            f.write("\n".join(lines) + "\n")
        log = os.path.join(work, "drill.jsonl")
        server = [os.path.join(a.build_dir, "fieldsim", "fieldsim"), "--port", "0", "--lockstep",
                  "--no-auto-kickoff", "--monitor-port", "0", "--wait-agents", "1", "--half-time", "1000000",
                  "--physics-threads", "1", "--end-after", "%g" % ((total + 2) * DT), "--seed", str(seed),
                  "--quiet", "--log", log, "--trainer-script", os.path.join(work, "trainer.txt")]
        err = open(os.path.join(work, "fieldsim.err"), "w+")
        fs = subprocess.Popen(server, stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
        ag = None
        try:
            port, deadline = None, time.monotonic() + 30
            while port is None:
                if fs.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("fieldsim did not start")
                err.seek(0)
                for line in err.read().splitlines():
                    if "listening on" in line:
                        port = line.split("listening on ", 1)[1].split()[0].rsplit(":", 1)[1]
                time.sleep(0.005)
            cmd = [a.agent, "--port=" + port, "--drill=ramp"] + ["--params=" + p for p in a.params]
            out = open(os.path.join(work, "agent.out"), "w")
            ag = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
            fs.wait(timeout=60 + 2 * a.reps * drill.LENGTH["ramp"])
            ag.wait(timeout=5)
        finally:
            for p in (fs, ag):
                if p and p.poll() is None:
                    os.killpg(p.pid, signal.SIGKILL)
                    p.wait()
        said = open(os.path.join(work, "agent.out")).read().splitlines()
        if ag.returncode != 0:
            raise RuntimeError("the agent ended with status %d: %s" % (ag.returncode, (said or [""])[-1]))
        if not os.path.exists(log):
            raise FileNotFoundError(log)
        cycles = {int(round(r["t"] / DT)): r for r in read_log(log)[0] if "robots" in r and "t" in r}
        return [l.split()[1:] for l in said if l.startswith("ramp ")], cycles, starts
    finally:
        shutil.rmtree(work, ignore_errors=True)


def reps_of(ramp, starts, n):
    """The agent's state each playing cycle, per repetition: a repetition
    begins where the cycle count goes back to 0 (the last ones: a cycle
    before the first BeforeKickOff may count as playing)."""
    out, cur = [], None
    for f in ramp:
        c, state = int(f[0]), tuple(int(x) for x in f[1:])
        if c == 0 or cur is None:
            cur = {}
            out.append(cur)
        cur[c] = state
    filled = []
    for r in out[len(out) - len(starts):]:
        full, last = [], None
        for c in range(n):
            last = r.get(c, last)
            full.append(last)
        filled.append(full)
    return filled


def along(recs, k0, k1, axis):
    """Metres (degrees) gone from cycle k0 to k1 along the gait's axis, in the frame at k0."""
    p, q = recs[k0], recs[k1]
    if axis.endswith("yaw"):
        turned = sum((recs[i + 1]["yaw"] - recs[i]["yaw"] + 180) % 360 - 180 for i in range(k0, k1))
        return -turned if axis.startswith("-") else turned
    h = math.radians(p["yaw"])
    dx, dy = q["x"] - p["x"], q["y"] - p["y"]
    v = dx * math.cos(h) + dy * math.sin(h) if axis.endswith("x") else -dx * math.sin(h) + dy * math.cos(h)
    return -v if axis.startswith("-") else v


def legs(state, recs):
    """Each gait's figures in one repetition (None for a leg with a fall).
    state[k]: (asked, in effect, waiting, level, top level, think state) at
    playing cycle k; a leg runs from the first cycle that asks for its gait
    to the next leg's."""
    out = []
    half = WINDOW // 2
    asked = [s[0] if s else -1 for s in state]
    starts = []
    for name, code, axis in GAITS:
        k0 = next((k for k in range(starts[-1] if starts else 0, len(state)) if asked[k] == code), None)
        starts.append(k0 if k0 is not None else len(state))
    for i, (name, code, axis) in enumerate(GAITS):
        k0 = starts[i]
        k1 = (starts[i + 1] if i + 1 < len(GAITS) else len(state)) - 1
        ks = next((k for k in range(k0, k1) if asked[k] == 0), None)
        if ks is None or any(recs[k]["down"] for k in range(k0, k1 + 1)):
            out.append(None)
            continue
        speed = lambda k: along(recs, max(k - half, 0), min(k + half, len(recs) - 1), axis) / (WINDOW * DT)
        steady = along(recs, ks - 100, ks, axis) / (100 * DT)
        mine = lambda k: state[k] and state[k][1] == code
        go = next(k for k in range(k0, ks) if mine(k)) - k0
        top = next((k for k in range(k0, ks) if mine(k) and (state[k][3] >= state[k][4] or state[k][3] == 0)), ks) - k0
        full = next((k for k in range(k0, ks) if speed(k) >= 0.9 * steady), ks) - k0
        stop = next((k for k in range(ks, k1 + 1) if state[k] and state[k][1] == 0), k1) - ks
        still = next((k for k in range(ks, k1 + 1) if abs(speed(k)) < 0.1 * abs(steady)), k1) - ks
        out.append({"go": go * DT, "top": top * DT, "full": full * DT, "full_d": along(recs, k0, k0 + full, axis),
                    "steady": steady, "stop": stop * DT, "stop_d": along(recs, ks, k1, axis), "still": still * DT})
    return out


def team_defaults(path):
    """The "name value" lines of kTeamDefaults, as the agent reads them."""
    src = open(os.path.join(ROOT, "agent", "team_params.cpp")).read()
    body = src.split("kTeamDefaults =", 1)[1].split(";", 1)[0]
    lines = re.findall(r'"([^"\\]*)\\n"', body)
    if not lines:
        raise RuntimeError("no kTeamDefaults lines in agent/team_params.cpp")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def one_seed(a, seed):
    ramp, cycles, starts = run_drill(a, seed)
    n = int(round(drill.LENGTH["ramp"] / DT))
    rows = []
    for rep, s in zip(reps_of(ramp, starts, n), starts):
        # The agent's reply to playing cycle k acts in the log's cycle s + k + 1.
        recs = [cycles.get(s + k + 1, {}).get("robots", [None])[0] for k in range(n)]
        if None in recs:
            raise RuntimeError("the log lacks cycles of a repetition (seed %d)" % seed)
        rows.append(legs(rep, recs))
    return rows


def ci(v):
    if len(v) < 2:
        return "%.2f" % (v[0] if v else float("nan"))
    from scipy import stats
    m, s = statistics.mean(v), statistics.stdev(v)
    h = stats.t.ppf(0.975, len(v) - 1) * s / math.sqrt(len(v))
    return "%.2f [%.2f, %.2f]" % (m, m - h, m + h)


def main(argv):
    p = argparse.ArgumentParser(description="Time each gait's stop and start on the ramp drill.")
    p.add_argument("--team", action="store_true", help="the team's own defaults first")
    p.add_argument("--params", action="append", default=[], help="parameter file (repeatable, read in order)")
    p.add_argument("--seeds", default="1-4")
    p.add_argument("--reps", type=int, default=2)
    p.add_argument("--jobs", type=int, default=2)
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    p.add_argument("--agent")
    p.add_argument("--csv", help="write every leg's figures to this file")
    a = p.parse_args(argv)
    a.agent = a.agent or os.path.join(a.build_dir, "kestravine")
    a.params = [os.path.abspath(f) for f in a.params]
    first, last = (int(x) for x in a.seeds.split("-"))
    tmp = tempfile.mkdtemp(prefix="quorvane-ramp-team-")
    if a.team:
        team_defaults(os.path.join(tmp, "team.params"))
        a.params.insert(0, os.path.join(tmp, "team.params"))
    try:
        return report(a, first, last)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def report(a, first, last):
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        runs = list(pool.map(lambda s: (s, one_seed(a, s)), range(first, last + 1)))
    if a.csv:
        with open(a.csv, "w") as f:
            f.write("seed,rep,gait,go,top,full,full_d,steady,stop,stop_d,still\n")
            for seed, rows in runs:
                for rep, row in enumerate(rows):
                    for (name, _, _), leg in zip(GAITS, row):
                        if leg:
                            f.write("%d,%d,%s,%s\n" % (seed, rep, name, ",".join("%.4f" % leg[k] for k in
                                    ("go", "top", "full", "full_d", "steady", "stop", "stop_d", "still"))))
    print("%-8s %5s %5s %5s %-18s %7s %8s %-18s %7s %6s %5s" % ("gait", "legs", "go", "top", "full (s)", "full_d",
                                                             "steady", "stop (s)", "stop_d", "still", "falls"))
    for i, (name, _, axis) in enumerate(GAITS):
        got = [row[i] for _, rows in runs for row in rows]
        ok = [g for g in got if g]
        if not ok:
            print("%-8s %5d  every leg fell" % (name, len(got)))
            continue
        mean = lambda k: statistics.mean(g[k] for g in ok)
        print("%-8s %5d %5.2f %5.2f %-18s %7.2f %8.3f %-18s %7.2f %6.2f %5d" % (
            name, len(ok), mean("go"), mean("top"), ci([g["full"] for g in ok]), mean("full_d"), mean("steady"),
            ci([g["stop"] for g in ok]), mean("stop_d"), mean("still"), len(got) - len(ok)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
