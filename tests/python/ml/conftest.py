"""Fixtures of the model tests: a private per-user data directory, the ONNX Runtime library of the
onnxruntime wheel, no network opt-in, and speech padded with silence."""
import sys

import numpy as np
import pytest

from ml_support import ort_library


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
