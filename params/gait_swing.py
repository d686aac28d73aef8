#!/usr/bin/env python3
"""How fast the forward walk can swing its legs: a model of the FORWARD
pattern's hip pitch commands (agent/walking.cpp; the swing's shape,
gait.fast.swingPower, too) through the agent's servo
rule (velocity = gain x degrees off, in rad/s, nothing below 0.2 degrees off)
and the server's joint speed cap (6.1395 rad/s), each joint taken to follow
its command exactly and seen two cycles late, as the server reports angles.
No body, no ground: it shows what the commands can do, not what the robot
does with them (params/forward-walk.md compares the two).

    params/gait_swing.py [FILE.params ...]     (no file: the written values)

For each file: the leg-to-leg hip pitch swing at the top of the ramp
(degrees either way), the share of cycles a hip is held at the cap, the
stride frequency, and the swing rate, 4 x swing x frequency (rad/s): the
mean speed of the leg-to-leg angle, which the cap holds below 2 x 6.1395 =
12.28 rad/s (both hips at the cap all the time, a square wave).
"""

import math
import sys

CAP = 6.1395     # rad/s, the server's joint speed limit
DT = 0.02        # seconds a cycle
WRITTEN = {"gait.fast.wY": 1.819048, "gait.fast.Threshold": 2.381232, "gait.fast.Gain": 1.383409,
           "gait.fast.r": 0.905714, "gait.fast.wX": 0.314335, "gait.fast.gain": 0.05, "gait.FORWARD.cycle": 20,
           "gait.fast.lean": 0, "gait.fast.crouch": 0, "gait.fast.ankle": 1, "gait.fast.rampPosture": 0,
           "gait.FORWARD.max_H": 7, "gait.fast.swingPower": 1}


def read(path):
    v = dict(WRITTEN)
    with open(path) as f:
        for line in f:
            body = line.split("#", 1)[0].split()
            if len(body) == 2 and body[0] in v:
                v[body[0]] = float(body[1])
    return v


def swing(v, calls=600, settle=300):
    wY, th, gn = v["gait.fast.wY"], v["gait.fast.Threshold"], v["gait.fast.Gain"]
    r, wx, gain, cycle = v["gait.fast.r"], v["gait.fast.wX"], v["gait.fast.gain"], v["gait.FORWARD.cycle"]
    lean, crouch, ramp, top = v["gait.fast.lean"], v["gait.fast.crouch"], v["gait.fast.rampPosture"], v["gait.FORWARD.max_H"]
    power = v["gait.fast.swingPower"]
    t, level, boundary = 0.0, 1, 1
    angle = {"r": 0.0, "l": 0.0}          # hip pitches, radians
    seen = [dict(angle), dict(angle)]     # what the agent reads: two cycles old
    capped = n = 0
    diff = []
    for k in range(calls):
        a = wY / (1 + math.exp(th - gn * level))
        posture = a / wY if ramp and wY > 0 else 1
        c = math.cos(cycle * t)
        p = a * math.copysign(abs(c) ** power, c)
        lift = r * (1 - math.cos(2 * cycle * t))
        target = {"r": -p + (lean + crouch) * posture, "l": p + (lean + crouch) * posture}
        target["r" if wx * math.sin(cycle * t) > 0 else "l"] += lift
        old = seen[-2]
        for j in angle:
            off = math.degrees(target[j] - old[j])
            vel = off * gain if abs(off) > 0.2 else 0.0
            vel = max(-CAP, min(CAP, vel))
            if k >= settle:
                n += 1
                capped += abs(vel) >= CAP
            angle[j] += vel * DT
        seen.append(dict(angle))
        if k >= settle:
            diff.append(angle["r"] - angle["l"])
        t += math.pi / 180
        if t >= boundary * 2 * math.pi / cycle:
            boundary += 1
            if level < top:
                level += 1
    amplitude = (max(diff) - min(diff)) / 2
    frequency = cycle / 360 / DT
    return {"swing_deg": math.degrees(amplitude), "at_cap": capped / n, "stride_hz": frequency,
            "rate": 4 * amplitude * frequency}


def main(argv):
    files = argv or [None]
    print("%-40s %10s %8s %10s %12s" % ("file", "swing (°)", "at cap", "stride Hz", "rate (rad/s)"))
    for path in files:
        s = swing(read(path) if path else WRITTEN)
        print("%-40s %10.1f %7.0f%% %10.2f %12.2f" % (path or "written values", s["swing_deg"], 100 * s["at_cap"],
                                                     s["stride_hz"], s["rate"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
