"""Type stubs of vonel._native.live: live recording from an audio input device."""
from __future__ import annotations

from typing import Sequence, TypeVar, final

from . import Project

_F = TypeVar("_F")

def start_session(
    project: Project,
    *,
    device: str = ...,
    sample_rate: int = 44100,
    channels: int = 1,
    name: str | None = None,
    analysis_window_ms: float = 30.0,
    analysis_hop_ms: float = 10.0,
    num_formants: int = 4,
    min_pitch_hz: float = 75.0,
    max_pitch_hz: float = 500.0,
) -> LiveSession:
    """Creates a live recording session on the project, recording from `device` (the host's default input device unless a device name is given) into `signals/.in_progress/<id>/audio.wav`. `name` becomes the bundle's name at commit (default 'recording_<unix seconds>'). Nothing opens the device until `start()`."""
def list_input_devices() -> list[str]:
    """The names of the default audio host's input devices, in the host's order."""
def default_input_device() -> str | None:
    """The name of the default input device, or None when there is none."""

@final
class LiveSession:
    """A live recording from an audio input device: `start()` opens the device, registered callbacks receive meter, pitch, intensity and formant events while it records, `stop()` ends it, and `commit(project)` makes it a bundle (or `discard()` deletes it).

    Created by `live.start_session`. Usable only from the thread that created it; callbacks run on a dispatch thread of their own."""
    @property
    def frames_written(self) -> int:
        """Frames written by the stopped recording; 0 while there is none."""
    @property
    def dropped_samples(self) -> int:
        """Samples that found the sample ring full, of the stopped recording; 0 while there is none."""
    @property
    def duration_seconds(self) -> float:
        """frames_written / sample_rate of the stopped recording; 0.0 while there is none."""
    @property
    def in_progress_dir(self) -> str:
        """The session's in-progress directory."""
    def on_meter(self, callback: _F) -> _F:
        """Registers `callback(peak, rms, rms_db, time_seconds)` for meter events and returns it (usable as a decorator)."""
    def on_pitch(self, callback: _F) -> _F:
        """Registers `callback(frequency_hz, voiced, time_seconds)` for pitch events and returns it."""
    def on_intensity(self, callback: _F) -> _F:
        """Registers `callback(db, time_seconds)` for intensity events and returns it."""
    def on_formants(self, callback: _F) -> _F:
        """Registers `callback(frequencies, bandwidths, time_seconds)` for formant events and returns it."""
    def start(self) -> None:
        """Opens the input device and starts capture. Does nothing while running; raises once stopped or when the device or its stream cannot be opened."""
    def stop(self) -> None:
        """Stops capture and analysis; every event still queued reaches its callback before it returns. A second call does nothing."""
    def commit(self, project: Project) -> int:
        """Commits the stopped recording into `project` as a new bundle and returns its id."""
    def discard(self) -> None:
        """Deletes the stopped recording."""
    def push_samples_for_tests(self, samples: Sequence[float]) -> int:
        """Queues interleaved samples into the session before `start()`, in place of a device; returns how many did not fit."""
