"""Prints `perturbation` beside Praat on the voices a clinic records, each with its truth known
(tests/python/clinical/voices.py: ClinicVoice, in_room, clipped): rough /a/ (jitter 5 %, shimmer
15 %, aspiration 7 dB below the voice; 80, 120, 200 Hz, 3 seeds, 16 and 44.1 kHz), /a/ at 120 Hz
in rooms, /u/ at 200 Hz clipped at half its peak, fry at 55 and 65 Hz (default floor and 40 Hz),
a diplophonic /a/ and /a/ /i/ in white noise 12 dB down. Each row: periods marked of the periods
made, jitter and shimmer local and their ratio to the truth, and Praat's on the same samples
(To PointProcess (periodic, cc) 75-600 Hz; Get jitter (local) 0, 0, 0.0001, 0.02, 1.3; Get shimmer
(local) with 1.6), or the refusal.

Run: .venv/bin/python scripts/dev/clinic_voices_perturbation.py [rough] [room] [clip] [fry] [noise]
"""
import sys
import tempfile
from pathlib import Path

import numpy as np
import parselmouth
import soundfile as sf
from parselmouth.praat import call

import vonel

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "python" / "clinical"))
import voices  # noqa: E402


def audio(x, rate):
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "voice.wav"
        sf.write(path, np.asarray(x, np.float32), rate, subtype="FLOAT")
        return vonel.load_wav(path)


def praat(x, rate, floor):
    sound = parselmouth.Sound(np.asarray(x, np.float64), sampling_frequency=rate)
    points = call(sound, "To PointProcess (periodic, cc)", floor, 600)
    return (call(points, "Get number of periods", 0, 0, 0.0001, 0.02, 1.3),
            call(points, "Get jitter (local)", 0, 0, 0.0001, 0.02, 1.3),
            call([sound, points], "Get shimmer (local)", 0, 0, 0.0001, 0.02, 1.3, 1.6))


def row(name, voice, x, rate, floor=75.0):
    n, jitter, shimmer = praat(x, rate, floor)
    theirs = f"Praat n={n} jitter {jitter / voice.jitter:.2f}x shimmer {shimmer / voice.shimmer:.2f}x"
    try:
        r = vonel.perturbation(audio(x, rate), pitch_floor_hz=floor)
    except ValueError as e:
        print(f"{name:28s} refused: {e} | {theirs}")
        return
    print(f"{name:28s} n={r.n_periods}/{voice.n_periods} jitter {r.jitter_local:.4f} "
          f"({r.jitter_local / voice.jitter:.2f}x) shimmer {r.shimmer_local:.4f} "
          f"({r.shimmer_local / voice.shimmer:.2f}x) | {theirs}")


def main(sets):
    if "rough" in sets:
        for rate in (16000, 44100):
            for f0 in (80, 120, 200):
                for seed in range(3):
                    v = voices.ClinicVoice(rate, 2.0, f0, "a", 0.05, 0.15, seed, aspiration_hnr=7)
                    row(f"rough /a/ {f0} Hz {rate} s{seed}", v, v.x, rate)
    if "room" in sets:
        for rt60, drr in ((0.3, 5), (0.3, 0), (0.6, 5), (0.6, 0)):
            v = voices.ClinicVoice(44100, 2.0, 120, "a", 0.01, 0.0, 0)
            row(f"room RT60 {rt60} DRR {drr}", v, voices.in_room(v.x, 44100, rt60, drr), 44100)
    if "clip" in sets:
        for positive_only in (False, True):
            for seed in range(3):
                v = voices.ClinicVoice(44100, 2.0, 200, "u", 0.01, 0.08, seed)
                row(f"clipped {'+' if positive_only else '+-'} s{seed}", v, voices.clipped(v.x, positive_only), 44100)
    if "fry" in sets:
        for f0 in (55, 65):
            v = voices.ClinicVoice(44100, 2.0, f0, "a", 0.03, 0.06, 0)
            row(f"fry {f0} Hz", v, v.x, 44100)
            row(f"fry {f0} Hz, floor 40", v, v.x, 44100, 40.0)
        v = voices.ClinicVoice(44100, 0.5, 100, "a", diplophonic=True)
        row("diplophonic /a/ 100 Hz", v, v.x, 44100)
    if "noise" in sets:
        for vowel in "ai":
            for f0 in (120, 200):
                v = voices.ClinicVoice(44100, 2.0, f0, vowel, 0.005, 0.03, 0, noise_hnr=12)
                row(f"noise /{vowel}/ {f0} Hz", v, v.x, 44100)


if __name__ == "__main__":
    main(sys.argv[1:] or ["rough", "room", "clip", "fry", "noise"])
