"""Type stubs of vonel._native (the native core of vonel)."""
from __future__ import annotations

import os
from typing import final

import numpy as np
import numpy.typing as npt

from types import ModuleType

_PathLike = str | os.PathLike[str]

live: ModuleType
recipe: ModuleType
refdist: ModuleType
ml: ModuleType

def version() -> str: ...
def schema_version() -> int: ...
def load_wav(path: _PathLike) -> Audio: ...
def probe_wav(path: _PathLike) -> AudioProbe: ...
def f0(
    audio: Audio,
    *,
    frame_size_seconds: float = 0.030,
    hop_size_seconds: float = 0.010,
    min_freq_hz: float = 75.0,
    max_freq_hz: float = 500.0,
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float32]]: ...
def voiced_pitch(
    audio: Audio,
    *,
    frame_size_seconds: float = 0.030,
    hop_size_seconds: float = 0.010,
    min_freq_hz: float = 75.0,
    max_freq_hz: float = 500.0,
    method: str = "boersma",
    voicing_threshold: float = 0.45,
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float32], npt.NDArray[np.float32]]: ...
def new_project(path: _PathLike, name: str) -> Project: ...
def open_project(path: _PathLike) -> Project: ...

@final
class Audio:
    @property
    def sample_rate(self) -> int: ...
    @property
    def channels(self) -> int: ...
    @property
    def n_frames(self) -> int: ...
    @property
    def duration_seconds(self) -> float: ...
    @property
    def samples(self) -> npt.NDArray[np.float32]: ...
    def mono(self) -> npt.NDArray[np.float32]: ...

@final
class AudioProbe:
    @property
    def sample_rate(self) -> int: ...
    @property
    def channels(self) -> int: ...
    @property
    def n_frames(self) -> int: ...
    @property
    def duration_seconds(self) -> float: ...
    @property
    def decoded_bytes(self) -> int: ...

@final
class Project:
    """Usable only from the thread that created it."""
    @property
    def root(self) -> str: ...
    @property
    def name(self) -> str: ...
    @property
    def audit_user(self) -> str: ...
    def set_audit_user(self, user: str) -> None: ...
