"""Tier agreement from Python: greedy one-to-one matching of points and intervals, label agreement
and Cohen's kappa (against scikit-learn), boundary deviation, the frame grid, the refused settings, and
the summary over annotators' copies of a tier."""
import math
import random

import pytest
from sklearn.metrics import accuracy_score, cohen_kappa_score

from corpus_support import add_bundle, add_tier_with, bundle, project  # noqa: F401

NO_LABEL = "\u2400none"
NO_FRAME_LABEL = "\u2205"


tier = add_tier_with


def fields(r):
    return {k: getattr(r, k) for k in (
        "tier_type", "n_a", "n_b", "n_matched", "n_only_a", "n_only_b", "percent_label_agreement",
        "cohen_kappa", "mean_abs_boundary_diff", "boundary_within_tolerance", "boundary_tolerance_seconds",
        "frame_percent_agreement", "frame_kappa", "frame_step_seconds")}


# ---- an independent reading of the rules, with scikit-learn's kappa ------------------------------

def kappa(pairs):
    """scikit-learn's kappa, except where both sides use one same label throughout: chance
    agreement is then 1 and scikit-learn gives NaN (0/0), while the report gives 1.0 (or 0.0 when
    the observed agreement is not 1, which cannot happen with a single label)."""
    if not pairs:
        return 0.0
    a, b = zip(*pairs)
    if len(set(a) | set(b)) == 1:
        return 1.0
    return cohen_kappa_score(list(a), list(b))


def greedy(candidates):
    used_a, used_b, matches = set(), set(), []
    for _, i, j in candidates:
        if i not in used_a and j not in used_b:
            used_a.add(i), used_b.add(j), matches.append((i, j))
    return matches


def expected_report(kind, a, b, tol, step):
    if kind == "point":
        cands = sorted(((abs(x.time_seconds - y.time_seconds), i, j)
                        for i, x in enumerate(a) for j, y in enumerate(b)), key=lambda c: (c[0], c[1], c[2]))
        matches = greedy(cands)
        diffs = [abs(a[i].time_seconds - b[j].time_seconds) for i, j in matches]
    else:
        cands = []
        for i, x in enumerate(a):
            for j, y in enumerate(b):
                o = max(min(x.end_seconds, y.end_seconds) - max(x.start_seconds, y.start_seconds), 0.0)
                if o > 0:
                    cands.append((o, i, j))
        cands.sort(key=lambda c: (-c[0], c[1], c[2]))
        matches = greedy(cands)
        diffs = [d for i, j in matches for d in (abs(a[i].start_seconds - b[j].start_seconds),
                                                 abs(a[i].end_seconds - b[j].end_seconds))]
    pairs = [(a[i].label if a[i].label is not None else NO_LABEL, b[j].label if b[j].label is not None else NO_LABEL)
             for i, j in matches]
    n = len(matches)
    out = {
        "tier_type": kind, "n_a": len(a), "n_b": len(b), "n_matched": n, "n_only_a": len(a) - n,
        "n_only_b": len(b) - n,
        "percent_label_agreement": accuracy_score(*zip(*pairs)) if n else 0.0,
        "cohen_kappa": kappa(pairs),
        "mean_abs_boundary_diff": sum(diffs) / len(diffs) if diffs else 0.0,
        "boundary_within_tolerance": sum(d <= tol for d in diffs) / len(diffs) if diffs else 0.0,
        "boundary_tolerance_seconds": tol, "frame_percent_agreement": 0.0, "frame_kappa": 0.0,
        "frame_step_seconds": step,
    }
    if kind == "interval":
        horizon = max([0.0] + [u.end_seconds for u in a + b])
        if horizon > 0:
            def label_at(units, t):
                for u in units:
                    if u.start_seconds <= t < u.end_seconds:
                        return u.label if u.label is not None else NO_FRAME_LABEL
                return NO_FRAME_LABEL
            frames = [(label_at(a, step * (k + 0.5)), label_at(b, step * (k + 0.5)))
                      for k in range(math.ceil(horizon / step))]
            out["frame_percent_agreement"] = accuracy_score(*zip(*frames))
            out["frame_kappa"] = kappa(frames)
    return out


def assert_report(report, expected):
    got = fields(report)
    for key, value in expected.items():
        if isinstance(value, float):
            assert got[key] == pytest.approx(value, rel=1e-12, abs=1e-12), key
        else:
            assert got[key] == value, key


@pytest.mark.parametrize("seed", range(12))
@pytest.mark.parametrize("kind", ["interval", "point"])
def test_random_tiers_match_an_independent_reading(project, bundle, kind, seed):
    rng = random.Random(seed)
    labels = ["a", "b", "c", None] if seed % 3 else ["a"]  # some seeds use a single label

    def units(n):
        out = []
        for _ in range(n):
            start = round(rng.uniform(0, 3), 2)
            label = rng.choice(labels)
            out.append((start, start + round(rng.uniform(0.01, 0.8), 2), label) if kind == "interval"
                       else (start, label))
        return out

    ta = tier(project, bundle, "A", kind, units(rng.randint(0, 12)))
    tb = tier(project, bundle, "B", kind, units(rng.randint(0, 12)))
    read = project.intervals if kind == "interval" else project.points
    tol, step = rng.choice([(0.02, 0.01), (0.1, 0.037), (0.0, 0.25)])
    report = project.compare_tiers(bundle, ta, tb, boundary_tolerance_seconds=tol, frame_step_seconds=step)
    assert_report(report, expected_report(kind, read(ta), read(tb), tol, step))


# ---- hand-made cases ------------------------------------------------------------------------------

POINT_CASES = {
    # no distance limit: 0.05 s apart still match, outside the 0.020 s tolerance
    "far apart still match": ([(1.0, "x")], [(1.05, "x")],
                              dict(n_matched=1, mean_abs_boundary_diff=pytest.approx(0.05), boundary_within_tolerance=0.0)),
    # equal distances: the earlier A unit wins
    "tie goes to the first A unit": ([(1.0, "x"), (2.0, "y")], [(1.5, "x")],
                                     dict(n_matched=1, n_only_a=1, n_only_b=0, percent_label_agreement=1.0)),
    "two empty tiers": ([], [], dict(n_a=0, n_b=0, n_matched=0, percent_label_agreement=0.0, cohen_kappa=0.0,
                                     mean_abs_boundary_diff=0.0, boundary_within_tolerance=0.0)),
    "unlabelled units agree with each other": ([(1.0, None), (2.0, None)], [(1.0, None), (2.0, "x")],
                                               dict(n_matched=2, percent_label_agreement=0.5)),
    "one label on each side, different: kappa 0": ([(1.0, "x"), (2.0, "x")], [(1.0, "y"), (2.0, "y")],
                                                   dict(percent_label_agreement=0.0, cohen_kappa=0.0)),
    "one same label throughout: kappa 1": ([(1.0, "x"), (2.0, "x")], [(1.0, "x"), (2.0, "x")],
                                           dict(percent_label_agreement=1.0, cohen_kappa=1.0)),
    # p_o = 3/4, p_e = 1/2 * 1/4 + 1/2 * 3/4 = 1/2: kappa = 0.5
    "hand-computed kappa": ([(1, "a"), (2, "a"), (3, "b"), (4, "b")], [(1, "a"), (2, "b"), (3, "b"), (4, "b")],
                            dict(percent_label_agreement=0.75, cohen_kappa=0.5)),
}


@pytest.mark.parametrize("a,b,expected", POINT_CASES.values(), ids=POINT_CASES.keys())
def test_point_cases(project, bundle, a, b, expected):
    r = project.compare_tiers(bundle, tier(project, bundle, "A", "point", a), tier(project, bundle, "B", "point", b))
    assert {k: getattr(r, k) for k in expected} == expected
    # points have no frame grid, but the report keeps the step that was passed
    assert (r.tier_type, r.frame_percent_agreement, r.frame_kappa, r.frame_step_seconds) == ("point", 0.0, 0.0, 0.01)


def test_hand_computed_kappa_agrees_with_scikit_learn():
    assert cohen_kappa_score(["a", "a", "b", "b"], ["a", "b", "b", "b"]) == pytest.approx(0.5)


INTERVAL_CASES = {
    # touching intervals never match, yet the grid (horizon 2 s, 200 frames) compares them:
    # 100 frames "x" vs nothing, 100 frames nothing vs "x"
    "touching": ([(0, 1, "x")], [(1, 2, "x")], 0.01,
                 dict(n_matched=0, n_only_a=1, n_only_b=1, frame_percent_agreement=0.0)),
    # one A interval overlapping two B intervals by 0.3 and 0.6 s goes to the larger overlap
    "largest overlap wins": ([(0, 1, "x")], [(0.7, 1.5, "y"), (0, 0.6, "x")], 0.01,
                             dict(n_matched=1, n_only_b=1, percent_label_agreement=1.0,
                                  mean_abs_boundary_diff=pytest.approx(0.2))),
    # last end 1.0 s, step 0.3 s: 4 frames at 0.15, 0.45, 0.75, 1.05; the last one is empty on
    # both sides and agrees: 3 of 4
    "grid of ceil(h / step) frames": ([(0, 1, "a")], [(0, 0.6, "a")], 0.3,
                                      dict(frame_percent_agreement=0.75)),
    # an unlabelled interval that starts first hides a labelled one covering the same frames
    "first covering interval decides the frame": ([(0, 1, None), (0.5, 1, "a")], [(0, 1, None)], 0.1,
                                                  dict(frame_percent_agreement=1.0)),
    "two empty tiers": ([], [], 0.01, dict(n_matched=0, cohen_kappa=0.0, frame_percent_agreement=0.0,
                                           frame_kappa=0.0)),
}


@pytest.mark.parametrize("a,b,step,expected", INTERVAL_CASES.values(), ids=INTERVAL_CASES.keys())
def test_interval_cases(project, bundle, a, b, step, expected):
    r = project.compare_tiers(bundle, tier(project, bundle, "A", "interval", a),
                              tier(project, bundle, "B", "interval", b), frame_step_seconds=step)
    assert {k: getattr(r, k) for k in expected} == expected
    assert (r.tier_type, r.frame_step_seconds) == ("interval", step)


def test_defaults_and_reprs(project, bundle):
    ta = tier(project, bundle, "A", "interval", [(0, 1, "x"), (1, 2, "y"), (2, 3, "x")])
    tb = tier(project, bundle, "B", "interval", [(0, 1.01, "x"), (1.01, 2, "x")])
    r = project.compare_tiers(bundle, ta, tb)
    assert (r.boundary_tolerance_seconds, r.frame_step_seconds) == (0.020, 0.010)
    assert repr(r) == (f'AgreementReport(type="interval", matched=2/1+0, label_agree=0.500, '
                       f'kappa={r.cohen_kappa:.3f}, frame_kappa={r.frame_kappa:.3f})')
    assert repr(r).startswith('AgreementReport(type="interval", matched=2/1+0, label_agree=0.500, kappa=0.000,')


# ---- refusals -------------------------------------------------------------------------------------

def test_refusals(project, bundle, tmp_path):
    other = add_bundle(project, tmp_path, "other")
    ia = tier(project, bundle, "A", "interval", [(0, 1, "x")])
    ib = tier(project, bundle, "B", "interval", [(0, 1, "x")])
    pt = tier(project, bundle, "P", "point", [])
    r1 = project.add_tier(bundle, "R1", "reference")
    r2 = project.add_tier(bundle, "R2", "reference")
    elsewhere = tier(project, other, "A", "interval", [])
    cases = [
        ((other, ia, ib), {}, "corpus error: compare_tiers: tier %d is not on bundle %d" % (ia, other)),
        ((bundle, ia, elsewhere), {}, "corpus error: compare_tiers: tier %d is not on bundle %d" % (elsewhere, bundle)),
        ((bundle, ia, pt), {}, "corpus error: compare_tiers: tier types differ (Interval vs Point)"),
        ((bundle, r1, r2), {}, "corpus error: compare_tiers: unsupported tier type Reference (interval/point only)"),
        ((bundle, ia, 999), {}, "corpus database error: Query returned no rows"),
    ]
    for tol in (-0.001, math.nan):
        cases.append(((bundle, ia, ib), {"boundary_tolerance_seconds": tol},
                      "corpus error: compare_tiers: boundary tolerance must be zero or more seconds, got "
                      + ("NaN" if math.isnan(tol) else "-0.001")))
    for step, text in ((0.0, "0"), (-0.01, "-0.01"), (math.nan, "NaN"), (math.inf, "inf")):
        cases.append(((bundle, ia, ib), {"frame_step_seconds": step},
                      "corpus error: compare_tiers: frame step must be a finite number of seconds above zero, got " + text))
    # a grid of 10^9 frames (1 s at 1 ns) is refused rather than walked
    cases.append(((bundle, ia, ib), {"frame_step_seconds": 1e-9},
                  "corpus error: compare_tiers: a frame step of 0.000000001 s over 1 s makes 1000000000 frames, "
                  "more than the limit of 134217728"))
    for args, kwargs, message in cases:
        with pytest.raises(RuntimeError) as e:
            project.compare_tiers(*args, **kwargs)
        assert str(e.value) == message


def test_zero_tolerance_and_a_step_on_a_point_tier_are_accepted(project, bundle):
    a = tier(project, bundle, "A", "point", [(1.0, "x")])
    b = tier(project, bundle, "B", "point", [(1.0, "x")])
    r = project.compare_tiers(bundle, a, b, boundary_tolerance_seconds=0.0, frame_step_seconds=0.5)
    assert (r.boundary_within_tolerance, r.frame_step_seconds) == (1.0, 0.5)


def test_argument_kinds(project, bundle):
    a = tier(project, bundle, "A", "point", [])
    with pytest.raises(TypeError, match="takes 3 positional arguments"):
        project.compare_tiers(bundle, a, a, 0.02)
    for name in ("boundary_tolerance_seconds", "frame_step_seconds"):
        with pytest.raises(TypeError, match=f"argument '{name}'"):
            project.compare_tiers(bundle, a, a, **{name: None})


# ---- summaries over annotators' copies ----------------------------------------------------------

def test_agreement_summary_pairs_in_annotator_order(project, bundle):
    made = {}
    for ann, units in (("b", [(0, 1, "x")]), ("c", [(0, 1, "y")]), ("a", [(0, 1.1, "x")])):
        made[ann] = tier(project, bundle, f"phone [{ann}]", "interval", units)
    for name in ("phone", "phone [", "phones [d]", "word [e]"):  # not copies of "phone"
        tier(project, bundle, name, "interval", [(0, 1, "x")])
    pairs = project.agreement_summary(bundle, "phone")
    assert [(p.annotator_a, p.annotator_b) for p in pairs] == [("a", "b"), ("a", "c"), ("b", "c")]
    for p in pairs:
        assert fields(p.report) == fields(project.compare_tiers(bundle, made[p.annotator_a], made[p.annotator_b]))
    assert p.report is not p.report
    assert repr(pairs[0]) == f'PairAgreement("a" vs "b", kappa={pairs[0].report.cohen_kappa:.3f})'


def test_agreement_summary_edges(project, bundle):
    assert project.agreement_summary(bundle, "phone") == []
    tier(project, bundle, "phone []", "point", [])  # an empty annotator name counts
    assert project.agreement_summary(bundle, "phone") == []
    tier(project, bundle, "phone [x]", "interval", [])
    with pytest.raises(RuntimeError, match=r"^corpus error: compare_tiers: tier types differ \(Point vs Interval\)$"):
        project.agreement_summary(bundle, "phone")
