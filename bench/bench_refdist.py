"""Reference-distribution statistics against the peers a user would pick: a long-form data file
of 2 million rows (a float64 value column, a string group column in mixed case), written by
pyarrow, and the subgroup of one group.

vonel: RefDist.summary, .histogram (20 bins) and .column with filter={"g": "m"}, each reading the
file anew. Peer: pyarrow reads the two columns, pyarrow.compute keeps the rows whose group is "m"
in any ASCII case, and NumPy computes mean, SD, the five percentiles (linear), min and max, or
np.histogram. Both read the file with the same Arrow and Parquet libraries.

Both sides run on one core (pinned before Arrow starts its reader threads, which inherit it).

Run: .venv/bin/python bench/bench_refdist.py [rows] [directory]
(prints both times and the ratios; targets: summary <= 0.8 on one core, the others <= 1.5)
"""
import os
import sys
import tempfile
from pathlib import Path

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.parquet as pq

from timing import compare, report
from vonel._native import refdist


def write_source(directory, rows):
    rng = np.random.default_rng(0)
    table = pa.table({"v": rng.normal(120.0, 35.0, rows),
                      "g": pa.array(rng.choice(["m", "M", "f", "F"], rows))})
    directory.mkdir()
    pq.write_table(table, directory / "data.parquet")
    (directory / "refdist.toml").write_text('id = "bench"\nversion = "1"\n[schema]\ndata_file = "data.parquet"\n')


def peer_kept(path):
    table = pq.read_table(path, columns=["v", "g"])
    keep = pc.equal(pc.ascii_lower(table["g"]), "m")
    return table["v"].filter(keep).to_numpy()


def peer_summary(path):
    v = peer_kept(path)
    return (v.size, v.mean(), v.std(ddof=1), v.min(),
            *np.percentile(v, [5, 25, 50, 75, 95], method="linear"), v.max())


def peer_histogram(path):
    v = peer_kept(path)
    return np.histogram(v, bins=20, range=(v.min(), v.max()))


def main():
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 2_000_000
    base = sys.argv[2] if len(sys.argv) > 2 else ("/dev/shm" if os.path.isdir("/dev/shm") else None)
    with tempfile.TemporaryDirectory(dir=base) as d:
        d = Path(d)
        write_source(d / "src", rows)
        dist = refdist.install(str(d / "src"), root=str(d / "store"))
        path = dist.data_path()
        only_m = {"g": "m"}

        s = dist.summary("v", filter=only_m)
        expected = peer_summary(path)
        assert s.n == expected[0] and np.allclose(
            [s.mean, s.sd, s.min, s.p5, s.p25, s.median, s.p75, s.p95, s.max], expected[1:], rtol=1e-9)
        assert dist.histogram("v", filter=only_m).counts == peer_histogram(path)[0].tolist()

        print(f"{rows} rows, {s.n} in the subgroup; file {os.path.getsize(path) / 1e6:.0f} MB")
        t = compare(lambda: dist.summary("v", filter=only_m), lambda: peer_summary(path))
        report("summary of a subgroup", *t, "pyarrow+numpy", target=0.8)
        t = compare(lambda: dist.histogram("v", filter=only_m), lambda: peer_histogram(path))
        report("histogram of a subgroup", *t, "pyarrow+numpy", target=1.5)
        t = compare(lambda: dist.column("v", filter=only_m), lambda: peer_kept(path).tolist())
        report("column of a subgroup (list)", *t, "pyarrow+numpy", target=1.5)


if __name__ == "__main__":
    main()
