"""TextGrid and EAF imports write the rows and audit rows that the same annotations added one call
at a time write: an imported project is replayed through add_tier / add_interval / add_point /
add_reference into a twin project, and the two databases must hold the same annotation rows and
audit rows."""
import pytest

import vonel
from corpus_support import add_bundle, connect

LABELS = ["a", "b", "", "w & <x> \"q\"", "é ə 🎵", "two\nlines", "  padded  "]
N = 130  # rows per tier: a full multi-row statement and a shorter one


def set_up(project, tmp_path):
    """The same rubric in every project (a closed vocabulary and statuses that the rows pass),
    and one bundle."""
    project.set_rubric("r")
    project.set_rubric_statuses([("ok", None, 0)])
    project.set_rubric_tier("words", closed=True)
    project.set_controlled_vocabulary("words", [(label, None, k) for k, label in enumerate(LABELS)])
    return add_bundle(project, tmp_path, "b")


def source_document(tmp_path, fmt):
    """A file written by our own export: words (intervals, with extras), tones (points), syll
    (child of words) and, in EAF, references under words."""
    source = vonel.new_project(tmp_path / "source", "s")
    bundle = set_up(source, tmp_path)
    words = source.add_tier(bundle, "words", "interval")
    tones = source.add_tier(bundle, "tones", "point")
    syll = source.add_tier(bundle, "syll", "interval", parent_id=words)
    for k in range(N):
        label = LABELS[k % len(LABELS)]
        source.add_interval(words, k * 0.01, k * 0.01 + 0.008, label=label,
                            extra='{"k":%d}' % k if k % 3 == 0 else None)
        source.add_point(tones, k * 0.01 + 0.004, label=label)
        source.add_interval(syll, k * 0.01, k * 0.01 + 0.004, label=f"s{k}")
    if fmt == "eaf":
        refs = source.add_tier(bundle, "refs", "reference", parent_id=words)
        for k in range(N):
            source.add_reference(refs, "annotation", k + 1, label=f"r{k}")
    path = tmp_path / ("doc.eaf" if fmt == "eaf" else "doc.TextGrid")
    (source.export_eaf if fmt == "eaf" else source.export_textgrid)(bundle, path)
    return path


def replay(imported, bundle, twin, twin_bundle):
    """The imported tiers and rows, added to the twin one call at a time in id order."""
    tier_ids = {}
    for t in sorted(imported.tiers(bundle), key=lambda t: t.id):
        parent = tier_ids.get(t.parent_id)
        tier_ids[t.id] = twin.add_tier(twin_bundle, t.name, t.type, parent_id=parent,
                                       cardinality=t.cardinality)
        tid = tier_ids[t.id]
        if t.type == "interval":
            for a in sorted(imported.intervals(t.id), key=lambda a: a.id):
                twin.add_interval(tid, a.start_seconds, a.end_seconds, label=a.label, status=a.status,
                                  note=a.note, extra=a.extra)
        elif t.type == "point":
            for a in sorted(imported.points(t.id), key=lambda a: a.id):
                twin.add_point(tid, a.time_seconds, label=a.label, status=a.status, note=a.note,
                               extra=a.extra)
        else:
            for a in imported.references_for(t.id):
                twin.add_reference(tid, a.target_kind, a.target_id, label=a.label, extra=a.extra)


def rows(project):
    """The annotation rows and every audit row of tiers and annotations (a tier's audit values
    carry its creation time, so of those only the row's place and kind count)."""
    with connect(project) as con:
        out = [con.execute(f"SELECT * FROM {table} ORDER BY id").fetchall()
               for table in ("annotation_interval", "annotation_point", "annotation_reference")]
        out.append(con.execute(
            "SELECT id, user, table_name, row_id, op, "
            "CASE WHEN table_name = 'tier' THEN NULL ELSE before END, "
            "CASE WHEN table_name = 'tier' THEN NULL ELSE after END "
            "FROM audit_log WHERE table_name = 'tier' OR table_name LIKE 'annotation%' ORDER BY id").fetchall())
    return out


@pytest.mark.parametrize("fmt", ["textgrid", "eaf"])
def test_import_writes_the_rows_of_one_call_per_annotation(tmp_path, fmt):
    path = source_document(tmp_path, fmt)
    imported = vonel.new_project(tmp_path / "imported", "i")
    twin = vonel.new_project(tmp_path / "twin", "t")
    bundle, twin_bundle = set_up(imported, tmp_path), set_up(twin, tmp_path)
    (imported.import_eaf if fmt == "eaf" else imported.import_textgrid)(path, bundle)
    replay(imported, bundle, twin, twin_bundle)

    got, expected = rows(imported), rows(twin)
    assert got == expected
    counts = [len(r) for r in got[:3]]
    assert counts[0] >= 2 * N and counts[1] == N and counts[2] == (N if fmt == "eaf" else 0)
