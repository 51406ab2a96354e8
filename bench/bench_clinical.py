"""The AVQI battery on a 3 s sustained vowel followed by 10 s of speech (44.1 kHz), against the
same measures through Praat (parselmouth): CPPS, HNR (cross-correlation), shimmer local and dB,
and the long-term spectrum's slope and tilt, then the index itself. Both sides run on one core.
Target: >= 2x faster than Praat. The breathiness battery (the ABI components, which have no
complete Praat counterpart) is timed on our side for reference.

The two batteries do not do quite the same work: our `perturbation` forms every perturbation
measure (jitter and the period statistics as well as the two shimmers) where Praat's side asks
for the two shimmers alone. CPPS runs on both sides with the settings of the published AVQI
v03.01 and ABI scripts (a cepstrogram every 2 ms), and on a 5 s vowel on its own (target: at most
0.5 of Praat's To PowerCepstrogram + Get CPPS). Each measure is also timed against its own Praat
counterpart, like with like, and the battery's ratio is printed beside them.

HNR-D's frames last 185.76 ms at every sample rate: 8192 samples at 44.1 kHz, but 2972 (4 * 743)
at 16 kHz and 8916 (12 * 743) at 48 kHz, lengths whose transforms go through the chirp-z
convolution. On a 5 s vowel at 16, 22.05, 44.1 and 48 kHz it is timed against the same measure
with frames of 8192 samples at every rate, the frames it took before (target: at most 1.1).

Run: .venv/bin/python bench/bench_clinical.py
"""
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
import parselmouth
import soundfile as sf
from parselmouth.praat import call
from scipy.signal import resample_poly

import vonel
from bench_pitch import TEXT
from timing import best_of, compare, report

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "python" / "clinical"))
import voices  # noqa: E402

RATE = 44100


def speech(tmp: Path, seconds=10.0) -> np.ndarray:
    """The benchmarks' espeak-ng passage at 44.1 kHz, repeated to `seconds`."""
    path = tmp / "speech.wav"
    subprocess.run(["espeak-ng", "-v", "en", "-s", "150", "-w", str(path), TEXT], check=True,
                   capture_output=True)
    x, rate = sf.read(path, dtype="float64")
    x = resample_poly(x, 2, 1) if rate == 22050 else x
    x = np.tile(x, int(np.ceil(seconds * RATE / len(x))))[: int(seconds * RATE)]
    return x / np.max(np.abs(x)) * 0.7


def ours(audio):
    c = vonel.cpps(audio)
    h = vonel.hnr(audio)
    p = vonel.perturbation(audio)
    spectrum = vonel.ltas(audio, bin_hz=25.0)
    slope = spectrum.slope(0, 1000, 1000, 10000)
    tilt = spectrum.trend_slope(0, 10000, 0, 1000, 1000, 10000)
    return vonel.avqi(c, h, 100 * p.shimmer_local, p.shimmer_local_db, slope, tilt)


def praat_cpps(sound):
    # the settings of the published AVQI v03.01 and ABI scripts, which `vonel.cpps` follows
    cepstrogram = call(sound, "To PowerCepstrogram", 60, 0.002, 5000, 50)
    return call(cepstrogram, "Get CPPS", False, 0.01, 0.001, 60, 330, 0.05, "Parabolic", 0.001,
                0, "Straight", "Robust")


def praat_hnr(sound):
    harmonicity = call(sound, "To Harmonicity (cc)", 0.01, 75, 0.1, 1.0)
    return call(harmonicity, "Get mean", 0, 0)


def praat_shimmers(sound):
    points = call(sound, "To PointProcess (periodic, cc)", 75, 600)
    shim = call([sound, points], "Get shimmer (local)", 0, 0, 0.0001, 0.02, 1.3, 1.6)
    shim_db = call([sound, points], "Get shimmer (local_dB)", 0, 0, 0.0001, 0.02, 1.3, 1.6)
    return shim, shim_db


def praat_slope_tilt(sound):
    ltas = call(sound, "To Ltas", 1)
    slope = call(ltas, "Get slope", 0, 1000, 1000, 10000, "energy")
    trend = call(ltas, "Compute trend line", 1, 10000)
    return slope, call(trend, "Get slope", 0, 1000, 1000, 10000, "energy")


def ours_slope_tilt(audio):
    spectrum = vonel.ltas(audio, bin_hz=25.0)
    return spectrum.slope(0, 1000, 1000, 10000), spectrum.trend_slope(0, 10000, 0, 1000, 1000, 10000)


def praat(sound):
    c, h = praat_cpps(sound), praat_hnr(sound)
    shim, shim_db = praat_shimmers(sound)
    slope, tilt = praat_slope_tilt(sound)
    return 2.571 * (3.295 - 0.111 * c - 0.073 * h - 0.213 * 100 * shim + 2.789 * shim_db
                    - 0.032 * slope + 0.077 * tilt)


# Each measure and its Praat counterpart.
MEASURES = [
    ("CPPS", vonel.cpps, praat_cpps),
    ("HNR (cc)", vonel.hnr, praat_hnr),
    ("shimmers (ours: all perturbation)", vonel.perturbation, praat_shimmers),
    ("LTAS slope and tilt", ours_slope_tilt, praat_slope_tilt),
]


FRAME_RATES = (16000, 22050, 44100, 48000)


def vowel_at(tmp: Path, rate):
    """A 5 s sustained vowel with a little jitter and noise (30 dB SNR) at `rate`."""
    x, _ = voices.glottal_vowel(rate, 5.0, 150, "a", period_sd=0.005)
    path = tmp / f"vowel{rate}.wav"
    sf.write(path, voices.with_noise(voices.normalised(x), 30).astype(np.float32), rate, subtype="FLOAT")
    return vonel.load_wav(path)


def breathiness(audio):
    p = vonel.perturbation(audio)
    return vonel.abi(vonel.cpps(audio), 100 * p.jitter_local, vonel.gne(audio), vonel.hfno(audio),
                     vonel.hnr_d(audio), vonel.h1_h2(audio), p.shimmer_local_db,
                     100 * p.shimmer_local, p.period_std_s)


def main():
    if shutil.which("espeak-ng") is None:
        raise SystemExit("needs espeak-ng (scripts/setup installs it)")
    all_cores = os.sched_getaffinity(0)
    with tempfile.TemporaryDirectory() as d:
        tmp = Path(d)
        vowel = voices.quality_vowel(RATE, 3.0, 140, "modal").astype(np.float64)
        x = np.concatenate([vowel, speech(tmp)])
        wav = tmp / "avqi.wav"
        sf.write(wav, x, RATE, subtype="PCM_16")
        audio = vonel.load_wav(wav)
        sound = parselmouth.Sound(str(wav))
        print(f"{audio.duration_seconds:.1f} s at {audio.sample_rate} Hz (3 s vowel + 10 s speech)")
        print(f"AVQI: ours {ours(audio):.3f}, Praat's measures {praat(sound):.3f}")
        os.sched_setaffinity(0, {min(all_cores)})
        try:
            for name, mine, theirs in MEASURES:
                t_ours, t_praat = compare(lambda: mine(audio), lambda: theirs(sound), repeats=3)
                report(name, t_ours, t_praat, "parselmouth")
            t_ours, t_praat = compare(lambda: ours(audio), lambda: praat(sound), repeats=3)
            report("AVQI battery, one core", t_ours, t_praat, "parselmouth", target=0.5)
            t_abi = best_of(lambda: breathiness(audio))
            for rate in FRAME_RATES:
                vowel = vowel_at(tmp, rate)
                sound_v = parselmouth.Sound(str(tmp / f"vowel{rate}.wav"))
                t_ours, t_praat = compare(lambda: vonel.cpps(vowel), lambda: praat_cpps(sound_v),
                                          repeats=5)
                report(f"CPPS, 5 s vowel at {rate} Hz", t_ours, t_praat, "parselmouth", target=0.5)
                t_ours, t_fixed = compare(lambda: vonel.hnr_d(vowel),
                                          lambda: vonel.hnr_d(vowel, frame_seconds=8192 / rate),
                                          repeats=9)
                report(f"HNR-D at {rate} Hz", t_ours, t_fixed, "8192-sample", target=1.1)
        finally:
            os.sched_setaffinity(0, all_cores)
        print(f"ABI battery (vonel only): {t_abi * 1e3:.1f} ms")


if __name__ == "__main__":
    main()
