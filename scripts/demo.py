"""A short tour of what vonel does today: synthesise a recording, probe it, load it."""
import math
import struct
import tempfile
import wave
from pathlib import Path

import numpy as np

import vonel


def synthesise(path: Path, rate=16000, seconds=1.5):
    """A stereo 16-bit WAV: a 220 Hz vowel-like tone on the left, a quieter 330 Hz on the right."""
    t = np.arange(int(rate * seconds)) / rate
    left = 0.6 * np.sin(2 * math.pi * 220 * t) + 0.2 * np.sin(2 * math.pi * 440 * t)
    right = 0.3 * np.sin(2 * math.pi * 330 * t)
    frames = np.stack([left, right], axis=1)
    pcm = np.round(frames * 32767).astype("<i2")
    with wave.open(str(path), "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())


def main():
    print(f"vonel {vonel.version()} (corpus schema v{vonel.schema_version()})")
    with tempfile.TemporaryDirectory() as d:
        path = Path(d) / "demo.wav"
        synthesise(path)
        probe = vonel.probe_wav(path)
        print("header only:", probe)
        print(f"  loading it will take {probe.decoded_bytes} bytes")
        audio = vonel.load_wav(path)
        print("decoded:    ", audio)
        samples = audio.samples
        mono = audio.mono()
        print(f"  {samples.size} interleaved float32 samples, peak {np.abs(samples).max():.4f}")
        print(f"  mono mixdown: {mono.size} frames, RMS {np.sqrt(np.mean(mono ** 2)):.4f}")
        try:
            vonel.load_wav(Path(d) / "missing.wav")
        except ValueError as e:
            print("a missing file:", e)


if __name__ == "__main__":
    main()
