"""load_wav against soundfile.read(dtype='float32'): what a user gets from each call, a float32
NumPy array.

1. 10 minutes of 16 kHz speech-like mono audio as 16-bit integers and as 32-bit floats:
   `np.asarray(load_wav(p).mono())` against soundfile.read.
2. 10 minutes of stereo 48 kHz 16-bit: `load_wav(p).samples` against soundfile.read.

load_wav alone (samples kept in the engine) is printed for reference.

Run: .venv/bin/python bench/bench_load_wav.py   (prints both times and vonel/soundfile; target <= 1.0)
"""
import tempfile
from pathlib import Path

import numpy as np
import soundfile as sf

import vonel
from timing import compare, report

SECONDS = 600


def speech_like(rate, rng):
    """Noise under a syllable-rate envelope with pauses, peaking near -6 dBFS."""
    n = rate * SECONDS
    t = np.arange(n) / rate
    envelope = np.clip(np.sin(2 * np.pi * 4.0 * t), 0, None) * (np.sin(2 * np.pi * 0.3 * t) > -0.3)
    return (rng.standard_normal(n) * 0.15 * envelope).clip(-0.5, 0.5)


def main():
    rng = np.random.default_rng(0)
    with tempfile.TemporaryDirectory() as d:
        d = Path(d)
        x = speech_like(16000, rng)
        for subtype in ("PCM_16", "FLOAT"):
            path = d / f"speech_{subtype}.wav"
            sf.write(path, x, 16000, subtype=subtype)
            peer = lambda: sf.read(path, dtype="float32")  # noqa: E731
            t_vonel, t_sf = compare(lambda: np.asarray(vonel.load_wav(path).mono()), peer)
            report(f"mono 16 kHz {subtype} .mono()", t_vonel, t_sf, "soundfile", target=1.0)

        path = d / "stereo48k.wav"
        data = (rng.standard_normal((48000 * SECONDS, 2)) * 3000).astype(np.int16)
        sf.write(path, data, 48000, subtype="PCM_16")
        peer = lambda: sf.read(path, dtype="float32")  # noqa: E731
        t_vonel, t_sf = compare(lambda: vonel.load_wav(path).samples, peer)
        report("stereo 48 kHz PCM_16 .samples", t_vonel, t_sf, "soundfile", target=1.0)
        t_only, t_sf = compare(lambda: vonel.load_wav(path), peer)
        report("load_wav alone (reference)", t_only, t_sf, "soundfile")


if __name__ == "__main__":
    main()
