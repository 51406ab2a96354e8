"""The store of reference distributions: listing, lookup, queries, installation and the scaffold,
with the manifests they read and write."""
import os
import re
import sys

import pytest

from refdist_support import store, write_dist  # noqa: F401
from vonel._native import refdist

PREFIX = "reference-distribution error: "


def ids(dists):
    return [(d.id, d.version) for d in dists]


def refused(source, store, match):
    with pytest.raises(ValueError, match=re.escape(PREFIX) + match):
        refdist.install(str(source), root=str(store))


# ---- listing, get, query ---------------------------------------------------------------------

def test_listing_keeps_valid_distributions_in_byte_order_and_skips_the_rest(tmp_path, store):
    for name, id, version in [("x1", "b", "1"), ("x2", "a", "9.0"), ("x3", "a", "10.0"), ("x4", "B", "1")]:
        write_dist(store / name, id, version)
    write_dist(tmp_path / "elsewhere", "linked", "1")
    os.symlink(tmp_path / "elsewhere", store / "link")  # a link to a directory counts
    (store / "loose.toml").write_text('id = "f"\nversion = "1"\n')
    (store / "empty").mkdir()
    (store / "no_version").mkdir()
    (store / "no_version" / "refdist.toml").write_text('id = "n"\n')
    (store / "broken").mkdir()
    (store / "broken" / "refdist.toml").write_text('id = "x\nversion = 1')
    (store / "latin1").mkdir()
    (store / "latin1" / "refdist.toml").write_bytes(b'id = "\xe9"\nversion = "1"\n')

    listed = refdist.list_all(root=str(store))
    assert ids(listed) == [("B", "1"), ("a", "10.0"), ("a", "9.0"), ("b", "1"), ("linked", "1")]
    assert listed[-1].data_path() is None


def test_a_missing_root_lists_nothing_and_is_not_created(store):
    assert refdist.list_all(root=str(store)) == []
    assert refdist.query(language="en", root=str(store)) == []
    assert refdist.get("a", "1", root=str(store)) is None
    assert refdist.store_root(root=str(store)) == str(store)
    assert not store.exists()


def test_get_matches_id_and_version_exactly(store):
    write_dist(store / "one", "a", "1")
    write_dist(store / "two", "a", "1")  # the same id and version twice: the first listed wins
    assert refdist.get("a", "1", root=str(store)).id == "a"
    assert refdist.get("A", "1", root=str(store)) is None
    assert refdist.get("a", "1.0", root=str(store)) is None
    assert len(refdist.list_all(root=str(store))) == 2


QUERY_STORE = {
    "f": ('[population]\nlanguage = "en"\nvariety = "GenAm"\nsex = ["f", "m"]\nage_band = ["20-29"]\n'
          '[measure]\nparameters = ["F1", "F2"]\nphones = ["iy", "aa"]\n'),
    "norm": ('[population]\nlanguage = "deu"\n'
             '[measure]\nkind = "summary_normative_range"\nparameters = ["F0"]\n'),
    "zone": '[population]\nlanguage = "\u00c9w"\n[measure]\nkind = "target_zone"\n',
    "bare": "",
}


@pytest.mark.parametrize("facets, expected", [
    ({}, ["bare", "f", "norm", "zone"]),
    ({"language": "EN"}, ["f"]),
    ({"language": "e"}, []),                          # whole texts only
    ({"variety": "genam"}, ["f"]),
    ({"sex": "M"}, ["f"]),
    ({"age_band": "20-29"}, ["f"]),
    ({"phone": "IY"}, ["f"]),
    ({"parameter": "f1"}, ["f"]),
    ({"parameter": "F0"}, ["norm"]),                  # never a distribution without parameters
    ({"language": "\u00e9w"}, []),                    # only A to Z fold
    ({"language": "\u00c9W"}, ["zone"]),
    ({"kind": "summary_normative_range"}, ["norm"]),
    ({"kind": "target_zone"}, ["zone"]),
    ({"kind": "observed_distribution"}, ["bare", "f"]),
    ({"kind": "observed_distribution", "sex": "f", "phone": "aa"}, ["f"]),
    ({"kind": "observed_distribution", "sex": "x"}, []),
])
def test_query_facets(store, facets, expected):
    for id, body in QUERY_STORE.items():
        write_dist(store / id, id, "1", body=body)
    assert [d.id for d in refdist.query(**facets, root=str(store))] == expected


@pytest.mark.parametrize("kind", ["Target_Zone", "", "observed"])
def test_query_refuses_a_kind_that_is_not_named_exactly(store, kind):
    with pytest.raises(ValueError) as e:
        refdist.query(kind=kind, root=str(store))
    assert str(e.value) == (f'unknown measure kind "{kind}"; expected observed_distribution | '
                            "summary_normative_range | target_zone")


@pytest.mark.skipif(sys.platform == "darwin", reason="the XDG data directory is where Linux keeps user data")
def test_the_per_user_store_is_created_under_the_data_directory(tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path / "data"))
    root = tmp_path / "data" / "vonel" / "refdist"
    assert refdist.list_all() == []
    assert root.is_dir()
    assert refdist.store_root() == str(root)
    write_dist(tmp_path / "src", "a", "1")
    assert refdist.install(str(tmp_path / "src")).data_path() is None
    assert ids(refdist.list_all()) == [("a", "1")]


# ---- manifests -------------------------------------------------------------------------------

def test_a_manifest_of_id_and_version_alone_takes_every_default(tmp_path, store):
    d = refdist.install(str(write_dist(tmp_path / "src", "a", "1")), root=str(store))
    assert (d.title, d.doi, d.kind, d.parameters, d.units, d.phones, d.language, d.variety, d.sex,
            d.age_band, d.n_speakers, d.authors, d.year, d.bibtex, d.shareability) == (
        "", None, "observed_distribution", [], None, [], None, None, [], [], None, [], None, None, None)
    assert repr(d) == 'RefDist(id="a", version="1", kind="observed_distribution")'


FULL = """
title = "Vowels"
doi = "10.1/x"
license = "CC-BY-4.0"
unknown_top = 3
citation = { authors = ["A, B.", "C, D."], year = 1999, bibtex = "@article{x}" }
[population]
language = "en"
variety = "RP"
sex = ["f"]
age_band = ["adult"]
n_speakers = 12
[measure]
kind = { target_zone = {} }
parameters = ["F1"]
units = "Hz"
phones = ["iy"]
surprise = "ignored"
[privacy]
shareability = "summary_only"
"""


def test_a_full_manifest_reads_every_exposed_field(tmp_path, store):
    d = refdist.install(str(write_dist(tmp_path / "src", "a", "1", body=FULL)), root=str(store))
    assert (d.title, d.doi, d.kind, d.parameters, d.units, d.phones, d.language, d.variety, d.sex,
            d.age_band, d.n_speakers, d.authors, d.year, d.bibtex, d.shareability) == (
        "Vowels", "10.1/x", "target_zone", ["F1"], "Hz", ["iy"], "en", "RP", ["f"], ["adult"], 12,
        ["A, B.", "C, D."], 1999, "@article{x}", "summary_only")


def test_tables_may_be_given_as_arrays_of_their_values(tmp_path, store):
    body = 'population = ["en", "RP", ["f"]]\nmeasure = ["summary_normative_range", ["F0"]]\n'
    d = refdist.install(str(write_dist(tmp_path / "src", "a", "1", body=body)), root=str(store))
    assert (d.language, d.variety, d.sex, d.age_band, d.kind, d.parameters) == (
        "en", "RP", ["f"], [], "summary_normative_range", ["F0"])


@pytest.mark.parametrize("text, fault", [
    ('version = "1"\n', "missing field `id`"),
    ('id = "a"\n', "missing field `version`"),
    ('id = "a"\nversion = 1\n', "invalid type: integer `1`, expected a string"),
    ('id = "a"\nversion = "1"\n[measure]\nkind = "Target_zone"\n',
     "unknown variant `Target_zone`, expected one of `observed_distribution`, `summary_normative_range`, "
     "`target_zone`"),
    ('id = "a"\nversion = "1"\nmeasure = { kind = {} }\n', "expected table with exactly 1 entry, found empty table"),
    ('id = "a"\nversion = "1"\ncitation = "Smith"\n', 'invalid type: string "Smith", expected struct Citation'),
    ('id = "a"\nversion = "1"\n[citation]\nyear = 2147483648\n', "invalid value: integer `2147483648`, expected i32"),
    ('id = "a"\nversion = "1"\n[population]\nn_speakers = -1\n', "invalid value: integer `-1`, expected u64"),
    ('id = "a"\nversion = "1"\n[population]\nsex = "f"\n', 'invalid type: string "f", expected a sequence'),
    ('id = "a"\nversion = "1"\n[privacy]\ncommunity_consent = 1\n', "invalid type: integer `1`, expected a boolean"),
    ('id = "a"\nversion = "1"\nschema = [1, 2, 3, 4]\n', "invalid length 4, expected struct Schema with 3 elements"),
    ('id = "a"\nversion = "1"\nid = "b"\n', ""),  # a TOML fault: the reader's own words
])
def test_invalid_manifests_are_refused_by_install_and_left_out_of_lists(tmp_path, store, text, fault):
    source = tmp_path / "src"
    source.mkdir()
    (source / "refdist.toml").write_text(text)
    refused(source, store, re.escape("invalid refdist.toml: TOML parse error at line ") + r"\d+, column \d+\n(?s:.*)"
            + re.escape(fault) + "$")
    assert not store.exists()
    store.mkdir()
    os.symlink(source, store / "entry")
    assert refdist.list_all(root=str(store)) == []
    store.joinpath("entry").unlink()
    store.rmdir()


# ---- installation ----------------------------------------------------------------------------

def test_install_copies_regular_files_into_id__version(tmp_path, store):
    source = write_dist(tmp_path / "src", "x", "2", data={"F1": [1.0]})
    (source / "notes.txt").write_text("first")
    (source / "sub").mkdir()
    (source / "sub" / "inner.txt").write_text("no")
    os.symlink(source / "notes.txt", source / "link.txt")

    d = refdist.install(str(source), root=str(store))
    dest = store / "x__2"
    assert d.data_path() == str(dest / "data.parquet")
    assert sorted(p.name for p in dest.iterdir()) == ["data.parquet", "notes.txt", "refdist.toml"]
    assert (dest / "refdist.toml").read_bytes() == (source / "refdist.toml").read_bytes()

    # again from a source that changed: its files replace the installed ones, others stay
    (source / "notes.txt").write_text("second")
    (source / "data.parquet").unlink()
    refdist.install(str(source), root=str(store))
    assert (dest / "notes.txt").read_text() == "second"
    assert (dest / "data.parquet").exists()
    assert not [p for p in dest.iterdir() if ".tmp-" in p.name]


def test_install_without_a_manifest_creates_nothing(tmp_path, store):
    (tmp_path / "src").mkdir()
    manifest = tmp_path / "src" / "refdist.toml"
    refused(tmp_path / "src", store, re.escape(f"cannot read {manifest}: No such file or directory (os error 2)"))
    assert not store.exists()


@pytest.mark.parametrize("id, version, what", [
    ("../escaped", "1", 'id "../escaped"'),
    ("{abs}", "1", 'id "{abs}"'),
    ("a", "1/../../escaped", 'version "1/../../escaped"'),
    ("a\0b", "1", 'id "a\\0b"'),
])
def test_install_refuses_ids_and_versions_that_leave_the_store(tmp_path, store, id, version, what):
    outside = tmp_path / "outside"
    id = id.replace("{abs}", str(outside))
    what = what.replace("{abs}", str(outside))
    source = write_dist(tmp_path / "src", id, version)
    refused(source, store, re.escape(f"cannot install a distribution whose {what} would name a directory "
                                     "outside the store"))
    assert not store.exists()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["src"]


def test_installing_a_store_directory_onto_itself_keeps_its_files(tmp_path, store):
    d = refdist.install(str(write_dist(tmp_path / "src", "a", "1", data={"F1": [1.0, 2.0]})), root=str(store))
    installed = store / "a__1"
    before = {p.name: p.read_bytes() for p in installed.iterdir()}
    again = refdist.install(str(installed), root=str(store))
    assert {p.name: p.read_bytes() for p in installed.iterdir()} == before
    assert again.column("F1") == d.column("F1") == [1.0, 2.0]
    # the same through another path to it
    os.symlink(store, tmp_path / "alias")
    refdist.install(str(tmp_path / "alias" / "a__1"), root=str(store))
    assert {p.name: p.read_bytes() for p in installed.iterdir()} == before


# ---- scaffold --------------------------------------------------------------------------------

def test_scaffold_of_the_required_arguments_alone(tmp_path):
    dest = tmp_path / "new"
    d = refdist.scaffold(str(dest), id="a", version="0.1", kind="observed_distribution", columns=["F1"])
    assert (dest / "refdist.toml").read_text() == (
        'id = "a"\nversion = "0.1"\n\n[citation]\n\n[population]\n\n[measure]\nkind = "observed_distribution"\n'
        '\n[privacy]\ncommunity_consent = false\n\n[schema]\ndata_file = "data.parquet"\nshape = "long"\n'
        'columns = ["F1"]\n')
    assert d.title == "" and d.data_path() == str(dest / "data.parquet")
    assert not (dest / "data.parquet").exists()
    template = "# Provenance\n\nTODO: describe the source corpus, sampling, and method.\n"
    assert (dest / "provenance.md").read_text() == template and len(template) == 70
    assert (dest / "LICENSE").read_text() == (
        "SPDX-License-Identifier: LicenseRef-UNSPECIFIED\n\nTODO: replace this stub with the full text of the "
        "LicenseRef-UNSPECIFIED license before submitting to the registry.\n")


def test_scaffold_writes_every_argument_and_reads_back_the_same(tmp_path, store):
    odd = 'quote " backslash \\ tab \t line\nbreak \u00e9\u0301 \x7f end'
    args = dict(id="vowels", version="1.2.0", kind="summary_normative_range", columns=["F1", "sex"],
                parameters=["F1"], data_file="values.parquet", title=odd, doi="10.5/y", license="MIT",
                language="en", variety="RP", sex=["f", "m"], age_band=["20-29"], n_speakers=40, units="Hz",
                phones=["iy"], shareability="raw_samples", min_n_per_subgroup=5, authors=["A, B."],
                year=-44, provenance="  indented\r\n text  \n\n")
    d = refdist.scaffold(str(tmp_path / "new"), **args)
    installed = refdist.install(str(tmp_path / "new"), root=str(store))
    for name in ("id", "version", "kind", "title", "doi", "language", "variety", "sex", "age_band",
                 "n_speakers", "units", "phones", "shareability", "authors", "year", "parameters"):
        assert getattr(installed, name) == getattr(d, name) == args[name], name
    assert installed.data_path() == str(store / "vowels__1.2.0" / "values.parquet")
    assert (tmp_path / "new" / "provenance.md").read_bytes() == b"  indented\r\n text\n"
    assert (tmp_path / "new" / "LICENSE").read_text().count("MIT") == 2


@pytest.mark.parametrize("provenance", ["", " \n\t\u3000", None])
def test_scaffold_writes_the_template_for_a_blank_provenance(tmp_path, provenance):
    refdist.scaffold(str(tmp_path), id="a", version="1", kind="target_zone", columns=[], provenance=provenance)
    assert (tmp_path / "provenance.md").read_text().startswith("# Provenance\n\nTODO")


def test_scaffold_replaces_its_files_and_keeps_the_data(tmp_path):
    for name in ("refdist.toml", "provenance.md", "LICENSE", "data.parquet"):
        (tmp_path / name).write_text("old")
    refdist.scaffold(str(tmp_path), id="a", version="1", kind="target_zone", columns=["F1"], provenance="new")
    assert (tmp_path / "provenance.md").read_text() == "new\n"
    assert (tmp_path / "data.parquet").read_text() == "old"
    assert (tmp_path / "refdist.toml").read_text().startswith('id = "a"')
    assert sorted(p.name for p in tmp_path.iterdir()) == ["LICENSE", "data.parquet", "provenance.md", "refdist.toml"]


@pytest.mark.parametrize("args, error, match", [
    ({"kind": "Observed_distribution"}, ValueError, 'unknown measure kind "Observed_distribution"'),
    ({"columns": "F1"}, TypeError, "argument 'columns': Can't extract `str` to `Vec`"),
    ({"year": 2**31}, OverflowError, None),
    ({"n_speakers": -1}, OverflowError, None),
    ({"sex": ["f", 1]}, TypeError, "argument 'sex': 'int' object cannot be converted to 'PyString'"),
    ({"dest_dir": os.curdir.encode()}, TypeError, "argument 'dest_dir'"),
])
def test_scaffold_refuses_bad_arguments_and_writes_nothing(tmp_path, args, error, match):
    call = dict(dest_dir=str(tmp_path / "new"), id="a", version="1", kind="observed_distribution", columns=["F1"])
    call.update(args)
    with pytest.raises(error, match=match and re.escape(match)):
        refdist.scaffold(call.pop("dest_dir"), **call)
    assert not (tmp_path / "new").exists()


def test_docs_and_no_constructor():
    assert refdist.get.__doc__.endswith("The distribution with this `id` and `version`, or `None`.")
    assert refdist.RefDist.kind.__doc__ == ("Measure kind: `observed_distribution` | `summary_normative_range`\n"
                                            "| `target_zone`.")
    with pytest.raises(TypeError):
        refdist.RefDist()
