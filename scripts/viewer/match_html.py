"""Writes match.html: one self-contained page that plays a match back from its
log. The page's code is match_viewer.html beside this file; the log's data go
in as a JSON header and a gzipped, base64-coded block of columns, which the
page unpacks once with the browser's DecompressionStream."""

import array
import base64
import gzip
import json
import math
import os
import re
import sys

TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "match_viewer.html")

# Cycle fields the viewer reads itself. Any other field of a cycle record (a
# foul, a drop ball, ...) becomes a mark on the timeline where it appears or
# changes, unless it changes so often that it is a measurement, not an event.
KNOWN_FIELDS = {"t", "gt", "pm", "score", "robots", "ball", "goal"}
MAX_OTHER_EVENTS = 2000
EMPTY_VALUES = {"null", "false", "[]", "{}", '""'}
KICK_FAST, KICK_STILL = 1.0, 0.2  # m/s, the summary's rule for a kick


def _num(v, default=0.0):
    if type(v) is float and -1e9 < v < 1e9:  # the usual case, quickly
        return v
    try:
        f = float(v)
    except (TypeError, ValueError):
        return default
    return f if math.isfinite(f) else default


def _i16(v):
    """Metres (or tenths of degrees) to a clamped 16-bit integer of thousandths."""
    v = round(v)
    return v if -32767 <= v <= 32767 else (32767 if v > 0 else -32767)


def _planes(values, typecode):
    """Little-endian bytes of the values, split into byte planes (all low bytes,
    then the next ones), which gzip packs much better for small deltas."""
    a = array.array(typecode, values)
    if sys.byteorder == "big":
        a.byteswap()
    raw = a.tobytes()
    size = a.itemsize
    return b"".join(raw[i::size] for i in range(size))


def _delta(values, bits):
    mask = (1 << bits) - 1
    half = 1 << (bits - 1)
    out, prev = [], 0
    for v in values:
        d = (v - prev) & mask  # wraps; the page wraps back when it sums up
        out.append(d - (1 << bits) if d >= half else d)
        prev = v
    return out


def read_beliefs(folder):
    """The debug logs of a match (folder/*.jsonl, one record a cycle a robot:
    what the robot believes), as one list of records; [] without any."""
    records = []
    try:
        names = sorted(n for n in os.listdir(folder) if n.endswith(".jsonl"))
    except OSError:
        return records
    for name in names:
        try:
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                for line in f:
                    try:
                        rec = json.loads(line)
                    except ValueError:
                        continue  # a line cut short when the agent was stopped
                    if isinstance(rec, dict):
                        records.append(rec)
        except OSError:
            continue
    return records


def _point(v):
    """(x, y) of a debug record's [x, y] or {"x": .., "y": ..}, or None."""
    if isinstance(v, dict):
        v = [v.get("x"), v.get("y")]
    if isinstance(v, (list, tuple)) and len(v) >= 2:
        x, y = _num(v[0], None), _num(v[1], None)
        if x is not None and y is not None:
            return x, y
    return None


def _belief_columns(beliefs, gt_ms, n):
    """Per robot of the debug logs, its belief in every cycle of the match:
    the latest record whose game time is not after the cycle's (records of
    one game time, as before the kick-off, leave the last of them)."""
    by_robot = {}
    for rec in beliefs:
        side, unum = rec.get("side"), int(_num(rec.get("unum"), 0))
        if side not in ("left", "right") or unum <= 0:
            continue
        by_robot.setdefault((side, unum), []).append(rec)
    out = []
    for (side, unum), recs in sorted(by_robot.items()):
        recs.sort(key=lambda r: _num(r.get("t"), 0))  # stable: the file's order within one time
        times = [int(round(_num(r.get("t"), 0) * 1000)) for r in recs]
        cols = {k: [0] * n for k in ("x", "y", "a", "tx", "ty", "bx", "by", "f", "role")}
        j = -1
        for i in range(n):
            while j + 1 < len(recs) and times[j + 1] <= gt_ms[i]:
                j += 1
            if j < 0:
                continue
            r = recs[j]
            flags = 0
            me = r.get("self") if isinstance(r.get("self"), dict) else None
            if me and _point(me):
                x, y = _point(me)
                cols["x"][i], cols["y"][i] = _i16(x * 1000), _i16(y * 1000)
                cols["a"][i] = _i16(_num(me.get("heading")) * 10)
                flags |= 1
            target = _point(r.get("target"))
            if target:
                cols["tx"][i], cols["ty"][i] = _i16(target[0] * 1000), _i16(target[1] * 1000)
                flags |= 2
            ball = _point(r.get("ball"))
            if ball:
                cols["bx"][i], cols["by"][i] = _i16(ball[0] * 1000), _i16(ball[1] * 1000)
                flags |= 4
            role = str(r.get("role") or "")[:1]
            cols["role"][i] = ord(role) if role and " " < role <= "~" else 0
            cols["f"][i] = flags
        out.append(((side, unum), cols))
    return out


def build_data(cycles, teams, field, stable_cycles=50, beliefs=()):
    """The header (a dict) and the packed columns (bytes) of the page;
    beliefs: the records of the agents' debug logs, drawn beside the truth."""
    cycles = [c for c in cycles if isinstance(c, dict)]
    n = len(cycles)
    keys, index = [], {}
    for c in cycles:
        robots = c.get("robots")
        for r in robots if isinstance(robots, list) else []:
            if not isinstance(r, dict) or "x" not in r or "y" not in r:
                continue
            k = (str(r.get("team", "left")), int(_num(r.get("unum"), 0)))
            if k not in index:
                index[k] = len(keys)
                keys.append(k)
    order = sorted(range(len(keys)), key=lambda i: (keys[i][0] != "left", keys[i][0], keys[i][1]))
    keys = [keys[i] for i in order]
    index = {k: i for i, k in enumerate(keys)}
    nr = len(keys)

    t_ms, gt_ms, pm, sl, sr = [0] * n, [0] * n, [0] * n, [0] * n, [0] * n
    bx, by, bz = [0] * n, [0] * n, [0] * n
    rx = [[0] * n for _ in range(nr)]
    ry = [[0] * n for _ in range(nr)]
    ra = [[0] * n for _ in range(nr)]
    rf = [[0] * n for _ in range(nr)]  # 1 present, 2 down, 4 late
    modes, mode_index = [], {}
    events, other, last_other = [], {}, {}
    last_ball = (0.0, 0.0, 0.0)
    last_pos = [(0, 0, 0)] * nr
    fallen, up_run = [False] * nr, [0] * nr
    prev_score, prev_ball, still = (0, 0), None, True

    for i, c in enumerate(cycles):
        t = _num(c.get("t"), i * 0.02)
        t_ms[i] = int(round(t * 1000))
        gt_ms[i] = int(round(_num(c.get("gt"), 0) * 1000))
        mode = str(c.get("pm", ""))
        if mode not in mode_index:
            mode_index[mode] = len(modes)
            modes.append(mode)
        pm[i] = min(255, mode_index[mode])
        score = c.get("score")
        if isinstance(score, list) and len(score) >= 2:
            score = (int(_num(score[0])), int(_num(score[1])))
        else:
            score = prev_score
        sl[i], sr[i] = max(0, min(65535, score[0])), max(0, min(65535, score[1]))
        for side, before, after in (("left", prev_score[0], score[0]), ("right", prev_score[1], score[1])):
            if after > before:
                events.append(["goal", i, -1, "goal for " + (teams[0] if side == "left" else teams[1])])
        prev_score = score

        ball = c.get("ball")
        if isinstance(ball, list) and len(ball) >= 2:
            last_ball = (_num(ball[0]), _num(ball[1]), _num(ball[2]) if len(ball) > 2 else 0.0)
        bx[i], by[i], bz[i] = (_i16(v * 1000) for v in last_ball)
        if prev_ball is not None:
            v = math.hypot(last_ball[0] - prev_ball[0], last_ball[1] - prev_ball[1]) / 0.02
            if still and v > KICK_FAST:
                still = False
                events.append(["kick", i, _nearest(c, index, last_ball), ""])
            elif v < KICK_STILL:
                still = True
        prev_ball = last_ball

        present = set()
        robots = c.get("robots")
        for r in robots if isinstance(robots, list) else []:
            if not isinstance(r, dict) or "x" not in r or "y" not in r:
                continue
            k = index.get((str(r.get("team", "left")), int(_num(r.get("unum"), 0))))
            if k is None or k in present:
                continue
            present.add(k)
            down = bool(r.get("down", False))
            last_pos[k] = (_i16(_num(r["x"]) * 1000), _i16(_num(r["y"]) * 1000), _i16(_num(r.get("yaw")) * 10))
            rf[k][i] = 1 | (2 if down else 0) | (4 if r.get("late") else 0)
            # Falls and get-ups as the summary counts them: a get-up is a second upright.
            if down:
                up_run[k] = 0
                if not fallen[k]:
                    fallen[k] = True
                    events.append(["fall", i, k, ""])
            else:
                up_run[k] += 1
                if fallen[k] and up_run[k] == stable_cycles:
                    fallen[k] = False
                    events.append(["getup", i - stable_cycles + 1, k, ""])
        for k in range(nr):
            rx[k][i], ry[k][i], ra[k][i] = last_pos[k]

        for key in last_other.keys() - c.keys():
            last_other[key] = None
        for key in c.keys() - KNOWN_FIELDS:
            value = json.dumps(c[key], separators=(",", ":"), sort_keys=True)
            if i > 0 and value != last_other.get(key) and value not in EMPTY_VALUES:
                other.setdefault(key, []).append(["other", i, _robot_of(c[key], index), (key + ": " + value)[:80]])
            last_other[key] = value

    limit = 10 + n // 50
    kept = [e for evs in other.values() if len(evs) <= limit for e in evs]
    events += sorted(kept, key=lambda e: e[1])[:MAX_OTHER_EVENTS]

    columns, blobs = [], []

    def add(name, values, typecode, delta_bits=0):
        columns.append({"name": name, "type": typecode, "delta": bool(delta_bits)})
        blobs.append(_planes(_delta(values, delta_bits) if delta_bits else values, typecode))

    add("t", t_ms, "i", 32)
    add("gt", gt_ms, "i", 32)
    add("pm", pm, "B")
    add("sl", sl, "H")
    add("sr", sr, "H")
    add("bx", bx, "h", 16)
    add("by", by, "h", 16)
    add("bz", bz, "h", 16)
    for k in range(nr):
        add("x%d" % k, rx[k], "h", 16)
        add("y%d" % k, ry[k], "h", 16)
        add("a%d" % k, ra[k], "h", 16)
        add("f%d" % k, rf[k], "B")

    believed = []
    for j, ((side, unum), cols) in enumerate(_belief_columns(beliefs, gt_ms, n)):
        believed.append({"team": side, "unum": unum})
        for name in ("x", "y", "a", "tx", "ty", "bx", "by"):
            add("g%d%s" % (j, name), cols[name], "h", 16)
        add("g%df" % j, cols["f"], "B")
        add("g%drole" % j, cols["role"], "B")

    events.sort(key=lambda e: e[1])
    length, width = field
    header = {
        "version": 1,
        "cycles": n,
        "teams": list(teams),
        "field": {"length": length, "width": width},
        "robots": [{"team": t, "unum": u} for t, u in keys],
        "modes": modes,
        "events": events,
        "columns": columns,
        "beliefs": believed,
    }
    return header, b"".join(blobs)


def _robot_of(value, index):
    """The robot an event names with a team and a number, or -1."""
    if isinstance(value, dict):
        k = index.get((str(value.get("team")), int(_num(value.get("unum"), -1))))
        return -1 if k is None else k
    return -1


def _nearest(cycle, index, ball):
    """The robot nearest the ball in this cycle (index), or -1."""
    best, best_d = -1, None
    robots = cycle.get("robots")
    for r in robots if isinstance(robots, list) else []:
        if not isinstance(r, dict) or "x" not in r or "y" not in r:
            continue
        k = index.get((str(r.get("team", "left")), int(_num(r.get("unum"), 0))))
        d = math.hypot(_num(r["x"]) - ball[0], _num(r["y"]) - ball[1])
        if k is not None and (best_d is None or d < best_d):
            best, best_d = k, d
    return best


def _script_json(obj):
    # Inside a <script> element nothing may read as "</script" or "<!--".
    return json.dumps(obj, separators=(",", ":")).replace("<", "\\u003c")


def write_match_html(path, cycles, teams, field, title="match", stable_cycles=50, beliefs=()):
    header, data = build_data(cycles, teams, field, stable_cycles, beliefs)
    packed = base64.b64encode(gzip.compress(data, 9, mtime=0)).decode("ascii")
    with open(TEMPLATE, encoding="utf-8") as f:
        page = f.read()
    parts = {"__MATCH_TITLE__": _html_escape(title), "/*__MATCH_HEADER__*/null": _script_json(header),
             "__MATCH_DATA__": packed}
    # One pass, so a team name that looks like a placeholder stays as it is.
    page = re.sub("|".join(re.escape(k) for k in parts), lambda m: parts[m.group(0)], page)
    with open(path, "w", encoding="utf-8") as f:
        f.write(page)
    return path


def _html_escape(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
