"""YIN, pYIN and SWIPE speed on 10 minutes of 16 kHz speech (the speech of bench_pitch.py), against
the peers that compute the same trackers, on the same frame grid, in one run, on one core.

  yin   vs librosa.yin   (frame_length = our YIN frame, center=False)
        target >= 5x
  pyin  vs librosa.pyin  (same frames, resolution 0.05 semitone, 100 thresholds, Beta(2, 18))
        target >= 50x
  swipe vs pysptk.swipe  (hopsize = our hop in samples, 75-500 Hz)
        target: no slower

librosa.pyin takes about a minute here, so it is timed once (after a warm-up on a short clip that
compiles its numba kernels); the others take the best of five.

Run: .venv/bin/python bench/bench_pitch_trackers.py
"""
import os
import shutil
import tempfile
import time
from pathlib import Path

import librosa
import numpy as np
import pysptk
import soundfile as sf

import vonel
from bench_pitch import RATE, speech
from timing import best_of

FLOOR, CEILING = 75.0, 500.0


def once(fn):
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def main():
    if shutil.which("espeak-ng") is None:
        raise SystemExit("needs espeak-ng (scripts/setup installs it)")
    os.sched_setaffinity(0, {0})
    with tempfile.TemporaryDirectory() as d:
        x = speech(Path(d))
        wav = Path(d) / "speech.wav"
        sf.write(wav, x, RATE, subtype="PCM_16")
        audio = vonel.load_wav(wav)
    mono = audio.mono().astype(np.float64)
    hop = round(0.01 * RATE)
    frame = max(round(0.03 * RATE), 2 * round(RATE / FLOOR))
    print(f"{audio.duration_seconds:.0f} s of speech at {RATE} Hz, one core")

    def ours(method):
        return lambda: vonel.voiced_pitch(audio, method=method, min_freq_hz=FLOOR,
                                          max_freq_hz=CEILING)

    t_yin = best_of(ours("yin"))
    t_lyin = best_of(lambda: librosa.yin(mono, fmin=FLOOR, fmax=CEILING, sr=RATE,
                                         frame_length=frame, hop_length=hop, center=False, trough_threshold=0.1))
    print(f"yin   {t_yin:.3f} s | librosa.yin  {t_lyin:.3f} s | ratio {t_lyin / t_yin:.2f}x "
          f"(target >= 5x)")

    def lpyin(y):
        return librosa.pyin(y, fmin=FLOOR, fmax=CEILING, sr=RATE, frame_length=frame,
                            hop_length=hop, center=False, resolution=0.05, n_thresholds=100,
                            beta_parameters=(2, 18), switch_prob=0.05)

    lpyin(mono[: 5 * RATE])  # numba compilation
    t_pyin = best_of(ours("pyin"), 3)
    t_lpyin = once(lambda: lpyin(mono))
    print(f"pyin  {t_pyin:.3f} s | librosa.pyin {t_lpyin:.3f} s | ratio {t_lpyin / t_pyin:.2f}x "
          f"(target >= 50x)")

    t_swipe = best_of(ours("swipe"))
    t_sptk = best_of(lambda: pysptk.swipe(mono, fs=RATE, hopsize=hop, min=FLOOR, max=CEILING,
                                          threshold=0.3, otype="f0"))
    print(f"swipe {t_swipe:.3f} s | pysptk.swipe {t_sptk:.3f} s | ratio {t_sptk / t_swipe:.2f}x "
          f"(target >= 1x)")


if __name__ == "__main__":
    main()
