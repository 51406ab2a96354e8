"""What every exchange format keeps, written once as a table over the formats: a file that is
refused (unreadable, or naming rows the database refuses) leaves the project as it was; an import
into a bundle that does not exist changes nothing, and the arguments come in the importers' order;
a file that a mutation breaks imports whole or not at all. The formats' own layouts, peers and round
trips are tested in their files."""
from dataclasses import dataclass

import pytest

from corpus_support import bundle, project  # noqa: F401
from corpus_support import mutated_imports, project_state, refused_import
from exchange_support import EAF_GOOD, SYM, TEXTGRID_GOOD, ann, eaf_text, long_form, ref

TEXTGRID_REFUSALS = {
    "truncated": (long_form(*TEXTGRID_GOOD)[:-40], RuntimeError, "corpus error: TextGrid: unexpected end of input"),
    "wrong header": (long_form(*TEXTGRID_GOOD).replace('"TextGrid"', '"Pitch 1"', 1), RuntimeError,
                     'corpus error: TextGrid: expected Object class="TextGrid", got "Pitch 1"'),
    "UTF-16": (long_form(*TEXTGRID_GOOD).encode("utf-16"), OSError, "stream did not contain valid UTF-8"),
    "number where a string belongs": (long_form(*TEXTGRID_GOOD).replace('name = "two"', "name = 2"), RuntimeError,
                                      "corpus error: TextGrid: expected string, got Number(2.0)"),
    "reversed interval in the third tier": (
        long_form(*TEXTGRID_GOOD, ("three", [(0, 1, ""), (1.5, 1.25, "x")])), RuntimeError,
        "corpus database error: CHECK constraint failed: end_seconds > start_seconds"),
    "label outside a closed vocabulary": (
        long_form(("one", [(0, 1, "a")]), ("closed", [(0, 1, "ok"), (1, 2, "nope")])), RuntimeError,
        'corpus error: label "nope" is not in the closed controlled vocabulary for tier "closed"'),
    "tier name already taken": (
        long_form(("one", [(0, 1, "a")]), ("taken", [(0, 1, "b")])), RuntimeError,
        "corpus database error: UNIQUE constraint failed: tier.bundle_id, tier.name"),
}

EAF_REFUSALS = {
    "truncated": (eaf_text(EAF_GOOD)[:-30], RuntimeError, "corpus error: EAF XML error: "),
    "not XML": ("just a note, not a document", RuntimeError,
                "corpus error: EAF XML error: text outside the root element"),
    "a TextGrid": ('File type = "ooTextFile"\nObject class = "TextGrid"\n', RuntimeError,
                   "corpus error: EAF XML error: text outside the root element"),
    "empty file": ("", RuntimeError, "corpus error: EAF XML error: no root element"),
    "mismatched end tag": (eaf_text(EAF_GOOD).replace("</TIER>", "</TIERS>"), RuntimeError,
                           "corpus error: EAF XML error: Start-end tags mismatch"),
    "UTF-16": (eaf_text(EAF_GOOD).encode("utf-16"), OSError, "stream did not contain valid UTF-8"),
    "missing time slot": (eaf_text(EAF_GOOD + '<TIER TIER_ID="two">' + ann("ts1", "ts7", "c") + "</TIER>"),
                          RuntimeError, 'corpus error: EAF: unresolved TIME_SLOT_REF2 "ts7"'),
    "bad time value": (eaf_text(EAF_GOOD, slots=(("ts1", "0"), ("ts2", "5e2"), ("ts3", "900"))), RuntimeError,
                       "corpus error: EAF: bad TIME_VALUE: invalid digit found in string"),
    "unaligned slot at the end": (eaf_text(EAF_GOOD, slots=(("ts1", "0"), ("ts2", "500"), ("ts3", None))),
                                  RuntimeError, 'corpus error: EAF: TIME_SLOT_REF2 "ts3" names a TIME_SLOT '
                                  "without TIME_VALUE that has no aligned slot on one side, so it has no time"),
    "cycle": (eaf_text('<TIER TIER_ID="a" PARENT_REF="b"/><TIER TIER_ID="b" PARENT_REF="a"/>' + EAF_GOOD),
              RuntimeError, 'corpus error: EAF import: cycle in tier PARENT_REFs at tier "a"'),
    "unknown parent": (eaf_text(EAF_GOOD + '<TIER TIER_ID="c" PARENT_REF="gone"/>'), RuntimeError,
                       'corpus error: EAF import: tier "c" references unknown PARENT_REF "gone"'),
    "reversed interval in the second tier": (
        eaf_text(EAF_GOOD + '<TIER TIER_ID="two">' + ann("ts1", "ts3", "c") + ann("ts3", "ts2", "d") + "</TIER>"),
        RuntimeError,
        "corpus database error: CHECK constraint failed: end_seconds > start_seconds"),
    "target kind outside the five": (
        eaf_text(EAF_GOOD + '<TIER TIER_ID="r" LINGUISTIC_TYPE_REF="sym">'
                 + ref(' {json:{"target_kind":"x","target_id":1}}') + "</TIER>", types=SYM), RuntimeError,
        "corpus database error: CHECK constraint failed: target_kind IN "
        "('bundle', 'session', 'speaker', 'tier', 'annotation')"),
    "label outside a closed vocabulary": (
        eaf_text(EAF_GOOD + '<TIER TIER_ID="closed">' + ann("ts1", "ts2", "ok") + ann("ts2", "ts3", "nope") + "</TIER>"),
        RuntimeError, 'corpus error: label "nope" is not in the closed controlled vocabulary for tier "closed"'),
    "tier name already taken": (eaf_text(EAF_GOOD + '<TIER TIER_ID="taken"/>'), RuntimeError,
                                "corpus database error: UNIQUE constraint failed: tier.bundle_id, tier.name"),
    # One tier cannot keep both kinds; the file is refused before its first tier is written.
    "a tier of both kinds": (eaf_text(EAF_GOOD + '<TIER TIER_ID="mix">' + ann("ts1", "ts2", "a") + ref("b") + "</TIER>"),
                             RuntimeError, 'corpus error: EAF import: tier "mix" holds both time-aligned and '
                             "reference annotations, which one tier cannot keep"),
    "unquoted attribute": (eaf_text(EAF_GOOD).replace('TIER_ID="one"', "TIER_ID=one"), RuntimeError,
                           "corpus error: EAF XML attribute error: Error parsing element attribute at byte "),
    "repeated attribute": (eaf_text(EAF_GOOD).replace('TIER_ID="one"', 'TIER_ID="one" TIER_ID="two"'), RuntimeError,
                           "corpus error: EAF XML attribute error: attribute TIER_ID repeated on element TIER"),
    "elements nested too deep": (eaf_text(EAF_GOOD + "<X>" * 300 + "</X>" * 300), RuntimeError,
                                 "corpus error: EAF XML error: elements nest deeper than 256 levels"),
}


@dataclass
class Format:
    suffix: str
    importer: str  # the Project method: importer(path, bundle_id)
    good: str      # a file that imports
    refusals: dict  # case: (content, error, message)
    exact: bool    # the messages are whole (else their beginning: the XML parser's own text follows)
    mutable: bytes  # a file that the mutations start from
    alphabet: bytes  # what a mutation writes over it


FORMATS = {
    "TextGrid": Format(
        ".TextGrid", "import_textgrid", long_form(*TEXTGRID_GOOD), TEXTGRID_REFUSALS, True,
        long_form(("a", [(0, 0.5, "x"), (0.5, 1, 'q""q'), (1, 2, "")]), ("b", [(0, 2, "é")])).encode(),
        b'0123456789.-"<>[] \nxe'),
    "EAF": Format(
        ".eaf", "import_eaf", eaf_text(EAF_GOOD), EAF_REFUSALS, False,
        eaf_text(EAF_GOOD + '<TIER TIER_ID="c" PARENT_REF="one" LINGUISTIC_TYPE_REF="sym">'
                 + ref(' {json:{"target_kind":"tier","target_id":2}}') + "</TIER>"
                 + '<TIER TIER_ID="p">' + ann("ts2", "ts2", "é &amp; x") + "</TIER>", types=SYM).encode(),
        b'0123456789-"<>/&;= \nxts'),
}
REFUSALS = [(name, case) for name, f in FORMATS.items() for case in f.refusals]


@pytest.mark.parametrize("fmt, case", REFUSALS, ids=[f"{n}: {c}" for n, c in REFUSALS])
def test_refused_import_changes_nothing(project, bundle, tmp_path, fmt, case):
    f = FORMATS[fmt]
    content, error, message = f.refusals[case]
    text = refused_import(project, bundle, tmp_path / f"bad{f.suffix}", content, getattr(project, f.importer), error)
    assert text == message if f.exact else text.startswith(message), text


@pytest.mark.parametrize("fmt", FORMATS)
def test_import_into_a_missing_bundle_changes_nothing(project, bundle, tmp_path, fmt):
    f = FORMATS[fmt]
    do_import = getattr(project, f.importer)
    path = tmp_path / f"ok{f.suffix}"
    path.write_text(f.good)
    before = project_state(project)
    with pytest.raises(RuntimeError, match="^corpus database error: FOREIGN KEY constraint failed$"):
        do_import(path, 999)
    assert project_state(project) == before
    with pytest.raises(TypeError, match="argument 'path'"):
        do_import(bundle, path)  # the exporters' order
    assert do_import(path, bundle) == [t.id for t in project.tiers(bundle)]


@pytest.mark.parametrize("fmt", FORMATS)
def test_mutated_files_import_whole_or_not_at_all(project, bundle, tmp_path, fmt):
    f = FORMATS[fmt]
    assert mutated_imports(project, bundle, tmp_path / f"m{f.suffix}", f.mutable, getattr(project, f.importer),
                           f.alphabet) > 0
