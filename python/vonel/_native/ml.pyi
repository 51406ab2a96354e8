"""Type stubs of vonel._native.ml: voice activity, speech segments and the model store."""
from __future__ import annotations

from typing import final

import numpy as np
import numpy.typing as npt

from . import Audio

def vad(
    audio: Audio, *, model_path: str | None = None
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float32]]:
    """Runs the preinstalled voice-activity model (Silero VAD) over the audio and returns (times, speech_probs) as NumPy arrays (float64 seconds, float32 probabilities), one window (32 ms at 16 kHz) per element. `model_path` names another model file to run instead. Audio that would have to be upsampled from 6800 Hz or below (a band that ends before 3400 Hz, the top of the telephone band) carries no speech and is refused before any resampling. Raises if ONNX Runtime is not available (set ORT_DYLIB_PATH)."""
def speech_segments(
    audio: Audio, *, threshold: float = 0.5, model_path: str | None = None
) -> list[tuple[float, float]]:
    """Speech regions of the audio as (start_seconds, end_seconds) tuples: runs voice activity detection, then merges consecutive windows whose probability is at least `threshold`. Uses the preinstalled model unless `model_path` is given."""
def load_model(id: str) -> Model:
    """Resolves a model by id: `vonel/<name>[@version]` (curated, preinstalled), `local://<path>` (a model directory or a bare model file) or `hf://<org>/<name>/<file>[@rev]` (a model-hub file, downloaded only when VONEL_ALLOW_NETWORK allows it). Returns a `Model`."""
def install_model(src_dir: str, *, root: str | None = None) -> Model:
    """Installs a model directory (a `model.toml` and its files) into the store (the per-user store, or the one at `root`) by copying it; returns the installed `Model`."""
def get_model(id: str, version: str, *, root: str | None = None) -> Model | None:
    """The model with this id and version in the store (the per-user store by default, or an explicit `root`), or None."""

@final
class Model:
    """A model resolved from the registry by `load_model`."""
    @property
    def id(self) -> str:
        """Resolvable id, e.g. "vonel/silero-vad"."""
    @property
    def version(self) -> str:
        """Version."""
    @property
    def kind(self) -> str:
        """Model kind, e.g. `vad` or `embedding` (empty when not declared)."""
    @property
    def title(self) -> str:
        """Human-readable title."""
    @property
    def license(self) -> str | None:
        """SPDX license id, if declared."""
    @property
    def weights_checksum(self) -> str | None:
        """Weights checksum (a "sha256:" text), if declared."""
    def vad(self, audio: Audio) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float32]]:
        """Runs the model as a voice-activity detector and returns (times, speech_probs) as in `vonel.ml.vad`. Errors unless it is a vad model and ONNX Runtime is available."""
    def embeddings(self, audio: Audio) -> npt.NDArray[np.float64]:
        """Runs the model as an embedding extractor and returns a 2-D float64 array of shape (frames, dims). The input is shaped as the model's manifest declares (waveform or log-mel). Audio that would have to be upsampled to the model's rate from 6800 Hz or below carries no speech and is refused before any resampling, as by `vonel.ml.vad`. Errors unless ONNX Runtime is available."""
