#!/usr/bin/env python3
"""Tunes a skill's parameters on a drill with CMA-ES (scripts/tune.sh --help).

Each generation's candidates are parameter files; every candidate runs the
same drill seeds (scripts/drill.py, K processes of R repetitions each) through
the batch runner's engines (GNU parallel on this machine or on ssh hosts, or a
Slurm job array). The optimiser is Debian's python3-cmaes, driven by ask and
tell: its whole state pickles into the run's folder after every generation,
so a stopped run resumes to exactly the result of one never stopped (the
drills are deterministic for a seed, and the optimiser has its own seed).
"""

import argparse
import base64
import hashlib
import io
import json
import math
import os
import pickle
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import batch  # noqa: E402
import drill_scores  # noqa: E402
import params_file  # noqa: E402

BAD_INPUT = 2
STATE = "tune.json"        # a folder with this file is a tuning run
HELD_OUT_BASE = 900001     # held-out seeds: never used by a generation
# What each drill exercises of each skill: the parameters a run tunes.
FORWARD_WALK = ["gait.fast.wY", "gait.fast.Threshold", "gait.fast.Gain", "gait.fast.r", "gait.fast.wX",
                "gait.fast.gain", "gait.FORWARD.cycle", "gait.fast.lean", "gait.fast.crouch", "gait.fast.ankle",
                "gait.stop.gain"]
# The forward walk with its ramp's top level too (whether the posture follows
# the ramp is a switch, kept from the start file).
FORWARD_WALK_WIDE = FORWARD_WALK + ["gait.FORWARD.max_H"]
# And the fast set's wave: its shape (a flatter swing moves the legs further
# at the capped joint speed) and the ankles' and the sway's timing.
FORWARD_WALK_SHAPE = FORWARD_WALK_WIDE + ["gait.fast.swingPower", "gait.fast.anklePhase", "gait.fast.swayPhase"]
# What the team tactics walks with in a match, by the share of its cycles
# (one a side): the dribble set (DRIBBLE, the slower gait near anyone), the
# turns, FORWARD, the side steps, the medium set (SLOW_FORWARD, BACK).
TEAM_WALK = ["gait.dribble.wY", "gait.dribble.r", "gait.dribble.gain", "gait.DRIBBLE.cycle",
             "gait.turn.r", "gait.turn.gain", "gait.TLEFT.cycle", "gait.TRIGHT.cycle",
             "gait.side.gain", "gait.SLEFT.cycle", "gait.SRIGHT.cycle",
             "gait.medium.wY", "gait.medium.gain", "gait.fast.gain"]
# The turn on the spot (TLEFT): the turn set, TLEFT's and TRIGHT's cycle and
# hip yaw. The turn drill turns left only, so TRIGHT's rows do not move its
# score: the search leaves them at their start, and a file for both turns
# gives TRIGHT what TLEFT found (the turnright drill checks it).
TURN_LEFT = ["gait.turn.r", "gait.turn.wX", "gait.turn.gain", "gait.turn.lean", "gait.turn.crouch",
             "gait.turn.ankle", "gait.TLEFT.cycle", "gait.TLEFT.rlj1", "gait.TLEFT.llj1"]
TURN_RIGHT = [n.replace("TLEFT", "TRIGHT") for n in TURN_LEFT]
TURN = TURN_LEFT + [n for n in TURN_RIGHT if n not in TURN_LEFT]
# The ramps of the team's two most used walking sets: each curve, its top
# level and the servo gain of a stop's last commands (params/quick-ramp.md:
# a top at a lower level stops and starts in fewer periods). For the match
# drill; start from params/quick-ramp.params.
RAMP = ["gait.fast.wY", "gait.fast.Threshold", "gait.fast.Gain", "gait.FORWARD.max_H",
        "gait.dribble.wY", "gait.dribble.Threshold", "gait.dribble.Gain", "gait.DRIBBLE.max_H", "gait.stop.gain"]
TUNED = {
    ("turn", "gait"): TURN_LEFT,
    ("turnright", "gait"): TURN_RIGHT,
    ("sprint", "gait"): FORWARD_WALK,
    ("stopgo", "gait"): FORWARD_WALK,
    ("course", "gait"): FORWARD_WALK,
    ("match", "gait"): TEAM_WALK,
    ("kick", "kick"): ["kick.setting.llj4", "kick.setting.llj5", "kick.setting.rlj2", "kick.setting.rlj6",
                       "kick.fire.llj3", "kick.fire.llj4", "kick.fire.llj5", "kick.fire.rlj3", "kick.fire.rlj5",
                       "kick.fire.llj3.gain", "kick.fire.llj4.gain", "kick.fire.llj5.gain", "kick.setting.limit",
                       "kick.fire.limit", "kick.lean.llj2", "kick.lean.rlj2", "kick.lean.llj6", "kick.lean.rlj6"],
    ("getup", "getup"): ["getup.REVERSE0.limit", "getup.REVERSE1.limit", "getup.REVERSE2.limit",
                         "getup.REVERSE3.limit", "getup.REVERSE4.limit", "getup.STAND0.limit", "getup.STAND1.limit",
                         "getup.STAND2.limit", "getup.RETRY.limit", "getup.READY2.limit"],
}
SKILLS = sorted({s for _, s in TUNED})
WORST = {"sprint": -10.0, "kick": -10.0, "getup": -10.0, "stopgo": -10.0, "course": -15.0, "match": 0.0,
         "turn": -20.0, "turnright": -20.0}   # the score of a candidate whose drill failed
# What the loop takes off a repetition's score for each fall in it (--fall-cost),
# in the score's unit: a fall in a sprint costs more than the metres it lost,
# since in a match the get-up takes seconds and the robot may fall again.
FALL_COST = {"sprint": 5.0, "kick": 0.0, "getup": 0.0, "stopgo": 5.0, "course": 5.0, "match": 3.0,
             "turn": 20.0, "turnright": 20.0}   # degrees a second: more than the written turn's rate
# The search runs in steps of STEP times each start value (or a twentieth of
# the range for a start of 0): the skills' values differ by orders of
# magnitude, and most of a wide range falls the robot over. The first step is
# one such unit (--step).
STEP = 0.05
# Named sets of parameters a run may tune instead of its drill's (--tune).
PRESETS = {"forward-walk": FORWARD_WALK, "forward-walk-wide": FORWARD_WALK_WIDE,
           "forward-walk-shape": FORWARD_WALK_SHAPE, "team-walk": TEAM_WALK,
           "turn": TURN_LEFT, "turn-both": TURN, "ramp": RAMP}


class BadInput(Exception):
    pass


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise BadInput(message)


def parse(argv):
    p = Parser(prog="scripts/tune.sh", description="Tune a skill's parameters on a drill with CMA-ES.")
    p.add_argument("--drill", help="sprint, kick, getup, stopgo, course, match, turn or turnright")
    p.add_argument("--skill", help="gait, kick or getup: whose parameters are tuned")
    p.add_argument("--generations", default="20", metavar="G")
    p.add_argument("--population", metavar="P", help="candidates a generation (default: CMA-ES's 4 + 3 ln n)")
    p.add_argument("--seeds", default="4", metavar="K", help="drill processes per candidate, one seed each")
    p.add_argument("--reps", default="5", metavar="R", help="repetitions in each drill process")
    p.add_argument("--fall-cost", metavar="C", type=float,
                   help="taken off a repetition's score for a fall (default: 5 m for the sprint and the "
                   "stop-and-go, 5 s for the course, 3 for each fall in a match, else 0)")
    p.add_argument("--held-out", default="40", metavar="N", help="held-out seeds for the final comparison")
    p.add_argument("--params", metavar="FILE", help="start from this parameter file (default: the written values)")
    p.add_argument("--tune", metavar="NAMES",
                   help="the parameters to tune: a comma list of the skill's names, or %s (default: the drill's)"
                   % ", ".join(sorted(PRESETS)))
    p.add_argument("--step", metavar="F", type=float,
                   help="the search's first step, as a share of each start value (default %g)" % STEP)
    p.add_argument("--bound", action="append", default=[], metavar="NAME=LO:HI", help="narrow a parameter's bounds")
    p.add_argument("--jobs", metavar="J", help="drills at a time on each machine (default: one per core)")
    p.add_argument("--hosts", metavar="FILE", help="GNU parallel sshlogin file, as for scripts/batch.sh")
    p.add_argument("--out", metavar="DIR", help="the run's folder (default tunes/<date-time>)")
    p.add_argument("--resume", metavar="DIR", help="go on with a stopped run")
    p.add_argument("--agent", metavar="PATH", help="the agent build (default build/kestravine)")
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build"), help=argparse.SUPPRESS)
    p.add_argument("--check-only", action="store_true", help=argparse.SUPPRESS)
    # Tests: a program that takes drill.py's options and prints a row, in its place.
    p.add_argument("--drill-command", help=argparse.SUPPRESS)
    p.add_argument("--tasks", metavar="K",
                   help="with --slurm: tasks in each generation's job array (default one a drill process)")
    p.add_argument("--slurm", nargs=argparse.REMAINDER, metavar="SBATCH-OPTIONS",
                   help="run each generation as a Slurm job array; what follows goes to sbatch")
    return p.parse_args(argv)


def whole(name, text, least):
    if not re.fullmatch(r"[0-9]+", text or "") or int(text) < least:
        raise BadInput("%s must be a whole number of at least %d, not '%s'" % (name, least, text))
    return int(text)


def param_table(agent):
    try:
        return params_file.table(agent)
    except params_file.BadParams as e:
        raise BadInput(str(e))


def read_params(path, table):
    try:
        return params_file.read(path, table)
    except params_file.BadParams as e:
        raise BadInput(str(e))


def check(a):
    if a.resume:
        if not os.path.isfile(os.path.join(a.resume, STATE)):
            raise BadInput("%s is not a tuning run (it has no %s)" % (a.resume, STATE))
        return
    if a.drill not in drill_scores.DRILLS:
        raise BadInput("unknown drill '%s': give --drill %s" % (a.drill, ", ".join(drill_scores.DRILLS)))
    if a.skill not in SKILLS:
        raise BadInput("unknown skill '%s': give --skill %s" % (a.skill, ", ".join(SKILLS)))
    if (a.drill, a.skill) not in TUNED:
        raise BadInput("the %s drill does not exercise the %s skill; it tunes %s" % (
            a.drill, a.skill, ", ".join(s for d, s in TUNED if d == a.drill)))
    a.generations = whole("--generations", a.generations, 1)
    a.seeds = whole("--seeds", a.seeds, 1)
    a.reps = whole("--reps", a.reps, 1)
    a.held_out = whole("--held-out", a.held_out, 2)
    if a.fall_cost is None:
        a.fall_cost = FALL_COST[a.drill]
    if not (a.fall_cost >= 0 and math.isfinite(a.fall_cost)):
        raise BadInput("--fall-cost must be 0 or more")
    if a.population is not None:
        a.population = whole("--population", a.population, 2)
    if a.jobs is not None:
        a.jobs = whole("--jobs", a.jobs, 1)
    if a.tasks is not None:
        a.tasks = whole("--tasks", a.tasks, 1)
        if a.slurm is None:
            raise BadInput("--tasks goes with --slurm")
    if a.hosts and a.slurm is not None:
        raise BadInput("--hosts and --slurm do not go together")
    if a.hosts:
        try:
            if not host_lines(a.hosts):
                raise BadInput("the hosts file %s names no host" % a.hosts)
        except OSError as e:
            raise BadInput("cannot read the hosts file %s: %s" % (a.hosts, e.strerror))
        a.hosts = os.path.abspath(a.hosts)
    if a.slurm is not None and shutil.which("sbatch") is None:
        raise BadInput("--slurm needs sbatch, which is not installed here (Debian: slurm-wlm)")
    a.agent = os.path.abspath(a.agent or os.path.join(a.build_dir, "kestravine"))
    if a.check_only and not os.path.isfile(a.agent):
        return   # tune.sh builds it next
    if not os.access(a.agent, os.X_OK):
        raise BadInput("agent build %s does not exist or is not executable" % a.agent)
    table = param_table(a.agent)
    start = {n: r["default"] for n, r in table.items()}
    if a.params:
        start.update(read_params(a.params, table))
    names = TUNED[(a.drill, a.skill)]
    if a.tune:
        names = PRESETS.get(a.tune) or [n for n in a.tune.split(",") if n]
        for n in names:
            if n not in table:
                raise BadInput("--tune: unknown parameter '%s' (kestravine --params-list names them)" % n)
            if table[n]["skill"] != a.skill:
                raise BadInput("--tune: %s belongs to the %s, not the %s" % (n, table[n]["skill"], a.skill))
        if len(set(names)) != len(names):
            raise BadInput("--tune names a parameter twice")
    if a.step is None:
        a.step = STEP
    if not (0 < a.step <= 1):
        raise BadInput("--step must be above 0 and at most 1, not %g" % a.step)
    bounds = {n: [table[n]["lo"], table[n]["hi"]] for n in names}
    for b in a.bound:
        m = re.fullmatch(r"([A-Za-z0-9_.]+)=([-+0-9.eE]+):([-+0-9.eE]+)", b)
        if not m:
            raise BadInput("--bound must be NAME=LO:HI, not '%s'" % b)
        n, lo, hi = m.group(1), float(m.group(2)), float(m.group(3))
        if n not in bounds:
            raise BadInput("--bound %s: %s is not tuned here (%s)" % (b, n, ", ".join(names)))
        bounds[n] = [max(lo, table[n]["lo"]), min(hi, table[n]["hi"])]
    for n in names:
        lo, hi = bounds[n]
        if not lo < hi:
            raise BadInput("the bounds of %s leave no room (%g to %g)" % (n, lo, hi))
        if not lo <= float(start[n]) <= hi:
            raise BadInput("the start value of %s, %s, lies outside its bounds %g to %g" % (n, start[n], lo, hi))
    a.table, a.start, a.names, a.bounds = table, start, names, bounds


# ---------------------------------------------------------------- the run on disk

def write_json(path, data):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump(data, f, indent=1, sort_keys=True)
        f.write("\n")
    os.replace(tmp, path)


def write_bytes(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def sha(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()[:16]


def new_run(a):
    import cmaes
    import numpy as np
    out = a.out or os.path.join(ROOT, "tunes", time.strftime("%Y%m%d-%H%M%S"))
    out = os.path.abspath(out)
    if os.path.exists(out) and (not os.path.isdir(out) or os.listdir(out)):
        raise BadInput("%s exists and is not empty; choose another --out (or --resume a run)" % out)
    os.makedirs(out, exist_ok=True)
    v0 = {n: float(a.start[n]) for n in a.names}
    scale = {n: a.step * abs(v0[n]) if v0[n] else (a.bounds[n][1] - a.bounds[n][0]) / 20 for n in a.names}
    box = np.array([[(a.bounds[n][0] - v0[n]) / scale[n], (a.bounds[n][1] - v0[n]) / scale[n]] for n in a.names])
    opt = cmaes.CMA(mean=np.zeros(len(a.names)), sigma=1.0, bounds=box, seed=1, population_size=a.population)
    state = {"drill": a.drill, "skill": a.skill, "generations": a.generations, "population": opt.population_size,
             "seeds": a.seeds, "reps": a.reps, "held_out": a.held_out, "fall_cost": a.fall_cost,
             "names": a.names, "step": a.step, "bounds": a.bounds, "start": a.start, "scale": scale, "table": a.table,
             "agent": a.agent, "build": sha(a.agent), "build_dir": os.path.abspath(a.build_dir),
             "jobs": a.jobs, "hosts": a.hosts, "slurm": a.slurm, "tasks": a.tasks,
             "drill_command": os.path.abspath(a.drill_command) if a.drill_command else None,
             "done": 0, "history": []}
    write_bytes(os.path.join(out, "cmaes.pickle"), pickle.dumps(opt))
    write_json(os.path.join(out, STATE), state)
    return out, state


def values_of(state, x):
    """A candidate's parameter values (text, as a file holds them) from its
    point in the search space (steps from the start, see STEP)."""
    vals = {}
    for n, z in zip(state["names"], x):
        lo, hi = state["bounds"][n]
        v = min(hi, max(lo, float(state["start"][n]) + float(z) * state["scale"][n]))
        vals[n] = "%d" % round(v) if state["table"][n]["unit"] in ("calls", "level", "checks") else "%.6g" % v
    return vals


def params_text(state, vals, header):
    lines = ["# " + h for h in header]
    full = dict(state["start"])
    full.update(vals)
    for n in state["names"]:
        lines.append("%s %s" % (n, full[n]))
    # The start file's other values, so that the file stands alone.
    for n in sorted(full):
        if n not in state["names"] and full[n] != state["table"][n]["default"]:
            lines.append("%s %s" % (n, full[n]))
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------- drills through the engines

class GenProgress:
    """The batch runner's bar with the generation and the best score so far."""

    def __init__(self, total, label):
        self.total, self.label = total, label
        self.tty = sys.stderr.isatty()
        self.last = 0.0

    def show(self, rows, final=False, running=None):
        done = len(rows)
        failed = sum(1 for r in rows.values() if r.get("status") != "ok")
        fill = int(30 * done / self.total) if self.total else 30
        line = "[%s%s] %s: %d/%d drills, %d failed" % ("#" * fill, "." * (30 - fill), self.label, done, self.total,
                                                      failed)
        if self.tty:
            sys.stderr.write("\r" + line + ("\n" if final else ""))
            sys.stderr.flush()
        elif final or time.monotonic() - self.last >= 10:
            sys.stderr.write(line + "\n")
            self.last = time.monotonic()


def host_lines(path):
    with open(path) as f:
        return [l.strip() for l in f if l.strip() and not l.lstrip().startswith("#")]


def run_drills(state, folder, jobs, label):
    """Runs jobs (key, seed, params file) of the run's drill; returns key -> row.
    Rows already in the folder are kept, not run again."""
    os.makedirs(folder, exist_ok=True)
    # A match repetition is a whole 60-s match of three processes, not a 10-s task.
    limit = 30 + (10 if state["drill"] == "match" else 0.2) * state["reps"]
    b = {"root": ROOT, "build_dir": state["build_dir"], "jobs_per_host": state["jobs"],
         "time_limit": limit, "keep_logs": False,
         "engine": "slurm" if state["slurm"] is not None else "parallel", "sbatch": state["slurm"],
         "tasks": state.get("tasks"),
         "command": [state.get("drill_command") or os.path.join(ROOT, "scripts", "drill.py"),
                     "--key", "{1}", "--seed", "{2}", "--params", "{3}",
                     "--agent", "{4}", "--drill", state["drill"], "--reps", str(state["reps"]),
                     "--time-limit", "%g" % limit, "--build-dir", state["build_dir"]],
         "jobs": [{"key": k, "seed": s, "builds": [p], "agents": [state["agent"]]} for k, s, p in jobs]}
    if state["hosts"]:
        good, bad = batch.check_hosts({"root": ROOT, "build_dir": state["build_dir"],
                                       "builds": {"A": state["agent"]}}, host_lines(state["hosts"]))
        for b in bad:
            sys.stderr.write("host %s cannot run drills: %s\n" % (b["host"], b["why"]))
        if not good:
            raise batch.Stop("no host of %s can run drills" % state["hosts"])
        b["usable_hosts"] = [g[0] for g in good]
    rows = batch.rows_on_disk(folder)
    todo = [j for j in b["jobs"] if j["key"] not in rows]
    prog = GenProgress(len(b["jobs"]), label)
    interrupted = False
    if todo:
        interrupted = (batch.run_slurm if b["engine"] == "slurm" else batch.run_parallel)(b, folder, todo, prog)
    rows = batch.rows_on_disk(folder)
    prog.show(rows, final=True)
    if interrupted:
        raise KeyboardInterrupt
    for k, s, p in jobs:
        if k not in rows:
            rows[k] = {"key": k, "seed": s, "status": "failed: it left no row (crashed or hung)"}
    return rows


def candidate_score(state, rows, keys):
    """Mean drill score over the candidate's seeds, less the fall cost for
    each fall; a failed drill scores the worst."""
    scores, why = [], []
    cost = state.get("fall_cost", 0.0)
    for k in keys:
        r = rows[k]
        if r.get("status") == "ok":
            reps = r.get("results") or [{"score": r["score"]}]
            scores.append(sum(x["score"] - cost * x.get("fell", 0.0) for x in reps) / len(reps))
        else:
            scores.append(WORST[state["drill"]])
            why.append("%s: %s" % (k, r.get("status")))
    return sum(scores) / len(scores), why


def generation(out, state, opt, g):
    import numpy as np
    folder = os.path.join(out, "gen-%03d" % g)
    os.makedirs(folder, exist_ok=True)
    seeds = [g * 1000 + j + 1 for j in range(state["seeds"])]   # the same for every candidate
    # cmaes leaves its random generator out of a pickle (and seeds a new one
    # at random); seeded by the generation, a resumed run asks what an
    # unbroken one would.
    opt.reseed_rng(g + 1)
    xs, jobs = [], []
    for i in range(opt.population_size):
        x = opt.ask()
        xs.append(x)
        vals = values_of(state, x)
        path = os.path.join(folder, "cand-%02d.params" % i)
        with open(path, "w") as f:
            f.write(params_text(state, vals, ["generation %d, candidate %d" % (g, i)]))
        jobs += [("g%d-c%d-s%d" % (g, i, s), s, path) for s in seeds]
    best = max((h["best_score"] for h in state["history"]), default=None)
    label = "generation %d/%d, best so far %s" % (g + 1, state["generations"],
                                                 "%.3f" % best if best is not None else "-")
    rows = run_drills(state, folder, jobs, label)
    cands, failed = [], 0
    for i, x in enumerate(xs):
        keys = ["g%d-c%d-s%d" % (g, i, s) for s in seeds]
        score, why = candidate_score(state, rows, keys)
        if why:
            failed += 1
            with open(os.path.join(out, "failures.log"), "a") as f:
                for w in why:
                    f.write("generation %d candidate %d: %s\n" % (g, i, w))
        cands.append({"values": values_of(state, x), "score": score, "failed": bool(why)})
    if failed * 2 > len(cands):
        return None, failed
    opt.tell([(np.array(x), -c["score"]) for x, c in zip(xs, cands)])   # cmaes minimises
    bi = max(range(len(cands)), key=lambda i: (cands[i]["score"], -i))
    scores = [c["score"] for c in cands]
    return {"generation": g, "seeds": seeds, "candidates": cands, "best_score": cands[bi]["score"],
            "best": cands[bi]["values"], "mean_score": sum(scores) / len(scores)}, failed


def best_overall(state):
    best = None
    for h in state["history"]:
        if best is None or h["best_score"] > best["best_score"]:
            best = h
    return best


def result_header(state):
    return ["tuned by scripts/tune.sh: drill %s, skill %s" % (state["drill"], state["skill"]),
            "seeds: %d a candidate a generation (generation g uses g*1000+1 to g*1000+%d), %d repetitions each"
            % (state["seeds"], state["seeds"], state["reps"]),
            "generations: %d of population %d; CMA-ES (python3-cmaes, seed 1); %g off a repetition for a fall"
            % (len(state["history"]), state["population"], state.get("fall_cost", 0.0)),
            "build: kestravine sha256 %s" % state["build"]]


# ---------------------------------------------------------------- the report

def held_out(out, state, files):
    """The written values, the best and the search's mean on held-out seeds;
    files: (tag, name, path) of the tuned files."""
    folder = os.path.join(out, "held-out")
    defaults = os.path.join(out, "written.params")
    with open(defaults, "w") as f:
        f.write("# the written values\n" + "".join("%s %s\n" % (n, state["table"][n]["default"])
                                                   for n in state["names"]))
    seeds = [HELD_OUT_BASE + j for j in range(state["held_out"])]
    files = [("w", "written", defaults)] + list(files)
    jobs = [("%s-s%d" % (tag, s), s, path) for tag, _, path in files for s in seeds]
    rows = run_drills(state, folder, jobs, "held-out seeds")
    res = {}
    for tag, name, _ in files:
        reps = []
        for s in seeds:
            r = rows["%s-s%d" % (tag, s)]
            reps += r.get("results", []) if r.get("status") == "ok" else []
        res[name] = reps
    return res, seeds


def interval(values):
    from scipy import stats
    n = len(values)
    if n == 0:
        return float("nan"), float("nan"), float("nan")
    m = sum(values) / n
    if n < 2:
        return m, m, m
    s = stats.tstd(values)
    if s == 0:
        return m, m, m
    lo, hi = stats.t.interval(0.95, n - 1, loc=m, scale=s / math.sqrt(n))
    return m, lo, hi


def report(out, state, held, seeds):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    def png(fig):
        buf = io.BytesIO()
        fig.savefig(buf, format="png", dpi=90, bbox_inches="tight")
        plt.close(fig)
        return '<img src="data:image/png;base64,%s">' % base64.b64encode(buf.getvalue()).decode()

    h = state["history"]
    gens = [x["generation"] + 1 for x in h]
    fig, ax = plt.subplots(figsize=(7, 3.5))
    ax.plot(gens, [x["best_score"] for x in h], "o-", label="best")
    ax.plot(gens, [x["mean_score"] for x in h], "s--", label="mean")
    ax.set_xlabel("generation")
    ax.set_ylabel("%s score" % state["drill"])
    ax.legend()
    ax.grid(alpha=0.3)
    plots = [png(fig)]
    n = len(state["names"])
    fig, axes = plt.subplots((n + 2) // 3, 3, figsize=(10, 2.4 * ((n + 2) // 3)), squeeze=False)
    for k, name in enumerate(state["names"]):
        ax = axes[k // 3][k % 3]
        for x in h:
            ax.plot([x["generation"] + 1] * len(x["candidates"]),
                    [float(c["values"][name]) for c in x["candidates"]], ".", color="#999")
        ax.plot(gens, [float(x["best"][name]) for x in h], "-", color="C0")
        ax.axhline(float(state["start"][name]), color="C3", lw=0.8)
        ax.set_title(name, fontsize=9)
    for k in range(n, len(axes) * 3):
        axes[k // 3][k % 3].axis("off")
    fig.tight_layout()
    plots.append(png(fig))
    rows = []
    names = list(held)
    keys = sorted({k for name in names for r in held[name] for k in r})
    for k in keys:
        cells = []
        for name in names:
            m, lo, hi = interval([r[k] for r in held[name] if k in r])
            cells.append("<td>%.3f [%.3f, %.3f]</td>" % (m, lo, hi))
        rows.append("<tr><td>%s</td>%s</tr>" % (k, "".join(cells)))
    best = best_overall(state)
    html = """<!doctype html><meta charset="utf-8"><title>tuning: %(drill)s / %(skill)s</title>
<style>body{font-family:sans-serif;max-width:60em;margin:2em auto}td,th{padding:.2em .8em;text-align:right}</style>
<h1>Tuning the %(skill)s on the %(drill)s drill</h1>
<p>%(header)s</p>
<h2>Score per generation</h2>%(p0)s
<h2>Each parameter's path</h2><p>grey: the candidates; blue: each generation's best; red: the start.</p>%(p1)s
<h2>The best and the search's mean against the written values, %(n)d held-out seeds (%(first)d to %(last)d) &times; %(reps)d repetitions</h2>
<p>mean [95 %% interval, Student's t] over %(counts)s repetitions; tuned: the best candidate (tuned.params), mean: the search's mean (mean.params)</p>
<table><tr><th>figure</th>%(heads)s</tr>%(rows)s</table>
<h2>The tuned values</h2><pre>%(best)s</pre>
""" % {"drill": state["drill"], "skill": state["skill"], "header": "<br>".join(result_header(state)),
       "p0": plots[0], "p1": plots[1], "n": len(seeds), "first": seeds[0], "last": seeds[-1], "reps": state["reps"],
       "counts": ", ".join("%d" % len(held[name]) for name in names),
       "heads": "".join("<th>%s</th>" % name for name in names), "rows": "".join(rows),
       "best": "\n".join("%s %s (start %s, written %s)" % (k, v, state["start"][k], state["table"][k]["default"])
                          for k, v in best["best"].items())}
    with open(os.path.join(out, "report.html"), "w") as f:
        f.write(html)
    summary = {name: {k: interval([r[k] for r in held[name] if k in r]) for k in keys} for name in held}
    summary["n"] = {name: len(held[name]) for name in held}
    write_json(os.path.join(out, "held-out.json"), summary)
    return summary


# ---------------------------------------------------------------- main

def run(a):
    if a.resume:
        out = os.path.abspath(a.resume)
        with open(os.path.join(out, STATE)) as f:
            state = json.load(f)
        if sha(state["agent"]) != state["build"]:
            raise BadInput("%s has changed since the run began; resuming would mix two builds" % state["agent"])
    else:
        out, state = new_run(a)
    with open(os.path.join(out, "cmaes.pickle"), "rb") as f:
        opt = pickle.load(f)
    print("tuning %s on the %s drill in %s" % (", ".join(state["names"]), state["drill"], out))
    sys.stdout.flush()

    def on_term(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, on_term)
    try:
        while state["done"] < state["generations"]:
            g = state["done"]
            result, failed = generation(out, state, opt, g)
            if result is None:
                sys.stderr.write("tune: %d of %d candidates of generation %d failed (see %s); stopped, the %d "
                                 "generations before are kept\n" % (failed, opt.population_size, g + 1,
                                                                    os.path.join(out, "failures.log"), g))
                return 1
            # The optimiser first, then the record that counts it: a kill in
            # between re-runs the generation from its rows, to the same place.
            state["history"].append(result)
            state["done"] = g + 1
            write_bytes(os.path.join(out, "cmaes.pickle.next"), pickle.dumps(opt))
            os.replace(os.path.join(out, "cmaes.pickle.next"), os.path.join(out, "cmaes.pickle"))
            write_json(os.path.join(out, STATE), state)
            with open(os.path.join(out, "cmaes.pickle"), "rb") as f:
                opt = pickle.load(f)
        best = best_overall(state)
        tuned = os.path.join(out, "tuned.params")
        with open(tuned, "w") as f:
            f.write(params_text(state, best["best"], result_header(state) + [
                "best mean score %.4f (generation %d)" % (best["best_score"], best["generation"] + 1)]))
        # A generation's best is often a lucky one; the search's mean, which
        # many candidates moved, holds up better on other seeds.
        mean = os.path.join(out, "mean.params")
        with open(mean, "w") as f:
            # python3-cmaes keeps the mean without a public accessor.
            f.write(params_text(state, values_of(state, opt._mean), result_header(state) + [
                "the search's mean after generation %d, not its best candidate" % state["done"]]))
        held, seeds = held_out(out, state, [("t", "tuned", tuned), ("m", "mean", mean)])
    except KeyboardInterrupt:
        print("\ninterrupted after %d of %d generations; go on with: scripts/tune.sh --resume %s" % (
            state["done"], state["generations"], out))
        return 130
    summary = report(out, state, held, seeds)
    score_key = "score"
    print("held-out (%d seeds x %d): %s" % (len(seeds), state["reps"], ", ".join(
        "%s %.3f [%.3f, %.3f]" % ((name,) + tuple(summary[name][score_key])) for name in held)))
    print("parameters: " + tuned)
    print("mean:       " + mean)
    print("report:     " + os.path.join(out, "report.html"))
    return 0


def main(argv):
    try:
        a = parse(argv)
        check(a)
        if a.check_only:
            return 0
        return run(a)
    except BadInput as e:
        sys.stderr.write("tune: %s\n" % e)
        return BAD_INPUT
    except batch.Stop as e:
        sys.stderr.write("\ntune: %s\n" % e)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
