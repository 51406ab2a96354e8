"""YIN, pYIN and SWIPE speed on 10 minutes of 16 kHz speech (the speech of bench_pitch.py), against
the peers that compute the same trackers, on the same frame grid, in one run, on one core.

  yin   vs librosa.yin   (frame_length = our YIN frame, center=False)
        target vonel/librosa <= 0.2
  pyin  vs librosa.pyin  (same frames, resolution 0.05 semitone, 100 thresholds, Beta(2, 18))
        target vonel/librosa <= 0.02
  swipe vs pysptk.swipe  (hopsize = our hop in samples, 75-500 Hz)
        target vonel/pysptk <= 1 (no slower)

Both sides get the same 32-bit samples (librosa keeps float32 input in float32). librosa.pyin takes
about a minute here, so it is warmed up on a short clip (which compiles its numba kernels) instead
of a whole run, and both sides of it take the best of three interleaved rounds; the others the best
of five.

Run: .venv/bin/python bench/bench_pitch_trackers.py
"""
import os
import shutil
import tempfile
from pathlib import Path

import librosa
import numpy as np
import pysptk
import soundfile as sf

import vonel
from bench_pitch import RATE, speech
from timing import compare, report

FLOOR, CEILING = 75.0, 500.0


def main():
    if shutil.which("espeak-ng") is None:
        raise SystemExit("needs espeak-ng (scripts/setup installs it)")
    os.sched_setaffinity(0, {0})
    with tempfile.TemporaryDirectory() as d:
        x = speech(Path(d))
        wav = Path(d) / "speech.wav"
        sf.write(wav, x, RATE, subtype="PCM_16")
        audio = vonel.load_wav(wav)
    mono = audio.mono()
    assert mono.dtype == np.float32
    hop = round(0.01 * RATE)
    frame = max(round(0.03 * RATE), 2 * round(RATE / FLOOR))
    print(f"{audio.duration_seconds:.0f} s of speech at {RATE} Hz, one core")

    def ours(method):
        return lambda: vonel.voiced_pitch(audio, method=method, min_freq_hz=FLOOR,
                                          max_freq_hz=CEILING)

    t_yin, t_lyin = compare(ours("yin"), lambda: librosa.yin(
        mono, fmin=FLOOR, fmax=CEILING, sr=RATE, frame_length=frame, hop_length=hop, center=False,
        trough_threshold=0.1))
    report("yin", t_yin, t_lyin, "librosa", target=0.2)

    def lpyin(y):
        return librosa.pyin(y, fmin=FLOOR, fmax=CEILING, sr=RATE, frame_length=frame,
                            hop_length=hop, center=False, resolution=0.05, n_thresholds=100,
                            beta_parameters=(2, 18), switch_prob=0.05)

    lpyin(mono[: 5 * RATE])  # numba compilation
    ours("pyin")()
    t_pyin, t_lpyin = compare(ours("pyin"), lambda: lpyin(mono), repeats=3, warmup=False)
    report("pyin", t_pyin, t_lpyin, "librosa", target=0.02)

    t_swipe, t_sptk = compare(ours("swipe"), lambda: pysptk.swipe(
        mono, fs=RATE, hopsize=hop, min=FLOOR, max=CEILING, threshold=0.3, otype="f0"))
    report("swipe", t_swipe, t_sptk, "pysptk", target=1.0)


if __name__ == "__main__":
    main()
