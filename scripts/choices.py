#!/usr/bin/env python3
"""How steady the team's choices are, from a match's debug logs
(scripts/play.sh --debug --out DIR, or batch.sh --keep-logs):

    scripts/choices.py DIR [DIR ...]      # folders holding debug/*.jsonl, or the files

Per player: changes a minute of the cycle's raw choice (`action_name`), of the
action the gait runs (`gait`), of the role, and of the target (a jump of more
than 1 m); and the frozen time: cycles in which the gait runs an action the
raw choice has not picked for more than 1 s; and the time spent stopping the
gait for a change of action (each change first brings the gait to rest). Cycles in which nothing is chosen
are left out: a get-up, and the gait's stop before a new action (the log then
names the old action as the choice: the cycles before each change of gait
that name the old one)."""

import glob
import json
import math
import os
import sys

FROZEN_AFTER = 1.0   # seconds without the raw choice picking what the gait runs
TARGET_JUMP = 1.0    # metres


def debug_files(args):
    for a in args:
        if os.path.isdir(a):
            sub = os.path.join(a, "debug")
            yield from sorted(glob.glob(os.path.join(sub if os.path.isdir(sub) else a, "*.jsonl")))
        else:
            yield a


def figures(path):
    rows = [json.loads(line) for line in open(path)]
    if not rows:
        return None
    # The gait's stop: the cycles before a change of gait that still name the old action.
    stopping = [False] * len(rows)
    for i in range(1, len(rows)):
        if rows[i]["gait"] != rows[i - 1]["gait"]:
            j = i - 1
            while j >= 0 and rows[j]["action_name"] == rows[j]["gait"] == rows[i - 1]["gait"]:
                stopping[j] = True
                j -= 1
    f = {"unum": max(r["unum"] for r in rows), "side": rows[-1]["side"], "raw": 0, "gait": 0, "role": 0, "target": 0,
         "frozen": 0.0, "stopping": 0.02 * sum(stopping), "longest": (0.0, 0.0, "")}
    picked = {}           # action -> the last time the raw choice named it
    prev = None
    run_start = None      # start of the present frozen stretch
    t0, t1 = rows[0]["t"], rows[-1]["t"]
    for i, r in enumerate(rows):
        t = r["t"]
        chooses = r["getup"] is None and not stopping[i] and r["gait"] != "NONE"
        if chooses:
            picked[r["action_name"]] = t
        if prev is not None and chooses:
            f["raw"] += r["action_name"] != prev["action_name"]
            f["role"] += r["role"] != prev["role"]
            a, b = r["target"], prev["target"]
            if a and b and math.hypot(a[0] - b[0], a[1] - b[1]) > TARGET_JUMP:
                f["target"] += 1
        if i:
            f["gait"] += r["gait"] != rows[i - 1]["gait"]
        frozen = chooses and t - picked.get(r["gait"], -1e9) > FROZEN_AFTER
        if frozen:
            # The stretch counts from the last time the choice named the action.
            run_start = max(t0, picked.get(r["gait"], t0)) if run_start is None else run_start
            f["frozen"] += 0.02
            if t - run_start > f["longest"][0]:
                f["longest"] = (t - run_start, run_start, r["gait"])
        elif chooses:
            run_start = None
        if chooses:
            prev = r
    f["minutes"] = max(1e-9, (t1 - t0) / 60)
    return f


def main(argv):
    if not argv or argv[0] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if argv else 2
    paths = list(debug_files(argv))
    if not paths:
        print("choices.py: no debug logs (*.jsonl) in %s" % " ".join(argv), file=sys.stderr)
        return 1
    all_f = [f for f in (figures(p) for p in paths) if f]
    print("%-9s %6s %6s %6s %6s %6s %8s %9s  %s" % ("player", "raw/m", "gait/m", "role/m", "tgt/m", "stop %",
                                                    "frozen", "frozen %", "longest frozen (s, from t, action)"))
    for f in sorted(all_f, key=lambda f: (f["side"], f["unum"])):
        m = f["minutes"]
        lg = f["longest"]
        print("%-9s %6.0f %6.1f %6.1f %6.1f %6.1f %7.1fs %8.1f%%  %.1f s from %.1f %s" % (
            "%s %d" % (f["side"], f["unum"]), f["raw"] / m, f["gait"] / m, f["role"] / m, f["target"] / m,
            100 * f["stopping"] / (60 * m),
            f["frozen"], 100 * f["frozen"] / (60 * m), lg[0], lg[1], lg[2]))
    m = sum(f["minutes"] for f in all_f)
    print("all       %6.0f %6.1f %6.1f %6.1f %6.1f %7.1fs %8.1f%%  longest %.1f s" % (
        sum(f["raw"] for f in all_f) / m, sum(f["gait"] for f in all_f) / m, sum(f["role"] for f in all_f) / m,
        sum(f["target"] for f in all_f) / m, 100 * sum(f["stopping"] for f in all_f) / (60 * m), sum(f["frozen"] for f in all_f),
        100 * sum(f["frozen"] for f in all_f) / (60 * m), max(f["longest"][0] for f in all_f)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
