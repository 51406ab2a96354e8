"""A file that two rows name, one of them through another spelling of its path (doubled
separators, a folder linked to itself; sidecar paths need not even differ): deleting one row leaves
the file to the other, and a file placed for a new row never replaces one that a row names. The
rows are written straight into the database, as a damaged or hand-edited one would hold them."""
import os
import shutil

import numpy as np
import pytest

import vonel
from corpus_support import execute, write_wav


def insert_bundle(root, name, stored):
    execute(root, "INSERT INTO bundle (name, audio_relative_path, sample_rate, channels, n_frames) "
                  "VALUES (?, ?, 16000, 1, 800)", name, stored)
    return execute(root, "SELECT id FROM bundle WHERE name = ?", name)[0][0]


def insert_sidecar_row(root, tier, stored):
    execute(root, "INSERT INTO derived_signal (tier_id, relative_path, n_frames, n_dims, sample_rate_hz, dtype) "
                  "VALUES (?, ?, 3, 1, 10.0, 'f64')", tier, stored)


def link_folder_to_itself(root, folder):
    """`folder`/same is a symbolic link to `folder`: a path through it stays inside the folder."""
    os.symlink(".", root / folder / "same")
    return "same"


# Another spelling of "<folder>/<name>", given the project root (some need a link made first).
SPELLINGS = {
    "doubled at the folder": lambda root, folder, name: folder.replace("/", "//", 1) + "/" + name,
    "doubled before the name": lambda root, folder, name: folder + "//" + name,
    "folder linked to itself": lambda root, folder, name: f"{folder}/{link_folder_to_itself(root, folder)}/{name}",
}


@pytest.fixture
def recorded(tmp_path):
    root = tmp_path / "proj"
    project = vonel.new_project(root, "p")
    first = project.add_bundle("first", write_wav(tmp_path / "b.wav"))
    return project, root, first


@pytest.mark.parametrize("spelling", SPELLINGS)
def test_deleting_a_bundle_leaves_the_recording_another_bundle_names(recorded, spelling):
    project, root, first = recorded
    stored = SPELLINGS[spelling](root, "signals/original", "b.wav")
    other = insert_bundle(root, "other", stored)
    project.delete_bundle(other)
    assert [b.id for b in project.bundles()] == [first]
    assert project.load_audio(first).n_frames == 800
    # The other way round too; the last row to go takes the file with it.
    other = insert_bundle(root, "other", stored)
    project.delete_bundle(first)
    assert project.load_audio(other).n_frames == 800
    project.delete_bundle(other)
    assert not (root / "signals" / "original" / "b.wav").exists()


@pytest.mark.parametrize("spelling", ["same text", *SPELLINGS])
def test_deleting_a_tier_leaves_the_sidecar_another_tier_names(recorded, spelling):
    project, root, first = recorded
    kept = project.add_tier(first, "f0", "continuous_numeric")
    project.write_continuous_numeric(kept, np.array([1.0, 2.0, 3.0]), 10.0)
    folder, name = "signals/derived/bundle_1", "f0.parquet"
    stored = f"{folder}/{name}" if spelling == "same text" else SPELLINGS[spelling](root, folder, name)
    doomed = project.add_tier(first, "copy", "continuous_numeric")
    insert_sidecar_row(root, doomed, stored)
    project.delete_tier(doomed)
    assert [t.id for t in project.tiers(first)] == [kept]
    assert list(project.read_continuous_numeric(kept)) == [1.0, 2.0, 3.0]
    project.delete_tier(kept)
    assert not (root / folder / name).exists()


def sidecar_holding(values, tmp_path):
    """A sidecar file holding `values`, written by a project of its own."""
    helper = vonel.new_project(tmp_path / "helper", "h")
    bundle = helper.add_bundle("h", write_wav(tmp_path / "h.wav"))
    tier = helper.add_tier(bundle, "h", "continuous_numeric")
    helper.write_continuous_numeric(tier, np.array(values), 10.0)
    return helper.dense_path(tier)


# A row that names, through another spelling, a file lying where a writer is about to place one:
# (folder, file name, lay the row's file there, insert the row, the writer, the row's file read back).
PLACED = {
    "recording": ("signals/original", "c.wav",
                  lambda path, tmp_path: write_wav(path, sample=3),
                  lambda project, root, stored: insert_bundle(root, "named", stored),
                  lambda project, tmp_path: project.add_bundle("c", write_wav(tmp_path / "c.wav", sample=2)),
                  lambda project, row: project.load_audio(row).samples.tolist()),
    "sidecar": ("signals/derived/bundle_1", "f0.parquet",
                lambda path, tmp_path: shutil.copyfile(sidecar_holding([7.0, 8.0, 9.0], tmp_path), path),
                lambda project, root, stored: insert_sidecar_row(
                    root, project.add_tier(1, "old", "continuous_numeric"), stored) or project.tiers(1)[-1].id,
                lambda project, tmp_path: project.write_continuous_numeric(
                    project.add_tier(1, "f0", "continuous_numeric"), np.ones(3), 10.0),
                lambda project, row: project.read_continuous_numeric(row).tolist()),
}


@pytest.mark.parametrize("spelling", SPELLINGS)
@pytest.mark.parametrize("kind", PLACED)
def test_a_placed_file_never_replaces_one_a_row_names_under_another_spelling(recorded, tmp_path, kind, spelling):
    project, root, first = recorded
    folder, name, lay_file, insert_row, writer, read_back = PLACED[kind]
    (root / folder).mkdir(parents=True, exist_ok=True)
    lay_file(root / folder / name, tmp_path)
    row = insert_row(project, root, SPELLINGS[spelling](root, folder, name))
    before = read_back(project, row)
    listing = sorted(os.listdir(root / folder))
    with pytest.raises(RuntimeError, match="^corpus error: destination already exists: "):
        writer(project, tmp_path)
    assert read_back(project, row) == before
    assert sorted(os.listdir(root / folder)) == listing  # nothing set aside, nothing left over
