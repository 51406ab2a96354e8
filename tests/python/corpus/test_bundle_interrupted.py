"""Adding a bundle when an earlier add was cut short: the row and the copied file appear together,
and whatever a killed process leaves behind (a temporary copy, a copy without its row) never
blocks the retry; a copy without its row is set aside and kept, never overwritten."""
import os
import signal
import subprocess
import sys
import time
import wave

import numpy as np
import pytest

import vonel


def write_wav(path, frames):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes((np.arange(frames) % 3000).astype("<i2").tobytes())
    return path


def files_in(root):
    return sorted(os.listdir(os.path.join(root, "signals", "original")))


def check_rows_and_files_agree(project):
    """Every recording has its row, and every row its recording; files set aside stay besides."""
    root = project.root
    registered = [f for f in files_in(root) if ".unregistered-" not in f]
    assert registered == sorted(os.path.basename(b.audio_relative_path) for b in project.bundles())


def test_a_copy_left_without_its_row_is_set_aside_for_the_retry(tmp_path):
    project = vonel.new_project(tmp_path / "p", "p")
    src = write_wav(tmp_path / "take.wav", 1000)
    orphan = tmp_path / "p" / "signals" / "original" / "take.wav"
    orphan.write_bytes(src.read_bytes()[:100])  # what a process killed before its commit leaves
    bid = project.add_bundle("take", src)
    assert orphan.read_bytes() == src.read_bytes()
    assert project.load_audio(bid).n_frames == 1000
    aside = tmp_path / "p" / "signals" / "original" / "take.unregistered-1.wav"
    assert aside.read_bytes() == src.read_bytes()[:100]  # kept, under a name that says so
    # A file that a row names is still refused.
    with pytest.raises(RuntimeError, match="^corpus error: destination already exists: "):
        project.add_bundle("again", src)
    check_rows_and_files_agree(project)


@pytest.mark.parametrize("left_behind", [False, True])
def test_a_file_name_as_long_as_a_name_may_be_still_gets_its_temporary_copy(tmp_path, left_behind):
    """Also when a killed add left a copy under that name: it is set aside under a name cut to
    fit (at a character boundary), never a refusal that every retry meets again."""
    project = vonel.new_project(tmp_path / "p", "p")
    name = "x" * 51 + "é" * 100 + ".wav"  # 255 bytes
    original = tmp_path / "p" / "signals" / "original"
    if left_behind:
        (original / name).write_bytes(b"left by a killed add")
    project.add_bundle("long", write_wav(tmp_path / name, 100))
    assert [b.audio_relative_path for b in project.bundles()] == ["signals/original/" + name]
    aside = [f for f in os.listdir(original) if f != name]
    assert aside == (["x" * 51 + "é" * 92 + ".unregistered-1.wav"] if left_behind else [])
    if left_behind:
        assert (original / aside[0]).read_bytes() == b"left by a killed add"
    check_rows_and_files_agree(project)


def test_temporary_files_of_dead_processes_go_at_the_next_open(tmp_path):
    vonel.new_project(tmp_path / "p", "p")
    dead = subprocess.Popen([sys.executable, "-c", ""])
    dead.wait()
    originals = tmp_path / "p" / "signals" / "original"
    (originals / f".take.wav.tmp-{dead.pid}-0").write_bytes(b"RIFF")
    (originals / f".take.wav.tmp-{os.getppid()}-3").write_bytes(b"RIFF")  # a live process's: kept
    (originals / f".notes.tmp-{dead.pid}").write_bytes(b"")  # not a name of ours: kept
    elsewhere = [tmp_path / "p" / f".project.toml.tmp-{dead.pid}-1",
                 tmp_path / "p" / "signals" / "derived" / "bundle_1" / f".f0.parquet.tmp-{dead.pid}-2"]
    elsewhere[1].parent.mkdir()
    for leftover in elsewhere:
        leftover.write_bytes(b"x")
    project = vonel.open_project(tmp_path / "p")
    assert files_in(project.root) == [f".notes.tmp-{dead.pid}", f".take.wav.tmp-{os.getppid()}-3"]
    assert [p.exists() for p in elsewhere] == [False, False]


ADD = """
import sys, time, vonel
p = vonel.open_project(sys.argv[1])
print("go", flush=True)
t = time.perf_counter()
p.add_bundle("big", sys.argv[2])
print(time.perf_counter() - t, flush=True)
"""


def test_killed_while_adding_a_bundle_the_retry_succeeds(tmp_path, capfd):
    root = tmp_path / "p"
    vonel.new_project(root, "p")
    src = write_wav(tmp_path / "big.wav", 8_000_000)  # 16 MB: the copy takes a while

    def start():
        child = subprocess.Popen([sys.executable, "-c", ADD, root, src], stdout=subprocess.PIPE, text=True)
        assert child.stdout.readline() == "go\n"
        return child

    # One add that runs to its end tells how long an add takes here; the kills spread over it.
    child = start()
    duration = float(child.stdout.readline())
    assert child.wait(timeout=120) == 0
    vonel.open_project(root).delete_bundle(1)
    for k in range(12):
        child = start()
        time.sleep(duration * k / 10)
        child.send_signal(signal.SIGKILL)
        child.wait(timeout=120)
        project = vonel.open_project(root)  # takes over the dead child's lock
        try:
            bid = project.add_bundle("big", src)
        except RuntimeError as e:
            # The child got as far as its commit: its bundle is there, whole.
            assert str(e).startswith("corpus error: destination already exists"), str(e)
            [b] = project.bundles()
            bid = b.id
        assert project.load_audio(bid).n_frames == 8_000_000
        check_rows_and_files_agree(project)
        project.delete_bundle(bid)
        del project
    capfd.readouterr()
