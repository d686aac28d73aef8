#!/usr/bin/env python3
"""Parameters, drills and the tuning loop, on the real binaries.

    test_tune.py CASE --build-dir DIR

CASE: scores (each drill score on arrays with a known answer), agent (the
agent's --params errors: one line, status 2, nothing sent), drills (each
drill's batch, the written turns turning their way, and a worse gait scores worse, in a drill and in a
paired batch of matches), loop (CMA-ES on a score with a known best through
GNU parallel, with its checkpoint and report), resume (a real drill tuned
twice, once killed and resumed: the same parameter file byte for byte), and
bad_input (tune.sh and batch.sh refuse bad input in one line, status 2,
nothing started; the command line batch.sh builds for --tactics), and ramp
(the ramp drill times each gait's stop as its ramp has it: params/ramp_times.py).
"""

import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import drill_scores  # noqa: E402

PY = "/usr/bin/python3"   # Debian's, with python3-cmaes, scipy and matplotlib
failures = []


def expect(cond, what):
    if not cond:
        failures.append(what)
        print("FAILED: " + what)
    return cond


def script(name, args, **kw):
    return subprocess.run([PY, os.path.join(ROOT, "scripts", name)] + args, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, **kw)


def one_line_refusal(proc, what, says):
    lines = proc.stderr.strip().splitlines()
    expect(proc.returncode == 2, "%s: status %d, not 2 (%s)" % (what, proc.returncode, proc.stderr.strip()))
    expect(len(lines) == 1, "%s: %d lines on stderr, not one: %r" % (what, len(lines), proc.stderr))
    expect(says in proc.stderr, "%s: %r does not say %r" % (what, proc.stderr.strip(), says))


# ---------------------------------------------------------------- cases

def case_scores(build, tmp):
    DT = drill_scores.DT
    # Sprint: 0.05 m a cycle; a fall at cycle 200 keeps what was walked before it.
    x = [0.05 * i for i in range(500)]
    s = drill_scores.sprint(x, [False] * 500)
    expect(abs(s["metres"] - 0.05 * 499) < 1e-9 and s["fell"] == 0.0, "sprint without a fall: %s" % s)
    s = drill_scores.sprint(x, [i >= 200 for i in range(500)])
    expect(abs(s["metres"] - 0.05 * 199) < 1e-9 and s["fell"] == 1.0, "sprint with a fall: %s" % s)
    s = drill_scores.sprint(x + [99.0] * 100, [False] * 600)
    expect(abs(s["metres"] - 0.05 * 499) < 1e-9, "sprint counts only its ten seconds: %s" % s)
    s = drill_scores.sprint(x + [99.0] * 100, [False] * 550 + [True] * 50)
    expect(abs(s["metres"] - 0.05 * 499) < 1e-9 and s["fell"] == 1.0, "a fall in the stop after it counts: %s" % s)
    # Stop-and-go: 0.02 m a cycle along +x for 100 cycles, then along +y: the
    # polyline through every 25th cycle counts both legs; sway within 25
    # cycles counts little; a fall keeps the path before it.
    px = [0.02 * min(i, 100) for i in range(201)]
    py = [0.02 * max(0, i - 100) for i in range(201)]
    g = drill_scores.stopgo(px, py, [False] * 201)
    expect(abs(g["metres"] - 4.0) < 1e-9 and g["fell"] == 0.0, "stop-and-go, two legs: %s" % g)
    sway = [0.05 * (-1) ** i for i in range(201)]
    g = drill_scores.stopgo(px, [a + b for a, b in zip(py, sway)], [False] * 201)
    expect(abs(g["metres"] - 4.0) < 0.5, "stop-and-go: the sway counts little: %s" % g)
    g = drill_scores.stopgo(px, py, [i >= 61 for i in range(201)])
    expect(abs(g["metres"] - 1.2) < 1e-9 and g["fell"] == 1.0, "stop-and-go with a fall at cycle 61: %s" % g)
    g = drill_scores.stopgo(px, py, [i >= 190 for i in range(201)])
    expect(abs(g["metres"] - 3.78) < 1e-9 and g["fell"] == 1.0, "stop-and-go with a fall at cycle 190: %s" % g)
    expect(drill_scores.stopgo([], [], [])["metres"] == 0.0, "an empty stop-and-go")
    # Kick: 4 m ahead and 1 m to the left; toward +x, and toward a target 90 degrees left.
    k = drill_scores.kick([0, 2, 4], [0, 0.5, 1])
    expect(abs(k["distance"] - 4) < 1e-9 and abs(k["sideways"] - 1) < 1e-9, "kick: %s" % k)
    expect(abs(k["angle"] - 14.036) < 1e-3 and k["on_target"] == 1.0, "kick's angle: %s" % k)
    k = drill_scores.kick([0, 4], [0, 1], target_angle_deg=90)
    expect(abs(k["distance"] - 1) < 1e-9 and abs(k["sideways"] + 4) < 1e-9 and k["on_target"] == 0.0,
           "kick toward +y: %s" % k)
    k = drill_scores.kick([1, 1], [2, 2])
    expect(k["distance"] == 0 and k["angle"] == 180.0, "a ball that did not move: %s" % k)
    # Get-up: down from cycle 100 to 229, up after: 130 cycles.
    down = [100 <= i < 230 for i in range(500)]
    g = drill_scores.getup(down, 10)
    expect(abs(g["time"] - 130 * DT) < 1e-9 and g["stood"] == 1.0 and g["falls"] == 1.0, "get-up: %s" % g)
    # Up for 30 cycles, down again: not up yet, one fall; the time runs to the standing.
    down = [100 <= i < 230 or 260 <= i < 300 for i in range(500)]
    g = drill_scores.getup(down, 10)
    expect(abs(g["time"] - 200 * DT) < 1e-9 and g["falls"] == 1.0, "get-up through a stumble: %s" % g)
    # Stood (70 cycles up), then a second fall: it counts, and the time runs to the standing after it.
    down = [100 <= i < 230 or 300 <= i < 350 for i in range(500)]
    g = drill_scores.getup(down, 10)
    expect(abs(g["time"] - 250 * DT) < 1e-9 and g["falls"] == 2.0, "get-up with a second fall: %s" % g)
    down = [i >= 100 for i in range(500)]
    g = drill_scores.getup(down, 10)
    expect(g["stood"] == 0.0 and abs(g["time"] - 400 * DT) < 1e-9, "never up again: %s" % g)
    # Up for less than a second at the end does not count as standing.
    down = [100 <= i < 470 for i in range(500)]
    expect(drill_scores.getup(down, 10)["stood"] == 0.0, "up for 30 cycles at the end is not standing")
    expect(drill_scores.getup([False] * 500, 10)["fell"] == 0.0, "no fall, no get-up")
    # A self-collision foul in the get-up (fieldsim logs it on one cycle) costs a second.
    down = [100 <= i < 230 for i in range(500)]
    fouls = ["self_collision" if i == 160 else "" for i in range(500)]
    g = drill_scores.getup(down, 10, fouls)
    expect(g["self_collisions"] == 1.0 and abs(g["score"] + 130 * DT + drill_scores.SELF_COLLISION_COST) < 1e-9,
           "a self-collision costs the get-up: %s" % g)
    # Turn: 0.4 degrees a cycle to the left from 170 degrees, across the
    # heading's wrap at 180; a fall at cycle 200 keeps what was turned before it.
    yaw = [(170 + 0.4 * i + 180) % 360 - 180 for i in range(600)]
    t = drill_scores.turn(yaw, [False] * 600)
    expect(abs(t["degrees"] - 0.4 * 499) < 1e-6 and abs(t["rate"] - 0.4 * 499 / 10) < 1e-6 and t["fell"] == 0.0,
           "a turn across the wrap: %s" % t)
    t = drill_scores.turn(yaw, [i >= 200 for i in range(600)])
    expect(abs(t["degrees"] - 0.4 * 199) < 1e-6 and t["fell"] == 1.0, "a turn with a fall: %s" % t)
    t = drill_scores.turn(yaw, [i >= 550 for i in range(600)])
    expect(abs(t["degrees"] - 0.4 * 499) < 1e-6 and t["fell"] == 1.0, "a fall in the stop after it counts: %s" % t)
    t = drill_scores.turn(yaw, [False] * 600, sign=-1.0)
    expect(abs(t["score"] + 0.4 * 499 / 10) < 1e-6, "a left turn scores below 0 as a right one: %s" % t)
    expect(drill_scores.turn([], [])["score"] == 0.0, "an empty turn")
    # Course: the torso walks 0.02 m a cycle along +x toward a target at 2 m
    # (within 0.3 m from cycle 86 on); a target that moves away is reached
    # later; one never come near is not reached and costs the whole course.
    tx = [0.02 * i for i in range(200)]
    expect(abs(drill_scores.reached_at(tx, [0] * 200, [2.0] * 200, [0] * 200) - 86 * DT) < 1e-9,
           "course: the target at 2 m is reached at cycle 86")
    moving = [2.0 + 0.01 * i for i in range(200)]
    expect(abs(drill_scores.reached_at(tx, [0] * 200, moving, [0] * 200) - 171 * DT) < 1e-9,
           "course: a target that moves is reached where it is")
    expect(drill_scores.reached_at(tx, [0] * 200, [2.0] * 200, [1.0] * 200) is None, "course: a target 1 m aside")
    c = drill_scores.course([None], 15.0)
    expect(c["score"] == -15.0 and c["reached"] == 0.0, "course: not reached costs the whole course: %s" % c)
    # The course's balls: seeded, a spot of their own each repetition, 2 to 4 m from home within 35 degrees.
    import drill as drill_py
    spots = [drill_py.course_ball(7, k) for k in range(20)]
    expect(spots == [drill_py.course_ball(7, k) for k in range(20)] and len(set(spots)) == 20,
           "course: the same seed places the same balls, each repetition its own")
    for bx, by in spots:
        d = ((bx - drill_py.HOME[0]) ** 2 + (by - drill_py.HOME[1]) ** 2) ** 0.5
        expect(2.0 <= d <= 4.0 and abs(by) <= d * 0.58, "course: a ball at %.2f %.2f" % (bx, by))


def case_agent(build, tmp):
    agent = os.path.join(build, "kestravine")
    listing = subprocess.run([agent, "--params-list"], stdout=subprocess.PIPE, text=True)
    rows = [l.split() for l in listing.stdout.splitlines() if not l.startswith("#")]
    expect(listing.returncode == 0 and len(rows) > 50 and all(len(r) == 6 for r in rows),
           "--params-list: one row of six fields per parameter")
    # A server nobody else knows of: the agent must not connect to it.
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(4)
    server.setblocking(False)
    port = server.getsockname()[1]
    cases = [
        ("gait.fast.wY 1.9\nno.such 1\n", ":2: unknown parameter 'no.such'"),
        ("gait.fast.wY 99\n", ":1: gait.fast.wY 99 is out of its bounds"),
        ("gait.fast.wY x\n", ":1: 'x' is not a number"),
        ("gait.fast.wY 1.9\ngait.fast.wY 1.8\n", ":2: gait.fast.wY given twice"),
    ]
    for n, (text, says) in enumerate(cases):
        path = os.path.join(tmp, "bad%d.params" % n)
        with open(path, "w") as f:
            f.write(text)
        p = subprocess.run([agent, "--port=%d" % port, "--params=" + path], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, timeout=10)
        one_line_refusal(p, "kestravine --params with %r" % text, path + says)
    p = subprocess.run([agent, "--port=%d" % port, "--params=" + os.path.join(tmp, "missing.params")],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=10)
    one_line_refusal(p, "kestravine --params with a missing file", "missing.params: cannot be read")
    try:
        server.accept()
        expect(False, "an agent with a bad parameter file connected to the server")
    except BlockingIOError:
        pass
    server.close()


def drill(build, name, reps, params="-", seed=1):
    p = script("drill.py", ["--drill", name, "--reps", str(reps), "--seed", str(seed), "--params", params,
                            "--agent", os.path.join(build, "kestravine"), "--build-dir", build])
    return json.loads(p.stdout)


def case_drills(build, tmp):
    rows = {}
    for name in drill_scores.DRILLS:
        r = drill(build, name, 4)
        rows[name] = r
        expect(r["status"] == "ok" and len(r["results"]) == 4, "%s drill: %s" % (name, r.get("status")))
    if rows["sprint"]["status"] == "ok":
        expect(all(x["metres"] > 3 for x in rows["sprint"]["results"]), "the written gait walks: %s" % rows["sprint"])
    if rows["stopgo"]["status"] == "ok":
        # Three walks between two turns: a whole course is some 4 m, one walk
        # 1.5 m; the written gait falls in many stop-and-gos, so only the best counts.
        expect(max(x["metres"] for x in rows["stopgo"]["results"]) > 3.5,
               "the written gait walks all three legs of the stop-and-go: %s" % rows["stopgo"])
    if rows["course"]["status"] == "ok":
        # The written tactics walk from home to the ball; 2 to 4 m, but with
        # stops to turn and to look, so only some reach it within the 15 s.
        expect(any(x["reached"] for x in rows["course"]["results"]) and
               all(0 < x["time"] <= 15 and x["score"] == -x["time"] for x in rows["course"]["results"]),
               "the written tactics reach the course's ball: %s" % rows["course"])
    if rows["match"]["status"] == "ok":
        # One a side, the team tactics, the written values on both sides here:
        # a seed from either side is the same match seen from each robot, so
        # its differences are opposite.
        res = rows["match"]["results"]
        expect(all(abs(a[k] + b[k]) < 1e-9 for a, b in (res[:2], res[2:]) for k in ("walked", "touches")) and
               all(x["score"] == min(x["walked"], drill_scores.TOUCH_WORTH * x["touches"]) for x in res),
               "the match drill scores the file's side against the other: %s" % res)
    for name in ("turn", "turnright"):
        if rows[name]["status"] == "ok":
            # The written turns: some 16 degrees a second either way, on the spot.
            expect(all(10 < x["rate"] < 30 and x["fell"] == 0.0 for x in rows[name]["results"]),
                   "the written %s turns its way: %s" % (name, rows[name]))
    if rows["kick"]["status"] == "ok":
        expect(any(x["distance"] > 1 for x in rows["kick"]["results"]), "the written kick moves the ball")
    if rows["getup"]["status"] == "ok":
        expect(all(x["fell"] == 1.0 for x in rows["getup"]["results"]), "every push fells the robot")
        expect(sum(x["stood"] for x in rows["getup"]["results"]) >= 3, "the robot gets up after the pushes")
    again = drill(build, "sprint", 4)
    expect(again.get("results") == rows["sprint"].get("results"), "a drill's seed gives the same results again")
    # The gait's servo gain halved: worse on the sprint, and in a paired batch of matches.
    worse = os.path.join(tmp, "worse.params")
    with open(worse, "w") as f:
        f.write("# the gait's gain halved\n" + "".join("gait.%s.gain 0.025\n" % s for s in
                                                      ("fast", "medium", "dribble", "turn", "side", "stop")))
    w = drill(build, "sprint", 4, worse)
    expect(w["status"] == "ok" and w["score"] < rows["sprint"]["score"] - 1,
           "the halved gain walks less: %s against %s" % (w.get("score"), rows["sprint"].get("score")))
    out = os.path.join(tmp, "paired")
    b = script("batch.py", ["--build-dir", build, "--matches", "3", "--length", "20", "--vs-params", worse,
                            "--jobs", "2", "--out", out])
    expect(b.returncode == 0, "paired batch: %s" % b.stderr.strip())
    if b.returncode == 0:
        with open(os.path.join(out, "summary.json")) as f:
            walked = json.load(f)["paired"]["walked"]
        expect(walked["low"] > 0, "the paired batch shows the written gait walks more: %s" % walked)


def tune(args, **kw):
    return script("tune.py", args, **kw)


def case_loop(build, tmp):
    out = os.path.join(tmp, "loop")
    p = tune(["--build-dir", build, "--drill", "sprint", "--skill", "gait", "--generations", "25", "--population", "8",
              "--seeds", "2", "--reps", "1", "--held-out", "3", "--jobs", "2", "--out", out,
              "--drill-command", os.path.join(HERE, "synthetic_drill.py")])
    expect(p.returncode == 0, "the loop on a synthetic score: %s" % p.stderr.strip()[-300:])
    if p.returncode != 0:
        return
    sys.path.insert(0, HERE)
    with open(os.path.join(out, "tune.json")) as f:
        state = json.load(f)
    first, last = state["history"][0]["best_score"], max(h["best_score"] for h in state["history"])
    expect(last > -0.01 and last > first, "CMA-ES comes near the known best: %g, from %g" % (last, first))
    with open(os.path.join(out, "tuned.params")) as f:
        text = f.read()
    for head in ("drill sprint", "seeds:", "generations: 25", "build: kestravine sha256"):
        expect(head in text, "the parameter file's header says %r" % head)
    got = dict(l.split() for l in text.splitlines() if l and not l.startswith("#"))
    expect(abs(float(got["gait.FORWARD.cycle"]) - 21) < 0.6, "the cycle found: %s" % got["gait.FORWARD.cycle"])
    # The search's mean beside the best, also near the known best, and on the held-out seeds too.
    with open(os.path.join(out, "mean.params")) as f:
        text = f.read()
    expect("the search's mean after generation 25" in text, "mean.params says what it is")
    got = dict(l.split() for l in text.splitlines() if l and not l.startswith("#"))
    expect(abs(float(got["gait.FORWARD.cycle"]) - 21) < 0.6, "the mean's cycle: %s" % got["gait.FORWARD.cycle"])
    with open(os.path.join(out, "held-out.json")) as f:
        held = json.load(f)
    expect(held["n"] == {"written": 3, "tuned": 3, "mean": 3}, "held-out seeds for each file: %s" % held["n"])
    expect(held["mean"]["score"][0] > -0.01, "the mean scores near the best on held-out seeds: %s" % held["mean"])
    expect(len([d for d in os.listdir(out) if d.startswith("gen-")]) == 25, "every generation has its folder")
    with open(os.path.join(out, "report.html")) as f:
        html = f.read()
    expect(html.count("data:image/png;base64,") == 2 and "http" not in html.replace("https", "http").split("<h1>")[1],
           "the report has its two plots inside and loads nothing")
    # Drills that fail: the worst score, logged with why; most of a generation failing stops the run.
    failing = os.path.join(tmp, "failing_drill.sh")
    with open(failing, "w") as f:
        f.write("#!/bin/sh\nexit 1\n")
    os.chmod(failing, 0o755)
    out2 = os.path.join(tmp, "failing")
    p = tune(["--build-dir", build, "--drill", "sprint", "--skill", "gait", "--generations", "3", "--population", "4",
              "--seeds", "1", "--reps", "1", "--jobs", "2", "--out", out2, "--drill-command", failing])
    expect(p.returncode == 1 and "candidates of generation 1 failed" in p.stderr,
           "a failing generation stops the run: %s" % p.stderr.strip()[-200:])
    expect(os.path.isfile(os.path.join(out2, "failures.log")), "the failures are logged")


def case_resume(build, tmp):
    common = ["--build-dir", build, "--drill", "sprint", "--skill", "gait", "--generations", "3", "--population", "4",
              "--seeds", "1", "--reps", "2", "--held-out", "2", "--jobs", "2"]
    whole = os.path.join(tmp, "whole")
    p = tune(common + ["--out", whole])
    expect(p.returncode == 0, "an uninterrupted run: %s" % p.stderr.strip()[-300:])
    killed = os.path.join(tmp, "killed")
    proc = subprocess.Popen([PY, os.path.join(ROOT, "scripts", "tune.py")] + common + ["--out", killed],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    # Killed outright during the second generation, with everything it started.
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and proc.poll() is None:
        try:
            with open(os.path.join(killed, "tune.json")) as f:
                if json.load(f)["done"] >= 1:
                    break
        except (OSError, ValueError):
            pass
        time.sleep(0.02)
    os.killpg(proc.pid, signal.SIGKILL)
    proc.wait()
    p = tune(["--resume", killed])
    expect(p.returncode == 0, "the resumed run: %s" % p.stderr.strip()[-300:])
    try:
        a, b = (open(os.path.join(d, "tuned.params"), "rb").read() for d in (whole, killed))
        expect(a == b, "the resumed run's parameter file is the uninterrupted run's, byte for byte")
    except OSError as e:
        expect(False, "no parameter file: %s" % e)


def case_bad_input(build, tmp):
    out = os.path.join(tmp, "never")
    good = ["--build-dir", build, "--drill", "sprint", "--skill", "gait", "--out", out]
    bad_file = os.path.join(tmp, "bad.params")
    with open(bad_file, "w") as f:
        f.write("gait.fast.wY 1.9\nnot.a.parameter 3\n")
    cases = [
        (["--drill", "swim"], "unknown drill 'swim'"),
        (["--skill", "juggle"], "unknown skill 'juggle'"),
        (["--drill", "kick", "--skill", "gait"], "does not exercise the gait skill"),
        (["--generations", "0"], "--generations must be a whole number of at least 1"),
        (["--population", "1"], "--population must be a whole number of at least 2"),
        (["--params", bad_file], "bad.params:2: unknown parameter 'not.a.parameter'"),
        (["--params", os.path.join(tmp, "none.params")], "cannot read the parameter file"),
        (["--bound", "gait.fast.wY=1.5:1.5"], "the bounds of gait.fast.wY leave no room"),
        (["--bound", "gait.fast.wY=5:9"], "leave no room"),
        (["--resume", tmp], "is not a tuning run"),
        (["--tune", "gait.fast.wY,no.such"], "--tune: unknown parameter 'no.such'"),
        (["--tune", "gait.fast.wY,kick.fire.llj3"], "kick.fire.llj3 belongs to the kick, not the gait"),
        (["--tune", "gait.fast.wY,gait.fast.wY"], "--tune names a parameter twice"),
        (["--step", "0"], "--step must be above 0"),
        (["--step", "1.5"], "--step must be above 0 and at most 1"),
    ]
    for extra, says in cases:
        # Later options win, so each case changes one thing of a good command.
        p = tune(good + extra)
        one_line_refusal(p, "tune %s" % " ".join(extra), says)
    expect(not os.path.exists(out), "a refused run started nothing")
    # batch.sh: a bad parameter file for either build, bad tactics names.
    for extra, says in [(["--params", bad_file], "--params: %s:2: unknown parameter" % bad_file),
                        (["--vs-params", bad_file], "--vs-params: %s:2" % bad_file),
                        (["--tactics", "a;rm"], "--tactics must be"),
                        (["--tactics", "team,defender", "--vs-tactics", "defender"], "one name"),
                        (["--vs-tactics", "x y"], "--vs-tactics must be")]:
        p = script("batch.py", ["--build-dir", build, "--matches", "1", "--out", out] + extra)
        one_line_refusal(p, "batch %s" % " ".join(extra), says)
    expect(not os.path.exists(out), "a refused batch started nothing")
    # The command lines batch.sh builds for tactics: each build's or each side's agents get theirs.
    sys.argv = ["batch.py"]
    import batch
    for argv, want in [
        (["--tactics", "team", "--vs-tactics", "defender"],
         {"A": ["--tactics=team"], "B": ["--tactics=defender"]}),
        (["--tactics", "team,defender"], {"left": ["--tactics=team"], "right": ["--tactics=defender"]}),
        (["--tactics", "team", "--vs-tactics", "defender", "--params", os.path.join(tmp, "ok.params")],
         {"A": ["--params=" + os.path.join(tmp, "ok.params"), "--tactics=team"], "B": ["--tactics=defender"]}),
    ]:
        with open(os.path.join(tmp, "ok.params"), "w") as f:
            f.write("gait.fast.wY 1.9\n")
        a = batch.parse(["--build-dir", build, "--matches", "2", "--out", os.path.join(tmp, "b%d" % len(argv))] + argv)
        batch.check(a)
        folder, b = batch.new_batch(a)
        cmd = batch.match_command(b, folder)
        got = json.loads(cmd[cmd.index("--agent-args") + 1])
        expect(got == want, "agent options for %s: %s" % (" ".join(argv), got))
        expect(b["paired"] == ("--vs-tactics" in argv), "paired for %s" % " ".join(argv))
        if b["paired"]:
            keys = [j["key"] for j in b["jobs"]]
            expect(keys == ["s1-AB", "s1-BA", "s2-AB", "s2-BA"], "each seed twice, sides swapped: %s" % keys)


def case_ramp(build, tmp):
    # A stop falls one ramp level a period, then settles 6 cycles: the written
    # FORWARD (a period of 18 cycles) is at rest 5 to 6 periods after the STOP
    # from its top, level 7, and 2 to 3 from a top at level 4. The turns and
    # side steps have no ramp and stop at once.
    top4 = os.path.join(tmp, "top4.params")
    with open(top4, "w") as f:
        f.write("gait.FORWARD.max_H 4\n")
    stops = {}
    for label, extra in (("written", []), ("top4", ["--params", top4])):
        out = os.path.join(tmp, label + ".csv")
        p = subprocess.run([PY, os.path.join(ROOT, "params", "ramp_times.py"), "--seeds", "1-1", "--reps", "2",
                            "--jobs", "1", "--build-dir", build, "--csv", out] + extra,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
        if not expect(p.returncode == 0, "ramp_times.py (%s): %s" % (label, p.stderr.strip()[-300:])):
            return
        with open(out) as f:
            rows = [line.strip().split(",") for line in f][1:]
        stops[label] = {}
        for r in rows:
            stops[label].setdefault(r[2], []).append(float(r[8]))
    for gait in ("FORWARD", "TLEFT", "TRIGHT", "SLEFT", "SRIGHT"):
        expect(gait in stops["written"], "the ramp drill timed no %s leg: %s" % (gait, stops["written"]))
    period = 18 * 0.02
    expect(all(5 * period <= t <= 6 * period + 0.13 for t in stops["written"].get("FORWARD", [])),
           "the written FORWARD's stops: %s" % stops["written"].get("FORWARD"))
    expect(stops["top4"].get("FORWARD") and all(2 * period <= t <= 3 * period + 0.13
                                                  for t in stops["top4"]["FORWARD"]),
           "FORWARD's stops with its top at level 4: %s" % stops["top4"].get("FORWARD"))
    expect(all(t <= 0.2 for g in ("TLEFT", "TRIGHT", "SLEFT", "SRIGHT") for t in stops["written"].get(g, [])),
           "the turns and side steps stop at once: %s" % stops["written"])


CASES = {"scores": case_scores, "agent": case_agent, "drills": case_drills, "loop": case_loop,
         "resume": case_resume, "bad_input": case_bad_input, "ramp": case_ramp}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case", choices=sorted(CASES))
    p.add_argument("--build-dir", required=True)
    a = p.parse_args()
    with tempfile.TemporaryDirectory(prefix="quorvane-tune-test-") as tmp:
        CASES[a.case](os.path.abspath(a.build_dir), tmp)
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
