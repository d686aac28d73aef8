#!/usr/bin/env python3
"""Runs one batch of drills: R repetitions of one task in one fieldsim
process, paced by a trainer script, with one agent running the skill
(kestravine --drill=NAME), and prints one JSON row (standard output) with every
repetition's score from the match log's ground truth (scripts/drill_scores.py).

    drill.py --drill sprint|kick|getup|stopgo|course|match|turn|turnright [--reps R] [--seed N] [--params FILE|-]
             [--agent PATH] [--key K] [--time-limit S] [--build-dir DIR]

Each repetition: the trainer sets BeforeKickOff (the agent beams itself to its
start, takes its start pose and starts its skills afresh), places the ball for
a kick, then sets PlayOn; the task runs for the drill's length. So start-up is
paid once per batch of repetitions.

The course is the match's own walk to the ball: the agent plays its written
tactics (no --drill), stands at its home spot facing the far goal, and the
ball lies 2 to 4 m ahead, up to 35 degrees either side (a seeded spot each
repetition, as the ball at the centre spot lies 4 m from home in a match);
the score is minus the seconds until the torso is within
drill_scores.REACH of the ball.

The turn turns on the spot (TLEFT; turnright: TRIGHT) for TURN seconds from
standing, then stops; drill_scores.turn scores the degrees a second the
torso's heading (the log's "yaw") turned.

The match is a match: one a side on the small field, MATCH_LENGTH seconds,
both sides the team tactics, the parameter file on one side and the written
values on the other (scripts/batch_match.py plays it, as a batch would).
Repetition k plays seed N + 1000000 (k // 2), the file on the left for an
even k and on the right for an odd one, so that 2 repetitions play the seed
from either side; drill_scores.match scores the file's side against the other. Status 0 whenever a row was printed (its
"status" says "ok" or "failed: why"); 2 for bad input.

Only the standard library: this runs on every host of a batch.
"""

import argparse
import json
import math
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import drill_scores  # noqa: E402

SETUP_CYCLES = 75           # BeforeKickOff before each repetition: legs straight, robot settled
START = (-4.5, 0.0)         # where the agent beams itself (unum 1)
TORSO_Z = 0.4               # the torso's height after a beam (the server's)
KICK_BALL = (0.19, 0.055)   # the ball for a kick, from the start: ahead and before the left foot
PUSH_AT = 2.0               # seconds into a get-up repetition
PUSH = 8.0                  # N·s
PUSHES = ((PUSH, 0), (-PUSH, 0), (0, PUSH), (0, -PUSH))   # forward, back, left, right in turn
# Game seconds each repetition plays.
LENGTH = {"sprint": 14.0, "kick": 5.0, "getup": 10.0, "stopgo": 16.0, "course": 15.0, "match": 60.0,
          "turn": 14.0, "turnright": 14.0}
SPRINT = 10.0               # seconds of FORWARD in a sprint; then the agent stops
TURN = 10.0                 # seconds of TLEFT (TRIGHT) in a turn; then the agent stops
HOME = (-4.0, 0.0)          # the written tactics' home spot (unum 1, default field): the course starts there
COURSE_BALL = (2.0, 4.0, 35.0)   # the course's ball: metres from home (least, most), degrees either side


def parse(argv):
    p = argparse.ArgumentParser(description="One batch of drills on fieldsim; prints its row.")
    p.add_argument("--drill", required=True, choices=drill_scores.DRILLS)
    p.add_argument("--reps", type=int, default=10)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--params", default="-", help="parameter file for the agent ('-' for none)")
    p.add_argument("--agent", default=os.path.join(ROOT, "build", "kestravine"))
    p.add_argument("--key", default="drill")
    p.add_argument("--time-limit", type=float, default=0, help="wall seconds (default 30 + 0.2 per repetition)")
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    a = p.parse_args(argv)
    if a.reps < 1:
        p.error("--reps must be at least 1")
    return a


def course_ball(seed, k):
    """Where repetition k of a course of this seed puts the ball."""
    rng = random.Random(seed * 1000 + k)
    d = rng.uniform(COURSE_BALL[0], COURSE_BALL[1])
    a = math.radians(rng.uniform(-COURSE_BALL[2], COURSE_BALL[2]))
    return HOME[0] + d * math.cos(a), HOME[1] + d * math.sin(a)


def script(drill, reps, seed=1):
    """The trainer script, the game-time pushes and each repetition's first
    PlayOn cycle (cycles since the clock started)."""
    play = int(round(LENGTH[drill] / drill_scores.DT))
    lines, pushes, starts, c = [], [], [], 0
    for k in range(reps):
        lines.append("%d (playMode BeforeKickOff)" % c)
        if drill == "kick":
            bx, by = START[0] + KICK_BALL[0], START[1] + KICK_BALL[1]
            lines.append("%d (ball (pos %g %g 0.042)(vel 0 0 0))" % (c + SETUP_CYCLES - 5, bx, by))
        if drill == "course":
            bx, by = course_ball(seed, k)
            lines.append("%d (ball (pos %.3f %.3f 0.042)(vel 0 0 0))" % (c + SETUP_CYCLES - 5, bx, by))
        c += SETUP_CYCLES
        # The agent's own beam lands a little off, as the server's beams do;
        # the trainer then puts the robot exactly on the start, facing +x, so
        # that every repetition starts alike. The real server's move leaves
        # the torso heading at 90 degrees + its angle: -90 faces +x.
        at = HOME if drill == "course" else START
        lines.append("%d (agent (team Left)(unum 1)(move %g %g %g -90))(playMode PlayOn)"
                     % (c, at[0], at[1], TORSO_Z))
        starts.append(c + 1)   # applied before that cycle's step: the first cycle logged in PlayOn
        if drill == "getup":
            fx, fy = PUSHES[k % len(PUSHES)]
            # Game time runs only outside BeforeKickOff: k repetitions played before this one.
            pushes.append("%g,1,left,%g,%g,0" % (k * LENGTH[drill] + PUSH_AT, fx, fy))
        c += play
    return lines, pushes, starts, c


def score(drill, cycles, starts):
    """Each repetition's figures from the log's cycle records."""
    by_t = {int(round(r["t"] / drill_scores.DT)): r for r in cycles if "t" in r}
    play = int(round(LENGTH[drill] / drill_scores.DT))
    out = []
    for s in starts:
        recs = [by_t.get(c) for c in range(s, s + play)]
        recs = [r for r in recs if r and r.get("robots")]
        robot = [next((b for b in r["robots"] if b["team"] == "left" and b["unum"] == 1), None) for r in recs]
        if len(recs) < play or None in robot:
            raise RuntimeError("the log lacks cycles of a repetition (from cycle %d)" % s)
        if drill == "sprint":
            out.append(drill_scores.sprint([b["x"] for b in robot], [b["down"] for b in robot], SPRINT))
        elif drill in ("turn", "turnright"):
            out.append(drill_scores.turn([b["yaw"] for b in robot], [b["down"] for b in robot], TURN,
                                         1.0 if drill == "turn" else -1.0))
        elif drill == "stopgo":
            out.append(drill_scores.stopgo([b["x"] for b in robot], [b["y"] for b in robot],
                                           [b["down"] for b in robot]))
        elif drill == "course":
            t = drill_scores.reached_at([b["x"] for b in robot], [b["y"] for b in robot],
                                        [r["ball"][0] for r in recs], [r["ball"][1] for r in recs])
            res = drill_scores.course([t], LENGTH[drill])
            del res["times"]
            res["time"] = -res["score"]
            res["fell"] = 1.0 if any(b["down"] for b in robot) else 0.0
            out.append(res)
        elif drill == "kick":
            out.append(drill_scores.kick([r["ball"][0] for r in recs], [r["ball"][1] for r in recs]))
        else:
            out.append(drill_scores.getup([b["down"] for b in robot], LENGTH[drill], [b.get("foul", "") for b in robot]))
    return out


def run_match(a, work):
    """The match drill's repetitions (module docstring): each played by
    scripts/batch_match.py, each scored on the file's side."""
    out = []
    limit = a.time_limit or 30 + 10 * a.reps
    deadline = time.monotonic() + limit
    mine = ["--tactics=team"] + (["--params=" + a.params] if a.params != "-" else [])
    for k in range(a.reps):
        seed = a.seed + 1000000 * (k // 2)
        side = "left" if k % 2 == 0 else "right"
        builds = "A,B" if side == "left" else "B,A"
        left = deadline - time.monotonic()
        if left <= 0:
            return None, "no end within the time limit of %g s" % limit
        cmd = [sys.executable, os.path.join(HERE, "batch_match.py"), "--key", "%s-%d" % (a.key, k),
               "--seed", str(seed), "--builds", builds, "--agent-paths", "%s,%s" % (a.agent, a.agent),
               "--time-limit", "%g" % left, "--retries", "0", "--build-dir", a.build_dir,
               "--agent-args", json.dumps({"A": mine, "B": ["--tactics=team"]}),
               "--", "--length", "%g" % LENGTH["match"]]
        try:
            res = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=left + 5,
                                 start_new_session=True, cwd=work)
        except subprocess.TimeoutExpired:
            return None, "no end within the time limit of %g s" % limit
        try:
            row = json.loads(res.stdout.decode().strip().splitlines()[-1])
        except (ValueError, IndexError):
            return None, "the match printed no row (status %d)" % res.returncode
        if row.get("status") != "ok":
            return None, "match %d: %s" % (k, row.get("status"))
        other = "right" if side == "left" else "left"
        out.append(drill_scores.match(row[side + "_walked"], row[side + "_touches"], row[side + "_falls"],
                                      row[other + "_walked"], row[other + "_touches"]))
    return out, None


def run(a, work):
    if a.drill == "match":
        return run_match(a, work)
    lines, pushes, starts, total = script(a.drill, a.reps, a.seed)
    with open(os.path.join(work, "trainer.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    log = os.path.join(work, "drill.jsonl")
    server = [os.path.join(a.build_dir, "fieldsim", "fieldsim"), "--port", "0", "--lockstep", "--no-auto-kickoff",
              "--monitor-port", "0", "--wait-agents", "1", "--half-time", "1000000", "--physics-threads", "1",
              "--end-after", "%g" % ((total + 2) * drill_scores.DT), "--seed", str(a.seed), "--quiet",
              "--log", log, "--trainer-script", os.path.join(work, "trainer.txt")]
    for p in pushes:
        server += ["--push", p]
    limit = a.time_limit or 30 + 0.2 * a.reps
    deadline = time.monotonic() + limit
    err = open(os.path.join(work, "fieldsim.err"), "w+")
    procs = []
    try:
        fs = subprocess.Popen(server, stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
        procs.append(fs)
        port = None
        while port is None:
            if fs.poll() is not None or time.monotonic() > deadline:
                return None, "fieldsim did not start (status %s)" % fs.poll()
            err.seek(0)
            for line in err.read().splitlines():
                if "listening on" in line:
                    port = line.split("listening on ", 1)[1].split()[0].rsplit(":", 1)[1]
            time.sleep(0.005)
        # The course plays the written tactics; every other drill runs one skill.
        agent = [a.agent, "--port=" + port] + ([] if a.drill == "course" else ["--drill=" + a.drill])
        if a.params != "-":
            agent.append("--params=" + a.params)
        ag_out = open(os.path.join(work, "agent.out"), "w")
        ag = subprocess.Popen(agent, stdout=ag_out, stderr=subprocess.STDOUT, start_new_session=True)
        procs.append(ag)
        while fs.poll() is None:
            if ag.poll() not in (None, 0):
                return None, "the agent ended with status %d" % ag.returncode
            if time.monotonic() > deadline:
                return None, "no end within the time limit of %g s" % limit
            time.sleep(0.005)
        if fs.returncode != 0:
            return None, "fieldsim ended with status %d" % fs.returncode
        try:
            ag.wait(2)
        except subprocess.TimeoutExpired:
            pass
        if ag.returncode not in (None, 0):
            with open(os.path.join(work, "agent.out")) as f:
                said = (f.read().strip().splitlines() or [""])[-1]
            return None, "the agent ended with status %d: %s" % (ag.returncode, said)
    finally:
        for p in procs:
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except (ProcessLookupError, PermissionError):
                    pass
                p.wait()
    cycles = []
    with open(log) as f:
        for line in f:
            try:
                rec = json.loads(line)
            except ValueError:
                continue
            if "robots" in rec:
                cycles.append(rec)
    try:
        return score(a.drill, cycles, starts), None
    except RuntimeError as e:
        return None, str(e)


def main(argv):
    a = parse(argv)
    row = {"key": a.key, "seed": a.seed, "drill": a.drill, "reps": a.reps, "params": a.params}
    began = time.monotonic()
    work = tempfile.mkdtemp(prefix="quorvane-drill-")
    try:
        reps, why = run(a, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    ch, me = resource.getrusage(resource.RUSAGE_CHILDREN), resource.getrusage(resource.RUSAGE_SELF)
    row["cpu_time"] = round(ch.ru_utime + ch.ru_stime + me.ru_utime + me.ru_stime, 3)
    row["wall_time"] = round(time.monotonic() - began, 3)
    if why:
        row["status"] = "failed: " + why
    else:
        row["status"] = "ok"
        row["results"] = reps
        row["score"] = sum(r["score"] for r in reps) / len(reps)
    row["host"] = os.uname().nodename
    sys.stdout.write(json.dumps(row, sort_keys=True) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
