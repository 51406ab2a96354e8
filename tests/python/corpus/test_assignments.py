"""Assignments from Python: by hand with their checks and their effect on the target's status,
the seeded random distribution over a roster, and each annotator's progress."""
import pytest

import vonel
from corpus_support import add_bundle, audit_rows, connect, last_audit_id, project  # noqa: F401


@pytest.fixture
def b(project, tmp_path):
    return add_bundle(project, tmp_path)


def add_targets(project, bundle_id, n, **kwargs):
    """n targets in time order (one second each); their ids."""
    return [project.add_target(bundle_id, i, i + 1, "phones", **kwargs) for i in range(n)]


def status(project, target_id):
    return project.get_target(target_id).status


def dealt(project, bundle_id):
    return {a.target_id: a.annotator for a in project.assignments(bundle_id)}


def test_add_assignment_defaults_and_the_target_status(project, b):
    [t] = add_targets(project, b, 1)
    aid = project.add_assignment(t, " a1 ", extra="{}")
    [a] = project.assignments_for_target(t)
    assert (a.id, a.target_id, a.annotator, a.role, a.status, a.seed) == (aid, t, " a1 ", "primary", "assigned", None)
    assert a.created_at == a.updated_at and a.created_at.endswith("Z")
    assert repr(a) == f'Assignment(id={aid}, target_id={t}, annotator=" a1 ", role="primary", status="assigned")'
    assert status(project, t) == "assigned"
    project.add_assignment(t, "a2", role="secondary", status="done", seed=-3)
    assert status(project, t) == "assigned"
    assert [(x.annotator, x.role, x.status, x.seed) for x in project.assignments_for_target(t)] == [
        (" a1 ", "primary", "assigned", None), ("a2", "secondary", "done", -3)]
    project.update_target_status(t, "in_progress")
    project.add_assignment(t, "a3")
    assert status(project, t) == "in_progress"
    with pytest.raises(RuntimeError, match="^corpus database error: UNIQUE constraint failed: "
                                           "assignment.target_id, assignment.annotator$"):
        project.add_assignment(t, "a2")


@pytest.mark.parametrize("args, kwargs, message", [
    # The role is checked before the annotator and the target.
    ((999, "  "), {"role": "lead"}, 'invalid assignment role "lead"; must be one of ["primary", "secondary"]'),
    ((999, "  "), {"status": "Done"},
     'invalid assignment status "Done"; must be one of ["assigned", "in_progress", "done"]'),
    ((999, " \t\u3000"), {}, "assignment annotator is empty"),
    ((999, "a1"), {}, "no target with id 999"),
])
def test_add_assignment_refusals_write_nothing(project, b, args, kwargs, message):
    before = last_audit_id(project)
    with pytest.raises(RuntimeError) as e:
        project.add_assignment(*args, **kwargs)
    assert str(e.value) == "corpus error: " + message
    assert audit_rows(project, before) == []


def test_deleting_the_last_assignment_of_an_assigned_target(project, b):
    t1, t2, t3 = add_targets(project, b, 3)
    a1 = project.add_assignment(t1, "a1")
    project.delete_assignment(a1)
    assert status(project, t1) == "unassigned"
    a2, a3 = project.add_assignment(t2, "a1"), project.add_assignment(t2, "a2")
    project.delete_assignment(a2)
    assert status(project, t2) == "assigned"  # another assignment is left
    project.delete_assignment(a3)
    assert status(project, t2) == "unassigned"
    a4 = project.add_assignment(t3, "a1")
    project.update_target_status(t3, "done")
    project.delete_assignment(a4)
    assert status(project, t3) == "done"
    before = last_audit_id(project)
    project.delete_assignment(a4)
    assert audit_rows(project, before) == []


def test_assignment_status_and_annotator_edits(project, b):
    t, other = add_targets(project, b, 2)
    aid = project.add_assignment(t, "a1")
    project.add_assignment(t, "a2")
    project.update_assignment_status(aid, "done")
    assert project.assignments_for_target(t)[0].status == "done"
    assert status(project, t) == "assigned"  # the target does not follow
    project.set_assignment_annotator(aid, "b1")
    assert [a.annotator for a in project.assignments_for_target(t)] == ["b1", "a2"]
    before = last_audit_id(project)
    for call, message in [
        (lambda: project.update_assignment_status(aid, "flagged"),
         'corpus error: invalid assignment status "flagged"; must be one of ["assigned", "in_progress", "done"]'),
        (lambda: project.update_assignment_status(999, "done"), "corpus error: no assignment with id 999"),
        (lambda: project.set_assignment_annotator(aid, " "), "corpus error: assignment annotator is empty"),
        (lambda: project.set_assignment_annotator(999, "c"), "corpus error: no assignment with id 999"),
        (lambda: project.set_assignment_annotator(aid, "a2"),
         "corpus database error: UNIQUE constraint failed: assignment.target_id, assignment.annotator"),
    ]:
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == message
    assert audit_rows(project, before) == []
    assert project.assignments_for_target(other) == []


def test_random_assignment_reproduces_the_seeded_shuffle(project, b):
    ids = add_targets(project, b, 5)
    assert ids == [1, 2, 3, 4, 5]
    assert project.assign_targets_randomly(b, ["a1", "a2"], 0) == 5
    # Seed 0 shuffles 1..5 into 3, 4, 1, 2, 5, dealt a1, a2, a1, a2, a1.
    assert dealt(project, b) == {3: "a1", 4: "a2", 1: "a1", 2: "a2", 5: "a1"}
    assert {(a.role, a.status, a.seed) for a in project.assignments(b)} == {("primary", "assigned", 0)}
    assert {t.status for t in project.targets(b)} == {"assigned"}
    assert project.assign_targets_randomly(b, ["a1", "a2"], 0) == 0


def test_random_assignment_is_the_same_on_a_fresh_project(tmp_path):
    mappings = []
    for k in range(2):
        p = vonel.new_project(tmp_path / f"p{k}", "p")
        bundle_id = add_bundle(p, tmp_path, f"b{k}")
        add_targets(p, bundle_id, 3)
        assert p.assign_targets_randomly(bundle_id, ["a", "b"], -42, role="secondary") == 3
        mappings.append(sorted(dealt(p, bundle_id).items()))
        assert {(a.role, a.seed) for a in p.assignments(bundle_id)} == {("secondary", -42)}
        del p
    assert mappings[0] == mappings[1]
    assert sorted(v for _, v in mappings[0]) == ["a", "a", "b"]


def test_random_assignment_deals_only_unassigned_targets(project, b):
    t1, t2, t3 = add_targets(project, b, 3)
    project.update_target_status(t2, "flagged")
    project.add_assignment(t3, "x")
    assert project.assign_targets_randomly(b, ["solo"], 123456789) == 1
    assert dealt(project, b) == {t1: "solo", t3: "x"}
    assert status(project, t2) == "flagged"


@pytest.mark.parametrize("seed", [0, 1, -1, 2**63 - 1, -2**63])
def test_a_single_target_goes_to_the_first_roster_entry(project, b, seed):
    [t] = add_targets(project, b, 1)
    assert project.assign_targets_randomly(b, ["first", "second"], seed) == 1
    assert dealt(project, b) == {t: "first"}


@pytest.mark.parametrize("roster, kwargs, message", [
    ([], {}, "assign_targets_randomly: empty roster"),
    (["", "  \t"], {}, "assign_targets_randomly: empty roster"),
    # Every name is checked before anything is dealt.
    (["a1", ""], {}, "assignment annotator is empty"),
    (["a1", "a2"], {"role": "lead"}, 'invalid assignment role "lead"; must be one of ["primary", "secondary"]'),
])
def test_a_refused_roster_assigns_nothing(project, b, roster, kwargs, message):
    add_targets(project, b, 2)
    before = last_audit_id(project)
    with pytest.raises(RuntimeError) as e:
        project.assign_targets_randomly(b, roster, 0, **kwargs)
    assert str(e.value) == "corpus error: " + message
    assert audit_rows(project, before) == []


def test_a_failure_part_way_assigns_nothing(project, b):
    t1, t2, t3 = add_targets(project, b, 3)
    # t3 is unassigned again but still held by a1: dealing it to a1 hits the uniqueness rule.
    project.add_assignment(t3, "a1")
    project.update_target_status(t3, "unassigned")
    before = last_audit_id(project)
    with pytest.raises(RuntimeError, match="^corpus database error: UNIQUE constraint failed"):
        project.assign_targets_randomly(b, ["a1"], 0)
    assert audit_rows(project, before) == []
    assert [t.status for t in project.targets(b)] == ["unassigned"] * 3
    with pytest.raises(TypeError, match="^argument 'annotators': Can't extract `str` to `Vec`$"):
        project.assign_targets_randomly(b, "a1", 0)


def test_assignment_progress(project, b, tmp_path):
    assert project.assignment_progress() == []
    t1, t2 = add_targets(project, b, 2)
    other = add_bundle(project, tmp_path, "other")
    [t3] = add_targets(project, other, 1)
    for t, who in [(t1, "ab"), (t1, "B"), (t1, "a"), (t2, "a"), (t3, "a"), (t3, "ab")]:
        project.add_assignment(t, who)
    for a in project.assignments(b) + project.assignments(other):
        if (a.target_id, a.annotator) in {(t2, "a"), (t3, "ab")}:
            project.update_assignment_status(a.id, "done")
        if (a.target_id, a.annotator) == (t3, "a"):
            project.update_assignment_status(a.id, "in_progress")
    rows = project.assignment_progress()
    assert [(p.annotator, p.assigned, p.in_progress, p.done) for p in rows] == [
        ("B", 1, 0, 0), ("a", 1, 1, 1), ("ab", 1, 0, 1)]
    assert repr(rows[1]) == 'AnnotatorProgress(annotator="a", done=1, in_progress=1, assigned=1)'


@pytest.mark.parametrize("trigger, held, call", [
    # The assignment row and the target's move to "assigned" go together ...
    ("BEFORE UPDATE OF status ON target", False, lambda p, t, a: p.add_assignment(t, "a1")),
    # ... and so do the delete and the move back to "unassigned" ...
    ("BEFORE UPDATE OF status ON target", True, lambda p, t, a: p.delete_assignment(a)),
    # ... and a target's delete and its assignments'.
    ("BEFORE DELETE ON target", True, lambda p, t, a: p.delete_target(t)),
])
def test_a_refused_second_statement_undoes_the_first(project, b, trigger, held, call):
    [t] = add_targets(project, b, 1)
    a = project.add_assignment(t, "a1") if held else None
    with connect(project) as con:
        con.execute(f"CREATE TRIGGER refuse {trigger} BEGIN SELECT RAISE(ABORT, 'refused'); END")
    before = last_audit_id(project)
    with pytest.raises(RuntimeError, match="^corpus database error: refused$"):
        call(project, t, a)
    assert audit_rows(project, before) == []
