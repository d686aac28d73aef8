#!/usr/bin/env python3
"""The figures of a batch: matches.csv, summary.json, the terminal table, the
verdict and report.html. The intervals come from scipy (the bootstrap or exact
Poisson intervals for figures that cannot be negative, Student's t for
differences, Wilson for rates), the plots from matplotlib; this file only
chooses what to count and how to say it."""

import csv
import html
import io
import math
import os
import warnings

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
    ("fouls", "fouls"),
    ("charging", "charging fouls"),
    ("self_collision", "self-collision fouls"),
    ("crowding", "crowding fouls"),
    ("off_field", "longest time a robot was off the field (s)"),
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


# Figures that count something in a match: whole numbers, never negative.
COUNTS = {"goals", "falls", "getups", "touches", "kicks", "late", "fouls", "charging", "self_collision", "crowding"}
# Figures that can be negative: differences.
SIGNED = {"goal_diff"}
BOOTSTRAP_RESAMPLES = 9999


def interval(values, fig):
    """The figure's mean and 95 % interval, in the figure's own range:
    Student's t for a signed figure; for one that cannot be negative the BCa
    bootstrap (scipy.stats.bootstrap, a fixed random state so that a batch's
    summary is repeatable), or, where every match has the same value and the
    bootstrap has nothing to go on, the exact Poisson interval of the sum for
    counts and the value itself for the rest."""
    if fig in SIGNED:
        return mean_ci(values)
    values = [float(v) for v in values if v is not None]
    n = len(values)
    if n < 2:
        out = mean_ci(values)
        out["method"] = None
        return out
    import numpy as np
    from scipy import stats
    m = sum(values) / n
    if min(values) == max(values):
        if fig in COUNTS:
            total = round(sum(values))
            lo = stats.chi2.ppf(0.025, 2 * total) / 2 / n if total > 0 else 0.0
            hi = stats.chi2.ppf(0.975, 2 * total + 2) / 2 / n
            return {"n": n, "mean": m, "low": float(lo), "high": float(hi), "method": "poisson"}
        return {"n": n, "mean": m, "low": m, "high": m, "method": "bootstrap"}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ci = None
        for method in ("BCa", "percentile"):
            # batch: a thousand resamples at a time, so a batch of many matches stays small in memory.
            r = stats.bootstrap((np.asarray(values),), np.mean, n_resamples=BOOTSTRAP_RESAMPLES, method=method,
                                batch=1000, random_state=np.random.default_rng(0)).confidence_interval
            if math.isfinite(r.low) and math.isfinite(r.high):
                ci = r
                break
    if ci is None:
        return {"n": n, "mean": m, "low": None, "high": None, "method": None}
    # The resampled means lie between the smallest and the largest value.
    lo, hi = max(float(ci.low), min(values)), min(float(ci.high), max(values))
    return {"n": n, "mean": m, "low": lo, "high": hi, "method": "bootstrap"}


def mean_ci(values):
    """Mean and Student's t interval: for differences, which may be negative."""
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
    return {"n": n, "mean": m, "low": float(lo), "high": float(hi), "method": "t"}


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
        per["figures"]["goal_diff"] = interval(diffs, "goal_diff")
        for fig, _ in FIGURES:
            per["figures"][fig] = interval([team_value(r, side_of(r, g), fig, agents) for r in ok], fig)
        rate_ = per["figures"]["falls_per_robot_minute"]
        if rate_["method"] == "bootstrap" and rate_["low"] == rate_["high"] == 0:
            # No fall at all: the bound comes from the falls' Poisson interval
            # over the robot-minutes played, as for any count.
            minutes = sum(agents * (r.get("game_time") or 0) / 60.0 for r in ok) / len(ok)
            falls = per["figures"]["falls"]
            if minutes > 0 and falls["method"] == "poisson":
                rate_.update(low=0.0, high=falls["high"] / minutes, method="poisson")
        per["results"] = {k: rate(v, len(ok)) for k, v in results.items()}
        s["groups"][g] = per
    if batch.get("paired"):
        s["paired"] = paired(ok, agents)
        s["verdict"] = verdict(s["paired"], batch)
    else:
        s["sides"] = sides(ok, agents)
    return s


def sides(ok, agents):
    """Left - right per match, figure by figure: the same build on both
    sides, so any difference is the field's (or chance's)."""
    out = {}
    for fig in [f for f, _ in FIGURES]:
        values = []
        for r in ok:
            a, b = team_value(r, "left", fig, agents), team_value(r, "right", fig, agents)
            if a is not None and b is not None:
                values.append(a - b)
        out[fig] = mean_ci(values)
    return out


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


# How B differs from A, figure by figure: (what B does, the unit's words,
# the word for more, the word for less). Falls per robot-minute is left out:
# both builds play the same matches, so it says what falls says.
PHRASES = {
    "goals": ("scores", "goals a match", "more", "fewer"),
    "falls": ("falls", "times a match", "more", "fewer"),
    "getups": ("gets up", "times a match", "more", "fewer"),
    "getup_time": ("takes", "s", "longer to get up", "less time to get up"),
    "walked": ("walks", "m", "more", "less"),
    "touches": ("touches the ball", "times", "more", "fewer"),
    "first_touch": ("first touches the ball", "s", "later", "earlier"),
    "kicks": ("kicks", "times a match", "more", "fewer"),
    "ball_advance": ("takes the ball", "m", "further toward the other goal", "less far toward the other goal"),
    "late": ("replies late", "times a match", "more", "fewer"),
    "fouls": ("fouls", "times a match", "more", "fewer"),
    "charging": ("charges", "times a match", "more", "fewer"),
    "self_collision": ("collides with itself", "times a match", "more", "fewer"),
    "crowding": ("crowds its penalty area", "times a match", "more", "fewer"),
    "off_field": ("leaves a robot off the field", "s", "longer", "less long"),
}


def verdict(diffs, batch):
    """Every figure whose paired interval excludes 0, strongest evidence
    first (the mean's distance from 0 in half-widths of its interval), as
    data and as one sentence about B beside A."""
    found, n = [], 0
    for fig, (verb, unit, more, less) in PHRASES.items():
        m = diffs.get(fig)
        if not m or m["mean"] is None:
            continue
        n = max(n, m["n"])
        if m["low"] is None or m["low"] <= 0 <= m["high"]:
            continue
        half = (m["high"] - m["low"]) / 2
        b_minus_a = -m["mean"]
        found.append({"figure": fig, "b_minus_a": b_minus_a, "half_width": half, "low": m["low"], "high": m["high"],
                      "n": m["n"], "strength": abs(m["mean"]) / half if half > 0 else float("inf"),
                      "words": "%s %.2f \u00b1 %.2f %s %s" % (verb, abs(b_minus_a), half, unit,
                                                           more if b_minus_a > 0 else less)})
    found.sort(key=lambda d: -d["strength"])
    if n == 0:
        text = "no seed has both of its matches played: no comparison"
    elif not found:
        text = "no difference shown in any figure between A and B over %d paired seeds (%d matches)" % (n, 2 * n)
    else:
        text = "B %s than A, over %d paired seeds (%d matches)" % (", ".join(d["words"] for d in found), n, 2 * n)
    for d in found:
        if d["strength"] == float("inf"):
            d["strength"] = None  # JSON has no infinity
    return {"text": text, "differences": found, "seeds": n, "builds": batch["builds"]}


def sentence(summary):
    """The verdict in words."""
    return summary["verdict"]["text"]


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


UNITS = {"goal_diff": "goals", "goals": "goals", "falls": "falls", "falls_per_robot_minute": "falls per robot-minute",
         "getups": "get-ups", "getup_time": "s", "walked": "m", "touches": "touches", "first_touch": "game s",
         "kicks": "kicks", "ball_advance": "m", "late": "late replies", "fouls": "fouls", "charging": "fouls",
         "self_collision": "fouls", "crowding": "fouls", "off_field": "s"}
NAMES = dict([("goal_diff", "goal difference")] + FIGURES)
# Shown when no figure differs: the ones that most often tell builds apart.
MAIN_FIGURES = ["falls", "walked", "touches"]
COLOURS = {"A": "#1f77b4", "B": "#d62728", "left": "#1e88e5", "right": "#e53935"}


def short_path(path, other=None):
    """The path's last two parts, or as many more as tell it from other's."""
    parts = os.path.normpath(path or "").split(os.sep)
    theirs = os.path.normpath(other).split(os.sep) if other else []
    k = 2
    while k < len(parts) and parts[-k:] == theirs[-k:]:
        k += 1
    return os.sep.join(parts[-k:])


def build_names(batch):
    """'A = build/kestravine, B = ...' for the plots' titles, each build with
    its agent options (a parameter file, tactics), as the table names them."""
    args = batch.get("build_args", {})

    def named(g, path):
        return " ".join([path] + args.get(g, []))
    a = batch["builds"]["A"]
    if not batch.get("paired"):
        return "%s on both sides" % named("A", short_path(a))
    b = batch["builds"]["B"]
    return "A = %s, B = %s" % (named("A", short_path(a, b if a != b else None)),
                               named("B", short_path(b, a if a != b else None)))


def group_values(batch, rows, g, fig):
    agents = batch.get("agents", 1)
    vals = []
    for r in rows:
        side = side_of(r, g)
        v = team_value(r, side, fig, agents)
        if v is not None:
            vals.append(v)
    return vals


def _svg(fig, gids):
    """The figure as inline SVG whose text stays text (no fonts to fetch)."""
    import matplotlib.pyplot as plt
    buf = io.StringIO()
    fig.savefig(buf, format="svg")
    plt.close(fig)
    text = buf.getvalue()
    return text[text.index("<svg"):]


def _label(ax, k, xlabel, ylabel, title, legend=True):
    ax.set_xlabel(xlabel)
    ax.set_ylabel(ylabel)
    ax.set_title(title, fontsize=10)
    # Named groups, so that a reader (and the browser test) finds every label.
    ax.xaxis.label.set_gid("xlabel-%d" % k)
    ax.yaxis.label.set_gid("ylabel-%d" % k)
    ax.title.set_gid("title-%d" % k)
    if legend:
        leg = ax.legend(fontsize=8, loc="best")
        leg.set_gid("legend-%d" % k)


def forest_plot(batch, rows, summary):
    """Each figure's difference (A - B per seed, or left - right per match)
    with its 95 % interval. Figures have units of their own, so the axis is
    in standard deviations of the figure over all matches; each row says its
    difference in the figure's own unit beside it."""
    import matplotlib.pyplot as plt
    paired = batch.get("paired")
    diffs = summary["paired"] if paired else summary["sides"]
    groups = groups_of(batch)
    figs = [f for f, _ in FIGURES]
    fig, ax = plt.subplots(figsize=(9.5, 0.42 * len(figs) + 1.6))
    ys, labels = [], []
    shown = {"differs": False, "same": False}
    for k, f in enumerate(reversed(figs)):
        m = diffs.get(f) or {}
        vals = group_values(batch, rows, groups[0], f) + group_values(batch, rows, groups[1], f)
        sd = statistics_sd(vals)
        y = k
        ys.append(y)
        labels.append(NAMES[f])
        if m.get("mean") is None:
            ax.text(0, y, "no values", va="center", ha="center", fontsize=8, color="#777")
            continue
        scale = sd if sd > 0 else 1.0
        differs = m["low"] is not None and not (m["low"] <= 0 <= m["high"])
        colour = "#c62828" if differs else "#555"
        key = "differs" if differs else "same"
        lab = None
        if not shown[key]:
            lab = "interval excludes 0" if differs else "interval contains 0"
            shown[key] = True
        if m["low"] is not None:
            ax.plot([m["low"] / scale, m["high"] / scale], [y, y], "-", color=colour, linewidth=2.5)
        ax.plot([m["mean"] / scale], [y], "o", color=colour, markersize=6, label=lab)
        words = "%+.2f" % m["mean"] + ("" if m["low"] is None else " [%+.2f, %+.2f]" % (m["low"], m["high"]))
        ax.annotate("%s %s" % (words, UNITS[f]), xy=(1.01, y), xycoords=("axes fraction", "data"), va="center",
                    fontsize=8, color=colour)
    ax.axvline(0, color="#999", linewidth=1, linestyle="--")
    ax.set_yticks(ys)
    ax.set_yticklabels(labels, fontsize=8)
    n = max([(diffs.get(f) or {}).get("n", 0) for f in figs] or [0])
    what = "A \u2212 B, paired by seed" if paired else "left \u2212 right team, per match"
    _label(ax, 0, "difference in standard deviations of the figure over all matches (mean and 95 % interval)",
           "figure", "%s: %s; n = %d %s" % (what, build_names(batch), n, "seeds" if paired else "matches"))
    ax.yaxis.labelpad = 2
    fig.subplots_adjust(left=0.26, right=0.72, top=0.9, bottom=0.12)
    return _svg(fig, 0)


def statistics_sd(vals):
    n = len(vals)
    if n < 2:
        return 0.0
    m = sum(vals) / n
    return math.sqrt(sum((v - m) ** 2 for v in vals) / (n - 1))


def distribution_plots(batch, rows, summary):
    """Box and points per build (or side) of each figure that differs; of the
    main figures when none does."""
    import matplotlib.pyplot as plt
    groups = groups_of(batch)
    if batch.get("paired"):
        differing = [d["figure"] for d in summary["verdict"]["differences"]]
    else:
        differing = [f for f, m in summary["sides"].items()
                     if m["low"] is not None and not (m["low"] <= 0 <= m["high"])]
    figs, note = (differing, "differs") if differing else (MAIN_FIGURES, "no figure differs")
    out = []
    for k, f in enumerate(figs, start=1):
        data = [group_values(batch, rows, g, f) for g in groups]
        fig, ax = plt.subplots(figsize=(4.6, 3.3))
        short = [g if g not in SIDES else g for g in groups]
        if any(data):
            ax.boxplot([d if d else [float("nan")] for d in data], labels=short, showmeans=True,
                       meanprops={"marker": "^", "markerfacecolor": "black", "markeredgecolor": "black"})
            for i, (g, d) in enumerate(zip(groups, data)):
                xs = [i + 1 + 0.08 * ((j % 7) - 3) / 3 for j in range(len(d))]
                ax.plot(xs, d, "o", alpha=0.45, markersize=3, color=COLOURS.get(g, "#555"),
                        label="%s: one match (n = %d)" % (short[i], len(d)))
            ax.plot([], [], "^", color="black", label="mean; box: quartiles")
        else:
            ax.text(0.5, 0.5, "no values", ha="center", va="center", transform=ax.transAxes)
        ax.grid(axis="y", alpha=0.3)
        unit = "" if UNITS[f] in NAMES[f] else " (%s)" % UNITS[f]
        _label(ax, k, "build" if batch.get("paired") else "side", NAMES[f] + unit,
               "%s (%s), n = %d matches a %s\n%s" % (NAMES[f], note, max(len(d) for d in data),
                                                     "build" if batch.get("paired") else "side",
                                                     build_names(batch).replace(", B = ", "\nB = ")),
               legend=any(data))
        fig.tight_layout()
        out.append((NAMES[f], _svg(fig, k)))
    return out


def plot_svgs(batch, rows, summary):
    import matplotlib
    matplotlib.use("Agg")
    matplotlib.rcParams["svg.fonttype"] = "none"  # text stays text: no fonts to fetch
    matplotlib.rcParams["svg.hashsalt"] = "quorvane"  # the same page for the same rows
    ok = [r for r in rows if r.get("status") == "ok"]
    return [("forest", forest_plot(batch, ok, summary))] + distribution_plots(batch, ok, summary)


# The match table: a column per figure and side, its numbers in few digits.
TABLE_FIGURES = [f for f, _ in FIGURES if f not in ("goals", "falls_per_robot_minute")]
SHORT_NAMES = {"getup_time": "get-up time (s)", "first_touch": "first touch (s)", "ball_advance": "ball's advance (m)",
               "walked": "walked (m)", "late": "late replies", "self_collision": "self-collision",
               "charging": "charging", "crowding": "crowding", "off_field": "longest off the field (s)"}

SORT_SCRIPT = """
// Sorts the table of matches by the column of the header clicked; again: the other way.
for (const th of document.querySelectorAll("#matches th[data-col]")) {
  th.addEventListener("click", () => {
    const col = Number(th.dataset.col), body = document.querySelector("#matches tbody");
    const down = th.dataset.sorted === "up";
    for (const h of document.querySelectorAll("#matches th[data-col]")) delete h.dataset.sorted;
    th.dataset.sorted = down ? "down" : "up";
    const key = (tr) => tr.children[col].dataset.v;
    const rows = [...body.children];
    const numeric = rows.every((tr) => key(tr) === "" || !isNaN(Number(key(tr))));
    rows.sort((a, b) => {
      const x = key(a), y = key(b);
      if (x === "" || y === "") return (x === "") - (y === "");
      const c = numeric ? Number(x) - Number(y) : x.localeCompare(y);
      return down ? -c : c;
    });
    body.append(...rows);
  });
}
"""


def match_table(batch, rows, out):
    e = html.escape
    cols = []  # (header, sub-header or None, value of a row, shown text)

    def cell(v, digits=None):
        if v is None or v == "":
            return "", ""
        if digits is not None and isinstance(v, (int, float)):
            return str(v), ("%d" % v if float(v).is_integer() else "%.*f" % (digits, v))
        return str(v), str(v)

    cols.append(("match", None, lambda r: cell(r.get("key"))))
    cols.append(("seed", None, lambda r: cell(r.get("seed"))))
    for side in SIDES:
        cols.append((side, None, lambda r, s=side: cell("%s (%s)" % (r.get(s + "_team", ""), r.get(s + "_build", ""))
                                                       if r.get(s + "_team") else r.get(s + "_build"))))
    cols.append(("score", None, lambda r: (str(r.get("goal_diff", "")),
                                           "%s:%s" % (r["score_left"], r["score_right"]) if "score_left" in r else "")))
    cols.append(("result", None, lambda r: cell(r.get("result"))))
    for f in TABLE_FIGURES:
        for side in SIDES:
            cols.append((SHORT_NAMES.get(f, NAMES[f]), side[0].upper(),
                         lambda r, f=f, s=side: cell(r.get("%s_%s" % (s, f)), 1 if f != "first_touch" else 1)))
    cols.append(("game s", None, lambda r: cell(r.get("game_time"), 1)))
    cols.append(("wall s", None, lambda r: cell(r.get("wall_time"), 1)))
    cols.append(("tries", None, lambda r: cell(r.get("attempts"))))
    cols.append(("host", None, lambda r: cell(r.get("host"))))
    cols.append(("status", None, lambda r: cell(r.get("status"))))

    parts = ["<table id='matches'><thead><tr>"]
    k = 0
    while k < len(cols):
        head, sub, _ = cols[k]
        if sub is None:
            parts.append("<th rowspan='2' data-col='%d' title='sort by %s'>%s</th>" % (k, e(head), e(head)))
            k += 1
        else:
            span = sum(1 for c in cols[k:k + 2] if c[0] == head)
            parts.append("<th colspan='%d' class='fig'>%s</th>" % (span, e(head)))
            k += span
    parts.append("</tr><tr>")
    for k, (head, sub, _) in enumerate(cols):
        if sub is not None:
            parts.append("<th data-col='%d' title='sort by %s, %s team'>%s</th>" % (
                k, e(head), "left" if sub == "L" else "right", e(sub)))
    parts.append("</tr></thead><tbody>")
    for r in rows:
        parts.append("<tr%s>" % ("" if r.get("status") == "ok" else " class='failed'"))
        for k, (head, sub, value) in enumerate(cols):
            v, shown = value(r)
            text = e(shown)
            if k == 0 and batch.get("keep_logs"):
                viewer = os.path.join("logs", r["key"], "match.html")
                if os.path.exists(os.path.join(out, viewer)):
                    text = "<a href='%s'>%s</a>" % (e(viewer), text)
            parts.append("<td data-v='%s'>%s</td>" % (e(v), text))
        parts.append("</tr>")
    parts.append("</tbody></table>")
    return "".join(parts)


def write_html(path, batch, rows, summary, out):
    svgs = plot_svgs(batch, rows, summary)
    e = html.escape
    if batch.get("paired"):
        said = summary["verdict"]["text"]
    else:
        said = "%s on both sides: the plot shows left \u2212 right per match, which only the field or chance can " \
               "make differ" % short_path(batch["builds"]["A"])
    parts = ["<!DOCTYPE html><html><head><meta charset='utf-8'><title>batch %s</title>" % e(os.path.basename(out)),
             "<style>body{font-family:sans-serif;margin:1.5em;max-width:1360px}"
             "table{border-collapse:collapse;font-size:12px}"
             "td,th{border:1px solid #ccc;padding:2px 4px;text-align:right}"
             "th{background:#eee;font-weight:600;cursor:pointer}th.fig{cursor:default;font-size:11px}"
             "th[data-sorted=up]::after{content:' \\25B2'}th[data-sorted=down]::after{content:' \\25BC'}"
             "#matches td:nth-child(-n+4){text-align:left}#matches td:last-child{text-align:left;max-width:14em}"
             "#matches td:nth-child(3),#matches td:nth-child(4),#matches td:nth-last-child(2){max-width:9em;"
             "overflow-wrap:anywhere}"
             "#summary{white-space:pre-wrap;font-size:12px}#verdict{font-size:17px;font-weight:600}"
             ".plots{display:flex;flex-wrap:wrap;gap:8px}.plot{border:1px solid #ddd;margin:0}"
             ".plot svg{max-width:100%;height:auto}"
             ".failed{background:#fdd}</style></head><body>",
             "<h1>Batch %s</h1>" % e(os.path.basename(out)),
             "<p id='verdict'>%s</p>" % e(said),
             "<figure class='plot forest' id='forest' title='differences'>%s</figure>" % svgs[0][1],
             "<h2>Distributions</h2><div class='plots'>"]
    for title, svg in svgs[1:]:
        parts.append("<figure class='plot' title='%s'>%s</figure>" % (e(title), svg))
    parts.append("</div><h2>Every figure</h2><pre id='summary'>%s</pre>" % e(table(batch, summary)))
    parts.append("<h2>Matches</h2><p>Click a column's head to sort by it.%s</p>" % (
        " Each match links its viewer." if batch.get("keep_logs") else ""))
    parts.append(match_table(batch, rows, out))
    parts.append("<script>%s</script></body></html>\n" % SORT_SCRIPT)
    replace_file(path, "".join(parts))
