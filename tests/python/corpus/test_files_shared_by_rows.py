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


def link_beside(root, folder, name, target):
    """`folder`/`name` (a path under `root`) is a symbolic link to `target`, relative to it."""
    os.symlink(target, root / folder / name)


def through_sibling(root, folder, name):
    """A link "alias" beside the folder's last part, leading to it: signals/alias -> original."""
    parent, last = folder.rsplit("/", 1)
    link_beside(root, parent, "alias", last)
    return f"{parent}/alias/{name}"


def through_top(root, folder, name):
    """A link "s" in the top folder leading to that folder itself: signals/s -> ."""
    top, rest = folder.split("/", 1)
    link_beside(root, top, "s", ".")
    return f"{top}/s/{rest}/{name}"


def through_link_to_the_file(root, folder, name):
    link_beside(root, folder, "link-" + name, name)
    return f"{folder}/link-{name}"


# Spellings that no writer of the project stores but older versions, other programs or a hand may
# have: the engine reads nothing by them, and their rows must still go.
ODD_SPELLINGS = {
    "dot in the folders": lambda root, folder, name: folder.replace("/", "/./", 1) + "/" + name,
    "leading dot": lambda root, folder, name: f"./{folder}/{name}",
    "dot before the name": lambda root, folder, name: f"{folder}/./{name}",
    "sibling folder link": through_sibling,
    "link to the top folder": through_top,
    "link to the file": through_link_to_the_file,
    "parent": lambda root, folder, name: f"{folder}/../{folder.rsplit('/', 1)[1]}/{name}",
    "out and back": lambda root, folder, name: f"../{root.name}/{folder}/{name}",
    "absolute": lambda root, folder, name: str(root / folder / name),
}


def bundle_rows(project, root, first, stored):
    """(folder, name, the real row, a row of the same file under `stored`, delete, rows left)."""
    alias = insert_bundle(root, "alias", stored(root, "signals/original", "b.wav"))
    return ("signals/original", "b.wav", first, alias, project.delete_bundle,
            lambda: [b.id for b in project.bundles()])


def sidecar_rows(project, root, first, stored):
    real = project.add_tier(first, "f0", "continuous_numeric")
    project.write_continuous_numeric(real, np.array([1.0, 2.0, 3.0]), 10.0)
    alias = project.add_tier(first, "alias", "continuous_numeric")
    insert_sidecar_row(root, alias, stored(root, "signals/derived/bundle_1", "f0.parquet"))
    return ("signals/derived/bundle_1", "f0.parquet", real, alias, project.delete_tier,
            lambda: [t.id for t in project.tiers(first)])


@pytest.mark.parametrize("first_gone", ["alias", "real"])
@pytest.mark.parametrize("spelling", [*SPELLINGS, *ODD_SPELLINGS])
@pytest.mark.parametrize("rows", [bundle_rows, sidecar_rows], ids=["bundle", "sidecar"])
def test_a_row_under_any_spelling_can_be_deleted_and_the_last_row_takes_the_file(recorded, rows, spelling,
                                                                                 first_gone):
    if spelling == "link to the file" and first_gone == "real":
        pytest.skip("a row reaching the file only through a link of another name is not looked for")
    project, root, first = recorded
    folder, name, real, alias, delete, rows_left = rows(project, root, first,
                                                        {**SPELLINGS, **ODD_SPELLINGS}[spelling])
    file = root / folder / name
    content, listing = file.read_bytes(), sorted(os.listdir(root / folder))
    gone, kept = (alias, real) if first_gone == "alias" else (real, alias)
    delete(gone)
    assert rows_left() == [kept]
    assert file.read_bytes() == content and sorted(os.listdir(root / folder)) == listing
    delete(kept)
    assert rows_left() == [] and not file.exists()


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


@pytest.mark.parametrize("spelling", [*SPELLINGS, *(s for s in ODD_SPELLINGS if s != "link to the file")])
@pytest.mark.parametrize("kind", PLACED)
def test_a_placed_file_never_replaces_one_a_row_names_under_another_spelling(recorded, tmp_path, kind, spelling):
    project, root, first = recorded
    folder, name, lay_file, insert_row, writer, read_back = PLACED[kind]
    (root / folder).mkdir(parents=True, exist_ok=True)
    lay_file(root / folder / name, tmp_path)
    row = insert_row(project, root, {**SPELLINGS, **ODD_SPELLINGS}[spelling](root, folder, name))

    def state():  # the engine reads by none of the odd spellings: their file is looked at directly
        return (read_back(project, row) if spelling in SPELLINGS else None, (root / folder / name).read_bytes())

    before = state()
    listing = sorted(os.listdir(root / folder))
    with pytest.raises(RuntimeError, match="^corpus error: destination already exists: "):
        writer(project, tmp_path)
    assert state() == before
    assert sorted(os.listdir(root / folder)) == listing  # nothing set aside, nothing left over


# A stored path with a NUL after the file's name: the system would stop at the NUL and reach the
# file that the plain row names. Such a row names no file, for reading and for the lookup alike.
def nul_bundle(project, root, first, n):
    return insert_bundle(root, f"nul {n}", "signals/original/b.wav\0.old")


def nul_sidecar(project, root, first, n):
    tier = project.add_tier(first, f"nul {n}", "continuous_numeric")
    insert_sidecar_row(root, tier, "signals/derived/bundle_1/f0.parquet\0")
    return tier


def plain_sidecar(project, first):
    tier = project.add_tier(first, "f0", "continuous_numeric")
    project.write_continuous_numeric(tier, np.array([1.0, 2.0, 3.0]), 10.0)
    return tier


NUL_ROWS = {  # (the plain row, a row with a NUL, read a row, delete a row, the file's folder and name)
    "bundle": (lambda project, first: first, nul_bundle, lambda project, row: project.load_audio(row),
               lambda project: project.delete_bundle, "signals/original", "b.wav"),
    "sidecar": (plain_sidecar, nul_sidecar, lambda project, row: project.read_continuous_numeric(row),
                lambda project: project.delete_tier, "signals/derived", "bundle_1/f0.parquet"),
}


@pytest.mark.parametrize("kind", NUL_ROWS)
def test_a_row_whose_path_holds_a_nul_names_no_file_and_its_delete_removes_none(recorded, kind):
    project, root, first = recorded
    make_plain, insert_nul, read, delete, folder, name = NUL_ROWS[kind]
    plain = make_plain(project, first)
    file = root / folder / name
    content = file.read_bytes()
    nul = insert_nul(project, root, first, 1)
    with pytest.raises(RuntimeError, match=f"^corpus error: path from the database names no file of {folder}/: "):
        read(project, nul)
    delete(project)(nul)
    assert file.read_bytes() == content
    read(project, plain)
    # The other way round: the plain row's file goes with it, since no other row reads it.
    nul = insert_nul(project, root, first, 2)
    delete(project)(plain)
    assert not file.exists()
    with pytest.raises(RuntimeError, match="names no file"):
        read(project, nul)
