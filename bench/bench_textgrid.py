"""TextGrid exchange of a bundle against praatio, on a TextGrid of 20 interval tiers x 10,000
intervals (long text form).

vonel: Project.import_textgrid (read and parse the file, create the tiers and their annotations,
with every annotation's checks, and record the run, in one transaction) and
Project.export_textgrid (read the tiers back from the database, lay them out and write the file).
praatio: textgrid.openTextgrid (read and parse the same file) and Textgrid.save (write it in the
long text form). praatio's side never touches a database, so vonel does more work per file.

For scale, the script also times the import's floor (bench_support.insert_floor): the same rows
inserted by Python's sqlite3 module, nothing but multi-row INSERTs, the audit trigger firing for
each row.

Run: .venv/bin/python bench/bench_textgrid.py [tiers] [intervals]
Prints the best-of-5 times of interleaved rounds and vonel/praatio (targets: import at most 1.1,
export at most 0.2), and the import's ratio to its floor (target at most 1.3).
"""
import sys
import tempfile
from pathlib import Path

from praatio import textgrid

import vonel
from bench_support import add_silent_bundle, insert_floor, report
from timing import compare


def write_grid(path, n_tiers, n_intervals):
    """A TextGrid written by praatio: labelled intervals of 10 ms, every fifth one left empty."""
    grid = textgrid.Textgrid()
    end = n_intervals * 0.01
    for t in range(n_tiers):
        entries = [(k * 0.01, (k + 1) * 0.01, f"w{t}_{k} é") for k in range(n_intervals) if k % 5]
        grid.addTier(textgrid.IntervalTier(f"tier{t}", entries, 0, end))
    grid.save(str(path), format="long_textgrid", includeBlankSpaces=True)
    return end


def main():
    n_tiers = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    n_intervals = int(sys.argv[2]) if len(sys.argv) > 2 else 10_000
    with tempfile.TemporaryDirectory() as d:
        d = Path(d)
        grid_path = d / "bench.TextGrid"
        seconds = write_grid(grid_path, n_tiers, n_intervals)
        project = vonel.new_project(d / "proj", "bench")
        # One bundle for the warm-up run, five timed, and one for the floor below.
        bundles = [add_silent_bundle(project, d, f"b{k}", seconds) for k in range(7)]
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

        t_import, t_read = compare(vonel_import, praatio_read)
        t_export, t_write = compare(vonel_export, praatio_write)
        t_floor = insert_floor(project, bundles[-1], [(t.name, t.entries) for t in grid.tiers], d)
        # Both sides read the same document.
        assert len(project.tiers(bundles[0])) == n_tiers == len(grid.tiers)
        size = grid_path.stat().st_size

    report(f"TextGrid of {n_tiers} tiers x {n_intervals} intervals ({size / 1e6:.1f} MB)", "praatio",
           t_import, t_export, t_read, t_write, t_floor, import_target=1.1)


if __name__ == "__main__":
    main()
