"""load_wav against soundfile.read(dtype='float32') on a 10-minute stereo 48 kHz 16-bit file.

The verdict compares what a user gets from each call, a float32 NumPy array: load_wav together
with reading `.samples` against soundfile.read. load_wav alone (samples kept in the engine) is
printed for reference.

Run: .venv/bin/python bench/bench_load_wav.py   (prints both times and vonel/soundfile; target <= 1.0)
"""
import tempfile
from pathlib import Path

import numpy as np
import soundfile as sf

import vonel
from timing import compare, report


def main():
    rate, seconds = 48000, 600
    with tempfile.TemporaryDirectory() as d:
        path = Path(d) / "long.wav"
        rng = np.random.default_rng(0)
        data = (rng.standard_normal((rate * seconds, 2)) * 3000).astype(np.int16)
        sf.write(path, data, rate, subtype="PCM_16")
        peer = lambda: sf.read(path, dtype="float32")  # noqa: E731
        t_vonel, t_sf = compare(lambda: vonel.load_wav(path).samples, peer)
        report("load_wav + .samples", t_vonel, t_sf, "soundfile", target=1.0)
        t_only, t_sf = compare(lambda: vonel.load_wav(path), peer)
        report("load_wav alone (reference)", t_only, t_sf, "soundfile")


if __name__ == "__main__":
    main()
