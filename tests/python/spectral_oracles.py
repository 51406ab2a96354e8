"""NumPy definitions of spectral features, used as oracles by the tests and as the peer in bench/.

Kept outside the test modules so that the benchmark times exactly what the tests compare against.
"""
from __future__ import annotations

import numpy as np
import scipy.fft
import scipy.signal


def speech_like(seconds: float, rate: int = 16000, seed: int = 0) -> np.ndarray:
    """A deterministic speech-like float32 signal: a glottal-pulse-like harmonic source with a
    gliding f0, syllable-rate amplitude modulation, three formant resonances and some noise."""
    rng = np.random.default_rng(seed)
    n = int(round(seconds * rate))
    t = np.arange(n) / rate
    f0 = 140.0 + 40.0 * np.sin(2 * np.pi * 0.7 * t) + 15.0 * np.sin(2 * np.pi * 3.1 * t)
    phase = 2 * np.pi * np.cumsum(f0) / rate
    source = np.zeros(n)
    for h in range(1, 30):
        source += np.sin(h * phase) / h
    envelope = 0.5 * (1.0 + np.sin(2 * np.pi * 4.0 * t)) ** 2
    voiced = source * envelope
    for freq, bw in ((700.0, 130.0), (1220.0, 70.0), (2600.0, 160.0)):
        r = np.exp(-np.pi * bw / rate)
        a = [1.0, -2.0 * r * np.cos(2 * np.pi * freq / rate), r * r]
        voiced = voiced + 0.3 * scipy.signal.lfilter([1.0 - r], a, voiced)
    noise = rng.standard_normal(n) * 0.02 * (1.0 - envelope / 2.0)
    y = voiced + noise
    return (0.5 * y / np.max(np.abs(y))).astype(np.float32)


def frames(x: np.ndarray, frame: int, hop: int) -> np.ndarray:
    """Frames of `frame` samples every `hop` samples while a whole frame fits (no padding)."""
    if len(x) < frame:
        return np.zeros((0, frame), dtype=x.dtype)
    return np.lib.stride_tricks.sliding_window_view(x, frame)[::hop]


def whisper_log_mel(audio: np.ndarray, filters: np.ndarray, n_fft: int = 400, hop: int = 160,
                    target_frames: int | None = None) -> np.ndarray:
    """The Whisper model's published log-mel definition: (optional pad or trim to
    target_frames * hop), reflect padding of n_fft // 2, periodic Hann, power spectrum with the
    last frame dropped, mel projection, log10 with floor 1e-10, clamp to max - 8, (x + 4) / 4."""
    audio = np.asarray(audio, dtype=np.float32)
    if target_frames is not None:
        n = target_frames * hop
        audio = audio[:n] if len(audio) >= n else np.pad(audio, (0, n - len(audio)))
    window = np.hanning(n_fft + 1)[:-1].astype(np.float32)
    padded = np.pad(audio, n_fft // 2, mode="reflect")
    spec = np.fft.rfft(frames(padded, n_fft, hop) * window, axis=-1)
    power = np.abs(spec[:-1]) ** 2
    log_spec = np.log10(np.maximum(power @ filters.T, 1e-10))
    log_spec = np.maximum(log_spec, log_spec.max() - 8.0)
    return ((log_spec + 4.0) / 4.0).astype(np.float32)


def mfcc(x: np.ndarray, rate: int, filters: np.ndarray, frame: int, hop: int, n_mfcc: int) -> np.ndarray:
    """Symmetric-Hann frames, power spectrum, mel energies, ln(e + 1e-10), orthonormal DCT-II."""
    window = scipy.signal.get_window("hann", frame, fftbins=False)
    power = np.abs(np.fft.rfft(frames(x.astype(np.float64), frame, hop) * window, axis=-1)) ** 2
    log_mel = np.log(power @ filters.T.astype(np.float64) + 1e-10)
    return scipy.fft.dct(log_mel, type=2, norm="ortho", axis=-1)[:, :n_mfcc]
