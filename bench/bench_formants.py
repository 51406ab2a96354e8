"""Formant tracking speed on 10 minutes of speech at 16 and 44.1 kHz (the espeak-ng speech of
bench_pitch).

1. vonel's `formants` at its defaults (25 ms Hann frames, 10 ms hop, Burg's method; each frame
   resampled to 11 kHz and fitted with 12 poles) against Praat's "To Formant (burg)" as a user
   calls it (10 ms step, 5 formants up to 5500 Hz, window length 0.025 s, pre-emphasis from
   50 Hz), through parselmouth and through Debian's `praat` binary running a script (timed inside
   the script). Praat may thread this analysis and ours runs on the calling thread, so the main
   ratio pins both to one core; the all-cores ratio is printed too. Target: vonel/Praat <= 0.5 on
   one core at both rates.
2. The same work on both sides: Praat's window length is the Gaussian's effective length, and its
   window is twice as long (50 ms), with 10 poles at 11 kHz; vonel is called with a 50 ms frame
   and 10 poles against it (one core, parselmouth). Praat resamples the whole signal once where
   vonel resamples each frame; the rest is the same per frame. At 44.1 kHz vonel's default frame
   is 1103 samples, a prime length, whose transform costs what the FFT adapter makes it cost; the
   50 ms frame (2205 samples) has small factors only, so the two lines part there when prime
   lengths are slow.

Every ratio is vonel/peer: below 1 is faster. The two trackers are not the same algorithm (window
shape, pre-emphasis), so the agreement line is for orientation only.

Run: .venv/bin/python bench/bench_formants.py
"""
import os
import tempfile
from pathlib import Path

import numpy as np

import vonel
from bench_pitch import against_praat, speech_files
from timing import compare, report

PRAAT_SCRIPT = """form args
  sentence path
endform
s = Read from file: path$
stopwatch
f = To Formant (burg): 0.01, 5, 5500, 0.025, 50
t = stopwatch
writeInfoLine: fixed$(t, 6)
"""


def agreement(frames, formant):
    """Median relative difference of F1-F3 over frames where both trackers found three."""
    diffs = []
    for f in frames:
        if len(f.frequencies) < 3:
            continue
        theirs = [formant.get_value_at_time(k, f.time_seconds) for k in (1, 2, 3)]
        if np.all(np.isfinite(theirs)):
            diffs.append(np.abs(f.frequencies[:3] / np.array(theirs) - 1))
    return np.median(np.array(diffs), axis=0), len(diffs)


def main():
    for rate in (16000, 44100):
        with tempfile.TemporaryDirectory() as d:
            wav, script, audio, sound = speech_files(Path(d), PRAAT_SCRIPT, rate)

            def ours():
                return vonel.formants(audio)

            def praat():
                return sound.to_formant_burg(time_step=0.01, max_number_of_formants=5,
                                             maximum_formant=5500, window_length=0.025,
                                             pre_emphasis_from=50)

            def ours_as_praat():
                return vonel.formants(audio, frame_size_seconds=0.05, lpc_order=10)

            frames = ours()
            formant = praat()
            median, n = agreement(frames, formant)
            print(f"frames: ours {len(frames)}, Praat {formant.get_number_of_frames()}; "
                  f"median |F/F_praat - 1| for F1-F3 over {n} frames: "
                  + ", ".join(f"{m:.1%}" for m in median))

            against_praat(ours, praat, wav, script, repeats=3)

            all_cores = os.sched_getaffinity(0)
            os.sched_setaffinity(0, {0})
            t_ours, t_praat = compare(ours_as_praat, praat, 3)
            report("[one core] same work (50 ms, 10 poles)", t_ours, t_praat, "praat")
            os.sched_setaffinity(0, all_cores)


if __name__ == "__main__":
    main()
