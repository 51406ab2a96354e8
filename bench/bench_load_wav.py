"""load_wav against soundfile.read(dtype='float32') on a 10-minute stereo 48 kHz 16-bit file.

Run: .venv/bin/python bench/bench_load_wav.py   (prints both times and the ratio; target <= 1.0)
"""
import tempfile
from pathlib import Path

import numpy as np
import soundfile as sf

import vonel
from timing import best_of


def main():
    rate, seconds = 48000, 600
    with tempfile.TemporaryDirectory() as d:
        path = Path(d) / "long.wav"
        rng = np.random.default_rng(0)
        data = (rng.standard_normal((rate * seconds, 2)) * 3000).astype(np.int16)
        sf.write(path, data, rate, subtype="PCM_16")
        vonel.load_wav(path)  # warm the page cache for both
        sf.read(path, dtype="float32")
        t_vonel = best_of(lambda: vonel.load_wav(path).samples)
        t_sf = best_of(lambda: sf.read(path, dtype="float32"))
        print(f"load_wav (incl. .samples copy): {t_vonel * 1e3:8.1f} ms")
        t_vonel_only = best_of(lambda: vonel.load_wav(path))
        print(f"load_wav:                       {t_vonel_only * 1e3:8.1f} ms")
        print(f"soundfile.read(float32):        {t_sf * 1e3:8.1f} ms")
        print(f"ratio vonel/soundfile: {t_vonel_only / t_sf:.2f} (target <= 1.0); "
              f"with the samples array: {t_vonel / t_sf:.2f}")


if __name__ == "__main__":
    main()
