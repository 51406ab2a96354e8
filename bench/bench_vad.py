"""Voice activity detection on 10 minutes of 16 kHz audio: vonel.ml.vad (the preinstalled Silero
VAD model through ONNX Runtime's C API) against the silero-vad package's own ONNX path in Python.

The peer is the package's OnnxWrapper loop: one onnxruntime InferenceSession on the same
silero_vad.onnx with one intra-op and one inter-op thread, and per 512-sample window the 64-sample
context prepended, the recurrent state passed in and read back, the probability taken. The
wrapper itself imports torch (its hard dependency, used there only to hold the arrays), which is
not installed here, so the loop below is the wrapper's on NumPy arrays. Both sides see the same
windows, and their probabilities are compared before timing.

Run: .venv/bin/python bench/bench_vad.py [minutes]
(default 10; prints both times and the ratio; target: vonel >= 2x faster)
"""
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
import onnxruntime
import soundfile as sf

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "python" / "ml"))
from ml_support import bundled_silero, ort_library  # noqa: E402

os.environ.setdefault("ORT_DYLIB_PATH", ort_library())

import vonel  # noqa: E402
from vonel import ml  # noqa: E402
from timing import compare, report  # noqa: E402


def speech_signal(minutes, scratch):
    """espeak-ng sentences and silences, repeated to `minutes` at 16 kHz."""
    wav = Path(scratch) / "s.wav"
    subprocess.run(["espeak-ng", "-w", str(wav), "Voice activity detection finds the speech "
                    "between the pauses of a long recording."], check=True, capture_output=True)
    x, rate = sf.read(wav, dtype="float32")
    from scipy.signal import resample_poly

    x = resample_poly(x, 16000, rate).astype(np.float32)
    unit = np.concatenate([x, np.zeros(8000, np.float32)])
    n = int(minutes * 60 * 16000)
    signal = np.tile(unit, n // len(unit) + 1)[:n]
    signal += 1e-3 * np.random.default_rng(0).standard_normal(n).astype(np.float32)
    return signal


class SileroOnnx:
    """The silero-vad package's OnnxWrapper loop (16 kHz, batch 1)."""

    def __init__(self, path):
        opts = onnxruntime.SessionOptions()
        opts.inter_op_num_threads = 1
        opts.intra_op_num_threads = 1
        self.session = onnxruntime.InferenceSession(path, providers=["CPUExecutionProvider"],
                                                    sess_options=opts)

    def audio_forward(self, x):
        state = np.zeros((2, 1, 128), np.float32)
        context = np.zeros((1, 64), np.float32)
        sr = np.array(16000, dtype="int64")
        outs = []
        for i in range(0, len(x) - 511, 512):
            chunk = np.concatenate([context, x[None, i:i + 512]], axis=1)
            out, state = self.session.run(None, {"input": chunk, "state": state, "sr": sr})
            context = chunk[..., -64:]
            outs.append(out)
        return np.concatenate(outs, axis=1)[0]


def main():
    minutes = float(sys.argv[1]) if len(sys.argv) > 1 else 10.0
    with tempfile.TemporaryDirectory() as scratch:
        signal = speech_signal(minutes, scratch)
        path = Path(scratch) / "long.wav"
        sf.write(path, signal, 16000, subtype="FLOAT")
        audio = vonel.load_wav(path)
    peer = SileroOnnx(str(bundled_silero() / "silero_vad.onnx"))
    ours = ml.vad(audio)[1]
    theirs = peer.audio_forward(signal)
    print(f"{len(ours)} windows; max |difference| of probabilities: "
          f"{np.max(np.abs(ours - theirs)):.2e}")
    t_vonel, t_peer = compare(lambda: ml.vad(audio), lambda: peer.audio_forward(signal), repeats=3)
    report("vad (target: >= 2x faster)", t_vonel, t_peer, "silero", target=0.5)


if __name__ == "__main__":
    main()
