"""The project's rubric from Python: its header, the status vocabulary, per-tier-name settings and
controlled vocabularies, label checks, and replacements that either happen whole or not at all."""
import numpy as np
import pytest

import vonel
from corpus_support import add_bundle, audit_rows, last_audit_id, project  # noqa: F401

NO_RUBRIC = "corpus error: no rubric defined; call set_rubric first"


def entries(rows):
    return [(r.value, r.description, r.sort_order) for r in rows]


def test_a_project_starts_without_a_rubric(project):
    assert project.rubric() is None
    assert project.rubric_statuses() == []
    assert project.rubric_tier("words") is None
    assert project.controlled_vocabulary("words") == []
    c = project.label_check("words", "a")
    assert (c.has_vocabulary, c.closed, c.in_vocabulary) == (False, False, True)
    for call in (lambda: project.set_rubric_statuses([]), lambda: project.set_rubric_tier("words"),
                 lambda: project.set_controlled_vocabulary("words", [("a", None, 0)])):
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == NO_RUBRIC
    assert audit_rows(project) == []


def test_set_rubric_creates_then_replaces(project):
    r = project.set_rubric("Scheme")
    assert (r.id, r.name, r.version, r.guidelines) == (1, "Scheme", 1, None)
    assert r.created_at == r.updated_at and r.created_at.endswith("Z")
    assert repr(r) == 'Rubric(name="Scheme", version=1)'
    with pytest.raises(TypeError, match="^argument 'version': "):
        project.set_rubric("Other", None)
    r2 = project.set_rubric("Scheme 2", 2, "read the manual")
    assert (r2.id, r2.name, r2.version, r2.guidelines) == (1, "Scheme 2", 2, "read the manual")
    assert r2.created_at == r.created_at and r2.updated_at >= r.updated_at
    assert project.set_rubric("Scheme 2", 2).guidelines is None  # None clears
    assert project.rubric().version == 2
    assert [(t, op) for t, op, _ in audit_rows(project)] == [
        ("rubric", "insert"), ("rubric", "update"), ("rubric", "update")]


def test_statuses_are_replaced_whole_and_listed_in_order(project):
    project.set_rubric("r")
    project.set_rubric_statuses([("b", None, 1), ("a", "first of the ones", 1), ("z", None, 0)])
    assert entries(project.rubric_statuses()) == [("z", None, 0), ("a", "first of the ones", 1), ("b", None, 1)]
    assert repr(project.rubric_statuses()[0]) == 'StatusDef(value="z")'
    project.set_rubric_statuses([("ok", None, 2), ("", None, -1)])
    assert entries(project.rubric_statuses()) == [("", None, -1), ("ok", None, 2)]
    project.set_rubric_statuses([])
    assert project.rubric_statuses() == []
    ops = [(t, op) for t, op, _ in audit_rows(project) if t == "rubric_status"]
    assert ops == [("rubric_status", "insert")] * 3 + [("rubric_status", "delete")] * 3 + \
        [("rubric_status", "insert")] * 2 + [("rubric_status", "delete")] * 2


@pytest.mark.parametrize("bad, error, message", [
    ([("x", None, 0), ("ok", None, 1), ("x", None, 2)], RuntimeError,
     "corpus database error: UNIQUE constraint failed: rubric_status.rubric_id, rubric_status.value"),
    ([("x", None, 0), ["y", None, 1]], TypeError, "argument 'statuses': "),
    ([("x", None, 0), ("y", None)], ValueError, "expected tuple of length 3, but got tuple of length 2"),
    ([("x", None, "1")], TypeError, "argument 'statuses': "),
    ("ok", TypeError, "argument 'statuses': Can't extract `str` to `Vec`"),
    # Iterables without an order of their own are not sequences.
    ({("x", None, 0)}, TypeError, "argument 'statuses': 'set' object cannot be converted to 'Sequence'"),
    ((s for s in [("x", None, 0)]), TypeError, "argument 'statuses': 'generator' object cannot be converted"),
])
def test_a_refused_status_list_keeps_the_old_one(project, bad, error, message):
    project.set_rubric("r")
    project.set_rubric_statuses([("ok", None, 0), ("unsure", None, 1)])
    before = last_audit_id(project)
    with pytest.raises(error) as e:
        project.set_rubric_statuses(bad)
    assert str(e.value).startswith(message)
    assert entries(project.rubric_statuses()) == [("ok", None, 0), ("unsure", None, 1)]
    assert audit_rows(project, before) == []


def test_rubric_tier_settings(project):
    project.set_rubric("r")
    t = project.set_rubric_tier("words", "one word per interval", True)
    assert (t.tier_name, t.description, t.closed_vocabulary) == ("words", "one word per interval", True)
    assert repr(t) == 'RubricTier(tier_name="words", closed_vocabulary=true)'
    project.set_controlled_vocabulary("words", [("a", None, 0)])
    t = project.set_rubric_tier("words")  # both settings replaced, the vocabulary kept
    assert (t.description, t.closed_vocabulary) == (None, False)
    assert repr(t) == 'RubricTier(tier_name="words", closed_vocabulary=false)'
    assert entries(project.controlled_vocabulary("words")) == [("a", None, 0)]
    assert project.set_rubric_tier("words", closed=np.bool_(True)).closed_vocabulary is True
    for closed in (1, "yes", None):
        with pytest.raises(TypeError, match="^argument 'closed': "):
            project.set_rubric_tier("words", closed=closed)
    assert project.rubric_tier("words").closed_vocabulary is True
    assert project.rubric_tier("Words") is None


def test_controlled_vocabulary(project):
    project.set_rubric("r")
    project.set_controlled_vocabulary("phones", [("b", "voiced", 1), ("a", None, 1), ("p", None, 0)])
    t = project.rubric_tier("phones")  # created open, without a description
    assert (t.tier_name, t.description, t.closed_vocabulary) == ("phones", None, False)
    assert entries(project.controlled_vocabulary("phones")) == [("p", None, 0), ("a", None, 1), ("b", "voiced", 1)]
    assert repr(project.controlled_vocabulary("phones")[0]) == 'VocabEntry(value="p")'
    project.set_rubric_tier("phones", "IPA", True)
    project.set_controlled_vocabulary("phones", [("a", None, 0)])
    t = project.rubric_tier("phones")
    assert (t.description, t.closed_vocabulary) == ("IPA", True)  # settings untouched
    assert entries(project.controlled_vocabulary("phones")) == [("a", None, 0)]
    project.set_controlled_vocabulary("phones", [])
    assert project.controlled_vocabulary("phones") == [] and project.rubric_tier("phones") is not None
    ops = [(t, op) for t, op, _ in audit_rows(project) if t != "rubric"]
    assert ops == [("rubric_tier", "insert")] + [("controlled_vocabulary", "insert")] * 3 + \
        [("rubric_tier", "update")] + [("controlled_vocabulary", "delete")] * 3 + \
        [("controlled_vocabulary", "insert"), ("controlled_vocabulary", "delete")]


def test_a_refused_vocabulary_keeps_the_old_one(project):
    project.set_rubric("r")
    project.set_controlled_vocabulary("phones", [("a", None, 0), ("b", None, 1)])
    before = last_audit_id(project)
    duplicate = [("c", None, 0), ("c", None, 1)]
    with pytest.raises(RuntimeError) as e:
        project.set_controlled_vocabulary("phones", duplicate)
    assert str(e.value) == ("corpus database error: UNIQUE constraint failed: "
                            "controlled_vocabulary.rubric_tier_id, controlled_vocabulary.value")
    assert entries(project.controlled_vocabulary("phones")) == [("a", None, 0), ("b", None, 1)]
    # A tier name without settings does not keep the settings made for the refused list.
    with pytest.raises(RuntimeError):
        project.set_controlled_vocabulary("new", duplicate)
    assert project.rubric_tier("new") is None
    assert audit_rows(project, before) == []


@pytest.mark.parametrize("closed, vocabulary, label, expected", [
    (None, None, "a", (False, False, True)),  # no settings for the name
    (False, [("a", None, 0)], "b", (True, False, False)),
    (False, [("a", None, 0)], "a", (True, False, True)),
    (True, [("a", None, 0)], "A", (True, True, False)),
    (True, [("a", None, 0)], " a", (True, True, False)),
    (True, [("a", None, 0)], "", (True, True, True)),
    (True, [("a", None, 0)], None, (True, True, True)),
    (True, [], "anything", (False, True, True)),
])
def test_label_check(project, closed, vocabulary, label, expected):
    project.set_rubric("r")
    if closed is not None:
        project.set_rubric_tier("phones", None, closed)
        project.set_controlled_vocabulary("phones", vocabulary)
    before = last_audit_id(project)
    c = project.label_check("phones", label)
    assert (c.has_vocabulary, c.closed, c.in_vocabulary) == expected
    assert repr(c) == "LabelCheck(has_vocabulary={}, closed={}, in_vocabulary={})".format(
        *(str(v).lower() for v in expected))
    assert audit_rows(project, before) == []


def test_rubric_changes_do_not_touch_stored_annotations(project, tmp_path):
    b = add_bundle(project, tmp_path)
    words = project.add_tier(b, "words", "interval")
    project.set_rubric("r")
    project.set_rubric_statuses([("ok", None, 0)])
    project.add_interval(words, 0, 1, label="b", status="ok")
    project.set_rubric_statuses([("other", None, 0)])
    project.set_rubric_tier("words", closed=True)
    project.set_controlled_vocabulary("words", [("a", None, 0)])
    i = project.intervals(words)[0]
    assert (i.label, i.status) == ("b", "ok")


def test_value_classes_are_read_only_copies(project):
    project.set_rubric("r")
    project.set_rubric_statuses([("ok", None, 0)])
    for cls in (vonel.Rubric, vonel.StatusDef, vonel.RubricTier, vonel.VocabEntry, vonel.LabelCheck):
        assert cls.__module__ == "vonel._native"
        with pytest.raises(TypeError):
            cls()
    status = project.rubric_statuses()[0]
    with pytest.raises(AttributeError):
        status.value = "x"
    project.set_rubric_statuses([])
    assert status.value == "ok"
