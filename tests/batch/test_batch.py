#!/usr/bin/env python3
"""The batch runner (scripts/batch.sh) on real matches and real engines.

    test_batch.py CASE --build-dir DIR

CASE: six (rows, summary, report in Chromium, repeatable, two batches side by
side), vs (two builds compared, the verdict), failures (retries, Ctrl-C and
--resume), bad_input (one line, status 2, nothing started), match_options
(play.sh and batch.sh refuse a match's bad options alike), intervals (made-up
rows: intervals in range, the verdict's words), ssh (a real sshd) or slurm (a
real one-node cluster), disk (a full disk). Exit 77 (skipped) where an engine is missing.
"""

import argparse
import csv
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import engines  # noqa: E402

PY = "/usr/bin/python3"  # Debian's, with Debian's scipy and matplotlib
SKIP = 77
SHORT = ["--length", "8"]  # game seconds: a few tenths of a second of wall time each
failures = []


def expect(cond, what):
    if not cond:
        failures.append(what)
        print("FAILED: " + what)
    return cond


def batch(args, build, env=None, **kw):
    return subprocess.run([PY, os.path.join(ROOT, "scripts", "batch.py"), "--build-dir", build] + args,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env, **kw)


def rows(out):
    with open(os.path.join(out, "matches.csv")) as f:
        return list(csv.DictReader(f))


def summary(out):
    with open(os.path.join(out, "summary.json")) as f:
        return json.load(f)


def no_leftovers(tmp):
    """No fieldsim or agent of this test's batches is still running: each
    match's log folder lies under the test's own TMPDIR."""
    time.sleep(0.5)
    r = subprocess.run(["pgrep", "-f", "fieldsim.*--log %s" % tmp], stdout=subprocess.PIPE, text=True)
    return expect(not r.stdout.strip(), "processes left running: " + r.stdout.strip())


def slowed_agent(tmp, build):
    """Build B for the comparison: the same agent, stopped for 1.1 s now and
    then, so that fieldsim's 1 s lock-step deadline passes it by."""
    path = os.path.join(tmp, "slowed-kestravine")
    with open(path, "w") as f:
        f.write("""#!/bin/sh
"%s" "$@" &
pid=$!
trap 'kill -INT $pid 2>/dev/null' INT TERM
while kill -0 $pid 2>/dev/null; do
  sleep 0.03; kill -STOP $pid 2>/dev/null; sleep 1.1; kill -CONT $pid 2>/dev/null
done
wait $pid
""" % os.path.join(build, "kestravine"))
    os.chmod(path, 0o755)
    return path


# ---------------------------------------------------------------- cases

def case_six(build, tmp):
    """Six matches, two at a time: six rows, a summary that agrees with them,
    a report with its plots; the same seeds in a second batch at the same
    time (keeping its logs) give the same rows, wall time and host aside."""
    outs = [os.path.join(tmp, "first"), os.path.join(tmp, "second")]
    procs = [subprocess.Popen([PY, os.path.join(ROOT, "scripts", "batch.py"), "--build-dir", build, "--matches", "6",
                               "--jobs", "2", "--out", o] + SHORT + keep, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True) for o, keep in zip(outs, ([], ["--keep-logs"]))]
    results = [p.communicate() + (p.returncode,) for p in procs]
    for (out, err, code), o in zip(results, outs):
        if not expect(code == 0, "batch in %s ended with %d: %s" % (o, code, err[-500:])):
            return
    first, second = rows(outs[0]), rows(outs[1])
    expect(len(first) == 6 and [r["seed"] for r in first] == [str(s) for s in range(1, 7)],
           "six rows, seeds 1 to 6: %s" % [r["seed"] for r in first])
    expect(all(r["status"] == "ok" for r in first), "every match ok")
    strip = lambda rs: [{k: v for k, v in r.items() if k not in ("wall_time", "host")} for r in rs]
    expect(strip(first) == strip(second), "the same seeds give the same rows")
    s = summary(outs[0])
    expect(s["ok"] == 6 and s["failed"] == 0, "summary counts six ok")
    for side in ("left", "right"):
        for fig in ("falls", "walked", "touches", "late"):
            got = s["groups"][side]["figures"][fig]
            want = sum(float(r["%s_%s" % (side, fig)]) for r in first) / 6
            expect(got["n"] == 6 and abs(got["mean"] - want) < 1e-9, "%s %s mean %s, rows say %s" % (side, fig, got, want))
            expect(got["low"] <= got["mean"] <= got["high"], "%s %s interval holds its mean" % (side, fig))
    gd = s["groups"]["left"]["figures"]["goal_diff"]
    expect(abs(gd["mean"] - sum(int(r["goal_diff"]) for r in first) / 6) < 1e-9, "goal difference agrees")
    res = s["groups"]["left"]["results"]
    expect(sum(res[k]["k"] for k in ("win", "draw", "loss")) == 6, "results add up to six")
    expect(all(0 <= res[k]["low"] <= res[k]["rate"] <= res[k]["high"] <= 1 for k in res), "Wilson intervals hold")
    expect("6 matches: 6 ok, 0 failed" in results[0][0], "the table is printed")
    with open(os.path.join(outs[1], "report.html")) as f:
        page = f.read()
    viewers = [os.path.join(outs[1], "logs", "s%d" % k, "match.html") for k in range(1, 7)]
    expect(all(os.path.isfile(v) for v in viewers) and all("href='logs/s%d/match.html'" % k in page
                                                           for k in range(1, 7)),
           "with --keep-logs each match's viewer is kept and linked")
    expect(not os.path.exists(os.path.join(outs[0], "logs")), "without it no log is kept")
    browser_check(os.path.join(outs[1], "report.html"), tmp)
    no_leftovers(tmp)


def browser_check(report, tmp):
    node, chromium = shutil.which("node"), os.environ.get("CHROMIUM") or shutil.which("chromium")
    browser = os.path.join(ROOT, "tests", "browser")
    if not (node and chromium and os.path.isdir(os.path.join(browser, "node_modules", "playwright-core"))):
        if shutil.which("npm") and node and chromium:
            subprocess.run(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"], cwd=browser)
    if not (node and chromium and os.path.isdir(os.path.join(browser, "node_modules", "playwright-core"))):
        print("browser check skipped: node, chromium or playwright-core missing")
        return
    r = subprocess.run([node, os.path.join(browser, "check_report.mjs"), chromium, report],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    print(r.stdout)
    expect(r.returncode == 0, "the report opens in Chromium with its plots")


def case_vs(build, tmp):
    """A against a build that misses replies: B's late replies show, in the
    right direction; a build against itself: every interval holds 0."""
    slow = slowed_agent(tmp, build)
    out = os.path.join(tmp, "vs")
    r = batch(["--matches", "3", "--jobs", "2", "--vs", slow, "--out", out, "--length", "6"], build)
    if not expect(r.returncode == 0, "vs batch: %s" % r.stderr[-500:]):
        return
    rs = rows(out)
    expect(len(rs) == 6 and {(x["left_build"], x["right_build"]) for x in rs} == {("A", "B"), ("B", "A")},
           "each seed twice, sides swapped")
    # Every seed shows B's stops; the paired figure is the mean of the seeds'
    # A - B (each seed's two matches averaged), inside its interval. Whether
    # three seeds also put the interval's top below 0 depends on how the
    # machine's load spaced B's stops, so that is not asked.
    diffs = {}
    for x in rs:
        a = "left" if x["left_build"] == "A" else "right"
        b = "right" if a == "left" else "left"
        diffs.setdefault(x["seed"], []).append(int(x[a + "_late"]) - int(x[b + "_late"]))
    per_seed = [sum(d) / len(d) for d in diffs.values()]
    late = summary(out)["paired"]["late"]
    expect(all(d < 0 for d in per_seed), "the slowed B is late more often than A in every seed: %s" % diffs)
    expect(late["n"] == 3 and abs(late["mean"] - sum(per_seed) / 3) < 1e-9
           and late["low"] <= late["mean"] <= late["high"] and late["mean"] < 0,
           "A has fewer late replies than the slowed B: %s against the rows' %s" % (late, per_seed))
    # The verdict: every figure whose paired interval excludes 0, strongest
    # evidence first, in words and as data.
    s = summary(out)
    v = s["verdict"]
    excluded = [f for f, m in s["paired"].items() if f != "goal_diff" and m["low"] is not None
                and not m["low"] <= 0 <= m["high"]]
    named = [d["figure"] for d in v["differences"]]
    strengths = [d["strength"] for d in v["differences"] if d["strength"] is not None]
    expect(sorted(named) == sorted(excluded) and strengths == sorted(strengths, reverse=True),
           "the verdict names each figure that differs, strongest first: %s, the intervals exclude 0 for %s"
           % ([(d["figure"], d["strength"]) for d in v["differences"]], excluded))
    if "late" in excluded:
        expect("replies late" in v["text"] and "more" in v["text"].split("replies late", 1)[1].split(",")[0],
               "the verdict says B replies late more often: " + v["text"])
    else:
        print("late replies' interval holds 0 over 3 seeds on this machine: %s" % s["paired"]["late"])
    expect(v["text"] in r.stdout and (bool(named) != v["text"].startswith("no difference shown in any figure")),
           "the verdict is printed: " + r.stdout[-300:])
    print("verdict: " + v["text"])
    same = os.path.join(tmp, "same")
    agent = os.path.join(build, "kestravine")
    r = batch(["--matches", "3", "--agent", agent, "--vs", agent, "--out", same] + SHORT, build)
    if not expect(r.returncode == 0, "self batch: %s" % r.stderr[-500:]):
        return
    for fig, m in summary(same)["paired"].items():
        if m["mean"] is not None and m["low"] is not None:
            expect(m["low"] <= 0 <= m["high"], "a build against itself: %s interval %s holds 0" % (fig, m))
    said = summary(same)["verdict"]
    expect(said["differences"] == [] and said["text"].startswith("no difference shown in any figure")
           and said["text"] in r.stdout, "a build against itself: no difference: %s" % said["text"])
    no_leftovers(tmp)


def case_failures(build, tmp):
    """Failing matches are played twice, then counted as failed; Ctrl-C keeps
    the finished rows and --resume plays each missing seed once."""
    quitter = os.path.join(tmp, "quitter")
    with open(quitter, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(quitter, 0o755)
    for name, args in (("quits", ["--matches", "1", "--vs", quitter] + SHORT),
                       ("slow", ["--matches", "2", "--time-limit", "1", "--length", "120"])):
        out = os.path.join(tmp, name)
        r = batch(args + ["--out", out], build)
        expect(r.returncode == 0, "%s: a batch with failed matches ends with status 0 (%d)" % (name, r.returncode))
        rs = rows(out)
        expect(rs and all(x["status"].startswith("failed: ") and x["attempts"] == "2" for x in rs),
               "%s: every match tried twice, then failed: %s" % (name, [(x["status"], x["attempts"]) for x in rs]))
        expect("%d failed" % len(rs) in r.stdout and summary(out)["failed"] == len(rs), name + ": failures counted")
    # Ctrl-C: the terminal signals the whole foreground group.
    out = os.path.join(tmp, "interrupted")
    p = subprocess.Popen([PY, os.path.join(ROOT, "scripts", "batch.py"), "--build-dir", build, "--matches", "8",
                          "--jobs", "2", "--out", out] + SHORT, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True, start_new_session=True)
    results = os.path.join(out, "results")
    engines.wait_for(lambda: os.path.isdir(results) and sum(
        1 for n in os.listdir(results) if "." not in n and os.path.getsize(os.path.join(results, n))) >= 2, 120,
        "two finished matches")
    os.killpg(p.pid, signal.SIGINT)
    stdout, _ = p.communicate(timeout=60)
    expect(p.returncode == 130, "Ctrl-C ends the batch with status 130 (%d)" % p.returncode)
    kept = rows(out)
    expect(2 <= len(kept) < 8, "finished rows are kept: %d" % len(kept))
    expect("--resume" in stdout, "it says how to go on")
    no_leftovers(tmp)
    r = batch(["--resume", out], build)
    expect(r.returncode == 0, "resume: %s" % r.stderr[-300:])
    rs = rows(out)
    expect(sorted(int(x["seed"]) for x in rs) == list(range(1, 9)), "every seed exactly once: %s" % [x["seed"] for x in rs])
    expect(all(x["status"] == "ok" for x in rs), "all ok after resume")
    after = [x for x in rs if x["key"] in {k["key"] for k in kept}]
    changed = [(k, a) for k, a in zip(kept, after) if k != a]
    expect(len(kept) == len(after) and not changed, "kept rows unchanged: %s" % [
        {c: (k[c], a[c]) for c in k if k[c] != a.get(c)} for k, a in changed])


def case_match_options(build, tmp):
    """The options of a match, refused by play.sh and batch.sh alike: the same
    words, one line, status 2, before anything is built or started."""
    a_file = os.path.join(tmp, "a-file")
    open(a_file, "w").close()
    table = [
        (["--length", "0"], "--length must be more than 0"),
        (["--length", "-5"], "--length must be more than 0"),
        (["--length", "abc"], "argument --length: invalid float value: 'abc'"),
        (["--agents", "12"], "--agents must be between 1 and 11"),
        (["--push", "1,1,up,0,0,0"], "--push must be T,UNUM,SIDE,FX,FY,FZ with SIDE left or right, not '1,1,up,0,0,0'"),
        (["--ball", "x,1"], "--ball must be X,Y in metres"),
        (["--teams", "Same,Same"], "--teams needs two different names, not 'Same' twice"),
        (["--teams", "One"], "--teams needs two names separated by a comma"),
        (["--out", os.path.join(a_file, "out")], "cannot write to --out %s: %s is not a folder"
         % (os.path.join(a_file, "out"), a_file)),
    ]
    commands = {"play": [os.path.join(ROOT, "scripts", "play.sh")],
                "batch": [os.path.join(ROOT, "scripts", "batch.sh"), "--matches", "1"]}
    for args, says in table:
        for name, cmd in commands.items():
            r = subprocess.run(cmd + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            lines = r.stderr.strip().splitlines()
            expect(r.returncode == 2 and len(lines) == 1 and lines[0].startswith(name + ": " + says) and not r.stdout,
                   "%s.sh %s: one line, status 2, '%s' (%d: %r)" % (name, " ".join(args), says, r.returncode, r.stderr))
    expect(not os.path.exists(os.path.join(a_file, "out")), "nothing written")
    # play.sh's own options, and the command line it builds for each agent.
    for args, says in ((["--tactics", "attack"], "--tactics must be team or defender"),
                       (["--tactics", "team,defender,team"], "--tactics must be team or defender"),
                       (["--debug"], "--debug needs --tactics team"),
                       (["--physics-threads", "0"], "--physics-threads must be between 1 and 64")):
        r = subprocess.run(commands["play"] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        expect(r.returncode == 2 and r.stderr.strip().startswith("play: " + says) and len(r.stderr.splitlines()) == 1,
               "play.sh %s: %r" % (" ".join(args), r.stderr))
    sys.path.insert(0, os.path.join(ROOT, "scripts"))
    import play
    for tactics, debug, want in (("team", False, [["--tactics=team"], ["--tactics=team"]]),
                                 ("defender,team", True, [["--tactics=defender"],
                                                          ["--tactics=team", "--debug-log=/m/debug/B-3.jsonl"]]),
                                 ("team", True, [["--tactics=team", "--debug-log=/m/debug/A-3.jsonl"],
                                                 ["--tactics=team", "--debug-log=/m/debug/.._x-3.jsonl"]]),
                                 (None, False, [[], []])):
        teams = "A,../x" if tactics == "team" and debug else "A,B"
        a = play.parse_args(["--teams", teams] + (["--tactics", tactics] if tactics else []) + (["--debug"] if debug else []))
        got = [play.agent_command(a, "/k", 5, team, side, 3, "/m")[3:] for side, team in enumerate(a.teams)]
        expect(got == want, "--tactics %s%s gives the agents %s, not %s" % (tactics, " --debug" * debug, got, want))


def case_bad_input(build, tmp):
    agent = os.path.join(build, "kestravine")
    not_exec = os.path.join(tmp, "not-executable")
    open(not_exec, "w").close()
    empty_hosts = os.path.join(tmp, "empty-hosts")
    with open(empty_hosts, "w") as f:
        f.write("# nobody\n\n")
    not_batch = os.path.join(tmp, "not-a-batch")
    os.makedirs(not_batch)
    open(os.path.join(not_batch, "notes.txt"), "w").close()
    no_sbatch = dict(os.environ, PATH="/nonexistent")
    table = [
        (["--matches", "0"], "--matches"),
        (["--matches", "-3"], "--matches"),
        (["--matches", "abc"], "--matches"),
        (["--matches", "2", "--jobs", "0"], "--jobs"),
        (["--matches", "2", "--frobnicate"], "unrecognized"),
        (["--matches", "2", "--agent", os.path.join(tmp, "nowhere")], "does not exist"),
        (["--matches", "2", "--vs", not_exec], "not executable"),
        (["--matches", "2", "--hosts", empty_hosts], "names no host"),
        (["--matches", "2", "--hosts", os.path.join(tmp, "no-such-file")], "cannot read"),
        (["--matches", "2", "--out", not_batch], "not a batch"),
        (["--seeds", "5-2"], "--seeds"),
        (["--matches", "2", "--ball", "x,1"], "--ball"),
        (["--matches", "2", "--tasks", "3"], "--slurm"),
        (["--matches", "2", "--push", "1,1,up,0,0,1"], "--push"),
        (["--resume", not_batch], "not a batch"),
    ]
    for args, says in table:
        r = batch(args, build)
        lines = r.stderr.strip().splitlines()
        expect(r.returncode == 2 and len(lines) == 1 and says in lines[0] and not r.stdout,
               "%s: one line, status 2 (%d: %r)" % (" ".join(args), r.returncode, r.stderr))
    r = subprocess.run([PY, os.path.join(ROOT, "scripts", "batch.py"), "--build-dir", build, "--matches", "2",
                        "--slurm"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=no_sbatch)
    expect(r.returncode == 2 and "sbatch" in r.stderr and len(r.stderr.strip().splitlines()) == 1,
           "--slurm without sbatch: %r" % r.stderr)
    expect(os.listdir(not_batch) == ["notes.txt"], "nothing written into a folder that is not a batch")
    # The real command refuses before it builds or starts anything.
    r = subprocess.run([os.path.join(ROOT, "scripts", "batch.sh"), "--matches", "abc"], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True)
    expect(r.returncode == 2 and r.stderr.strip() == "batch: --matches must be a whole number of at least 1, not 'abc'",
           "batch.sh: %r" % r.stderr)
    expect(os.path.isfile(agent), "the agent is built")


def case_ssh(build, tmp):
    if engines.missing(["sshd", "ssh", "ssh-keygen", "parallel"]) and engines.missing(["/usr/sbin/sshd"]):
        print("skipped: openssh-server is not installed (scripts/setup.sh --tests installs it)")
        return SKIP
    d = engines.Daemons()
    try:
        login = engines.start_sshd(d, tmp)
        hosts = os.path.join(tmp, "hosts")
        dead = "ssh -p %d -o BatchMode=yes -o ConnectTimeout=3 nobody@127.0.0.1" % engines.free_port()
        with open(hosts, "w") as f:
            f.write(":\n%s\n%s\n" % (login, dead))
        out = os.path.join(tmp, "over-ssh")
        r = batch(["--matches", "6", "--jobs", "1", "--hosts", hosts, "--out", out] + SHORT, build)
        if not expect(r.returncode == 0, "ssh batch: %s" % r.stderr[-800:]):
            return
        rs = rows(out)
        expect(len(rs) == 6 and all(x["status"] == "ok" for x in rs), "six matches played")
        where = {x["host"] for x in rs}
        expect("%s@127.0.0.1" % os.environ.get("USER", "root") in where or any("127.0.0.1" in h for h in where),
               "some matches over ssh: %s" % where)
        s = summary(out)
        expect([h["host"] for h in s["unusable_hosts"]] == [dead], "the host that cannot be reached is named")
        expect(dead in r.stdout + r.stderr, "and said")
        r = batch(["--check-hosts", hosts], build)
        said = r.stdout.splitlines()
        expect(r.returncode == 1 and said[:2] == ["ok: : (%d cores)" % os.cpu_count(),
                                                   "ok: %s (%d cores)" % (login, os.cpu_count())]
               and said[2].startswith("cannot play: " + dead), "--check-hosts says which host can play: %r" % said)
    finally:
        d.stop()


def case_slurm(build, tmp):
    if engines.missing(["munged", "slurmctld", "slurmd", "sbatch", "squeue", "sinfo"]):
        print("skipped: slurm-wlm or munge is not installed (scripts/setup.sh --tests installs them)")
        return SKIP
    d = engines.Daemons()
    try:
        env = engines.start_slurm(d, os.path.join(tmp, "slurm"))
        out = os.path.join(tmp, "on-slurm")
        r = batch(["--matches", "5", "--tasks", "2", "--out", out] + SHORT + ["--slurm", "--time=10"], build, env=env)
        if not expect(r.returncode == 0, "slurm batch: %s %s" % (r.stdout[-500:], r.stderr[-800:])):
            return
        expect("Slurm job" in r.stdout and out in r.stdout, "it prints the job id and where the results go")
        rs = rows(out)
        expect(len(rs) == 5 and all(x["status"] == "ok" for x in rs), "five matches in two tasks: %s" %
               [x["status"] for x in rs])
        expect(len(os.listdir(os.path.join(out, "slurm"))) == 2, "two tasks ran")
        # A finished array is collected again by --resume, with nothing to play.
        r = batch(["--resume", out], build, env=env)
        expect(r.returncode == 0 and len(rows(out)) == 5, "resume collects: %s" % r.stderr[-300:])
    finally:
        d.stop()


def case_disk(build, tmp):
    """A disk that fills up mid-batch: one line, status 1, the table written
    before stays whole. The disk is a tmpfs in a mount namespace of the test's
    own, filled to the last byte once the first row is on it: what the batch
    writes before that grows with the checkout's path, so no fixed margin would
    hold everywhere."""
    if subprocess.run(["unshare", "-m", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        print("skipped: no private mount namespaces here")
        return SKIP
    small = os.path.join(tmp, "small")
    os.makedirs(small)
    script = """mount -t tmpfs -o size=8m tmpfs "$1" || exit 77
"$2" "$3" --build-dir "$4" --matches 40 --jobs 2 --length 4 --out "$1/b" &
batch=$!
while kill -0 $batch 2>/dev/null && [ "$(cat "$1/b/matches.csv" 2>/dev/null | wc -l)" -lt 2 ]; do sleep 0.02; done
cat /dev/zero > "$1/filler" 2>/dev/null
wait $batch
echo "status $?"
cat "$1/b/matches.csv"
"""
    r = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", small, PY, os.path.join(ROOT, "scripts", "batch.py"),
                        build], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode == 77:
        print("skipped: cannot mount a tmpfs here")
        return SKIP
    out, err = r.stdout, r.stderr.strip().splitlines()
    expect("status 1" in out, "a full disk ends the batch with status 1: %r" % out[:300])
    expect(err and "No space left on device" in err[-1] and "kept" in err[-1], "one line says so: %r" % err[-1:])
    table = out.split("status 1\n", 1)[-1].strip().splitlines()
    expect(len(table) >= 2 and table[0].startswith("key,seed,") and all(l.count(",") == table[0].count(",")
                                                                          for l in table),
           "matches.csv holds whole rows: %r" % table)


def case_intervals(build, tmp):
    """Intervals of figures that cannot be negative stay in their range, and
    the verdict's words and order, on made-up rows (no match is played)."""
    try:
        import scipy  # noqa: F401
    except ImportError:
        # The figures are reckoned by Debian's python3, as batch.sh reckons them.
        r = subprocess.run([PY, os.path.abspath(__file__), "intervals", "--build-dir", build])
        return r.returncode if r.returncode else None
    sys.path.insert(0, os.path.join(ROOT, "scripts"))
    import batch_report
    table = {"all zeros": [0] * 40, "a single 1": [0] * 39 + [1], "one outlier": [0.5] * 39 + [40.0],
             "two values": [2, 3], "one value": [7]}
    for fig in ("kicks", "walked", "first_touch", "late", "getup_time"):
        for what, values in table.items():
            m = batch_report.interval(values, fig)
            if m["low"] is None:
                expect(len(values) == 1, "%s, %s: no interval from %d values" % (fig, what, len(values)))
                continue
            expect(0 <= m["low"] <= m["mean"] <= m["high"], "%s, %s: %s leaves the figure's range" % (fig, what, m))
            expect(m["high"] <= max(values) or m["method"] == "poisson",
                   "%s, %s: the interval %s goes past the largest value" % (fig, what, m))
    zeros = batch_report.interval([0] * 40, "kicks")
    expect(zeros["method"] == "poisson" and zeros["high"] > 0, "no kick in 40 matches still bounds the rate: %s" % zeros)
    expect(batch_report.interval([0] * 40, "walked")["high"] == 0, "metres: all zeros give [0, 0]")
    # A batch of made-up rows in which nobody falls, one match kicks once and
    # one robot walks far: every interval of a team's figure within its range.
    rows = []
    for k in range(30):
        row = {"key": "s%d" % k, "seed": k, "status": "ok", "left_build": "A", "right_build": "A", "score_left": 0,
               "score_right": 0, "game_time": 60.0}
        for side in ("left", "right"):
            row.update({side + "_falls": 0, side + "_getups": 0, side + "_walked": 40.0 if k == 3 else 5.0,
                        side + "_touches": 0, side + "_kicks": 1 if k == 7 else 0, side + "_late": 0,
                        side + "_ball_advance": 0.0, side + "_getup_time": None, side + "_first_touch": None})
        rows.append(row)
    s = batch_report.summarise({"jobs": rows, "agents": 1, "builds": {"A": "a"}}, rows)
    for fig, m in s["groups"]["left"]["figures"].items():
        if m["low"] is not None:
            expect((fig in batch_report.SIGNED or m["low"] >= 0) and m["low"] <= m["mean"] <= m["high"],
                   "made-up batch, %s: %s" % (fig, m))
    rate = s["groups"]["left"]["figures"]["falls_per_robot_minute"]
    expect(rate["low"] == 0 and rate["high"] > 0, "no fall in 30 robot-minutes still bounds the rate: %s" % rate)
    signed = batch_report.interval([-3, 1, 2, -1], "goal_diff")
    expect(signed["low"] < 0 < signed["high"] and signed["method"] == "t", "differences keep Student's t: %s" % signed)

    def diff(mean, half, n=100):
        return {"n": n, "mean": mean, "low": mean - half, "high": mean + half}
    paired = {f: diff(0.1, 0.5) for f in batch_report.PHRASES}
    paired.update(falls=diff(-1.39, 0.17), walked=diff(3.47, 0.51), touches=diff(1.29, 0.81), late=diff(-0.2, 0.1))
    v = batch_report.verdict(paired, {"builds": {"A": "a", "B": "b"}})
    expect(v["text"] == "B falls 1.39 \u00b1 0.17 times a match more, walks 3.47 \u00b1 0.51 m less, replies late "
           "0.20 \u00b1 0.10 times a match more, touches the ball 1.29 \u00b1 0.81 times fewer than A, over 100 "
           "paired seeds (200 matches)", "the verdict, strongest first: " + v["text"])
    expect([d["figure"] for d in v["differences"]] == ["falls", "walked", "late", "touches"]
           and abs(v["differences"][0]["b_minus_a"] - 1.39) < 1e-9, "the verdict as data: %s" % v["differences"])
    # A row's fouls and time off the field are fieldsim's, summed (the longest taken) over a side's robots.
    import batch_match
    made_up = {"score": [1, 0], "gt": 600, "robots": [
        {"team": "left", "unum": 1, "charging": 2, "self_collision": 1, "off_field_longest": 3.5},
        {"team": "left", "unum": 2, "charging": 1, "crowding": 1, "off_field_longest": 7.25},
        {"team": "right", "unum": 1, "self_collision": 4},
        {"team": "right", "unum": 2}]}
    row = batch_match.figures([], made_up, {}, 12.0)
    got = {k: row[s + "_" + k] for s in ("left", "right") for k in ("fouls", "charging", "self_collision", "crowding",
                                                                  "off_field")}
    expect([row["left_" + k] for k in ("fouls", "charging", "self_collision", "crowding", "off_field")] == [5, 3, 1, 1, 7.25]
           and [row["right_" + k] for k in ("fouls", "charging", "self_collision", "crowding", "off_field")]
           == [4, 0, 4, 0, 0.0], "fouls and time off the field of a row: %s" % got)
    fouled = [dict(r, left_fouls=k % 3, left_charging=k % 3, left_off_field=0.5 * (k % 4)) for k, r in enumerate(rows)]
    s = batch_report.summarise({"jobs": fouled, "agents": 1, "builds": {"A": "a"}}, fouled)
    f = s["groups"]["left"]["figures"]
    expect(abs(f["fouls"]["mean"] - 1.0) < 1e-9 and 0 <= f["fouls"]["low"] <= f["fouls"]["mean"] <= f["fouls"]["high"]
           and f["off_field"]["high"] <= 1.5, "fouls and time off the field get their intervals: %s %s"
           % (f["fouls"], f["off_field"]))
    none = batch_report.verdict({f: diff(0.1, 0.5) for f in batch_report.PHRASES}, {"builds": {}})
    expect(none["differences"] == [] and none["text"].startswith("no difference shown in any figure"),
           "no figure differs: " + none["text"])


CASES = {"disk": case_disk, "intervals": case_intervals, "match_options": case_match_options, "six": case_six, "vs": case_vs, "failures": case_failures, "bad_input": case_bad_input,
         "ssh": case_ssh, "slurm": case_slurm}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case", choices=sorted(CASES))
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build"))
    a = p.parse_args()
    if not os.access(PY, os.X_OK) or subprocess.run([PY, "-c", "import scipy, matplotlib"]).returncode != 0:
        print("skipped: Debian's python3-scipy and python3-matplotlib are needed (scripts/setup.sh installs them)")
        return SKIP
    if shutil.which("parallel") is None:
        print("skipped: GNU parallel is not installed (scripts/setup.sh installs it)")
        return SKIP
    tmp = tempfile.mkdtemp(prefix="quorvane-batch-test-")
    os.environ["TMPDIR"] = tmp  # each match's folder lies here: leftovers are found by it
    try:
        code = CASES[a.case](os.path.abspath(a.build_dir), tmp)
        if code == SKIP:
            return SKIP
        if code:
            failures.append("the case ended with status %d" % code)
    finally:
            if not os.environ.get("KEEP"): shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
