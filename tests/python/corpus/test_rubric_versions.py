"""Published rubric versions from Python: the snapshot document as stored, republishing under one
version, frozen history, reading versions back, and refusing a stored document that does not read."""
import json

import pytest

from corpus_support import audit_rows, connect, project  # noqa: F401


def stored_snapshot(project, version):
    with connect(project) as con:
        return con.execute("SELECT snapshot FROM rubric_version WHERE version = ?", (version,)).fetchone()[0]


def entries(rows):
    return [(r.value, r.description, r.sort_order) for r in rows]


def test_without_a_rubric(project):
    with pytest.raises(RuntimeError, match="^corpus error: no rubric to publish; call set_rubric first$"):
        project.publish_rubric_version()
    assert project.rubric_versions() == [] and project.get_rubric_version(1) is None
    assert audit_rows(project) == []


def test_an_empty_rubric(project):
    project.set_rubric("r")
    v = project.publish_rubric_version("first")
    assert stored_snapshot(project, 1) == '{"statuses":[],"tiers":[]}'
    assert (v.version, v.name, v.guidelines, v.note, v.statuses, v.tiers) == (1, "r", None, "first", [], [])
    assert repr(v) == 'RubricVersion(version=1, name="r", tiers=0)'


def test_the_worked_document(project):
    project.set_rubric("r")
    project.set_rubric_statuses([("ok", None, 0)])
    project.set_controlled_vocabulary("phones", [("a", None, 0)])
    project.publish_rubric_version()
    assert stored_snapshot(project, 1) == (
        '{"statuses":[{"value":"ok","description":null,"sort_order":0}],"tiers":[{"tier_name":"phones",'
        '"description":null,"closed_vocabulary":false,"vocab":[{"value":"a","description":null,"sort_order":0}]}]}')


def test_the_document_matches_a_compact_json_writer(project):
    odd = 'q"b\\s/\b\f\n\r\t\x01\x1f\x7f é ∅ 😀'
    project.set_rubric("r", 3, "g")
    project.set_rubric_statuses([("ok", odd, -2), ("bad", None, 9)])
    project.set_rubric_tier("words", odd, True)
    project.set_controlled_vocabulary("words", [(odd, "d", 1), ("b", None, 1)])
    project.set_rubric_tier("phones")
    v = project.publish_rubric_version(odd)

    def entry(value, description, sort_order):
        return {"value": value, "description": description, "sort_order": sort_order}

    expected = {
        "statuses": [entry("ok", odd, -2), entry("bad", None, 9)],
        "tiers": [
            {"tier_name": "phones", "description": None, "closed_vocabulary": False, "vocab": []},
            {"tier_name": "words", "description": odd, "closed_vocabulary": True,
             "vocab": [entry("b", None, 1), entry(odd, "d", 1)]},
        ],
    }
    assert stored_snapshot(project, 3) == json.dumps(expected, ensure_ascii=False, separators=(",", ":"))
    # ... and reads back into the same values.
    assert (v.version, v.name, v.guidelines, v.note) == (3, "r", "g", odd)
    assert entries(v.statuses) == [("ok", odd, -2), ("bad", None, 9)]
    phones, words = v.tiers
    assert (words.tier_name, words.description, words.closed_vocabulary) == ("words", odd, True)
    assert entries(words.vocab) == [("b", None, 1), (odd, "d", 1)]
    assert (phones.description, phones.closed_vocabulary, phones.vocab) == (None, False, [])
    assert repr(words) == 'RubricTierSnapshot(tier_name="words", closed=true, vocab=2)'
    assert repr(v) == 'RubricVersion(version=3, name="r", tiers=2)'
    first, second = v.tiers, v.tiers
    assert first is not second and first[0] is not second[0] and first[0].tier_name == second[0].tier_name


def test_history(project):
    project.set_rubric("r")
    project.set_rubric_statuses([("ok", None, 0)])
    first = project.publish_rubric_version("one")
    again = project.publish_rubric_version()
    assert again.created_at >= first.created_at and again.note is None
    assert [(v.version, v.note) for v in project.rubric_versions()] == [(1, None)]
    project.set_rubric("r2", 2, "new guidelines")
    project.set_rubric_statuses([("ok", None, 0), ("unsure", None, 1)])
    project.publish_rubric_version("two")
    versions = project.rubric_versions()
    assert [(v.version, v.name, v.guidelines, v.note) for v in versions] == [
        (1, "r", None, None), (2, "r2", "new guidelines", "two")]
    # Version 1 stays as published.
    assert entries(project.get_rubric_version(1).statuses) == [("ok", None, 0)]
    assert len(project.get_rubric_version(2).statuses) == 2
    assert project.get_rubric_version(3) is None
    ops = [(t, op) for t, op, _ in audit_rows(project) if t == "rubric_version"]
    assert ops == [("rubric_version", "insert"), ("rubric_version", "update"), ("rubric_version", "insert")]
    with pytest.raises(TypeError, match="^argument 'version': "):
        project.get_rubric_version(None)


@pytest.mark.parametrize("document, message", [
    ('{"statuses":[]}', "missing field `tiers` at line 1 column 15"),
    ('{\n  "tiers": [],\n  "statuses": [{"value": "ok", "sort_order": 0}]\n}', None),
    ('{"tiers":[],"statuses":[],"extra":{"any":[1,2.5,null]}}', None),
    ('{"statuses":[],"tiers":[],"tiers":[]}', "duplicate field `tiers` at line 1 column 33"),
    ('{"statuses":[{"value":"ok","sort_order":1.0}],"tiers":[]}',
     "invalid type: floating point `1.0`, expected i64 at line 1 column 43"),
    ('{"statuses":[],"tiers":[{"tier_name":"t","closed_vocabulary":1,"vocab":[]}]}',
     "invalid type: integer `1`, expected a boolean at line 1 column 62"),
    ('{"statuses":[],"tiers":[{"tier_name":"t","closed_vocabulary":false}]}',
     "missing field `vocab` at line 1 column 67"),
    ("not json",
     "parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: 'no'"),
    ("[]", "invalid type: sequence, expected struct RubricSnapshot at line 1 column 2"),
])
def test_a_stored_document_that_does_not_read(project, document, message):
    project.set_rubric("r")
    project.publish_rubric_version()
    with connect(project) as con:
        con.execute("UPDATE rubric_version SET snapshot = ? WHERE version = 1", (document,))
    if message is None:
        v = project.get_rubric_version(1)
        assert (v.tiers, [s.description for s in v.statuses]) == ([], [None] * len(v.statuses))
        return
    for call in (lambda: project.get_rubric_version(1), project.rubric_versions):
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == "corpus error: rubric snapshot parse: " + message
