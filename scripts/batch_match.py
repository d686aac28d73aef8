#!/usr/bin/env python3
"""Plays one match of a batch, exactly as scripts/play.sh would with the same
options, and prints its row: one JSON object on one line (standard output).

    batch_match.py --key K --seed N --builds A,B --agent-paths P,Q
                   [--time-limit S] [--retries R] [--keep-logs DIR] -- [play options]

A match that crashes, hangs past the time limit or leaves no summary is played
again (R more times, default 1); after that its row says "failed: why".
Status 0 whenever a row was printed. Status 3: this host cannot play at all
(a binary missing), so the engine gives the match to another host. Status 130:
interrupted, no row (the batch plays it again on --resume).

Only the standard library: this runs on every host of a batch.
"""

import argparse
import json
import math
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import play  # noqa: E402  (the match itself and its figures: one definition for play.sh and batches)

HOST_CANNOT_PLAY = 3
INTERRUPTED = 130
POLL = 0.005  # seconds between looks at the match's processes
AGENT_END_GRACE = 2.0  # seconds fieldsim has to end after an agent left with status 0
SIDES = ("left", "right")


SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
IN_PLAY = {"match": None}  # the match being played, for the signal handler


class Interrupted(Exception):
    pass


def parse(argv):
    p = argparse.ArgumentParser(description="One match of a batch; prints its row.")
    p.add_argument("--check", action="store_true", help="only say whether this host can play: 'ok HOST CORES'")
    p.add_argument("--key")
    p.add_argument("--seed", type=int)
    p.add_argument("--builds", default="A,A", help="the build label of each side")
    p.add_argument("--agent-paths", required=True, help="the agent binary of each side, comma-separated")
    p.add_argument("--time-limit", type=float, default=600)
    p.add_argument("--retries", type=int, default=1)
    p.add_argument("--keep-logs", metavar="DIR", help="keep the match's folder here")
    p.add_argument("--build-dir", default=os.path.join(play.ROOT, "build"))
    p.add_argument("--agent-args", default="{}", help="JSON: the agents' further options by build label and by side")
    p.add_argument("play", nargs=argparse.REMAINDER)
    a = p.parse_args(argv)
    if a.play and a.play[0] == "--":
        a.play = a.play[1:]
    a.builds = a.builds.split(",")
    a.agent_paths = a.agent_paths.split(",")
    a.agent_args = json.loads(a.agent_args)
    return a


def play_once(a, out):
    """Plays the match into out. Returns play.py's arguments for it, the log's
    cycles, summary and field, and None, or the reason when the match did not
    end as a match should."""
    # One physics thread: a batch already plays a match on every core it is given.
    pa = play.parse_args(["--physics-threads", "1"] + a.play +
                         ["--seed", str(a.seed), "--quiet", "--no-html", "--out", out, "--build-dir", a.build_dir])
    pa.agent_paths = a.agent_paths
    # Each side's further options: its build's (a parameter file, tactics), then its side's.
    pa.agent_args = [a.agent_args.get(b, []) + a.agent_args.get(s, []) for b, s in zip(a.builds, SIDES)]
    # No monitor port: batches run side by side and nobody watches them live.
    pa.server_args = ["--monitor-port", "0"]
    match = play.Match(pa)
    IN_PLAY["match"] = match
    reason = None
    devnull = open(os.devnull, "w")
    stderr, sys.stderr = sys.stderr, devnull  # fieldsim's lines stay in fieldsim.out
    try:
        try:
            match.start()
        except SystemExit as e:
            reason = str(e) if e.code else "fieldsim did not start"
        deadline = time.monotonic() + a.time_limit
        quit_at = None  # when an agent first ended with status 0
        while reason is None and match.server.poll() is None:
            now = time.monotonic()
            for p in match.procs[1:]:
                code = p.poll()
                if code is None:
                    continue
                # Status 0 is also how an agent ends when the server closes at
                # the end of the match, which it does just before it exits.
                if code == 0:
                    quit_at = quit_at or now
                    if now - quit_at < AGENT_END_GRACE:
                        continue
                how = "signal %d" % -code if code < 0 else "status %d" % code
                reason = "an agent ended with %s before the match was over" % how
                break
            if reason is None and now > deadline:
                reason = "no end within the time limit of %g s" % a.time_limit
            if reason is None:
                time.sleep(POLL)
        if reason is None and match.server.returncode != 0:
            said = match.server_said()
            reason = "fieldsim ended with status %d%s" % (match.server.returncode, ": " + said if said else "")
    finally:
        try:
            match.stop()
        finally:
            sys.stderr = stderr
            devnull.close()
            end_groups(match.procs)
    cycles, summary, field = play.read_log(match.log)
    if reason is None and summary is None:
        reason = "the match left no summary"
    return pa, cycles, summary, field, reason


def end_groups(procs):
    """Each process was started in a session of its own: whatever it started
    in turn (an agent behind a wrapper script) ends with it."""
    for p in procs:
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass


def figures(cycles, summary, robots, length):
    """The row's figures of one played match, per side (robots: play.analyse's)."""
    row = {}
    score = summary.get("score", [0, 0])
    row["score_left"], row["score_right"] = score[0], score[1]
    row["goal_diff"] = score[0] - score[1]
    row["result"] = "win" if score[0] > score[1] else "loss" if score[0] < score[1] else "draw"
    row["game_time"] = summary.get("gt", 0)
    per = {s: {"falls": 0, "getups": 0, "getup_times": [], "walked": 0.0, "touches": 0, "late": 0,
               "first_touch": None, "off_field": 0.0, **{k: 0 for k in play.FOUL_KINDS}} for s in SIDES}
    for (team, _), st in robots.items():
        if team in per:
            per[team]["falls"] += st["falls"]
            per[team]["getups"] += st["getups"]
            per[team]["getup_times"] += st["getup_times"]
            per[team]["walked"] += st["walked"]
    for r in summary.get("robots", []):
        s = per.get(r.get("team"))
        if s is None:
            continue
        s["touches"] += r.get("touches", 0)
        s["late"] += r.get("late", 0)
        # fieldsim's: fouls by kind, and the longest time one robot of the team was off the field.
        for k in play.FOUL_KINDS:
            s[k] += r.get(k, 0)
        s["off_field"] = max(s["off_field"], r.get("off_field_longest", 0.0))
        ft = r.get("first_touch")
        if ft is not None and (s["first_touch"] is None or ft < s["first_touch"]):
            s["first_touch"] = ft
    kicks = kicks_by_side(cycles)
    for s in SIDES:
        f = per[s]
        row[s + "_falls"] = f["falls"]
        row[s + "_getups"] = f["getups"]
        row[s + "_getup_time"] = round(sum(f["getup_times"]) / len(f["getup_times"]), 3) if f["getup_times"] else None
        row[s + "_walked"] = round(f["walked"], 3)
        row[s + "_touches"] = f["touches"]
        row[s + "_first_touch"] = f["first_touch"]
        row[s + "_kicks"] = kicks[s]
        # fieldsim's: the ball's furthest advance while this side's player touched it last.
        row[s + "_ball_advance"] = summary.get("teams", {}).get(s, {}).get("ball_advance", 0.0)
        row[s + "_late"] = f["late"]
        row[s + "_fouls"] = sum(f[k] for k in play.FOUL_KINDS)
        for k in play.FOUL_KINDS:
            row[s + "_" + k] = f[k]
        row[s + "_off_field"] = round(f["off_field"], 3)
    return row


def kicks_by_side(cycles):
    """play.py's kicks, each given to the side of the robot nearest the ball
    as it started to move."""
    out = {s: 0 for s in SIDES}
    for c, ball in play.kick_starts(cycles):
        near = min(c.get("robots", []), default=None,
                   key=lambda r: math.hypot(r["x"] - ball[0], r["y"] - ball[1]))
        if near and near["team"] in out:
            out[near["team"]] += 1
    return out


def swapped(teams, summary):
    """Whether the first team ended up on the right: fieldsim gives the left
    half to whichever team joins first, and an agent build that is slow to
    connect lets the other one in before it."""
    sides = {r.get("name"): r.get("team") for r in summary.get("robots", [])}
    return sides.get(teams[0]) == "right" or sides.get(teams[1]) == "left"


def swap_sides(row):
    for k in ("build", "agent", "team"):
        row["left_" + k], row["right_" + k] = row["right_" + k], row["left_" + k]


def keep_viewer(pa, out, cycles, robots, length, width):
    """The picture and the viewer beside a kept log, as play.sh leaves them."""
    play.svg_picture(os.path.join(out, "match.svg"), cycles, robots, length, width, pa.teams)
    play.write_viewer(out, pa, cycles, length, width)


def main(argv):
    a = parse(argv)

    def on_signal(signum, frame):
        # The engine follows its first signal with more and then a kill
        # within a fraction of a second: end the match's processes now, and
        # let no later signal cut this short.
        for s in SIGNALS:
            signal.signal(s, signal.SIG_IGN)
        if IN_PLAY["match"]:
            end_groups(IN_PLAY["match"].procs)
        raise Interrupted()

    for s in SIGNALS:
        signal.signal(s, on_signal)
    host = socket.gethostname()
    for path in a.agent_paths + [os.path.join(a.build_dir, "fieldsim", "fieldsim")]:
        if not os.access(path, os.X_OK):
            sys.stderr.write("%s: cannot play here: %s is missing or not executable\n" % (host, path))
            return HOST_CANNOT_PLAY
    if a.check:
        print("ok %s %d" % (host, os.cpu_count() or 1))
        return 0
    row = {"key": a.key, "seed": a.seed, "left_build": a.builds[0], "right_build": a.builds[1],
           "left_agent": a.agent_paths[0], "right_agent": a.agent_paths[1]}
    reasons = []
    started = time.monotonic()
    try:
        for attempt in range(1 + max(0, a.retries)):
            if a.keep_logs:
                out = os.path.join(a.keep_logs, a.key)
                shutil.rmtree(out, ignore_errors=True)
            else:
                out = tempfile.mkdtemp(prefix="quorvane-match-")
            begun = time.monotonic()
            try:
                pa, cycles, summary, field, reason = play_once(a, out)
            finally:
                if not a.keep_logs:
                    shutil.rmtree(out, ignore_errors=True)
            if reason is None:
                length, width = play.field_length(field, pa)
                robots, _ = play.analyse(cycles, length, width)
                row.update(figures(cycles, summary, robots, length))
                if a.keep_logs:
                    keep_viewer(pa, out, cycles, robots, length, width)
                row["left_team"], row["right_team"] = pa.teams
                if swapped(pa.teams, summary):
                    swap_sides(row)
                row["wall_time"] = round(time.monotonic() - begun, 3)
                row["status"] = "ok"
                break
            reasons.append(reason)
        else:
            row["wall_time"] = round(time.monotonic() - started, 3)
            row["status"] = "failed: " + reasons[-1]
    except Interrupted:
        return INTERRUPTED
    row["attempts"] = len(reasons) + (1 if row["status"] == "ok" else 0)
    row["host"] = host
    sys.stdout.write(json.dumps(row, sort_keys=True) + "\n")
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
