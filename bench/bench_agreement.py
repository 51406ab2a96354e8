"""Project.compare_tiers against scikit-learn on an hour of phone-level annotation.

Two interval tiers of one hour (about 45 000 intervals each; tier B moves every boundary by up to
15 ms and changes one label in ten). vonel: Project.compare_tiers with the default settings, which
reads both tiers from the database, matches the intervals one to one, computes label agreement,
kappa and boundary deviation, and labels 360 000 frames of 10 ms for frame agreement and frame
kappa. scikit-learn: only the frame part, the one piece a user would take from a library: both
tiers' labels at the frame centres found with numpy's searchsorted (given the intervals as sorted
arrays, already in memory), then accuracy_score and cohen_kappa_score on those frame labels.

Run: .venv/bin/python bench/bench_agreement.py [seconds]
(default one hour; prints both times and vonel/sklearn; target <= 1.0)
"""
import sys
import tempfile
from pathlib import Path

import numpy as np
from sklearn.metrics import accuracy_score, cohen_kappa_score

import vonel
from bench_support import add_silent_bundle
from timing import compare, report

PHONES = [f"p{k}" for k in range(40)]
STEP = 0.010


def tiers(seconds, seed=1):
    rng = np.random.default_rng(seed)
    bounds = np.cumsum(rng.uniform(0.04, 0.12, int(seconds / 0.08) + 10))
    bounds = bounds[bounds < seconds]
    labels = rng.choice(PHONES, len(bounds) - 1)
    moved = bounds + rng.uniform(-0.015, 0.015, len(bounds))
    moved[0], moved = max(moved[0], 0.0), np.maximum.accumulate(moved)
    changed = labels.copy()
    flip = rng.random(len(labels)) < 0.1
    changed[flip] = rng.choice(PHONES, int(flip.sum()))
    a = (bounds[:-1], bounds[1:], labels)
    b = (moved[:-1], moved[1:], changed)
    return a, b


def frame_labels(starts, ends, labels, times):
    k = np.searchsorted(starts, times, side="right") - 1
    inside = (k >= 0) & (times < ends[np.clip(k, 0, None)])
    return np.where(inside, labels[np.clip(k, 0, None)], "\u2205")


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 3600.0
    a, b = tiers(seconds)
    with tempfile.TemporaryDirectory() as d:
        d = Path(d)
        project = vonel.new_project(d / "p", "bench")
        bundle = add_silent_bundle(project, d, seconds=0.1)
        ids = []
        for name, (starts, ends, labels) in (("A", a), ("B", b)):
            tid = project.add_tier(bundle, name, "interval")
            for s, e, lab in zip(starts.tolist(), ends.tolist(), labels.tolist()):
                project.add_interval(tid, s, e, label=lab)
            ids.append(tid)

        result = project.compare_tiers(bundle, *ids)

        horizon = max(a[1][-1], b[1][-1])
        times = STEP * (np.arange(int(np.ceil(horizon / STEP))) + 0.5)

        def peer():
            fa, fb = frame_labels(*a, times), frame_labels(*b, times)
            return accuracy_score(fa, fb), cohen_kappa_score(fa, fb)

        agree, kappa = peer()
        t_vonel, t_peer = compare(lambda: project.compare_tiers(bundle, *ids), peer)
    print(f"{len(a[0])} and {len(b[0])} intervals, {len(times)} frames")
    print(f"frame agreement {result.frame_percent_agreement:.6f} (peer {agree:.6f}), "
          f"frame kappa {result.frame_kappa:.6f} (peer {kappa:.6f}); label kappa {result.cohen_kappa:.4f}")
    report("compare_tiers, 1 h of phones", t_vonel, t_peer, "sklearn", target=1.0)


if __name__ == "__main__":
    main()
