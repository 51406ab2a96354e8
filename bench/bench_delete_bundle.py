"""Project.delete_bundle in a corpus of 20,000 bundles against the same in one of 1,000: removing
one bundle should cost about the same whatever the number of others (target: at most twice).

Each project's bundle rows are written straight into its database (one transaction, before the
project is opened), each with a small WAV file of its own under signals/original/, as add_bundle
would have left them. Every round deletes one more bundle of each project (row and file), the two
projects alternating; a corpus shrinks by one bundle a round, which changes nothing measurable.

Run: .venv/bin/python bench/bench_delete_bundle.py [directory]
(the projects go to a temporary directory under `directory`, by default the system's)
"""
import sqlite3
import sys
import tempfile
import time
import wave
from pathlib import Path

import vonel
from timing import SelfTimed, compare, report

SMALL, LARGE = 1_000, 20_000
ROUNDS = 15


def tiny_wav_bytes(directory):
    path = directory / "tiny.wav"
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(b"\0\0" * 160)
    return path.read_bytes()


def corpus(root, n, content):
    """A project of `n` bundles, each with its own file; returns it opened."""
    created = vonel.new_project(root, f"{n} bundles")
    del created  # gives the lock back: the rows go in through a connection of our own
    rows = []
    for k in range(n):
        relative = f"signals/original/take_{k:05d}.wav"
        (root / relative).write_bytes(content)
        rows.append((f"take {k}", relative))
    con = sqlite3.connect(root / "corpus.db", isolation_level=None)
    con.execute("BEGIN")
    con.executemany("INSERT INTO bundle (name, audio_relative_path, sample_rate, channels, n_frames) "
                    "VALUES (?, ?, 16000, 1, 160)", rows)
    con.execute("COMMIT")
    con.close()
    return vonel.open_project(root)


def deleter(project):
    """One delete_bundle a call, of the next bundle in id order, timed alone."""
    ids = iter([b.id for b in project.bundles()])

    def delete_one():
        bundle = next(ids)
        t0 = time.perf_counter()
        project.delete_bundle(bundle)
        return time.perf_counter() - t0

    return SelfTimed(delete_one)


def main():
    base = sys.argv[1] if len(sys.argv) > 1 else None
    with tempfile.TemporaryDirectory(dir=base) as d:
        d = Path(d)
        content = tiny_wav_bytes(d)
        small = corpus(d / "small", SMALL, content)
        large = corpus(d / "large", LARGE, content)
        t_large, t_small = compare(deleter(large), deleter(small), repeats=ROUNDS)
        report(f"delete_bundle among {LARGE:,}", t_large, t_small, f"among-{SMALL:,}", target=2.0)


if __name__ == "__main__":
    main()
