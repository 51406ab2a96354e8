"""Project.add_bundle of an 8 MB recording (16-bit stereo at 48 kHz, 43.7 s) against the least
that the same work takes by hand: soundfile reads the file's header (the frame count and a bad
file's refusal come from it), shutil copies the file under a temporary name into the project
folder, os.fsync makes the copy reach the disk, os.rename puts it in place and a sync of the
folder makes its name durable, and Python's sqlite3 module inserts the bundle row in a
transaction of its own.

vonel's time is that of add_bundle alone: the bundle is deleted again (file and row) outside the
clock before the next round, so every round adds the same file under the same name. Both sides
write into the same kind of directory on the same disk.

Run: .venv/bin/python bench/bench_add_bundle.py [directory]
(prints both times and vonel/by-hand, target <= 1.15; the files go to a temporary directory under
`directory`, by default the system's; use a directory on a real disk, since the syncs are part of
the work)
"""
import os
import shutil
import sqlite3
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import soundfile as sf

import vonel
from timing import SelfTimed, compare, report

RATE, CHANNELS, FRAMES = 48000, 2, 2 * 1024 * 1024  # 8 MiB of samples


def fsync_path(path, flags=os.O_RDONLY):
    fd = os.open(path, flags)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def by_hand(source, folder, db):
    """Check the header, copy, sync, rename, sync the folder and insert, as a careful script
    without vonel would."""
    info = sf.info(source)
    dest = folder / source.name
    temporary = folder / f".{source.name}.tmp"
    shutil.copyfile(source, temporary)
    fsync_path(temporary)
    os.rename(temporary, dest)
    fsync_path(folder, os.O_RDONLY | os.O_DIRECTORY)
    con = sqlite3.connect(db, isolation_level=None)
    con.execute("BEGIN")
    con.execute("INSERT INTO bundle (name, audio_relative_path, sample_rate, channels, n_frames) "
                "VALUES (?, ?, ?, ?, ?)", ("take", f"signals/original/{source.name}", info.samplerate,
                                           info.channels, info.frames))
    con.execute("COMMIT")
    con.close()
    return dest


def main():
    base = sys.argv[1] if len(sys.argv) > 1 else None
    with tempfile.TemporaryDirectory(dir=base) as d:
        d = Path(d)
        source = d / "take.wav"
        rng = np.random.default_rng(0)
        sf.write(source, (rng.standard_normal((FRAMES, CHANNELS)) * 3000).astype(np.int16), RATE,
                 subtype="PCM_16")
        project = vonel.new_project(d / "proj", "bench")
        # The peer's own project database, so that both commit to a database of the same schema.
        peer_root = d / "peer"
        vonel.new_project(peer_root, "peer")
        peer_db = peer_root / "corpus.db"

        def with_vonel():
            t0 = time.perf_counter()
            bundle = project.add_bundle("take", source)
            elapsed = time.perf_counter() - t0
            project.delete_bundle(bundle)
            return elapsed

        def with_peer():
            t0 = time.perf_counter()
            dest = by_hand(source, peer_root / "signals" / "original", peer_db)
            elapsed = time.perf_counter() - t0
            dest.unlink()
            con = sqlite3.connect(peer_db, isolation_level=None)
            con.execute("DELETE FROM bundle")
            con.close()
            return elapsed

        t_vonel, t_peer = compare(SelfTimed(with_vonel), SelfTimed(with_peer), repeats=9)
        report(f"add_bundle ({source.stat().st_size / 2**20:.1f} MiB)", t_vonel, t_peer, "by-hand", target=1.15)


if __name__ == "__main__":
    main()
