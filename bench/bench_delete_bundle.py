"""Project.delete_bundle in a corpus of 20,000 bundles against the same in one of 1,000: removing
one bundle should cost about the same whatever the number of others (target: at most twice).
Project.delete_tier is timed the same way, with the same target: every bundle has a dense tier
"f0" whose sidecar is f0.parquet in the bundle's own folder, so every other sidecar row ends in
the file name of the one removed, and the lookup of the rows that may name that file must not
grow with them.

Each project's rows are written straight into its database (one transaction, before the project
is opened), each bundle with a small WAV file of its own under signals/original/ and its sidecar
file under signals/derived/bundle_<id>/, as the engine would have left them. Every round deletes
one more bundle (or tier, from the other end) of each project, rows and file, the two projects
alternating; a corpus shrinks by one a round, which changes nothing measurable.

Run: .venv/bin/python bench/bench_delete_bundle.py [directory]
(the projects go to a temporary directory under `directory`, by default the system's)
"""
import sqlite3
import sys
import tempfile
import time
from pathlib import Path

import vonel
from bench_support import write_silent_wav
from timing import SelfTimed, compare, report

SMALL, LARGE = 1_000, 20_000
ROUNDS = 15


def corpus(root, n, content):
    """A project of `n` bundles (ids 1 to n), each with its own file and a dense tier "f0" (the same
    id) with its own sidecar file; returns it opened."""
    created = vonel.new_project(root, f"{n} bundles")
    del created  # gives the lock back: the rows go in through a connection of our own
    bundles, sidecars = [], []
    for k in range(1, n + 1):
        recording, sidecar = f"signals/original/take_{k:05d}.wav", f"signals/derived/bundle_{k}/f0.parquet"
        (root / recording).write_bytes(content)
        (root / sidecar).parent.mkdir()
        (root / sidecar).write_bytes(b"not read")
        bundles.append((k, f"take {k}", recording))
        sidecars.append((k, sidecar))
    con = sqlite3.connect(root / "corpus.db", isolation_level=None)
    con.execute("BEGIN")
    con.executemany("INSERT INTO bundle (id, name, audio_relative_path, sample_rate, channels, n_frames) "
                    "VALUES (?, ?, ?, 16000, 1, 160)", bundles)
    con.executemany("INSERT INTO tier (id, bundle_id, name, type) VALUES (?1, ?1, 'f0', 'continuous_numeric')",
                    [(k,) for k, _ in sidecars])
    con.executemany("INSERT INTO derived_signal (tier_id, relative_path, n_frames, sample_rate_hz, dtype) "
                    "VALUES (?, ?, 1, 100.0, 'f64')", sidecars)
    con.execute("COMMIT")
    con.close()
    return vonel.open_project(root)


def deleter(delete, ids):
    """One `delete` a call, of the next of `ids`, timed alone."""
    ids = iter(ids)

    def delete_one():
        row = next(ids)
        t0 = time.perf_counter()
        delete(row)
        return time.perf_counter() - t0

    return SelfTimed(delete_one)


def main():
    base = sys.argv[1] if len(sys.argv) > 1 else None
    with tempfile.TemporaryDirectory(dir=base) as d:
        d = Path(d)
        content = write_silent_wav(d / "tiny.wav", 0.01).read_bytes()
        small = corpus(d / "small", SMALL, content)
        large = corpus(d / "large", LARGE, content)
        t_large, t_small = compare(deleter(large.delete_bundle, range(1, LARGE + 1)),
                                   deleter(small.delete_bundle, range(1, SMALL + 1)), repeats=ROUNDS)
        report(f"delete_bundle among {LARGE:,}", t_large, t_small, f"among-{SMALL:,}", target=2.0)
        t_large, t_small = compare(deleter(large.delete_tier, range(LARGE, 0, -1)),
                                   deleter(small.delete_tier, range(SMALL, 0, -1)), repeats=ROUNDS)
        report(f"delete_tier among {LARGE:,}", t_large, t_small, f"among-{SMALL:,}", target=2.0)


if __name__ == "__main__":
    main()
