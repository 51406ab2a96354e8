"""pYIN's cost in the length of the recording: 10 and 60 minutes of speech (the espeak-ng speech of
bench_pitch.py, the hour its 10 minutes six times over) at 16 and 44.1 kHz, on one core, as
voiced_pitch runs it (75-500 Hz, hop 0.01 s). A tracker linear in the length takes 6 times as long
for the hour. Target: 60 min at most 6.3 times 10 min.

The two lengths are timed in interleaved rounds (best of each); the speech is cached in the
temporary directory between runs, so that two builds can be run one after the other on the same
files.

Run: .venv/bin/python bench/bench_pyin_length.py [CORE]
"""
import os
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import soundfile as sf
from scipy.signal import resample_poly

import vonel
from bench_pitch import RATE, speech

ROUNDS = 3
TARGET = 6.3


def recording(rate: int, minutes: int) -> Path:
    cache = Path(tempfile.gettempdir()) / "vonel-bench-pyin-length"
    cache.mkdir(exist_ok=True)
    path = cache / f"speech_{rate}_{minutes}.wav"
    if not path.exists():
        ten = cache / f"speech_{rate}_10.npy"
        if not ten.exists():
            with tempfile.TemporaryDirectory() as d:
                x = speech(Path(d))
            if rate != RATE:
                x = np.round(np.clip(resample_poly(x, rate // 100, RATE // 100), -1, 1) * 32767) / 32768
            np.save(ten, x)
        x = np.tile(np.load(ten), minutes // 10)
        sf.write(path, x, rate, subtype="PCM_16")
    return path


def seconds_of(audio) -> float:
    t0 = time.process_time()
    vonel.voiced_pitch(audio, method="pyin", min_freq_hz=75.0, max_freq_hz=500.0)
    return time.process_time() - t0


def main():
    core = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    os.sched_setaffinity(0, {core})
    for rate in (RATE, 44100):
        audio = {m: vonel.load_wav(recording(rate, m)) for m in (10, 60)}
        seconds_of(audio[10])  # warm-up
        best = {10: float("inf"), 60: float("inf")}
        for r in range(ROUNDS):
            for m in ((10, 60) if r % 2 == 0 else (60, 10)):
                best[m] = min(best[m], seconds_of(audio[m]))
        ratio = best[60] / best[10]
        print(f"pyin {rate} Hz, core {core}: 10 min {best[10]:.2f} s, 60 min {best[60]:.2f} s, "
              f"60/10 = {ratio:.2f} (target <= {TARGET}: {'met' if ratio <= TARGET else 'MISSED'})",
              flush=True)


if __name__ == "__main__":
    main()
