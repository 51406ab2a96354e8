"""Campaign targets from Python: adding with defaults and refusals, time-ordered listing, the
work-queue navigator, status and note edits, deleting with assignments, and counts by status."""
import math

import pytest

from corpus_support import add_bundle, audit_rows, connect, last_audit_id, project  # noqa: F401

STATUSES = '["unassigned", "assigned", "in_progress", "done", "flagged"]'


@pytest.fixture
def b(project, tmp_path):
    return add_bundle(project, tmp_path)


def test_add_target_defaults_and_read_back(project, b):
    tid = project.add_target(b, 0.25, 0.5, "phones")
    t = project.get_target(tid)
    assert (t.id, t.bundle_id, t.start_seconds, t.end_seconds, t.target_type, t.status, t.source,
            t.criterion_id, t.note) == (tid, b, 0.25, 0.5, "phones", "unassigned", "manual", None, None)
    assert t.created_at == t.updated_at and t.created_at.endswith("Z")
    assert repr(t) == f'Target(id={tid}, bundle_id={b}, roi=[0.25, 0.5], type="phones", status="unassigned", ' \
                      'source="manual")'
    t2 = project.get_target(project.add_target(b, 1, 2.0, "words", status="flagged", source="criterion",
                                               note="odd", extra='{"k": 1}'))
    assert (t2.status, t2.source, t2.note, repr(t2).split("roi=")[1][:6]) == ("flagged", "criterion", "odd", "[1, 2]")
    with connect(project) as con:
        assert con.execute("SELECT extra FROM target WHERE id = ?", (t2.id,)).fetchone() == ('{"k": 1}',)
    with pytest.raises(TypeError):
        project.add_target(b, 0, 1, "phones", "done")  # status is keyword-only
    assert project.get_target(999) is None


@pytest.mark.parametrize("args, kwargs, message", [
    ((1.0, 1.0), {}, "corpus error: target RoI must have end > start, got [1, 1]"),
    ((2.0, 1.5), {}, "corpus error: target RoI must have end > start, got [2, 1.5]"),
    ((math.nan, 1.0), {}, "corpus error: target RoI times must be finite, got [NaN, 1]"),
    ((0.0, math.inf), {}, "corpus error: target RoI times must be finite, got [0, inf]"),
    ((0.0, 1.0), {"status": "Done"}, f'corpus error: invalid target status "Done"; must be one of {STATUSES}'),
    ((0.0, 1.0), {"status": "open", "source": "auto"},
     f'corpus error: invalid target status "open"; must be one of {STATUSES}'),
    ((1.0, 0.5), {"status": "open"}, "corpus error: target RoI must have end > start, got [1, 0.5]"),
    ((0.0, 1.0), {"source": "auto"}, "corpus error: target source must be 'manual' or 'criterion', got \"auto\""),
    ((0.0, 1.0), {"criterion_id": 7}, "corpus database error: FOREIGN KEY constraint failed"),
])
def test_add_target_refusals_write_nothing(project, b, args, kwargs, message):
    before = last_audit_id(project)
    with pytest.raises(RuntimeError) as e:
        project.add_target(b, *args, "phones", **kwargs)
    assert str(e.value) == message
    assert project.targets(b) == [] and audit_rows(project, before) == []


def test_add_target_on_an_unknown_bundle(project):
    with pytest.raises(RuntimeError, match="^corpus database error: FOREIGN KEY constraint failed$"):
        project.add_target(5, 0, 1, "phones")


def test_listing_and_stepping_follow_time_order(project, b, tmp_path):
    late = project.add_target(b, 2.0, 3.0, "phones")
    early = project.add_target(b, 1.0, 2.0, "phones")
    tie = project.add_target(b, 1.0, 1.5, "phones", status="done")
    assert [t.id for t in project.targets(b)] == [early, tie, late]
    assert project.targets(999) == []
    assert project.next_target(b, ["unassigned"]).id == early
    assert project.next_target(b, ["flagged", "done"]).id == tie
    project.update_target_status(early, "in_progress")
    assert project.next_target(b, ["unassigned", "nonsense"]).id == late
    assert project.next_target(b, []) is None and project.next_target(b, ["Unassigned"]) is None
    assert project.next_target(add_bundle(project, tmp_path, "other"), ["unassigned"]) is None
    with pytest.raises(TypeError, match="^argument 'statuses': Can't extract `str` to `Vec`$"):
        project.next_target(b, "unassigned")


def test_status_and_note_edits(project, b):
    tid = project.add_target(b, 0, 1, "phones", note="first")
    project.update_target_status(tid, "flagged")
    project.update_target_status(tid, "unassigned")  # any status may follow any other
    assert project.get_target(tid).status == "unassigned"
    project.set_target_note(tid)
    assert project.get_target(tid).note is None
    project.set_target_note(tid, "second")
    assert project.get_target(tid).note == "second"
    before = last_audit_id(project)
    with pytest.raises(RuntimeError, match=f'^corpus error: invalid target status "open"; must be one of'):
        project.update_target_status(tid, "open")
    for call in (lambda: project.update_target_status(999, "done"), lambda: project.set_target_note(999, "x")):
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == "corpus error: no target with id 999"
    assert audit_rows(project, before) == []


def test_delete_target_takes_its_assignments(project, b):
    tid = project.add_target(b, 0, 1, "phones")
    keep = project.add_target(b, 1, 2, "phones")
    project.add_assignment(tid, "a1")
    project.add_assignment(tid, "a2")
    project.add_assignment(keep, "a1")
    project.delete_target(tid)
    assert project.get_target(tid) is None and project.assignments_for_target(tid) == []
    assert [a.target_id for a in project.assignments(b)] == [keep]
    before = last_audit_id(project)
    project.delete_target(tid)
    assert audit_rows(project, before) == []


def counts(c):
    return (c.total, c.unassigned, c.assigned, c.in_progress, c.done, c.flagged)


def test_progress_counts(project, b, tmp_path):
    assert counts(project.target_progress(b)) == (0,) * 6
    assert counts(project.project_target_progress()) == (0,) * 6
    for i, status in enumerate(["unassigned", "assigned", "in_progress", "done", "flagged", "done"]):
        project.add_target(b, i, i + 1, "phones", status=status)
    other = add_bundle(project, tmp_path, "other")
    for i in range(3):
        project.add_target(other, i, i + 1, "words")
    assert counts(project.target_progress(b)) == (6, 1, 1, 1, 2, 1)
    assert counts(project.target_progress(other)) == (3, 3, 0, 0, 0, 0)
    total = project.project_target_progress()
    assert counts(total) == (9, 4, 1, 1, 2, 1)
    assert repr(total) == "ProgressCounts(total=9, done=2, in_progress=1, assigned=1, unassigned=4, flagged=1)"
