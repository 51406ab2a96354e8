"""TextGrid export and import of a bundle: the document layout, what Praat, praatio and tgt make of
our files, what we make of theirs and the processing run of an import (the imports that fail whole
are in test_exchange_contract.py, with the other formats')."""
import json
import math
import shutil
import subprocess
import sys
import wave

import parselmouth
import pytest
import tgt
from parselmouth.praat import call, run as praat_run
from praatio import textgrid as praatio_tg

import vonel
from corpus_support import connect, project  # noqa: F401
from corpus_support import project_state as state

TRICKY = ['say "hi"', "two\nlines", "é ə ø", 'q"', ""]


def make_bundle(project, tmp_path, name="b", frames=96000, rate=48000):
    source = tmp_path / f"{name}.wav"
    with wave.open(str(source), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"\0\0" * frames)
    return project.add_bundle(name, source)


@pytest.fixture
def bundle(project, tmp_path):
    """A bundle of 2 s (96000 frames at 48 kHz)."""
    return make_bundle(project, tmp_path)


def read_tgt(path):
    """(class, name, xmin, xmax, entries) per tier, as tgt reads the file; entries are
    (xmin, xmax, text) for intervals and (time, text) for points."""
    doc = tgt.io.read_textgrid(str(path), encoding="utf-8", include_empty_intervals=True)
    out = []
    for t in doc.tiers:
        if isinstance(t, tgt.core.IntervalTier):
            entries = [(float(a.start_time), float(a.end_time), a.text) for a in t.annotations]
            out.append(("IntervalTier", t.name, t.start_time, t.end_time, entries))
        else:
            entries = [(float(a.time), a.text) for a in t.annotations]
            out.append(("TextTier", t.name, t.start_time, t.end_time, entries))
    return doc.start_time, doc.end_time, out


def read_praat(path_or_grid):
    """The same view as read_tgt, from Praat itself (parselmouth)."""
    grid = parselmouth.read(str(path_or_grid)) if not isinstance(path_or_grid, parselmouth.TextGrid) \
        else path_or_grid
    out = []
    for i in range(1, call(grid, "Get number of tiers") + 1):
        name = call(grid, "Get tier name", i)
        span = (call(grid, "Get start time"), call(grid, "Get end time"))
        if call(grid, "Is interval tier", i):
            entries = [(call(grid, "Get start time of interval", i, k),
                        call(grid, "Get end time of interval", i, k),
                        call(grid, "Get label of interval", i, k))
                       for k in range(1, call(grid, "Get number of intervals", i) + 1)]
            out.append(("IntervalTier", name, *span, entries))
        else:
            entries = [(call(grid, "Get time of point", i, k), call(grid, "Get label of point", i, k))
                       for k in range(1, call(grid, "Get number of points", i) + 1)]
            out.append(("TextTier", name, *span, entries))
    return out


def read_praatio(path):
    doc = praatio_tg.openTextgrid(str(path), includeEmptyIntervals=True)
    out = []
    for t in doc.tiers:
        if isinstance(t, praatio_tg.IntervalTier):
            out.append(("IntervalTier", t.name, t.minTimestamp, t.maxTimestamp,
                        [(e.start, e.end, e.label) for e in t.entries]))
        else:
            out.append(("TextTier", t.name, t.minTimestamp, t.maxTimestamp,
                        [(e.time, e.label) for e in t.entries]))
    return out


# ---- export: the document ---------------------------------------------------------------------

def iv(*pairs):
    return [("interval", s, e, label, extra) for s, e, label, extra in pairs]


EXPORT_CASES = {
    # tiers: (name, type, [annotations]); expected: document xmax and per tier its entries
    "gaps are filled from 0 to the end": (
        [("w", "interval", iv((0.5, 1.0, "a", None), (1.0, 1.5, "b", None)))],
        2.0, [[(0, 0.5, ""), (0.5, 1.0, "a"), (1.0, 1.5, "b"), (1.5, 2.0, "")]]),
    "a gap of 5e-10 is none, one of 2e-9 is filled": (
        [("w", "interval", iv((0, 1, "a", None), (1 + 5e-10, 1.5, "b", None), (1.5 + 2e-9, 2, "c", None)))],
        2.0, [[(0, 1, "a"), (1 + 5e-10, 1.5, "b"), (1.5, 1.5 + 2e-9, ""), (1.5 + 2e-9, 2, "c")]]),
    "a start 5e-10 before the previous end is kept as it is": (
        [("w", "interval", iv((0, 1, "a", None), (1 - 5e-10, 2, "b", None)))],
        2.0, [[(0, 1, "a"), (1 - 5e-10, 2, "b")]]),
    "an empty interval tier is one empty entry": (
        [("w", "interval", [])], 2.0, [[(0, 2.0, "")]]),
    "a late point stretches the document and pads interval tiers": (
        [("w", "interval", iv((0, 1, "a", None))), ("p", "point", [("point", 2.5, "x", None)])],
        2.5, [[(0, 1, "a"), (1, 2.5, "")], [(2.5, "x")]]),
    "extras ride in the label; an empty extra adds nothing": (
        [("w", "interval", iv((0, 1, "a", '{"w":1}'), (1, 2, "b", ""))),
         ("p", "point", [("point", 0.5, None, "[1]"), ("point", 1.5, "c", "")])],
        2.0, [[(0, 1, 'a {json:{"w":1}}'), (1, 2, "b")], [(0.5, " {json:[1]}"), (1.5, "c")]]),
    "references sit on a 1 ms grid with their target": (
        [("r", "reference", [("reference", "annotation", 42, None, None),
                             ("reference", "tier", -7, "lab", '{"k":[1]}'),
                             ("reference", "bundle", 1, "e", "")])],
        2.0, [[(0, 0.001, ' {json:{"target_kind":"annotation","target_id":42}}'),
               (0.001, 0.002, 'lab {json:{"target_kind":"tier","target_id":-7,"extra":{"k":[1]}}}'),
               (0.002, 0.003, 'e {json:{"target_kind":"bundle","target_id":1}}'),
               (0.003, 2.0, "")]]),
}


@pytest.mark.parametrize("case", EXPORT_CASES, ids=list(EXPORT_CASES))
def test_export_layout(project, bundle, tmp_path, case):
    tiers, xmax, expected = EXPORT_CASES[case]
    classes = []
    for name, kind, annotations in tiers:
        t = project.add_tier(bundle, name, kind)
        classes.append("TextTier" if kind == "point" else "IntervalTier")
        for a in annotations:
            if a[0] == "interval":
                project.add_interval(t, a[1], a[2], label=a[3], extra=a[4])
            elif a[0] == "point":
                project.add_point(t, a[1], label=a[2], extra=a[3])
            else:
                project.add_reference(t, a[1], a[2], label=a[3], extra=a[4])
    out = tmp_path / "out.TextGrid"
    project.export_textgrid(bundle, out)
    assert read_praat(out) == [(c, t[0], 0, xmax, e) for c, t, e in zip(classes, tiers, expected)]


def test_export_tier_selection_and_empty_documents(project, bundle, tmp_path):
    a = project.add_tier(bundle, "a", "interval")
    dense = project.add_tier(bundle, "f0", "continuous_numeric")
    c = project.add_tier(bundle, "c", "point")
    other = project.add_tier(make_bundle(project, tmp_path, "other"), "o", "interval")
    out = tmp_path / "out.TextGrid"
    # The tier list's order, not the argument's; dense, foreign and unknown ids are ignored.
    project.export_textgrid(bundle, out, tier_ids=[c, dense, other, 999, a, c])
    assert [t[1] for t in read_tgt(out)[2]] == ["a", "c"]
    project.export_textgrid(bundle, out)
    assert [t[1] for t in read_tgt(out)[2]] == ["a", "c"]

    project.export_textgrid(bundle, out, tier_ids=[])
    assert out.read_text().endswith("xmin = 0\nxmax = 2\ntiers? <exists>\nsize = 0\nitem []:\n")

    # A reference tier without references still spans 1 ms, also on a bundle of no frames.
    empty = make_bundle(project, tmp_path, "empty", frames=0)
    refs = project.add_tier(empty, "r", "reference")
    project.export_textgrid(empty, out)
    assert read_tgt(out) == (0, 0.001, [("IntervalTier", "r", 0, 0.001, [(0, 0.001, "")])])
    with pytest.raises(TypeError, match="argument 'tier_ids'"):
        project.export_textgrid(empty, out, tier_ids=str(refs))


def test_export_refusals_leave_the_file_alone(project, bundle, tmp_path):
    out = tmp_path / "out.TextGrid"
    out.write_text("before")
    t = project.add_tier(bundle, "w", "interval")
    first = project.add_interval(t, 0, 1, label="a")
    second = project.add_interval(t, 0.5, 2, label="b")
    assert second == first + 1
    with pytest.raises(RuntimeError) as e:
        project.export_textgrid(bundle, out)
    assert str(e.value) == (f"corpus error: TextGrid export: overlapping intervals at tier annotation "
                            f"id {second}; interval [0.5, 2] starts before previous ended at 1")
    assert out.read_text() == "before"

    # A start before 0 overlaps nothing: the document starts there (see the awkward times below).
    project.add_interval(project.add_tier(bundle, "neg", "interval"), -0.0000001, 1)
    project.export_textgrid(bundle, out, tier_ids=[project.tiers(bundle)[-1].id])

    with pytest.raises(RuntimeError, match="^corpus database error: Query returned no rows$"):
        project.export_textgrid(999, out)
    with pytest.raises(OSError):
        project.export_textgrid(bundle, tmp_path / "missing" / "out.TextGrid", tier_ids=[])


# Times that a TextGrid holds exactly, however awkward: each reads back as the same number, in
# Praat, in tgt and in our own import. Intervals of tier "w", points of tier "p"; tier "v" holds
# one interval from 0.5 to 1.
AWKWARD_TIMES = {
    "an end that rounds onto its start in ms": ([(0.1, 0.2), (0.2, 0.2004)], []),
    "an end of 1e-20 s": ([(0, 1e-20)], []),
    "a start before 0": ([(-0.5, 0.3)], []),
    "a start just below 0": ([(-0.0000001, 1)], []),
    "a point before the first interval": ([(-0.5, 0.3)], [-0.7, 0.1]),
    "decimals that need 17 digits": ([(0.1, 0.30000000000000004), (1 / 3, 2 / 3)], [1e-7 / 3]),
    "a far end": ([(0.5, 1e300)], [1e300]),
}


@pytest.mark.parametrize("case", AWKWARD_TIMES, ids=list(AWKWARD_TIMES))
def test_awkward_times_read_back_as_the_same_numbers(project, bundle, tmp_path, case):
    intervals, points = AWKWARD_TIMES[case]
    w = project.add_tier(bundle, "w", "interval")
    for k, (start, end) in enumerate(intervals):
        project.add_interval(w, start, end, label=f"i{k}")
    project.add_interval(project.add_tier(bundle, "v", "interval"), 0.5, 1, label="v")
    p = project.add_tier(bundle, "p", "point")
    for k, t in enumerate(points):
        project.add_point(p, t, label=f"p{k}")
    out = tmp_path / "out.TextGrid"
    project.export_textgrid(bundle, out)

    start = min([0.0] + [s for s, _ in intervals] + points)
    want_w = [(s, e, f"i{k}") for k, (s, e) in enumerate(intervals)]
    want_p = [(t, f"p{k}") for k, t in enumerate(points)]
    for view in (read_praat(out), read_tgt(out)[2]):
        (_, _, w0, _, got_w), (_, _, v0, _, got_v), (_, _, p0, _, got_p) = view
        assert w0 == v0 == p0 == start
        assert [e for e in got_w if e[2]] == want_w and got_p == want_p
        # Every interval tier covers the document from its start, without gaps.
        assert got_v[0][0] == start and all(a[1] == b[0] for a, b in zip(got_v, got_v[1:]))

    ids = project.import_textgrid(out, make_bundle(project, tmp_path, "copy"))
    back = project.intervals(ids[0])
    assert all(a.end_seconds > a.start_seconds for t in ids[:2] for a in project.intervals(t))
    assert [(a.start_seconds, a.end_seconds, a.label) for a in back if a.label] == want_w
    assert [(a.time_seconds, a.label) for a in project.points(ids[2])] == want_p


@pytest.mark.parametrize("column, value, shown", [
    ("end_seconds", math.inf, "inf"), ("start_seconds", -math.inf, "-inf"), ("time_seconds", math.inf, "inf")])
@pytest.mark.parametrize("fmt", ["TextGrid", "EAF"])
def test_a_stored_time_that_is_not_finite_refuses_the_export(project, bundle, tmp_path, column, value, shown, fmt):
    # The writes refuse such times; a database from elsewhere (an older version) may hold one.
    w = project.add_tier(bundle, "w", "interval")
    project.add_interval(w, 0, 1, label="a")
    project.add_point(project.add_tier(bundle, "p", "point"), 0.5, label="b")
    table, tier = ("annotation_point", "p") if column == "time_seconds" else ("annotation_interval", "w")
    with connect(project) as con:
        con.execute(f"UPDATE {table} SET {column} = ?", (value,))
    folder = tmp_path / "out"
    folder.mkdir()
    export = project.export_textgrid if fmt == "TextGrid" else project.export_eaf
    with pytest.raises(RuntimeError) as e:
        export(bundle, folder / "out")
    assert str(e.value).startswith(f'corpus error: {fmt} export: tier "{tier}" holds the time {shown}')
    assert list(folder.iterdir()) == []


# ---- export: peers read it ------------------------------------------------------------------

def fill_bundle(project, bundle, labels):
    """An interval tier with gaps, a point tier and a reference tier; labels from `labels`."""
    w = project.add_tier(bundle, "words", "interval")
    for k, label in enumerate(labels):
        project.add_interval(w, 0.1 + 0.3 * k, 0.3 + 0.3 * k, label=label,
                             extra='{"k":%d,"s":"a \\"b\\""}' % k if k % 2 else None)
    p = project.add_tier(bundle, "tones", "point")
    for k, label in enumerate(labels):
        project.add_point(p, 0.15 + 0.3 * k, label=label)
    r = project.add_tier(bundle, "refs", "reference")
    project.add_reference(r, "annotation", 3, label="see", extra='{"why":"é"}')
    project.add_reference(r, "tier", w)


def expected_view(labels, xmax=2.0):
    words, t = [], 0.0
    for k, label in enumerate(labels):
        start, end = 0.1 + 0.3 * k, 0.3 + 0.3 * k
        words.append((t, start, ""))
        text = label + (' {json:{"k":%d,"s":"a \\"b\\""}}' % k if k % 2 else "")
        words.append((start, end, text))
        t = end
    words.append((t, xmax, ""))
    tones = [(0.15 + 0.3 * k, label) for k, label in enumerate(labels)]
    refs = [(0, 0.001, 'see {json:{"target_kind":"annotation","target_id":3,"extra":{"why":"é"}}}'),
            (0.001, 0.002, ' {json:{"target_kind":"tier","target_id":1}}'), (0.002, xmax, "")]
    return [("IntervalTier", "words", 0, xmax, words), ("TextTier", "tones", 0, xmax, tones),
            ("IntervalTier", "refs", 0, xmax, refs)]


@pytest.mark.parametrize("peer", ["praat", "praatio", "tgt"])
def test_peers_read_our_export(project, bundle, tmp_path, peer):
    # Praat reads every label as written. tgt reads line by line (no newlines in labels), both
    # tools strip a label's surrounding blanks, and praatio leaves a point mark's doubled quotes
    # doubled; each gets labels it can read and is compared on its own terms.
    labels = {"praat": TRICKY, "praatio": ['say "hi"', "é ə ø", ""], "tgt": ['say "hi"', "é ə ø", ""]}[peer]
    fill_bundle(project, bundle, labels)
    out = tmp_path / "out.TextGrid"
    project.export_textgrid(bundle, out)
    got = {"praat": read_praat, "praatio": read_praatio, "tgt": lambda p: read_tgt(p)[2]}[peer](out)
    want = expected_view(labels)
    assert [g[:4] for g in got] == [w[:4] for w in want]
    for g, w in zip(got, want):
        labels_got, labels_want = [e[-1] for e in g[4]], [e[-1] for e in w[4]]
        if peer != "praat":
            labels_want = [label.strip() for label in labels_want]
        if peer == "praatio" and g[0] == "TextTier":
            labels_got = [label.replace('""', '"') for label in labels_got]
        assert labels_got == labels_want
        # Times as written: 17 decimals, which read back to the same double.
        assert [e[:-1] for e in g[4]] == [e[:-1] for e in w[4]]


# ---- import -----------------------------------------------------------------------------------

def praat_grid():
    grid = call("Create TextGrid", 0, 2, "words tones empty", "tones")
    call(grid, "Insert boundary", 1, 0.5)
    call(grid, "Insert boundary", 1, 1.25)
    call(grid, "Set interval text", 1, 2, 'é "q"\nə')
    call(grid, "Set interval text", 1, 3, 'b {json:{"w":[1,2]}}')
    call(grid, "Insert point", 2, 0.7, "H*")
    call(grid, "Insert point", 2, 1.1, 'L {json:see notes}')
    return grid


def imported_view(project, ids):
    """The imported tiers in read_praat's shape, extras folded back into the labels."""
    out = []
    for tid in ids:
        t = project.get_tier(tid)
        if t.type == "interval":
            rows = [(a.start_seconds, a.end_seconds, a.label + (f" {{json:{a.extra}}}" if a.extra else ""))
                    for a in project.intervals(tid)]
            out.append(("IntervalTier", t.name, rows))
        else:
            rows = [(a.time_seconds, a.label + (f" {{json:{a.extra}}}" if a.extra else ""))
                    for a in project.points(tid)]
            out.append(("TextTier", t.name, rows))
    return out


@pytest.mark.parametrize("form", ["long", "short"])
def test_import_files_written_by_praat(project, bundle, tmp_path, form):
    grid = praat_grid()
    path = tmp_path / f"{form}.TextGrid"
    praat_run('Text writing preferences: "UTF-8"')
    (grid.save_as_text_file if form == "long" else grid.save_as_short_text_file)(str(path))
    ids = project.import_textgrid(path, bundle)
    assert imported_view(project, ids) == [(c, n, e) for c, n, _, _, e in read_praat(grid)]
    words = project.intervals(ids[0])
    assert [(a.label, a.extra) for a in words] == [
        ("", None), ('é "q"\nə', None), ("b", '{"w":[1,2]}')]
    # A mark that only looks like it carries JSON stays whole.
    assert [(a.label, a.extra) for a in project.points(ids[1])] == [("H*", None), ("L {json:see notes}", None)]
    assert [(a.start_seconds, a.end_seconds, a.label) for a in project.intervals(ids[2])] == [(0, 2, "")]
    assert [project.get_tier(i).type for i in ids] == ["interval", "point", "interval"]


@pytest.mark.parametrize("form", ["long_textgrid", "short_textgrid"])
def test_import_files_written_by_praatio(project, bundle, tmp_path, form):
    doc = praatio_tg.Textgrid()
    doc.addTier(praatio_tg.IntervalTier("phones", [(0.0, 0.25, "a"), (0.25, 0.5, "é"),
                                                  (1.0, 1.5, 'x {json:{"n":null}}')], 0, 2))
    doc.addTier(praatio_tg.PointTier("marks", [(0.3, "p1"), (1.9, "ø")], 0, 2))
    path = tmp_path / "praatio.TextGrid"
    doc.save(str(path), format=form, includeBlankSpaces=True)
    ids = project.import_textgrid(path, bundle)
    assert imported_view(project, ids) == [
        ("IntervalTier", "phones", [(0, 0.25, "a"), (0.25, 0.5, "é"), (0.5, 1.0, ""),
                                    (1.0, 1.5, 'x {json:{"n":null}}'), (1.5, 2.0, "")]),
        ("TextTier", "marks", [(0.3, "p1"), (1.9, "ø")])]


def test_round_trip_is_byte_identical(project, bundle, tmp_path):
    fill_bundle(project, bundle, TRICKY)
    project.add_tier(bundle, "f0", "continuous_numeric")  # never exported
    first, second = tmp_path / "first.TextGrid", tmp_path / "second.TextGrid"
    project.export_textgrid(bundle, first)
    copy = make_bundle(project, tmp_path, "copy")
    ids = project.import_textgrid(first, copy)
    project.export_textgrid(copy, second)
    assert second.read_bytes() == first.read_bytes()

    # Gap entries come back as empty labels, references as intervals carrying their sentinel.
    words, tones, refs = (project.get_tier(i) for i in ids)
    assert [(t.name, t.type) for t in (words, tones, refs)] == [
        ("words", "interval"), ("tones", "point"), ("refs", "interval")]
    got = project.intervals(words.id)
    assert [(a.label, a.extra) for a in got[:4]] == [
        ("", None), ('say "hi"', None), ("", None), ("two\nlines", '{"k":1,"s":"a \\"b\\""}')]
    assert [(a.label, a.extra) for a in project.intervals(refs.id)][1] == (
        "", '{"target_kind":"tier","target_id":1}')
    assert all(a.processing_run_id is None and a.status is None for a in got)


@pytest.mark.skipif(shutil.which("praat") is None, reason="Debian's praat is not installed")
def test_praat_resaves_our_export_unchanged(project, bundle, tmp_path):
    # The praat program reads our file and saves it in both text forms; importing either and
    # exporting again gives our file back byte for byte.
    fill_bundle(project, bundle, TRICKY)
    ours = tmp_path / "ours.TextGrid"
    project.export_textgrid(bundle, ours)
    script = tmp_path / "resave.praat"
    script.write_text('form f\n  sentence src\n  sentence long\n  sentence short\nendform\n'
                      'Text writing preferences: "UTF-8"\n'
                      "Read from file: src$\nSave as text file: long$\nSave as short text file: short$\n")
    forms = [tmp_path / "long.TextGrid", tmp_path / "short.TextGrid"]
    subprocess.run(["praat", "--run", str(script), str(ours), *map(str, forms)], check=True, timeout=60)
    for k, path in enumerate(forms):
        assert path.read_bytes() != ours.read_bytes()
        copy = make_bundle(project, tmp_path, f"copy{k}")
        project.import_textgrid(path, copy)
        again = tmp_path / f"again{k}.TextGrid"
        project.export_textgrid(copy, again)
        assert again.read_bytes() == ours.read_bytes(), path.name


@pytest.mark.parametrize("name", [
    "plain.TextGrid",
    "café ə.TextGrid",                 # precomposed letters need no escape
    "e\u0301te\u0301.TextGrid",        # decomposed accents
    "tab\there\x01\x1f.TextGrid",      # control characters
    'q"uo\\te.TextGrid',
    "caf\udce9.TextGrid",              # a byte that is not UTF-8 (Latin-1 é)
])
def test_import_records_one_run(project, bundle, tmp_path, name):
    src = tmp_path / "src.TextGrid"
    grid = praat_grid()
    praat_run('Text writing preferences: "UTF-8"')
    grid.save_as_text_file(str(src))
    path = tmp_path / name
    path.write_bytes(src.read_bytes())
    before = state(project)[1]
    ids = project.import_textgrid(path, bundle)
    runs = project.processing_runs(bundle)
    assert len(runs) == len(before) + 1
    r = runs[-1]
    assert (r.kind, r.processor_id, r.processor_version, r.status, r.output_tier_ids) == (
        "dsp_algorithm", "vonel.io.textgrid.import", vonel.version(), "ok", json.dumps(ids, separators=(",", ":")))
    shown = str(path).encode("utf-8", "surrogateescape").decode("utf-8", "replace")
    assert json.loads(r.parameters) == {"path": shown, "n_tiers": 3}
    assert r.parameters.startswith('{"path":"') and r.parameters.endswith('","n_tiers":3}')
    if name in ("plain.TextGrid", "café ə.TextGrid"):  # written as they are, nothing escaped
        assert r.parameters == f'{{"path":"{path}","n_tiers":3}}'
    if "\u0301" in name:
        assert "e\u0301te\u0301" in r.parameters  # combining marks are written as they are


PEER_READS_EMPTY = """
import sys
import parselmouth
from parselmouth.praat import call
grid = parselmouth.read(sys.argv[1])
print(call(grid, "Get number of tiers"), call(grid, "Get start time"), call(grid, "Get end time"))
"""


@pytest.mark.parametrize("tiers", [[], [("f0", "continuous_numeric")]], ids=["no tiers", "a dense tier only"])
def test_a_document_without_tiers_reads_in_every_peer(project, bundle, tmp_path, tiers):
    for name, kind in tiers:
        project.add_tier(bundle, name, kind)
    out = tmp_path / "empty.TextGrid"
    project.export_textgrid(bundle, out)
    # tgt keeps no span of its own (it takes the tiers'): its reading holds no tier.
    assert tgt.io.read_textgrid(str(out), encoding="utf-8").tiers == []
    doc = praatio_tg.openTextgrid(str(out), includeEmptyIntervals=True)
    assert (list(doc.tiers), doc.minTimestamp, doc.maxTimestamp) == ([], 0, 2)
    # Praat is run apart, in parselmouth and as the program: a reader that crashes on the file
    # fails the test instead of taking the test process with it.
    read = subprocess.run([sys.executable, "-c", PEER_READS_EMPTY, str(out)], capture_output=True, text=True,
                          timeout=60)
    assert (read.returncode, read.stdout.split()) == (0, ["0", "0.0", "2.0"]), read.stderr
    script = tmp_path / "count.praat"
    script.write_text('form f\n  sentence src\nendform\nRead from file: src$\nn = Get number of tiers\nwriteInfoLine: n\n')
    counted = subprocess.run(["praat", "--run", str(script), str(out)], capture_output=True, text=True, timeout=60)
    assert (counted.returncode, counted.stdout.strip()) == (0, "0"), counted.stderr
    # And in vonel: no tiers, nothing added to the bundle it is imported into.
    other = make_bundle(project, tmp_path, "other")
    assert project.import_textgrid(out, other) == [] and project.tiers(other) == []


def test_import_of_a_file_without_tiers(project, bundle, tmp_path):
    path = tmp_path / "none.TextGrid"
    path.write_text('File type = "ooTextFile"\nObject class = "TextGrid"\n\nxmin = 0\nxmax = 1\n'
                    "tiers? <absent>\n")
    assert project.import_textgrid(path, bundle) == []
    [r] = project.processing_runs(bundle)
    assert r.parameters == f'{{"path":"{path}","n_tiers":0}}' and r.output_tier_ids is None
    assert project.tiers(bundle) == []
