#!/usr/bin/env python3
"""Many matches: a seeded batch on every core, on ssh hosts or as a Slurm job
array, with each figure's mean and confidence interval (scripts/batch.sh --help).

GNU parallel (or Slurm) schedules; scripts/batch_match.py plays one match and
prints its row; scripts/batch_report.py turns the rows into figures.
"""

import argparse
import concurrent.futures
import datetime
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import batch_report  # noqa: E402
import params_file  # noqa: E402
import play  # noqa: E402  (a match's options are checked as play.sh checks them)

BAD_INPUT = 2
MARK = "batch.json"  # a folder with this file is a batch
# Debian's python3 on every host: a python3 earlier on PATH may be a version
# manager's shim that costs a second a start.
PY = "/usr/bin/python3"
SLURM_ARRAY_MAX = 1000  # Slurm's default MaxArraySize is 1001


class BadInput(Exception):
    pass


class Stop(Exception):
    """The batch cannot go on (disk full, folder gone): one line, rows kept."""


# ---------------------------------------------------------------- options

def positive_int(name, text):
    if not re.fullmatch(r"[0-9]+", text or "") or int(text) < 1:
        raise BadInput("%s must be a whole number of at least 1, not '%s'" % (name, text))
    return int(text)


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise BadInput(message)


def parse(argv):
    p = Parser(prog="scripts/batch.sh", description="Play many seeded matches on fieldsim and sum them up.")
    p.add_argument("--matches", metavar="N", help="play seeds 1..N")
    p.add_argument("--seeds", metavar="A-B", help="play seeds A..B")
    p.add_argument("--jobs", metavar="J", help="matches at a time on each machine (default: one per core)")
    p.add_argument("--agent", metavar="PATH", help="agent build A (default build/kestravine)")
    p.add_argument("--vs", metavar="PATH", help="agent build B: each seed is played twice, sides swapped")
    p.add_argument("--params", metavar="FILE", help="parameter file for build A's agents (kestravine --params)")
    p.add_argument("--vs-params", metavar="FILE", help="parameter file for build B's: each seed twice, sides swapped")
    p.add_argument("--tactics", metavar="L[,R]", help="tactics of the left and right team (one value: both); "
                   "with --vs-tactics, build A's")
    p.add_argument("--vs-tactics", metavar="T", help="tactics of build B: each seed twice, sides swapped")
    p.add_argument("--out", metavar="DIR", help="results folder (default batches/<date-time>)")
    p.add_argument("--resume", metavar="DIR", help="play what is missing of this batch, or collect it")
    p.add_argument("--keep-logs", action="store_true", help="keep each match's log and viewer")
    p.add_argument("--time-limit", metavar="S", type=float, help="wall seconds a match may take (default 60 + 10 x length)")
    p.add_argument("--hosts", metavar="FILE", help="GNU parallel sshlogin file (':' is this machine)")
    p.add_argument("--check-hosts", metavar="FILE", help="only check that each host of FILE can play, and say so")
    p.add_argument("--check-only", action="store_true", help=argparse.SUPPRESS)
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build"), help=argparse.SUPPRESS)
    p.add_argument("--tasks", metavar="K", help="with --slurm: tasks in the job array (default one a match, at most %d)"
                   % SLURM_ARRAY_MAX)
    p.add_argument("--slurm", nargs=argparse.REMAINDER, metavar="SBATCH-OPTIONS",
                   help="run as a Slurm job array; what follows goes to sbatch")
    # The options of a match, as scripts/play.sh takes them.
    p.add_argument("--length", metavar="S", type=float, default=60, help="match length in simulated seconds (default 60)")
    p.add_argument("--agents", metavar="N", type=int, default=1, help="agents per team, 1 to 11 (default 1)")
    p.add_argument("--teams", metavar="A,B", default="Quorvane,Vireo", help="the two team names, left first")
    p.add_argument("--field", choices=["default", "competition"], default="default",
                   help="12 x 8 m (default) or the 30 x 20 m competition field")
    p.add_argument("--ball", metavar="X,Y", help="place the ball at the start: a kick drill")
    p.add_argument("--push", action="append", default=[], metavar="T,UNUM,SIDE,FX,FY,FZ",
                   help="push a robot at game time T: a get-up drill; repeatable")
    a = p.parse_args(argv)
    return a


def check(a):
    """Every bad input is found here, before anything is started."""
    if a.check_hosts:
        a.hosts = a.check_hosts
    if a.resume:
        if not os.path.isfile(os.path.join(a.resume, MARK)):
            raise BadInput("%s is not a batch folder (it has no %s)" % (a.resume, MARK))
        return
    if a.check_hosts:
        a.seed_list = []
    elif (a.matches is None) == (a.seeds is None):
        raise BadInput("say how many matches: --matches N or --seeds A-B")
    elif a.matches is not None:
        a.seed_list = list(range(1, positive_int("--matches", a.matches) + 1))
    else:
        m = re.fullmatch(r"([0-9]+)-([0-9]+)", a.seeds)
        if not m or int(m.group(1)) > int(m.group(2)):
            raise BadInput("--seeds must be A-B with whole numbers A <= B, not '%s'" % a.seeds)
        a.seed_list = list(range(int(m.group(1)), int(m.group(2)) + 1))
    if a.jobs is not None:
        a.jobs = positive_int("--jobs", a.jobs)
    if a.tasks is not None:
        a.tasks = positive_int("--tasks", a.tasks)
        if a.slurm is None:
            raise BadInput("--tasks goes with --slurm")
    # A match's options are refused in the words play.sh uses.
    problem = play.match_option_problem(a.length, a.agents, a.teams, a.ball, a.push)
    if problem:
        raise BadInput(problem)
    if a.time_limit is not None and a.time_limit <= 0:
        raise BadInput("--time-limit must be more than 0")
    a.build_dir = os.path.abspath(a.build_dir)
    default_agent = os.path.join(a.build_dir, "kestravine")
    a.agent = os.path.abspath(a.agent) if a.agent else default_agent
    a.vs = os.path.abspath(a.vs) if a.vs else None
    for path in [a.agent] + ([a.vs] if a.vs else []):
        if a.check_only and path == default_agent:
            continue  # not built yet: batch.sh builds it next
        if not os.path.isfile(path):
            raise BadInput("agent build %s does not exist" % path)
        if not os.access(path, os.X_OK):
            raise BadInput("agent build %s is not executable" % path)
    check_builds(a, default_agent)
    if a.hosts is not None:
        try:
            with open(a.hosts) as f:
                lines = [l.strip() for l in f if l.strip() and not l.lstrip().startswith("#")]
        except OSError as e:
            raise BadInput("cannot read the hosts file %s: %s" % (a.hosts, e.strerror))
        if not lines:
            raise BadInput("the hosts file %s names no host" % a.hosts)
        a.host_lines = lines
    if a.slurm is not None and a.hosts is not None:
        raise BadInput("--hosts and --slurm do not go together: Slurm places the matches itself")
    if a.slurm is not None and shutil.which("sbatch") is None:
        raise BadInput("--slurm needs sbatch, which is not installed here (Debian: slurm-wlm)")
    if a.out and play.out_problem(a.out):
        raise BadInput(play.out_problem(a.out))
    if a.out and os.path.exists(a.out):
        if not os.path.isdir(a.out):
            raise BadInput("%s exists and is not a folder" % a.out)
        if os.path.isfile(os.path.join(a.out, MARK)):
            raise BadInput("%s already holds a batch: go on with --resume %s, or choose another --out" % (a.out, a.out))
        if os.listdir(a.out):
            raise BadInput("%s exists and is not a batch folder; choose another --out" % a.out)


TACTICS = r"[A-Za-z0-9_-]{1,40}"   # a tactics name goes onto the agents' command line


def check_builds(a, default_agent):
    """What each build's agents get besides their binary: a parameter file
    (--params, --vs-params) and tactics (--tactics, --vs-tactics). Sets
    a.paired, a.build_args (by build label) and a.side_args (by side)."""
    a.paired = bool(a.vs or a.vs_params or a.vs_tactics)
    a.build_args = {"A": [], "B": []}
    a.side_args = {"left": [], "right": []}
    a.param_files = []
    for opt, path, label in (("--params", a.params, "A"), ("--vs-params", a.vs_params, "B")):
        if path is None:
            continue
        path = os.path.abspath(path)
        agent = (a.vs or a.agent) if label == "B" else a.agent
        if not (a.check_only and agent == default_agent):   # not built yet: checked again after the build
            try:
                params_file.read(path, params_file.table(agent))
            except params_file.BadParams as e:
                raise BadInput("%s: %s" % (opt, e))
        elif not os.path.isfile(path):
            raise BadInput("%s: the parameter file %s does not exist" % (opt, path))
        a.build_args[label].append("--params=" + path)
        a.param_files.append(path)
    if a.tactics is not None:
        names = a.tactics.split(",")
        if len(names) > 2 or not all(re.fullmatch(TACTICS, t) for t in names):
            raise BadInput("--tactics must be T or L,R with names of letters, digits, '_' and '-', not '%s'" % a.tactics)
        if a.vs_tactics is not None and len(names) != 1:
            raise BadInput("with --vs-tactics, --tactics gives build A's tactics: one name, not '%s'" % a.tactics)
        if len(names) == 1 or a.vs_tactics is not None:
            a.build_args["A"].append("--tactics=" + names[0])
            if a.vs_tactics is None:
                a.build_args["B"].append("--tactics=" + names[0])
        else:
            a.side_args["left"].append("--tactics=" + names[0])
            a.side_args["right"].append("--tactics=" + names[1])
    if a.vs_tactics is not None:
        if not re.fullmatch(TACTICS, a.vs_tactics):
            raise BadInput("--vs-tactics must be a name of letters, digits, '_' and '-', not '%s'" % a.vs_tactics)
        a.build_args["B"].append("--tactics=" + a.vs_tactics)
    # Build B without --vs-params runs the written values.
    if a.paired and not a.vs:
        a.vs = a.agent   # the same binary on both sides, told apart by its options


def build_label(path, args):
    return " ".join([path] + args)


# ---------------------------------------------------------------- the batch on disk

def new_batch(a):
    out = a.out
    if not out:
        stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
        out = os.path.join(ROOT, "batches", stamp)
        n = 1
        while os.path.exists(out):  # two batches started in the same second
            n += 1
            out = os.path.join(ROOT, "batches", "%s-%d" % (stamp, n))
    out = os.path.abspath(out)
    os.makedirs(out, exist_ok=True)
    play = ["--length", "%g" % a.length, "--agents", str(a.agents), "--teams", a.teams, "--field", a.field]
    if a.ball:
        play.append("--ball=" + a.ball)
    for push in a.push:
        play += ["--push", push]
    jobs = []
    for seed in a.seed_list:
        if a.paired:
            jobs.append({"key": "s%d-AB" % seed, "seed": seed, "builds": ["A", "B"], "agents": [a.agent, a.vs]})
            jobs.append({"key": "s%d-BA" % seed, "seed": seed, "builds": ["B", "A"], "agents": [a.vs, a.agent]})
        else:
            jobs.append({"key": "s%d" % seed, "seed": seed, "builds": ["A", "A"], "agents": [a.agent, a.agent]})
    batch = {"created": datetime.datetime.now().isoformat(timespec="seconds"), "root": ROOT, "build_dir": a.build_dir,
             "builds": {"A": a.agent, "B": a.vs} if a.paired else {"A": a.agent}, "paired": a.paired,
             "build_args": a.build_args, "side_args": a.side_args, "param_files": a.param_files,
             "play": play, "length": a.length, "agents": a.agents, "jobs_per_host": a.jobs,
             "time_limit": a.time_limit or 60 + 10 * a.length, "keep_logs": a.keep_logs,
             "hosts": getattr(a, "host_lines", None),
             "engine": "slurm" if a.slurm is not None else "parallel", "sbatch": a.slurm, "tasks": a.tasks,
             "jobs": jobs}
    write_json(os.path.join(out, MARK), batch)
    return out, batch


def write_json(path, data):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump(data, f, indent=1)
        f.write("\n")
    os.replace(tmp, path)


def match_command(batch, out, python=PY):
    """The per-match command, the same for every engine; GNU parallel fills in
    the job's columns ({1} key, {2} seed, {3} builds, {4} agents). A batch of
    another kind of job (scripts/tune.py's drills) brings its own command."""
    if batch.get("command"):
        return [python] + batch["command"]
    cmd = [python, os.path.join(batch["root"], "scripts", "batch_match.py"),
           "--key", "{1}", "--seed", "{2}", "--builds", "{3}", "--agent-paths", "{4}",
           "--time-limit", "%g" % batch["time_limit"], "--build-dir", batch["build_dir"]]
    if batch["keep_logs"]:
        cmd += ["--keep-logs", os.path.join(out, "logs")]
    extra = {k: v for k, v in list(batch.get("build_args", {}).items()) + list(batch.get("side_args", {}).items()) if v}
    if extra:
        cmd += ["--agent-args", json.dumps(extra, sort_keys=True)]
    return cmd + ["--"] + batch["play"]


def job_columns(job):
    return [job["key"], str(job["seed"]), ",".join(job["builds"]), ",".join(job["agents"])]


def rows_on_disk(out):
    """Every finished match's row: parallel's result files and the Slurm
    tasks' row files. A later row of a key wins."""
    rows = {}
    for sub in ("results", "rows"):
        folder = os.path.join(out, sub)
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if "." in name:
                continue
            try:
                with open(os.path.join(folder, name)) as f:
                    for line in f:
                        line = line.strip()
                        if line.startswith("{"):
                            try:
                                row = json.loads(line)
                            except ValueError:
                                continue
                            rows[row.get("key", name)] = row
            except OSError:
                continue
    return rows


def joblog(out):
    """GNU parallel's job log: key -> (exit value, signal, host)."""
    done = {}
    try:
        with open(os.path.join(out, "joblog.tsv")) as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if len(parts) >= 9 and parts[0] != "Seq":
                    key = parts[8].split(" --key ", 1)[-1].split(" ", 1)[0].strip("'")
                    done[key] = (int(parts[6]), int(parts[7]), parts[1])
    except OSError:
        pass
    return done


# ---------------------------------------------------------------- progress

class Progress:
    def __init__(self, total, slots, already):
        self.total, self.slots, self.already = total, slots, already
        self.start = time.monotonic()
        self.tty = sys.stderr.isatty()
        self.last_line = 0.0

    def show(self, rows, final=False, running=None):
        done = len(rows)
        failed = sum(1 for r in rows.values() if r.get("status") != "ok")
        remaining = self.total - done
        if running is None:
            running = min(self.slots, remaining)
        new = done - self.already
        elapsed = time.monotonic() - self.start
        eta = "%ds" % round(elapsed / new * remaining) if new > 0 and remaining else "?" if remaining else "0s"
        width = 30
        fill = int(width * done / self.total) if self.total else width
        line = "[%s%s] %d/%d done, %d failed, %d running, about %s left" % (
            "#" * fill, "." * (width - fill), done, self.total, failed, running, eta)
        if self.tty:
            sys.stderr.write("\r" + line + ("\n" if final else ""))
            sys.stderr.flush()
        elif final or time.monotonic() - self.last_line >= 10:
            sys.stderr.write(line + "\n")
            self.last_line = time.monotonic()


# ---------------------------------------------------------------- engines

def check_hosts(batch, host_lines):
    """Asks every host, through parallel, whether it can play (the checkout,
    fieldsim and both agent builds there). Returns the usable sshlogins and a
    line per host that cannot."""
    probe = [os.path.join(batch["root"], "scripts", "batch_match.py"), "--check",
             "--agent-paths", ",".join(sorted(set(batch["builds"].values()))),
             "--build-dir", batch["build_dir"]]
    def ask(line):
        try:
            proc = subprocess.run(["parallel", "--will-cite", "--nonall", "-S", line, "-q", PY] + probe,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
        except subprocess.TimeoutExpired:
            return line, None, "no answer within 120 s"
        said = (proc.stdout.strip().splitlines() or [""])[-1]
        if proc.returncode == 0 and said.startswith("ok "):
            return line, int(said.split()[2]), None
        return line, None, (proc.stderr.strip().splitlines() or ["cannot be reached"])[-1]

    good, bad = [], []
    # All hosts at once: a cluster's worth of ssh time-outs would add up.
    with concurrent.futures.ThreadPoolExecutor(max_workers=16) as pool:
        for line, cores, why in pool.map(ask, host_lines):
            if why is None:
                good.append((line, cores))
            else:
                bad.append({"host": line, "why": why})
    return good, bad


def run_parallel(batch, out, todo, prog):
    # Only what has no row yet: a match that finished just as the batch was
    # interrupted has its row but may lack its job-log line, and is not played
    # again. The job log of every run is kept, one after another.
    jobs_file = os.path.join(out, "jobs.tsv")
    with open(jobs_file, "w") as f:
        for job in todo:
            f.write("\t".join(job_columns(job)) + "\n")
    cmd = ["parallel", "--will-cite", "--colsep", "\t", "-a", jobs_file, "--joblog", "+" + os.path.join(out, "joblog.tsv"),
           "--results", os.path.join(out, "results", "{1}"), "--retries", "2",
           # A backstop: the match command keeps its own time limit.
           "--timeout", "%d" % (2 * batch["time_limit"] + 60)]
    if batch.get("jobs_per_host"):
        cmd += ["-j", str(batch["jobs_per_host"])]
    if batch.get("usable_hosts") is not None:
        hosts_file = os.path.join(out, "hosts")
        with open(hosts_file, "w") as f:
            f.write("\n".join(batch["usable_hosts"]) + "\n")
        cmd += ["--sshloginfile", hosts_file]
        # The parameter files go to each host, to the same path, before its first job.
        for path in batch.get("param_files", []):
            cmd += ["--basefile", path]
        if batch.get("command"):
            cmd += ["--transferfile", "{3}"]
    cmd += ["-q"] + match_command(batch, out)
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=open(os.path.join(out, "parallel.err"), "a"))
    interrupted, written = False, -1
    while True:
        try:
            while proc.poll() is None:
                if not os.path.isdir(out):
                    stop_parallel(proc)
                    raise Stop("the batch folder %s has gone; nothing more is written" % out)
                rows = rows_on_disk(out)
                if len(rows) != written:
                    # matches.csv grows as matches end, so a batch that is
                    # killed outright still leaves its table.
                    try:
                        write_table(batch, out, rows)
                    except OSError as e:
                        stop_parallel(proc)
                        raise Stop("cannot write %s: %s; the rows written before are kept" % (
                            os.path.join(out, "matches.csv"), e.strerror))
                    written = len(rows)
                prog.show(rows)
                time.sleep(0.2)
            break
        except KeyboardInterrupt:
            # Ctrl-C reaches parallel and the matches too; a signal to this
            # process alone is passed on. Finished rows stay.
            interrupted = True
            stop_parallel(proc)
    return interrupted


def write_table(batch, out, rows):
    keys = [j["key"] for j in batch["jobs"]]
    batch_report.write_csv(os.path.join(out, "matches.csv"), [rows[k] for k in keys if k in rows])


def stop_parallel(proc):
    if proc.poll() is None:
        try:
            proc.send_signal(signal.SIGINT)
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        except KeyboardInterrupt:
            pass


def run_slurm(batch, out, todo, prog):
    """Submits the missing matches as one job array (unless an array of this
    batch is still queued or running), then follows it until it ends."""
    state = batch.setdefault("slurm", {})
    job_id = state.get("job_id")
    if job_id and slurm_active(job_id):
        print("following Slurm job %s; results: %s" % (job_id, out))
    else:
        if not todo:
            return False
        keys = [j["key"] for j in todo]
        tasks = min(len(keys), batch.get("tasks") or SLURM_ARRAY_MAX, SLURM_ARRAY_MAX)
        with open(os.path.join(out, "slurm-jobs.tsv"), "w") as f:
            for j in todo:
                f.write("\t".join(job_columns(j)) + "\n")
        os.makedirs(os.path.join(out, "rows"), exist_ok=True)
        os.makedirs(os.path.join(out, "slurm"), exist_ok=True)
        script = os.path.join(out, "slurm-task.sh")
        with open(script, "w") as f:
            f.write(slurm_task_script(batch, out, tasks))
        os.chmod(script, 0o755)
        cmd = ["sbatch", "--parsable", "--job-name", "quorvane-batch", "--array", "0-%d" % (tasks - 1),
               "--output", os.path.join(out, "slurm", "task-%a.out"), "--chdir", out] + (batch.get("sbatch") or []) + [script]
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if proc.returncode != 0:
            raise Stop("sbatch refused the job array, nothing was started: " + (proc.stderr.strip().splitlines() or ["no reason given"])[-1])
        job_id = proc.stdout.strip().split(";")[0]
        state["job_id"] = job_id
        write_json(os.path.join(out, MARK), batch)
        print("Slurm job %s: %d tasks for %d matches; results: %s" % (job_id, tasks, len(keys), out))
    sys.stdout.flush()
    try:
        while True:
            tasks = slurm_tasks(job_id)
            if tasks is None:
                break
            if not os.path.isdir(out):
                raise Stop("the batch folder %s has gone; nothing more is written" % out)
            prog.show(rows_on_disk(out), running=tasks)
            time.sleep(1)
    except KeyboardInterrupt:
        print("\nthe job array goes on in Slurm; collect it later with: scripts/batch.sh --resume %s" % out)
        return True
    return False


def slurm_task_script(batch, out, tasks):
    """Task i plays every match whose line number is i modulo the task count,
    one after another, each with the per-match command."""
    cmd = " ".join(shell_quote(w) for w in match_command(batch, out))
    for i, col in enumerate(("key", "seed", "builds", "agents"), start=1):
        cmd = cmd.replace(shell_quote("{%d}" % i), '"$%s"' % col)
    return """#!/bin/sh
# One task of a batch's Slurm job array (written by scripts/batch.py).
n=0
while IFS="$(printf '\\t')" read -r key seed builds agents; do
  if [ $((n %% %d)) -eq "$SLURM_ARRAY_TASK_ID" ]; then
    %s < /dev/null > "%s/rows/$key.part" && mv "%s/rows/$key.part" "%s/rows/$key"
  fi
  n=$((n + 1))
done < "%s/slurm-jobs.tsv"
""" % (tasks, cmd, out, out, out, out)


def shell_quote(w):
    return "'" + w.replace("'", "'\\''") + "'"


def slurm_tasks(job_id):
    """How many tasks of the array run now; None once none is queued or running."""
    proc = subprocess.run(["squeue", "--noheader", "--array", "--jobs", job_id, "--format", "%t"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    states = proc.stdout.split() if proc.returncode == 0 else []
    return states.count("R") if states else None


def slurm_active(job_id):
    return slurm_tasks(job_id) is not None


# ---------------------------------------------------------------- main

def main(argv):
    try:
        a = parse(argv)
        check(a)
    except BadInput as e:
        sys.stderr.write("batch: %s\n" % e)
        return BAD_INPUT
    if a.check_only:
        return 0
    try:
        return run(a)
    except Stop as e:
        sys.stderr.write("\nbatch: %s\n" % e)
        return 1
    except OSError as e:
        sys.stderr.write("\nbatch: cannot write %s: %s; the rows written so far are kept\n" % (
            e.filename or "the results", e.strerror))
        return 1


def run_check_hosts(a):
    builds = {"A": a.agent, "B": a.vs} if a.vs else {"A": a.agent}
    good, bad = check_hosts({"root": ROOT, "build_dir": a.build_dir, "builds": builds}, a.host_lines)
    for line, cores in good:
        print("ok: %s (%d cores)" % (line, cores))
    for b in bad:
        print("cannot play: %s: %s" % (b["host"], b["why"]))
    return 0 if not bad else 1


def run(a):
    if a.check_hosts:
        return run_check_hosts(a)
    if a.resume:
        out = os.path.abspath(a.resume)
        with open(os.path.join(out, MARK)) as f:
            batch = json.load(f)
    else:
        out, batch = new_batch(a)
    keys = [j["key"] for j in batch["jobs"]]
    rows = rows_on_disk(out)
    todo = [j for j in batch["jobs"] if j["key"] not in rows]
    slots = batch.get("jobs_per_host") or os.cpu_count() or 1
    if batch["engine"] == "parallel" and batch.get("hosts"):
        good, bad = check_hosts(batch, batch["hosts"])
        for b in bad:
            sys.stderr.write("host %s cannot play: %s\n" % (b["host"], b["why"]))
        if not good:
            raise Stop("no host of %s can play; nothing was started" % ", ".join(batch["hosts"]))
        batch["usable_hosts"] = [g[0] for g in good]
        batch["unusable_hosts"] = bad
        slots = sum(batch.get("jobs_per_host") or g[1] for g in good)
        write_json(os.path.join(out, MARK), batch)
    print("batch of %d matches in %s" % (len(keys), out))
    sys.stdout.flush()
    prog = Progress(len(keys), slots, len(rows))
    interrupted = False
    if todo or batch["engine"] == "slurm":

        def on_term(signum, frame):
            raise KeyboardInterrupt

        signal.signal(signal.SIGTERM, on_term)
        if batch["engine"] == "slurm":
            interrupted = run_slurm(batch, out, todo, prog)
        else:
            interrupted = run_parallel(batch, out, todo, prog)
    rows = rows_on_disk(out)
    log = joblog(out)
    if not interrupted:
        # A match the engine gave up on (no host could play it) still gets a row.
        for job in batch["jobs"]:
            key = job["key"]
            if key not in rows and (batch["engine"] == "slurm" or key in log):
                why = "no host could play it" if log.get(key, (0,))[0] == 3 else "it left no row"
                rows[key] = {"key": key, "seed": job["seed"], "left_build": job["builds"][0],
                             "right_build": job["builds"][1], "left_agent": job["agents"][0],
                             "right_agent": job["agents"][1], "status": "failed: " + why,
                             "host": log.get(key, (0, 0, ""))[2]}
    for key, (_, _, login) in log.items():
        if key in rows and login not in ("", ":"):
            rows[key]["host"] = login.split()[-1]  # as the hosts file names it
    prog.show(rows, final=True)
    ordered = [rows[k] for k in keys if k in rows]
    write_table(batch, out, rows)
    if interrupted:
        print("interrupted: %d of %d matches played; play the rest with: scripts/batch.sh --resume %s" % (
            len(ordered), len(keys), out))
        return 130
    missing = [k for k in keys if k not in rows]
    summary = batch_report.summarise(batch, ordered)
    summary["unusable_hosts"] = batch.get("unusable_hosts", [])
    summary["missing"] = missing
    write_json(os.path.join(out, "summary.json"), summary)
    batch_report.write_html(os.path.join(out, "report.html"), batch, ordered, summary, out)
    print(batch_report.table(batch, summary))
    print("rows:    " + os.path.join(out, "matches.csv"))
    print("summary: " + os.path.join(out, "summary.json"))
    print("report:  " + os.path.join(out, "report.html"))
    if missing:
        print("%d matches not played yet; play them with: scripts/batch.sh --resume %s" % (len(missing), out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
