"""Exports to a caller's path never land on the project's own files: the database and its journals,
project.toml, the lock, the migration backups, a recording or a sidecar that a row names, whatever
the spelling of the path; nor does a package take the place of the project's root or of a folder
under signals/. The refusal names the path and comes before anything is written."""
import os

import numpy as np
import pytest

import vonel
from corpus_support import add_bundle, files_under


@pytest.fixture
def project(tmp_path):
    """One bundle with an interval, a written dense tier and an assignment of annotator ana; a
    migration backup and one set aside from its name; an empty folder where bundle 7's sidecars
    would go."""
    p = vonel.new_project(tmp_path / "proj", "p")
    b = add_bundle(p, tmp_path)
    p.add_interval(p.add_tier(b, "words", "interval"), 0.0, 0.05, label="a")
    p.write_continuous_numeric(p.add_tier(b, "f0", "continuous_numeric"), np.array([1.0, 2.0]), 10.0)
    p.add_assignment(p.add_target(b, 0.0, 0.05, "words"), "ana")
    for backup in ("corpus.db.bak.3", "corpus.db.bak.3.earlier-1"):
        with open(os.path.join(p.root, backup), "wb") as f:
            f.write(b"SQLite format 3\0 a backup of version 3")
    os.mkdir(os.path.join(p.root, "signals", "derived", "bundle_7"))
    return p


OWN_FILES = {
    "database": "corpus.db",
    "rollback journal": "corpus.db-journal",
    "write-ahead log": "corpus.db-wal",
    "shared memory": "corpus.db-shm",
    "project.toml": "project.toml",
    "lock": ".vonel-lock",
    "recording": "signals/original/b.wav",
    "sidecar": "signals/derived/bundle_1/f0.parquet",
    "migration backup": "corpus.db.bak.3",
    "backup set aside": "corpus.db.bak.3.earlier-1",
    "backup not taken yet": "corpus.db.bak.9",
    # Where names are compared without case, this would be the log that SQLite reads next.
    "write-ahead log in capitals, not there yet": "CORPUS.DB-WAL",
}

EXPORTS = {
    "TextGrid": lambda p, path: p.export_textgrid(1, path),
    "EAF": lambda p, path: p.export_eaf(1, path),
    "annotator package": lambda p, path: p.export_annotator_package("ana", path),
}


def refused(project, export, path, what="write over a file"):
    root = project.root
    before = files_under(root)
    with pytest.raises(RuntimeError) as e:
        EXPORTS[export](project, path)
    assert str(e.value) == f"corpus error: export would {what} of the project: {path}"
    assert files_under(root) == before
    # The project still reads and writes.
    assert project.load_audio(1).n_frames == 1600
    assert list(project.read_continuous_numeric(2)) == [1.0, 2.0]
    project.add_speaker("s")


@pytest.mark.parametrize("export", EXPORTS)
@pytest.mark.parametrize("own", OWN_FILES)
def test_an_export_onto_a_file_of_the_project_is_refused(project, own, export):
    refused(project, export, os.path.join(project.root, OWN_FILES[own]))


def doubled(root, relative, tmp_path):
    return root + "//" + relative.replace("/", "//")


def through_parent(root, relative, tmp_path):
    return os.path.join(root, "signals", "..", relative)


def link_to_it(root, relative, tmp_path):
    os.symlink(os.path.join(root, relative), tmp_path / "out.export")
    return str(tmp_path / "out.export")


def linked_folder(root, relative, tmp_path):
    os.symlink(root, tmp_path / "elsewhere")
    return os.path.join(tmp_path, "elsewhere", relative)


def relative_to_the_working_directory(root, relative, tmp_path):
    os.chdir(root)
    return relative


SPELLINGS = [doubled, through_parent, link_to_it, linked_folder, relative_to_the_working_directory]
# A link to a file that does not exist (the write-ahead log here) is replaced itself, never written
# through: nothing to refuse there.
SPELLED = [pytest.param(spelling, own, id=f"{spelling.__name__}-{own}")
           for spelling in SPELLINGS
           for own in ("database", "write-ahead log", "recording", "sidecar", "migration backup", "backup set aside")
           if (spelling, own) != (link_to_it, "write-ahead log")]


@pytest.mark.parametrize("export", ["TextGrid", "EAF"])
@pytest.mark.parametrize("spelling, own", SPELLED)
def test_another_spelling_of_the_path_is_refused_too(project, tmp_path, monkeypatch, spelling, own, export):
    monkeypatch.chdir(tmp_path)  # restored after the test, whatever a spelling does
    refused(project, export, spelling(project.root, OWN_FILES[own], tmp_path))


# Folders a package may not take the place of: the root, and signals/ with every folder in it, be it
# full, empty or not there yet.
OWN_FOLDERS = {
    "root": ".",
    "signals": "signals",
    "sidecars": "signals/derived",
    "an empty folder of sidecars": "signals/derived/bundle_7",
    "a new folder of sidecars": "signals/derived/bundle_8",
    "a new folder among the recordings": "signals/original/package",
}
# A link to a folder that is not there yet is replaced itself: nothing to refuse there.
FOLDERS_SPELLED = [pytest.param(spelling, own, id=f"{spelling.__name__}-{own}")
                   for spelling in [lambda root, relative, tmp_path: os.path.join(root, relative), *SPELLINGS]
                   for own in OWN_FOLDERS
                   if not (spelling is link_to_it and own.startswith("a new"))]


@pytest.mark.parametrize("spelling, own", FOLDERS_SPELLED)
def test_a_package_never_takes_the_place_of_a_folder_of_the_project(project, tmp_path, monkeypatch, spelling,
                                                                    own):
    monkeypatch.chdir(tmp_path)
    refused(project, "annotator package", spelling(project.root, OWN_FOLDERS[own], tmp_path),
            what="write into a folder")
    assert os.listdir(os.path.join(project.root, "signals", "derived", "bundle_7")) == []


def test_files_of_the_project_that_no_row_names_are_written(project):
    # Praat users keep a TextGrid beside its recording; the project's exports/ holds packages too.
    for path in (os.path.join(project.root, "exports", "b.TextGrid"),
                 os.path.join(project.root, "signals", "original", "notes.TextGrid"),
                 os.path.join(project.root, "b.TextGrid")):
        project.export_textgrid(1, path)
        assert open(path).read().startswith('File type = "ooTextFile"')
    project.export_eaf(1, os.path.join(project.root, "signals", "original", "b.eaf"))
    project.export_annotator_package("ana", os.path.join(project.root, "exports", "ana"))
    assert os.path.isfile(os.path.join(project.root, "exports", "ana", "vonel_export.json"))


@pytest.mark.parametrize("export", ["TextGrid", "EAF"])
def test_a_link_at_the_destination_is_replaced_never_written_through(project, tmp_path, export):
    # The name is what the export writes; where a link there led is left as it was.
    (tmp_path / "kept.txt").write_bytes(b"kept")
    os.symlink(tmp_path / "kept.txt", tmp_path / "out.export")
    EXPORTS[export](project, str(tmp_path / "out.export"))
    assert (tmp_path / "kept.txt").read_bytes() == b"kept"
    assert not os.path.islink(tmp_path / "out.export")
    assert (tmp_path / "out.export").read_bytes().startswith(b"File type" if export == "TextGrid" else b"<?xml")
