"""Helpers and fixtures of the model tests: the ONNX Runtime library of the onnxruntime wheel, a
private per-user data directory without the network opt-in, the preinstalled Silero VAD model,
speech padded with silence, and small ONNX models built with the onnx package. Test modules import
the fixtures they use (model_env, autouse, always)."""
import glob
import sys
from pathlib import Path

import numpy as np
import pytest

REPO = Path(__file__).resolve().parents[3]


def ort_library():
    import onnxruntime

    capi = Path(onnxruntime.__file__).parent / "capi"
    found = sorted(glob.glob(str(capi / "libonnxruntime.so*")) + glob.glob(str(capi / "libonnxruntime*.dylib")))
    assert found, f"no ONNX Runtime library in {capi}"
    return found[0]


def bundled_silero():
    path = REPO / "models-bundled" / "silero-vad"
    assert (path / "silero_vad.onnx").is_file(), "scripts/setup places the Silero VAD model here"
    return path


def save_model(graph_nodes, inputs, outputs, path, initializers=()):
    """Writes an ONNX model of these nodes (opset 17) to `path` and returns it."""
    import onnx
    from onnx import helper

    graph = helper.make_graph(graph_nodes, "m", inputs, outputs, initializer=list(initializers))
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, str(path))
    return path


def write_model_dir(directory, manifest, onnx_path=None):
    """A model directory: model.toml with this text, and the model file copied in."""
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    (directory / "model.toml").write_text(manifest)
    if onnx_path is not None:
        (directory / Path(onnx_path).name).write_bytes(Path(onnx_path).read_bytes())
    return directory


@pytest.fixture(autouse=True)
def model_env(tmp_path, monkeypatch):
    """HOME is a fresh directory (so the per-user store is too); the runtime is the wheel's."""
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    for name in ("XDG_DATA_HOME", "VONEL_ALLOW_NETWORK", "HF_TOKEN", "VONEL_HF_ENDPOINT",
                 "VONEL_MODELS_BUNDLED"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("ORT_DYLIB_PATH", ort_library())
    return home


@pytest.fixture
def user_store(model_env):
    """The per-user store's root for the fresh HOME."""
    if sys.platform == "darwin":
        return model_env / "Library" / "Application Support" / "vonel" / "models"
    return model_env / ".local" / "share" / "vonel" / "models"


@pytest.fixture
def speech_audio(tmp_path, audio_of):
    """espeak-ng speech at 16 kHz with 1 s of silence before and after: (Audio, samples, speech
    start, speech end) in seconds."""
    import subprocess

    import soundfile as sf
    from scipy.signal import resample_poly

    wav = tmp_path / "speech.wav"
    subprocess.run(["espeak-ng", "-w", str(wav), "Speech research needs careful measurement."],
                   check=True, capture_output=True)
    x, rate = sf.read(wav, dtype="float32")
    x = resample_poly(x, 16000, rate).astype(np.float32)
    # espeak leaves a little silence at both ends; the speech is where the signal is not quiet
    loud = np.flatnonzero(np.abs(x) > 0.02)
    pad = np.zeros(16000, np.float32)
    signal = np.concatenate([pad, x, pad])
    return audio_of(signal), signal, 1.0 + loud[0] / 16000, 1.0 + loud[-1] / 16000
