#!/usr/bin/env python3
"""The figures of a batch: matches.csv, summary.json, the terminal table and
report.html. The intervals come from scipy (Student's t for means, Wilson for
rates), the plots from matplotlib; this file only chooses what to count."""

import csv
import html
import io
import math
import os

SIDES = ("left", "right")
# Per-team figures of a row (column "<side>_<name>"), in the order of the table.
FIGURES = [
    ("goals", "goals"),
    ("falls", "falls"),
    ("falls_per_robot_minute", "falls per robot-minute"),
    ("getups", "get-ups"),
    ("getup_time", "mean get-up time (s)"),
    ("walked", "metres walked"),
    ("touches", "ball touches"),
    ("first_touch", "first touch (game s)"),
    ("kicks", "kicks"),
    ("ball_advance", "ball's advance toward their goal (m)"),
    ("late", "late replies"),
]
COLUMNS = (["key", "seed", "left_team", "right_team", "left_build", "right_build", "left_agent", "right_agent",
            "score_left", "score_right", "goal_diff", "result"]
           + ["%s_%s" % (s, f) for s in SIDES for f, _ in FIGURES if f not in ("goals", "falls_per_robot_minute")]
           + ["game_time", "wall_time", "attempts", "host", "status"])


def write_csv(path, rows):
    buf = io.StringIO()
    w = csv.DictWriter(buf, fieldnames=COLUMNS, extrasaction="ignore", lineterminator="\n")
    w.writeheader()
    for r in rows:
        w.writerow({k: "" if r.get(k) is None else r.get(k) for k in COLUMNS})
    replace_file(path, buf.getvalue())


def replace_file(path, text):
    """Writes path whole or not at all: on a full disk the last good copy stays."""
    tmp = path + ".tmp"
    try:
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, path)
    except OSError:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


# ---------------------------------------------------------------- figures

def team_value(row, side, fig, agents):
    """One team's figure in one match (None where it has no value)."""
    if fig == "goals":
        return row.get("score_" + side)
    if fig == "falls_per_robot_minute":
        falls, gt = row.get(side + "_falls"), row.get("game_time")
        if falls is None or not gt:
            return None
        return falls / (agents * gt / 60.0)
    return row.get("%s_%s" % (side, fig))


def groups_of(batch):
    """The teams the figures are told for: build A and build B when two
    builds are compared, else the left and the right side."""
    return ["A", "B"] if batch.get("paired") else ["left", "right"]


def side_of(row, group):
    if group in SIDES:
        return group
    return "left" if row.get("left_build") == group else "right"


def other(side):
    return "right" if side == "left" else "left"


def mean_ci(values):
    from scipy import stats
    values = [float(v) for v in values if v is not None]
    n = len(values)
    if n == 0:
        return {"n": 0, "mean": None, "low": None, "high": None}
    m = sum(values) / n
    if n < 2:
        return {"n": n, "mean": m, "low": None, "high": None}
    sem = stats.sem(values)
    if sem == 0 or not math.isfinite(sem):
        lo = hi = m
    else:
        lo, hi = stats.t.interval(0.95, n - 1, loc=m, scale=sem)
    return {"n": n, "mean": m, "low": float(lo), "high": float(hi)}


def rate(k, n):
    from scipy import stats
    if n == 0:
        return {"k": 0, "n": 0, "rate": None, "low": None, "high": None}
    ci = stats.binomtest(k, n).proportion_ci(confidence_level=0.95, method="wilson")
    return {"k": k, "n": n, "rate": k / n, "low": float(ci.low), "high": float(ci.high)}


def summarise(batch, rows):
    ok = [r for r in rows if r.get("status") == "ok"]
    failed = [r for r in rows if r.get("status") != "ok"]
    agents = batch.get("agents", 1)
    s = {"matches": len(batch["jobs"]), "played": len(rows), "ok": len(ok), "failed": len(failed),
         "failures": [{"key": r["key"], "host": r.get("host", ""), "status": r["status"]} for r in failed],
         "builds": batch["builds"], "paired": batch.get("paired", False), "groups": {}}
    hosts = {}
    for r in rows:
        h = hosts.setdefault(r.get("host") or "?", {"ok": 0, "failed": 0})
        h["ok" if r.get("status") == "ok" else "failed"] += 1
    s["hosts"] = hosts
    for g in groups_of(batch):
        per = {"figures": {}}
        diffs, results = [], {"win": 0, "draw": 0, "loss": 0}
        for r in ok:
            side = side_of(r, g)
            d = r["score_" + side] - r["score_" + other(side)]
            diffs.append(d)
            results["win" if d > 0 else "loss" if d < 0 else "draw"] += 1
        per["figures"]["goal_diff"] = mean_ci(diffs)
        for fig, _ in FIGURES:
            per["figures"][fig] = mean_ci([team_value(r, side_of(r, g), fig, agents) for r in ok])
        per["results"] = {k: rate(v, len(ok)) for k, v in results.items()}
        s["groups"][g] = per
    if batch.get("paired"):
        s["paired"] = paired(ok, agents)
    return s


def paired(ok, agents):
    """A - B per seed: each seed's two matches (sides swapped) averaged, so
    that each side of the field counts once for each build."""
    by_seed = {}
    for r in ok:
        by_seed.setdefault(r["seed"], []).append(r)
    out = {}
    for fig in ["goal_diff"] + [f for f, _ in FIGURES]:
        values = []
        for seed, rs in sorted(by_seed.items()):
            if len(rs) != 2:
                continue  # a seed with a failed match has no pair
            ds = []
            for r in rs:
                a, b = side_of(r, "A"), side_of(r, "B")
                if fig == "goal_diff":
                    ds.append(r["score_" + a] - r["score_" + b])
                    continue
                va, vb = team_value(r, a, fig, agents), team_value(r, b, fig, agents)
                if va is not None and vb is not None:
                    ds.append(va - vb)
            if ds:
                values.append(sum(ds) / len(ds))
        out[fig] = mean_ci(values)
    return out


# ---------------------------------------------------------------- telling it

def fmt(v, digits=2):
    return "-" if v is None else "%.*f" % (digits, v)


def ci_text(m):
    if m["mean"] is None:
        return "-"
    if m["low"] is None:
        return "%s (n=%d)" % (fmt(m["mean"]), m["n"])
    return "%s [%s, %s] n=%d" % (fmt(m["mean"]), fmt(m["low"]), fmt(m["high"]), m["n"])


def label(batch, g):
    if g in SIDES:
        return g + " team"
    return "%s (%s)" % (g, " ".join([batch["builds"][g]] + batch.get("build_args", {}).get(g, [])))


def sentence(summary):
    """The paired goal difference in words."""
    m = summary["paired"]["goal_diff"]
    if m["mean"] is None:
        return "no seed has both of its matches played: no comparison"
    if m["low"] is None:
        return "A - B goal difference %.2f from one pair of matches: play more seeds for an interval" % m["mean"]
    half = (m["high"] - m["low"]) / 2
    more = "more" if m["mean"] >= 0 else "fewer"
    text = "A scores %.2f \u00b1 %.2f goals per match %s than B over %d paired matches (%d seeds, each with the sides swapped)" % (
        abs(m["mean"]), half, more, 2 * m["n"], m["n"])
    if m["low"] <= 0 <= m["high"]:
        text += "; the interval contains 0: no difference shown"
    return text


def table(batch, summary):
    groups = groups_of(batch)
    lines = ["%d matches: %d ok, %d failed" % (summary["played"], summary["ok"], summary["failed"])]
    for f in summary["failures"]:
        lines.append("  failed %s on %s: %s" % (f["key"], f["host"] or "?", f["status"][len("failed: "):]))
    for h in summary.get("unusable_hosts", []):
        lines.append("  host %s could not play: %s" % (h["host"], h["why"]))
    head = ["figure (mean, 95% interval)"] + [label(batch, g) for g in groups]
    if batch.get("paired"):
        head.append("A - B, paired by seed")
    body = []
    names = [("goal_diff", "goal difference")] + FIGURES
    for fig, name in names:
        cells = [name] + [ci_text(summary["groups"][g]["figures"][fig]) for g in groups]
        if batch.get("paired"):
            cells.append(ci_text(summary["paired"][fig]))
        body.append(cells)
    for res in ("win", "draw", "loss"):
        cells = [res + " rate (Wilson)"]
        for g in groups:
            r = summary["groups"][g]["results"][res]
            cells.append("-" if r["rate"] is None else "%.0f%% [%.0f%%, %.0f%%]" % (
                100 * r["rate"], 100 * r["low"], 100 * r["high"]))
        if batch.get("paired"):
            cells.append("")
        body.append(cells)
    widths = [max(len(row[i]) for row in [head] + body) for i in range(len(head))]
    for row in [head] + body:
        lines.append("  ".join(c.ljust(w) for c, w in zip(row, widths)).rstrip())
    if batch.get("paired"):
        lines.append(sentence(summary))
    return "\n".join(lines)


PLOTS = [("goal_diff", "goal difference per match"), ("falls_per_robot_minute", "falls per robot-minute"),
         ("getup_time", "mean get-up time (s)"), ("touches", "ball touches per team")]


def plot_svgs(batch, rows):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    matplotlib.rcParams["svg.fonttype"] = "none"  # text stays text: no fonts to fetch
    ok = [r for r in rows if r.get("status") == "ok"]
    agents = batch.get("agents", 1)
    groups = groups_of(batch)
    svgs = []
    for fig_name, title in PLOTS:
        data = []
        for g in groups:
            vals = []
            for r in ok:
                side = side_of(r, g)
                if fig_name == "goal_diff":
                    vals.append(r["score_" + side] - r["score_" + other(side)])
                else:
                    v = team_value(r, side, fig_name, agents)
                    if v is not None:
                        vals.append(v)
            data.append(vals)
        fig, ax = plt.subplots(figsize=(5, 3.2))
        if any(data):
            ax.boxplot([d if d else [float("nan")] for d in data], labels=[g if g not in SIDES else g + " team"
                                                                            for g in groups],
                       showmeans=True)
            for i, d in enumerate(data):
                xs = [i + 1 + 0.08 * ((k % 7) - 3) / 3 for k in range(len(d))]
                ax.plot(xs, d, "o", alpha=0.4, markersize=3)
        else:
            ax.text(0.5, 0.5, "no values", ha="center", va="center", transform=ax.transAxes)
        ax.set_title(title)
        ax.grid(axis="y", alpha=0.3)
        fig.tight_layout()
        buf = io.StringIO()
        fig.savefig(buf, format="svg")
        plt.close(fig)
        text = buf.getvalue()
        svgs.append((title, text[text.index("<svg"):]))
    return svgs


def write_html(path, batch, rows, summary, out):
    svgs = plot_svgs(batch, rows)
    e = html.escape
    parts = ["<!DOCTYPE html><html><head><meta charset='utf-8'><title>batch %s</title>" % e(os.path.basename(out)),
             "<style>body{font-family:sans-serif;margin:1.5em}table{border-collapse:collapse;font-size:13px}"
             "td,th{border:1px solid #ccc;padding:2px 6px;text-align:right;white-space:nowrap}th{background:#eee}"
             "#summary{white-space:pre-wrap}.plots{display:flex;flex-wrap:wrap;gap:8px}.plot{border:1px solid #ddd}"
             "td:first-child,th:first-child{text-align:left}.failed{background:#fdd}</style></head><body>",
             "<h1>Batch %s</h1>" % e(os.path.basename(out)),
             "<pre id='summary'>%s</pre>" % e(table(batch, summary)),
             "<div class='plots'>"]
    for title, svg in svgs:
        parts.append("<figure class='plot' title='%s'>%s</figure>" % (e(title), svg))
    parts.append("</div><h2>Matches</h2><table id='matches'><tr>")
    shown = [c for c in COLUMNS if c not in ("left_agent", "right_agent")]
    parts += ["<th>%s</th>" % e(c) for c in shown]
    parts.append("</tr>")
    for r in rows:
        parts.append("<tr%s>" % ("" if r.get("status") == "ok" else " class='failed'"))
        for c in shown:
            v = "" if r.get(c) is None else str(r.get(c))
            if c == "key" and batch.get("keep_logs"):
                viewer = os.path.join("logs", r["key"], "match.html")
                if os.path.exists(os.path.join(out, viewer)):
                    v = "<a href='%s'>%s</a>" % (e(viewer), e(v))
                    parts.append("<td>%s</td>" % v)
                    continue
            parts.append("<td>%s</td>" % e(v))
        parts.append("</tr>")
    parts.append("</table></body></html>\n")
    replace_file(path, "".join(parts))
