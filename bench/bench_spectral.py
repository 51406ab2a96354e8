"""Times vonel's STFT, MFCC and Whisper log-mel against their peers on 10 minutes of 16 kHz
speech-like audio, in one run, and prints the speed ratios (peer time / vonel time).

    .venv/bin/python bench/bench_spectral.py [--seconds 600] [--repeat 5]

Both sides compute the same thing with the same parameters: librosa.stft(center=False) with
vonel's own Hann window; librosa.feature.mfcc with center=False, the same symmetric Hann window,
Slaney mel bands and orthonormal DCT (librosa's log is 10 log10 with an 80 dB floor where vonel's
is ln(x + 1e-10): the same amount of work); the Whisper log-mel definition written in NumPy.
"""
from __future__ import annotations

import argparse
import pathlib
import sys
import tempfile

import librosa
import numpy as np
import scipy.signal
import soundfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))
import spectral_oracles  # noqa: E402

import vonel  # noqa: E402
from timing import best_of  # noqa: E402

RATE = 16000


def report(name: str, ours: float, peer: float, peer_name: str, target: float = 3.0) -> None:
    ratio = peer / ours
    verdict = "meets" if ratio >= target else "MISSES"
    print(f"{name:<22} vonel {ours * 1e3:8.1f} ms   {peer_name} {peer * 1e3:8.1f} ms   "
          f"ratio {ratio:5.2f}x  ({verdict} the {target:g}x target)")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=600.0)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()

    y = spectral_oracles.speech_like(args.seconds, RATE)
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "speech.wav"
        soundfile.write(path, y, RATE, subtype="FLOAT")
        audio = vonel.load_wav(path)
    print(f"signal: {args.seconds:g} s at {RATE} Hz ({len(y)} samples), best of {args.repeat}")

    # STFT: 512-point frames, hop 128.
    window = vonel.hann(512)
    ours = best_of(lambda: vonel.stft(y, 512, 128), args.repeat)
    peer = best_of(lambda: librosa.stft(y, n_fft=512, hop_length=128, window=window, center=False),
                   args.repeat)
    report("stft (512/128)", ours, peer, "librosa")

    # MFCC: 25 ms frames, 10 ms hop, 40 mel bands, 13 coefficients.
    hann400 = scipy.signal.get_window("hann", 400, fftbins=False)
    ours = best_of(lambda: vonel.mfcc(audio), args.repeat)
    peer = best_of(lambda: librosa.feature.mfcc(
        y=y, sr=RATE, n_mfcc=13, n_fft=400, hop_length=160, window=hann400, center=False,
        n_mels=40, fmin=0.0, fmax=RATE / 2, htk=False), args.repeat)
    report("mfcc (25 ms/10 ms)", ours, peer, "librosa")

    # Whisper front end: n_fft 400, hop 160, 80 mel bands.
    filters = librosa.filters.mel(sr=RATE, n_fft=400, n_mels=80).astype(np.float32)
    ours = best_of(lambda: vonel.log_mel_whisper(audio), args.repeat)
    peer = best_of(lambda: spectral_oracles.whisper_log_mel(y, filters), args.repeat)
    report("log_mel_whisper", ours, peer, "numpy  ")


if __name__ == "__main__":
    main()
