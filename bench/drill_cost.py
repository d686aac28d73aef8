#!/usr/bin/env python3
"""What a drill costs, timed as whole processes (not a test).

First one drill process of R repetitions alone (one core): its wall time and
CPU time over R is the cost of one drill, start-up and scoring included.
Then N drills as N / R processes through the batch runner's engine, J at a
time (GNU parallel on this machine, or with --slurm a job array on a Slurm
cluster): the wall time against N x one drill / J (1.00 is perfect sharing of
J cores), and the CPU time of everything the batch ran, per drill.

    bench/drill_cost.py [--drill sprint] [--drills 1000] [--reps 50] [--jobs 3] [--slurm]

--slurm starts the tests' one-node Slurm cluster (tests/batch/engines.py) with
J CPUs; run it inside a network namespace of its own:
tests/netns_run.sh /usr/bin/python3 bench/drill_cost.py --slurm
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
sys.path.insert(0, os.path.join(ROOT, "tests", "batch"))
import tune  # noqa: E402


def cpu_children():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--drill", default="sprint")
    p.add_argument("--drills", type=int, default=1000)
    p.add_argument("--reps", type=int, default=50)
    p.add_argument("--jobs", type=int, default=3)
    p.add_argument("--slurm", action="store_true")
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    a = p.parse_args()
    tmp = tempfile.mkdtemp(prefix="quorvane-drill-bench-")
    agent = os.path.join(a.build_dir, "kestravine")

    c0, t0 = cpu_children(), time.monotonic()
    out = subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "scripts", "drill.py"), "--drill", a.drill,
                          "--reps", str(a.reps), "--agent", agent, "--build-dir", a.build_dir],
                         stdout=subprocess.PIPE, text=True, check=True).stdout
    wall_one = (time.monotonic() - t0) / a.reps
    cpu_one = (cpu_children() - c0) / a.reps
    assert json.loads(out)["status"] == "ok", out

    env_note, daemons = "this machine", None
    state = {"reps": a.reps, "build_dir": a.build_dir, "jobs": a.jobs, "slurm": None, "drill": a.drill,
             "agent": agent, "hosts": None}
    if a.slurm:
        import engines
        daemons = engines.Daemons()
        os.environ.update(engines.start_slurm(daemons, os.path.join(tmp, "slurm"), cpus=a.jobs))
        state["slurm"] = ["--time=30"]
        state["jobs"] = None
        state["tasks"] = a.jobs   # one task a core, each running its share of the processes in turn
        env_note = "Slurm, one node of %d CPUs" % a.jobs
    procs = a.drills // a.reps
    jobs = [("d%d" % i, i + 1, "-") for i in range(procs)]
    try:
        c0, t0 = cpu_children(), time.monotonic()
        rows = tune.run_drills(state, os.path.join(tmp, "batch"), jobs, "drills")
        wall = time.monotonic() - t0
        cpu = cpu_children() - c0
    finally:
        if daemons:
            daemons.stop()
    ok = sum(1 for r in rows.values() if r.get("status") == "ok")
    tasks_cpu = sum(r.get("cpu_time", 0) for r in rows.values())
    print("drill %s, %d repetitions a process" % (a.drill, a.reps))
    print("one drill alone (1 core): %.3f s wall, %.3f s CPU" % (wall_one, cpu_one))
    print("%d drills (%d processes, %d ok) on %s, %d at a time: %.1f s wall; N x one / J = %.1f s; ratio %.2f"
          % (procs * a.reps, procs, ok, env_note, a.jobs, wall, procs * a.reps * wall_one / a.jobs,
             wall / (procs * a.reps * wall_one / a.jobs)))
    print("CPU per drill in the batch: %.3f s (the drills' own: %.3f s)" % (
        (cpu if not a.slurm else tasks_cpu) / (procs * a.reps), tasks_cpu / (procs * a.reps)))


if __name__ == "__main__":
    main()
