#!/usr/bin/env python3
"""How a drill is scored: one definition for the drills on fieldsim
(scripts/drill.py, scripts/tune.sh) and for anything else that runs the same
tasks (a Python environment over fieldsim's world, for one).

Every function is pure: it takes ground-truth arrays of one repetition, one
entry per simulation cycle of DT seconds from the first cycle of the task
(the first PlayOn cycle), and returns a dict of floats. Arrays may be lists,
tuples or numpy arrays. Higher "score" is better in every drill.
Only the standard library, so that every host of a batch can import it.
"""

import math

DT = 0.02            # seconds per simulation cycle
STABLE_CYCLES = 50   # upright this long (1 s) after a fall counts as standing again
DRILLS = ("sprint", "kick", "getup", "stopgo", "course", "match", "turn", "turnright")  # the drills scripts/drill.py runs
REACH = 0.3          # metres from the torso to a target that count as reaching it (course)
TOUCH_WORTH = 0.15   # metres walked a ball touch is worth in a match's score (their spreads' ratio)


def _first(flags, start=0):
    for i in range(start, len(flags)):
        if flags[i]:
            return i
    return None


def _until_fall(down, n):
    """The last cycle of the first n before the robot is first down (n - 1
    if it stays up), and whether it was down in any cycle given."""
    k = _first(down[:n])
    last = n - 1 if k is None else max(0, k - 1)
    return last, k is not None or _first(down) is not None


def sprint(x, down, seconds=10.0):
    """A sprint from standing, along +x, and the stop after it.

    x: the torso's x (metres) per cycle; down: whether the robot is down per
    cycle, over the sprint's `seconds` (n = round(seconds / DT) cycles) and
    whatever follows it (the drill gives the stop after the sprint too).
    metres = x[k] - x[0], where k is the last cycle before the robot is first
    down, or cycle n - 1 if it is not down within the first n cycles: a fall
    costs the rest of the sprint. speed = metres / seconds (m/s).
    fell = 1.0 if the robot was down in any cycle given (the stop included),
    else 0.0. score = metres.
    """
    n = min(len(x), int(round(seconds / DT)))
    if n == 0:
        return {"score": 0.0, "metres": 0.0, "speed": 0.0, "fell": 0.0}
    last, fell = _until_fall(down, n)
    metres = float(x[last] - x[0])
    return {"score": metres, "metres": metres, "speed": metres / seconds, "fell": 1.0 if fell else 0.0}


def turn(yaw, down, seconds=10.0, sign=1.0):
    """A turn on the spot from standing, and the stop after it.

    yaw: the torso's heading (degrees, as the log gives it in (-180, 180]:
    the angle of the torso's forward axis in the ground plane) per cycle;
    down: whether the robot is down per cycle, over the turn's `seconds` and
    whatever follows it. The heading is unwrapped cycle to cycle (a turn is
    far less than 180 degrees a cycle). degrees = sign x (heading[k] -
    heading[0]) with k as in sprint() (a fall costs the rest of the turn);
    sign is 1 for a turn to the left (counter-clockwise seen from above), -1
    to the right. rate = degrees / seconds. fell as in sprint().
    score = rate.
    """
    n = min(len(yaw), int(round(seconds / DT)))
    if n == 0:
        return {"score": 0.0, "degrees": 0.0, "rate": 0.0, "fell": 0.0}
    last, fell = _until_fall(down, n)
    total = 0.0
    for i in range(1, last + 1):
        total += (float(yaw[i]) - float(yaw[i - 1]) + 180.0) % 360.0 - 180.0
    degrees = sign * total
    return {"score": degrees / seconds, "degrees": degrees, "rate": degrees / seconds, "fell": 1.0 if fell else 0.0}


def stopgo(x, y, down):
    """Walks between turns, as a match uses the gait: start, walk, stop, turn,
    walk again (the drill's legs: scripts/drill.py).

    x, y: the torso's position (metres) per cycle; down: whether the robot is
    down per cycle, over the whole repetition (the turns and the final stop
    included). With k the first cycle the robot is down (or len(x) when it
    never is) and e = max(0, k - 1): metres = the length of the polyline
    through the torso's (x, y) at cycles 0, 25, 50, ... up to e, and at e
    (sampled every 0.5 s, so the sway from foot to foot counts little), so a
    leg counts whatever its direction and a fall costs the rest.
    fell = 1.0 if the robot was down in any cycle, else 0.0. score = metres.
    """
    n = min(len(x), len(y), len(down))
    if n == 0:
        return {"score": 0.0, "metres": 0.0, "fell": 0.0}
    k = _first(down[:n])
    end = n - 1 if k is None else max(0, k - 1)
    marks = list(range(0, end + 1, 25))
    if marks[-1] != end:
        marks.append(end)
    metres = sum(math.hypot(float(x[b] - x[a]), float(y[b] - y[a])) for a, b in zip(marks, marks[1:]))
    return {"score": metres, "metres": metres, "fell": 0.0 if k is None else 1.0}


def kick(ball_x, ball_y, target_angle_deg=0.0):
    """A kick of a placed ball toward a target direction (degrees, 0 = +x).

    ball_x, ball_y: the ball's position (metres) per cycle; the first entry is
    where it lay when the kick began, the last where it ended (or where the
    repetition stopped looking). With d the ball's displacement last - first:
    distance = d projected on the target direction (metres, negative when it
    went backward); sideways = d projected on the direction 90 degrees to the
    left of it (metres); angle = the signed angle of d from the target
    direction (degrees; 180 when the ball did not move); on_target = 1.0 when
    |angle| <= 15 degrees and distance > 0, else 0.0. score = distance.
    """
    if len(ball_x) == 0:
        return {"score": 0.0, "distance": 0.0, "sideways": 0.0, "angle": 180.0, "on_target": 0.0}
    dx, dy = float(ball_x[-1] - ball_x[0]), float(ball_y[-1] - ball_y[0])
    a = math.radians(target_angle_deg)
    along = dx * math.cos(a) + dy * math.sin(a)
    side = -dx * math.sin(a) + dy * math.cos(a)
    angle = math.degrees(math.atan2(side, along)) if (dx or dy) else 180.0
    return {"score": along, "distance": along, "sideways": side, "angle": angle,
            "on_target": 1.0 if abs(angle) <= 15 and along > 0 else 0.0}


SELF_COLLISION_COST = 1.0  # seconds a self-collision foul costs a get-up: its arms and legs are frozen that long


def getup(down, seconds, fouls=None):
    """Getting up after a push.

    down: whether the robot is down per cycle, over `seconds` of the
    repetition (the push comes within it). The robot stands again at the first
    cycle of a run of STABLE_CYCLES cycles upright after being down; a second
    fall before the repetition ends undoes that, and the time runs on to the
    standing after the last fall. time = seconds from the first down cycle to
    that standing cycle; when the robot never stands again (or never got up
    from the last fall) time = the rest of the repetition from the first down
    cycle and stood = 0.0. falls = how many times it went down. fell = 1.0
    when it went down at all (a push that does not fell it scores time 0).
    score = -time (quicker is better). fouls, when given: the fieldsim
    foul of each cycle ("" for none); self_collisions = how many cycles
    carry a self-collision foul, each costing SELF_COLLISION_COST seconds of
    the score (the real server's rule freezes the limbs that long).
    """
    res = _getup(down, seconds)
    if fouls is not None:
        n = min(len(fouls), int(round(seconds / DT)))
        res["self_collisions"] = float(sum(1 for f in fouls[:n] if f == "self_collision"))
        res["score"] -= SELF_COLLISION_COST * res["self_collisions"]
    return res


def _getup(down, seconds):
    n = min(len(down), int(round(seconds / DT)))
    first = _first(down[:n])
    if first is None:
        return {"score": 0.0, "time": 0.0, "stood": 1.0, "falls": 0.0, "fell": 0.0}
    falls, was_down, up_run, stood_at = 0, False, 0, None
    for i in range(first, n):
        if down[i]:
            if not was_down:
                falls += 1
            was_down, up_run, stood_at = True, 0, None
        else:
            up_run += 1
            if was_down and up_run == STABLE_CYCLES:
                was_down, stood_at = False, i - STABLE_CYCLES + 1
    if stood_at is None or was_down:
        t = (n - first) * DT
        return {"score": -t, "time": t, "stood": 0.0, "falls": float(falls), "fell": 1.0}
    t = (stood_at - first) * DT
    return {"score": -t, "time": t, "stood": 1.0, "falls": float(falls), "fell": 1.0}


def reached_at(x, y, target_x, target_y, reach=REACH):
    """When a course's target is reached: the seconds from the first cycle to
    the first cycle whose torso (x, y) lies within `reach` metres of the
    target's (target_x, target_y) of that cycle (a target may move: a ball
    the robot bumps), or None when no cycle does."""
    for i in range(min(len(x), len(y), len(target_x), len(target_y))):
        if math.hypot(float(x[i] - target_x[i]), float(y[i] - target_y[i])) < reach:
            return i * DT
    return None


def course(reached_at, seconds):
    """A go-to-target course: several targets in turn.

    reached_at: for each target, the time (seconds from the start) the robot
    first came within reach of it, or None when it never did, which costs the
    rest of the `seconds`. Returns the times, how many were reached, and
    score = minus the time to the last target.
    """
    times = [seconds if t is None else float(t) for t in reached_at]
    return {"score": -(times[-1] if times else 0.0), "times": times,
            "reached": float(sum(t is not None for t in reached_at))}


def match(walked, touches, falls, their_walked, their_touches):
    """One match from the file's side (scripts/batch_match.py's row), against
    the written values on the other: the metres each robot walked, the ball
    touches, the file's side's falls. A paired batch weighs a file by the
    same differences, file's side less the other, so: walked = its metres
    less theirs, touches = its touches less theirs, score = the smaller of
    walked and TOUCH_WORTH x touches (a file must walk more and touch the
    ball more to score above 0); fell = the number of falls (the tuning
    loop's fall cost counts each)."""
    dw, dt = float(walked) - float(their_walked), float(touches) - float(their_touches)
    return {"score": min(dw, TOUCH_WORTH * dt), "walked": dw, "touches": dt, "fell": float(falls)}
