#!/usr/bin/env python3
"""A small monitor client for the RoboCup 3D simulation server and fieldsim.

Connects to the monitor port (3200), follows the scene stream (full scenes
and the partial updates between them) and prints one line per simulated
second: game time, play mode, score, ball, and each robot's position and
whether it is down. Trainer commands given with --send go to the server
first, for example:

    scripts/monitor.py --send "(kickOff Left)"
    scripts/monitor.py --send "(ball (pos 1 0 0.042)(vel 2 0 0))" --seconds 5

--json prints every message as one JSON line instead (what the tests read).
Standard library only, so it runs anywhere Python 3 does.
"""

import argparse
import json
import math
import re
import socket
import struct
import sys
import time

TOKEN = re.compile(r"\(|\)|[^\s()]+")
# Longer frames are not a scene stream (the real server's largest full scenes
# are well under a megabyte).
MAX_FRAME = 64 << 20


def excerpt(text):
    """The start of text, fit for one line."""
    cut = text[:60].encode("ascii", "backslashreplace").decode("ascii")
    return "".join(c if " " <= c <= "~" else "\\x%02x" % ord(c) for c in cut) + ("..." if len(text) > 60 else "")


def parse(text):
    """The S-expressions of one message as nested lists of atoms."""
    stack = [[]]
    for tok in TOKEN.findall(text):
        if tok == "(":
            stack.append([])
        elif tok == ")":
            if len(stack) < 2:
                raise ValueError("unbalanced ')'")
            done = stack.pop()
            stack[-1].append(done)
        else:
            stack[-1].append(tok)
    if len(stack) != 1:
        raise ValueError("unbalanced '('")
    return stack[0]


class Node:
    """One node of the scene tree: its kind, transform, attributes, children."""

    __slots__ = ("kind", "slt", "attrs", "kids")

    def __init__(self, kind):
        self.kind = kind
        self.slt = None      # 16 numbers, column-major, for TRF nodes
        self.attrs = {}      # e.g. "load": ["models/naobody0.obj"], "resetMaterials": [...]
        self.kids = []

    @staticmethod
    def build(expr):
        """A node of a full scene: (nd KIND (attr ...) ... (nd ...) ...)."""
        kind = expr[1] if len(expr) > 1 and isinstance(expr[1], str) else ""
        node = Node(kind)
        for item in expr[1:]:
            if not isinstance(item, list) or not item:
                continue
            if item[0] == "nd":
                node.kids.append(Node.build(item))
            elif item[0] == "SLT":
                node.slt = [float(v) for v in item[1:17]]
            else:
                node.attrs[item[0]] = item[1:]
        return node

    def update(self, expr):
        """Applies a partial scene's node: same shape, changed values only."""
        kids = [i for i in expr[1:] if isinstance(i, list) and i and i[0] == "nd"]
        for item in expr[1:]:
            if isinstance(item, list) and item and item[0] == "SLT":
                self.slt = [float(v) for v in item[1:17]]
            elif isinstance(item, list) and item and item[0] != "nd":
                self.attrs[item[0]] = item[1:]
        for node, sub in zip(self.kids, kids):
            node.update(sub)

    def mesh(self):
        """The model this node or a child below it loads, with its node."""
        if "load" in self.attrs:
            return self.attrs["load"][0], self
        for k in self.kids:
            found = k.mesh()
            if found:
                return found
        return None


def matmul(a, b):
    """Product of two column-major 4x4 matrices."""
    return [sum(a[k * 4 + r] * b[c * 4 + k] for k in range(4)) for c in range(4) for r in range(4)]


IDENTITY = [1.0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]


class Scene:
    """What the stream says so far: header values and the tree."""

    def __init__(self):
        self.header = {}
        self.play_modes = []
        self.roots = []
        self.count = 0          # messages read
        self.full = False       # the last message was a full scene

    def feed(self, text):
        """Takes one message; ValueError for one it cannot read."""
        try:
            self._feed(text)
        except (IndexError, TypeError, AttributeError, KeyError) as e:
            raise ValueError("not a scene message we can read (%s): %s" % (type(e).__name__, excerpt(text)))

    def _feed(self, text):
        items = parse(text)
        if len(items) < 3 or not isinstance(items[1], list) or items[1][0] not in ("RSG", "RDS"):
            raise ValueError("not a scene message: " + excerpt(text))
        for entry in items[0]:
            if not isinstance(entry, list) or not entry:
                continue
            if entry[0] == "play_modes":
                self.play_modes = entry[1:]
            else:
                self.header[entry[0]] = entry[1] if len(entry) == 2 else entry[1:]
        self.full = items[1][0] == "RSG"
        if self.full:
            self.roots = [Node.build(e) for e in items[2] if isinstance(e, list) and e and e[0] == "nd"]
        else:
            parts = [e for e in items[2] if isinstance(e, list) and e and e[0] == "nd"]
            if len(parts) != len(self.roots):
                raise ValueError("partial scene of %d nodes for a tree of %d" % (len(parts), len(self.roots)))
            for node, part in zip(self.roots, parts):
                node.update(part)
        self.count += 1

    # -- what a user wants to know
    def time(self):
        return float(self.header.get("time", 0))

    def play_mode(self):
        i = int(self.header.get("play_mode", 0))
        return self.play_modes[i] if 0 <= i < len(self.play_modes) else str(i)

    def score(self):
        return int(self.header.get("score_left", 0)), int(self.header.get("score_right", 0))

    def ball(self):
        for root in self.roots:
            found = root.mesh()
            if found and found[0] == "models/soccerball.obj":
                m = root.slt or IDENTITY
                return m[12], m[13], m[14]
        return None

    def robots(self):
        """Per robot: side, number, torso centre, tilt (degrees) and down."""
        out = []
        for root in self.roots:
            if not root.kids:
                continue
            torso = root.kids[0]
            found = torso.mesh()
            if not found or found[0] != "models/naobody0.obj":
                continue
            mats = found[1].attrs.get("resetMaterials", [])
            side = "left" if "matLeft" in mats else "right" if "matRight" in mats else None
            unum = next((int(m[6:]) for m in mats if m.startswith("matNum") and m[6:].isdigit()), None)
            m = matmul(root.slt or IDENTITY, torso.slt or IDENTITY)
            up_z = max(-1.0, min(1.0, m[10]))
            tilt = math.degrees(math.acos(up_z))
            # fieldsim's test: the torso tilted past 60 degrees or its centre below 0.2 m.
            out.append({"side": side, "unum": unum, "x": m[12], "y": m[13], "z": m[14],
                        "tilt": tilt, "down": up_z < 0.5 or m[14] < 0.2})
        return out

    def summary(self):
        """What the scene shows; ValueError when its values cannot be read."""
        try:
            return self._summary()
        except (IndexError, TypeError, AttributeError, KeyError, OverflowError) as e:
            raise ValueError("a scene value we cannot read (%s: %s)" % (type(e).__name__, e))

    def _summary(self):
        return {"n": self.count, "full": self.full, "time": self.time(), "pm": self.play_mode(),
                "score": list(self.score()), "teams": [self.header.get("team_left"), self.header.get("team_right")],
                "ball": self.ball(), "robots": self.robots()}


class Connection:
    """Length-prefixed messages over TCP, both ways."""

    def __init__(self, host, port, timeout=10.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""

    def send(self, text):
        body = text.encode("ascii")
        self.sock.sendall(struct.pack(">I", len(body)) + body)

    def pending(self):
        """A whole message already read, or None (does not block)."""
        if len(self.buf) >= 4:
            n = struct.unpack(">I", self.buf[:4])[0]
            if n > MAX_FRAME:
                raise ValueError("a frame length of %d bytes: not a monitor stream" % n)
            if len(self.buf) >= 4 + n:
                body = self.buf[4:4 + n]
                self.buf = self.buf[4 + n:]
                return body.decode("ascii", "replace")
        return None

    def receive(self):
        """The next message, or None once the server closed the connection."""
        while True:
            msg = self.pending()
            if msg is not None:
                return msg
            data = self.sock.recv(65536)
            if not data:
                return None
            self.buf += data

    def fill(self):
        """Reads what the socket has; False once the server closed it."""
        data = self.sock.recv(65536)
        if not data:
            return False
        self.buf += data
        return True

    def close(self):
        self.sock.close()


def line(state):
    """The one-line-per-second view."""
    ball = state["ball"]
    parts = ["t %7.2f" % state["time"], "%-14s" % state["pm"], "%d:%d" % tuple(state["score"])]
    parts.append("ball (%.2f, %.2f, %.2f)" % ball if ball else "ball -")
    for r in state["robots"]:
        who = ("%s%s" % ((r["side"] or "?")[0].upper(), r["unum"] if r["unum"] is not None else "?"))
        parts.append("%s (%.2f, %.2f) %s" % (who, r["x"], r["y"], "down" if r["down"] else "up"))
    return "  ".join(parts)


def main(argv=None):
    p = argparse.ArgumentParser(description="Follow a RoboCup 3D server's monitor stream.")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=3200, help="monitor port (default 3200)")
    p.add_argument("--send", action="append", default=[], metavar="CMD",
                   help="a trainer command to send first, e.g. '(kickOff Left)'; repeatable")
    p.add_argument("--seconds", type=float, help="stop after this many simulated seconds (25 messages each)")
    p.add_argument("--json", action="store_true", help="print every message as a JSON line")
    a = p.parse_args(argv)
    try:
        conn = Connection(a.host, a.port)
    except OSError as e:
        print("monitor: cannot connect to %s:%d: %s" % (a.host, a.port, e.strerror or e), file=sys.stderr)
        return 1
    conn.sock.settimeout(None)
    for cmd in a.send:
        conn.send(cmd)
    scene = Scene()
    limit = None if a.seconds is None else int(round(a.seconds * 25))
    try:
        while limit is None or scene.count < limit:
            msg = conn.receive()
            if msg is None:
                print("monitor: the server closed the connection", file=sys.stderr)
                break
            scene.feed(msg)
            state = scene.summary()
            if a.json:
                print(json.dumps(state), flush=True)
            elif scene.count % 25 == 1:
                print(line(state), flush=True)
    except ValueError as e:
        print("monitor: %s" % e, file=sys.stderr)
        return 1
    except OSError as e:
        print("monitor: the connection failed: %s" % (e.strerror or e), file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        pass
    finally:
        conn.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
