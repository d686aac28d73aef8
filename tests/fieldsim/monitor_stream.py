#!/usr/bin/env python3
"""fieldsim's monitor port as a monitor sees it, read with scripts/monitor.py.

  structure  the full scenes (empty field, one robot, a robot not yet in a
             team, two teams) and the first partial scene have the tree
             shape, node kinds, model names and materials of the real
             server's recorded ones (fixtures/real-monitor-first.jsonl.gz)
  stream     during a short lock-step match with trainer commands, every
             message's robots and ball lie within 1 cm of the match log,
             full and partial scenes alike; a robot that joins or leaves
             makes a full scene
  crowd      a one-a-side lock-step match of the real agent with 70 monitors
             that never read (half before the agents join, half between): it
             ends, every agent exits 0, and fieldsim's peak memory stays within
             the monitors' stated 8 MB of the same match without them
             (--agent names the agent)
  mutated    scripts/monitor.py meets malformed scene messages (2,000
             mutated streams of the recorded ones; --streams for more) with a ValueError only,
             and as a program with one line and status 1, never a traceback

Run one: monitor_stream.py CHECK --fieldsim PATH. Agents and the monitor use
ports the system picked, so checks can run side by side.
"""

import argparse
import gzip
import json
import os
import re
import select
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import monitor  # noqa: E402


class CheckFailed(Exception):
    pass


def expect(cond, what):
    if not cond:
        raise CheckFailed(what)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Fieldsim:
    """The server as a process; its log lines go to a file we can read."""

    def __init__(self, path, args):
        self.errfile = tempfile.NamedTemporaryFile(prefix="fieldsim-monitor-", suffix=".err", delete=False)
        self.monitor_port = free_port()
        self.proc = subprocess.Popen([path, "--port", "0", "--monitor-port", str(self.monitor_port), "--quiet"] + args,
                                     stdout=subprocess.DEVNULL, stderr=self.errfile)
        end = time.time() + 10
        while time.time() < end:
            m = re.search(r"listening on [^:]+:(\d+)", self.log())
            if m:
                self.port = int(m.group(1))
                return
            expect(self.proc.poll() is None, "fieldsim ended at once: " + self.log())
            time.sleep(0.02)
        raise CheckFailed("fieldsim did not start: " + self.log())

    def log(self):
        with open(self.errfile.name) as f:
            return f.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(10)
        os.unlink(self.errfile.name)


class Agent(monitor.Connection):
    """A scripted agent: joins and answers every perception."""

    def __init__(self, port, team, unum=0):
        super().__init__("127.0.0.1", port)
        self.team, self.unum = team, unum
        self.sock.setblocking(False)

    def scene(self):
        self.send("(scene rsg/agent/nao/nao.rsg)")

    def init(self):
        self.send("(init (unum %d)(teamname %s))" % (self.unum, self.team))


def game_time(perception):
    m = re.search(r"\(t ([-0-9.]+)\)", perception)
    return float(m.group(1)) if m else 0.0


def read_ready(conns, timeout):
    """Fills the buffers of the connections that have data; those the server closed."""
    ready, _, _ = select.select([c.sock for c in conns], [], [], timeout)
    closed = []
    for c in conns:
        if c.sock in ready:
            try:
                if not c.fill():
                    closed.append(c)
            except (BlockingIOError, InterruptedError):
                pass
            except ConnectionError:
                closed.append(c)
    return closed


# ---------------------------------------------------------------- structure

def skeleton(expr):
    """A scene node without its values: kind, attribute names, model names,
    materials and visibility flags, and its children."""
    kind = expr[1] if len(expr) > 1 and isinstance(expr[1], str) else ""
    attrs, kids = [], []
    for item in expr[1:]:
        if not isinstance(item, list) or not item:
            continue
        if item[0] == "nd":
            kids.append(skeleton(item))
        elif item[0] in ("load", "resetMaterials", "sMat", "setVisible"):
            attrs.append(tuple(item))
        else:
            attrs.append((item[0],))
    return (kind, tuple(attrs), tuple(kids))


def shape(text):
    items = monitor.parse(text)
    header = [e[0] for e in items[0]]
    modes = next((e[1:] for e in items[0] if e[0] == "play_modes"), None)
    return header, modes, items[1], [skeleton(n) for n in items[2]]


def same_shape(ours, real, what):
    o, r = shape(ours), shape(real)
    expect(o[0] == r[0], "%s: header keys %s, the real server's %s" % (what, o[0], r[0]))
    expect(o[1] == r[1], "%s: play mode list %s, the real server's %s" % (what, o[1], r[1]))
    expect(o[2] == r[2], "%s: %s instead of %s" % (what, o[2], r[2]))
    expect(len(o[3]) == len(r[3]), "%s: %d top-level nodes, the real server's %d" % (what, len(o[3]), len(r[3])))
    for i, (a, b) in enumerate(zip(o[3], r[3])):
        expect(a == b, "%s: top-level node %d differs:\n ours %s\n real %s" % (what, i, a, b))


def without_last_robot(text):
    """The recorded scene with its last top-level node (a robot) left out."""
    items = monitor.parse(text)

    def write(e):
        return e if isinstance(e, str) else "(" + " ".join(write(x) for x in e) + ")"
    return write(items[0]) + write(items[1]) + "(" + "".join(write(n) for n in items[2][:-1]) + ")"


def field_text(text):
    """A full scene's tree up to the ball's node."""
    start = text.index("(RSG 0 1)")
    return text[start:text.rindex("(nd TRF (SLT", 0, text.index("models/soccerball.obj"))]


def check_structure(path):
    with gzip.open(os.path.join(HERE, "fixtures", "real-monitor-first.jsonl.gz"), "rt") as f:
        real = [json.loads(l)["text"] for l in f if '"text"' in l]
    # The clock waits for two agents, so the scene changes only when we say.
    server = Fieldsim(path, ["--lockstep", "--wait-agents", "2", "--deadline-ms", "50", "--no-noise"])
    try:
        mon = monitor.Connection("127.0.0.1", server.monitor_port)
        agents = []

        def next_full(previous_robots):
            """The next full scene whose robots differ from before, and the message after it."""
            end = time.time() + 10
            while time.time() < end:
                msg = mon.receive()
                expect(msg is not None, "the server closed the monitor connection")
                if msg.find("(RSG") < 0:
                    continue
                scene = monitor.Scene()
                scene.feed(msg)
                robots = [(r["side"], r["unum"]) for r in scene.robots()]
                if robots != previous_robots:
                    return msg, robots
                for a in agents:   # keep their sockets drained
                    read_ready([a], 0)
                    a.buf = b""
            raise CheckFailed("no new full scene")

        empty, robots = next_full(None)
        same_shape(empty, real[0], "empty field")
        # Up to the ball, whose values are ours, the field is the recorded text byte for byte.
        expect(field_text(empty) == field_text(real[0]),
               "the field differs from the recorded one:\n ours %s\n real %s" % (field_text(empty), field_text(real[0])))
        a = Agent(server.port, "Quorvane")
        agents.append(a)
        a.scene()
        a.init()
        one, robots = next_full(robots)
        if robots == [(None, None)]:   # its init lands two of its perceptions after the scene
            one, robots = next_full(robots)
        expect(robots == [("left", 1)], "after one join the scene shows %s" % robots)
        same_shape(one, without_last_robot(real[1]), "one robot")
        b = Agent(server.port, "Vireo")
        agents.append(b)
        b.scene()
        waiting, robots = next_full(robots)
        expect(robots == [("left", 1), (None, None)], "with a robot not yet in a team: %s" % robots)
        same_shape(waiting, real[1], "a robot not yet in a team")
        b.init()
        two, robots = next_full(robots)
        expect(robots == [("left", 1), ("right", 1)], "two teams: %s" % robots)
        same_shape(two, real[2], "two teams")
        partial = mon.receive()
        expect(partial and "(RDS 0 1)" in partial, "the message after a full scene is not a partial one")
        # Which transforms moved differs; the shape, kinds and visibility flags do not.
        strip = re.compile(r" \(SLT[^)]*\)")
        same_shape(strip.sub("", partial).replace("((time 0))", "((time 0))"),
                   strip.sub("", real[3]), "first partial scene")
        print("empty field, one robot, a robot not yet in a team, two teams and the first partial scene "
              "have the real server's tree shape, node kinds, model names and materials")
    finally:
        server.stop()


# ---------------------------------------------------------------- stream

def check_stream(path):
    logfile = tempfile.NamedTemporaryFile(prefix="fieldsim-monitor-", suffix=".jsonl", delete=False).name
    server = Fieldsim(path, ["--lockstep", "--wait-agents", "2", "--start-mode", "PlayOn", "--end-after", "7",
                             "--no-noise", "--log", logfile])
    try:
        mon = monitor.Connection("127.0.0.1", server.monitor_port)
        mon.sock.setblocking(False)
        left, right = Agent(server.port, "Blue"), Agent(server.port, "Red")
        agents = [left, right]
        for a in agents:
            a.scene()
            a.init()
        scene = monitor.Scene()
        seen = []          # summary of every monitor message
        late = None        # the agent that joins mid-match and leaves again
        done = set()       # trainer commands sent

        def trainer(key, cmd):
            if key not in done:
                done.add(key)
                mon.send(cmd)

        end = time.time() + 120
        while server.proc.poll() is None and time.time() < end:
            conns = [mon] + agents
            closed = read_ready(conns, 0.5)
            if mon in closed:
                break
            while True:
                msg = mon.pending()
                if msg is None:
                    break
                scene.feed(msg)
                seen.append(scene.summary())
            for a in list(agents):
                if a in closed:
                    agents.remove(a)
                    continue
                while True:
                    msg = a.pending()
                    if msg is None:
                        break
                    t = game_time(msg)
                    if a is left:
                        # Arms swinging, so the partial scenes carry limbs that move.
                        v = 4 if int(t / 0.5) % 2 == 0 else -4
                        a.send("(lae1 %d)(rae1 %d)(he1 %d)" % (v, -v, v // 2))
                        if t >= 1.0:
                            trainer("ball", "(ball (pos 1 1 0.042)(vel 1.5 -0.5 0))")
                        if t >= 2.0:
                            trainer("tilt", "(agent (team Left)(unum 1)(pos -2 0.5 0.40)(rot 0 -25 -90))")
                        if t >= 3.0 and late is None:
                            late = Agent(server.port, "Blue")
                            late.scene()
                            late.init()
                            agents.append(late)
                        if t >= 5.0:
                            trainer("move", "(agent (unum 1)(team Right)(move 2 -1 0.40 45))")
                    elif a is late:
                        a.send("(syn)")
                        if t >= 4.5:
                            agents.remove(a)
                            a.close()
                    else:
                        a.send("(syn)")
        server.proc.wait(30)
        log = [json.loads(l) for l in open(logfile)]
    finally:
        server.stop()
        if os.path.exists(logfile):
            os.unlink(logfile)

    cycles = {round(c["gt"], 2): c for c in log if "gt" in c}
    compared = {True: 0, False: 0}
    worst = 0.0
    for s in seen:
        if s["time"] <= 0:
            continue   # the clock had not started: the log begins with it
        c = cycles.get(round(s["time"], 2))
        expect(c is not None, "no log record for game time %.2f" % s["time"])
        # A robot made by its scene message is in no team until its init lands a cycle later;
        # the log lists team players only.
        ours = {(r["side"], r["unum"]): r for r in s["robots"] if r["side"] is not None}
        truth = {(r["team"], r["unum"]): r for r in c["robots"]}
        expect(set(ours) == set(truth), "at %.2f the stream shows %s, the log %s" % (s["time"], sorted(ours), sorted(truth)))
        for key, r in truth.items():
            for axis in ("x", "y"):
                err = abs(ours[key][axis] - r[axis])
                worst = max(worst, err)
                expect(err < 0.01, "%s %s at %.2f: stream %.4f, log %.4f (%s scene)" % (
                    key, axis, s["time"], ours[key][axis], r[axis], "full" if s["full"] else "partial"))
        for i in range(3):
            err = abs(s["ball"][i] - c["ball"][i])
            worst = max(worst, err)
            expect(err < 0.01, "ball %d at %.2f: stream %.4f, log %.4f" % (i, s["time"], s["ball"][i], c["ball"][i]))
        compared[s["full"]] += 1
    expect(compared[False] > 100, "only %d partial scenes compared" % compared[False])

    # Joining and leaving mid-match: the first message with three robots, and
    # the first with two again, are full scenes.
    counts = [len(s["robots"]) for s in seen]
    expect(3 in counts, "the late agent never showed in the stream")
    first3 = counts.index(3)
    back2 = next(i for i in range(first3, len(counts)) if counts[i] == 2)
    expect(seen[first3]["full"], "the robot that joined mid-match came in a partial scene")
    expect(seen[back2]["full"], "the robot that left came in a partial scene")
    joined = next(s for s in seen[first3:] if any(r["unum"] == 2 for r in s["robots"]))
    expect(joined["full"], "its team and number came in a partial scene")
    last = seen[-1]
    lefty = next(r for r in last["robots"] if r["side"] == "left")
    expect(lefty["down"], "the robot the trainer tilted is not down at the end: %s" % lefty)
    print("%d partial and %d full scenes within %.4f m of the match log; the robot that joined at %.2f s and "
          "left at %.2f s made full scenes" % (compared[False], compared[True], worst, seen[first3]["time"],
                                               seen[back2]["time"]))


def mutate(rng, text):
    """text with a few bytes deleted, inserted, changed or pieces repeated."""
    b = list(text)
    for _ in range(rng.randint(1, 6)):
        op, i = rng.randrange(4), rng.randrange(len(b) + 1)
        if op == 0 and b:
            del b[min(i, len(b) - 1)]
        elif op == 1:
            b.insert(i, rng.choice("()x 0-.e\n\x00"))
        elif op == 2 and b:
            b[min(i, len(b) - 1)] = rng.choice("()a9 ")
        else:
            j = rng.randrange(len(b) + 1)
            b[i:i] = b[j:j + rng.randint(1, 40)]
    return "".join(b)


def serve_once(frames):
    """A one-shot monitor port that sends frames (bytes) and closes; its port."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)

    def run():
        conn, _ = listener.accept()
        try:
            conn.sendall(frames)
        except OSError:
            pass
        time.sleep(0.5)
        conn.close()
        listener.close()

    import threading
    threading.Thread(target=run, daemon=True).start()
    return listener.getsockname()[1]


def check_mutated(path, streams=2000):
    import random
    with gzip.open(os.path.join(HERE, "fixtures", "real-monitor-first.jsonl.gz"), "rt") as f:
        recorded = [json.loads(line)["text"] for line in f if '"text"' in line]
    rng = random.Random(29)
    refused = 0
    for n in range(streams):
        scene = monitor.Scene()
        for text in recorded:
            if rng.random() < 0.5:
                text = mutate(rng, text)
            try:
                scene.feed(text)
                json.dumps(scene.summary())
            except ValueError:
                refused += 1
            except Exception as e:  # noqa: BLE001 - what the check is for
                raise CheckFailed("stream %d: %s: %s on %r" % (n, type(e).__name__, e, text[:80]))
    frame = lambda body: len(body).to_bytes(4, "big") + body  # noqa: E731
    cases = [("(x)()(y)", frame(b"(x)()(y)")), ("a frame length of 4 GB", b"\xff\xff\xff\xff"),
             ("a partial scene first", frame(b"((time 1))(RDS 0 1)((nd))"))]
    for what, frames in cases:
        port = serve_once(frames)
        r = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "monitor.py"), "--port", str(port)],
                           capture_output=True, text=True, timeout=30)
        lines = r.stderr.strip().splitlines()
        expect(r.returncode == 1 and len(lines) == 1 and lines[0].startswith("monitor: "),
               "%s: monitor.py ended with status %d and said %r" % (what, r.returncode, r.stderr))
    print("%d malformed messages of %d mutated streams refused with one line each; %d programs ended in "
          "one line" % (refused, streams, len(cases)))


def peak_rss_kb(pid):
    """fieldsim's high-water mark of resident memory so far, or 0 once it has gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def crowd_match(path, agent, monitors):
    """Plays the match; fieldsim's peak memory (kB), its log and the statuses."""
    logfile = tempfile.NamedTemporaryFile(prefix="fieldsim-crowd-", suffix=".jsonl", delete=False)
    logfile.close()
    server = Fieldsim(path, ["--lockstep", "--wait-agents", "2", "--end-after", "20", "--log", logfile.name])
    deaf, agents = [], []
    peak = [0]
    done = []

    def sample():
        while not done:
            peak[0] = max(peak[0], peak_rss_kb(server.proc.pid))
            time.sleep(0.01)

    import threading
    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()

    def connect(n):
        for _ in range(n):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.connect(("127.0.0.1", server.monitor_port))
            deaf.append(s)

    try:
        # Half of the monitors come before anyone plays, half once the first
        # agent has joined (the clock waits for the second).
        connect(monitors // 2)
        for team in ("Crowded", "Deaf"):
            if team == "Deaf":
                connect(monitors - monitors // 2)
            agents.append(subprocess.Popen([agent, "--port=%d" % server.port, "--team=" + team],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            end = time.time() + 20
            while time.time() < end and server.log().count("joined, plays") < len(agents):
                time.sleep(0.02)
        statuses = [a.wait(120) for a in agents]
        server.proc.wait(120)
        done.append(True)
        sampler.join()
        with open(logfile.name) as f:
            log = [json.loads(line) for line in f]
        return peak[0], log, statuses, server.proc.returncode, server.log()
    finally:
        done.append(True)
        for s in deaf:
            s.close()
        for a in agents:
            if a.poll() is None:
                a.kill()
                a.wait()
        server.stop()
        os.unlink(logfile.name)


def check_crowd(path, agent):
    alone, log_alone, _, _, _ = crowd_match(path, agent, 0)
    peak, log, statuses, status, said = crowd_match(path, agent, 70)
    expect(status == 0, "fieldsim ended with status %d: %s" % (status, said[-500:]))
    expect(statuses == [0, 0], "the agents ended with %s" % statuses)
    expect("summary" in log[-1] and abs(log[-1]["summary"]["t"] - 20) < 0.03,
           "the match did not end at 20 s: %s" % log[-1])
    expect(len(log) == len(log_alone), "%d cycles, %d without the monitors" % (len(log), len(log_alone)))
    expect("monitors connected already (the limit)" in said, "no monitor was refused: " + said[-500:])
    expect(peak - alone <= 8 << 10, "fieldsim's peak memory %d kB, %d kB without the monitors" % (peak, alone))
    print("70 silent monitors: the match ended at %.2f s, agents %s; peak memory %d kB, %d kB without them"
          % (log[-1]["summary"]["t"], statuses, peak, alone))


CHECKS = {"structure": check_structure, "stream": check_stream, "mutated": check_mutated, "crowd": check_crowd}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("check", choices=sorted(CHECKS))
    p.add_argument("--fieldsim", required=True)
    p.add_argument("--streams", type=int, help="mutated: how many streams")
    p.add_argument("--agent", help="crowd: the agent's program")
    a = p.parse_args()
    try:
        if a.check == "crowd":
            CHECKS[a.check](a.fieldsim, a.agent)
        elif a.streams:
            CHECKS[a.check](a.fieldsim, a.streams)
        else:
            CHECKS[a.check](a.fieldsim)
    except CheckFailed as e:
        print("FAILED: " + str(e))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
