#!/usr/bin/env python3
"""Browser test of the match viewer: plays a short lock-step match in which a
push knocks a robot over, writes a made-up log that holds what real logs rarely do (a robot joining
late, a goal, a foul record, the ball far off the field, odd team names) with
a debug log of what two robots believed (fixtures/debug.jsonl), and checks
both match.html pages in headless Chromium (check_viewer.mjs), each also
opened at a moment by its address (#t=).

Needs node and Debian's chromium (CHROMIUM names another one); without either
it is skipped. Installs playwright-core from package-lock.json on first use."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
sys.path.insert(0, os.path.join(ROOT, "scripts", "viewer"))
import match_html  # noqa: E402
import play  # noqa: E402

SKIP = 77  # ctest's skip code (SKIP_RETURN_CODE)


def skip(why):
    print("skipped: " + why)
    return SKIP


def playwright_ready():
    """Whether node_modules holds the playwright-core that package-lock.json pins."""
    with open(os.path.join(HERE, "package-lock.json")) as f:
        want = json.load(f)["packages"]["node_modules/playwright-core"]["version"]
    try:
        with open(os.path.join(HERE, "node_modules", "playwright-core", "package.json")) as f:
            return json.load(f).get("version") == want
    except (OSError, ValueError):
        return False


def made_up_log(path):
    """Six seconds of a 12 x 8 m match; returns what the page must show besides."""
    teams = ["Left</script><b>", "R&D \"2\""]
    cycles = []
    for i in range(300):
        t = round(0.02 * (i + 1), 3)
        pm = "BeforeKickOff" if i < 50 else "Goal_Left" if 200 <= i < 210 else "PlayOn"
        robots = [{"team": "left", "unum": 1, "x": round(-4 + 0.01 * i, 3), "y": 0.5, "yaw": 30.0,
                   "down": 100 <= i < 140, "late": False},
                  {"team": "right", "unum": 1, "x": 3.0, "y": -2.0, "yaw": -120.0, "down": False, "late": i == 7}]
        if i >= 150:  # joins late, with a two-digit number
            robots.append({"team": "right", "unum": 11, "x": 2.0, "y": 3.0, "yaw": 90.0, "down": False})
        if i == 20:
            robots.append({"team": "right", "unum": 5})  # no position: left out
        # The ball far off the field and back in one cycle: 60 m does not fit a 16-bit step.
        ball = [-30.0, 0.0, 0.04] if i < 110 else [30.0, 1.0, 0.04] if i < 120 else [1.0, 1.0, 0.3]
        rec = {"t": t, "gt": round(max(0.0, t - 1.0), 3), "pm": pm, "score": [1 if i >= 200 else 0, 0],
               "robots": robots, "ball": ball}
        if i == 180:
            rec["foul"] = {"team": "right", "unum": 1, "type": "charging"}
        cycles.append(rec)
    with open(path, "w") as f:
        f.write(json.dumps({"field": {"length": 12, "width": 8}}) + "\n")
        for c in cycles:
            f.write(json.dumps(c) + "\n")
        f.write(json.dumps({"summary": {"t": 6.0}}) + "\n")
    cycles, _, _ = play.read_log(path)
    # What the robots believed, in the agents' debug-log format: a record
    # every half second of game time, which holds until the next.
    debug = os.path.join(os.path.dirname(path), "debug")
    os.makedirs(debug, exist_ok=True)
    shutil.copy(os.path.join(HERE, "fixtures", "debug.jsonl"), os.path.join(debug, "made-up-1.jsonl"))
    with open(os.path.join(debug, "made-up-2.jsonl"), "w") as f:
        f.write('{"t": 0.2, "side": "left", "unum"')  # cut short as a stopped agent leaves it
    match_html.write_match_html(path.replace(".jsonl", ".html"), cycles, teams, (12.0, 8.0), teams[0],
                                beliefs=match_html.read_beliefs(debug))
    # At server time 3.3 s (game time 2.3 s) the records of game time 2.0 hold.
    ghosts = [{"team": "left", "unum": 1, "x": -2.2, "y": 1.5, "heading": 30.0, "role": "D", "target": [2.0, -1.5],
               "ball": [1.5, -0.5]},
              {"team": "right", "unum": 1, "x": 2.4, "y": -2.6, "heading": -110.0, "role": "G", "target": None,
               "ball": None}]
    expect = {"teams": teams, "marks": [{"kind": "goal", "t": 4.02}, {"kind": "other", "t": 3.62, "text": "foul"},
                                        {"kind": "getup", "t": 2.82}, {"kind": "kick", "t": 2.22}],
              "ghosts": {"t": 3.3, "robots": ghosts}}
    with open(path.replace(".jsonl", ".expect.json"), "w") as f:
        json.dump(expect, f)


def picture_problems(folder):
    """match.svg of a made-up match: the score, the time and each robot's
    number; one field for a side of four, and from five a side one for the
    ball and one for each team, each team's robots in its own."""
    problems = []
    for per_side in (4, 5):
        cycles = []
        for i in range(200):
            robots = [{"team": side, "unum": u, "x": (-1 if side == "left" else 1) * (1 + 0.01 * i), "y": u * 0.6 - 3,
                       "yaw": 0.0, "down": False} for side in ("left", "right") for u in range(1, per_side + 1)]
            cycles.append({"t": 0.02 * (i + 1), "gt": 0.02 * i, "pm": "PlayOn", "score": [2, 1], "robots": robots,
                           "ball": [0.01 * i, 0, 0.04]})
        robots, _ = play.analyse(cycles, 12.0, 8.0)
        path = os.path.join(folder, "picture-%d.svg" % per_side)
        play.svg_picture(path, cycles, robots, 12.0, 8.0, ["Ann&Co", "Bob"])
        with open(path) as f:
            svg = f.read()
        import xml.etree.ElementTree as ET
        root = ET.fromstring(svg)  # well-formed, the team name's & escaped
        text = " ".join("".join(t.itertext()) for t in root.iter("{http://www.w3.org/2000/svg}text"))
        if "Ann&Co 2 : 1 Bob" not in text or "after 4.0 s of game time" not in text:
            problems.append("%d a side: the picture's heading says %r" % (per_side, text[:120]))
        numbers = sorted((g.get("data-team"), int(g.get("data-unum"))) for g in root.iter("{http://www.w3.org/2000/svg}g") if g.get("data-team"))
        if numbers != sorted(robots):
            problems.append("%d a side: numbered robots %s" % (per_side, numbers))
        fields = sum(1 for r in root.iter("{http://www.w3.org/2000/svg}rect") if r.get("fill") == "#2e7d32")
        if fields != (3 if per_side >= 5 else 1):
            problems.append("%d a side: %d fields drawn" % (per_side, fields))
    return problems


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    a = p.parse_args()
    node = shutil.which("node")
    chromium = os.environ.get("CHROMIUM") or shutil.which("chromium")
    if not node:
        return skip("node not found (Debian package nodejs)")
    if not chromium:
        return skip("chromium not found (Debian package chromium, or CHROMIUM=/path/to/it)")
    if not playwright_ready():
        npm = shutil.which("npm")
        if not npm:
            return skip("npm not found (Debian package npm), needed once to install playwright-core")
        print("installing playwright-core (package-lock.json) into tests/browser/node_modules")
        r = subprocess.run([npm, "ci", "--no-audit", "--no-fund", "--loglevel=error"], cwd=HERE)
        if r.returncode != 0 or not playwright_ready():
            print("FAILED: npm ci could not install playwright-core")
            return 1

    out = tempfile.mkdtemp(prefix="quorvane-viewer-")
    try:
        # 14 s of server time: kick-off at 3 s, the push at 4 s of game time, then getting up.
        cmd = [sys.executable, os.path.join(ROOT, "scripts", "play.py"),
               "--length", "14", "--push", "4,1,left,-5,0,0", "--quiet", "--out", os.path.join(out, "match"),
               "--build-dir", a.build_dir]
        r = subprocess.run(cmd, stdout=subprocess.PIPE, text=True)
        html = os.path.join(out, "match", "match.html")
        if r.returncode != 0 or "viewer:  " + html not in r.stdout:
            print(r.stdout)
            print("FAILED: the match ended with status %d without naming %s" % (r.returncode, html))
            return 1
        made_up = os.path.join(out, "made_up.jsonl")
        made_up_log(made_up)
        problems = picture_problems(out)
        for p in problems:
            print("FAILED: match.svg: " + p)
        if not problems:
            print("match.svg: score, time and numbers; one field for four a side, three from five a side")
        r = subprocess.run([node, os.path.join(HERE, "check_viewer.mjs"), chromium, html,
                            made_up.replace(".jsonl", ".html")], cwd=HERE)
        return r.returncode or (1 if problems else 0)
    finally:
        shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
