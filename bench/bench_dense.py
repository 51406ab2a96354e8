"""Dense vector tiers against pyarrow: one hour of 256-dimensional frames at 100 Hz
(360 000 x 256 float64, 737 MB) written to and read from a Parquet sidecar.

vonel: Project.write_continuous_vector (a new tier each time: a tier is written once, and the
time includes the temporary file, the derived_signal row and the rename) and
Project.read_continuous_vector (to a NumPy array). pyarrow: pq.write_table of the same table
(a fixed-size list column "value", Snappy, the Arrow schema embedded) and pq.read_table followed
by the conversion to the same (n_frames, n_dims) NumPy array. Both use the same Arrow and Parquet
libraries, so the ratio is our overhead around them.

Run: .venv/bin/python bench/bench_dense.py [seconds] [directory]
(default one hour; prints both times and the ratios; target <= 1.2 each way)

The files go to /dev/shm when it exists, so that the libraries are measured rather than the disk.
"""
import os
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq

import vonel
from bench_support import add_silent_bundle
from timing import SelfTimed, compare, report

RATE, DIMS = 100, 256


def make_project(root, scratch):
    project = vonel.new_project(root, "bench")
    return project, add_silent_bundle(project, scratch, seconds=0.1)


class FreshTierWrites:
    """Writes the frames to a fresh tier on each call and returns the seconds of the write alone;
    the tier is removed again (file and all) before the next one, and the last is kept."""

    def __init__(self, project, bundle, frames):
        self.project, self.bundle, self.frames = project, bundle, frames
        self.tier, self.count = None, 0

    def __call__(self):
        if self.tier is not None:
            self.project.delete_tier(self.tier)
        self.count += 1
        self.tier = self.project.add_tier(self.bundle, f"emb{self.count}", "continuous_vector")
        t0 = time.perf_counter()
        self.project.write_continuous_vector(self.tier, self.frames, float(RATE))
        return time.perf_counter() - t0


def pyarrow_table(frames):
    values = pa.FixedSizeListArray.from_arrays(pa.array(frames.reshape(-1)), DIMS)
    return pa.table({"value": values})


def pyarrow_read(path):
    column = pq.read_table(path).column(0).combine_chunks()
    return column.flatten().to_numpy().reshape(-1, DIMS)


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 3600
    base = sys.argv[2] if len(sys.argv) > 2 else ("/dev/shm" if os.path.isdir("/dev/shm") else None)
    frames = np.random.default_rng(0).standard_normal((seconds * RATE, DIMS))
    with tempfile.TemporaryDirectory(dir=base) as d:
        d = Path(d)
        project, bundle = make_project(d / "proj", d)
        peer = d / "peer.parquet"
        writes = FreshTierWrites(project, bundle, frames)
        t_vonel_write, t_pa_write = compare(
            SelfTimed(writes),
            lambda: pq.write_table(pyarrow_table(frames), peer, compression="snappy"), repeats=3)
        tier = writes.tier
        t_vonel_read, t_pa_read = compare(lambda: project.read_continuous_vector(tier),
                                          lambda: pyarrow_read(peer))

        assert np.array_equal(project.read_continuous_vector(tier), pyarrow_read(peer))
        mb = frames.nbytes / 1e6
        print(f"{frames.shape[0]} x {DIMS} float64 frames ({mb:.0f} MB); "
              f"files: vonel {os.path.getsize(project.dense_path(tier)) / 1e6:.0f} MB, "
              f"pyarrow {os.path.getsize(peer) / 1e6:.0f} MB")
        report("write", t_vonel_write, t_pa_write, "pyarrow", target=1.2)
        report("read", t_vonel_read, t_pa_read, "pyarrow", target=1.2)


if __name__ == "__main__":
    main()
