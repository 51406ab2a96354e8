"""Criteria from Python: the store, runs on a bundle with a known pitch contour, the signals a rule
may name, proposals (set, accept, clear), generated targets and the recorded runs."""
import json
import wave

import numpy as np
import pytest

from corpus_support import add_bundle, connect, project  # noqa: F401


def rule(where=None, emit=None, **extra):
    doc = {"select": {"tier": "phones"}, "emit": emit or {"kind": "span"}}
    if where is not None:
        doc["where"] = where
    doc.update(extra)
    return json.dumps(doc)


@pytest.fixture
def voiced(project, tmp_path):
    """A 1 s bundle: 120 Hz from 0 to 0.4 s, silence to 0.6 s, 220 Hz to 1 s; its tier "phones"
    holds one interval in each part, all labelled "a", and one labelled "b" in the 220 Hz part."""
    rate = 16000
    t = np.arange(rate) / rate
    x = np.where(t < 0.4, 0.5 * np.sin(2 * np.pi * 120 * t), 0.0)
    x = np.where(t >= 0.6, 0.5 * np.sin(2 * np.pi * 220 * t), x)
    path = tmp_path / "voiced.wav"
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes((x * 32767).astype("<i2").tobytes())
    b = project.add_bundle("voiced", path)
    tier = project.add_tier(b, "phones", "interval")
    for start, end, label in [(0.05, 0.35, "a"), (0.45, 0.55, "a"), (0.65, 0.8, "a"), (0.8, 0.95, "b")]:
        project.add_interval(tier, start, end, label=label)
    return b


def preview(project, bundle, name="phones (auto)"):
    tier = next((t for t in project.tiers(bundle) if t.name == name), None)
    if tier is None:
        return None
    rows = project.intervals(tier.id) if tier.type == "interval" else project.points(tier.id)
    return [(getattr(r, "start_seconds", getattr(r, "time_seconds", None)), getattr(r, "end_seconds", None),
             r.label, r.processing_run_id) for r in rows]


def test_store_keeps_one_row_per_name(project):
    c = project.set_criterion("zeta", "structured", rule(), "phones", description="first")
    again = project.set_criterion("zeta", "python", "return []", "words")
    assert (again.id, again.created_at, again.description, again.kind, again.body, again.target_tier) == (
        c.id, c.created_at, None, "python", "return []", "words")
    assert again.updated_at >= c.updated_at
    alpha = project.set_criterion("alpha", "structured", rule(), "phones")
    assert [x.name for x in project.criteria()] == ["alpha", "zeta"]
    assert repr(alpha) == 'Criterion(name="alpha", kind="structured", target_tier="phones")'
    assert project.get_criterion(alpha.id).body == rule()
    assert project.delete_criterion(alpha.id) is None
    assert project.get_criterion(alpha.id) is None
    assert project.delete_criterion(alpha.id) is None


@pytest.mark.parametrize("kind, body, message", [
    ("Structured", rule(), "criterion kind must be 'structured' or 'python', got \"Structured\""),
    ("structured", '{"select": {"tier": "p"}}', "invalid criterion rule: missing field `emit` at line 1 column 25"),
    ("structured", '{"select": {"tier": "p"}, "emit": {"kind": "line"}}',
     "invalid criterion rule: unknown variant `line`, expected one of `span`, `point`, `point_expr`, `span_expr` "
     "at line 1 column 49"),
])
def test_store_refuses_a_bad_kind_or_rule(project, kind, body, message):
    with pytest.raises(RuntimeError) as e:
        project.set_criterion("c", kind, body, "phones")
    assert str(e.value) == "corpus error: " + message
    assert project.criteria() == []


def test_run_proposes_exactly_the_voiced_spans(project, voiced):
    high = project.set_criterion("high", "structured", rule("mean(f0) > 180"), "phones")
    assert project.run_criterion(high.id, voiced) == 2
    (run,) = project.processing_runs(voiced)
    assert preview(project, voiced) == [(0.65, 0.8, "a", run.id), (0.8, 0.95, "b", run.id)]
    # Any voiced interval: the silent one has no f0 frame, so its mean is missing and it drops.
    anyf0 = project.set_criterion("any", "structured",
                                  rule("mean(f0) > 100", {"kind": "span", "from": 0.5}, label="v"), "phones")
    assert project.run_criterion(anyf0.id, voiced) == 3
    spans = preview(project, voiced)
    assert [(s, e, label) for s, e, label, _ in spans] == [
        (pytest.approx(0.2), 0.35, "v"), (pytest.approx(0.725), 0.8, "v"), (pytest.approx(0.875), 0.95, "v")]
    # The track itself: the crossing from 120 Hz to 220 Hz lies in the silent gap.
    cross = project.set_criterion("cross", "structured", rule(
        emit={"kind": "point_expr", "at": "first_crossing(f0, 170, file)"},
        select={"tier": "phones", "label_any": ["b"]}), "onset")
    assert project.run_criterion(cross.id, voiced) == 1
    ((t, _, label, _),) = preview(project, voiced, "onset (auto)")
    assert 0.38 < t < 0.62 and label == "b"


def test_run_records_its_provenance(project, voiced):
    c = project.set_criterion("high", "structured", rule("mean(f0) > 180"), "phones")
    project.run_criterion(c.id, voiced)
    project.set_rubric("r", version=3)
    project.run_criterion(c.id, voiced)
    first, second = project.processing_runs(voiced)
    assert (second.kind, second.processor_id, second.status) == ("criterion_run", "vonel.criteria.structured", "ok")
    import hashlib
    sha = hashlib.sha256(c.body.encode()).hexdigest()
    assert first.parameters == (f'{{"body_sha256":"{sha}","criterion_id":{c.id},"criterion_kind":"structured",'
                                f'"criterion_name":"high","rubric_id":null,"rubric_version":null}}')
    assert json.loads(second.parameters)["rubric_version"] == 3
    # The second run replaced the first run's proposals.
    assert {r for *_, r in preview(project, voiced)} == {second.id}


def test_run_that_selects_nothing_records_a_run_and_creates_no_tier(project, voiced):
    c = project.set_criterion("none", "structured", rule("mean(f0) > 1000"), "phones")
    assert project.run_criterion(c.id, voiced) == 0
    assert len(project.processing_runs(voiced)) == 1
    assert preview(project, voiced) is None


@pytest.mark.parametrize("body, message", [
    (rule("x = 1"), "invalid `where` expression: '=' must be '==' for equality"),
    (rule("mean(nothing) > 1"),
     "criterion references unknown signal \"nothing\" (not a built-in f0/intensity, nor a continuous_numeric tier)"),
    (rule("mean(phones) > 1"), "signal \"phones\" is a tier but has no derived-signal data"),
    (json.dumps({"select": {"tier": "words"}, "emit": {"kind": "span"}}), "select tier \"words\" not found on bundle {b}"),
    (json.dumps({"select": {"tier": "marks"}, "emit": {"kind": "span"}}),
     "criterion tier \"marks\" must be an interval tier (is Point)"),
    (rule(select={"tier": "phones", "label_regex": "(?=a)"}), "invalid label_regex \"(?=a)\": "),
])
def test_run_failures_write_nothing(project, voiced, body, message):
    project.add_tier(voiced, "marks", "point")
    c = project.set_criterion("c", "structured", body, "phones")
    with pytest.raises(RuntimeError) as e:
        project.run_criterion(c.id, voiced)
    assert str(e.value).startswith("corpus error: " + message.format(b=voiced))
    assert project.processing_runs(voiced) == []


def test_python_criteria_are_stored_but_not_run(project, voiced):
    c = project.set_criterion("py", "python", "def f(): pass", "phones")
    for op, verb in [(project.run_criterion, "run"), (project.generate_targets_from_criterion, "generate targets")]:
        with pytest.raises(RuntimeError) as e:
            op(c.id, voiced)
        assert str(e.value) == (f"corpus error: criterion {c.id} is kind 'python'; only 'structured' criteria {verb} "
                                "in the engine (python criteria run in the vonel.app layer)")
    with pytest.raises(RuntimeError, match=r"^corpus error: no criterion with id 999$"):
        project.run_criterion(999, voiced)
    # ... and their runs are recorded by the caller.
    run_id = project.record_criterion_run(c.id, voiced)
    assert project.record_criterion_run(c.id, voiced) == run_id + 1
    assert project.processing_runs(voiced)[0].processor_id == "vonel.criteria.python"
    with pytest.raises(ValueError, match=r"^no criterion with id 999$"):
        project.record_criterion_run(999, 12345)


def test_dense_tier_signals(project, voiced):
    energy = project.add_tier(voiced, "energy", "continuous_numeric")
    # 10 samples per second: 0.0 .. 0.9 s; high from 0.6 s on.
    project.write_continuous_numeric(energy, np.array([0, 0, 0, 0, 0, 0, 1, 1, 1, 1], dtype=np.float64), 10.0)
    c = project.set_criterion("loud", "structured", rule("mean(energy) > 0.5 and mean(intensity) > -30"), "phones")
    assert project.run_criterion(c.id, voiced) == 2
    assert [(s, e) for s, e, *_ in preview(project, voiced)] == [(0.65, 0.8), (0.8, 0.95)]


@pytest.mark.parametrize("rate", [0.0, -2.5, float("inf")])
def test_dense_signal_with_an_unusable_rate_is_refused(project, voiced, rate):
    tier = project.add_tier(voiced, "energy", "continuous_numeric")
    project.write_continuous_numeric(tier, np.ones(10), 10.0)
    # The writers refuse such a rate; a row from elsewhere (another tool, an older version) holds it.
    with connect(project) as con:
        con.execute("UPDATE derived_signal SET sample_rate_hz = ? WHERE tier_id = ?", (rate, tier))
    c = project.set_criterion("c", "structured", rule("mean(energy) > 0"), "phones")
    with pytest.raises(RuntimeError, match=r"^corpus error: signal tier \"energy\" has sample rate .*; it must be a "
                                           r"positive, finite number of samples per second$"):
        project.run_criterion(c.id, voiced)
    assert project.processing_runs(voiced) == []


def test_set_proposals_replaces_points_or_spans(project, tmp_path):
    b = add_bundle(project, tmp_path)
    assert project.set_proposals(b, "phones", []) == 0
    assert preview(project, b) is None
    assert project.set_proposals(b, "phones", [(0.01, 0.02, "a"), (0.03, 0.05, None)]) == 2
    assert preview(project, b) == [(0.01, 0.02, "a", None), (0.03, 0.05, None, None)]
    assert project.set_proposals(b, "phones", []) == 0
    assert preview(project, b) == []
    assert project.set_proposals(b, "marks", [(0.04, None, "p")]) == 1
    assert preview(project, b, "marks (auto)") == [(0.04, None, "p", None)]


def test_set_proposals_is_all_or_nothing(project, tmp_path):
    b = add_bundle(project, tmp_path)
    project.set_proposals(b, "phones", [(0.01, 0.02, "old")])
    with pytest.raises(RuntimeError, match=r"^corpus error: proposals must be all points or all spans$"):
        project.set_proposals(b, "phones", [(0.01, 0.02, "a"), (0.03, None, "b")])
    # The second proposal ends before it starts: the database refuses it, and the first is undone
    # along with the deletion of the old set.
    with pytest.raises(RuntimeError, match="CHECK constraint"):
        project.set_proposals(b, "phones", [(0.01, 0.02, "a"), (0.05, 0.04, "b")])
    assert preview(project, b) == [(0.01, 0.02, "old", None)]
    with pytest.raises(RuntimeError, match=r"tier \"phones \(auto\)\" exists with type Interval, expected Point"):
        project.set_proposals(b, "phones", [(0.01, None, "p")])


@pytest.mark.parametrize("proposals, error, message", [
    ([[0.1, 0.2, "a"]], TypeError, "argument 'proposals': "),
    ("abc", TypeError, "argument 'proposals': Can't extract `str` to `Vec`"),
    ([(0.1, 0.2)], ValueError, "expected tuple of length 3, but got tuple of length 2"),
    ([(0.1, 0.2, "a"), (0.1, "x", "a")], TypeError, "argument 'proposals': "),
])
def test_set_proposals_refuses_bad_items_before_writing(project, tmp_path, proposals, error, message):
    b = add_bundle(project, tmp_path)
    with pytest.raises(error) as e:
        project.set_proposals(b, "phones", proposals)
    assert str(e.value).startswith(message)
    assert preview(project, b) is None


def test_accept_and_clear(project, voiced):
    assert project.accept_proposals(voiced, "vowels") == 0
    assert project.clear_proposals(voiced, "vowels") == 0
    assert [t.name for t in project.tiers(voiced)] == ["phones"]
    c = project.set_criterion("high", "structured", rule("mean(f0) > 180"), "vowels")
    project.run_criterion(c.id, voiced)
    (run,) = project.processing_runs(voiced)
    assert project.accept_proposals(voiced, "vowels") == 2
    vowels = next(t for t in project.tiers(voiced) if t.name == "vowels")
    assert [(i.start_seconds, i.end_seconds, i.label, i.processing_run_id) for i in project.intervals(vowels.id)] == [
        (0.65, 0.8, "a", run.id), (0.8, 0.95, "b", run.id)]
    assert preview(project, voiced, "vowels (auto)") == []
    assert project.clear_proposals(voiced, "vowels") == 0
    project.run_criterion(c.id, voiced)
    assert project.clear_proposals(voiced, "vowels") == 2
    assert preview(project, voiced, "vowels (auto)") == []


def test_accept_is_all_or_nothing_so_a_retry_copies_each_once(project, voiced):
    project.set_rubric("r")
    project.set_rubric_tier("vowels", closed=True)
    project.set_controlled_vocabulary("vowels", [("a", None, 0)])
    c = project.set_criterion("high", "structured", rule("mean(f0) > 180"), "vowels")
    project.run_criterion(c.id, voiced)
    with pytest.raises(RuntimeError, match=r"label \"b\" is not in the closed controlled vocabulary"):
        project.accept_proposals(voiced, "vowels")
    assert "vowels" not in [t.name for t in project.tiers(voiced)]
    assert len(preview(project, voiced, "vowels (auto)")) == 2
    project.set_controlled_vocabulary("vowels", [("a", None, 0), ("b", None, 1)])
    assert project.accept_proposals(voiced, "vowels") == 2
    vowels = next(t for t in project.tiers(voiced) if t.name == "vowels")
    assert [i.label for i in project.intervals(vowels.id)] == ["a", "b"]


def test_a_run_whose_proposals_cannot_be_written_is_not_recorded(project, voiced):
    c = project.set_criterion("high", "structured", rule("mean(f0) > 180"), "phones")
    project.run_criterion(c.id, voiced)
    before = preview(project, voiced)
    project.set_criterion("high", "structured", rule("mean(f0) > 180", {"kind": "point"}), "phones")
    with pytest.raises(RuntimeError, match=r"exists with type Interval, expected Point"):
        project.run_criterion(c.id, voiced)
    assert len(project.processing_runs(voiced)) == 1
    assert preview(project, voiced) == before


def test_generated_targets_replace_the_criterion_s_own(project, voiced):
    c = project.set_criterion("high", "structured", rule("mean(f0) > 180", {"kind": "point"}, label="x"), "vowels")
    manual = project.add_target(voiced, 0.1, 0.2, "vowels")
    assert project.generate_targets_from_criterion(c.id, voiced) == 2
    first = [t for t in project.targets(voiced) if t.source == "criterion"]
    # Targets are the whole regions: the emit and label of the rule play no part.
    assert [(t.start_seconds, t.end_seconds, t.target_type, t.status, t.criterion_id) for t in first] == [
        (0.65, 0.8, "vowels", "unassigned", c.id), (0.8, 0.95, "vowels", "unassigned", c.id)]
    assert project.generate_targets_from_criterion(c.id, voiced) == 2
    second = [t for t in project.targets(voiced) if t.source == "criterion"]
    assert {t.id for t in second}.isdisjoint({t.id for t in first})
    assert manual in [t.id for t in project.targets(voiced)]
    assert project.processing_runs(voiced) == []
    # An assigned target keeps the earlier set: the regeneration is refused as a whole.
    project.add_assignment(second[0].id, "ann")
    with pytest.raises(RuntimeError, match="FOREIGN KEY"):
        project.generate_targets_from_criterion(c.id, voiced)
    assert [t.id for t in project.targets(voiced) if t.source == "criterion"] == [t.id for t in second]
    with pytest.raises(RuntimeError, match="FOREIGN KEY"):
        project.delete_criterion(c.id)


def test_promoted_entry_names_its_criterion(project):
    eid = project.add_notebook_entry("phones", "long vowels")
    c = project.promote_entry_to_criterion(eid, "long", "structured", rule("duration > 100ms"), "phones")
    e = project.get_notebook_entry(eid)
    assert (e.promoted_kind, e.promoted_ref) == ("criterion", "long")
    assert project.get_criterion(c.id).name == "long"
