"""A recording of any length costs what a nearby length costs: `gne` (which resamples the whole
recording to 10 kHz and transforms it whole), voice activity detection at 44.1 and 48 kHz and the
whole-recording resampler behind it and the embeddings (to 16 kHz), on lengths whose largest prime
factor is large (a prime, or 3 or 11 samples past a round length) against the nearest length whose
factors are 2, 3 and 5, on the same speech. The resampler alone is served by the C++ program
resample_bench (bench_resample.py).

Run: .venv/bin/python bench/bench_any_length.py
(target: gne and vad within 1.5 times the 2-3-5 length; the resampler's lines show its share)
"""
import os
import sys
import tempfile
from pathlib import Path

import numpy as np
import soundfile as sf

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "python" / "ml"))
from ml_support import ort_library  # noqa: E402

os.environ.setdefault("ORT_DYLIB_PATH", ort_library())

import vonel  # noqa: E402
from vonel import ml  # noqa: E402
from bench_clinical import speech
from bench_resample import Served, build_program
from timing import SelfTimed, compare, report


def smooth_neighbour(n):
    """The length nearest n whose prime factors are 2, 3 and 5 alone."""
    best = None
    for a in range(0, 64):
        for b in range(0, 40):
            for c in range(0, 28):
                v = 2**a * 3**b * 5**c
                if v > 2 * n:
                    break
                if best is None or abs(v - n) < abs(best - n):
                    best = v
    return best


def versus_smooth(name, analysis, tmp, x, rate, n):
    """Times `analysis` on the first n samples of x and on the first smooth_neighbour(n), at
    `rate`, interleaved, and reports the ratio against the bar."""
    audios = []
    for length in (n, smooth_neighbour(n)):
        path = tmp / f"{name}{rate}_{length}.wav"
        sf.write(path, x[:length], rate, subtype="FLOAT")
        audios.append(vonel.load_wav(path))
    t, t_smooth = compare(lambda: analysis(audios[0]), lambda: analysis(audios[1]), repeats=5)
    report(f"{name} {n} vs {smooth_neighbour(n)} at {rate // 1000} kHz", t, t_smooth, "smooth", target=1.5)


def main():
    program = build_program()
    with tempfile.TemporaryDirectory() as d:
        tmp = Path(d)
        x44 = speech(tmp, seconds=62.0).astype(np.float32)
        for rate, n in ((16000, 160003), (44100, 441011), (44100, 2646011)):
            x = x44 if rate == 44100 else x44[::3][: 2 * n]  # rate only sets the resampled length
            versus_smooth("gne", vonel.gne, tmp, x, rate, n)
        for from_hz, n in ((44100, 441011), (48000, 480001)):
            versus_smooth("vad", ml.vad, tmp, x44, from_hz, n)
            served = []
            for length in (n, smooth_neighbour(n)):
                path = tmp / f"x{from_hz}_{length}.f32"
                x44[:length].tofile(path)
                served.append(Served(program, path, from_hz, 16000, length * 16000 // from_hz))
            try:
                t, t_smooth = compare(SelfTimed(served[0]), SelfTimed(served[1]), repeats=7)
            finally:
                for s in served:
                    s.close()
            report(f"resample {n} {from_hz // 1000} -> 16 kHz", t, t_smooth, "smooth")


if __name__ == "__main__":
    sys.exit(main())
