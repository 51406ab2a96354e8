"""The FFT resampler (behind GNE, voice activity detection and model embeddings) on 10 minutes of
speech, 16 kHz to 10 kHz and 48 kHz to 16 kHz: vonel's dsp::resample_to_hz, served by the C++
program resample_bench (one process, started once; each round times one call inside it), against
scipy.signal.resample, the same band-limited periodic resampling, on the same float32 samples.

Run: .venv/bin/python bench/bench_resample.py
(target: vonel/scipy <= 1.0 at both conversions)
"""
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
from scipy.signal import resample, resample_poly

from bench_pitch import speech
from timing import SelfTimed, compare, report

REPO = Path(__file__).resolve().parents[1]


def build_program():
    out = subprocess.run(["bash", "-c", "source bench/build_program.sh && build_bench_program resample_bench"],
                         cwd=REPO, check=True, capture_output=True, text=True)
    return REPO / out.stdout.strip()


class Served:
    """resample_bench over one signal: each call asks for one resampling and returns its seconds."""

    def __init__(self, program, samples_path, from_hz, to_hz, expected_length):
        self.process = subprocess.Popen([str(program), str(samples_path), str(from_hz), str(to_hz)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.expected_length = expected_length

    def __call__(self):
        self.process.stdin.write("\n")
        self.process.stdin.flush()
        seconds, length = self.process.stdout.readline().split()
        assert int(length) == self.expected_length, (length, self.expected_length)
        return float(seconds)

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def main():
    program = build_program()
    with tempfile.TemporaryDirectory() as d:
        tmp = Path(d)
        x16 = speech(tmp).astype(np.float32)
        x48 = resample_poly(x16, 3, 1).astype(np.float32)
        print(f"{len(x16) / 16000:.0f} s of speech")
        for x, from_hz, to_hz in ((x16, 16000, 10000), (x48, 48000, 16000)):
            path = tmp / f"x{from_hz}.f32"
            x.tofile(path)
            m = len(x) * to_hz // from_hz
            served = Served(program, path, from_hz, to_hz, m)
            try:
                t_vonel, t_scipy = compare(SelfTimed(served), lambda: resample(x, m), repeats=7)
            finally:
                served.close()
            report(f"resample {from_hz // 1000} kHz -> {to_hz // 1000} kHz", t_vonel, t_scipy, "scipy",
                   target=1.0)


if __name__ == "__main__":
    sys.exit(main())
