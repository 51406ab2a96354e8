"""Tiers and their annotations from Python: creating and listing tiers, the checks every
annotation write runs (tier type, parent-child cardinality, rubric), read-back order, status
updates, deleting tiers, merging tiers, and the value classes that carry the rows."""

import math

import pytest

import vonel
from corpus_support import (  # noqa: F401 - fixtures
    add_bundle, audit_rows, bundle, connect, last_audit_id, project, snapshot)

TYPES = ["interval", "point", "reference", "continuous_numeric", "continuous_vector",
         "categorical_sampled"]


def test_add_tier_of_every_type_and_list_them(project, bundle, tmp_path):
    other = add_bundle(project, tmp_path, "other")
    ids = [project.add_tier(bundle, t, t) for t in TYPES]
    child = project.add_tier(bundle, "child", "interval", parent_id=ids[0], cardinality="one_to_many",
                             schema='{"a": 1}', extra='{ "x" :2 }')
    elsewhere = project.add_tier(other, "interval", "interval")
    assert [t.id for t in project.tiers()] == ids + [child, elsewhere]
    assert [t.id for t in project.tiers(None)] == ids + [child, elsewhere]
    assert [t.id for t in project.tiers(bundle)] == ids + [child]
    assert project.tiers(999) == []
    assert [t.type for t in project.tiers(bundle)][:6] == TYPES

    t = project.get_tier(child)
    assert (t.id, t.bundle_id, t.name, t.type, t.parent_id, t.cardinality, t.schema, t.extra) == (
        child, bundle, "child", "interval", ids[0], "one_to_many", '{"a": 1}', '{ "x" :2 }')
    assert t.created_at.endswith("Z")
    assert repr(t) == f'Tier(id={child}, name="child", type="interval", bundle_id={bundle})'
    assert repr(project.get_tier(ids[3])) == (
        f'Tier(id={ids[3]}, name="continuous_numeric", type="continuous_numeric", bundle_id={bundle})')
    assert ("tier", "insert", child) in audit_rows(project)


@pytest.mark.parametrize("args, kwargs, error, message", [
    (("words", "Interval"), {}, RuntimeError, "corpus error: unknown tier type: Interval"),
    (("words", " point"), {}, RuntimeError, "corpus error: unknown tier type:  point"),
    (("words", 7), {}, TypeError, "argument 'type': "),
    (("w", "interval"), {"cardinality": "1:n"}, RuntimeError, "corpus database error: CHECK constraint failed"),
    (("w", "interval"), {"cardinality": "one-to-one"}, RuntimeError, "corpus database error: CHECK constraint failed"),
    (("w", "interval"), {"parent_id": 999}, RuntimeError, "corpus database error: FOREIGN KEY constraint failed"),
    (("taken", "point"), {}, RuntimeError, "corpus database error: UNIQUE constraint failed: tier.bundle_id, tier.name"),
])
def test_add_tier_refusals_write_nothing(project, bundle, args, kwargs, error, message):
    project.add_tier(bundle, "taken", "interval")
    with pytest.raises(error) as e:
        project.add_tier(bundle, *args, **kwargs)
    assert str(e.value).startswith(message)
    assert [t.name for t in project.tiers()] == ["taken"]


def test_add_tier_to_a_missing_bundle(project):
    with pytest.raises(RuntimeError, match="^corpus database error: FOREIGN KEY constraint failed$"):
        project.add_tier(42, "w", "interval")


def test_get_tier_of_a_missing_id(project):
    with pytest.raises(RuntimeError) as e:
        project.get_tier(5)
    assert str(e.value) == "corpus database error: Query returned no rows"


def test_annotation_writes_check_the_tier_first(project, bundle):
    words = project.add_tier(bundle, "words", "interval")
    beats = project.add_tier(bundle, "beats", "point")
    refs = project.add_tier(bundle, "refs", "reference")
    f0 = project.add_tier(bundle, "f0", "continuous_numeric")
    cases = [
        (lambda: project.add_point(words, 1.0), f"corpus error: tier {words} is type Interval; expected Point"),
        (lambda: project.add_interval(beats, 0, 1), f"corpus error: tier {beats} is type Point; expected Interval"),
        (lambda: project.add_reference(f0, "bundle", 1),
         f"corpus error: tier {f0} is type ContinuousNumeric; expected Reference"),
        (lambda: project.add_interval(refs, 0, 1), f"corpus error: tier {refs} is type Reference; expected Interval"),
        (lambda: project.add_interval(999, 0, 1), "corpus database error: Query returned no rows"),
        (lambda: project.add_interval(words, 1.0, 1.0), "corpus database error: CHECK constraint failed: end_seconds > start_seconds"),
        (lambda: project.add_interval(words, 2.0, 1.0), "corpus database error: CHECK constraint failed: end_seconds > start_seconds"),
        (lambda: project.add_reference(refs, "recording", 1), "corpus database error: CHECK constraint failed"),
        # A rubric without statuses (or no rubric at all) refuses every status.
        (lambda: project.add_interval(words, 0, 1, status="done"),
         'corpus error: annotation status "done" is not defined in the rubric (defined: [])'),
        (lambda: project.add_point(beats, 0, status="done"),
         'corpus error: annotation status "done" is not defined in the rubric (defined: [])'),
    ]
    before = last_audit_id(project)
    for call, message in cases:
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value).startswith(message), message
    assert audit_rows(project, before) == []
    with pytest.raises(TypeError, match="^argument 'start_seconds': "):
        project.add_interval(words, "0", 1)


@pytest.mark.parametrize("times, message", [
    ((0.5, math.inf), "interval times must be finite, got [0.5, inf]"),
    ((-math.inf, 1.0), "interval times must be finite, got [-inf, 1]"),
    ((math.nan, 1.0), "interval times must be finite, got [NaN, 1]"),
    ((math.inf,), "point time must be finite, got inf"),
    ((-math.inf,), "point time must be finite, got -inf"),
    ((math.nan,), "point time must be finite, got NaN"),
])
def test_times_that_are_not_finite_are_refused_first(project, bundle, times, message):
    words = project.add_tier(bundle, "words", "interval")
    beats = project.add_tier(bundle, "beats", "point")
    add, tier = (project.add_interval, words) if len(times) == 2 else (project.add_point, beats)
    before = last_audit_id(project)
    for target in (tier, 999):  # before the tier is even looked up
        with pytest.raises(ValueError) as e:
            add(target, *times, label="x")
        assert str(e.value) == message
    assert audit_rows(project, before) == []
    # A point may lie before 0, however far.
    project.add_point(beats, -1e300)
    assert [p.time_seconds for p in project.points(beats)] == [-1e300]


def test_annotations_read_back_as_written_in_time_order(project, bundle):
    words = project.add_tier(bundle, "words", "interval")
    beats = project.add_tier(bundle, "beats", "point")
    refs = project.add_tier(bundle, "refs", "reference")
    late = project.add_interval(words, 2, 3, label="c")
    first = project.add_interval(words, 1, 2.5, label="a", note="n", extra='{"k":1}')
    tie = project.add_interval(words, 1, 1.5)  # same start: id order
    assert [i.id for i in project.intervals(words)] == [first, tie, late]
    i = project.intervals(words)[0]
    assert (i.tier_id, i.start_seconds, i.end_seconds, i.label, i.parent_annotation_id, i.status,
            i.note, i.processing_run_id, i.extra) == (words, 1.0, 2.5, "a", None, None, "n", None, '{"k":1}')
    assert isinstance(i.start_seconds, float)

    p2 = project.add_point(beats, 0.5, label="x")
    p1 = project.add_point(beats, -0.25)
    p3 = project.add_point(beats, 0.5)
    assert [p.id for p in project.points(beats)] == [p1, p2, p3]
    assert project.points(beats)[0].time_seconds == -0.25

    # No rubric step for references: any label, and a target that names nothing.
    project.set_rubric("r")
    project.set_rubric_tier("refs", closed=True)
    project.set_controlled_vocabulary("refs", [("only", None, 0)])
    r2 = project.add_reference(refs, "tier", 999, label="outside", extra="{}")
    r1 = project.add_reference(refs, "annotation", first)
    assert [(r.id, r.target_kind, r.target_id, r.label, r.extra) for r in project.references_for(refs)] == [
        (r2, "tier", 999, "outside", "{}"), (r1, "annotation", first, None, None)]
    assert project.intervals(999) == project.points(999) == project.references_for(999) == []

    ops = [(t, op) for t, op, _ in audit_rows(project)]
    assert ops.count(("annotation_interval", "insert")) == 3
    assert ops.count(("annotation_point", "insert")) == 3
    assert ops.count(("annotation_reference", "insert")) == 2


def test_a_write_with_several_faults_reports_the_first_check(project, bundle):
    """Tier, type, cardinality, status, label, then the database: each row carries every fault from
    its own check onwards, so only the order of the checks decides which one is reported."""
    parent = project.add_tier(bundle, "parent", "interval")
    pa = project.add_interval(parent, 0, 1)
    words = project.add_tier(bundle, "words", "interval", parent_id=parent, cardinality="one_to_many")
    beats = project.add_tier(bundle, "beats", "point", parent_id=parent, cardinality="one_to_many")
    project.set_rubric("r")
    project.set_rubric_statuses([("ok", None, 0)])
    project.set_rubric_tier("words", closed=True)
    project.set_controlled_vocabulary("words", [("a", None, 0)])
    bad = dict(label="zz", status="nope")
    cases = [
        (lambda: project.add_interval(999, 1, 1, **bad), RuntimeError,
         "corpus database error: Query returned no rows"),
        (lambda: project.add_interval(beats, 1, 1, **bad), RuntimeError,
         f"corpus error: tier {beats} is type Point; expected Interval"),
        (lambda: project.add_interval(words, 1, 1, **bad), ValueError,
         f"cardinality violation: tier {words} has parent tier {parent}; parent_annotation_id is required"),
        (lambda: project.add_interval(words, 1, 1, parent_annotation_id=pa, **bad), RuntimeError,
         'corpus error: annotation status "nope" is not defined in the rubric (defined: ["ok"])'),
        (lambda: project.add_interval(words, 1, 1, parent_annotation_id=pa, label="zz", status="ok"),
         RuntimeError, 'corpus error: label "zz" is not in the closed controlled vocabulary for tier "words"'),
        (lambda: project.add_interval(words, 1, 1, parent_annotation_id=pa, label="a", status="ok"),
         RuntimeError, "corpus database error: CHECK constraint failed: end_seconds > start_seconds"),
    ]
    before = last_audit_id(project)
    for call, error, message in cases:
        with pytest.raises(error) as e:
            call()
        assert type(e.value) is error and str(e.value) == message, message
    assert audit_rows(project, before) == []
    assert project.intervals(words) == []


def test_rubric_checks_on_annotation_writes(project, bundle):
    words = project.add_tier(bundle, "words", "interval")
    other = project.add_tier(bundle, "other", "interval")
    beats = project.add_tier(bundle, "words_p", "point")
    project.set_rubric("r")
    project.set_rubric_statuses([("ok", None, 0), ("unsure", "not sure", 1)])
    project.set_rubric_tier("words", closed=True)
    project.set_rubric_tier("words_p", closed=True)
    project.set_controlled_vocabulary("words", [("a", None, 0), ("b", None, 1)])
    project.set_controlled_vocabulary("words_p", [("a", None, 0)])

    project.add_interval(words, 0, 1, label="a", status="ok")
    project.add_interval(words, 1, 2, label="")  # empty and absent labels are never checked
    project.add_interval(words, 2, 3)
    project.add_interval(other, 0, 1, label="z")  # the vocabulary belongs to the tier name
    with pytest.raises(RuntimeError) as e:
        project.add_interval(words, 3, 4, label="A")
    assert str(e.value) == 'corpus error: label "A" is not in the closed controlled vocabulary for tier "words"'
    with pytest.raises(RuntimeError) as e:
        project.add_point(beats, 3, label="b\n")
    assert str(e.value) == 'corpus error: label "b\\n" is not in the closed controlled vocabulary for tier "words_p"'
    # The status is checked before the label.
    with pytest.raises(RuntimeError) as e:
        project.add_interval(words, 3, 4, label="zz", status="OK")
    assert str(e.value) == ('corpus error: annotation status "OK" is not defined in the rubric '
                            '(defined: ["ok", "unsure"])')
    assert len(project.intervals(words)) == 3


@pytest.fixture
def family(project, bundle):
    """A parent interval tier with one annotation, and a helper making child tiers under it."""
    parent = project.add_tier(bundle, "parent", "interval")
    a = project.add_interval(parent, 0, 1)
    b = project.add_interval(parent, 1, 2)
    stranger_tier = project.add_tier(bundle, "stranger", "interval")
    stranger = project.add_interval(stranger_tier, 0, 1)
    counter = iter(range(100))

    def child(cardinality, type="interval"):
        return project.add_tier(bundle, f"child{next(counter)}", type, parent_id=parent,
                                cardinality=cardinality)
    return parent, a, b, stranger, child


def test_cardinality_of_child_tiers(project, bundle, family):
    parent, a, b, stranger, child = family
    top = project.add_tier(bundle, "top", "interval", cardinality="one_to_one")
    required = "tier {} has parent tier {}; parent_annotation_id is required"
    # (cardinality, parent annotations of successive writes, expected outcome of each)
    cases = [
        (None, [None, a, a], ["ok", "ok", "ok"]),
        ("none", [None, a, b], ["ok", "ok", "ok"]),
        ("one_to_many", [a, a, b, None], ["ok", "ok", "ok", required]),
        ("one_to_one", [a, b, a, None], ["ok", "ok", "one_to_one violation: tier {} already has a child for parent annotation " + str(a), required]),
        ("many_to_one", [a, None], ["many_to_one cardinality is not supported until B-cluster follow-up", required]),
        ("one_to_many", [stranger], [f"parent annotation {stranger} not found in tier {parent} (table annotation_interval)"]),
        ("one_to_many", [12345], [f"parent annotation 12345 not found in tier {parent} (table annotation_interval)"]),
    ]
    for cardinality, parents, outcomes in cases:
        t = child(cardinality)
        for start, (pa, outcome) in enumerate(zip(parents, outcomes)):
            if outcome == "ok":
                project.add_interval(t, start, start + 1, parent_annotation_id=pa)
                continue
            with pytest.raises(ValueError) as e:
                project.add_interval(t, start, start + 1, parent_annotation_id=pa)
            assert str(e.value) == "cardinality violation: " + outcome.format(t, parent), (cardinality, pa)
        assert len(project.intervals(t)) == outcomes.count("ok")
    # A top-level tier takes no parent annotation, whatever its cardinality says.
    project.add_interval(top, 0, 1)
    with pytest.raises(ValueError) as e:
        project.add_interval(top, 1, 2, parent_annotation_id=a)
    assert str(e.value) == f"cardinality violation: tier {top} has no parent_tier but parent_annotation_id was provided"


def test_cardinality_with_point_and_dense_parents(project, bundle, family):
    _, _, _, _, child = family
    points = project.add_tier(bundle, "beats", "point")
    beat = project.add_point(points, 0.5)
    kid = project.add_tier(bundle, "kid", "point", parent_id=points, cardinality="one_to_one")
    project.add_point(kid, 0.5, parent_annotation_id=beat)
    with pytest.raises(ValueError, match="already has a child"):
        project.add_point(kid, 0.6, parent_annotation_id=beat)
    refs = project.add_tier(bundle, "refs", "reference", parent_id=points, cardinality="one_to_many")
    project.add_reference(refs, "bundle", bundle, parent_annotation_id=beat)
    with pytest.raises(ValueError, match=r"\(table annotation_point\)$"):
        project.add_reference(refs, "bundle", bundle, parent_annotation_id=beat + 100)

    dense = project.add_tier(bundle, "f0", "continuous_numeric")
    under = project.add_tier(bundle, "under", "interval", parent_id=dense, cardinality="one_to_many")
    with pytest.raises(ValueError) as e:
        project.add_interval(under, 0, 1, parent_annotation_id=1)
    assert str(e.value) == (f"cardinality violation: parent tier {dense} is dense (ContinuousNumeric); "
                            "only sparse tiers can be parents in B2")


def test_set_status_replaces_status_and_note(project, bundle):
    words = project.add_tier(bundle, "words", "interval")
    beats = project.add_tier(bundle, "beats", "point")
    i = project.add_interval(words, 0, 1, status=None, note="first")
    p = project.add_point(beats, 0, note="first")
    project.set_rubric("r")
    project.set_rubric_statuses([("ok", None, 0), ("bad", None, 1)])
    before = last_audit_id(project)

    project.set_interval_status(i, "ok")  # the note goes
    assert (project.intervals(words)[0].status, project.intervals(words)[0].note) == ("ok", None)
    project.set_interval_status(i, "bad", note="why")
    assert (project.intervals(words)[0].status, project.intervals(words)[0].note) == ("bad", "why")
    project.set_interval_status(i)
    assert (project.intervals(words)[0].status, project.intervals(words)[0].note) == (None, None)
    project.set_point_status(p, note="only a note")
    assert (project.points(beats)[0].status, project.points(beats)[0].note) == (None, "only a note")
    assert [op for _, op, _ in audit_rows(project, before)] == ["update"] * 4

    # An unknown status is refused before the id is looked at.
    for call in (lambda: project.set_interval_status(999, "nope"), lambda: project.set_point_status(p, "nope")):
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == 'corpus error: annotation status "nope" is not defined in the rubric (defined: ["ok", "bad"])'
    with pytest.raises(RuntimeError) as e:
        project.set_interval_status(999, "ok")
    assert str(e.value) == "corpus error: no interval annotation with id 999"
    with pytest.raises(RuntimeError) as e:
        project.set_point_status(i + 999, None)
    assert str(e.value) == f"corpus error: no point annotation with id {i + 999}"
    assert project.points(beats)[0].note == "only a note"


def test_rename_tier(project, bundle):
    words = project.add_tier(bundle, "words", "interval")
    project.add_tier(bundle, "taken", "interval")
    before = last_audit_id(project)
    project.rename_tier(words, "  new name\t")
    assert project.get_tier(words).name == "new name"
    assert audit_rows(project, before) == [("tier", "update", words)]
    before = last_audit_id(project)
    for name, message in [(" \t\n ", "corpus error: tier name must not be empty"),
                          ("taken", "corpus database error: UNIQUE constraint failed: tier.bundle_id, tier.name")]:
        with pytest.raises(RuntimeError) as e:
            project.rename_tier(words, name)
        assert str(e.value) == message
    with pytest.raises(RuntimeError) as e:
        project.rename_tier(77, "x")
    assert str(e.value) == "corpus error: no tier with id 77"
    assert project.get_tier(words).name == "new name"
    assert audit_rows(project, before) == []


def test_delete_tier(project, bundle):
    parent = project.add_tier(bundle, "parent", "interval")
    child = project.add_tier(bundle, "child", "interval", parent_id=parent)
    grandchild = project.add_tier(bundle, "grandchild", "point", parent_id=child)
    project.add_interval(parent, 0, 1)
    project.add_interval(child, 0, 1)
    project.add_point(grandchild, 0.5)
    before = last_audit_id(project)
    with pytest.raises(RuntimeError) as e:
        project.delete_tier(parent)
    assert str(e.value) == f"corpus error: cannot delete tier {parent}: it has 1 child tier(s); delete those first"
    with pytest.raises(RuntimeError) as e:
        project.delete_tier(999)
    assert str(e.value) == "corpus error: no tier with id 999"
    assert audit_rows(project, before) == []

    for t in (grandchild, child, parent):
        project.delete_tier(t)
    assert project.tiers(bundle) == []
    assert project.intervals(parent) == project.intervals(child) == project.points(grandchild) == []
    deleted = [(table, op) for table, op, _ in audit_rows(project, before)]
    assert deleted == [("annotation_point", "delete"), ("tier", "delete"),
                       ("annotation_interval", "delete"), ("tier", "delete"),
                       ("annotation_interval", "delete"), ("tier", "delete")]


# ---- merging -------------------------------------------------------------------------------------

def test_merge_intervals_in_time_order(project, bundle):
    a = project.add_tier(bundle, "A", "interval")
    b = project.add_tier(bundle, "B", "interval")
    parent = project.add_tier(bundle, "P", "interval")
    pa = project.add_interval(parent, 0, 5)
    kid = project.add_tier(bundle, "K", "interval", parent_id=parent)
    project.set_rubric("r")
    project.set_rubric_statuses([("ok", None, 0)])
    project.add_interval(a, 1.0, 2.0, label="a", status="ok", note="n")
    project.add_interval(b, 0.5, 1.5, label="b1", extra='{"x": 1}')
    project.add_interval(b, 1.0, 1.5, label="b2")
    project.add_interval(kid, 0.7, 0.8, label="k", parent_annotation_id=pa)

    assert project.merge_tiers(bundle, ["A", "B", "K"], "C") == 4
    c = project.tiers(bundle)[-1]
    assert (c.name, c.type, c.parent_id, c.cardinality) == ("C", "interval", None, None)
    merged = project.intervals(c.id)
    assert [(i.start_seconds, i.end_seconds, i.label) for i in merged] == [
        (0.5, 1.5, "b1"), (0.7, 0.8, "k"), (1.0, 1.5, "b2"), (1.0, 2.0, "a")]
    # Labels, statuses and notes travel; parent links, provenance and extra do not.
    assert [(i.status, i.note, i.parent_annotation_id, i.processing_run_id, i.extra) for i in merged] == [
        (None, None, None, None, None)] * 3 + [("ok", "n", None, None, None)]
    # Sources are untouched.
    assert len(project.intervals(a)) == 1 and len(project.intervals(b)) == 2
    # Merging again replaces what the destination held.
    assert project.merge_tiers(bundle, ["A"], "C") == 1
    assert [i.label for i in project.intervals(c.id)] == ["a"]


def test_merge_points_keeps_source_order_for_equal_times(project, bundle):
    a = project.add_tier(bundle, "A", "point")
    b = project.add_tier(bundle, "B", "point")
    project.add_point(a, 1.0, label="a")
    project.add_point(b, 1.0, label="b")
    project.add_point(b, 0.5, label="early")
    assert project.merge_tiers(bundle, ["A", "B"], "AB") == 3
    assert project.merge_tiers(bundle, ["B", "A"], "BA") == 3
    labels = {t.name: [p.label for p in project.points(t.id)] for t in project.tiers(bundle)}
    assert labels["AB"] == ["early", "a", "b"]
    assert labels["BA"] == ["early", "b", "a"]
    # A name given twice is gathered twice.
    assert project.merge_tiers(bundle, ["A", "A"], "AA") == 2


def test_merge_into_a_source_and_from_empty_sources(project, bundle):
    a = project.add_tier(bundle, "A", "interval")
    b = project.add_tier(bundle, "B", "interval")
    project.add_tier(bundle, "E", "interval")
    own = project.add_interval(a, 2, 3, label="own")
    project.add_interval(b, 0, 1, label="other")
    before = last_audit_id(project)
    assert project.merge_tiers(bundle, ["A", "B"], "A") == 2
    merged = project.intervals(a)
    assert [i.label for i in merged] == ["other", "own"]
    # Every row the merge removed or wrote is in the audit log.
    assert audit_rows(project, before) == [("annotation_interval", "delete", own)] + [
        ("annotation_interval", "insert", i.id) for i in merged]
    assert project.merge_tiers(bundle, ["E"], "A") == 0
    assert project.intervals(a) == []
    assert project.merge_tiers(bundle, ["E"], "new") == 0
    assert project.tiers(bundle)[-1].name == "new"


def test_merge_refusals(project, bundle):
    project.add_tier(bundle, "I", "interval")
    project.add_tier(bundle, "P", "point")
    project.add_tier(bundle, "R", "reference")
    project.add_tier(bundle, "D", "categorical_sampled")
    cases = [
        ([], "C", "corpus error: merge_tiers: no source tiers"),
        (["I", "i"], "C", f'corpus error: merge_tiers: no tier "i" on bundle {bundle}'),
        (["R"], "C", "corpus error: merge_tiers: only interval/point tiers can be merged"),
        (["D"], "C", "corpus error: merge_tiers: only interval/point tiers can be merged"),
        (["I", "P"], "C", "corpus error: merge_tiers: all source tiers must share one type"),
        (["I"], "P", 'corpus error: tier "P" exists with type Point, expected Interval'),
    ]
    before = snapshot(project, bundle)
    for sources, dest, message in cases:
        with pytest.raises(RuntimeError) as e:
            project.merge_tiers(bundle, sources, dest)
        assert str(e.value) == message
    assert snapshot(project, bundle) == before
    with pytest.raises(TypeError) as e:
        project.merge_tiers(bundle, "I", "C")
    assert str(e.value) == "argument 'source_tier_names': Can't extract `str` to `Vec`"
    for unordered in [{"I"}, {"I": 1}, iter(["I"])]:
        with pytest.raises(TypeError, match="^argument 'source_tier_names': '.*' object cannot be converted to 'Sequence'$"):
            project.merge_tiers(bundle, unordered, "C")
    assert snapshot(project, bundle) == before


@pytest.mark.parametrize("dest", ["A", "C", "new"])
def test_a_refused_annotation_leaves_every_tier_as_it_was(project, bundle, dest):
    a = project.add_tier(bundle, "A", "interval")
    b = project.add_tier(bundle, "B", "interval")
    c = project.add_tier(bundle, "C", "interval")
    project.add_interval(a, 0, 1, label="x")
    project.add_interval(a, 2, 3, label="x")
    project.add_interval(b, 1, 2, label="bad")  # in the middle of the merged order
    project.add_interval(c, 5, 6, label="x")
    project.set_rubric("r")
    for name in ("A", "C", "new"):
        project.set_rubric_tier(name, closed=True)
        project.set_controlled_vocabulary(name, [("x", None, 0)])
    before, audit_before = snapshot(project, bundle), last_audit_id(project)

    with pytest.raises(RuntimeError) as e:
        project.merge_tiers(bundle, ["A", "B"], dest)
    assert str(e.value) == f'corpus error: label "bad" is not in the closed controlled vocabulary for tier "{dest}"'
    assert snapshot(project, bundle) == before  # no destination created, none emptied
    assert audit_rows(project, audit_before) == []
    # Nothing is left locked: another connection can write at once.
    con = connect(project)
    con.execute("PRAGMA busy_timeout = 0")
    con.execute("BEGIN IMMEDIATE")
    con.execute("ROLLBACK")
    con.close()
    # The project is still usable: the same merge without the refused label goes through.
    project.set_controlled_vocabulary(dest, [("x", None, 0), ("bad", None, 1)])
    assert project.merge_tiers(bundle, ["A", "B"], dest) == 3


# ---- value classes -------------------------------------------------------------------------------

def test_value_classes(project, bundle):
    words = project.add_tier(bundle, "words", "interval")
    beats = project.add_tier(bundle, "beats", "point")
    refs = project.add_tier(bundle, "refs", "reference")
    project.add_interval(words, 0.1, 0.3)
    project.add_interval(words, 1, 1.5, label="a")
    project.add_point(beats, 0.1, label='q"\\')
    project.add_reference(refs, "speaker", 4)
    first, second = project.intervals(words)
    assert first.duration_seconds == 0.19999999999999998
    assert repr(first).endswith("start=0.1, end=0.3, label=None)")
    assert repr(second) == f'Interval(id={second.id}, tier_id={words}, start=1, end=1.5, label=Some("a"))'
    point = project.points(beats)[0]
    assert repr(point) == f'Point(id={point.id}, tier_id={beats}, time=0.1, label=Some("q\\"\\\\"))'
    ref = project.references_for(refs)[0]
    assert repr(ref) == f'Reference(id={ref.id}, tier_id={refs}, target_kind="speaker", target_id=4)'
    assert str(ref) == repr(ref)

    for cls in (vonel.Tier, vonel.Interval, vonel.Point, vonel.Reference, vonel.ProcessingRun):
        assert cls.__module__ == "vonel._native"
        with pytest.raises(TypeError):
            cls()
    with pytest.raises(AttributeError):
        first.label = "x"
    assert project.intervals(words)[0] != project.intervals(words)[0]
    # Rows are copies: they outlive changes to the database and the project itself.
    tier = project.get_tier(words)
    project.rename_tier(words, "renamed")
    assert tier.name == "words"
    del project
    assert first.start_seconds == 0.1 and tier.type == "interval"
