"""Files that count only with their rows, cut short by a kill: a live take committed, a WAV file
split into bundles, an annotator package exported. strace stops the child with SIGKILL at one of
its fdatasync calls (the moments where the database commits); afterwards the project opens, its
database is whole, nothing recorded is lost, and the retry succeeds."""
import glob
import os
import shutil
import sqlite3
import subprocess
import sys
import wave

import numpy as np
import pytest

import vonel
from vonel import live

pytestmark = pytest.mark.skipif(shutil.which("strace") is None, reason="needs strace")

KILL_POINTS = 6  # spread over the operation's fdatasync calls


def strace(script, args, *options):
    return subprocess.run(["strace", "-f", "-qq", *options, "-e", "trace=fdatasync",
                           sys.executable, "-c", script, *map(str, args)],
                          capture_output=True, text=True, timeout=120)


def fdatasync_count(script, args, tmp_path):
    log = tmp_path / "strace.log"
    done = strace(script, args, "-o", log)
    assert done.returncode == 0, done.stderr
    return sum("fdatasync(" in line for line in log.read_text().splitlines())


def kill_points(script, setup, tmp_path):
    """The fdatasync numbers at which to kill the operation: those past what the child does before
    it (the same child told to skip it), a handful spread evenly up to the last one."""
    before = fdatasync_count(script, setup(tmp_path / "count", "skip"), tmp_path)
    total = fdatasync_count(script, setup(tmp_path / "count2", "run"), tmp_path)
    assert total > before
    return sorted({before + 1 + round(k * (total - before - 1) / (KILL_POINTS - 1)) for k in range(KILL_POINTS)})


def killed_at(n, script, args):
    """Runs the child until its n-th fdatasync, where it is killed; returns its standard output."""
    done = strace(script, args, "-o", "/dev/null", "-e", f"inject=fdatasync:signal=SIGKILL:when={n}")
    assert done.returncode != 0, "the child was not killed"
    return done.stdout


def check_database(root):
    con = sqlite3.connect(os.path.join(root, "corpus.db"))
    try:
        assert con.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
        assert con.execute("PRAGMA foreign_key_check").fetchall() == []
    finally:
        con.close()


def frames_of(path):
    return vonel.load_wav(path).n_frames


# ---- a live take -------------------------------------------------------------------------------

TAKE = """
import sys, vonel
from vonel import live
project = vonel.open_project(sys.argv[1])
session = live.start_session(project, name="take")
session.push_samples_for_tests([0.25] * 8000)
session.stop()
print("stopped", flush=True)
if sys.argv[2] == "run":
    session.commit(project)
"""


def take_setup(root, mode):
    vonel.new_project(root, "p")
    return [root, mode]


def recordings(root):
    """Frame counts of every WAV file the project holds: its recordings (those set aside included)
    and the takes still in progress."""
    paths = glob.glob(os.path.join(root, "signals", "original", "*"))
    paths += glob.glob(os.path.join(root, "signals", ".in_progress", "*", "audio.wav"))
    return sorted(frames_of(p) for p in paths)


def test_a_take_killed_in_its_commit_is_kept_and_the_next_take_commits(tmp_path):
    for n in kill_points(TAKE, take_setup, tmp_path):
        root = tmp_path / f"kill{n}"
        out = killed_at(n, TAKE, take_setup(root, "run"))
        check_database(root)
        project = vonel.open_project(root)
        if "stopped" in out:
            assert 8000 in recordings(root), f"killed at fdatasync {n}: the take is lost"
        # The next take under the same name commits, and the first one is still there.
        session = live.start_session(project, name="take")
        session.push_samples_for_tests([0.5] * 3000)
        session.stop()
        bundle_id = session.commit(project)
        assert project.load_audio(bundle_id).n_frames == 3000
        if "stopped" in out:
            assert 8000 in recordings(root), f"killed at fdatasync {n}: the next take replaced the first"
        del project


# ---- a WAV file split into bundles -------------------------------------------------------------

SPLIT = """
import sys, vonel
project = vonel.open_project(sys.argv[1])
if sys.argv[3] == "run":
    project.add_bundle_split("p", sys.argv[2], 0.1)
"""


def split_setup(root, mode):
    vonel.new_project(root, "p")
    source = root.parent / f"{root.name}.wav"
    with wave.open(str(source), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(1000)
        w.writeframes((np.arange(450) * 7).astype("<i2").tobytes())
    return [root, source, mode]


def test_a_split_killed_part_way_leaves_all_pieces_or_none_and_the_retry_succeeds(tmp_path):
    whole = [("p_001", 100), ("p_002", 100), ("p_003", 100), ("p_004", 100), ("p_005", 50)]
    for n in kill_points(SPLIT, split_setup, tmp_path):
        root = tmp_path / f"kill{n}"
        args = split_setup(root, "run")
        killed_at(n, SPLIT, args)
        check_database(root)
        project = vonel.open_project(root)
        if not project.bundles():
            project.add_bundle_split("p", args[1], 0.1)
        assert [(b.name, b.n_frames) for b in project.bundles()] == whole, f"killed at fdatasync {n}"
        joined = np.concatenate([project.load_audio(b.id).samples for b in project.bundles()])
        np.testing.assert_array_equal(joined, vonel.load_wav(args[1]).samples)
        del project


# ---- an annotator package ----------------------------------------------------------------------

EXPORT = """
import sys, vonel
project = vonel.open_project(sys.argv[1])
if sys.argv[3] == "run":
    project.export_annotator_package("ana", sys.argv[2])
"""


def export_setup(root, mode):
    project = vonel.new_project(root, "src")
    for name in "ab":
        source = root.parent / f"{root.name}-{name}.wav"
        with wave.open(str(source), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(16000)
            w.writeframes(bytes(3200))
        bundle = project.add_bundle(name, source)
        tier = project.add_tier(bundle, "words", "interval")
        for k in range(3):
            project.add_interval(tier, k * 0.01, k * 0.01 + 0.01, label=f"w{k}")
        project.add_assignment(project.add_target(bundle, 0.0, 0.05, "words"), "ana")
    return [root, root.parent / f"{root.name}-package", mode]


def test_an_export_killed_part_way_leaves_no_half_package_and_the_retry_succeeds(tmp_path):
    for n in kill_points(EXPORT, export_setup, tmp_path):
        root = tmp_path / f"kill{n}"
        args = export_setup(root, "run")
        package = args[1]
        killed_at(n, EXPORT, args)
        check_database(root)
        project = vonel.open_project(root)
        if package.exists():
            assert (package / "vonel_export.json").exists(), f"killed at fdatasync {n}: half a package"
            shutil.rmtree(package)
        summary = project.export_annotator_package("ana", package)
        assert (summary.bundles, summary.targets, summary.assignments) == (2, 2, 2)
        check_database(package)
        assert [b.name for b in vonel.open_project(package).bundles()] == ["a", "b"]
        assert [p for p in os.listdir(tmp_path) if ".tmp-" in p] == []  # leftovers of the dead child
        del project
