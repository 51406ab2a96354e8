"""The lab notebook from Python: entries with their checks, newest-first listing, edits, and the
promotions into a criterion and into rubric guidance, each stamped on the entry as one unit."""
import pytest

from corpus_support import add_bundle, audit_rows, connect, last_audit_id, project  # noqa: F401

RULE = '{"select": {"tier": "phones"}, "emit": {"kind": "span"}}'


def test_add_and_read_back(project, tmp_path):
    b = add_bundle(project, tmp_path)
    eid = project.add_notebook_entry("phones", "  vowels drift  ", measurement="F1 mean", bundle_id=b)
    e = project.get_notebook_entry(eid)
    assert (e.id, e.target_type, e.kind, e.text, e.measurement, e.bundle_id, e.promoted_kind, e.promoted_ref) == (
        eid, "phones", "observation", "  vowels drift  ", "F1 mean", b, None, None)
    assert e.created_at == e.updated_at and e.created_at.endswith("Z")
    assert repr(e) == f'NotebookEntry(id={eid}, target_type="phones", kind="observation", promoted=None)'
    assert project.get_notebook_entry(project.add_notebook_entry("x", "y", kind="decision")).kind == "decision"
    assert project.get_notebook_entry(999) is None


@pytest.mark.parametrize("args, kwargs, message", [
    (("phones", "t"), {"kind": "Observation"},
     'corpus error: invalid notebook kind "Observation"; must be one of ["observation", "measurement", "decision"]'),
    (("phones", " "), {"kind": "note"}, 'corpus error: invalid notebook kind "note"; must be one of'),
    (("phones", " \t\n\u00a0"), {}, "corpus error: notebook entry text is empty"),
    (("phones", "t"), {"bundle_id": 42}, "corpus database error: FOREIGN KEY constraint failed"),
])
def test_add_refusals_write_nothing(project, args, kwargs, message):
    with pytest.raises(RuntimeError) as e:
        project.add_notebook_entry(*args, **kwargs)
    assert str(e.value).startswith(message)
    assert project.notebook_entries() == [] and audit_rows(project) == []


def test_listing_is_newest_first(project):
    ids = [project.add_notebook_entry(t, f"note {i}") for i, t in enumerate(["phones", "words", "phones"])]
    assert [e.id for e in project.notebook_entries()] == ids[::-1]
    assert [e.id for e in project.notebook_entries("phones")] == [ids[2], ids[0]]
    assert project.notebook_entries("Phones") == []


def test_update_and_delete(project):
    eid = project.add_notebook_entry("phones", "first", kind="measurement", measurement="m")
    project.update_notebook_entry(eid, " second ")
    e = project.get_notebook_entry(eid)
    assert (e.text, e.measurement, e.kind, e.target_type) == (" second ", None, "measurement", "phones")
    project.update_notebook_entry(eid, "third", "m2")
    assert project.get_notebook_entry(eid).measurement == "m2"
    before = last_audit_id(project)
    for call, message in [(lambda: project.update_notebook_entry(eid, "\t"), "notebook entry text is empty"),
                          (lambda: project.update_notebook_entry(999, " "), "notebook entry text is empty"),
                          (lambda: project.update_notebook_entry(999, "x"), "no notebook entry with id 999")]:
        with pytest.raises(RuntimeError) as err:
            call()
        assert str(err.value) == "corpus error: " + message
    assert audit_rows(project, before) == []
    project.delete_notebook_entry(eid)
    project.delete_notebook_entry(eid)
    assert project.get_notebook_entry(eid) is None


def test_promote_to_guidance(project):
    project.set_rubric("r")
    project.set_rubric_tier("phones", "one phone per interval", True)
    eid = project.add_notebook_entry("phones", "mark creaky onsets")
    project.promote_entry_to_rubric_guidance(eid)
    t = project.rubric_tier("phones")
    assert (t.description, t.closed_vocabulary) == ("one phone per interval\nmark creaky onsets", True)
    e = project.get_notebook_entry(eid)
    assert (e.promoted_kind, e.promoted_ref) == ("rubric_guidance", "phones")
    assert repr(e).endswith('promoted=Some("rubric_guidance"))')
    project.promote_entry_to_rubric_guidance(eid)  # again: appended a second time
    assert project.rubric_tier("phones").description == \
        "one phone per interval\nmark creaky onsets\nmark creaky onsets"


@pytest.mark.parametrize("existing", [None, "  \n"])
def test_promote_to_guidance_without_a_description(project, existing):
    project.set_rubric("r")
    if existing is not None:
        project.set_rubric_tier("words", existing)
    project.promote_entry_to_rubric_guidance(project.add_notebook_entry("words", "split compounds"))
    t = project.rubric_tier("words")
    assert (t.description, t.closed_vocabulary) == ("split compounds", False)


def test_promote_to_criterion_creates_or_replaces(project):
    eid = project.add_notebook_entry("phones", "long vowels")
    c = project.promote_entry_to_criterion(eid, "long", "structured", RULE, "phones")
    assert (c.name, c.description, c.kind, c.body, c.target_tier) == ("long", None, "structured", RULE, "phones")
    assert c.created_at == c.updated_at
    assert repr(c) == 'Criterion(name="long", kind="structured", target_tier="phones")'
    e = project.get_notebook_entry(eid)
    assert (e.promoted_kind, e.promoted_ref) == ("criterion", "long")
    assert repr(e).endswith('promoted=Some("criterion"))')
    with connect(project) as con:
        con.execute("UPDATE criterion SET description = 'by hand' WHERE id = ?", (c.id,))
    c2 = project.promote_entry_to_criterion(project.add_notebook_entry("w", "t"), "long", "python", "return []",
                                            "words")
    assert (c2.id, c2.created_at, c2.description, c2.kind, c2.body, c2.target_tier) == (
        c.id, c.created_at, None, "python", "return []", "words")


@pytest.mark.parametrize("kind, body, message", [
    ("rule", RULE, "corpus error: criterion kind must be 'structured' or 'python', got \"rule\""),
    ("Structured", RULE, "corpus error: criterion kind must be 'structured' or 'python', got \"Structured\""),
    ("structured", "{not json", "corpus error: invalid criterion rule: "),
])
def test_a_refused_criterion_writes_nothing(project, kind, body, message):
    eid = project.add_notebook_entry("phones", "t")
    before = last_audit_id(project)
    with pytest.raises(RuntimeError) as e:
        project.promote_entry_to_criterion(eid, "c", kind, body, "phones")
    assert str(e.value).startswith(message)
    assert audit_rows(project, before) == []


@pytest.mark.parametrize("promote", [
    lambda p, eid: p.promote_entry_to_criterion(eid, "c", "python", "", "phones"),
    lambda p, eid: p.promote_entry_to_rubric_guidance(eid),
])
def test_promotions_refuse_an_unknown_entry(project, promote):
    project.set_rubric("r")
    before = last_audit_id(project)
    with pytest.raises(RuntimeError, match="^corpus error: no notebook entry with id 7$"):
        promote(project, 7)
    assert audit_rows(project, before) == []


def test_guidance_needs_a_rubric(project):
    eid = project.add_notebook_entry("phones", "t")
    with pytest.raises(RuntimeError, match="^corpus error: no rubric defined; call set_rubric first$"):
        project.promote_entry_to_rubric_guidance(eid)
    assert project.get_notebook_entry(eid).promoted_kind is None


@pytest.mark.parametrize("promote", [
    lambda p, eid: p.promote_entry_to_criterion(eid, "c", "python", "", "phones"),
    lambda p, eid: p.promote_entry_to_rubric_guidance(eid),
])
def test_a_failed_stamp_undoes_the_promotion(project, promote):
    project.set_rubric("r")
    project.set_rubric_tier("phones", "old")
    eid = project.add_notebook_entry("phones", "new")
    with connect(project) as con:
        con.execute("CREATE TRIGGER refuse_stamp BEFORE UPDATE OF promoted_kind ON notebook_entry "
                    "BEGIN SELECT RAISE(ABORT, 'stamp refused'); END")
    before = last_audit_id(project)
    with pytest.raises(RuntimeError, match="^corpus database error: stamp refused$"):
        promote(project, eid)
    assert audit_rows(project, before) == []
    assert project.rubric_tier("phones").description == "old"
