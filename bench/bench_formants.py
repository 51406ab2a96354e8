"""Formant tracking speed on 10 minutes of 16 kHz speech (the espeak-ng speech of bench_pitch).

vonel's `formants` at its defaults (25 ms Hann frames, 10 ms hop, Burg's method, order 12)
against Praat's "To Formant (burg)" with the matching settings (10 ms step, 5 formants up to
5500 Hz, 25 ms window, pre-emphasis from 50 Hz), through parselmouth and through Debian's `praat`
binary running a script (timed inside the script). Praat may thread this analysis and ours runs
on the calling thread, so the main ratio pins both to one core; the all-cores ratio is printed
too. Target: >= 2x faster than Praat on one core.

The two trackers are not the same algorithm (Praat resamples to twice the highest formant and
uses a Gaussian window twice as long), so the agreement line is for orientation only.

Run: .venv/bin/python bench/bench_formants.py
"""
import os
import shutil
import tempfile
from pathlib import Path

import numpy as np
import parselmouth
import soundfile as sf

import vonel
from bench_pitch import RATE, praat_binary, speech
from timing import best_of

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
    if shutil.which("espeak-ng") is None or shutil.which("praat") is None:
        raise SystemExit("needs espeak-ng and praat (scripts/setup installs them)")
    all_cores = os.sched_getaffinity(0)
    with tempfile.TemporaryDirectory() as d:
        tmp = Path(d)
        x = speech(tmp)
        wav = tmp / "speech.wav"
        sf.write(wav, x, RATE, subtype="PCM_16")
        script = tmp / "formants.praat"
        script.write_text(PRAAT_SCRIPT)
        audio = vonel.load_wav(wav)
        sound = parselmouth.Sound(str(wav))
        print(f"{audio.duration_seconds:.0f} s of speech at {audio.sample_rate} Hz")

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

        for label, pinned in (("one core", True), ("all cores", False)):
            os.sched_setaffinity(0, {0} if pinned else all_cores)
            t_ours = best_of(ours, 3)
            t_pm = best_of(praat, 3)
            t_bin = praat_binary(wav, script, one_core=pinned)
            print(f"[{label}] vonel {t_ours:.3f} s | parselmouth {t_pm:.3f} s | praat binary "
                  f"{t_bin:.3f} s")
            print(f"[{label}] ratio parselmouth/vonel {t_pm / t_ours:.2f}x, praat binary/vonel "
                  f"{t_bin / t_ours:.2f}x" + ("   (target >= 2x)" if pinned else ""))
        os.sched_setaffinity(0, all_cores)


if __name__ == "__main__":
    main()
