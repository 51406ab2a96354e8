"""Times vonel's STFT, MFCC and Whisper log-mel against their peers on 10 minutes of 16 kHz
speech-like audio, in one run, and prints vonel/peer for each (below 1 is faster; target: at most
1/3). The STFT, whose peer is close to what memory and the FFTs allow, also gets its floor: the
page faults of a fresh output array plus the FFTs alone (scipy.fft on cache-resident frames).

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
from timing import best_of, compare, report, report_floor  # noqa: E402

RATE = 16000
TARGET = 1 / 3


def stft_floor(y: np.ndarray, frame: int, hop: int, repeat: int) -> float:
    """Page-faulting a fresh output of the STFT's size, plus the real FFTs of all its frames
    (timed on a block that stays in cache, scaled to the frame count)."""
    import scipy.fft
    n_frames = (len(y) - frame) // hop + 1
    n_bytes = n_frames * (frame // 2 + 1) * 8

    def touch():
        out = np.empty(n_bytes, np.uint8)
        out[::4096] = 0

    block = np.lib.stride_tricks.sliding_window_view(y, frame)[::hop][:256] * np.hanning(frame).astype(np.float32)
    block = np.ascontiguousarray(block, np.float32)
    t_block = best_of(lambda: scipy.fft.rfft(block, axis=1, workers=1), repeat)
    return best_of(touch, repeat) + t_block * n_frames / len(block)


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
    ours, peer = compare(lambda: vonel.stft(y, 512, 128),
                         lambda: librosa.stft(y, n_fft=512, hop_length=128, window=window,
                                              center=False), args.repeat)
    report("stft (512/128)", ours, peer, "librosa", TARGET)
    report_floor("stft (512/128)", ours, stft_floor(y, 512, 128, args.repeat),
                 "output page faults + FFTs")

    # MFCC: 25 ms frames, 10 ms hop, 40 mel bands, 13 coefficients.
    hann400 = scipy.signal.get_window("hann", 400, fftbins=False)
    ours, peer = compare(lambda: vonel.mfcc(audio), lambda: librosa.feature.mfcc(
        y=y, sr=RATE, n_mfcc=13, n_fft=400, hop_length=160, window=hann400, center=False,
        n_mels=40, fmin=0.0, fmax=RATE / 2, htk=False), args.repeat)
    report("mfcc (25 ms/10 ms)", ours, peer, "librosa", TARGET)

    # Whisper front end: n_fft 400, hop 160, 80 mel bands.
    filters = librosa.filters.mel(sr=RATE, n_fft=400, n_mels=80).astype(np.float32)
    ours, peer = compare(lambda: vonel.log_mel_whisper(audio),
                         lambda: spectral_oracles.whisper_log_mel(y, filters), args.repeat)
    report("log_mel_whisper", ours, peer, "numpy", TARGET)


if __name__ == "__main__":
    main()
