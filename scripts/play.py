#!/usr/bin/env python3
"""Plays a match on the practice server: starts fieldsim and the agents, shows
progress, and ends with a summary and a picture of the match."""

import argparse
import datetime
import json
import math
import os
import queue
import re
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# fieldsim's first line names the port it listens on (it is given --port 0,
# so the system picks a free one and a match never needs 3100 free).
LISTENING = re.compile(r"^fieldsim: listening on \S+:(\d+)")
JOINED = re.compile(r"^fieldsim: .* joined, plays (left|right)$")
JOIN_WAIT = 10  # seconds the first team's agents have to join before the second team starts
HOME_RADIUS = 0.25  # metres: "reached home" when this close (the beam spot is 0.5 m short of it)


def parse_args(argv):
    p = argparse.ArgumentParser(description="Play a match on the practice server fieldsim.")
    p.add_argument("--length", type=float, default=60, help="match length in simulated seconds (default 60)")
    p.add_argument("--agents", type=int, default=1, help="agents per team (default 1, at most 11)")
    p.add_argument("--teams", default="Quorvane,Vireo", help="the two team names (default Quorvane,Vireo)")
    p.add_argument("--realtime", action="store_true", help="one 20 ms cycle per 20 ms, for watching")
    p.add_argument("--push", action="append", default=[], metavar="T,UNUM,SIDE,FX,FY,FZ",
                   help="push a robot at game time T (SIDE left or right; impulse in N*s); repeatable")
    p.add_argument("--ball", metavar="X,Y", help="place the ball at the start")
    p.add_argument("--seed", type=int, default=1, help="random seed of the server (default 1)")
    p.add_argument("--physics-threads", type=int, metavar="N",
                   help="threads stepping the physics; the match is the same for any number (default: 2 from "
                        "two agents a team up on a machine of two cores or more, else 1)")
    p.add_argument("--field", choices=["default", "competition"], default="default",
                   help="12 x 8 m field (default) or the 30 x 20 m competition field")
    p.add_argument("--out", help="folder for the log and the picture (default matches/<date-time>)")
    p.add_argument("--quiet", action="store_true", help="no progress lines")
    p.add_argument("--no-html", action="store_true", help="no match.html (the animated viewer)")
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build"), help=argparse.SUPPRESS)
    a = p.parse_args(argv)
    if not 1 <= a.agents <= 11:
        p.error("--agents must be between 1 and 11")
    if a.physics_threads is None:
        # From two robots a side the second thread and the perceptions beside
        # the step pay; one robot a side gains nothing.
        a.physics_threads = 2 if a.agents >= 2 and (os.cpu_count() or 1) >= 2 else 1
    if not 1 <= a.physics_threads <= 64:
        p.error("--physics-threads must be between 1 and 64")
    a.teams = a.teams.split(",")
    if len(a.teams) != 2 or not all(a.teams):
        p.error("--teams needs two names separated by a comma")
    return a


def pass_server_output(proc, quiet, ports, joined):
    """Passes fieldsim's standard error on (unless quiet), reports the port
    of its listening line through ports (None if it ended without one) and
    counts the agents that joined each side."""
    told = False
    for line in proc.stderr:
        if not told:
            m = LISTENING.match(line)
            if m:
                ports.put(int(m.group(1)))
                told = True
        m = JOINED.match(line)
        if m:
            with joined:
                joined.sides[m.group(1)] += 1
                joined.notify_all()
        if not quiet or not told:
            sys.stderr.write(line)
            sys.stderr.flush()
    if not told:
        ports.put(None)


def die_with_parent():
    """In the child before it starts: if this script is killed outright (no
    chance to stop what it started), Linux ends the child too."""
    try:
        import ctypes
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


class Match:
    def __init__(self, args):
        self.args = args
        self.procs = []
        stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
        self.out = args.out or os.path.join(ROOT, "matches", stamp)
        os.makedirs(self.out, exist_ok=True)
        self.log = os.path.join(self.out, "match.jsonl")

    def start(self):
        a = self.args
        server = os.path.join(a.build_dir, "fieldsim", "fieldsim")
        # Each team's agent build: this checkout's unless a caller (the batch
        # runner, comparing two builds) names one per side.
        agents = getattr(a, "agent_paths", None) or [os.path.join(a.build_dir, "kestravine")] * 2
        cmd = [server, "--port", "0", "--end-after", str(a.length), "--seed", str(a.seed),
               "--wait-agents", str(2 * a.agents), "--log", self.log]
        if not a.realtime:
            cmd.append("--lockstep")
        if a.field == "competition":
            cmd += ["--field", "competition"]
        if a.ball:
            cmd.append("--ball=" + a.ball)
        if a.quiet:
            cmd.append("--quiet")
        if a.physics_threads != 1:
            cmd += ["--physics-threads", str(a.physics_threads)]
        for push in a.push:
            cmd += ["--push", push]
        cmd += getattr(a, "server_args", [])  # further fieldsim options, for the checks
        server_out = open(os.path.join(self.out, "fieldsim.out"), "w")
        self.server = subprocess.Popen(cmd, stdout=server_out, stderr=subprocess.PIPE, text=True, bufsize=1,
                                       start_new_session=True, preexec_fn=die_with_parent)
        self.procs.append(self.server)
        ports = queue.Queue()
        self.joined = threading.Condition()
        self.joined.sides = {"left": 0, "right": 0}
        threading.Thread(target=pass_server_output, args=(self.server, a.quiet, ports, self.joined),
                         daemon=True).start()
        try:
            self.port = ports.get(timeout=10)
        except queue.Empty:
            self.port = None
        if self.port is None:
            raise SystemExit("fieldsim did not start; see " + os.path.join(self.out, "fieldsim.out"))
        # Each side's further agent options (the batch runner's parameter files and tactics).
        extra = getattr(a, "agent_args", None) or [[], []]
        for team, agent, more in zip(a.teams, agents, extra):
            for i in range(a.agents):
                name = "%s-%d" % (team, i + 1)
                out = open(os.path.join(self.out, name + ".log"), "w")
                self.procs.append(subprocess.Popen([agent, "--port=%d" % self.port, "--team=" + team] + more, stdout=out,
                                                   stderr=subprocess.STDOUT, start_new_session=True,
                                                   preexec_fn=die_with_parent))
            if team == a.teams[0]:
                self.wait_joined("left", a.agents)

    def wait_joined(self, side, count):
        """fieldsim gives the left half to the team that joins first: the
        second team starts once the first is in (or JOIN_WAIT has passed, or
        one of its agents has ended: the match shows what became of it)."""
        deadline = time.time() + JOIN_WAIT
        with self.joined:
            while self.joined.sides[side] < count and time.time() < deadline:
                if any(p.poll() is not None for p in self.procs):
                    return
                self.joined.wait(0.05)

    def wait(self):
        self.server.wait()

    def stop(self):
        for p in self.procs[1:]:
            if p.poll() is None:
                p.send_signal(signal.SIGINT)
        # An interrupted agent finishes its cycle, waiting a second at most for
        # a silent server, and then writes its closing line.
        deadline = time.time() + 1.5
        for p in self.procs[1:]:
            try:
                p.wait(max(0.01, deadline - time.time()))
            except subprocess.TimeoutExpired:
                pass
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
        deadline = time.time() + 3
        for p in self.procs:
            try:
                p.wait(max(0.1, deadline - time.time()))
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def read_log(path):
    cycles, summary, field = [], None, None
    try:
        with open(path) as f:
            for line in f:
                line = line.strip()
                if not line:
                    continue
                try:
                    rec = json.loads(line)
                except ValueError:
                    continue
                if "summary" in rec:
                    summary = rec["summary"]
                elif "field" in rec and "robots" not in rec:
                    field = rec["field"]
                else:
                    cycles.append(rec)
    except FileNotFoundError:
        pass
    return cycles, summary, field


def field_length(field, args):
    if isinstance(field, dict) and "length" in field:
        return float(field["length"]), float(field.get("width", 8))
    return (30.0, 20.0) if args.field == "competition" else (12.0, 8.0)


STABLE_CYCLES = 50  # upright this long (1 s) after a fall counts as having got up


def analyse(cycles, length):
    """Per-robot figures from the cycle records. A fall is the moment a robot
    that stood goes down; it has got up once it has stayed upright for a
    second, so a get-up attempt that ends on the ground again is no get-up."""
    robots = {}
    home_x = length / 2 - 10  # 10 m from the far goal line, centred
    for c in cycles:
        gt = c.get("gt", c.get("t", 0))
        for r in c.get("robots", []):
            key = (r["team"], r["unum"])
            st = robots.setdefault(key, {"falls": 0, "getups": 0, "walked": 0.0, "home_at": None,
                                         "prev": None, "fallen": False, "up_run": 0, "fall_at": [],
                                         "getup_at": [], "track": [], "kickoff": None, "getup_times": []})
            x, y = r["x"], r["y"]
            st["track"].append((x, y))
            if st["prev"] is not None and not r["down"]:
                step = math.hypot(x - st["prev"][0], y - st["prev"][1])
                if step < 0.2:  # larger jumps are beams, not walking
                    st["walked"] += step
            st["prev"] = (x, y)
            if r["down"]:
                st["up_run"] = 0
                if not st["fallen"]:
                    st["fallen"] = True
                    st["falls"] += 1
                    st["fall_at"].append((x, y, gt))
            else:
                st["up_run"] += 1
                if st["fallen"] and st["up_run"] == STABLE_CYCLES:
                    st["fallen"] = False
                    st["getups"] += 1
                    up_since = gt - (STABLE_CYCLES - 1) * 0.02
                    st["getup_at"].append((x, y, up_since))
                    st["getup_times"].append(up_since - st["fall_at"][-1][2])
            if c.get("pm") != "BeforeKickOff" and st["kickoff"] is None:
                st["kickoff"] = gt
            hx = home_x if r["team"] == "left" else -home_x
            if st["kickoff"] is not None and st["home_at"] is None and math.hypot(x - hx, y) < HOME_RADIUS:
                st["home_at"] = gt - st["kickoff"]
    return robots, sum(1 for _ in kick_starts(cycles))


def kick_starts(cycles):
    """Each kick: the ball starts moving faster than 1 m/s after being nearly
    still. Yields the cycle it starts in and where the ball lay the cycle before."""
    prev, still = None, True
    for c in cycles:
        ball = c.get("ball")
        if ball and prev:
            v = math.hypot(ball[0] - prev[0], ball[1] - prev[1]) / 0.02
            if still and v > 1.0:
                still = False
                yield c, prev
            elif v < 0.2:
                still = True
        prev = ball


def svg_picture(path, cycles, robots, length, width):
    scale = 60 if length <= 12 else 30
    m = 1.0  # margin in metres
    W, H = (length + 2 * m) * scale, (width + 2 * m) * scale

    def px(x, y):
        return ((x + length / 2 + m) * scale, (width / 2 - y + m) * scale)

    def line(x1, y1, x2, y2, colour="white", w=2):
        a, b = px(x1, y1), px(x2, y2)
        return '<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="%s" stroke-width="%s"/>' % (
            a[0], a[1], b[0], b[1], colour, w)

    def poly(points, colour, w=2, dash=""):
        pts = " ".join("%.1f,%.1f" % px(x, y) for x, y in points[::5])
        return '<polyline points="%s" fill="none" stroke="%s" stroke-width="%s" %s/>' % (
            pts, colour, w, 'stroke-dasharray="%s"' % dash if dash else "")

    goal = 1.4 if length <= 12 else 2.1
    L, Wd = length / 2, width / 2
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d">' % (W, H),
           '<rect width="100%" height="100%" fill="#2e7d32"/>',
           line(-L, -Wd, L, -Wd), line(L, -Wd, L, Wd), line(L, Wd, -L, Wd), line(-L, Wd, -L, -Wd),
           line(0, -Wd, 0, Wd)]
    cx, cy = px(0, 0)
    out.append('<circle cx="%.1f" cy="%.1f" r="%.1f" fill="none" stroke="white" stroke-width="2"/>' % (
        cx, cy, (1.0 if length <= 12 else 2.0) * scale))
    for sx in (-1, 1):
        out.append(line(sx * L, -goal / 2, sx * (L + 0.6), -goal / 2, "#ddd", 3))
        out.append(line(sx * (L + 0.6), -goal / 2, sx * (L + 0.6), goal / 2, "#ddd", 3))
        out.append(line(sx * (L + 0.6), goal / 2, sx * L, goal / 2, "#ddd", 3))
        for sy in (-1, 1):
            fx, fy = px(sx * L, sy * Wd)
            out.append('<circle cx="%.1f" cy="%.1f" r="5" fill="yellow"/>' % (fx, fy))
    colours = {"left": ["#1565c0", "#42a5f5", "#0d47a1"], "right": ["#c62828", "#ef5350", "#b71c1c"]}
    for (team, unum), st in sorted(robots.items()):
        colour = colours.get(team, ["black"])[(unum - 1) % 3]
        out.append(poly(st["track"], colour, 3))
        for x, y, _ in st["fall_at"]:
            a, b = px(x, y)
            for dx in (-7, 7):
                out.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="black" stroke-width="5"/>' % (
                    a - dx, b - 7, a + dx, b + 7))
                out.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="%s" stroke-width="3"/>' % (
                    a - dx, b - 7, a + dx, b + 7, colour))
        for x, y, _ in st["getup_at"]:
            a, b = px(x, y)
            out.append('<circle cx="%.1f" cy="%.1f" r="8" fill="none" stroke="white" stroke-width="3"/>' % (a, b))
    ball = [tuple(c["ball"][:2]) for c in cycles if c.get("ball")]
    if ball:
        out.append(poly(ball, "white", 2, "4,3"))
    out.append('<text x="10" y="20" font-size="14" fill="white">tracks: blue left team, red right team, '
               'dashed white ball; &#215; fell, o got up</text>')
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out))


def print_summary(match, args):
    cycles, summary, field = read_log(match.log)
    length, width = field_length(field, args)
    robots, kicks = analyse(cycles, length)
    picture = os.path.join(match.out, "match.svg")
    svg_picture(picture, cycles, robots, length, width)
    score = cycles[-1].get("score", [0, 0]) if cycles else [0, 0]
    gt = cycles[-1].get("gt", 0) if cycles else 0
    touches = {}
    if summary:
        for r in summary.get("robots", []):
            touches[(r["team"], r["unum"])] = r.get("touches", 0)
    print()
    print("match over after %.1f s of game time: %s %d : %d %s" % (gt, args.teams[0], score[0], score[1], args.teams[1]))
    for (team, unum), st in sorted(robots.items()):
        name = args.teams[0] if team == "left" else args.teams[1]
        home = "%.1f s" % st["home_at"] if st["home_at"] is not None else "not reached"
        getup = ""
        if st["getup_times"]:
            getup = ", get-up %.1f s on average" % (sum(st["getup_times"]) / len(st["getup_times"]))
        print("  %-10s #%d: falls %d, get-ups %d%s, walked %.1f m, home %s, ball touches %d" % (
            name, unum, st["falls"], st["getups"], getup, st["walked"], home, touches.get((team, unum), 0)))
    print("  kicks (ball set moving faster than 1 m/s): %d" % kicks)
    print("log:     " + match.log)
    print("picture: " + picture)
    if not args.no_html:
        print("viewer:  " + write_viewer(match.out, args, cycles, length, width))


def write_viewer(out, args, cycles, length, width):
    """match.html in the folder out, beside the picture: the match played back in a browser."""
    sys.path.insert(0, os.path.join(ROOT, "scripts", "viewer"))
    import match_html
    path = os.path.join(out, "match.html")
    title = "%s vs %s \u2013 %s" % (args.teams[0], args.teams[1], os.path.basename(os.path.normpath(out)))
    match_html.write_match_html(path, cycles, args.teams, (length, width), title, STABLE_CYCLES)
    return path


def main(argv):
    args = parse_args(argv)
    match = Match(args)
    interrupted = False

    def on_signal(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    try:
        match.start()
        match.wait()
    except KeyboardInterrupt:
        interrupted = True
    finally:
        match.stop()
    print_summary(match, args)
    return 130 if interrupted else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
