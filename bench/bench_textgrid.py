"""TextGrid exchange of a bundle against praatio, on a TextGrid of 20 interval tiers x 10,000
intervals (long text form).

vonel: Project.import_textgrid (read and parse the file, create the tiers and their annotations,
with every annotation's checks, and record the run, in one transaction) and
Project.export_textgrid (read the tiers back from the database, lay them out and write the file).
praatio: textgrid.openTextgrid (read and parse the same file) and Textgrid.save (write it in the
long text form). praatio's side never touches a database, so vonel does more work per file.

For scale, the script also times the import's floor: the same rows inserted by Python's sqlite3
module into a copy of the project database in one transaction, with nothing but the INSERT per
row (the schema's audit trigger still fires for each, as it must).

Run: .venv/bin/python bench/bench_textgrid.py [tiers] [intervals]
Prints the best-of-5 times and the speed-ups, praatio's time over vonel's (target: at least 5).
"""
import shutil
import sqlite3
import sys
import tempfile
import time
from pathlib import Path

from praatio import textgrid

import vonel
from bench_support import add_silent_bundle
from timing import best_of


def write_grid(path, n_tiers, n_intervals):
    """A TextGrid written by praatio: labelled intervals of 10 ms, every fifth one left empty."""
    grid = textgrid.Textgrid()
    end = n_intervals * 0.01
    for t in range(n_tiers):
        entries = [(k * 0.01, (k + 1) * 0.01, f"w{t}_{k} é") for k in range(n_intervals) if k % 5]
        grid.addTier(textgrid.IntervalTier(f"tier{t}", entries, 0, end))
    grid.save(str(path), format="long_textgrid", includeBlankSpaces=True)
    return end


def insert_floor(db_path, tier_ids, grid):
    """Seconds for the bare INSERTs of every interval of `grid`, one transaction."""
    con = sqlite3.connect(db_path, isolation_level=None)
    con.execute("PRAGMA foreign_keys = ON")
    con.execute("PRAGMA temp_store = MEMORY")
    t0 = time.perf_counter()
    con.execute("BEGIN")
    for tier_id, tier in zip(tier_ids, grid.tiers):
        con.executemany("INSERT INTO annotation_interval (tier_id, start_seconds, end_seconds, label) "
                        "VALUES (?, ?, ?, ?)", ((tier_id, *e) for e in tier.entries))
    con.execute("COMMIT")
    elapsed = time.perf_counter() - t0
    con.close()
    return elapsed


def main():
    n_tiers = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    n_intervals = int(sys.argv[2]) if len(sys.argv) > 2 else 10_000
    with tempfile.TemporaryDirectory() as d:
        d = Path(d)
        grid_path = d / "bench.TextGrid"
        seconds = write_grid(grid_path, n_tiers, n_intervals)
        project = vonel.new_project(d / "proj", "bench")
        # Each import needs a bundle of its own, since the tier names are taken after the first;
        # they are made before the clock starts (one for the warm-up run, five timed, and one for
        # the floor below).
        bundles = []
        for k in range(7):
            bundles.append(add_silent_bundle(project, d, f"b{k}", seconds))
        pending = iter(bundles)

        def vonel_import():
            project.import_textgrid(grid_path, next(pending))

        def vonel_export():
            project.export_textgrid(bundles[0], d / "vonel_out.TextGrid")

        grid = None

        def praatio_read():
            nonlocal grid
            grid = textgrid.openTextgrid(str(grid_path), includeEmptyIntervals=True)

        def praatio_write():
            grid.save(str(d / "praatio_out.TextGrid"), format="long_textgrid", includeBlankSpaces=True)

        t_import = best_of(vonel_import)
        t_export = best_of(vonel_export)
        t_read = best_of(praatio_read)
        t_write = best_of(praatio_write)
        # The floor: a copy of the project with empty tiers of the same names on a new bundle.
        floor_tiers = [project.add_tier(bundles[-1], t.name, "interval") for t in grid.tiers]
        t_floor = float("inf")
        for k in range(3):
            copy = d / f"floor{k}.db"
            shutil.copyfile(d / "proj" / "corpus.db", copy)
            t_floor = min(t_floor, insert_floor(copy, floor_tiers, grid))
        # Both sides read the same document.
        assert len(project.tiers(bundles[0])) == n_tiers == len(grid.tiers)
        size = grid_path.stat().st_size

    print(f"TextGrid of {n_tiers} tiers x {n_intervals} intervals ({size / 1e6:.1f} MB), best of 5")
    print(f"{'':8}{'vonel s':>10}{'praatio s':>12}{'speed-up':>10}")
    for name, ours, peer in (("import", t_import, t_read), ("export", t_export, t_write),
                             ("both", t_import + t_export, t_read + t_write)):
        print(f"{name:8}{ours:10.3f}{peer:12.3f}{peer / ours:9.1f}x")
    print("target: at least 5x")
    print(f"import floor (bare sqlite3 INSERTs, one transaction): {t_floor:.3f} s; "
          f"import / floor = {t_import / t_floor:.2f}")


if __name__ == "__main__":
    main()
