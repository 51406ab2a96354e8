"""Pitch tracking speed on 10 minutes of 16 kHz speech (espeak-ng voices, resampled).

1. Boersma (voiced_pitch, the default method) against Praat's "To Pitch (ac)" with the same
   parameters, through parselmouth and through Debian's `praat` binary running a script (timed
   inside the script, so start-up and file reading are not counted). Praat threads this analysis
   and ours runs on the calling thread, so the main ratio pins both to one core; the all-cores
   ratio is printed too. Targets: vonel/Praat <= 0.5 on one core, and vonel on its one thread
   <= 0.85 of Praat on all cores.
2. The plain autocorrelation tracker (f0) against librosa (librosa.autocorrelate over the framed
   signal), what a user would pick for the same track, on the same frame grid: frames, each less
   its mean, autocorrelation, best lag. Target: vonel/librosa <= 0.2. Straightforward NumPy (np.correlate
   frame by frame) and a batched NumPy FFT autocorrelation of all frames at once are printed for
   reference.

Every ratio is vonel/peer: below 1, vonel is faster.

Run: .venv/bin/python bench/bench_pitch.py
"""
import os
import shutil
import subprocess
import tempfile
from fractions import Fraction
from pathlib import Path

import librosa
import numpy as np
import parselmouth
import soundfile as sf
from scipy.signal import resample_poly

import vonel
from timing import SelfTimed, best_of, compare, report

RATE = 16000
SECONDS = 600
TEXT = (
    "When the sunlight strikes raindrops in the air, they act as a prism and form a rainbow. "
    "The rainbow is a division of white light into many beautiful colors. These take the shape "
    "of a long round arch, with its path high above, and its two ends apparently beyond the "
    "horizon. There is, according to legend, a boiling pot of gold at one end. People look, but "
    "no one ever finds it. When a man looks for something beyond his reach, his friends say he "
    "is looking for the pot of gold at the end of the rainbow. Throughout the centuries people "
    "have explained the rainbow in various ways. Some have accepted it as a miracle without "
    "physical explanation. To the Hebrews it was a token that there would be no more universal "
    "floods. The Greeks used to imagine that it was a sign from the gods to foretell war or "
    "heavy rain. The north wind and the sun were disputing which was the stronger, when a "
    "traveler came along wrapped in a warm cloak."
)
VOICES = ["en", "en+f3", "en-us+m3", "en+f2", "en-us", "en+m7", "en+f4", "en-gb-x-rp"]

# Parameters shared by both sides (voiced_pitch fixes the candidate count and the costs).
FLOOR, CEILING, HOP = 75.0, 500.0, 0.01

PRAAT_SCRIPT = """form args
  sentence path
endform
s = Read from file: path$
stopwatch
p = To Pitch (ac): 0.01, 75, 15, "no", 0.03, 0.45, 0.01, 0.35, 0.14, 500
t = stopwatch
writeInfoLine: fixed$(t, 6)
"""


def speech(tmp: Path, rate: int = RATE) -> np.ndarray:
    """10 minutes of synthetic speech at `rate` (16 kHz by default), int16-exact floats (the WAV
    both sides read)."""
    parts, total, i = [], 0, 0
    while total < SECONDS * 22050:
        voice = VOICES[i % len(VOICES)]
        path = tmp / f"part{i}.wav"
        subprocess.run(["espeak-ng", "-v", voice, "-s", str(140 + 10 * (i % 4)),
                        "-p", str(35 + 10 * (i % 3)), "-w", str(path), TEXT],
                       check=True, capture_output=True)
        x, spoken_rate = sf.read(path, dtype="float64")
        assert spoken_rate == 22050
        parts.append(x)
        total += len(x)
        i += 1
    ratio = Fraction(rate, 22050)
    x = resample_poly(np.concatenate(parts), ratio.numerator, ratio.denominator)[: SECONDS * rate]
    return np.round(np.clip(x, -1, 1) * 32767) / 32768


def speech_files(tmp: Path, praat_script: str, rate: int = RATE):
    """The speech at `rate` as a 16-bit WAV in `tmp`, the Praat script beside it, and the WAV
    loaded by both sides: (wav, script, vonel Audio, parselmouth Sound)."""
    if shutil.which("espeak-ng") is None or shutil.which("praat") is None:
        raise SystemExit("needs espeak-ng and praat (scripts/setup installs them)")
    wav = tmp / "speech.wav"
    sf.write(wav, speech(tmp, rate), rate, subtype="PCM_16")
    script = tmp / "analysis.praat"
    script.write_text(praat_script)
    audio = vonel.load_wav(wav)
    print(f"{audio.duration_seconds:.0f} s of speech at {audio.sample_rate} Hz")
    return wav, script, audio, parselmouth.Sound(str(wav))


def praat_binary(path: Path, script: Path, one_core: bool) -> SelfTimed:
    """One run of the `praat` binary on `path` per call, timed by the script's own stopwatch (the
    program's start-up and the file's reading are not counted)."""
    cmd = ["praat", "--run", str(script), str(path)]
    if one_core:
        cmd = ["taskset", "-c", "0"] + cmd
    return SelfTimed(lambda: float(subprocess.run(cmd, check=True, capture_output=True,
                                                  text=True).stdout))


def against_praat(ours, praat, wav: Path, script: Path, repeats=5, all_cores_target=None):
    """Times `ours` against Praat (parselmouth's `praat` and the binary running `script` on
    `wav`), interleaved, on one core and then with Praat on all (ours runs on the calling thread
    either way), and prints every ratio vonel/peer (target <= 0.5 on one core; `all_cores_target`
    for ours on one thread against Praat on all cores)."""
    all_cores = os.sched_getaffinity(0)
    for label, pinned in (("one core", True), ("all cores", False)):
        os.sched_setaffinity(0, {0} if pinned else all_cores)
        target = 0.5 if pinned else all_cores_target
        t_ours, t_pm = compare(ours, praat, repeats)
        report(f"[{label}] vs parselmouth", t_ours, t_pm, "praat", target=target)
        t_ours, t_bin = compare(ours, praat_binary(wav, script, one_core=pinned), max(3, repeats // 2))
        report(f"[{label}] vs praat binary", t_ours, t_bin, "praat", target=target)
    os.sched_setaffinity(0, all_cores)


def numpy_correlate(x, frame, hop, lag_min, lag_max):
    """Frame by frame, each less its mean: np.correlate, best lag in [lag_min, top], voicing
    r(best) / r(0)."""
    top = min(lag_max, frame - 1)
    n = (len(x) - frame) // hop + 1
    freq, voicing = np.empty(n, np.float32), np.empty(n, np.float32)
    for k in range(n):
        f = x[k * hop: k * hop + frame]
        f = f - f.mean()
        r = np.correlate(f, f, "full")[frame - 1:]
        best = lag_min + int(np.argmax(r[lag_min: top + 1]))
        freq[k] = RATE / best
        voicing[k] = min(1.0, max(r[best], 0) / r[0]) if r[0] > 0 else 0.0
    return freq, voicing


def numpy_fft_autocorrelation(x, frame, hop, lag_min, lag_max):
    """All frames at once, each less its mean: FFT autocorrelation, best lag in [lag_min, top],
    voicing."""
    frames = np.lib.stride_tricks.sliding_window_view(x, frame)[::hop]
    frames = frames - frames.mean(axis=1, keepdims=True)
    n_fft = 1 << int(np.ceil(np.log2(frame + lag_max + 1)))
    spec = np.fft.rfft(frames, n_fft, axis=1)
    r = np.fft.irfft(spec.real ** 2 + spec.imag ** 2, n_fft, axis=1)[:, : lag_max + 1]
    top = min(lag_max, frame - 1)
    best = lag_min + np.argmax(r[:, lag_min: top + 1], axis=1)
    peak = r[np.arange(len(r)), best]
    voicing = np.minimum(1.0, np.maximum(peak, 0) / np.where(r[:, 0] > 0, r[:, 0], np.inf))
    return RATE / best, voicing


def librosa_autocorrelation(x, frame, hop, lag_min, lag_max):
    frames = librosa.util.frame(x, frame_length=frame, hop_length=hop, axis=0)
    frames = frames - frames.mean(axis=1, keepdims=True)
    r = librosa.autocorrelate(frames, max_size=lag_max + 1, axis=-1)
    top = min(lag_max, frame - 1)
    best = lag_min + np.argmax(r[:, lag_min: top + 1], axis=1)
    return RATE / best


def main():
    all_cores = os.sched_getaffinity(0)
    with tempfile.TemporaryDirectory() as d:
        wav, script, audio, sound = speech_files(Path(d), PRAAT_SCRIPT)

        def ours():
            return vonel.voiced_pitch(audio, min_freq_hz=FLOOR, max_freq_hz=CEILING)

        def praat():
            return sound.to_pitch_ac(time_step=HOP, pitch_floor=FLOOR, max_number_of_candidates=15,
                                     very_accurate=False, silence_threshold=0.03,
                                     voicing_threshold=0.45, octave_cost=0.01,
                                     octave_jump_cost=0.35, voiced_unvoiced_cost=0.14,
                                     pitch_ceiling=CEILING)

        t, f, v = ours()
        p = praat()
        voiced = (v > 0).mean()
        print(f"frames: ours {len(t)}, Praat {p.get_number_of_frames()}; voiced: ours {voiced:.1%}, "
              f"Praat {(p.selected_array['frequency'] > 0).mean():.1%}")

        print("\n== Boersma vs Praat To Pitch (ac)")
        against_praat(ours, praat, wav, script, all_cores_target=0.85)

        print("\n== Plain autocorrelation tracker vs NumPy / librosa on the same grid (one core)")
        os.sched_setaffinity(0, {0})
        frame, hop = round(0.03 * RATE), round(HOP * RATE)
        lag_min, lag_max = round(RATE / CEILING), round(RATE / FLOOR)
        mono = audio.mono()
        t_f0, t_lr = compare(lambda: vonel.f0(audio),
                             lambda: librosa_autocorrelation(mono, frame, hop, lag_min, lag_max), 3)
        t_np = best_of(lambda: numpy_correlate(mono, frame, hop, lag_min, lag_max), 1)
        t_fft = best_of(lambda: numpy_fft_autocorrelation(mono, frame, hop, lag_min, lag_max))
        ours_f = vonel.f0(audio)[1]
        np_f, _ = numpy_correlate(mono, frame, hop, lag_min, lag_max)
        same = np.mean(np.isclose(ours_f, np_f, rtol=1e-5))
        print(f"f0 {t_f0:.3f} s | NumPy np.correlate per frame {t_np:.3f} s | librosa.autocorrelate "
              f"{t_lr:.3f} s   (same best lag as np.correlate on {same:.1%} of {len(ours_f)} frames)")
        report("f0 vs framed librosa.autocorrelate", t_f0, t_lr, "librosa", target=0.2)
        report("f0 vs np.correlate per frame (ref)", t_f0, t_np, "numpy")
        report("f0 vs batched NumPy FFT (ref)", t_f0, t_fft, "numpy")
        os.sched_setaffinity(0, all_cores)


if __name__ == "__main__":
    main()
