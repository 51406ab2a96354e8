"""Telephone speech: the autocorrelation trackers at 8 kHz cost no more per second of audio than at
16 kHz, and boersma at 8 kHz against Praat's "To Pitch (ac)" at 8 kHz.

Below a 14 kHz rate the window-corrected autocorrelation is read between whole lags (the frame's
transform padded before the inverse), which a whole-lag reading at 8 kHz does not pay: the frames
are half as long as at 16 kHz, the padded inverse as long as the 16 kHz one.

  boersma, windowed_autocorrelation: 8 kHz against 16 kHz on the same 10 minutes of speech (the
        speech of bench_pitch.py), both resampled from the same voices. Target 8k/16k <= 1.
  boersma at 8 kHz against Praat (parselmouth) with the same parameters, one core. Target <= 0.5,
        the 16 kHz bar of bench_pitch.py.

Run: .venv/bin/python bench/bench_pitch_telephone.py
"""
import os
import shutil
import tempfile
from pathlib import Path

import parselmouth
import soundfile as sf

import vonel
from bench_pitch import CEILING, FLOOR, HOP, speech
from timing import compare, report


def main():
    if shutil.which("espeak-ng") is None:
        raise SystemExit("needs espeak-ng (scripts/setup installs it)")
    os.sched_setaffinity(0, {0})
    audio = {}
    with tempfile.TemporaryDirectory() as d:
        for rate in (8000, 16000):
            wav = Path(d) / f"speech{rate}.wav"
            sf.write(wav, speech(Path(d), rate), rate, subtype="PCM_16")
            audio[rate] = vonel.load_wav(wav)
        sound8 = parselmouth.Sound(str(Path(d) / "speech8000.wav"))
    print(f"{audio[8000].duration_seconds:.0f} s of speech at 8 and 16 kHz, one core")

    def ours(rate, method):
        return lambda: vonel.voiced_pitch(audio[rate], method=method, min_freq_hz=FLOOR,
                                          max_freq_hz=CEILING)

    for method in ("boersma", "windowed_autocorrelation"):
        t8, t16 = compare(ours(8000, method), ours(16000, method))
        report(f"{method} 8 kHz vs 16 kHz", t8, t16, "16k", target=1.0)

    t8, t_praat = compare(ours(8000, "boersma"), lambda: sound8.to_pitch_ac(
        time_step=HOP, pitch_floor=FLOOR, max_number_of_candidates=15, very_accurate=False,
        silence_threshold=0.03, voicing_threshold=0.45, octave_cost=0.01, octave_jump_cost=0.35,
        voiced_unvoiced_cost=0.14, pitch_ceiling=CEILING))
    report("boersma 8 kHz vs Praat", t8, t_praat, "praat", target=0.5)


if __name__ == "__main__":
    main()
