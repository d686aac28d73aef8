#!/usr/bin/env python3
"""What monitors cost fieldsim, measured as whole processes (not a test).

  end      one-a-side lock-step matches of the real agent with N monitors that
           never read (connected first): the wall time from the agents' start
           to fieldsim's exit, less the same match's without monitors (the
           end's delay), and the agents' statuses
  memory   the same matches: fieldsim's peak resident memory (VmHWM)
  trainer  a trainer in Python (scripts/monitor.py's reader, as trainer scripts
           are written) follows the scene stream of a lock-step match without
           the automatic kick-off and sends (kickOff Left) once both teams are
           in (--after N: N messages later); with --load K busy processes beside
           it and everything on --cpus.
           Counts the runs whose match never left BeforeKickOff.

    bench/monitor_load.py end --monitors 0,30,70 [--fieldsim PATH] [--runs 3]
    bench/monitor_load.py memory --monitors 0,100
    bench/monitor_load.py trainer --runs 12 --load 3 --cpus 0,1 [--gap 1] [--delay 0.01] [--after 100]
"""

import argparse
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import monitor  # noqa: E402


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def peak_rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Match:
    """fieldsim and two agents; prefix (taskset ...) goes before every program."""

    def __init__(self, a, extra=(), prefix=()):
        self.log = tempfile.NamedTemporaryFile(prefix="monitor-load-", suffix=".jsonl", delete=False).name
        self.err = tempfile.NamedTemporaryFile(prefix="monitor-load-", suffix=".err", delete=False).name
        self.mport = free_port()
        self.prefix = list(prefix)
        self.a = a
        self.started = time.monotonic()
        with open(self.err, "w") as err:
            self.server = subprocess.Popen(self.prefix + [a.fieldsim, "--port", "0", "--monitor-port", str(self.mport),
                                           "--lockstep", "--wait-agents", "2", "--end-after", str(a.length), "--quiet",
                                           "--seed", "1", "--log", self.log] + list(extra),
                                           stdout=subprocess.DEVNULL, stderr=err)
        self.port = None
        while self.port is None and self.server.poll() is None:
            for line in open(self.err):
                if "listening on" in line:
                    self.port = int(line.split(":")[2].split()[0])
            time.sleep(0.01)
        self.agents = []
        self.peak = 0
        self.done = False
        threading.Thread(target=self.sample, daemon=True).start()

    def sample(self):
        while not self.done:
            self.peak = max(self.peak, peak_rss_kb(self.server.pid))
            time.sleep(0.01)

    def start_agents(self):
        self.started = time.monotonic()   # the match's wall time runs from here
        for team in ("Left", "Right"):
            self.agents.append(subprocess.Popen(self.prefix + [self.a.agent, "--port=%d" % self.port, "--team=" + team],
                                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            time.sleep(self.a.gap)

    def finish(self):
        statuses = [p.wait(300) for p in self.agents]
        self.server.wait(300)
        self.done = True
        wall = time.monotonic() - self.started
        with open(self.log) as f:
            cycles = [json.loads(line) for line in f if line.strip()]
        said = open(self.err).read()
        os.unlink(self.log)
        os.unlink(self.err)
        return wall, statuses, cycles, said


def silent(a, n):
    m = Match(a)
    socks = []
    for _ in range(n):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        try:
            s.connect(("127.0.0.1", m.mport))
        except OSError:
            pass
        socks.append(s)
    m.start_agents()
    wall, statuses, cycles, said = m.finish()
    for s in socks:
        s.close()
    return wall, statuses, m.peak


def trainer_run(a):
    prefix = ["taskset", "-c", a.cpus] if a.cpus else []
    m = Match(a, ["--no-auto-kickoff"], prefix)
    code = ("import sys, time; sys.path.insert(0, %r); import monitor\n"
            "c = monitor.Connection('127.0.0.1', %d); c.sock.settimeout(None); s = monitor.Scene(); seen = 0\n"
            "while True:\n"
            "    msg = c.receive()\n"
            "    if msg is None: break\n"
            "    s.feed(msg); st = s.summary(); print(monitor.json.dumps(st), flush=True); time.sleep(%g)\n"
            "    seen += 1 if seen or all(st['teams']) else 0\n"
            "    if seen == %d + 1: c.send('(kickOff Left)')\n"
            % (os.path.join(ROOT, "scripts"), m.mport, a.delay, a.after))
    time.sleep(0.2)
    trainer = subprocess.Popen(prefix + [sys.executable, "-c", code], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    m.start_agents()
    wall, statuses, cycles, said = m.finish()
    trainer.wait(60)
    played = any(c.get("pm") != "BeforeKickOff" for c in cycles if "summary" not in c)
    return played, "dropped monitor" in said, wall


def main():
    p = argparse.ArgumentParser()
    p.add_argument("what", choices=["end", "memory", "trainer"])
    p.add_argument("--fieldsim", default=os.path.join(ROOT, "build", "fieldsim", "fieldsim"))
    p.add_argument("--agent", default=os.path.join(ROOT, "build", "kestravine"))
    p.add_argument("--monitors", default="0,30,70")
    p.add_argument("--runs", type=int, default=1)
    p.add_argument("--length", type=float, default=20)
    p.add_argument("--load", type=int, default=0, help="trainer: busy processes beside the match")
    p.add_argument("--cpus", default="", help="trainer: taskset's list for everything, e.g. 0,1")
    p.add_argument("--delay", type=float, default=0, help="trainer: seconds it sleeps after each message")
    p.add_argument("--after", type=int, default=0,
                   help="trainer: messages it reads after the one with both teams before it kicks off")
    p.add_argument("--gap", type=float, default=0.3,
                   help="seconds between the two agents' starts (a loaded machine starts the second late)")
    a = p.parse_args()
    if a.what in ("end", "memory"):
        base = None
        for n in [int(x) for x in a.monitors.split(",")]:
            for r in range(a.runs):
                wall, statuses, peak = silent(a, n)
                if n == 0 and base is None:
                    base = wall
                delay = "" if base is None else ", end delay %.1f s" % (wall - base)
                print("%3d silent monitors: wall %.1f s%s, agents %s, peak memory %.1f MB"
                      % (n, wall, delay, statuses, peak / 1024), flush=True)
        return 0
    busy = [subprocess.Popen((["taskset", "-c", a.cpus] if a.cpus else []) +
                             [sys.executable, "-c", "while True: pass"]) for _ in range(a.load)]
    try:
        lost = dropped = 0
        for r in range(a.runs):
            played, was_dropped, wall = trainer_run(a)
            lost += not played
            dropped += was_dropped
            print("run %d: %s%s (%.1f s)" % (r + 1, "played" if played else "never kicked off",
                                            ", trainer dropped" if was_dropped else "", wall), flush=True)
        print("%d of %d runs lost the match, the trainer dropped in %d" % (lost, a.runs, dropped))
    finally:
        for b in busy:
            b.kill()
            b.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
