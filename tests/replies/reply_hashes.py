#!/usr/bin/env python3
"""The agent's replies to recorded streams do not change unnoticed.

think_stream (bench/) runs the agent's Think over a stream of perceptions, one
message per line, and prints a hash of all its replies. This runs it over the
generated match (no file) and over what each agent received in the real
server's recordings, and compares every hash with expected_hashes.txt.

    reply_hashes.py --think-stream BIN [--recordings DIR]           # check
    reply_hashes.py --think-stream BIN [--recordings DIR] --renew   # rewrite the file

Renew only on purpose: when a change is meant to change what the agent sends,
and say so in its commit. Another compiler or C library may change a hash too
(the agent computes in floating point, and the text shows six digits): then
renew on that machine once the other tests pass there. Streams whose recording is missing are skipped with
one line (the recordings live outside the repository); the generated match is
always checked.
"""

import argparse
import gzip
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
EXPECTED = os.path.join(HERE, "expected_hashes.txt")
HASH = re.compile(r"hash ([0-9a-f]{16})")


def stream_of(recording, side):
    """The perceptions the agent of `side` received, one per line."""
    with gzip.open(recording, "rt") as f:
        return [r["text"] for r in map(json.loads, f) if r.get("dir") == "server" and r.get("side") == side]


def reply_hash(think_stream, lines=None, params=None):
    cmd = [think_stream] + (["--params=" + params] if params else [])
    if lines is None:
        out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    else:
        with tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
            f.write("\n".join(lines) + "\n")
            f.flush()
            out = subprocess.run(cmd + [f.name], capture_output=True, text=True, check=True).stdout
    m = HASH.search(out)
    if not m:
        raise SystemExit("think_stream printed no hash: " + out.strip())
    return m.group(1)


def streams(recordings):
    """(name, lines or None for the generated match) for every stream there is."""
    yield "generated", None
    names = sorted(n for n in os.listdir(recordings) if n.endswith(".frames.jsonl.gz")) \
        if os.path.isdir(recordings) else []
    for n in names:
        for side in ("left", "right"):
            lines = stream_of(os.path.join(recordings, n), side)
            if lines:
                yield "%s %s" % (n[:-len(".frames.jsonl.gz")], side), lines


def read_expected():
    expected = {}
    with open(EXPECTED) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                name, _, h = line.rpartition(" ")
                expected[name] = h
    return expected


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--think-stream", required=True)
    p.add_argument("--recordings", default="/work/shared/real-server")
    p.add_argument("--renew", action="store_true")
    p.add_argument("--params-defaults", metavar="KESTRAVINE",
                   help="run with a parameter file of every default, as KESTRAVINE --params-list gives them")
    a = p.parse_args()

    params = None
    if a.params_defaults:
        table = subprocess.run([a.params_defaults, "--params-list"], capture_output=True, text=True, check=True).stdout
        params_file = tempfile.NamedTemporaryFile("w", suffix=".params", delete=False)
        with params_file as f:
            for line in table.splitlines():
                if line and not line.startswith("#"):
                    name, default = line.split()[:2]
                    f.write("%s %s\n" % (name, default))
        params = params_file.name
    try:
        found = {name: reply_hash(a.think_stream, lines, params) for name, lines in streams(a.recordings)}
    finally:
        if params:
            os.unlink(params)
    if params and a.renew:
        raise SystemExit("--renew goes without --params-defaults")
    if a.renew:
        with open(EXPECTED, "w") as f:
            f.write("# Hash of the agent's replies to each stream (tests/replies/reply_hashes.py --renew).\n")
            for name, h in found.items():
                f.write("%s %s\n" % (name, h))
        print("wrote %d hashes to %s" % (len(found), EXPECTED))
        return 0

    expected = read_expected()
    changed = [n for n in expected if n in found and found[n] != expected[n]]
    missing = [n for n in expected if n not in found]
    for n in found:
        print("%-14s %s %s" % (n, found[n], "ok" if n not in changed else "CHANGED (expected %s)" % expected[n]))
    if missing:
        print("not checked, recording not found in %s: %s" % (a.recordings, ", ".join(missing)))
    unknown = [n for n in found if n not in expected]
    if unknown:
        print("no expected hash for: %s (renew the file)" % ", ".join(unknown))
    if changed or unknown:
        print("FAILED: the agent's replies changed for %s; if that is meant, run %s --renew"
              % (", ".join(changed + unknown), os.path.relpath(__file__)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
