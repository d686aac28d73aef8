#!/usr/bin/env python3
"""What the batch runner costs, timed as whole processes (not a test).

Plays seeds 1..N one at a time exactly as scripts/play.sh does (scripts/play.py
--quiet --no-html --seed K), then the same seeds as one batch with J jobs, and
prints the sum of the single-match wall times, the batch's wall time, the
ratio of the batch to sum/J (1.00 is perfect sharing of J cores) and what the
batch adds per match; with --one-job also a batch of one job at a time,
whose difference to the sum is the runner's own cost per match.
--batch-args passes options to the batches: '--hosts FILE' or '--slurm' time
the ssh and Slurm paths the same way (an sshd or a Slurm cluster of your own;
tests/batch/engines.py starts either on loopback).

    bench/batch_overhead.py [--matches 40] [--jobs 2] [--length 60] [--one-job] [--batch-args ARGS]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def timed(cmd):
    t = time.monotonic()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.monotonic() - t


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--matches", type=int, default=40)
    p.add_argument("--jobs", type=int, default=2)
    p.add_argument("--length", default="60")
    p.add_argument("--one-job", action="store_true")
    p.add_argument("--slots", type=int, help="matches at a time in all (default --jobs; with --hosts, jobs x hosts)")
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    p.add_argument("--batch-args", default="", help="more options for the batches, e.g. '--hosts FILE' or '--slurm'")
    a = p.parse_args()
    tmp = tempfile.mkdtemp(prefix="quorvane-batch-bench-")
    singles = []
    for seed in range(1, a.matches + 1):
        singles.append(timed([sys.executable, os.path.join(ROOT, "scripts", "play.py"), "--quiet", "--no-html",
                              "--seed", str(seed), "--length", a.length, "--build-dir", a.build_dir,
                              "--out", os.path.join(tmp, "single-%d" % seed)]))
    total = sum(singles)

    def batch(jobs, name):
        return timed(["/usr/bin/python3", os.path.join(ROOT, "scripts", "batch.py"), "--matches", str(a.matches),
                      "--jobs", str(jobs), "--length", a.length, "--build-dir", a.build_dir,
                      "--out", os.path.join(tmp, name)] + a.batch_args.split())

    wall = batch(a.jobs, "batch")
    slots = a.slots or a.jobs
    print("%d matches of %s s, one at a time: %.1f s in all (%.2f s a match, %.2f to %.2f)" % (
        a.matches, a.length, total, total / a.matches, min(singles), max(singles)))
    print("as one batch, %d at a time: %.1f s = %.3f x (sum / %d); %.3f s a match beyond sum / %d" % (
        slots, wall, wall / (total / slots), slots, (wall - total / slots) / a.matches, slots))
    if a.one_job:
        one = batch(1, "batch-one-job")
        print("as one batch with 1 job: %.1f s: the runner adds %.3f s a match" % (one, (one - total) / a.matches))
    print("folders: " + tmp)


if __name__ == "__main__":
    main()
