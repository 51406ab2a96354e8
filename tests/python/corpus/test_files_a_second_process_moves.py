"""Exports and deletes while a second process keeps moving the files they act on. An export checks
its destination's folder once and writes through that folder: a link that the other process swaps
in at the name is replaced, never written through, so the database, a recording and the lock stay
whole. A delete removes a row's file through the folder it checked, and a write places a row's file
(a recording, a sidecar) through the folder it reached from the project's root without a link: a
folder swapped for a link to a folder outside the project changes nothing outside."""
import ctypes
import ctypes.util
import hashlib
import os
import shutil
import sqlite3
import subprocess
import sys
import time

import numpy as np
import pytest

import vonel
from corpus_support import add_bundle, execute, files_under, write_wav

# The second process: swaps the link at `name` in `folder` between two targets, each swap one
# rename of a fresh link over the name, until the file `stop` appears.
LINK_SWAPPER = r"""
import os, sys
folder, name, first, second, stop = sys.argv[1:6]
spare = os.path.join(folder, ".swap")
n = 0
while not os.path.exists(stop):
    if os.path.lexists(spare):
        os.unlink(spare)
    os.symlink(first if n % 2 else second, spare)
    os.replace(spare, os.path.join(folder, name))
    n += 1
"""

# The second process: exchanges two entries (a folder and a link to a folder elsewhere) with
# renameat2(RENAME_EXCHANGE), `pause` seconds apart, until the file `stop` appears.
FOLDER_EXCHANGER = r"""
import ctypes, ctypes.util, os, sys, time
a, b, pause, stop = sys.argv[1:5]
libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
while not os.path.exists(stop):
    if libc.renameat2(AT_FDCWD, a.encode(), AT_FDCWD, b.encode(), RENAME_EXCHANGE) != 0:
        raise OSError(ctypes.get_errno(), "renameat2")
    time.sleep(float(pause))
"""


class Running:
    """A second Python process running `code` with `args`, stopped through a file on exit."""

    def __init__(self, code, *args, stop):
        self.stop = stop
        self.process = subprocess.Popen([sys.executable, "-c", code, *map(str, args), str(stop)])

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop.write_bytes(b"")
        assert self.process.wait(timeout=30) == 0


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def wait_for(predicate):
    deadline = time.monotonic() + 10
    while not predicate():
        assert time.monotonic() < deadline
        time.sleep(0.001)


EXPORTS = {
    "TextGrid": lambda p, path: p.export_textgrid(1, path),
    "EAF": lambda p, path: p.export_eaf(1, path),
}
OWN = {"database": "corpus.db", "recording": "signals/original/b.wav", "lock": ".vonel-lock"}


@pytest.mark.parametrize("own", OWN)
@pytest.mark.parametrize("export", EXPORTS)
def test_an_export_to_a_name_swapped_between_links_never_writes_a_file_of_the_project(tmp_path, export, own):
    root = tmp_path / "proj"
    project = vonel.new_project(root, "p")
    add_bundle(project, tmp_path)
    project.add_interval(project.add_tier(1, "words", "interval"), 0.0, 0.05, label="a")
    out = tmp_path / "out"
    out.mkdir()
    free = out / "free.txt"
    free.write_bytes(b"free")
    before = {name: digest(root / relative) for name, relative in OWN.items()}
    refused = 0
    with Running(LINK_SWAPPER, out, "x.export", free, root / OWN[own], stop=tmp_path / "stop"):
        wait_for(lambda: os.path.lexists(out / "x.export"))
        for _ in range(300):
            try:
                EXPORTS[export](project, out / "x.export")
            except RuntimeError as e:  # the check saw the link to the project's file
                assert str(e).startswith("corpus error: export would write over a file of the project: ")
                refused += 1
    assert {name: digest(root / relative) for name, relative in OWN.items()} == before
    assert refused < 300
    # The project still opens whole.
    project.add_speaker("s")
    del project
    reopened = vonel.open_project(root)
    assert reopened.load_audio(1).n_frames == 1600
    con = sqlite3.connect(root / "corpus.db")
    assert con.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
    con.close()


@pytest.fixture
def exchanging(tmp_path):
    """Skips where the system cannot exchange two entries (renameat2 with RENAME_EXCHANGE)."""
    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    works = hasattr(libc, "renameat2")
    if works:
        (tmp_path / "a").mkdir()
        (tmp_path / "b").mkdir()
        works = libc.renameat2(-100, str(tmp_path / "a").encode(), -100, str(tmp_path / "b").encode(), 2) == 0
        os.rmdir(tmp_path / "a")
        os.rmdir(tmp_path / "b")
    if not works:
        pytest.skip("no renameat2 with RENAME_EXCHANGE on this system")


def test_deletes_under_a_folder_swapped_with_a_link_outside_remove_nothing_outside(tmp_path, exchanging):
    root = tmp_path / "proj"
    project = vonel.new_project(root, "p")
    sub, outside = root / "signals" / "original" / "sub", tmp_path / "outside"
    sub.mkdir()
    outside.mkdir()
    names = [f"take_{k:03d}.wav" for k in range(200)]
    for name in names:
        write_wav(sub / name)
        write_wav(outside / name, sample=7)
        execute(root, "INSERT INTO bundle (name, audio_relative_path, sample_rate, channels, n_frames) "
                      "VALUES (?, ?, 16000, 1, 800)", name, f"signals/original/sub/{name}")
    os.symlink(outside, root / "signals" / "original" / "elsewhere")
    ids = [b.id for b in project.bundles()]
    with Running(FOLDER_EXCHANGER, sub, root / "signals" / "original" / "elsewhere", 0, stop=tmp_path / "stop"):
        for bid in ids:
            project.delete_bundle(bid)
    assert project.bundles() == []
    assert sorted(os.listdir(outside)) == names
    # What was removed was removed from the project's own folder.
    real = sub if sub.is_dir() and not sub.is_symlink() else root / "signals" / "original" / "elsewhere"
    assert not real.is_symlink() and set(os.listdir(real)) <= set(names)


def test_packages_whose_folder_is_swapped_with_a_link_into_the_project_never_land_there(tmp_path, exchanging):
    root = tmp_path / "proj"
    project = vonel.new_project(root, "p")
    bundle = add_bundle(project, tmp_path)
    project.add_interval(project.add_tier(bundle, "words", "interval"), 0.0, 0.05, label="a")
    project.add_assignment(project.add_target(bundle, 0.0, 0.05, "words"), "ana")
    (root / "signals" / "derived" / "bundle_1").mkdir()
    out, swap = tmp_path / "out", tmp_path / "swap"
    out.mkdir()
    os.symlink(root / "signals" / "derived" / "bundle_1", swap)
    signals = files_under(root / "signals")
    placed, refused = [], 0
    # Swapped now and then, so that some exports find the folder in place all along.
    with Running(FOLDER_EXCHANGER, out, swap, 0.25, stop=tmp_path / "stop"):
        for k in range(20):
            time.sleep(0.05)
            try:
                project.export_annotator_package("ana", out / f"pkg_{k}")
                placed.append(f"pkg_{k}")
            except (RuntimeError, OSError) as e:
                # The check saw the link into the project; or a file of the package, which SQLite
                # reaches by the folder's path at that moment, was moved away meanwhile.
                refused += str(e).startswith("corpus error: export would write into a folder of the project: ")
    assert files_under(root / "signals") == signals
    real = out if not out.is_symlink() else swap
    # Only whole packages, and no temporary folder left behind.
    assert sorted(os.listdir(real)) == sorted(placed)
    assert all(vonel.open_project(real / name).bundles() for name in placed)


def exchange(a, b):
    libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
    assert libc.renameat2(-100, str(a).encode(), -100, str(b).encode(), 2) == 0


def tree(folder):
    """Every entry under `folder`: its content (None for a folder), its inode and its kind."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            out[os.path.relpath(path, folder)] = (None if os.path.isdir(path) else open(path, "rb").read(),
                                                  st.st_ino, st.st_mode)
    return out


def dense_write(project, tmp_path, k):
    tier = project.add_tier(1, f"f_{k:03d}", "continuous_numeric")
    project.write_continuous_numeric(tier, np.full(4, float(k)), 10.0)


def bundle_add(project, tmp_path, k):
    project.add_bundle(f"b{k}", tmp_path / "sources" / f"take_{k:03d}.wav")


# The folder that the second process keeps exchanging with a link to a folder outside the project,
# the call made 200 times meanwhile, and the names its files take there.
ROW_FILE_WRITES = {
    "dense writes": ("signals/derived/bundle_1", dense_write, "f_{:03d}.parquet"),
    "bundle adds": ("signals/original", bundle_add, "take_{:03d}.wav"),
}


@pytest.mark.parametrize("case", ROW_FILE_WRITES)
def test_row_files_written_while_their_folder_is_swapped_with_a_link_outside_stay_in_the_project(
        tmp_path, exchanging, case):
    folder, write, name = ROW_FILE_WRITES[case]
    root = tmp_path / "proj"
    project = vonel.new_project(root, "p")
    add_bundle(project, tmp_path, "first")
    (root / "signals" / "derived" / "bundle_1").mkdir()
    (tmp_path / "sources").mkdir()
    outside = tmp_path / "outside"
    outside.mkdir()
    for k in range(200):
        write_wav(tmp_path / "sources" / f"take_{k:03d}.wav", sample=k + 1)
        (outside / name.format(k)).write_bytes(b"not the project's")  # same names, to be left alone
    swap = tmp_path / "swap"
    os.symlink(outside, swap)
    before = tree(outside)
    returned = []
    with Running(FOLDER_EXCHANGER, root / folder, swap, 0.001, stop=tmp_path / "stop"):
        for k in range(200):
            try:
                write(project, tmp_path, k)
                returned.append(k)
            except (RuntimeError, OSError):  # refused at a link, or a file of ours moved away meanwhile
                pass
    if os.path.islink(root / folder):
        exchange(root / folder, swap)  # the project's own folder back in its place
    assert tree(outside) == before
    # Every call that returned left its file where its row says, whole.
    if case == "dense writes":
        tiers = {t.name: t.id for t in project.tiers(1)}
        for k in returned:
            assert project.read_continuous_numeric(tiers[f"f_{k:03d}"]).tolist() == [float(k)] * 4
        rows = [project.derived_signal(t) for t in tiers.values()]
        assert sorted(r.relative_path for r in rows if r) == [f"{folder}/{name.format(k)}" for k in returned]
    else:
        bundles = {b.name: b for b in project.bundles()}
        assert sorted(bundles) == sorted(["first"] + [f"b{k}" for k in returned])
        for k in returned:
            assert bundles[f"b{k}"].audio_relative_path == f"{folder}/{name.format(k)}"
            assert (root / folder / name.format(k)).read_bytes() == \
                (tmp_path / "sources" / f"take_{k:03d}.wav").read_bytes()


@pytest.mark.parametrize("write", [
    lambda p, tmp_path, tier: p.write_continuous_numeric(tier, np.ones(3), 10.0),
    lambda p, tmp_path, tier: p.add_bundle("c", write_wav(tmp_path / "c.wav")),
    lambda p, tmp_path, tier: p.add_bundle_split("c", write_wav(tmp_path / "c.wav"), 0.01),
], ids=["dense write", "bundle add", "bundle split"])
def test_a_project_whose_folder_is_gone_takes_no_write_and_makes_nothing(tmp_path, write):
    root = tmp_path / "proj"
    project = vonel.new_project(root, "p")
    bundle = add_bundle(project, tmp_path)
    tier = project.add_tier(bundle, "f0", "continuous_numeric")
    shutil.rmtree(root)
    with pytest.raises((OSError, ValueError), match="No such file or directory"):
        write(project, tmp_path, tier)
    assert not root.exists()
