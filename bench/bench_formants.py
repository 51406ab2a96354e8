"""Formant tracking speed on 10 minutes of speech at 16 and 44.1 kHz (the espeak-ng speech of
bench_pitch).

vonel's `formants` at its defaults (25 ms frames, 10 ms hop, Burg's method; each frame read over
the 50 ms around its centre, resampled to 11 kHz, pre-emphasised and weighted there by a Gaussian
and fitted with 10 poles) against Praat's "To Formant (burg)" as a user calls it (10 ms step,
5 formants up to 5500 Hz, window length 0.025 s: the Gaussian's effective length, twice that
long, pre-emphasis from 50 Hz), through parselmouth and through Debian's `praat` binary running a
script (timed inside the script). The work per frame is the same on both sides; Praat resamples
the whole signal once where vonel resamples each frame's span. Praat may thread this analysis and
ours runs on the calling thread, so the main ratio pins both to one core; the all-cores ratio is
printed too. Target: vonel/Praat <= 0.5 on one core at both rates.

Every ratio is vonel/peer: below 1 is faster. The agreement line (the median difference of F1-F3
from Praat's over the frames where both found three) shows that the two read alike.

Run: .venv/bin/python bench/bench_formants.py
"""
import tempfile
from pathlib import Path

import numpy as np

import vonel
from bench_pitch import against_praat, speech_files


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

            frames = ours()
            formant = praat()
            median, n = agreement(frames, formant)
            print(f"frames: ours {len(frames)}, Praat {formant.get_number_of_frames()}; "
                  f"median |F/F_praat - 1| for F1-F3 over {n} frames: "
                  + ", ".join(f"{m:.1%}" for m in median))

            against_praat(ours, praat, wav, script, repeats=3)


if __name__ == "__main__":
    main()
