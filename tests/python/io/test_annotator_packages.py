"""Annotator packages: what an export puts into the package and its manifest, the refusals that
write nothing, the round trip through the package and back onto per-annotator tiers, which
assignments an import marks done, and imports that are refused whole."""
import json
import os
import re
import sqlite3
import subprocess
import sys

import pytest

import vonel
from corpus_support import add_bundle, connect


@pytest.fixture
def source(tmp_path):
    """Project "Vowels": bundle a (phones with child syll, words, tones, a reference tier with an
    interval child, a dense tier) with targets for ana and bob; bundle b with only bob's work;
    bundle c with one target of ana; a rubric with statuses and a closed vocabulary."""
    p = vonel.new_project(tmp_path / "src", "Vowels")
    p.set_rubric("r", 3, "be careful")
    p.set_rubric_statuses([("ok", None, 0), ("check", "look again", 1)])
    p.set_controlled_vocabulary("phones", [("a", None, 0), ("i", None, 1), ("u", None, 2)])
    p.set_rubric_tier("phones", "vowels only", True)
    p.set_controlled_vocabulary("elsewhere", [("x", None, 0)])
    a, b, c = (add_bundle(p, tmp_path, name) for name in "abc")
    phones = p.add_tier(a, "phones", "interval")
    i1 = p.add_interval(phones, 0.0, 0.03, label="a", status="ok", note="n1", extra='{"k":1}')
    p.add_interval(phones, 0.03, 0.06, label="i")
    syll = p.add_tier(a, "syll", "interval", parent_id=phones, cardinality="one_to_many")
    p.add_interval(syll, 0.0, 0.01, label="s", parent_annotation_id=i1)
    p.add_tier(a, "words", "interval")
    tones = p.add_tier(a, "tones", "point")
    p.add_point(tones, 0.02, label="H", status="check")
    refs = p.add_tier(a, "refs", "reference")
    under_ref = p.add_tier(a, "under_ref", "interval", parent_id=refs)
    p.add_interval(under_ref, 0.0, 0.05, label="u")
    p.add_tier(a, "f0", "continuous_numeric")
    p.add_tier(b, "phones", "interval")
    p.add_tier(c, "tones", "point")
    t_phones = p.add_target(a, 0.0, 0.03, "phones", note="first")
    t_words = p.add_target(a, 0.03, 0.06, "words")
    t_bob = p.add_target(a, 0.06, 0.09, "phones")
    p.add_assignment(t_phones, "ana", seed=11)
    p.add_assignment(t_words, "ana", role="secondary", status="in_progress")
    p.add_assignment(t_phones, "bob")
    p.add_assignment(t_bob, "bob")
    p.add_assignment(p.add_target(b, 0.0, 0.05, "phones"), "bob")
    p.add_assignment(p.add_target(c, 0.0, 0.05, "tones"), "ana")
    return p


def tier(project, bundle_id, name):
    return next(t for t in project.tiers(bundle_id) if t.name == name)


def rows(project):
    """Every bundle with its tiers, their annotations, targets and assignments, without ids."""
    out = []
    for b in project.bundles():
        tiers = {t.id: t for t in project.tiers(b.id)}
        tier_rows = []
        for t in tiers.values():
            anns = project.intervals(t.id) if t.type == "interval" else project.points(t.id) if t.type == "point" else []
            tier_rows.append((t.name, t.type, tiers[t.parent_id].name if t.parent_id else None, t.cardinality,
                              [(getattr(x, "start_seconds", None), getattr(x, "end_seconds", None),
                                getattr(x, "time_seconds", None), x.label, x.status, x.note, x.extra,
                                x.parent_annotation_id is not None) for x in anns]))
        targets = {t.id: t for t in project.targets(b.id)}
        out.append((b.name, b.n_frames, tier_rows,
                    [(t.start_seconds, t.end_seconds, t.target_type, t.status, t.source, t.note)
                     for t in targets.values()],
                    [(targets[x.target_id].target_type, targets[x.target_id].start_seconds, x.annotator, x.role,
                      x.status, x.seed) for x in project.assignments(b.id)]))
    return out


def test_export_takes_the_annotators_bundles_tiers_targets_and_rubric(source, tmp_path):
    dest = tmp_path / "pkg"
    summary = source.export_annotator_package("ana", dest)
    assert repr(summary) == 'ExportSummary(annotator="ana", bundles=2, targets=3, assignments=3)'
    assert (summary.annotator, summary.path, summary.bundles, summary.targets, summary.assignments) == \
        ("ana", str(dest), 2, 3, 3)
    assert not (dest / ".vonel-lock").exists()
    pkg = vonel.open_project(dest)
    assert pkg.name == "Vowels [ana]"
    a, c = rows(pkg)
    assert a == ("a", 1600, [
        ("phones", "interval", None, None, [(0.0, 0.03, None, "a", "ok", "n1", '{"k":1}', False),
                                            (0.03, 0.06, None, "i", None, None, None, False)]),
        ("syll", "interval", "phones", "one_to_many", [(0.0, 0.01, None, "s", None, None, None, True)]),
        ("words", "interval", None, None, []),
        ("tones", "point", None, None, [(None, None, 0.02, "H", "check", None, None, False)]),
        ("under_ref", "interval", None, None, [(0.0, 0.05, None, "u", None, None, None, False)]),
    ], [(0.0, 0.03, "phones", "assigned", "manual", "first"), (0.03, 0.06, "words", "assigned", "manual", None)],
        [("phones", 0.0, "ana", "primary", "assigned", 11), ("words", 0.03, "ana", "secondary", "in_progress", None)])
    assert c[0] == "c" and c[2] == [("tones", "point", None, None, [])] and [x[2] for x in c[4]] == ["ana"]
    # The copied child annotation points at the copy of its parent.
    syll = tier(pkg, pkg.bundles()[0].id, "syll")
    phones = tier(pkg, pkg.bundles()[0].id, "phones")
    assert pkg.intervals(syll.id)[0].parent_annotation_id == pkg.intervals(phones.id)[0].id
    assert (pkg.rubric().name, pkg.rubric().version, pkg.rubric().guidelines) == ("r", 3, "be careful")
    assert [s.value for s in pkg.rubric_statuses()] == ["ok", "check"]
    assert pkg.rubric_tier("phones").closed_vocabulary
    assert [v.value for v in pkg.controlled_vocabulary("phones")] == ["a", "i", "u"]
    assert pkg.controlled_vocabulary("elsewhere") == []
    assert sorted(os.listdir(dest / "signals" / "original")) == ["a.wav", "c.wav"]


@pytest.mark.parametrize("annotator", ["ana", 'a "q" \\ b\t\n\x01\x1f\x7f é 🎵 /'])
def test_manifest_is_pretty_json_of_the_four_members(source, tmp_path, annotator):
    if annotator != "ana":
        source.add_assignment(source.targets(source.bundles()[1].id)[0].id, annotator)
    source.export_annotator_package(annotator, tmp_path / "pkg")
    expected = {"format": "vonel-annotator-package/1", "annotator": annotator, "source_project": "Vowels",
                "schema_version": 14}
    assert (tmp_path / "pkg" / "vonel_export.json").read_bytes() == \
        json.dumps(expected, indent=2, ensure_ascii=False).encode()
    assert vonel.open_project(tmp_path / "pkg").name == f"Vowels [{annotator}]"


def test_export_refusals_write_nothing(source, tmp_path):
    cases = [
        ("  \t", tmp_path / "p1", r"^corpus error: export: annotator is empty$"),
        ("ana ", tmp_path / "p2", r'^corpus error: export: no assignments for annotator "ana "$'),
        ("Ana", tmp_path / "p3", r'^corpus error: export: no assignments for annotator "Ana"$'),
    ]
    for annotator, dest, message in cases:
        with pytest.raises(RuntimeError, match=message):
            source.export_annotator_package(annotator, dest)
        assert not dest.exists()
    full = tmp_path / "full"
    full.mkdir()
    (full / "x").write_text("keep")
    with pytest.raises(RuntimeError, match="^corpus error: project path already exists and is not empty: "):
        source.export_annotator_package("ana", full)
    assert os.listdir(full) == ["x"]
    a_file = tmp_path / "file"
    a_file.write_text("keep")
    with pytest.raises(RuntimeError, match="^corpus error: project path already exists and is not empty: "):
        source.export_annotator_package("ana", a_file)
    assert a_file.read_text() == "keep"
    empty = tmp_path / "empty"
    empty.mkdir()
    assert source.export_annotator_package("ana", empty).bundles == 2


def test_an_audio_path_leaving_the_project_is_refused_before_anything_is_written(source, tmp_path):
    with connect(source) as con:
        con.execute("UPDATE bundle SET audio_relative_path = '../outside.wav' WHERE name = 'c'")
    (tmp_path / "outside.wav").write_bytes((tmp_path / "a.wav").read_bytes())
    with pytest.raises(RuntimeError, match=r'^corpus error: path from the database lies outside the project: '
                                           r'"\.\./outside\.wav"$'):
        source.export_annotator_package("ana", tmp_path / "pkg")
    assert not (tmp_path / "pkg").exists()


def annotate(package_dir, status="ok"):
    """The annotator's work in the package: phones and words of bundle a relabelled, and a tone."""
    pkg = vonel.open_project(package_dir)
    a = pkg.bundles()[0].id
    phones = tier(pkg, a, "phones").id
    pkg.add_interval(phones, 0.06, 0.08, label="u", status=status, note="by ana")
    pkg.add_interval(tier(pkg, a, "words").id, 0.0, 0.06, label="aiu")
    c = pkg.bundles()[1].id
    pkg.add_point(tier(pkg, c, "tones").id, 0.01, label="L")
    pkg.update_assignment_status(pkg.assignments(a)[0].id, "done")


def test_round_trip_lands_the_work_on_annotator_tiers_and_marks_its_assignments_done(source, tmp_path):
    dest = tmp_path / "pkg"
    source.export_annotator_package("ana", dest)
    annotate(dest)
    before = rows(source)
    summary = source.import_annotator_package(dest)
    assert repr(summary) == ('ImportSummary(annotator="ana", bundles_matched=2, tiers_imported=3, '
                             'annotations_imported=5, assignments_marked_done=3)')
    after = rows(source)
    a, b, c = (x.id for x in source.bundles())
    assert [t.name for t in source.tiers(a)][-2:] == ["phones [ana]", "words [ana]"]
    phones = source.intervals(tier(source, a, "phones [ana]").id)
    assert [(x.start_seconds, x.end_seconds, x.label, x.status, x.note, x.parent_annotation_id, x.extra,
             x.processing_run_id) for x in phones] == [
        (0.0, 0.03, "a", "ok", "n1", None, None, None),
        (0.03, 0.06, "i", None, None, None, None, None),
        (0.06, 0.08, "u", "ok", "by ana", None, None, None)]
    assert [x.label for x in source.intervals(tier(source, a, "words [ana]").id)] == ["aiu"]
    assert [x.label for x in source.points(tier(source, c, "tones [ana]").id)] == ["L"]
    # Nothing else changed: the other tiers, targets and bob's assignments are as they were.
    for was, now in zip(before, after):
        assert [t for t in now[2] if "[ana]" not in t[0]] == was[2]
        assert now[3] == was[3]
        assert [x for x in now[4] if x[2] != "ana"] == [x for x in was[4] if x[2] != "ana"]
        assert all(x[4] == "done" for x in now[4] if x[2] == "ana")
    assert [t.name for t in source.tiers(b)] == ["phones"]


def test_reimport_replaces_the_earlier_import_in_place(source, tmp_path):
    dest = tmp_path / "pkg"
    source.export_annotator_package("ana", dest)
    source.import_annotator_package(dest)
    a = source.bundles()[0].id
    first = tier(source, a, "phones [ana]")
    assert [x.label for x in source.intervals(first.id)] == ["a", "i"]
    annotate(dest)
    again = source.import_annotator_package(dest)
    assert again.assignments_marked_done == 0
    assert tier(source, a, "phones [ana]").id == first.id
    assert [x.label for x in source.intervals(first.id)] == ["a", "i", "u"]


def status_of(project, annotator):
    return [(project.get_target(x.target_id).target_type, x.status)
            for b in project.bundles() for x in project.assignments(b.id) if x.annotator == annotator]


def test_only_the_packages_own_assignments_are_marked_done(source, tmp_path):
    dest = tmp_path / "pkg"
    source.export_annotator_package("ana", dest)
    a, b, c = (x.id for x in source.bundles())
    # After the export: a second target on the same region of another type, one on a new region, and
    # ana's first work on bundle b, which the package does not hold for her.
    later = [source.add_assignment(source.add_target(a, 0.0, 0.03, "words"), "ana"),
             source.add_assignment(source.add_target(a, 0.2, 0.3, "phones"), "ana"),
             source.add_assignment(source.targets(b)[0].id, "ana")]
    # In the package, bundle c comes back without the annotator's assignment.
    pkg = vonel.open_project(dest)
    pkg.delete_assignment(pkg.assignments(pkg.bundles()[1].id)[0].id)
    del pkg
    summary = source.import_annotator_package(dest)
    assert (summary.bundles_matched, summary.assignments_marked_done) == (2, 2)  # b is not in the package
    by_id = {x.id: x.status for bid in (a, b, c) for x in source.assignments(bid)}
    assert [by_id[i] for i in later] == ["assigned", "assigned", "assigned"]
    assert status_of(source, "ana") == [("phones", "done"), ("words", "done"), ("words", "assigned"),
                                        ("phones", "assigned"), ("phones", "assigned"), ("tones", "assigned")]


def test_several_matching_assignments_are_taken_in_id_order(tmp_path):
    p = vonel.new_project(tmp_path / "src", "P")
    a = add_bundle(p, tmp_path, "a")
    p.add_tier(a, "phones", "interval")
    first = p.add_assignment(p.add_target(a, 0.0, 0.05, "phones"), "ana")
    p.export_annotator_package("ana", tmp_path / "pkg")
    second = p.add_assignment(p.add_target(a, 0.0, 0.05, "phones"), "ana")
    assert p.import_annotator_package(tmp_path / "pkg").assignments_marked_done == 1
    status = {x.id: x.status for x in p.assignments(a)}
    assert (status[first], status[second]) == ("done", "assigned")


def test_target_types_pick_the_tiers_in_byte_order(tmp_path):
    p = vonel.new_project(tmp_path / "src", "P")
    a = add_bundle(p, tmp_path, "a")
    for name in ("words", "phones"):
        p.add_interval(p.add_tier(a, name, "interval"), 0, 0.01, label=name)
    p.add_tier(a, "refs", "reference")
    for start, kind in [(0.0, "words"), (0.01, "phones"), (0.02, "phones"), (0.03, "refs"), (0.04, "nothing")]:
        p.add_assignment(p.add_target(a, start, start + 0.01, kind), "ana")
    p.export_annotator_package("ana", tmp_path / "pkg")
    summary = p.import_annotator_package(tmp_path / "pkg")
    assert (summary.tiers_imported, summary.annotations_imported, summary.assignments_marked_done) == (2, 2, 5)
    assert [t.name for t in p.tiers(a)] == ["words", "phones", "refs", "phones [ana]", "words [ana]"]


def test_a_package_naming_one_bundle_twice_is_refused_whole(source, tmp_path):
    dest = tmp_path / "pkg"
    source.export_annotator_package("ana", dest)
    annotate(dest)
    pkg = vonel.open_project(dest)
    pkg.rename_bundle(pkg.bundles()[1].id, "a")
    del pkg
    before = rows(source)
    with pytest.raises(RuntimeError, match=r'^corpus error: package holds more than one bundle named "a"'):
        source.import_annotator_package(dest)
    assert rows(source) == before


def test_a_refusal_midway_leaves_the_project_as_it_was(source, tmp_path):
    dest = tmp_path / "pkg"
    source.export_annotator_package("ana", dest)
    source.import_annotator_package(dest)
    annotate(dest, status="ok")
    # The project no longer knows the status that the annotator used.
    source.set_rubric_statuses([("check", None, 0)])
    before = rows(source)
    with pytest.raises(RuntimeError, match="ok"):
        source.import_annotator_package(dest)
    assert rows(source) == before
    assert not (dest / ".vonel-lock").exists()


def package_state(package_dir):
    """What an import may not change: the folder's entries, their bytes, the folder's own mtime."""
    files = {p.relative_to(package_dir).as_posix(): p.read_bytes() for p in sorted(package_dir.rglob("*"))
             if p.is_file()}
    return files, os.stat(package_dir).st_mtime_ns


def edit_package(package_dir, *statements):
    with sqlite3.connect(package_dir / "corpus.db", isolation_level=None) as con:
        for sql in statements:
            con.execute(sql)


def test_an_import_reads_the_package_without_changing_it(source, tmp_path):
    dest = tmp_path / "pkg"
    source.export_annotator_package("ana", dest)
    annotate(dest)
    before = package_state(dest)
    assert source.import_annotator_package(dest).annotations_imported == 5
    assert package_state(dest) == before  # no lock file came and went, no byte changed


@pytest.mark.parametrize("name", ["pkg", "p?mode=rwc&immutable=0#%41 é"])  # a name, never URI syntax
def test_a_package_in_wal_mode_is_read_without_a_file_made_beside_it(source, tmp_path, name):
    dest = tmp_path / name
    source.export_annotator_package("ana", dest)
    annotate(dest)
    edit_package(dest, "PRAGMA journal_mode = WAL")  # closed at rest: the database file holds everything
    before = package_state(dest)
    assert source.import_annotator_package(dest).annotations_imported == 5
    assert package_state(dest) == before  # no corpus.db-wal, no corpus.db-shm


def leave_journal(package_dir, journal_mode):
    """The package as a process killed in the middle of its work leaves it: the database file with,
    beside it, a -wal file holding a committed change (WAL) or a hot journal of a write half done."""
    live = package_dir.parent / "live"
    live.mkdir()
    (live / "corpus.db").write_bytes((package_dir / "corpus.db").read_bytes())
    con = sqlite3.connect(live / "corpus.db", isolation_level=None)
    con.execute(f"PRAGMA journal_mode = {journal_mode}")
    if journal_mode == "WAL":
        con.execute("PRAGMA wal_autocheckpoint = 0")
        con.execute("UPDATE annotation_interval SET label = 'late'")
    else:
        con.execute("PRAGMA cache_size = 1")  # the write spills into the database file before it ends
        con.execute("BEGIN")
        con.execute("UPDATE annotation_interval SET label = 'half' || zeroblob(2000)")
    for name in ("corpus.db", f"corpus.db-{'wal' if journal_mode == 'WAL' else 'journal'}"):
        (package_dir / name).write_bytes((live / name).read_bytes())
    con.close()


@pytest.mark.parametrize("journal_mode, journal", [("WAL", "corpus.db-wal"), ("DELETE", "corpus.db-journal")])
def test_a_package_whose_changes_are_not_in_its_database_file_is_refused_untouched(source, tmp_path,
                                                                                  journal_mode, journal):
    dest = tmp_path / "pkg"
    source.export_annotator_package("ana", dest)
    annotate(dest)
    leave_journal(dest, journal_mode)
    before, package_before = rows(source), package_state(dest)
    with pytest.raises(RuntimeError, match=re.escape(
            f"corpus error: database {dest}/corpus.db is not at rest: {dest}/{journal} holds changes not yet "
            "taken into it; open it once with open_project and close it, then try again")):
        source.import_annotator_package(dest)
    assert rows(source) == before
    assert package_state(dest) == package_before
    # As the refusal says: opened once, the package holds its changes in its database file (the
    # committed ones kept, the half-done write rolled back), and the import takes them.
    assert vonel.open_project(dest).name == "Vowels [ana]"  # released at once
    source.import_annotator_package(dest)
    labels = {i.label for b in source.bundles() for t in source.tiers(b.id) if t.name == "phones [ana]"
              for i in source.intervals(t.id)}
    assert labels == ({"late"} if journal_mode == "WAL" else {"a", "i", "u"})


@pytest.mark.parametrize("statements, message", [
    # A view that computes rows (here three; it could compute them without end) in place of a table.
    (["DROP TABLE annotation_interval",
      "CREATE VIEW annotation_interval AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
      "LIMIT 3) SELECT i AS id, (SELECT id FROM tier WHERE name = 'phones') AS tier_id, i AS start_seconds, "
      "i + 1 AS end_seconds, 'x' AS label, NULL AS parent_annotation_id, NULL AS status, NULL AS note, "
      "NULL AS processing_run_id, NULL AS extra FROM n"],
     r"^corpus error: package .*: annotation_interval is not a table of stored rows$"),
    (["DELETE FROM schema_migrations WHERE version = (SELECT MAX(version) FROM schema_migrations)"],
     r"^corpus error: project at .* has schema version \d+, older than this vonel's \d+: it is read as it "
     r"stands, never migrated"),
])
def test_a_package_the_import_cannot_read_as_it_stands_is_refused_untouched(source, tmp_path, statements,
                                                                            message):
    dest = tmp_path / "pkg"
    source.export_annotator_package("ana", dest)
    edit_package(dest, "PRAGMA foreign_keys = OFF", *statements)
    before, package_before = rows(source), package_state(dest)
    with pytest.raises(RuntimeError, match=message):
        source.import_annotator_package(dest)
    assert rows(source) == before
    assert package_state(dest) == package_before


def test_a_package_value_past_the_read_bound_is_refused(source, tmp_path):
    # Rows are read one at a time, and none may hold a value of more than 16 MiB.
    dest = tmp_path / "pkg"
    source.export_annotator_package("ana", dest)
    edit_package(dest, "UPDATE annotation_interval SET note = substr(hex(zeroblob(8 * 1024 * 1024 + 1)), 2)")
    before = rows(source)
    with pytest.raises(RuntimeError, match="^corpus database error: string or blob too big$"):
        source.import_annotator_package(dest)
    assert rows(source) == before


def manifest(**members):
    return json.dumps({"format": "vonel-annotator-package/1", "annotator": "ana", "source_project": "Vowels",
                       "schema_version": 14, **members})


@pytest.mark.parametrize("text, message", [
    (json.dumps({"format": "f", "source_project": "s", "schema_version": 14}),
     r"^corpus error: bad manifest: missing field `annotator`"),
    ('{"annotator": "ana", "annotator": "bob", "format": "f", "source_project": "s", "schema_version": 1}',
     r"^corpus error: bad manifest: duplicate field `annotator`"),
    (manifest(schema_version=14.0), r"^corpus error: bad manifest: invalid type: floating point `14.0`"),
    (manifest(schema_version="14"), r'^corpus error: bad manifest: invalid type: string "14"'),
    (manifest(schema_version=2 ** 63), r"^corpus error: bad manifest: invalid value: integer"),
    (manifest(annotator=None), r"^corpus error: bad manifest: invalid type: null, expected a string"),
    ('["f", "ana", "s"]', r"^corpus error: bad manifest: invalid length 3"),
    ('"ana"', r"^corpus error: bad manifest: invalid type: string \"ana\", expected struct ExportManifest"),
    (manifest() + " x", r"^corpus error: bad manifest: "),
    ("", r"^corpus error: bad manifest: "),
])
def test_bad_manifests_are_refused(source, tmp_path, text, message):
    dest = tmp_path / "pkg"
    source.export_annotator_package("ana", dest)
    (dest / "vonel_export.json").write_text(text)
    before = rows(source)
    with pytest.raises(RuntimeError, match=message):
        source.import_annotator_package(dest)
    assert rows(source) == before


@pytest.mark.parametrize("text", [
    manifest(format="something else", source_project="Other", schema_version=-3, extra=[1, {"x": None}]),
    '["vonel-annotator-package/1", "ana", "Other", 99]',
    manifest() + "\n\t ",
])
def test_manifests_need_only_their_annotator(source, tmp_path, text):
    dest = tmp_path / "pkg"
    source.export_annotator_package("ana", dest)
    (dest / "vonel_export.json").write_text(text)
    assert source.import_annotator_package(dest).annotator == "ana"


def test_import_refuses_what_is_not_a_package(source, tmp_path):
    bare = tmp_path / "bare"
    bare.mkdir()
    with pytest.raises(RuntimeError, match=r"^corpus error: not a vonel annotator package \(missing "
                                           r"vonel_export\.json\): No such file or directory \(os error 2\)$"):
        source.import_annotator_package(bare)
    (bare / "vonel_export.json").write_text(manifest())
    with pytest.raises(RuntimeError, match=r"^corpus error: not a vonel project \(no corpus\.db\): "):
        source.import_annotator_package(bare)
    (bare / "vonel_export.json").write_bytes(b'{"annotator": "\xff"}')
    with pytest.raises(RuntimeError, match=r"^corpus error: not a vonel annotator package \(missing "
                                           r"vonel_export\.json\): stream did not contain valid UTF-8$"):
        source.import_annotator_package(bare)


def test_a_package_still_open_is_refused(source, tmp_path):
    dest = tmp_path / "pkg"
    source.export_annotator_package("ana", dest)
    # The annotator's own process still has it open.
    holder = subprocess.Popen([sys.executable, "-c", "import sys, vonel; p = vonel.open_project(sys.argv[1]); "
                               "print('open', flush=True); sys.stdin.readline()", str(dest)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "open\n"
        before = rows(source)
        with pytest.raises(RuntimeError, match=r"^project locked by PID %d on " % holder.pid):
            source.import_annotator_package(dest)
        assert rows(source) == before
    finally:
        holder.communicate("\n")
    assert source.import_annotator_package(dest).bundles_matched == 2


