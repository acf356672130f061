"""Independent model of the sound-event handler's settings and detection, for the service
tests: a seeded probability table and, for each case of (threshold, median length, stride ms),
the events the handler must report. Writes raw float64 arrays into the folder given.

usage: sed_detect_reference.py OUTDIR
"""
import math
import os
import sys

import numpy as np

CLASSES, FRAMES = 6, 250


def table():
    rng = np.random.default_rng(11)
    t = rng.uniform(0.0, 0.15, (CLASSES, FRAMES))
    # Runs of several heights: inside the newest stride, across its start, and near the ends.
    for c, a, b, v in [(0, 205, 230, 0.6), (1, 150, 240, 0.35), (2, 0, 30, 0.9), (3, 240, 250, 1.0),
                       (4, 100, 112, 0.55), (4, 220, 224, 0.8), (5, 60, 250, 0.25)]:
        t[c, a:b] = v + rng.uniform(-0.02, 0.02, b - a)
    t[3, 240:250] = 1.0  # exactly the threshold 1.0 keeps open
    return t.astype(np.float32)


def median(p, length):
    if length <= 1:
        return p.copy()
    half = length // 2
    out = np.empty_like(p)
    for t in range(p.shape[1]):
        lo, hi = max(0, t - half), min(p.shape[1] - 1, t + half)
        window = np.sort(p[:, lo:hi + 1], axis=1)
        out[:, t] = window[:, (hi - lo + 1) // 2]
    return out


def events(p, threshold, median_length, stride_ms):
    frames = p.shape[1]
    if not (threshold > 0.0 and threshold <= 1.0):
        threshold = 0.5
    threshold = np.float32(threshold)
    if median_length < 1 or median_length > frames:
        median_length = 9
    tail = int(stride_ms) // 40
    if tail < 1 or tail > frames:
        tail = frames
    first = frames - tail if 1 <= tail < frames else 0
    q = median(p, median_length)
    found = []
    for c in range(q.shape[0]):
        row = q[c, first:]
        on = row >= threshold
        edges = np.flatnonzero(np.diff(np.concatenate(([0], on.astype(np.int8), [0]))))
        for a, b in zip(edges[::2], edges[1::2]):
            found.append((c, first + a, first + b - 1, float(row[a:b].max())))
    return found


def main():
    out = sys.argv[1]
    t = table()
    cases = [(0.2, 9, 2000), (0.0, 9, 2000), (1.5, 9, 2000), (1.0, 9, 2000), (math.nan, 9, 2000),
             (0.2, 0, 2000), (0.2, 4, 2000), (0.2, 300, 2000), (0.3, 1, 2000),
             (0.2, 9, 20), (0.2, 9, 20000), (0.2, 9, 1000)]
    t.astype(np.float64).tofile(os.path.join(out, "table.f64"))
    np.array(cases, np.float64).tofile(os.path.join(out, "cases.f64"))
    for i, (th, med, stride) in enumerate(cases):
        ev = events(t, th, med, stride)
        np.array(ev, np.float64).reshape(-1, 4).tofile(os.path.join(out, "events_%d.f64" % i))


if __name__ == "__main__":
    main()
