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


TACTICS = ("team", "defender")
NUMBER = r"[-+]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?"


class BadInput(Exception):
    pass


class Parser(argparse.ArgumentParser):
    """Bad options end in one line, as scripts/batch.sh says them."""

    def error(self, message):
        raise BadInput(message)


def match_option_problem(length, agents, teams, ball, push):
    """What is wrong with a match's options, in the words play.sh and batch.sh
    both use; None when nothing is."""
    if not 1 <= agents <= 11:
        return "--agents must be between 1 and 11"
    if not length > 0:
        return "--length must be more than 0"
    if ball is not None and not re.fullmatch(r"{0},{0}".format(NUMBER), ball):
        return "--ball must be X,Y in metres (write --ball=-3.6,0 for a negative X), not '%s'" % ball
    for one in push:
        if not re.fullmatch(r"{0},[0-9]+,(left|right),{0},{0},{0}".format(NUMBER), one):
            return "--push must be T,UNUM,SIDE,FX,FY,FZ with SIDE left or right, not '%s'" % one
    names = teams.split(",")
    if len(names) != 2 or not all(re.fullmatch(r"[!-'*-~]+", t) for t in names):
        return "--teams needs two names separated by a comma (printable, no spaces or parentheses)"
    if names[0] == names[1]:
        # fieldsim seats a team by its name: one name would put every robot on one side.
        return "--teams needs two different names, not '%s' twice" % names[0]
    return None


def out_problem(path):
    """Why the folder path cannot be made or written to, or None."""
    probe = os.path.abspath(path)
    while not os.path.exists(probe):
        parent = os.path.dirname(probe)
        if parent == probe:
            break
        probe = parent
    if not os.path.isdir(probe):
        return "cannot write to --out %s: %s is not a folder" % (path, probe)
    if not os.access(probe, os.W_OK | os.X_OK):
        return "cannot write to --out %s: no permission to write in %s" % (path, probe)
    return None


def tactics_of(text):
    """--tactics L[,R]: one value for both teams, or the left's and the right's."""
    values = (text or "").split(",")
    if len(values) not in (1, 2) or not all(v in TACTICS for v in values):
        raise BadInput("--tactics must be team or defender, or two of them as L,R, not '%s'" % text)
    return values * 2 if len(values) == 1 else values


def parse_args(argv):
    p = Parser(prog="scripts/play.sh", description="Play a match on the practice server fieldsim.")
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
    p.add_argument("--tactics", metavar="L[,R]",
                   help="each team's tactics, team or defender (one value for both); given to each agent as "
                        "--tactics=...")
    p.add_argument("--debug", action="store_true",
                   help="the agents of a team playing --tactics team write what they believe to "
                        "<out>/debug/, and the viewer draws it beside the truth")
    p.add_argument("--out", help="folder for the log and the picture (default matches/<date-time>)")
    p.add_argument("--quiet", action="store_true", help="no progress lines")
    p.add_argument("--no-html", action="store_true", help="no match.html (the animated viewer)")
    p.add_argument("--check-only", action="store_true", help=argparse.SUPPRESS)
    p.add_argument("--build-dir", default=os.path.join(ROOT, "build"), help=argparse.SUPPRESS)
    a = p.parse_args(argv)
    problem = match_option_problem(a.length, a.agents, a.teams, a.ball, a.push)
    if problem:
        raise BadInput(problem)
    if a.physics_threads is None:
        # From two robots a side the second thread and the perceptions beside
        # the step pay; one robot a side gains nothing.
        a.physics_threads = 2 if a.agents >= 2 and (os.cpu_count() or 1) >= 2 else 1
    if not 1 <= a.physics_threads <= 64:
        raise BadInput("--physics-threads must be between 1 and 64")
    a.tactics = tactics_of(a.tactics) if a.tactics is not None else None
    if a.debug and "team" not in (a.tactics or []):
        raise BadInput("--debug needs --tactics team for a team: only the team tactics write a debug log")
    if a.out:
        problem = out_problem(a.out)
        if problem:
            raise BadInput(problem)
    a.teams = a.teams.split(",")
    return a


def file_name(team):
    """A team name as part of a file name: letters, digits, dot, dash and
    underscore (a team called ../x stays in the match's folder)."""
    return re.sub(r"[^A-Za-z0-9._-]", "_", team)


def agent_command(a, agent, port, team, side, number, out):
    """One agent's command line: side 0 is the left team, 1 the right;
    number counts the team's agents from 1 in the order they start."""
    cmd = [agent, "--port=%d" % port, "--team=" + team]
    if a.tactics:
        cmd.append("--tactics=" + a.tactics[side])
        if a.debug and a.tactics[side] == "team":
            cmd.append("--debug-log=" + os.path.join(out, "debug", "%s-%d.jsonl" % (file_name(team), number)))
    return cmd


def pass_server_output(proc, quiet, ports, joined):
    """Passes fieldsim's standard error on (unless quiet), reports the port
    of its listening line through ports (None if it ended without one) and
    counts the agents that joined each side."""
    told = False
    for line in proc.stderr:
        proc.last_line = line.rstrip("\n")  # why it ended, when it fails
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
        self.reader = threading.Thread(target=pass_server_output, args=(self.server, a.quiet, ports, self.joined),
                                       daemon=True)
        self.reader.start()
        try:
            self.port = ports.get(timeout=10)
        except queue.Empty:
            self.port = None
        if self.port is None:
            raise SystemExit("fieldsim did not start; see " + os.path.join(self.out, "fieldsim.out"))
        if getattr(a, "debug", False):
            os.makedirs(os.path.join(self.out, "debug"), exist_ok=True)
        # Each side's further agent options (the batch runner's parameter files and tactics).
        extra = getattr(a, "agent_args", None) or [[], []]
        for side, (team, agent, more) in enumerate(zip(a.teams, agents, extra)):
            for i in range(a.agents):
                name = "%s-%d" % (file_name(team), i + 1)
                out = open(os.path.join(self.out, name + ".log"), "w")
                self.procs.append(subprocess.Popen(agent_command(a, agent, self.port, team, side, i + 1, self.out) + more,
                                                   stdout=out,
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

    def server_said(self):
        """fieldsim's last line, once it has ended (why, when it failed)."""
        self.reader.join(2)
        return getattr(self.server, "last_line", "")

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
# Walking, as fieldsim's summary counts it: from the kick-off on, upright, and
# only once the torso is WALK_STEP from where it last stood (a robot standing
# on its spot sways by a few centimetres); a longer jump in one cycle is a
# beam or the referee placing it.
WALK_STEP = 0.05
BEAM_STEP = 0.2
NOT_PLAYING = ("BeforeKickOff", "Goal_Left", "Goal_Right", "GameOver")
# The referee's fouls, as fieldsim's summary counts them for each robot
# (and its longest time off the field, "off_field_longest").
FOUL_KINDS = ("charging", "self_collision", "crowding")


def home_spot(side, length, width):
    """The agent's own home: 10 m from the goal line it attacks and 4 m along
    that line from the far left corner flag, in the global frame."""
    x, y = length / 2 - 10, width / 2 - 4
    return (x, y) if side == "left" else (-x, -y)


def analyse(cycles, length, width=None):
    """Per-robot figures from the cycle records. A fall is the moment a robot
    that stood goes down; it has got up once it has stayed upright for a
    second, so a get-up attempt that ends on the ground again is no get-up."""
    robots = {}
    if width is None:
        width = 20.0 if length > 20 else 8.0
    for c in cycles:
        gt = c.get("gt", c.get("t", 0))
        counting = c.get("pm") not in NOT_PLAYING
        for r in c.get("robots", []):
            key = (r["team"], r["unum"])
            st = robots.setdefault(key, {"falls": 0, "getups": 0, "walked": 0.0, "home_at": None,
                                         "prev": None, "anchor": None, "fallen": False, "up_run": 0, "fall_at": [],
                                         "getup_at": [], "track": [], "kickoff": None, "getup_times": []})
            x, y = r["x"], r["y"]
            st["track"].append((x, y))
            step = math.hypot(x - st["prev"][0], y - st["prev"][1]) if st["prev"] is not None else 0.0
            if not counting or r["down"] or r.get("moved") or r.get("beamed") or step >= BEAM_STEP:
                st["anchor"] = None if r["down"] else (x, y)
            elif st["anchor"] is None:
                st["anchor"] = (x, y)
            else:
                d = math.hypot(x - st["anchor"][0], y - st["anchor"][1])
                if d >= WALK_STEP:
                    st["walked"] += d
                    st["anchor"] = (x, y)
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
            hx, hy = home_spot(r["team"], length, width)
            if st["kickoff"] is not None and st["home_at"] is None and math.hypot(x - hx, y - hy) < HOME_RADIUS:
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


PANELS_FROM = 5  # robots a side from which the picture gives the ball and each team a panel of its own
# Eleven tracks of one team must stay apart: one hue per number in a team's panel.
PALETTE = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2", "#17becf",
           "#bcbd22", "#7f7f7f", "#ffffff"]


def svg_picture(path, cycles, robots, length, width, teams=("left", "right")):
    """match.svg: the score and the time above the field; each robot's track
    with its number at the end, x where it fell, o where it got up, and the
    ball's track. From PANELS_FROM robots a side the ball and each team get a
    field of their own, one above the other, so the tracks stay readable."""
    e = lambda t: str(t).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    scale = 60 if length <= 12 else 30
    m = 1.0  # margin in metres
    fw, fh = (length + 2 * m) * scale, (width + 2 * m) * scale
    head = 56
    per_side = max([sum(1 for t, _ in robots if t == side) for side in ("left", "right")] or [0])
    panels = [("ball", None), ("left", teams[0]), ("right", teams[1])] if per_side >= PANELS_FROM else [("all", None)]
    W, H = fw, head + len(panels) * (fh + 24)
    score = cycles[-1].get("score", [0, 0]) if cycles else [0, 0]
    gt = cycles[-1].get("gt", 0) if cycles else 0

    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif">' % (W, H),
           '<rect width="100%" height="100%" fill="#1b5e20"/>',
           '<text x="10" y="24" font-size="20" font-weight="bold" fill="white">'
           '<tspan fill="#90caf9">%s</tspan> %d : %d <tspan fill="#ef9a9a">%s</tspan>'
           '<tspan font-size="15" font-weight="normal"> after %.1f s of game time</tspan></text>' % (
               e(teams[0]), score[0], score[1], e(teams[1]), gt),
           '<text x="10" y="46" font-size="13" fill="white">tracks: %s; &#215; fell, o got up, the number where '
           'the robot was at the end</text>' % ("dashed white: the ball; blue: " + e(teams[0]) + ", red: " + e(teams[1])
                                                if len(panels) == 1 else "each team's robots in a colour per number")]
    colours = {"left": ["#1565c0", "#42a5f5", "#0d47a1"], "right": ["#c62828", "#ef5350", "#b71c1c"]}
    ball = [tuple(c["ball"][:2]) for c in cycles if c.get("ball")]
    for k, (what, name) in enumerate(panels):
        top = head + k * (fh + 24)

        def px(x, y):
            return ((x + length / 2 + m) * scale, top + 24 + (width / 2 - y + m) * scale)

        def line(x1, y1, x2, y2, colour="white", w=2):
            a, b = px(x1, y1), px(x2, y2)
            return '<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="%s" stroke-width="%s"/>' % (
                a[0], a[1], b[0], b[1], colour, w)

        def poly(points, colour, w=2, dash=""):
            pts = " ".join("%.1f,%.1f" % px(x, y) for x, y in points[::5] + points[-1:])
            return '<polyline points="%s" fill="none" stroke="%s" stroke-width="%s" %s/>' % (
                pts, colour, w, 'stroke-dasharray="%s"' % dash if dash else "")

        if len(panels) > 1:
            title = "the ball" if what == "ball" else "%s (%s)" % (name, what)
            out.append('<text x="10" y="%.1f" font-size="16" fill="white">%s</text>' % (top + 18, e(title)))
        out.append('<rect x="0" y="%.1f" width="%.1f" height="%.1f" fill="#2e7d32"/>' % (top + 24, fw, fh))
        goal = 1.4 if length <= 12 else 2.1
        L, Wd = length / 2, width / 2
        out += [line(-L, -Wd, L, -Wd), line(L, -Wd, L, Wd), line(L, Wd, -L, Wd), line(-L, Wd, -L, -Wd),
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
        if what in ("ball", "all") and ball:
            out.append(poly(ball, "white", 2, "4,3"))
            if what == "ball":
                bx, by = px(*ball[-1])
                out.append('<circle cx="%.1f" cy="%.1f" r="6" fill="white" stroke="black"/>' % (bx, by))
        for (team, unum), st in sorted(robots.items()):
            if what not in ("all", team) or not st["track"]:
                continue
            colour = PALETTE[(unum - 1) % len(PALETTE)] if what != "all" else colours.get(team, ["black"])[(unum - 1) % 3]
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
            a, b = px(*st["track"][-1])
            out.append('<g class="robot" data-team="%s" data-unum="%d"><circle cx="%.1f" cy="%.1f" r="10" fill="%s" '
                       'stroke="black"/><text x="%.1f" y="%.1f" font-size="12" font-weight="bold" text-anchor="middle" '
                       'fill="black">%d</text></g>' % (team, unum, a, b, colour, a, b + 4, unum))
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out))


def print_summary(match, args):
    cycles, summary, field = read_log(match.log)
    length, width = field_length(field, args)
    robots, kicks = analyse(cycles, length, width)
    picture = os.path.join(match.out, "match.svg")
    svg_picture(picture, cycles, robots, length, width, args.teams)
    score = cycles[-1].get("score", [0, 0]) if cycles else [0, 0]
    gt = cycles[-1].get("gt", 0) if cycles else 0
    touches, fouls = {}, {}
    if summary:
        for r in summary.get("robots", []):
            touches[(r["team"], r["unum"])] = r.get("touches", 0)
            kinds = ", ".join("%s %d" % (k.replace("_", "-"), r[k]) for k in FOUL_KINDS if r.get(k))
            off = r.get("off_field_longest", 0)
            fouls[(r["team"], r["unum"])] = (", fouls: " + kinds if kinds else "") + (
                ", off the field %.1f s at most" % off if off else "")
    print()
    print("match over after %.1f s of game time: %s %d : %d %s" % (gt, args.teams[0], score[0], score[1], args.teams[1]))
    for (team, unum), st in sorted(robots.items()):
        name = args.teams[0] if team == "left" else args.teams[1]
        # The home spot is the written defender's; a team player has places, not a home.
        if args.tactics and args.tactics[0 if team == "left" else 1] == "team":
            home = ""
        else:
            home = ", home " + ("%.1f s" % st["home_at"] if st["home_at"] is not None else "not reached")
        getup = ""
        if st["getup_times"]:
            getup = ", get-up %.1f s on average" % (sum(st["getup_times"]) / len(st["getup_times"]))
        print("  %-10s #%d: falls %d, get-ups %d%s, walked %.1f m%s, ball touches %d%s" % (
            name, unum, st["falls"], st["getups"], getup, st["walked"], home, touches.get((team, unum), 0),
            fouls.get((team, unum), "")))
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
    # The agents' debug logs, where they kept any: drawn beside the truth.
    beliefs = match_html.read_beliefs(os.path.join(out, "debug"))
    match_html.write_match_html(path, cycles, args.teams, (length, width), title, STABLE_CYCLES, beliefs)
    return path


def main(argv):
    try:
        args = parse_args(argv)
    except BadInput as e:
        sys.stderr.write("play: %s\n" % e)
        return 2
    if args.check_only:
        return 0
    try:
        match = Match(args)
    except OSError as e:
        sys.stderr.write("play: cannot write to %s: %s\n" % (e.filename or args.out, e.strerror))
        return 2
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
    # fieldsim could not write the log or the summary: what it wrote is still shown.
    status = None if interrupted else match.server.returncode
    if status:
        print("play: fieldsim ended with status %d: %s" % (status, match.server_said()), file=sys.stderr)
    try:
        print_summary(match, args)
    except OSError as e:
        print("play: cannot write the picture in %s: %s" % (match.out, e.strerror or e), file=sys.stderr)
        status = status or 1
    if interrupted:
        return 130
    return 1 if status else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
