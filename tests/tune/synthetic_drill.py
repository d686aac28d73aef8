#!/usr/bin/env python3
"""A drill with a known best, for the tuning loop's test: takes drill.py's
options and prints its row, scoring the parameter file by its distance from
TARGET (each coordinate in units of its target): the best is TARGET, score 0."""

import argparse
import json
import sys

TARGET = {"gait.fast.wY": 1.9, "gait.fast.Threshold": 2.2, "gait.fast.Gain": 1.45, "gait.fast.r": 0.87,
          "gait.fast.wX": 0.33, "gait.fast.gain": 0.052, "gait.FORWARD.cycle": 21}

p = argparse.ArgumentParser()
for opt in ("--key", "--seed", "--params", "--agent", "--drill", "--reps", "--time-limit", "--build-dir"):
    p.add_argument(opt)
a = p.parse_args()
values = {}
with open(a.params) as f:
    for line in f:
        body = line.split("#", 1)[0].split()
        if len(body) == 2:
            values[body[0]] = float(body[1])
score = -sum(((values[n] - t) / t) ** 2 for n, t in TARGET.items())
print(json.dumps({"key": a.key, "seed": int(a.seed), "status": "ok", "score": score,
                  "results": [{"score": score}] * int(a.reps)}))
