"""EAF export and import of a bundle: what pympi makes of our files, what we make of pympi's, the
round trip, the processing run of an import and exports that refuse (the imports that fail whole
are in test_exchange_contract.py, with the other formats')."""
import json
import shutil

import pympi
import pytest

import vonel
from corpus_support import add_bundle, bundle, project  # noqa: F401
from exchange_support import EAF_GOOD as GOOD, SYM, ann, eaf_text, ref

# Labels that need care: markup characters, blanks at either end, line breaks, tabs, non-ASCII.
TRICKY = ['a < b & c > "d" \'e\'', "  padded  ", "two\nlines", "cr\r\nlf", "tab\there", "é ə 🎵", ""]


def fill_bundle(project, bundle, labels=TRICKY):
    """words (intervals with extras), tones (points), syll (child of words), refs (references
    under words), loose (references without parent), f0 (dense) and on_f0 (child of f0)."""
    words = project.add_tier(bundle, "words", "interval")
    for k, label in enumerate(labels):
        project.add_interval(words, (100 + 300 * k) / 1000, (300 + 300 * k) / 1000, label=label,
                             extra='{"k":%d,"s":"}{"}' % k if k % 2 else None)
    tones = project.add_tier(bundle, "tones", "point")
    for k, label in enumerate(labels):
        project.add_point(tones, (150 + 300 * k) / 1000, label=label)
    syll = project.add_tier(bundle, "syll", "interval", parent_id=words)
    project.add_interval(syll, 0.1, 0.2, label="s1")
    refs = project.add_tier(bundle, "refs", "reference", parent_id=words)
    project.add_reference(refs, "annotation", 3, label="see", extra='{"why":"é"}')
    project.add_reference(refs, "tier", words)
    project.add_reference(refs, "speaker", -7, label="", extra="{}")
    loose = project.add_tier(bundle, "loose", "reference")
    project.add_reference(loose, "bundle", bundle, label="x")
    f0 = project.add_tier(bundle, "f0", "continuous_numeric")
    on_f0 = project.add_tier(bundle, "on_f0", "interval", parent_id=f0)
    project.add_interval(on_f0, 0, 0.05, label="v")
    return words


def ref_values(eaf, tier):
    return [(ref, value) for _, (ref, value, _, _) in sorted(eaf.tiers[tier][1].items(),
                                                             key=lambda kv: int(kv[0][1:]))]


def aligned(eaf, tier):
    """(id, start ms, end ms, value) of a tier's alignable annotations, in id order."""
    rows = [(aid, eaf.timeslots[a], eaf.timeslots[b], value)
            for aid, (a, b, value, _) in eaf.tiers[tier][0].items()]
    return sorted(rows, key=lambda r: int(r[0][1:]))


# ---- export: pympi reads it ---------------------------------------------------------------------

def test_pympi_reads_our_export(project, bundle, tmp_path):
    fill_bundle(project, bundle)
    out = tmp_path / "out.eaf"
    project.export_eaf(bundle, out)
    eaf = pympi.Eaf(str(out))
    # The reference tier without parent hangs under an anchor of its own, written last.
    assert list(eaf.tiers) == ["words", "tones", "syll", "refs", "loose", "on_f0", "loose (anchor)"]
    # The child of a dense tier is written without parent: the file holds no tier of that name.
    assert {t: (eaf.tiers[t][2]["LINGUISTIC_TYPE_REF"], eaf.tiers[t][2].get("PARENT_REF")) for t in eaf.tiers} == {
        "words": ("vonel_alignable", None), "tones": ("vonel_alignable", None),
        "syll": ("vonel_included", "words"), "refs": ("vonel_symbolic", "words"),
        "loose": ("vonel_symbolic", "loose (anchor)"), "on_f0": ("vonel_alignable", None),
        "loose (anchor)": ("vonel_anchor", None)}
    assert {k: (v.get("CONSTRAINTS"), v["TIME_ALIGNABLE"]) for k, v in eaf.linguistic_types.items()} == {
        "vonel_alignable": (None, "true"), "vonel_included": ("Included_In", "true"),
        "vonel_symbolic": ("Symbolic_Association", "false"), "vonel_anchor": (None, "true")}
    assert eaf.media_descriptors == [{"MEDIA_URL": "file:signals/original/b.wav", "MIME_TYPE": "audio/x-wav"}]

    n = len(TRICKY)
    words = [(f"a{k + 1}", 100 + 300 * k, 300 + 300 * k,
              label + (' {json:{"k":%d,"s":"}{"}}' % k if k % 2 else "")) for k, label in enumerate(TRICKY)]
    assert aligned(eaf, "words") == words
    assert aligned(eaf, "tones") == [(f"a{n + k + 1}", 150 + 300 * k, 151 + 300 * k, label)
                                     for k, label in enumerate(TRICKY)]
    assert aligned(eaf, "syll") == [(f"a{2 * n + 1}", 100, 200, "s1")]
    # A reference names the annotation it targets when that is written, else the parent tier's
    # first annotation; each carries its target.
    assert ref_values(eaf, "refs") == [
        ("a3", 'see {json:{"target_kind":"annotation","target_id":3,"extra":{"why":"é"}}}'),
        ("a1", ' {json:{"target_kind":"tier","target_id":%d}}' % project.tiers(bundle)[0].id),
        ("a1", ' {json:{"target_kind":"speaker","target_id":-7,"extra":{}}}')]
    assert ref_values(eaf, "loose") == [(f"a{2 * n + 7}", 'x {json:{"target_kind":"bundle","target_id":%d}}' % bundle)]
    assert sorted(eaf.tiers["refs"][1]) == [f"a{2 * n + 2}", f"a{2 * n + 3}", f"a{2 * n + 4}"]
    # The anchor's one annotation spans the recording (b.wav lasts 0.1 s).
    assert aligned(eaf, "loose (anchor)") == [(f"a{2 * n + 7}", 0, 100, "")]


@pytest.mark.parametrize("seconds, ms", [
    ((0.0005, 1.2345), (1, 1235)),       # halves away from zero
    ((-0.0004, 0.0015), (0, 2)),         # rounds to 0, not below it
    ((2.0004999, 2.0005), (2000, 2001)),
    ((0.2, 0.2004), (200, 201)),         # rounding would end it where it starts
])
def test_export_rounds_to_milliseconds(project, bundle, tmp_path, seconds, ms):
    w = project.add_tier(bundle, "w", "interval")
    project.add_interval(w, *seconds, label="x")
    project.add_interval(w, 5, 6, label="long")  # keeps the tier an interval tier
    project.export_eaf(bundle, tmp_path / "out.eaf")
    assert [a[1:3] for a in aligned(pympi.Eaf(str(tmp_path / "out.eaf")), "w")] == [ms, (5000, 6000)]


# Times that EAF's whole, non-negative milliseconds cannot hold as they are: each export either
# keeps every interval an interval at 1 ms resolution, or refuses naming the tier and the time.
AWKWARD_TIMES = {
    "collapsing end": ([(0.1, 0.2), (0.2, 0.2004)], [], [(0.1, 0.2), (0.2, 0.201)]),
    "lone short interval": ([(0.2, 0.2004)], [],
                            'interval tier "w" holds only intervals of 2 ms or less (the first at 0.2 s), '
                            "which EAF import reads as points"),
    "end of 1e-20 s": ([(0, 1e-20)], [], 'interval tier "w" holds only intervals of 2 ms or less'),
    "two short intervals": ([(0.1, 0.101), (0.3, 0.302)], [], "holds only intervals of 2 ms or less"),
    "start before 0": ([(-0.5, 0.3)], [], 'tier "w" holds the time -0.5 s, before 0, which EAF cannot carry'),
    "point before 0": ([(0.1, 0.2)], [-0.0005], 'tier "p" holds the time -0.0005 s, before 0'),
    "far end": ([(0.5, 1e300)], [], 'tier "w" holds the time 1' + "0" * 300 + " s, beyond the milliseconds"),
    "far point": ([], [1e17], 'tier "p" holds the time 100000000000000000 s, beyond the milliseconds'),
    "far start": ([(-1e300, 1)], [], "before 0"),
}


@pytest.mark.parametrize("case", AWKWARD_TIMES, ids=list(AWKWARD_TIMES))
def test_awkward_times_export_whole_or_not_at_all(project, bundle, tmp_path, case):
    intervals, points, outcome = AWKWARD_TIMES[case]
    w = project.add_tier(bundle, "w", "interval")
    for k, (start, end) in enumerate(intervals):
        project.add_interval(w, start, end, label=f"i{k}")
    if points:
        p = project.add_tier(bundle, "p", "point")
        for k, t in enumerate(points):
            project.add_point(p, t, label=f"p{k}")
    folder = tmp_path / "out"
    folder.mkdir()
    out = folder / "out.eaf"
    if isinstance(outcome, str):
        with pytest.raises(RuntimeError) as e:
            project.export_eaf(bundle, out)
        assert str(e.value).startswith("corpus error: EAF export: ") and outcome in str(e.value)
        assert list(folder.iterdir()) == []
        return
    project.export_eaf(bundle, out)
    eaf = pympi.Eaf(str(out))
    assert all(v >= 0 for v in eaf.timeslots.values())
    ids = project.import_eaf(out, add_bundle(project, tmp_path, "copy"))
    got = [(a.start_seconds, a.end_seconds, a.label) for a in project.intervals(ids[0])]
    assert got == [(start, end, f"i{k}") for k, (start, end) in enumerate(outcome)]


def test_export_tier_selection(project, bundle, tmp_path):
    words = fill_bundle(project, bundle)
    ids = {t.name: t.id for t in project.tiers(bundle)}
    other = project.add_tier(add_bundle(project, tmp_path, "other"), "o", "interval")
    out = tmp_path / "out.eaf"
    # The tier list's order, not the argument's; dense, foreign and unknown ids are ignored; a
    # tier whose parent is left out is written as a top-level tier.
    project.export_eaf(bundle, out, tier_ids=[ids["refs"], ids["f0"], other, 999, ids["syll"], ids["refs"]])
    eaf = pympi.Eaf(str(out))
    assert {t: (eaf.tiers[t][2]["LINGUISTIC_TYPE_REF"], eaf.tiers[t][2].get("PARENT_REF")) for t in eaf.tiers} == {
        "syll": ("vonel_alignable", None), "refs": ("vonel_symbolic", "refs (anchor)"),
        "refs (anchor)": ("vonel_anchor", None)}
    assert aligned(eaf, "syll") == [("a1", 100, 200, "s1")]
    assert [ref for ref, _ in ref_values(eaf, "refs")] == ["a5", "a5", "a5"]

    project.export_eaf(bundle, out, tier_ids=[])
    text = out.read_text()
    assert "<TIER" not in text and "    <TIME_ORDER>\n    </TIME_ORDER>\n" in text
    assert pympi.Eaf(str(out)).tiers == {}
    with pytest.raises(TypeError, match="argument 'tier_ids'"):
        project.export_eaf(bundle, out, tier_ids=str(words))


# Reference tiers in every place one can stand: each REF_ANNOTATION names an annotation of the
# file, in its tier's parent tier, and pympi follows every link down to a time-aligned annotation.
REFERENCE_TIERS = {
    "under a reference parent": ({"ref2": "refs"}, None),
    "under a reference parent, targets in it": ({"ref2": "refs"}, "refs"),
    "without parent": ({"ref2": None}, None),
    "parent left out": ({"ref2": "words"}, None),
    "under an empty interval tier": ({"ref2": "empty"}, None),
    "under an empty reference tier": ({"ref2": "empty_refs"}, None),
    "chain of three under an anchor": ({"r1": None, "r2": "r1", "r3": "r2"}, "r1"),
}


@pytest.mark.parametrize("case", REFERENCE_TIERS, ids=list(REFERENCE_TIERS))
def test_every_reference_names_an_annotation_of_the_file(project, bundle, tmp_path, case):
    parents, target_tier = REFERENCE_TIERS[case]
    ids = {"words": project.add_tier(bundle, "words", "interval")}
    word_ids = [project.add_interval(ids["words"], k, k + 0.5, label=f"w{k}") for k in range(3)]
    ids["refs"] = project.add_tier(bundle, "refs", "reference", parent_id=ids["words"])
    ref_ids = [project.add_reference(ids["refs"], "annotation", w, label=f"g{k}") for k, w in enumerate(word_ids)]
    ids["empty"] = project.add_tier(bundle, "empty", "interval")
    ids["empty_refs"] = project.add_tier(bundle, "empty_refs", "reference", parent_id=ids["words"])
    for name, parent in parents.items():
        ids[name] = project.add_tier(bundle, name, "reference", parent_id=ids[parent] if parent else None)
        targets = {"refs": ref_ids}.get(target_tier, [bundle, bundle])
        for k, target in enumerate(targets[:2]):
            kind = "annotation" if target_tier == "refs" else "bundle"
            project.add_reference(ids[name], kind, target, label=f"{name}{k}")
    out = tmp_path / "out.eaf"
    left_out = {"parent left out": ["words", "refs"]}.get(case, [])
    project.export_eaf(bundle, out, tier_ids=[i for n, i in ids.items() if n not in left_out])
    assert 'ANNOTATION_REF=""' not in out.read_text()

    eaf = pympi.Eaf(str(out))
    for tier, (_, refs, attributes, _) in eaf.tiers.items():
        for aid, (ref, _, _, _) in refs.items():
            assert eaf.annotations[ref] == attributes["PARENT_REF"], (tier, aid, ref)
        if refs:
            spans = eaf.get_ref_annotation_data_for_tier(tier)
            assert len(spans) == len(refs) and all(start < end for start, end, _, _ in spans)
    if target_tier == "refs":  # a reference in a reference tier names the one it targets
        assert [ref for ref, _ in ref_values(eaf, "ref2")] == ["a4", "a5"]

    # Our own import leaves the anchors out: the tiers and their references come back as they were,
    # but for the link to a parent tier that holds nothing to name (it was written as the anchor).
    copy = add_bundle(project, tmp_path, "copy")
    project.import_eaf(out, copy)
    back = {t.name: t for t in project.tiers(copy)}
    names = {t.id: t.name for t in back.values()}
    assert sorted(back) == sorted(n for n in ids if n not in left_out)
    for name, parent in parents.items():
        assert [r.label for r in project.references_for(back[name].id)] == [f"{name}0", f"{name}1"]
        kept = parent not in left_out and not case.startswith("under an empty")
        assert names.get(back[name].parent_id) == (parent if kept else None)


def test_export_refusals_leave_the_file_alone(project, bundle, tmp_path):
    out = tmp_path / "out.eaf"
    out.write_text("before")
    w = project.add_tier(bundle, "w\tv", "interval")
    project.add_interval(w, 0, 1, label="bell \x07")
    with pytest.raises(RuntimeError) as e:
        project.export_eaf(bundle, out)
    assert str(e.value) == ('corpus error: EAF export: tier "w\\tv" holds the control character U+0007, '
                            "which an XML 1.0 file cannot carry")
    assert out.read_text() == "before"
    with pytest.raises(RuntimeError, match="^corpus database error: Query returned no rows$"):
        project.export_eaf(999, out)
    with pytest.raises(OSError):
        project.export_eaf(bundle, tmp_path / "missing" / "out.eaf", tier_ids=[])
    assert out.read_text() == "before"


# ---- import -------------------------------------------------------------------------------------

def pympi_document():
    """A file as pympi writes it: ELAN's default type, a symbolic association, an inclusion, and a
    time subdivision whose middle slot ELAN leaves unaligned."""
    eaf = pympi.Eaf(author="peer")
    eaf.add_linguistic_type("sym", constraints="Symbolic_Association", timealignable=False)
    eaf.add_linguistic_type("inc", constraints="Included_In")
    eaf.add_linguistic_type("sub", constraints="Time_Subdivision")
    eaf.add_tier("words")
    eaf.add_annotation("words", 100, 500, "hello é")
    eaf.add_annotation("words", 500, 900, " padded ")
    eaf.add_tier("marks")
    eaf.add_annotation("marks", 300, 301, "H* {json:{\"conf\":0.5}}")
    eaf.add_annotation("marks", 700, 702, "L")
    eaf.add_tier("mixed")
    eaf.add_annotation("mixed", 0, 1, "short")
    eaf.add_annotation("mixed", 10, 13, "three")
    eaf.add_tier("gloss", ling="sym", parent="words")
    eaf.add_ref_annotation("gloss", "words", 200, "greeting")
    eaf.add_ref_annotation("gloss", "words", 600,
                           'x {json:{ "target_kind" : "tier", "target_id" : 12, "extra" : {"s": "}{"} }}')
    eaf.add_tier("inside", ling="inc", parent="words")
    eaf.add_annotation("inside", 120, 300, "s1")
    eaf.add_tier("parts", ling="sub", parent="words")
    eaf.add_annotation("parts", 100, 200, "p1")
    eaf.add_annotation("parts", 200, 500, "p2")
    # ELAN keeps the boundary between subdivisions as one slot without time.
    (a1, a2), (b1, b2) = ((v[0], v[1]) for v in eaf.tiers["parts"][0].values())
    eaf.tiers["parts"][0]["a%d" % eaf.maxaid] = (a2, b2, "p2", None)
    eaf.timeslots[a2] = None
    del eaf.timeslots[b1]
    return eaf


def imported(project, ids):
    out = []
    for tid in ids:
        t = project.get_tier(tid)
        parent = project.get_tier(t.parent_id).name if t.parent_id else None
        if t.type == "interval":
            rows = [(a.start_seconds, a.end_seconds, a.label, a.extra) for a in project.intervals(tid)]
        elif t.type == "point":
            rows = [(a.time_seconds, a.label, a.extra) for a in project.points(tid)]
        else:
            rows = [(a.target_kind, a.target_id, a.label, a.extra, a.parent_annotation_id)
                    for a in project.references_for(tid)]
        out.append((t.name, t.type, parent, t.cardinality, rows))
    return out


def test_import_of_a_file_written_by_pympi(project, bundle, tmp_path):
    path = tmp_path / "peer.eaf"
    pympi.Elan.to_eaf(str(path), pympi_document())
    ids = project.import_eaf(path, bundle)
    hello = project.intervals(ids[1])[0].id  # the word that the first gloss names
    assert imported(project, ids) == [
        ("default", "interval", None, None, []),  # pympi's own empty tier: nothing to infer points from
        ("words", "interval", None, None, [(0.1, 0.5, "hello é", None), (0.5, 0.9, " padded ", None)]),
        ("marks", "point", None, None, [(0.3, "H*", '{"conf":0.5}'), (0.7, "L", None)]),
        ("mixed", "interval", None, None, [(0, 0.001, "short", None), (0.01, 0.013, "three", None)]),
        ("gloss", "reference", "words", "none", [
            ("annotation", hello, "greeting", None, hello),
            ("tier", 12, "x", '{"s": "}{"}', None)]),
        ("inside", "interval", "words", "none", [(0.12, 0.3, "s1", None)]),
        # The unaligned boundary lies halfway between its aligned neighbours.
        ("parts", "interval", "words", "none", [(0.1, 0.3, "p1", None), (0.3, 0.5, "p2", None)]),
    ]


def glosses(eaf, tier):
    """(word, gloss) of each reference annotation of a tier, by the annotation it names."""
    return sorted((refvalue, value) for _, _, value, refvalue in eaf.get_ref_annotation_data_for_tier(tier))


def test_symbolic_associations_stay_with_their_words(project, bundle, tmp_path):
    eaf = pympi.Eaf(author="peer")
    eaf.add_linguistic_type("sym", constraints="Symbolic_Association", timealignable=False)
    eaf.add_tier("words")
    eaf.add_annotation("words", 100, 500, "hello")
    eaf.add_annotation("words", 600, 900, "world")
    eaf.add_tier("trans", ling="sym", parent="words")
    eaf.add_ref_annotation("trans", "words", 700, "WORLD-gloss")
    eaf.add_ref_annotation("trans", "words", 200, "HELLO-gloss")
    path = tmp_path / "peer.eaf"
    pympi.Elan.to_eaf(str(path), eaf)

    ids = project.import_eaf(path, bundle)
    words, trans = (project.tiers(bundle)[k] for k in (1, 2))
    assert (words.name, trans.name, trans.parent_id) == ("words", "trans", words.id)
    hello, world = project.intervals(words.id)
    assert (hello.label, world.label) == ("hello", "world")
    # Each gloss targets its word, which is its parent annotation too.
    assert [(r.label, r.target_kind, r.target_id, r.parent_annotation_id) for r in project.references_for(trans.id)] == [
        ("WORLD-gloss", "annotation", world.id, world.id), ("HELLO-gloss", "annotation", hello.id, hello.id)]

    # A reference to an exported annotation names it; one to anything else names its parent
    # annotation when it has one, else the parent tier's first annotation as before.
    project.add_reference(trans.id, "speaker", 4, label="by", parent_annotation_id=world.id)
    project.add_reference(trans.id, "annotation", 10**6, label="far")
    out = tmp_path / "out.eaf"
    project.export_eaf(bundle, out)
    back = pympi.Eaf(str(out))
    assert glosses(back, "trans") == [
        ("hello", 'HELLO-gloss {json:{"target_kind":"annotation","target_id":%d}}' % hello.id),
        ("hello", 'far {json:{"target_kind":"annotation","target_id":1000000}}'),
        ("world", 'WORLD-gloss {json:{"target_kind":"annotation","target_id":%d}}' % world.id),
        ("world", 'by {json:{"target_kind":"speaker","target_id":4}}')]
    assert ids == [t.id for t in project.tiers(bundle)]

    # A file as earlier exports wrote it: every reference names the parent tier's first annotation,
    # and its sentinel carries the target. The sentinel decides, as it did.
    earlier = out.read_text(encoding="utf-8").replace('ANNOTATION_REF="a2"', 'ANNOTATION_REF="a1"')
    assert earlier.count('ANNOTATION_REF="a1"') == 4
    out.write_text(earlier, encoding="utf-8")
    other = add_bundle(project, tmp_path, "other")
    project.import_eaf(out, other)
    trans_again = project.tiers(other)[2]
    assert [(r.label, r.target_kind, r.target_id, r.parent_annotation_id) for r in project.references_for(trans_again.id)] == [
        ("WORLD-gloss", "annotation", world.id, None), ("HELLO-gloss", "annotation", hello.id, None),
        ("by", "speaker", 4, None), ("far", "annotation", 10**6, None)]


def test_a_gloss_of_a_morph_of_a_word_keeps_each_link(project, bundle, tmp_path):
    # ELAN's interlinear layout: morphs subdivide words, glosses associate with morphs.
    def ref_ann(aid, ref, value):
        return (f'<ANNOTATION><REF_ANNOTATION ANNOTATION_ID="{aid}" ANNOTATION_REF="{ref}">'
                f"<ANNOTATION_VALUE>{value}</ANNOTATION_VALUE></REF_ANNOTATION></ANNOTATION>")

    words = ann("ts1", "ts2", "undo").replace('"x"', '"w1"') + ann("ts2", "ts3", "it").replace('"x"', '"w2"')
    subd = '<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="subd" CONSTRAINTS="Symbolic_Subdivision"/>'
    path = tmp_path / "igt.eaf"
    path.write_text(eaf_text(
        f'<TIER TIER_ID="words">{words}</TIER>'
        '<TIER TIER_ID="gloss" PARENT_REF="morphs" LINGUISTIC_TYPE_REF="sym">'
        + ref_ann("g1", "m3", "3SG.N") + ref_ann("g2", "m1", "REV") + "</TIER>"
        '<TIER TIER_ID="morphs" PARENT_REF="words" LINGUISTIC_TYPE_REF="subd">'
        + ref_ann("m1", "w1", "un") + ref_ann("m2", "w1", "do") + ref_ann("m3", "w2", "it") + "</TIER>",
        types=subd + SYM), encoding="utf-8")
    words_id, morphs_id, gloss_id = project.import_eaf(path, bundle)
    w1, w2 = (iv.id for iv in project.intervals(words_id))
    un, do, it = project.references_for(morphs_id)
    assert [(r.label, r.target_id, r.parent_annotation_id) for r in (un, do, it)] == [
        ("un", w1, w1), ("do", w1, w1), ("it", w2, w2)]
    assert [(r.label, r.target_kind, r.target_id, r.parent_annotation_id)
            for r in project.references_for(gloss_id)] == [
        ("3SG.N", "annotation", it.id, it.id), ("REV", "annotation", un.id, un.id)]

    out = tmp_path / "out.eaf"
    project.export_eaf(bundle, out)
    eaf = pympi.Eaf(str(out))
    value = {aid: v.split(" {json:")[0] for tier in eaf.tiers.values() for aid, (*_, v, _) in tier[0].items()}
    value.update({aid: v.split(" {json:")[0] for tier in eaf.tiers.values() for aid, (_, v, _, _) in tier[1].items()})
    named = {value[aid]: value[ref] for tier in ("morphs", "gloss") for aid, (ref, *_) in eaf.tiers[tier][1].items()}
    assert named == {"un": "undo", "do": "undo", "it": "it", "3SG.N": "it", "REV": "un"}


def test_round_trip_is_byte_identical(project, bundle, tmp_path):
    fill_bundle(project, bundle)
    project.add_tier(bundle, "no points", "point")
    project.add_tier(bundle, "no refs", "reference")
    for name in ["tab\tname", "a & b", "line\r\nbreak"]:
        project.add_interval(project.add_tier(bundle, name, "interval"), 0, 1, label=name)
    first = tmp_path / "first.eaf"
    project.export_eaf(bundle, first)
    # Into a bundle of another project whose audio has the same name, so the media URL matches.
    (tmp_path / "again").mkdir()
    copy = vonel.new_project(tmp_path / "copy", "c")
    ids = copy.import_eaf(first, add_bundle(copy, tmp_path / "again"))
    second = tmp_path / "second.eaf"
    copy.export_eaf(copy.tiers()[0].bundle_id, second)
    assert second.read_bytes() == first.read_bytes()

    view = {name: rest for name, *rest in imported(copy, ids)}
    original = {name: rest for name, *rest in imported(project, [t.id for t in project.tiers(bundle)])}
    for name in ["words", "tones", "syll", "tab\tname", "a & b", "line\r\nbreak"]:
        (kind, parent, _, rows), (kind0, parent0, _, rows0) = view[name], original[name]
        assert (kind, parent, rows) == (kind0, parent0, rows0), name
    # References keep their targets and extras, not their parent annotations.
    assert view["refs"] == ["reference", "words", "none", [
        ("annotation", 3, "see", '{"why":"é"}', None), ("tier", project.tiers(bundle)[0].id, "", None, None),
        ("speaker", -7, "", "{}", None)]]
    assert view["no points"][0] == "interval" and view["no refs"][0] == "reference"
    assert view["on_f0"][:3] == ["interval", None, None]


@pytest.mark.parametrize("name", ["plain.eaf", "café ə.eaf", 'q"uo\\te\t.eaf', "caf\udce9.eaf"])
def test_import_records_one_run(project, bundle, tmp_path, name):
    # The child comes first in the file; it is created after its parent.
    path = tmp_path / name
    path.write_text(
        '<?xml version="1.0" encoding="UTF-8"?>\n<ANNOTATION_DOCUMENT><TIME_ORDER>'
        '<TIME_SLOT TIME_SLOT_ID="ts1" TIME_VALUE="0"/><TIME_SLOT TIME_SLOT_ID="ts2" TIME_VALUE="10"/></TIME_ORDER>'
        '<TIER TIER_ID="child" PARENT_REF="parent"/><TIER TIER_ID="parent"/><TIER TIER_ID="other"/>'
        "</ANNOTATION_DOCUMENT>", encoding="utf-8", errors="surrogateescape")
    ids = project.import_eaf(path, bundle)
    assert [project.get_tier(i).name for i in ids] == ["parent", "child", "other"]
    [r] = project.processing_runs(bundle)
    assert (r.kind, r.processor_id, r.processor_version, r.status, r.output_tier_ids) == (
        "dsp_algorithm", "vonel.io.eaf.import", vonel.version(), "ok", json.dumps(ids, separators=(",", ":")))
    shown = str(path).encode("utf-8", "surrogateescape").decode("utf-8", "replace")
    assert json.loads(r.parameters) == {"path": shown, "n_tiers": 3}
    assert r.parameters.startswith('{"path":"') and r.parameters.endswith('","n_tiers":3}')


def test_import_of_a_file_without_tiers(project, bundle, tmp_path):
    path = tmp_path / "none.eaf"
    path.write_text("<ANNOTATION_DOCUMENT/>")
    assert project.import_eaf(path, bundle) == []
    [r] = project.processing_runs(bundle)
    assert r.parameters == f'{{"path":"{path}","n_tiers":0}}' and r.output_tier_ids is None


def test_reference_only_tiers_and_sentinels_that_are_not_json(project, bundle, tmp_path):
    # ELAN's symbolic subdivision (words split into morphemes) holds reference annotations only: it
    # comes in as a reference tier, none of them dropped. A sentinel that is not JSON is scanned.
    subd = '<LINGUISTIC_TYPE LINGUISTIC_TYPE_ID="subd" CONSTRAINTS="Symbolic_Subdivision"/>'
    path = tmp_path / "refs.eaf"
    path.write_text(eaf_text(
        GOOD + '<TIER TIER_ID="morphs" PARENT_REF="one" LINGUISTIC_TYPE_REF="subd">' + ref("un") + ref("do")
        + '</TIER><TIER TIER_ID="r" LINGUISTIC_TYPE_REF="sym">'
        + ref('r4 {json:{"target_kind":"speaker","target_id":5abc}}')
        + ref('r5 {json:{"target_kind":"tier","target_id":7,"extra":{"k":[1,}}')
        + "</TIER>", types=subd + SYM))
    ids = project.import_eaf(path, bundle)
    # Each morph names the word it splits: here the first of the two that share the id "x".
    word = project.intervals(ids[0])[0].id
    assert imported(project, ids)[1:] == [
        ("morphs", "reference", "one", "none", [("annotation", word, "un", None, word),
                                                ("annotation", word, "do", None, word)]),
        ("r", "reference", None, None, [("speaker", 5, "r4", None, None), ("tier", 7, "r5", '{"k":[1,}', None)]),
    ]


@pytest.mark.parametrize("extra", ["[1, 2]", '"s"', "5", "-0.5e3", "true", "null", "[]", "{}",
                                   '{ "a" : [1, {"b": "}{ ,"}], "c": {"d": null} }'])
def test_a_reference_extra_of_any_json_kind_comes_back(project, bundle, tmp_path, extra):
    refs = project.add_tier(bundle, "refs", "reference")
    project.add_reference(refs, "speaker", 4, label="x", extra=extra)
    out = tmp_path / "out.eaf"
    project.export_eaf(bundle, out)
    [tier] = project.import_eaf(out, add_bundle(project, tmp_path, "copy"))
    [r] = project.references_for(tier)
    assert (r.target_kind, r.target_id, r.label) == ("speaker", 4, "x")
    assert r.extra is not None and json.loads(r.extra) == json.loads(extra)
