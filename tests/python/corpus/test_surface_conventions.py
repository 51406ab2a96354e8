"""Conventions of the Project surface held to tables: the value classes of the campaign,
notebook, rubric-version, criterion and dense-tier methods (properties in declaration order, the
traits every value class shares, every repr rendered from the properties by the repr notation:
shortest positional floats, quoted texts, Some(...)/None), and the owning-thread refusal of every
method."""
import inspect
import math
import threading

import numpy as np
import pytest

import vonel
from corpus_support import add_bundle, audit_rows, project  # noqa: F401

# ---- the repr notation ---------------------------------------------------------------------------

_ESCAPES = {'"': '\\"', "\\": "\\\\", "\n": "\\n", "\r": "\\r", "\t": "\\t", "\0": "\\0"}


def q(text):
    """The quoted form of a text (the texts used here hold no other control or combining character)."""
    return '"' + "".join(_ESCAPES.get(c, c) for c in text) + '"'


def opt(text):
    return "None" if text is None else f"Some({q(text)})"


def plain(v):
    """'{}': integers in decimal, truth values as true/false, floats by their shortest round-trip
    digits written positionally, without a fractional part when integral."""
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return str(v)
    if math.isnan(v):
        return "NaN"
    if math.isinf(v):
        return "inf" if v > 0 else "-inf"
    digits, _, exp = repr(v).partition("e")
    sign = "-" if digits.startswith("-") else ""
    digits = digits.lstrip("-")
    whole, _, frac = digits.partition(".")
    frac = frac.rstrip("0") if frac != "0" else ""
    point = len(whole) + int(exp or 0)
    mantissa = (whole + frac).lstrip("0") or "0"
    point -= len(whole + frac) - len((whole + frac).lstrip("0"))
    if point <= 0:
        text = "0." + "0" * -point + mantissa
    elif point >= len(mantissa):
        text = mantissa + "0" * (point - len(mantissa))
    else:
        text = mantissa[:point] + "." + mantissa[point:]
    return sign + text


# ---- value classes -------------------------------------------------------------------------------

# name: (properties in declaration order, repr rendered from an instance)
CLASSES = {
    "Target": (
        ["id", "bundle_id", "start_seconds", "end_seconds", "target_type", "status", "source",
         "criterion_id", "note", "created_at", "updated_at"],
        lambda t: f"Target(id={t.id}, bundle_id={t.bundle_id}, roi=[{plain(t.start_seconds)}, "
                  f"{plain(t.end_seconds)}], type={q(t.target_type)}, status={q(t.status)}, "
                  f"source={q(t.source)})"),
    "Assignment": (
        ["id", "target_id", "annotator", "role", "status", "seed", "created_at", "updated_at"],
        lambda a: f"Assignment(id={a.id}, target_id={a.target_id}, annotator={q(a.annotator)}, "
                  f"role={q(a.role)}, status={q(a.status)})"),
    "ProgressCounts": (
        ["total", "unassigned", "assigned", "in_progress", "done", "flagged"],
        lambda c: f"ProgressCounts(total={c.total}, done={c.done}, in_progress={c.in_progress}, "
                  f"assigned={c.assigned}, unassigned={c.unassigned}, flagged={c.flagged})"),
    "AnnotatorProgress": (
        ["annotator", "assigned", "in_progress", "done"],
        lambda p: f"AnnotatorProgress(annotator={q(p.annotator)}, done={p.done}, "
                  f"in_progress={p.in_progress}, assigned={p.assigned})"),
    "NotebookEntry": (
        ["id", "target_type", "kind", "text", "measurement", "bundle_id", "promoted_kind",
         "promoted_ref", "created_at", "updated_at"],
        lambda e: f"NotebookEntry(id={e.id}, target_type={q(e.target_type)}, kind={q(e.kind)}, "
                  f"promoted={opt(e.promoted_kind)})"),
    "RubricVersion": (
        ["version", "name", "guidelines", "note", "created_at", "statuses", "tiers"],
        lambda v: f"RubricVersion(version={v.version}, name={q(v.name)}, tiers={len(v.tiers)})"),
    "RubricTierSnapshot": (
        ["tier_name", "description", "closed_vocabulary", "vocab"],
        lambda s: f"RubricTierSnapshot(tier_name={q(s.tier_name)}, closed={plain(s.closed_vocabulary)}, "
                  f"vocab={len(s.vocab)})"),
    "Criterion": (
        ["id", "name", "description", "kind", "body", "target_tier", "created_at", "updated_at"],
        lambda c: f"Criterion(name={q(c.name)}, kind={q(c.kind)}, target_tier={q(c.target_tier)})"),
    "DerivedSignal": (
        ["id", "tier_id", "relative_path", "n_frames", "n_dims", "sample_rate_hz", "dtype", "extra",
         "created_at"],
        lambda d: f"DerivedSignal(id={d.id}, tier_id={d.tier_id}, relative_path={q(d.relative_path)}, "
                  f"n_frames={d.n_frames}, n_dims={d.n_dims}, dtype={q(d.dtype)})"),
}

# The texts are awkward on purpose: quotes, backslashes and line breaks must be escaped in reprs.
ODD = 'a "q" \\ b\n\tc'


@pytest.fixture
def instances(project, tmp_path):  # noqa: F811
    """One instance of every class, built from awkward values, by class name (lists for the
    classes whose instances differ in what the repr shows)."""
    p = project
    b = add_bundle(p, tmp_path)
    p.set_rubric(ODD, version=3)
    p.set_rubric_statuses([("ok", None, 0)])
    p.set_rubric_tier(ODD, "d", closed=True)
    p.set_controlled_vocabulary(ODD, [("x", None, 0), ("y", "why", 1)])
    p.set_controlled_vocabulary("open", [])
    version = p.publish_rubric_version("first")
    criterion = p.set_criterion(ODD, "python", "return []", "tier\r")
    t1 = p.add_target(b, 1e-7, 0.30000000000000004, ODD)
    t2 = p.add_target(b, 2.0, 1e21, "w", status="flagged", source="criterion", criterion_id=criterion.id)
    p.add_assignment(t1, ODD, role="secondary", status="in_progress", seed=-3)
    entry = p.add_notebook_entry(ODD, "text")
    promoted = p.add_notebook_entry("w", "other", kind="decision", bundle_id=b)
    p.promote_entry_to_rubric_guidance(promoted)
    tier = p.add_tier(b, "dense", "continuous_numeric")
    p.write_continuous_numeric(tier, np.arange(3.0), 12.5)
    return {
        "Target": [p.get_target(t1), p.get_target(t2)],
        "Assignment": p.assignments(b),
        "ProgressCounts": [p.target_progress(b), p.project_target_progress()],
        "AnnotatorProgress": p.assignment_progress(),
        "NotebookEntry": [p.get_notebook_entry(entry), p.get_notebook_entry(promoted)],
        "RubricVersion": [version],
        "RubricTierSnapshot": version.tiers,
        "Criterion": [criterion],
        "DerivedSignal": [p.derived_signal(tier)],
    }


@pytest.mark.parametrize("name", list(CLASSES))
def test_value_classes(instances, name):
    properties, render = CLASSES[name]
    cls = getattr(vonel, name)
    assert cls.__module__ == "vonel._native" and cls.__doc__
    assert [n for n in vars(cls) if not n.startswith("_")] == properties
    for prop in properties:
        assert getattr(cls, prop).__doc__, prop
    with pytest.raises(TypeError):
        cls()
    assert cls.__eq__ is object.__eq__ and cls.__hash__ is object.__hash__
    assert instances[name]
    for obj in instances[name]:
        assert type(obj) is cls and not hasattr(obj, "__dict__")
        for prop in properties:
            with pytest.raises(AttributeError):
                setattr(obj, prop, getattr(obj, prop))
        assert repr(obj) == str(obj) == render(obj)
        # readable from any thread: a value object has no owner
        seen = []
        worker = threading.Thread(target=lambda: seen.append(repr(obj)))
        worker.start()
        worker.join()
        assert seen == [repr(obj)]


def test_property_values_and_widths(instances):
    """What each property carries, in the spots where a wrong width, a lost None or a shared list
    would show."""
    t1, t2 = instances["Target"]
    assert (t1.start_seconds, t1.end_seconds, t1.target_type, t1.criterion_id, t1.note) == \
        (1e-7, 0.30000000000000004, ODD, None, None)
    assert (t2.status, t2.source, t2.end_seconds) == ("flagged", "criterion", 1e21)
    assert t2.criterion_id == instances["Criterion"][0].id
    (a,) = instances["Assignment"]
    assert (a.annotator, a.role, a.status, a.seed) == (ODD, "secondary", "in_progress", -3)
    bundle, whole = instances["ProgressCounts"]
    counts = [(c.total, c.unassigned, c.assigned, c.in_progress, c.done, c.flagged) for c in (bundle, whole)]
    assert counts == [(2, 0, 1, 0, 0, 1)] * 2  # the assignment moved t1 to "assigned"
    (ap,) = instances["AnnotatorProgress"]
    assert (ap.annotator, ap.assigned, ap.in_progress, ap.done) == (ODD, 0, 1, 0)
    plain_entry, promoted = instances["NotebookEntry"]
    assert (plain_entry.kind, plain_entry.measurement, plain_entry.bundle_id,
            plain_entry.promoted_kind, plain_entry.promoted_ref) == ("observation", None, None, None, None)
    assert (promoted.kind, promoted.promoted_kind, promoted.promoted_ref) == ("decision", "rubric_guidance", "w")
    assert isinstance(promoted.bundle_id, int)
    (v,) = instances["RubricVersion"]
    assert (v.version, v.name, v.guidelines, v.note) == (3, ODD, None, "first")
    assert [(s.value, s.description, s.sort_order) for s in v.statuses] == [("ok", None, 0)]
    assert v.tiers is not v.tiers and v.tiers[0] is not v.tiers[0]
    by_name = {s.tier_name: s for s in v.tiers}
    odd = by_name[ODD]
    assert (odd.description, odd.closed_vocabulary) == ("d", True)
    assert [(e.value, e.description, e.sort_order) for e in odd.vocab] == [("x", None, 0), ("y", "why", 1)]
    assert odd.vocab is not odd.vocab
    (c,) = instances["Criterion"]
    assert (c.name, c.description, c.kind, c.body, c.target_tier) == (ODD, None, "python", "return []", "tier\r")
    (d,) = instances["DerivedSignal"]
    assert (d.n_frames, d.n_dims, d.sample_rate_hz, d.dtype, d.extra) == (3, 1, 12.5, "f64", None)
    assert d.relative_path.endswith(".parquet")


# ---- the owning thread ---------------------------------------------------------------------------

def _methods():
    return sorted(n for n, v in vars(vonel.Project).items()
                  if not n.startswith("_") and callable(v))


@pytest.mark.parametrize("name", _methods())
def test_every_method_refuses_a_foreign_thread_before_converting(project, name):  # noqa: F811
    """Required arguments are given as None, which no required parameter converts: the refusal
    must come first, as the panic exception, and nothing may be written."""
    method = getattr(project, name)
    required = [p for p in inspect.signature(method).parameters.values()
                if p.default is p.empty and p.kind is p.POSITIONAL_OR_KEYWORD]
    before = audit_rows(project)
    outcome = []

    def worker():
        try:
            method(*[None] * len(required))
            outcome.append(None)
        except BaseException as e:  # noqa: B036 - the refusal is not an Exception
            outcome.append(e.with_traceback(None))

    thread = threading.Thread(target=worker)
    thread.start()
    thread.join()
    (error,) = outcome
    assert type(error).__name__ == "PanicException" and not isinstance(error, Exception), repr(error)
    assert "vonel_python::PyProject is unsendable, but sent to another thread" in str(error)
    assert audit_rows(project) == before
