#!/usr/bin/env python3
"""Runs one say/hear scenario of tools/hear_probe.py against fieldsim and
compares it, table by table, with the real server's recording of the same
scenario (tests/fieldsim/data/hear/, copies of shared/real-server/hear-*).

    hear_compare.py SCENARIO --fieldsim build/fieldsim/fieldsim [--mode sync|rt]
                    [--keep FILE.jsonl.gz]

Tables: every hear item of every perception (cycle, listener, team, self or
not, message), the directions (against the real server's, and against
fieldsim's own ground truth), the form of the items (their place right after
GS, self / own team / other team, the time field), the robots the probe had to
unstick with a bare (syn) (a broken message loses its (syn)), and the head
turn sent in the same message as a say (was the rest carried out?). Exit 0
when every table agrees, 1 with the differences listed, 77 when no private
network namespace can be made (the probe needs ports 3100 and 3200 of its own).

The real-time scenarios (--mode rt, late) depend on the machine keeping the
20 ms beat: run them by hand, not as tests.
"""
import argparse
import gzip
import json
import math
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PROBE = os.path.join(ROOT, 'tools', 'hear_probe.py')
DATA = os.path.join(HERE, 'data', 'hear')
DIR_TOLERANCE = 0.01   # degrees: fieldsim's robots settle a few tenths of a millimetre after a move
HJ1 = re.compile(r'\(HJ \(n hj1\) \(ax ([-0-9.]+)\)\)')


def load(path):
    return [json.loads(line) for line in gzip.open(path, 'rt')]


def parse_hear(item):
    toks = item[1:-1].split(' ')
    return toks[1], toks[2], toks[3], ' '.join(toks[4:])   # team, time, dir, message


def wrap(a):
    return (a + 180.0) % 360.0 - 180.0


def probe_args(meta):
    """The probe options that make the recorded schedule (range: distances, repetitions, start)."""
    if meta['scenario'] != 'range':
        return []
    dist, reps = [], 0
    for acts in meta['schedule'].values():
        for a in acts:
            m = a[0] == 'say' and re.match(r'dA2_([-0-9.e]+)_(\d+)$', a[2])
            if m:
                if m.group(1) not in dist:
                    dist.append(m.group(1))
                reps = max(reps, int(m.group(2)) + 1)
    return ['--distances', ','.join(dist), '--reps', str(reps), '--range-x0', '%g' % meta['start']['A1'][0]]


def tables(recs):
    meta = [r for r in recs if r['k'] == 'meta'][0]
    team_of = {w: t for w, t, _ in meta['robots']}
    items, dirs, form = [], {}, []
    for h in (r for r in recs if r['k'] == 'hear'):
        kinds = []
        for it in h['items']:
            team, time, d, msg = parse_hear(it)
            key = (h['c'], h['who'], team, d == 'self', msg)
            items.append(key)
            if d != 'self':
                dirs[key] = float(d)
            if abs(float(time) - h['gt']) > 1e-6:
                form.append('c=%s %s: time %s in a perception of game time %.3f' % (h['c'], h['who'], time, h['gt']))
            kinds.append('self' if d == 'self' else ('own' if team == team_of[h['who']] else 'other'))
        if h['prev'] != 'GS' or h['pos'] != list(range(2, 2 + len(h['pos']))):
            form.append('c=%s %s: hear items at %s after %s' % (h['c'], h['who'], h['pos'], h['prev']))
        order = ['self', 'own', 'other']
        if kinds != sorted(kinds, key=order.index) or len(set(kinds)) != len(kinds):
            form.append('c=%s %s: items %s' % (h['c'], h['who'], kinds))
    stalls = sorted((r['c'], r['who']) for r in recs if r['k'] == 'stall' and r['c'] is not None and r['c'] >= 0)
    # the head turn of a speaker whose say came with a head velocity
    hj = {(r['who'], r['c']): float(m.group(1)) for r in recs if r['k'] == 'raw' for m in [HJ1.search(r['text'])] if m}
    turns = {}
    for s in (r for r in recs if r['k'] == 'say'):
        a, b = hj.get((s['who'], s['c'] + 1)), hj.get((s['who'], s['c'] + 2))
        if a is not None and b is not None:
            turns[(s['c'], s['who'], s.get('raw') or s['msg'])] = round(b - a, 2)
    return meta, items, dirs, form, stalls, turns


def truth_bearings(recs):
    """Per (cycle, listener, message): the bearing of the speaker in the listener team's frame and its distance,
    from fieldsim's ground truth at the say."""
    truths = sorted((r['c'], r) for r in recs if r['k'] == 'truth')
    out = {}
    for s in (r for r in recs if r['k'] == 'say' and r['msg'] is not None):
        tr = None
        for c, t in truths:
            if c <= s['c']:
                tr = t
        if tr is None:
            continue
        pos = {r['who']: r for r in tr['robots']}
        for w, L in pos.items():
            S = pos.get(s['who'])
            if S is None or w == s['who']:
                continue
            fb = math.degrees(math.atan2(S['y'] - L['y'], S['x'] - L['x'])) - (180.0 if w.startswith('B') else 0.0)
            out[(s['c'], w, s['msg'])] = wrap(fb), math.hypot(S['y'] - L['y'], S['x'] - L['x'])
    return out


def compare(real, fs):
    bad = []
    rmeta, ritems, rdirs, rform, rstalls, rturns = tables(real)
    fmeta, fitems, fdirs, fform, fstalls, fturns = tables(fs)

    def show(name, ok, lines):
        print('%-44s %s' % (name, 'same' if ok else 'DIFFERENT'))
        for line in lines[:20]:
            print('    ' + line)
        if len(lines) > 20:
            print('    ... %d more' % (len(lines) - 20))
        if not ok:
            bad.append(name)

    missing = sorted(set(ritems) - set(fitems))
    extra = sorted(set(fitems) - set(ritems))
    show('hear items (%d real, %d fieldsim)' % (len(ritems), len(fitems)),
         not missing and not extra and len(ritems) == len(fitems),
         ['only real:     c=%s %s (hear %s %s %s)' % (k[0], k[1], k[2], 'self' if k[3] else '.', k[4]) for k in missing] +
         ['only fieldsim: c=%s %s (hear %s %s %s)' % (k[0], k[1], k[2], 'self' if k[3] else '.', k[4]) for k in extra])
    worst, off = 0.0, []
    for k, d in fdirs.items():
        if k in rdirs:
            e = abs(wrap(d - rdirs[k]))
            worst = max(worst, e)
            if e > DIR_TOLERANCE:
                off.append('c=%s %s %s: %.3f, real %.3f' % (k[0], k[1], k[4], d, rdirs[k]))
    show('directions vs the real server (worst %.3f deg)' % worst, not off, off)
    truth = truth_bearings(fs)
    worst, off = 0.0, []
    for k, d in fdirs.items():
        for dc in range(1, 6):
            t = truth.get((k[0] - dc, k[1], k[4]))
            if t is not None:
                e = abs(wrap(d - t[0]))
                worst = max(worst, e)
                # three decimals, and the truth's positions rounded to millimetres
                if e > 0.0006 + math.degrees(0.0015 / t[1]):
                    off.append('c=%s %s %s: %.3f, bearing %.3f' % (k[0], k[1], k[4], d, t[0]))
                break
    show('directions vs fieldsim truth (worst %.4f deg)' % worst, not off, off)
    show('form (after GS; self, own, other; time)', not fform, fform)
    show('stalls (a lost (syn))', rstalls == fstalls,
         ['real %s' % rstalls, 'fieldsim %s' % fstalls] if rstalls != fstalls else [])
    diffs = ['%s: real %s, fieldsim %s' % (k, rturns.get(k), fturns.get(k))
             for k in sorted(set(rturns) | set(fturns)) if rturns.get(k) != fturns.get(k)]
    show('head turn sent with the say (%d)' % len(rturns), not diffs, diffs)
    return bad


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('scenario', choices=['basic', 'range', 'badparen', 'parity', 'late'])
    ap.add_argument('--fieldsim', required=True)
    ap.add_argument('--mode', choices=['sync', 'rt'], default='sync')
    ap.add_argument('--keep', help='keep fieldsim\'s recording here')
    a = ap.parse_args()
    if subprocess.run(['unshare', '-n', 'true'], stderr=subprocess.DEVNULL).returncode != 0:
        print('hear_compare: no private network namespace here (unshare -n): skipped')
        return 77
    mode = 'rt' if a.scenario == 'late' else a.mode
    recording = os.path.join(DATA, 'hear-%s-%s.jsonl.gz' % (a.scenario, mode))
    if not os.path.exists(recording):
        print('hear_compare: no recording of %s in %s mode (%s)' % (a.scenario, mode, recording))
        return 2
    real = load(recording)
    meta = [r for r in real if r['k'] == 'meta'][0]
    server = [os.path.abspath(a.fieldsim), '--no-auto-kickoff', '--field', 'competition', '--quiet']
    if mode == 'sync':
        server.insert(1, '--sync')
    with tempfile.TemporaryDirectory(prefix='hear_compare.') as tmp:
        out = a.keep or os.path.join(tmp, 'fieldsim.jsonl.gz')
        # A bare (syn) after 2 s without a perception: later than the probe's
        # 1 s barrier, so only a lost (syn) calls for one.
        cmd = [sys.executable, PROBE, a.scenario, '--mode', mode, '--server-cmd', ' '.join(server),
               '--stall-timeout', '2', '--out', out] + probe_args(meta)
        run = subprocess.run(cmd, cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)
        if run.returncode != 0:
            print(run.stdout)
            print('hear_compare: the probe failed (status %d)' % run.returncode)
            return 1
        fs = load(out)
    print('%s, %s mode: fieldsim against %s' % (a.scenario, mode, os.path.relpath(recording, ROOT)))
    bad = compare(real, fs)
    if bad:
        print('hear_compare: %d of the tables differ: %s' % (len(bad), ', '.join(bad)))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
