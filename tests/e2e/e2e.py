#!/usr/bin/env python3
"""End-to-end checks: short matches of the real agent on the practice server
in lock-step mode, judged by what a user cares about. A lock-step match is the
same on a busy machine as on an idle one, so nothing here depends on timing.

Each check measures a few figures per seed and judges them against limits set
from measurements over many seeds (README.md beside this file tells where each
limit came from). Run one with:

    e2e.py CHECK [--build-dir DIR] [--seeds 1,2,3]
    e2e.py CHECK --measure --seeds 1-30     # only the figures, one line per seed
"""

import argparse
import json
import math
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import play  # noqa: E402

# Field of the default match: 12 m long, so home lies 10 m from the far goal line.
HOME = {"left": (-4.0, 0.0), "right": (4.0, 0.0)}
BEAM = {"left": (-4.5, 0.0), "right": (4.5, 0.0)}
OTHER = {"left": "right", "right": "left"}


class CheckFailed(Exception):
    pass


def expect(cond, what):
    if not cond:
        raise CheckFailed(what)


def run_match(build_dir, seed, extra, length, agents=1, server_args=(), collect=None):
    """Plays one match; collect(folder), when given, reads what else the
    match left in its folder before the folder goes."""
    out = tempfile.mkdtemp(prefix="quorvane-e2e-")
    argv = ["--length", str(length), "--agents", str(agents), "--seed", str(seed), "--quiet",
            "--out", out, "--build-dir", build_dir] + list(extra)
    args = play.parse_args(argv)
    # No monitor port: checks run side by side and must not take the machine's 3200.
    args.server_args = ["--monitor-port", "0"] + list(server_args)
    match = play.Match(args)
    try:
        match.start()
        match.wait()
    finally:
        match.stop()
    # Every agent ended cleanly: on the server's closing, or on the interrupt that stop() sends.
    # A match that went wrong keeps its folder (logs of the server and the agents) for a look.
    crashed = [p.returncode for p in match.procs[1:] if p.returncode not in (0, -2, -15)]
    expect(not crashed, "seed %d: agents ended with status %s (their logs: %s)" % (seed, crashed, out))
    cycles, summary, field = play.read_log(match.log)
    expect(cycles, "the match wrote no log (see %s)" % out)
    expect(summary, "the match wrote no summary (see %s)" % out)
    if collect:
        collect(out)
    shutil.rmtree(out, ignore_errors=True)
    robots, kicks = play.analyse(cycles, 12.0)
    return cycles, summary, robots, kicks, match


def track(cycles, team, unum=1):
    """(game time, play mode, x, y, yaw, down, time) of one robot, cycle by cycle."""
    rows = []
    for c in cycles:
        for r in c.get("robots", []):
            if r["team"] == team and r["unum"] == unum:
                rows.append((c["gt"], c["pm"], r["x"], r["y"], r["yaw"], r["down"], c["t"]))
    return rows


def dist(x, y, p):
    return math.hypot(x - p[0], y - p[1])


def walked(rows):
    """Metres walked upright along rows (steps over 0.2 m are beams, not walking)."""
    total = 0.0
    for a, b in zip(rows, rows[1:]):
        step = math.hypot(b[2] - a[2], b[3] - a[3])
        if not a[5] and not b[5] and step < 0.2:
            total += step
    return total


def in_robot_frame(dx, dy, yaw_deg):
    c, s = math.cos(math.radians(yaw_deg)), math.sin(math.radians(yaw_deg))
    return dx * c + dy * s, -dx * s + dy * c


def kicks_in(cycles):
    """Kicks (the ball set moving faster than 1 m/s after being nearly still)
    between consecutive cycles of the same play mode: a ball the referee puts
    back at the centre after a goal is no kick."""
    kicks, still = 0, True
    for a, b in zip(cycles, cycles[1:]):
        if a["pm"] != b["pm"] or b.get("drop_ball"):
            continue
        v = math.hypot(b["ball"][0] - a["ball"][0], b["ball"][1] - a["ball"][1]) / 0.02
        if still and v > 1.0:
            kicks += 1
            still = False
        elif v < 0.2:
            still = True
    return kicks


def goals_of(cycles, side):
    return sum(1 for c in cycles if c.get("goal") == side)


# ---------------------------------------------------------------- set-up and side

def figures_setup(build_dir, seed):
    # Halves of 30 s: the team that does not kick off waits through the
    # kick-off, which lasts up to 15 s, and then needs time to walk home.
    cycles, _, _, _, _ = run_match(build_dir, seed, [], length=66,
                                   server_args=["--half-time", "30", "--kickoff-after", "3"])
    f = {}
    for half, (start, end) in enumerate([(0, 30), (30, 60)], 1):
        modes = [c["pm"] for c in cycles if start < c["gt"] <= end and c["pm"].startswith("KickOff_")]
        f["h%d_kickoff" % half] = modes[0][len("KickOff_"):].lower() if modes else None
    for team in ("left", "right"):
        rows = track(cycles, team)
        # Set-up cycles once the beam has had a second to take effect.
        setup, since = [], None
        for r in rows:
            if r[1] != "BeforeKickOff":
                since = None
                continue
            since = r[6] if since is None else since
            if r[6] - since > 1.0:
                setup.append(r)
        f[team + "_setup_cycles"] = len(setup)
        f[team + "_beam_off"] = round(max((dist(r[2], r[3], BEAM[team]) for r in setup), default=99), 3)
        f[team + "_setup_down"] = sum(r[5] for r in setup)
        for half, (start, end) in enumerate([(0, 30), (30, 60)], 1):
            play_rows = [r for r in rows if start < r[0] <= end and r[1] != "BeforeKickOff"]
            key = "%s_h%d_" % (team, half)
            if not play_rows:
                f[key + "closest"] = None
                continue
            # Home lies 0.5 m ahead of the beam spot: a robot that stood
            # still stays over 0.4 m from it, one that went home comes close.
            f[key + "closest"] = round(min(dist(r[2], r[3], HOME[team]) for r in play_rows), 3)
            f[key + "walked"] = round(walked(play_rows), 2)
            # A robot that took the other side would head for the other
            # team's home from the start (later it may follow the ball there).
            first = [r for r in play_rows if r[0] <= play_rows[0][0] + 15]
            f[key + "other_first_15s"] = round(min(dist(r[2], r[3], HOME[OTHER[team]]) for r in first), 3)
    return f


def judge_setup(figs):
    for seed, f in figs:
        for team in ("left", "right"):
            expect(f[team + "_setup_cycles"] > 0, "seed %d: no set-up period for the %s robot" % (seed, team))
            expect(f[team + "_beam_off"] < 0.15, "seed %d: the %s robot left its beam spot during set-up (%.2f m)"
                   % (seed, team, f[team + "_beam_off"]))
            expect(not f[team + "_setup_down"], "seed %d: the %s robot fell during set-up" % (seed, team))
            for half in (1, 2):
                key = "%s_h%d_" % (team, half)
                what = "seed %d, half %d: the %s robot " % (seed, half, team)
                expect(f[key + "closest"] is not None, what + "did not play")
                expect(f[key + "other_first_15s"] > LIMITS["setup_other"],
                       what + "went to the other team's home (%.2f m from it)" % f[key + "other_first_15s"])
                if f["h%d_kickoff" % half] == team:
                    # The team that kicks off always walks home.
                    expect(f[key + "closest"] < LIMITS["setup_home_kicking_off"],
                           what + "kicked off but came only within %.2f m of its home" % f[key + "closest"])
                elif f[key + "walked"] > LIMITS["setup_still"]:
                    # The other team may hold its ground by the beam spot;
                    # if it walks, it walks home.
                    expect(f[key + "closest"] < LIMITS["setup_home_waiting"],
                           what + "walked %.2f m but came only within %.2f m of its home"
                           % (f[key + "walked"], f[key + "closest"]))


# ---------------------------------------------------------------- walking home

def figures_walk_home(build_dir, seed):
    cycles, _, robots, _, _ = run_match(build_dir, seed, [], length=25)
    rows = track(cycles, "left")
    kickoff = next(r[0] for r in rows if r[1] != "BeforeKickOff")
    reached = next((r for r in rows if r[1] != "BeforeKickOff" and dist(r[2], r[3], HOME["left"]) < 0.25), None)
    f = {"home_after": None if reached is None else round(reached[0] - kickoff, 2)}
    # Falls on the way home (later ones belong to playing the ball).
    end = reached[0] if reached else rows[-1][0]
    f["falls_on_the_way"] = sum(1 for a, b in zip(rows, rows[1:]) if b[5] and not a[5] and b[0] <= end)
    # Walking speed: the best second of play, upright all through and with
    # no step longer than walking makes (the beam before it is no walk).
    played = [r for r in rows if r[1] != "BeforeKickOff"]
    steady = [not a[5] and not b[5] and math.hypot(b[2] - a[2], b[3] - a[3]) < 0.2
              for a, b in zip(played, played[1:])]
    speed = 0.0
    for i in range(len(played) - 50):
        if all(steady[i:i + 50]):
            a, b = played[i], played[i + 50]
            speed = max(speed, math.hypot(b[2] - a[2], b[3] - a[3]) / (b[6] - a[6]))
    f["best_speed"] = round(speed, 3)
    return f


def judge_walk_home(figs):
    for seed, f in figs:
        expect(f["home_after"] is not None, "seed %d: the defender never came within 0.25 m of home" % seed)
        expect(f["home_after"] < LIMITS["home_after"], "seed %d: home took %.2f s" % (seed, f["home_after"]))
        expect(f["best_speed"] > LIMITS["best_speed"], "seed %d: walked at most %.2f m/s" % (seed, f["best_speed"]))
        expect(f["falls_on_the_way"] == 0, "seed %d: fell %d times on the way home" % (seed, f["falls_on_the_way"]))


# ---------------------------------------------------------------- getting up

PUSH_TIME = 10.0
# The left robot faces +x within about 10 degrees at PUSH_TIME, so the field
# frame is its own. Impulse (N*s) and the longest get-up allowed: falls to
# the front or back were up at the first attempt in every measured run; a
# fall to the side needed a second attempt in 5 runs of 16.
PUSHES = [  # direction, impulse x, y, way (ahead, left), up within (s)
    ("forward", 5, 0, (1, 0), "up_first_try"),
    ("backward", -5, 0, (-1, 0), "up_first_try"),
    ("left", 0, 5, (0, 1), "up_second_try"),
    ("right", 0, -5, (0, -1), "up_second_try"),
]


def figures_get_up(build_dir, seed):
    figs = {}
    for direction, fx, fy, _, _ in PUSHES:
        cycles, _, robots, _, _ = run_match(build_dir, seed, ["--push", "%g,1,left,%g,%g,0" % (PUSH_TIME, fx, fy)],
                                            length=PUSH_TIME + 22)
        rows = track(cycles, "left")
        st = robots[("left", 1)]
        f = figs[direction] = {}
        at = next(r for r in rows if r[0] >= PUSH_TIME)
        # Which way it went: the torso's shift 0.6 s after the push, in the
        # robot's own frame (x ahead, y to the left) as it stood when pushed.
        later = next(r for r in rows if r[0] >= PUSH_TIME + 0.6)
        ahead, left = in_robot_frame(later[2] - at[2], later[3] - at[3], at[4])
        f["shift"] = [round(ahead, 2), round(left, 2)]
        falls = [x for x in st["fall_at"] if x[2] >= PUSH_TIME]
        f["down_after"] = round(falls[0][2] - PUSH_TIME, 2) if falls else None
        ups = [u for u in st["getup_at"] if falls and u[2] > falls[0][2]]
        f["up_after"] = round(ups[0][2] - falls[0][2], 2) if ups else None
        # Walks on: ground covered upright in the 10 s after getting up.
        f["walked_after"] = round(walked([r for r in rows if ups[0][2] <= r[0] <= ups[0][2] + 10]), 2) if ups else 0
    return figs


def judge_get_up(figs):
    for seed, by_direction in figs:
        for direction, _, _, way, within in PUSHES:
            f = by_direction[direction]
            what = "seed %d, pushed %s: " % (seed, direction)
            expect(f["down_after"] is not None, what + "the robot did not fall")
            along = f["shift"][0] * way[0] + f["shift"][1] * way[1]
            expect(along > LIMITS["fall_shift"], what + "the torso went %s m (ahead, left)" % f["shift"])
            expect(f["up_after"] is not None, what + "the robot did not get up")
            expect(f["up_after"] < LIMITS[within], what + "getting up took %.2f s" % f["up_after"])
        # Walks on: after a get-up it may as well stand at home, so the four
        # get-ups of a seed are taken together.
        after = sum(f["walked_after"] for f in by_direction.values())
        expect(after > LIMITS["walked_after_up"], "seed %d: in the 10 s after each get-up it walked %.2f m in all"
               % (seed, after))


# ---------------------------------------------------------------- kicking

def figures_kick(build_dir, seed):
    """A ball in front of the defender, where its tactics kick, is kicked toward the far goal.

    The tactics kick only within 8 m of the far goal line; nearer home they
    dribble. So the ball lies 2.3 m in front of home (7.7 m from the far goal
    line) and 0.2 m to the side: the defender walks up and kicks. Placed
    straight ahead, the approach can stall for good with the ball 0.65-0.75 m
    from the camera: each vision cycle grants the attack licence (ball nearer
    than 0.75 m between the posts), the attack mode turns back because the
    ball is over 0.65 m away, and the slow walk in between never gets going.
    """
    cycles, _, _, _, _ = run_match(build_dir, seed, ["--ball=-1.7,-0.2"], length=60)
    # Judged: from the kick-off to the first goal or placement of the ball
    # (a goal puts the ball back at the centre, which is no progress; a drop
    # ball leaves it where it lies and moves only the robots).
    judged = []
    for c in cycles:
        if c["pm"] == "BeforeKickOff":
            continue
        if "goal" in c or c["pm"] not in ("KickOff_Left", "PlayOn"):
            break
        if judged and math.hypot(c["ball"][0] - judged[-1]["ball"][0], c["ball"][1] - judged[-1]["ball"][1]) > 0.3:
            break
        judged.append(c)
    start_x = judged[0]["ball"][0] if judged else None
    speeds = [math.hypot(b["ball"][0] - a["ball"][0], b["ball"][1] - a["ball"][1]) / 0.02
              for a, b in zip(judged, judged[1:]) if a["pm"] == b["pm"]]
    return {"judged_s": round(len(judged) * 0.02, 2), "start_x": start_x,
            "kicks": kicks_in(judged), "fastest": round(max(speeds, default=0), 2),
            "progress": round(max(c["ball"][0] for c in judged) - start_x, 2) if judged else 0,
            "goals_left": goals_of(cycles, "left"), "goals_right": goals_of(cycles, "right")}


def judge_kick(figs):
    for seed, f in figs:
        expect(f["goals_right"] == 0, "seed %d: the other side scored %d goals" % (seed, f["goals_right"]))
        expect(f["kicks"] >= LIMITS["kicks"], "seed %d: the ball was kicked %d times" % (seed, f["kicks"]))
        expect(f["progress"] > LIMITS["progress"], "seed %d: the ball got only %.2f m nearer the far goal"
               % (seed, f["progress"]))
    mean = sum(f["progress"] for _, f in figs) / len(figs)
    expect(mean > LIMITS["progress_mean"], "the ball got %.2f m nearer the far goal on average" % mean)


# ---------------------------------------------------------------- a normal match

def figures_match(build_dir, seed):
    """One a side for 60 s with the ball at the centre."""
    cycles, summary, robots, _, _ = run_match(build_dir, seed, [], length=60)
    start = cycles[0]["ball"]
    first = next((c["gt"] for c in cycles
                  if math.hypot(c["ball"][0] - start[0], c["ball"][1] - start[1]) > 0.01), None)
    f = {"first_touch": first, "kicks": kicks_in(cycles)}
    credited = {"left": 0, "right": 0}
    for r in summary["robots"]:
        f[r["team"] + "_touches"] = r["touches"]
        f[r["team"] + "_walked"] = r["walked"]
        credited[r["team"]] += r["goals"]
        # One definition of walking: play.sh's from the log and fieldsim's own.
        mine = robots[(r["team"], r["unum"])]["walked"]
        f["walked_apart"] = round(max(f.get("walked_apart", 0.0), abs(mine - r["walked"])), 4)
    # A goal no scorer of that side is credited with was put in by the other side.
    for side, i in (("left", 0), ("right", 1)):
        f["own_goals_" + OTHER[side]] = summary["score"][i] - credited[side]
    # Where the ball spent the play: cycles more than 0.1 m into either half.
    played = [c for c in cycles if c["pm"] != "BeforeKickOff"]
    f["ball_left_half_s"] = round(0.02 * sum(1 for c in played if c["ball"][0] < -0.1), 2)
    f["ball_right_half_s"] = round(0.02 * sum(1 for c in played if c["ball"][0] > 0.1), 2)
    path = 0.0
    for a, b in zip(played, played[1:]):
        if not b.get("drop_ball") and a["pm"] == b["pm"]:
            path += math.hypot(b["ball"][0] - a["ball"][0], b["ball"][1] - a["ball"][1])
    f["ball_path"] = round(path, 2)
    return f


def judge_match(figs):
    """The seeds taken together: single seeds differ too much (in a third of
    them nobody touches the ball at the centre in 60 s)."""
    for seed, f in figs:
        expect(not f["own_goals_left"] and not f["own_goals_right"], "seed %d: an own goal" % seed)
        expect(f["left_walked"] > LIMITS["match_walked_each"], "seed %d: the left robot walked only %.1f m"
               % (seed, f["left_walked"]))
        expect(f["walked_apart"] < 0.002, "seed %d: play.sh and fieldsim's summary count walking %.3f m apart"
               % (seed, f["walked_apart"]))
    touched = [f["first_touch"] for _, f in figs if f["first_touch"] is not None]
    total = lambda key: sum(f[key] for _, f in figs)  # noqa: E731
    sums = {k: round(total(k), 2) for k in ("left_touches", "right_touches", "kicks", "left_walked", "right_walked",
                                            "ball_path", "ball_left_half_s", "ball_right_half_s")}
    print("together: ball touched in %d of %d matches, first at %s s; %s" % (
        len(touched), len(figs), min(touched) if touched else None, sums))
    expect(len(touched) >= LIMITS["match_touched"], "the ball was touched in %d matches only" % len(touched))
    expect(min(touched) < LIMITS["match_first_touch"], "the first touch came at %.2f s at the earliest" % min(touched))
    expect(sums["left_touches"] + sums["right_touches"] >= LIMITS["match_touches"], "%d touches in all"
           % (sums["left_touches"] + sums["right_touches"]))
    expect(sums["kicks"] >= LIMITS["match_kicks"], "%d kicks in all" % sums["kicks"])
    expect(sums["left_walked"] > LIMITS["match_left_walked"], "the left robots walked %.1f m in all" % sums["left_walked"])
    expect(sums["right_walked"] > LIMITS["match_right_walked"], "the right robots walked %.1f m in all"
           % sums["right_walked"])
    expect(sums["ball_path"] > LIMITS["match_ball_path"], "the ball rolled %.1f m in all" % sums["ball_path"])
    for half in ("left", "right"):
        expect(sums["ball_%s_half_s" % half] > LIMITS["match_half_s"], "the ball spent %.1f s in the %s half in all"
               % (sums["ball_%s_half_s" % half], half))


# ---------------------------------------------------------------- four a side

def figures_four_a_side(build_dir, seed):
    """Four agents per team: each robot beams to a spot of its own, nobody is
    knocked over before the kick-off, and the match plays to its end."""
    length = 12
    cycles, _, _, _, _ = run_match(build_dir, seed, [], length=length, agents=4)
    f = {}
    # Where each robot stands in the last set-up cycle (3 s after the beams).
    setup = [c for c in cycles if c["pm"] == "BeforeKickOff"]
    spots = {(r["team"], r["unum"]): (r["x"], r["y"]) for r in setup[-1]["robots"]} if setup else {}
    f["robots"] = len(spots)
    pts = list(spots.values())
    f["closest"] = round(min((math.hypot(a[0] - b[0], a[1] - b[1]) for i, a in enumerate(pts) for b in pts[i + 1:]),
                             default=0), 3)
    f["number1_off_beam"] = {t: round(dist(*spots[(t, 1)], BEAM[t]), 3) if (t, 1) in spots else None
                             for t in ("left", "right")}
    f["down_before_kickoff"] = sum(1 for c in setup for r in c["robots"] if r["down"])
    f["cycles"] = len(cycles)
    f["robots_at_end"] = len(cycles[-1]["robots"])
    f["expected_cycles"] = length / 0.02
    return f


def judge_four_a_side(figs):
    for seed, f in figs:
        expect(f["robots"] == 8, "seed %d: %d robots on the field, not 8" % (seed, f["robots"]))
        for team, off in f["number1_off_beam"].items():
            expect(off is not None and off < 0.15, "seed %d: %s number 1 is not on its beam spot" % (seed, team))
        expect(f["closest"] > 0.5, "seed %d: two robots stood %.2f m apart before the kick-off" % (seed, f["closest"]))
        expect(not f["down_before_kickoff"], "seed %d: robots fell before the kick-off" % seed)
        expect(f["cycles"] >= f["expected_cycles"] - 5, "seed %d: the match stopped early" % seed)
        expect(f["robots_at_end"] == 8, "seed %d: a robot left the match" % seed)


# ---------------------------------------------------------------- limits and checks

# Each limit from the measurements in README.md beside this file.
LIMITS = {
    "setup_other": 2.0, "setup_home_kicking_off": 0.25, "setup_still": 0.5, "setup_home_waiting": 0.4,
    "home_after": 8.0, "best_speed": 0.5,
    "fall_shift": 0.2, "up_first_try": 3.3, "up_second_try": 8.0, "walked_after_up": 2.5,
    "kicks": 1, "progress": 0.8, "progress_mean": 1.5,
    "match_walked_each": 7.0, "match_touched": 2, "match_first_touch": 25.0, "match_touches": 4, "match_kicks": 3,
    "match_left_walked": 60.0, "match_right_walked": 25.0, "match_ball_path": 2.0, "match_half_s": 5.0,
}

# name: (figures of one seed, judge over all seeds, seeds run by default)
CHECKS = {
    "setup": (figures_setup, judge_setup, [1, 2]),
    "walk_home": (figures_walk_home, judge_walk_home, [1, 2, 3]),
    "kick": (figures_kick, judge_kick, [1, 2, 3]),
    "get_up": (figures_get_up, judge_get_up, [2, 3]),
    "match": (figures_match, judge_match, [1, 2, 3, 4, 5, 6]),
    "four_a_side": (figures_four_a_side, judge_four_a_side, [1]),
}


def seed_list(text):
    seeds = []
    for part in text.split(","):
        a, _, b = part.partition("-")
        seeds += list(range(int(a), int(b or a) + 1))
    return seeds


def main():
    p = argparse.ArgumentParser()
    p.add_argument("check", choices=sorted(CHECKS))
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    p.add_argument("--seeds", type=seed_list, help="e.g. 1,2,3 or 1-30 (default: the check's own)")
    p.add_argument("--measure", action="store_true", help="print the figures only, judge nothing")
    a = p.parse_args()
    figures, judge, default_seeds = CHECKS[a.check]
    figs = []
    try:
        for seed in a.seeds or default_seeds:
            f = figures(a.build_dir, seed)
            print("seed %d: %s" % (seed, json.dumps(f)), flush=True)
            figs.append((seed, f))
        if not a.measure:
            judge(figs)
    except CheckFailed as e:
        print("FAILED: " + str(e))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
