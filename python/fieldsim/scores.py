"""The drills' scores, as the tuning drills define them.

Where the checkout has scripts/drill_scores.py (the drills' own definitions),
those are used; until then, the same definitions written out here. The env
tests check that an episode's rewards add up to the score.
"""
import importlib
import os
import sys

DT = 0.02
STABLE_CYCLES = 50   # upright this long after a fall counts as standing again


def _drill_scores():
    try:
        from ._where import SOURCE_DIR
    except ImportError:
        return None
    scripts = os.path.join(SOURCE_DIR, "scripts")
    if not os.path.exists(os.path.join(scripts, "drill_scores.py")):
        return None
    if scripts not in sys.path:
        sys.path.insert(0, scripts)
    return importlib.import_module("drill_scores")


drill_scores = _drill_scores()
SOURCE = "scripts/drill_scores.py" if drill_scores else "fieldsim.scores"


def _first(flags):
    for i, f in enumerate(flags):
        if f:
            return i
    return None


def sprint(x, down, seconds=10.0):
    """Metres forward (+x) from the first cycle over `seconds`; a fall costs the rest."""
    if drill_scores and hasattr(drill_scores, "sprint"):
        return drill_scores.sprint(x, down, seconds)
    n = min(len(x), int(round(seconds / DT)))
    if n == 0:
        return {"score": 0.0, "metres": 0.0}
    k = _first(down[:n])
    last = n - 1 if k is None else max(0, k - 1)
    metres = float(x[last] - x[0])
    return {"score": metres, "metres": metres, "fell": 0.0 if k is None else 1.0}


def kick(ball_x, ball_y, target_angle_deg=0.0):
    """The ball's displacement toward the target direction (score) and across it."""
    if drill_scores and hasattr(drill_scores, "kick"):
        return drill_scores.kick(ball_x, ball_y, target_angle_deg)
    import math
    if len(ball_x) == 0:
        return {"score": 0.0, "distance": 0.0, "sideways": 0.0}
    dx, dy = float(ball_x[-1] - ball_x[0]), float(ball_y[-1] - ball_y[0])
    a = math.radians(target_angle_deg)
    along = dx * math.cos(a) + dy * math.sin(a)
    return {"score": along, "distance": along, "sideways": -dx * math.sin(a) + dy * math.cos(a)}


def getup(down, seconds):
    """Minus the time from the first down cycle to standing (STABLE_CYCLES upright)
    after the last fall; the rest of the repetition when it never stands again."""
    if drill_scores and hasattr(drill_scores, "getup"):
        return drill_scores.getup(down, seconds)
    n = min(len(down), int(round(seconds / DT)))
    first = _first(down[:n])
    if first is None:
        return {"score": 0.0, "time": 0.0, "stood": 1.0, "falls": 0.0}
    falls, was_down, up_run, stood_at = 0, False, 0, None
    for i in range(first, n):
        if down[i]:
            falls += not was_down
            was_down, up_run, stood_at = True, 0, None
        else:
            up_run += 1
            if was_down and up_run == STABLE_CYCLES:
                was_down, stood_at = False, i - STABLE_CYCLES + 1
    if stood_at is None or was_down:
        t = (n - first) * DT
        return {"score": -t, "time": t, "stood": 0.0, "falls": float(falls)}
    t = (stood_at - first) * DT
    return {"score": -t, "time": t, "stood": 1.0, "falls": float(falls)}


def course(reached_at, seconds):
    """Go-to-target course: the time to reach each target in turn (None: not
    reached, which costs the rest of the `seconds`); score = minus the time
    to the last target."""
    if drill_scores and hasattr(drill_scores, "course"):
        return drill_scores.course(reached_at, seconds)
    times = [seconds if t is None else float(t) for t in reached_at]
    return {"score": -(times[-1] if times else 0.0), "times": times,
            "reached": float(sum(t is not None for t in reached_at))}
