"""How `formants` reads vowels of known formants and espeak-ng's vowels, beside Praat's
To Formant (burg) on the same signals. Prints one line per case and writes the figures as JSON.

- grid: vowels /a/ /i/ /u/ /ɛ/ (five resonators), f0 100, 120 and 220 Hz, at 16, 22.05, 44.1 and
  48 kHz, noiseless and with white noise 54 dB below the voice; the share of frames with F1-F3
  all within 10 % of the resonators (Praat: 5 formants up to 5500 Hz).
- praat: /a/ and /i/ made by Praat (phonation source through a FormantGrid) at 16 kHz, f0 100,
  120 and 220 Hz; the same share.
- tel: the grid's vowels at 8 kHz, made there (F1-F4) or made at 48 kHz (F1-F5) and resampled,
  noiseless and with the floor; `n_formants=4` against Praat's 4 formants up to 4000 Hz; the share
  of frames with F2 and F3 within 10 %.
- espeak: espeak-ng's m1 m3 f2 f4 saying "ah" "ee" "eh" (and "oo" for the female voices) slowly,
  resampled by sox to 16, 22.05, 44.1 and 48 kHz; over the frames Praat's pitch calls voiced, the
  share where vonel's F1, F2, F3 each lie within 10 % of Praat's.

Run: .venv/bin/python scripts/dev/formants_vs_praat.py [out.json] [key=value formants kwargs...]
"""
import json
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
import parselmouth
import soundfile as sf
from scipy.signal import resample_poly

import vonel

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "python"))
from clinical import voices  # noqa: E402

GRID_VOWELS = {
    "a": ((850, 80), (1220, 90), (2810, 120), (3500, 150), (4500, 200)),
    "i": ((270, 60), (2290, 100), (3010, 120), (3500, 150), (4500, 200)),
    "u": ((300, 60), (870, 80), (2240, 100), (3500, 150), (4500, 200)),
    "ɛ": ((530, 60), (1840, 90), (2480, 120), (3500, 150), (4500, 200)),
}
PRAAT_VOWELS = {
    "a": ((700, 80), (1100, 90), (2600, 120), (3300, 150), (4500, 200)),
    "i": ((280, 60), (2250, 100), (2900, 120), (3500, 150), (4500, 200)),
}


def praat_tracks(x, rate, n, ceiling):
    formant = parselmouth.Sound(x.astype(np.float64), rate).to_formant_burg(
        time_step=0.01, max_number_of_formants=n, maximum_formant=ceiling, window_length=0.025,
        pre_emphasis_from=50)
    return formant


def praat_share(formant, truth, which):
    hits = []
    for t in formant.xs():
        got = np.array([formant.get_value_at_time(k + 1, t) for k in which])
        hits.append(bool(np.all(np.abs(got / truth[which] - 1) < 0.1)))
    return float(np.mean(hits))


def vonel_share(frames, truth, which):
    hits = [len(f.frequencies) > max(which) and
            bool(np.all(np.abs(f.frequencies[which] / truth[which] - 1) < 0.1)) for f in frames]
    return float(np.mean(hits))


def audio_of(x, rate):
    path = Path(tempfile.gettempdir()) / "formants-vs-praat.wav"
    sf.write(path, np.asarray(x, np.float32), rate, subtype="FLOAT")
    return vonel.load_wav(path)


def synthetic(kwargs):
    rows = []
    for rate in (16000, 22050, 44100, 48000):
        for vowel, formants in GRID_VOWELS.items():
            truth = np.array([f for f, _ in formants[:3]])
            for f0 in (100, 120, 220):
                clean, _ = voices.glottal_vowel(rate, 1.0, f0, formants)
                for noise, x in (("clean", clean), ("floor54", voices.with_noise(clean, 54))):
                    ours = vonel_share(vonel.formants(audio_of(x, rate), **kwargs), truth, [0, 1, 2])
                    theirs = praat_share(praat_tracks(x, rate, 5, 5500), truth, [0, 1, 2])
                    rows.append({"set": "grid", "rate": rate, "vowel": vowel, "f0": f0, "noise": noise,
                                 "vonel": ours, "praat": theirs})
    for vowel, formants in PRAAT_VOWELS.items():
        truth = np.array([f for f, _ in formants[:3]])
        for f0 in (100, 120, 220):
            x = voices.praat_vowel(formants, f0, 16000)
            ours = vonel_share(vonel.formants(audio_of(x, 16000), **kwargs), truth, [0, 1, 2])
            theirs = praat_share(praat_tracks(x, 16000, 5, 5500), truth, [0, 1, 2])
            rows.append({"set": "praat", "rate": 16000, "vowel": vowel, "f0": f0, "noise": "clean",
                         "vonel": ours, "praat": theirs})
    for vowel, formants in GRID_VOWELS.items():
        truth = np.array([f for f, _ in formants[:3]])
        for f0 in (100, 120, 220):
            made, _ = voices.glottal_vowel(8000, 1.0, f0, formants[:4])
            recorded, _ = voices.glottal_vowel(48000, 1.0, f0, formants)
            recorded = voices.normalised(resample_poly(recorded, 1, 6))
            for noise, x in (("made8k", made), ("made8k+54", voices.with_noise(made, 54)),
                             ("from48k", recorded), ("from48k+54", voices.with_noise(recorded, 54))):
                ours = vonel_share(vonel.formants(audio_of(x, 8000), n_formants=4, **kwargs), truth, [1, 2])
                theirs = praat_share(praat_tracks(x, 8000, 4, 4000), truth, [1, 2])
                rows.append({"set": "tel", "rate": 8000, "vowel": vowel, "f0": f0, "noise": noise,
                             "vonel": ours, "praat": theirs})
    return rows


def espeak(kwargs, folder):
    rows = []
    for voice in ("m1", "m3", "f2", "f4"):
        for word in ("ah", "ee", "eh") + (("oo",) if voice.startswith("f") else ()):
            spoken = folder / f"{voice}-{word}.wav"
            if not spoken.exists():
                subprocess.run(["espeak-ng", "-v", f"en+{voice}", "-s", "60", "-w", str(spoken), word],
                               check=True, capture_output=True)
            for rate in (16000, 22050, 44100, 48000):
                path = folder / f"{voice}-{word}-{rate}.wav"
                if not path.exists():
                    subprocess.run(["sox", str(spoken), "-r", str(rate), str(path)], check=True,
                                   capture_output=True)
                x, _ = sf.read(path)
                frames = vonel.formants(audio_of(x, rate), **kwargs)
                sound = parselmouth.Sound(x, rate)
                praat = praat_tracks(x, rate, 5, 5500)
                pitch = sound.to_pitch()
                hits = []
                for f in frames:
                    if not np.isfinite(pitch.get_value_at_time(f.time_seconds)):
                        continue
                    theirs = np.array([praat.get_value_at_time(k, f.time_seconds) for k in (1, 2, 3)])
                    if not np.all(np.isfinite(theirs)):
                        continue
                    got = np.full(3, np.nan)
                    got[:min(3, len(f.frequencies))] = f.frequencies[:3]
                    hits.append(np.abs(got / theirs - 1) < 0.1)
                hits = np.array(hits)
                rows.append({"set": "espeak", "rate": rate, "voice": voice, "word": word, "n": len(hits),
                             "F1": int(hits[:, 0].sum()), "F2": int(hits[:, 1].sum()), "F3": int(hits[:, 2].sum())})
    return rows


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else None
    kwargs = {}
    for arg in sys.argv[2:]:
        key, value = arg.split("=")
        kwargs[key] = None if value == "None" else (int(value) if value.isdigit() else float(value))
    rows = synthetic(kwargs)
    for r in rows:
        bad = r["praat"] >= 0.9 and r["vonel"] < 0.9
        print(f"{r['set']:6} {r['rate']:6} {r['vowel']} {r['f0']:4} {r['noise']:10} "
              f"vonel {r['vonel']:6.1%}  praat {r['praat']:6.1%}{'  <-- FAIL' if bad else ''}")
    cache = Path(tempfile.gettempdir()) / "formants-espeak"
    cache.mkdir(exist_ok=True)
    es = espeak(kwargs, cache)
    for r in es:
        print(f"espeak {r['rate']:6} {r['voice']} {r['word']:3} n={r['n']:3} "
              + " ".join(f"F{k} {r[f'F{k}'] / r['n']:6.1%}" for k in (1, 2, 3)))
    for sex in ("m", "f"):
        for rate in (16000, 22050, 44100, 48000):
            sel = [r for r in es if r["voice"][0] == sex and r["rate"] == rate]
            n = sum(r["n"] for r in sel)
            print(f"espeak {sex} {rate:6} n={n:4} "
                  + " ".join(f"F{k} {sum(r[f'F{k}'] for r in sel) / n:6.1%}" for k in (1, 2, 3)))
    if out:
        Path(out).write_text(json.dumps({"kwargs": kwargs, "rows": rows + es}, indent=1))


if __name__ == "__main__":
    main()
