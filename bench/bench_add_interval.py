"""Project.add_interval against the bare INSERT run by Python's sqlite3 module.

Both write to copies of the same project database (same schema, triggers and audit log), with the
same connection settings (foreign keys on, 5000 ms busy timeout, every statement committing on its
own). vonel's call also reads the tier, checks the cardinality and looks up the rubric for the
label; the peer runs only the INSERT.

The two sides run interleaved in blocks of 1000 calls, the order swapping every block, so that a
slow spell of the machine hits both alike; each side's time is the sum of its blocks.

Run: .venv/bin/python bench/bench_add_interval.py [n] [directory]
(default n = 100000; prints the per-call times and vonel/sqlite3; target <= 1.3)

The databases go to /dev/shm when it exists, so that the per-call cost of the two libraries is
measured rather than the disk's: on a disk every statement's commit waits for fsync, which then
dominates both sides (give a directory on disk as the second argument to see that case).
"""
import os
import shutil
import sqlite3
import sys
import tempfile
import time
from pathlib import Path

import vonel
from bench_support import add_silent_bundle
from timing import report

INSERT = ("INSERT INTO annotation_interval (tier_id, start_seconds, end_seconds, label, "
          "parent_annotation_id, status, note, processing_run_id, extra) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) RETURNING id")


def make_project(root, scratch):
    project = vonel.new_project(root, "bench")
    return project.add_tier(add_silent_bundle(project, scratch), "words", "interval")


BLOCK = 1000


def interleaved(root_vonel, db_peer, tier, n):
    """(vonel seconds, sqlite3 seconds) for n calls each, run in alternating blocks."""
    project = vonel.open_project(root_vonel)
    add = project.add_interval
    con = sqlite3.connect(db_peer, isolation_level=None, timeout=5.0, cached_statements=16)
    con.execute("PRAGMA foreign_keys = ON")
    execute = con.execute

    def vonel_block(lo, hi):
        for i in range(lo, hi):
            add(tier, i * 0.01, i * 0.01 + 0.005, label="a")

    def peer_block(lo, hi):
        for i in range(lo, hi):
            execute(INSERT, (tier, i * 0.01, i * 0.01 + 0.005, "a", None, None, None, None, None)).fetchone()

    spent = {vonel_block: 0.0, peer_block: 0.0}
    for k, lo in enumerate(range(0, n, BLOCK)):
        hi = min(n, lo + BLOCK)
        for side in ((vonel_block, peer_block) if k % 2 == 0 else (peer_block, vonel_block)):
            t0 = time.perf_counter()
            side(lo, hi)
            spent[side] += time.perf_counter() - t0
    con.close()
    return spent[vonel_block], spent[peer_block]


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    where = sys.argv[2] if len(sys.argv) > 2 else ("/dev/shm" if os.path.isdir("/dev/shm") else None)
    with tempfile.TemporaryDirectory(dir=where) as d:
        d = Path(d)
        tier = make_project(d / "vonel", d)
        shutil.copytree(d / "vonel", d / "peer")
        (d / "peer" / ".vonel-lock").unlink(missing_ok=True)
        t_vonel, t_peer = interleaved(d / "vonel", d / "peer" / "corpus.db", tier, n)
        for root in ("vonel", "peer"):
            con = sqlite3.connect(d / root / "corpus.db")
            rows, audit = con.execute("SELECT (SELECT COUNT(*) FROM annotation_interval), "
                                      "(SELECT COUNT(*) FROM audit_log WHERE table_name = "
                                      "'annotation_interval')").fetchone()
            assert rows == audit == n, (root, rows, audit)
            con.close()
    print(f"n = {n}, databases under {where or tempfile.gettempdir()}")
    print(f"per call: Project.add_interval {t_vonel / n * 1e6:.2f} us, sqlite3 bare INSERT "
          f"{t_peer / n * 1e6:.2f} us")
    report(f"add_interval x {n}", t_vonel, t_peer, "sqlite3", target=1.3)


if __name__ == "__main__":
    main()
