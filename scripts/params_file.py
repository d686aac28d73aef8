"""Reading the agent's parameter files as the agent reads them (kestravine
--params=FILE), so that a batch or a tuning run refuses a bad file in one line
before anything starts. Only the standard library."""

import math
import subprocess


class BadParams(Exception):
    pass


def table(agent):
    """kestravine --params-list: name -> {default, lo, hi, unit, skill}."""
    try:
        out = subprocess.run([agent, "--params-list"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    except OSError as e:
        raise BadParams("cannot run %s: %s" % (agent, e.strerror))
    rows = {}
    for line in out.stdout.splitlines():
        f = line.split()
        if len(f) == 6 and not line.startswith("#"):
            rows[f[0]] = {"default": f[1], "lo": float(f[2]), "hi": float(f[3]), "unit": f[4], "skill": f[5]}
    if out.returncode != 0 or not rows:
        raise BadParams("%s --params-list gave no table: is it a kestravine build with parameters?" % agent)
    return rows


def read(path, rows):
    """The file's values as text, by name; BadParams names the file and line."""
    values = {}
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except (OSError, UnicodeDecodeError) as e:
        raise BadParams("cannot read the parameter file %s: %s" % (path, getattr(e, "strerror", None) or e))
    for n, line in enumerate(lines, 1):
        body = line.split("#", 1)[0].strip()
        if not body:
            continue
        f = body.split()
        where = "%s:%d: " % (path, n)
        if len(f) != 2:
            raise BadParams(where + "wants one 'name value' a line")
        if f[0] not in rows:
            raise BadParams(where + "unknown parameter '%s'" % f[0])
        if f[0] in values:
            raise BadParams(where + "%s given twice" % f[0])
        try:
            v = float(f[1])
        except ValueError:
            raise BadParams(where + "'%s' is not a number" % f[1])
        r = rows[f[0]]
        if not math.isfinite(v) or not r["lo"] <= v <= r["hi"]:
            raise BadParams(where + "%s %s is out of its bounds %g to %g" % (f[0], f[1], r["lo"], r["hi"]))
        values[f[0]] = f[1]
    return values
