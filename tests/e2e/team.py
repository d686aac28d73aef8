#!/usr/bin/env python3
"""End-to-end checks of the team tactics (kestravine --tactics=team): short
lock-step matches on fieldsim, three a side on the 12 x 8 field against the
written defender, judged against the match log's truth and the agents' debug
logs. Limits come from measurements over many seeds (README.md beside this
file). Run one with:

    team.py CHECK [--build-dir DIR] [--seeds 1,2]
    team.py CHECK --measure --seeds 1-20      # the figures of each seed, not judged
"""

import argparse
import glob
import json
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import e2e  # noqa: E402  (one way to play a check's match)

HALF_LENGTH, HALF_WIDTH = 6.0, 4.0


CheckFailed, expect = e2e.CheckFailed, e2e.expect


def team_match(build_dir, seed, length, agents=3):
    """Plays the team (left) against the defender (right); returns the cycles,
    the summary and every debug line of the team by (game time, unum)."""
    debug = {}

    def gather(out):   # the team's debug logs, as play.sh --debug leaves them
        for path in glob.glob(os.path.join(out, "debug", "*.jsonl")):
            with open(path) as f:
                for line in f:
                    d = json.loads(line)
                    debug[(round(d["t"], 2), d["unum"])] = d

    cycles, summary, _, _, _ = e2e.run_match(build_dir, seed, ["--tactics", "team,defender", "--debug", "--no-html"],
                                             length, agents, collect=gather)
    return cycles, summary, debug


def median(values):
    v = sorted(values)
    return v[len(v) // 2] if v else float("nan")


# ---------------------------------------------------------------- localisation

def figures_localise(build_dir, seed):
    cycles, _, debug = team_match(build_dir, seed, 40)
    pos, heading, ball = [], [], []
    last = {}
    for c in cycles:
        if c["pm"] != "PlayOn":
            continue
        for r in c["robots"]:
            if r["team"] != "left":
                continue
            key = r["unum"]
            prev = last.get(key)
            last[key] = (c["gt"], r["x"], r["y"])
            d = debug.get((round(c["gt"], 2), r["unum"]))
            # While walking: upright and moved in the last cycle.
            if not d or r["down"] or not prev or math.hypot(r["x"] - prev[1], r["y"] - prev[2]) < 0.001:
                continue
            pos.append(math.hypot(d["self"]["x"] - r["x"], d["self"]["y"] - r["y"]))
            heading.append(abs((d["self"]["heading"] - r["yaw"] + 180) % 360 - 180))
            bx, by = c["ball"][0], c["ball"][1]
            if d["ball"] and math.hypot(bx - r["x"], by - r["y"]) < 5:
                ball.append(math.hypot(d["ball"]["x"] - bx, d["ball"]["y"] - by))
    return {"walking cycles": len(pos), "position error median m": median(pos),
            "heading error median deg": median(heading), "ball error median m (within 5 m)": median(ball)}


def check_localise(build_dir, seeds):
    for seed in seeds:
        f = figures_localise(build_dir, seed)
        expect(f["walking cycles"] > 500, "seed %d: the team hardly walked (%d cycles)" % (seed, f["walking cycles"]))
        expect(f["position error median m"] < 0.2, "seed %d: own position off by %.3f m (median)"
               % (seed, f["position error median m"]))
        expect(f["heading error median deg"] < 5, "seed %d: heading off by %.2f deg (median)"
               % (seed, f["heading error median deg"]))
        expect(f["ball error median m (within 5 m)"] < 0.3, "seed %d: ball off by %.3f m (median)"
               % (seed, f["ball error median m (within 5 m)"]))


# ---------------------------------------------------------------- a match

def figures_match(build_dir, seed):
    cycles, summary, debug = team_match(build_dir, seed, 120)
    kickoff = next((c["gt"] for c in cycles if c["pm"] == "KickOff_Left"), None)
    touches = [r["first_touch"] for r in summary["robots"] if r["team"] == "left" and r["first_touch"] is not None]
    first_touch = min(touches) - kickoff if touches and kickoff is not None else None
    # A shot: the ball player chooses the kick (counted once per choice).
    shots, kicking = 0, set()
    for (t, u), d in sorted(debug.items()):
        if d["action_name"] == "KICK" and d["role"] == "B":
            shots += u not in kicking
            kicking.add(u)
        else:
            kicking.discard(u)
    keeper_out = 0.0
    off_field = {}
    placed_out = set()   # put off the field by the referee and not back in yet
    for c in cycles:
        for r in c["robots"]:
            if r["team"] != "left":
                continue
            # Off the field by its own walking, not where the referee put it.
            outside = abs(r["x"]) > HALF_LENGTH + 0.3 or abs(r["y"]) > HALF_WIDTH + 0.3
            # Back in once well inside: walking in along a line it may cross it again.
            well_inside = abs(r["x"]) < HALF_LENGTH - 0.2 and abs(r["y"]) < HALF_WIDTH - 0.2
            if r.get("moved"):
                placed_out.add(r["unum"])
            elif well_inside:
                placed_out.discard(r["unum"])
            # The keeper's own walking too: a keeper the referee has put off
            # the field after a foul counts again once back in.
            if r["unum"] == 1 and c["pm"] == "PlayOn" and not r["down"] and r["unum"] not in placed_out:
                keeper_out = max(keeper_out, r["x"] + HALF_LENGTH)
            if outside and r["unum"] not in placed_out:
                off_field[r["unum"]] = off_field.get(r["unum"], 0) + 0.02
    return {"goals for": summary["score"][0], "goals against": summary["score"][1],
            "first touch after the kick-off s": first_touch, "shots": shots,
            "keeper farthest from its goal line m": keeper_out,
            "seconds off the field": round(sum(off_field.values()), 2)}


def check_match(build_dir, seeds):
    scored, shot = 0, False
    for seed in seeds:
        f = figures_match(build_dir, seed)
        ft = f["first touch after the kick-off s"]
        expect(ft is not None and ft < 10, "seed %d: the team's first touch came %s s after its kick-off" % (seed, ft))
        expect(f["keeper farthest from its goal line m"] < 2.5, "seed %d: the keeper went %.2f m out of its goal"
               % (seed, f["keeper farthest from its goal line m"]))
        expect(f["seconds off the field"] == 0, "seed %d: team robots off the field for %.2f s"
               % (seed, f["seconds off the field"]))
        scored += f["goals for"] > 0
        shot |= f["shots"] > 0
    expect(shot, "the team did not shoot in any of seeds %s" % seeds)
    expect(scored >= 1, "the team scored in none of seeds %s" % seeds)


CHECKS = {"localise": (figures_localise, check_localise, [1, 2]),
          "match": (figures_match, check_match, [5, 21, 22, 30])}


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("check", choices=sorted(CHECKS))
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    p.add_argument("--seeds", type=e2e.seed_list, help="e.g. 1,2,3 or 1-30 (default: the check's own)")
    p.add_argument("--measure", action="store_true")
    a = p.parse_args()
    figures, check, default_seeds = CHECKS[a.check]
    seeds = a.seeds or default_seeds
    build_dir = os.path.abspath(a.build_dir)
    if a.measure:
        for seed in seeds:
            print("seed %d: %s" % (seed, json.dumps(figures(build_dir, seed))), flush=True)
        return 0
    try:
        check(build_dir, seeds)
    except CheckFailed as e:
        print("FAILED: %s" % e)
        return 1
    print("ok: %s, seeds %s" % (a.check, seeds))
    return 0


if __name__ == "__main__":
    sys.exit(main())
