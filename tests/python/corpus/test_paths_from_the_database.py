"""Paths that a project's database names: a damaged or hostile row cannot make vonel read or remove
a file outside the project or outside its folder (the database, project.toml, the lock, a
folder). Reading by such a row is refused; deleting it removes the row and leaves the file.
Folders of the project that are symbolic links leading out of it are neither written through nor
cleaned."""
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import vonel
from corpus_support import execute, write_wav


# Each case: the stored path, given the file outside the project that it is made to reach.
HOSTILE = {
    "parent": lambda outside, root: "../" + outside.name,
    "parent-inside": lambda outside, root: "signals/../../" + outside.name,
    "absolute": lambda outside, root: str(outside),
    "symlink": lambda outside, root: os.symlink(outside, root / "signals" / "original" / "link.wav")
    or "signals/original/link.wav",
}


@pytest.fixture
def layout(tmp_path):
    root = tmp_path / "proj"
    project = vonel.new_project(root, "p")
    bid = project.add_bundle("b", write_wav(tmp_path / "b.wav"))
    outside = write_wav(tmp_path / "precious.wav")
    return project, root, bid, outside


@pytest.mark.parametrize("case", HOSTILE, ids=list(HOSTILE))
def test_a_bundle_path_leaving_the_project_is_not_read_and_its_file_outlives_the_row(layout, case):
    project, root, bid, outside = layout
    stored = HOSTILE[case](outside, root)
    execute(root, "UPDATE bundle SET audio_relative_path = ? WHERE id = ?", stored, bid)
    with pytest.raises(RuntimeError) as e:
        project.load_audio(bid)
    assert str(e.value) == f'corpus error: path from the database lies outside the project: "{stored}"'
    project.delete_bundle(bid)
    assert project.bundles() == []
    assert outside.exists() and (root / "signals" / "original" / "b.wav").exists()


@pytest.mark.parametrize("case", HOSTILE, ids=list(HOSTILE))
def test_a_sidecar_path_leaving_the_project_is_not_read_and_its_file_outlives_the_row(layout, case):
    project, root, bid, outside = layout
    stored = HOSTILE[case](outside, root)
    tier = project.add_tier(bid, "f0", "continuous_numeric")
    execute(root, "INSERT INTO derived_signal (tier_id, relative_path, n_frames, dtype) VALUES (?, ?, 1, 'f64')",
            tier, stored)
    with pytest.raises(RuntimeError) as e:
        project.read_continuous_numeric(tier)
    assert str(e.value) == f'corpus error: path from the database lies outside the project: "{stored}"'
    project.delete_tier(tier)
    assert outside.exists()
    assert project.tiers(bid) == []
    assert execute(root, "SELECT COUNT(*) FROM derived_signal") == [(0,)]


def test_paths_inside_their_folder_still_work(layout):
    project, root, bid, outside = layout
    os.symlink("b.wav", root / "signals" / "original" / "also.wav")  # a link that stays in the folder
    execute(root, "UPDATE bundle SET audio_relative_path = 'signals/original/also.wav' WHERE id = ?", bid)
    assert project.load_audio(bid).n_frames == 800
    project.delete_bundle(bid)
    assert os.listdir(root / "signals" / "original") == ["b.wav"]


# Rows that name the project's own files and folders: never read by, and left by the row's delete.
OWN_FILES = ["corpus.db", "project.toml", ".vonel-lock", "signals", "signals/original", "signals/derived",
             "signals/original/", "signals/derived/bundle_1", "signals/original/b.wav/.."]


def project_files(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*"))


@pytest.mark.parametrize("stored", OWN_FILES)
def test_a_bundle_row_naming_a_file_outside_its_folder_is_refused(layout, stored):
    project, root, bid, outside = layout
    (root / "signals" / "derived" / "bundle_1").mkdir()
    before = project_files(root)
    execute(root, "UPDATE bundle SET audio_relative_path = ? WHERE id = ?", stored, bid)
    with pytest.raises(RuntimeError, match="^corpus error: path from the database (names no file of "
                                           "signals/original/|lies outside the project): "):
        project.load_audio(bid)
    project.delete_bundle(bid)
    assert project_files(root) == before and project.bundles() == []


@pytest.mark.parametrize("stored", OWN_FILES + ["signals/original/b.wav"])
def test_a_sidecar_row_naming_a_file_outside_its_folder_is_refused(layout, stored):
    project, root, bid, outside = layout
    (root / "signals" / "derived" / "bundle_1").mkdir()
    tier = project.add_tier(bid, "f0", "continuous_numeric")
    execute(root, "INSERT INTO derived_signal (tier_id, relative_path, n_frames, dtype) VALUES (?, ?, 1, 'f64')",
            tier, stored)
    before = project_files(root)
    with pytest.raises(RuntimeError, match="^corpus error: path from the database (names no file of "
                                           "signals/derived/|lies outside the project): "):
        project.read_continuous_numeric(tier)
    project.delete_tier(tier)
    assert project_files(root) == before and project.tiers(bid) == []


# Folders of the project that are symbolic links to a folder outside it: nothing is written there.
def link_out(root, relative, outside_dir):
    target = root / relative
    if target.is_dir():
        shutil.rmtree(target)
    elif target.exists():
        target.unlink()
    os.symlink(outside_dir, target)


def write_sidecar(project, root, bid, source):
    project.write_continuous_numeric(project.add_tier(bid, "f0", "continuous_numeric"), np.ones(2), 10.0)


def split(project, root, bid, source):
    project.add_bundle_split("p", source, 0.1)


def pin(project, root, bid, source):
    project.pin_refdist("norms", "1.0")


SYMLINKED = {
    "sidecar folder": ("signals/derived/bundle_1", write_sidecar, "signals/derived/"),
    "derived folder": ("signals/derived", write_sidecar, "signals/derived/"),
    "recordings, add": ("signals/original", lambda p, r, b, s: p.add_bundle("c", s), "signals/original/"),
    "recordings, split": ("signals/original", split, "signals/original/"),
    "project.toml": ("project.toml", pin, "the project"),
}


@pytest.mark.parametrize("case", SYMLINKED, ids=list(SYMLINKED))
def test_a_folder_linked_outside_the_project_is_not_written_through(layout, tmp_path, case):
    project, root, bid, outside = layout
    relative, write, folder = SYMLINKED[case]
    out = tmp_path / "outside"
    if relative == "project.toml":
        out.write_text((root / "project.toml").read_text())
    else:
        out.mkdir()
    link_out(root, relative, out)
    before = out.read_text() if out.is_file() else sorted(os.listdir(out))
    rows = execute(root, "SELECT (SELECT COUNT(*) FROM bundle), (SELECT COUNT(*) FROM derived_signal)")
    with pytest.raises(RuntimeError, match=f"^corpus error: path of a project file names no file of {folder}: "):
        write(project, root, bid, write_wav(tmp_path / "c.wav"))
    assert (out.read_text() if out.is_file() else sorted(os.listdir(out))) == before
    assert execute(root, "SELECT (SELECT COUNT(*) FROM bundle), (SELECT COUNT(*) FROM derived_signal)") == rows


def test_a_take_is_not_committed_through_a_linked_recordings_folder(layout, tmp_path):
    project, root, bid, outside = layout
    (tmp_path / "outside").mkdir()
    link_out(root, "signals/original", tmp_path / "outside")
    session = vonel.live.start_session(project, name="take")
    session.push_samples_for_tests([0.5] * 100)
    session.stop()
    with pytest.raises(RuntimeError, match="^corpus error: path of a project file names no file of signals/original/"):
        session.commit(project)
    assert os.listdir(tmp_path / "outside") == [] and session.frames_written == 100
    session.discard()


@pytest.mark.parametrize("relative", ["signals/.in_progress", "signals"])
def test_a_take_is_not_recorded_through_a_linked_folder(layout, tmp_path, relative):
    project, root, bid, outside = layout
    out = tmp_path / "outside"
    out.mkdir()
    if relative == "signals":
        shutil.copytree(root / "signals", out, dirs_exist_ok=True)
    link_out(root, relative, out)
    before = sorted(p.relative_to(out) for p in out.rglob("*"))
    with pytest.raises(RuntimeError, match="^corpus error: path of a project file names no file of signals/: "):
        vonel.live.start_session(project, name="take")
    assert sorted(p.relative_to(out) for p in out.rglob("*")) == before


def test_opening_a_project_cleans_no_linked_folder(layout, tmp_path):
    project, root, bid, outside = layout
    del project
    dead = subprocess.Popen([sys.executable, "-c", ""])
    dead.wait()
    out = tmp_path / "outside"
    out.mkdir()
    leftover = out / f".x.parquet.tmp-{dead.pid}-0"
    leftover.write_bytes(b"not ours")
    (root / "signals" / "derived").mkdir(exist_ok=True)
    os.symlink(out, root / "signals" / "derived" / "bundle_1")
    os.symlink(out, root / "recipes")
    vonel.open_project(root)
    assert leftover.exists()
