"""Type stubs of vonel._native (the native core of vonel)."""
from __future__ import annotations

import os
from typing import Sequence, final

import numpy as np
import numpy.typing as npt

from . import live as live
from . import recipe as recipe
from . import refdist as refdist
from . import ml as ml

_PathLike = str | os.PathLike[str]

def version() -> str:
    """Returns the underlying engine version string."""
def schema_version() -> int:
    """Returns the highest corpus-database schema version this engine supports."""
def load_wav(path: _PathLike) -> Audio:
    """Loads a WAV file from disk. Returns a vonel.Audio."""
def probe_wav(path: _PathLike) -> AudioProbe:
    """Reads only the WAV file's header (no samples are decoded) and returns an AudioProbe.

    Cheap whatever the file's length: use it to decide whether a file is large enough to warrant splitting before loading it."""
def f0(
    audio: Audio,
    *,
    frame_size_seconds: float = 0.030,
    hop_size_seconds: float = 0.010,
    min_freq_hz: float = 75.0,
    max_freq_hz: float = 500.0,
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float32]]:
    """Estimates f0 over an Audio by time-domain autocorrelation.

    Returns (times, frequencies) as a 2-tuple of NumPy arrays: times float64 in seconds at frame centres, frequencies float32 in Hz (one per frame, unvoiced frames included).

    Raises ValueError, before any work, for a frame or hop that is not a positive finite number, or a frequency range that is not two positive finite numbers with the floor below the ceiling."""
def hann(n: int) -> npt.NDArray[np.float32]:
    """Hann window of length `n`: `0.5 * (1 - cos(2π n / (N-1)))` (symmetric)."""
def hamming(n: int) -> npt.NDArray[np.float32]:
    """Hamming window of length `n`: `0.54 - 0.46 * cos(2π n / (N-1))` (symmetric)."""
def blackman(n: int) -> npt.NDArray[np.float32]:
    """Blackman window of length `n`: `0.42 - 0.5*cos(2π n / (N-1)) + 0.08*cos(4π n / (N-1))` (symmetric)."""
def gaussian(n: int, sigma: float) -> npt.NDArray[np.float32]:
    """Gaussian window of length `n` with standard deviation `sigma` (in samples).

    `sigma` 0 gives the limiting window: 1 at the centre sample of an odd length, 0 elsewhere."""
def kaiser(n: int, beta: float) -> npt.NDArray[np.float32]:
    """Kaiser window of length `n` with shape parameter `beta`."""
def stft(
    samples: npt.NDArray[np.float32],
    frame_size: int,
    hop_size: int,
    *,
    window: npt.NDArray[np.float32] | None = None,
) -> npt.NDArray[np.complex64]:
    """Short-time Fourier transform of a real-valued 1-D float32 signal.

    Returns the complex spectrogram as a complex64 array of shape (n_frames, n_freq_bins), n_freq_bins = frame_size // 2 + 1 (the unique half of the spectrum of a real signal). Frames start at sample 0 and advance by `hop_size` while a whole frame fits. Without `window`, the symmetric Hann window of length `frame_size`, 0.5 - 0.5 cos(2 pi n / (frame_size - 1)), zero at both ends; librosa's and SciPy's default is the periodic one (denominator frame_size), which differs from it by up to about 2.4 / frame_size of the peak (0.47 % at 512 samples). Pass `window=scipy.signal.get_window("hann", frame_size).astype(np.float32)` to get theirs."""
def spectrogram(
    samples: npt.NDArray[np.float32],
    frame_size: int,
    hop_size: int,
    *,
    window: npt.NDArray[np.float32] | None = None,
) -> npt.NDArray[np.float32]:
    """Power spectrogram |X|² of the STFT, as a float32 array of shape (n_freq_bins, n_frames).

    Without `window`, the symmetric Hann window of length `frame_size`, as for `stft`."""
def intensity(
    audio: Audio, *, frame_size_seconds: float = 0.030, hop_seconds: float = 0.010
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float32], npt.NDArray[np.float32]]:
    """Per-frame intensity of the audio's mono mixdown, returned as (times, rms, db_fs).

    times: float64 seconds at the frame centres; rms: float32 linear amplitude; db_fs: float32 dB relative to digital full scale, clamped to -200 dB on silence."""
def voiced_pitch(
    audio: Audio,
    *,
    frame_size_seconds: float = 0.030,
    hop_size_seconds: float = 0.010,
    min_freq_hz: float = 75.0,
    max_freq_hz: float = 500.0,
    method: str = "boersma",
    voicing_threshold: float = 0.45,
) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.float32], npt.NDArray[np.float32]]:
    """Estimates f0 with a voicing decision.

    Returns (times, frequencies, voicing): times float64 in seconds at frame centres, frequencies float32 in Hz, voicing float32 in [0, 1]. Raises ValueError, before any work, for a frame or hop that is not a positive finite number, a frequency range that is not two positive finite numbers with the floor below the ceiling, a voicing threshold that is not finite, or an unknown method.

    Methods, in two families:
    - autocorrelation: "boersma" (the default: it keeps several candidates per frame and chooses along a least-cost path, so it does not latch onto subharmonics of clean tones as the simpler trackers do), "windowed_autocorrelation" (Hann-windowed and window-corrected, frame by frame: of the peaks that come within 5% of the highest, the one at the shortest lag, the period rather than a multiple of it) and "autocorrelation" (the plain time-domain tracker of `f0`);
    - cumulative-mean-normalised difference: "yin" and "pyin"; and "swipe", a third, spectral family.

    Every method returns a voicing value for every frame, for the caller to threshold. `voicing_threshold` is read by "boersma" alone: it is the strength of each frame's unvoiced candidate in the path search (Praat's voicing threshold), so raising it makes more frames unvoiced and can move the frequencies the path chooses. The others ignore it: "autocorrelation" and "windowed_autocorrelation" return the normalised autocorrelation at the chosen lag, "yin" 1 minus the normalised difference at its dip, "swipe" its pitch strength (clean voices lie near 0.5-0.8), and "pyin" 0 where its path is unvoiced and, where it is voiced, the probability of the voiced state against the unvoiced one of the same pitch given the path around it (at least 0.5), so that any threshold up to 0.5 reads the path's own decision.

    `frame_size_seconds` is the analysis frame of every method but "swipe", which ignores it: its window sizes follow from the pitch range (eight periods of each candidate). "boersma" lengthens a frame to three periods of `min_freq_hz`, "yin" and "pyin" to two."""
def formants(
    audio: Audio,
    *,
    frame_size_seconds: float = 0.025,
    hop_seconds: float = 0.010,
    n_formants: int = 5,
    pre_emphasis: float = 0.97,
    lpc_order: int | None = None,
    method: str = "burg",
    max_bandwidth_hz: float = 1000.0,
    min_frequency_hz: float = 50.0,
) -> list[FormantFrame]:
    """Per-frame formants of the audio's mono mixdown, by LPC and polynomial root-finding.

    Returns a list of FormantFrame, one per frame, whose frequencies and bandwidths vary in length: empty where the root-finder found too few valid roots. `method` is "burg" (default) or "autocorrelation"; `n_formants` is the most kept per frame after filtering (bandwidth at most `max_bandwidth_hz`, frequency at least `min_frequency_hz`). The formants are looked for below 1100 Hz per formant: 5500 Hz for five, Praat's default ceiling, which suits an average adult female voice (Praat's manual: 5000 Hz for an adult male, 8000 Hz for a young child); the ceiling follows `n_formants`. Each frame is read over twice its length around its centre, resampled to twice the ceiling when the audio's rate is higher, pre-emphasised there and weighted by a Gaussian whose effective length is the frame's, as Praat's To Formant (burg) reads it, so that the formants are found alike at every rate. `lpc_order` is the order of that fit, 2·n_formants by default (a pole pair per formant); an explicit one is used as given. `pre_emphasis` is the first-difference coefficient at the rate of the fit (0.97: from 53 Hz at 11 kHz)."""
def mfcc(
    audio: Audio,
    *,
    frame_size_seconds: float = 0.025,
    hop_seconds: float = 0.010,
    n_mels: int = 40,
    n_mfcc: int = 13,
    f_min: float = 0.0,
    f_max: float | None = None,
) -> npt.NDArray[np.float32]:
    """Mel-frequency cepstral coefficients of the audio's mono mixdown, as a 2-D float32 array (n_frames, n_mfcc), frames first.

    The orthonormal DCT-II of the natural logarithm of the mel band energies (power spectrum of symmetric-Hann frames through a Slaney mel filterbank, plus 1e-10): librosa's defaults take the DCT of dB (10 log10) instead, which makes its coefficients about 4.34 times these. Defaults: 40 mel bands, 13 coefficients, f_min 0, f_max half the sample rate, 25 ms frames, 10 ms hop."""
def log_mel_whisper(
    audio: Audio,
    *,
    n_fft: int = 400,
    hop_length: int = 160,
    n_mels: int = 80,
    target_frames: int | None = None,
) -> npt.NDArray[np.float32]:
    """The Whisper speech model's log-mel front end, as a float32 array (n_frames, n_mels).

    Slaney mel, power STFT with a periodic Hann window, log10 and clamp, a global dynamic-range floor (maximum - 8) and (x + 4) / 4 normalisation. Expects 16 kHz mono. `target_frames` pads or trims so that the result has exactly that many frames (3000 for 30 s); None keeps the natural length."""
def ltas(audio: Audio, *, bin_hz: float = 100.0) -> Ltas:
    """Long-term average spectrum of the audio's mono mixdown in `bin_hz`-wide bands (Welch-averaged power of 2048-sample Hann frames). Returns a vonel.Ltas.

    `bin_hz` must be at least the spectrum's bin spacing, the sample rate / 2048 (21.5 Hz at 44.1 kHz): a narrower band would hold no bin of it. Such a width, and one that is no positive number, raises ValueError."""
def perturbation(
    audio: Audio, *, pitch_floor_hz: float = 75.0, pitch_ceiling_hz: float = 600.0
) -> PerturbationReport:
    """Jitter and shimmer of a sustained phonation, as a PerturbationReport.

    Glottal pulses are marked one glottal cycle apart, each where the waveform about the last one best repeats (read between samples), on the crests of the sign that leads the cycles, so that an inverted recording reads the same; the search is sized by the median voiced f0, checked against its subharmonics and, where the waveform does not repeat well at it, against the period of its energy envelope (a rough voice's aspiration noise rung by a formant is no f0). A run of pulses starts only where the waveform repeats and ends where no glottal cycle follows (noise, the ringing after the voice); the span across such a break is no period. Each pulse's amplitude is the root of the energy of one period of the waveform about it, so that noise in the recording averages out of the shimmers. Raises ValueError "measure 'perturbation' unreliable: ..." if no voiced f0 is found, too few periods are detected, no run holds 5 periods in a row (vocal fry below pitch_floor_hz: lower the floor) or 5 pulses whose neighbouring amplitudes stay within 1.6 times, or the recording is clipped (a tenth of the pulses or more on crests held flat at its limit). There is no silent fallback."""
def hnr(
    audio: Audio, *, pitch_floor_hz: float = 75.0, pitch_ceiling_hz: float = 600.0, hop_seconds: float = 0.01
) -> float:
    """Mean harmonics-to-noise ratio in dB of a sustained phonation, by the cross-correlation method, on the signal less its offset and drift.

    Raises ValueError if the signal is too short for the pitch range or silent (a recording of nothing but an offset and a drift is silent)."""
def cpps(audio: Audio, *, pitch_floor_hz: float = 60.0, pitch_ceiling_hz: float = 330.0) -> float:
    """Smoothed cepstral peak prominence (CPPS) in dB of a sustained phonation, on the scale of the published norms (those of the AVQI v03.01 and ABI scripts: Praat's "To PowerCepstrogram: 60, 0.002, 5000, 50" and "Get CPPS: no, 0.01, 0.001, 60, 330, 0.05, Parabolic, 0.001, 0, Straight, Robust").

    The voice band up to 5 kHz (the sound at 10 kHz, pre-emphasised from 50 Hz), Gaussian windows of 0.1 s every 2 ms, the power cepstrogram smoothed over 10 ms and 1 ms of quefrency; per frame the height of its peak between 1 / pitch_ceiling_hz and 1 / pitch_floor_hz above the median-slope trend line from 1 ms; the mean over frames. The signal's offset and drift are removed first. Within 1.1 dB of Praat on breathy and espeak-ng voices at 16 and 44.1 kHz.

    Raises ValueError for a pitch range that is not two positive frequencies, floor below ceiling, and if the signal is shorter than one 0.1 s frame."""
def h1_h2(audio: Audio, *, pitch_floor_hz: float = 60.0, pitch_ceiling_hz: float = 400.0) -> float:
    """Level of the first harmonic minus the second, in dB, uncorrected for formants, as the Acoustic Breathiness Index was fitted on it: per rectangular frame of 0.1 s, the highest level of the frame's spectrum within 20 Hz of its f0 less the highest within 20 Hz of twice its f0; the mean over frames. Each frame's f0 is its power cepstrum's peak within the pitch range and within half an octave of the recording's median voiced f0; the signal's offset and drift are removed first.

    Raises ValueError if no voiced f0 is found, the signal is shorter than a frame, or the pitch range is not two positive frequencies, floor below ceiling."""
def gne(
    audio: Audio,
    *,
    downsample_hz: int = 10000,
    lpc_order: int = 13,
    bandwidth_hz: float = 1000.0,
    fshift_hz: float = 300.0,
) -> float:
    """Glottal-to-noise excitation ratio (GNE) in [0, 1]: about 1 for pulsatile excitation, towards 0 for turbulent noise.

    Raises ValueError if the signal is too short, and for widths or a rate that are no positive number or a `fshift_hz` so fine that the bands number more than 256 (their pairs cost a pass over the signal each)."""
def hfno(audio: Audio) -> float:
    """Hfno-6000, the high-frequency noise component of the Acoustic Breathiness Index: a dimensionless ratio, about 1.1 for an ordinary voice to 2.3 for a breathy one, as the ABI script measures it.

    Per 0.1 s rectangular frame, the spectrum's levels in dB above the frame's lowest in 0–10 kHz; their mean over the power at 0–6 kHz divided by their mean at 6–10 kHz; the mean over frames. On the signal less its offset and drift. Requires a sample rate of at least 20 kHz and raises ValueError otherwise, and for a signal shorter than one frame."""
def hnr_d(
    audio: Audio,
    *,
    pitch_floor_hz: float = 60.0,
    pitch_ceiling_hz: float = 400.0,
    band_lo_hz: float = 500.0,
    band_hi_hz: float = 1500.0,
    frame_seconds: float = 0.1,
) -> float:
    """Harmonics-to-noise ratio in dB within the 500–1500 Hz band (HNR-D), as the Acoustic Breathiness Index was fitted on it. Provisional.

    Per rectangular frame of `frame_seconds`, the mean level of the harmonic peaks between `band_lo_hz` and `band_hi_hz` (the highest level within 20 Hz of each harmonic of the frame's f0) less the mean level of the valleys after them (the lowest from 20 Hz above a harmonic to 20 Hz below the next); the mean over the frames with two harmonics in the band. Each frame's f0 is its power cepstrum's peak within the pitch range and within half an octave of the recording's median voiced f0; the signal's offset and drift are removed first. Raises ValueError if no voiced f0 is found or too few harmonics lie in the band, and for a pitch range that is not two positive frequencies (floor below ceiling), a band limit that is not finite, or a frame shorter than two periods of `pitch_floor_hz`."""
def abi(
    cpps: float,
    jitter_pct: float,
    gne: float,
    hfno: float,
    hnr_d: float,
    h1_h2: float,
    shimmer_db: float,
    shimmer_pct: float,
    psd_s: float,
) -> float:
    """Acoustic Breathiness Index (version 01), a 0–10 score from nine components. Provisional.

    Each component, as the index was fitted on it, from this package (p = `perturbation(audio)`):
    - cpps: `cpps(audio)`, dB;
    - jitter_pct: `100 * p.jitter_local`, percent;
    - gne: `gne(audio)`, a ratio in [0, 1];
    - hfno: `hfno(audio)`, Hfno-6000, a dimensionless ratio;
    - hnr_d: `hnr_d(audio)`, dB;
    - h1_h2: `h1_h2(audio)`, dB;
    - shimmer_db: `p.shimmer_local_db`, dB;
    - shimmer_pct: `100 * p.shimmer_local`, percent;
    - psd_s: `p.period_std_s`, seconds.
    Raises ValueError for a component that is not a finite number."""
def avqi(
    cpps: float, hnr: float, shimmer_local_pct: float, shimmer_local_db: float, slope: float, tilt: float
) -> float:
    """Acoustic Voice Quality Index, a 0–10 score from six components, with the coefficients of the index's earlier version (v02: 3.295 − 0.111 CPPS − 0.073 HNR ..., scaled by 2.571), not those of v03.01. Provisional.

    Each component from this package (p = `perturbation(audio)`, l = `ltas(audio, bin_hz=25.0)`):
    - cpps: `cpps(audio)`, dB;
    - hnr: `hnr(audio)`, dB;
    - shimmer_local_pct: `100 * p.shimmer_local`, percent;
    - shimmer_local_db: `p.shimmer_local_db`, dB;
    - slope: `l.slope(0, 1000, 1000, 10000)`, dB;
    - tilt: `l.trend_slope(0, 10000, 0, 1000, 1000, 10000)`, dB (not `l.tilt`, which is in dB per kHz).
    Raises ValueError for a component that is not a finite number."""
def new_project(path: _PathLike, name: str) -> Project:
    """Creates a new vonel project at `path`, which must not already exist.
    Returns a `Project` handle ready for `.add_speaker(...)`, `.add_session(...)`
    and `.add_bundle(...)` calls."""
def open_project(path: _PathLike) -> Project:
    """Opens an existing vonel project at `path`. Applies any pending schema migrations
    first, writing a `corpus.db.bak.<old_version>` backup."""

@final
class Audio:
    """Audio data loaded from disk: interleaved float32 samples, nominally in [-1.0, 1.0], stereo laid out L0, R0, L1, R1, ...

    Constructed through `vonel.load_wav(path)` (or `Project.load_audio`)."""
    @property
    def sample_rate(self) -> int:
        """Sample rate in Hz."""
    @property
    def channels(self) -> int:
        """Number of audio channels (1 = mono, 2 = stereo, …)."""
    @property
    def n_frames(self) -> int:
        """Number of audio frames (samples per channel)."""
    @property
    def duration_seconds(self) -> float:
        """Audio duration in seconds."""
    @property
    def samples(self) -> npt.NDArray[np.float32]:
        """All samples, interleaved, as a new 1-D float32 NumPy array (stereo laid out `[L0, R0, L1, R1, ...]`)."""
    def mono(self) -> npt.NDArray[np.float32]:
        """Mono mixdown of the audio as a 1-D float32 NumPy array."""

@final
class AudioProbe:
    """Header-only summary of a WAV file (see `vonel.probe_wav`): tells the file's size without the cost of decoding it, so that a caller can gauge the in-memory footprint before loading."""
    @property
    def sample_rate(self) -> int:
        """Sample rate in Hz."""
    @property
    def channels(self) -> int:
        """Number of channels."""
    @property
    def n_frames(self) -> int:
        """Number of frames (samples per channel)."""
    @property
    def duration_seconds(self) -> float:
        """Duration in seconds."""
    @property
    def decoded_bytes(self) -> int:
        """Bytes a full decode would occupy as interleaved float32 (channels × n_frames × 4)."""

@final
class Bundle:
    """One recording of the project: a WAV file in `signals/original/` with its audio header.

    Returned by `Project.bundles()`."""
    @property
    def id(self) -> int:
        """Bundle id."""
    @property
    def name(self) -> str:
        """Display name."""
    @property
    def audio_relative_path(self) -> str:
        """Audio file path relative to the project root."""
    @property
    def sample_rate(self) -> int:
        """Sample rate in Hz."""
    @property
    def channels(self) -> int:
        """Channel count."""
    @property
    def n_frames(self) -> int:
        """Frames (samples per channel)."""
    @property
    def session_id(self) -> int | None:
        """Session the bundle belongs to, or None."""
    @property
    def speaker_id(self) -> int | None:
        """Speaker recorded, or None."""
    @property
    def extra(self) -> str | None:
        """JSON payload text, as stored, or None."""

@final
class Speaker:
    """A person who produced speech.

    Returned by `Project.speakers()` and `Project.get_speaker(id)`."""
    @property
    def id(self) -> int:
        """Speaker id."""
    @property
    def name(self) -> str:
        """Name or pseudonymous identifier."""
    @property
    def sex(self) -> str | None:
        """Free-text sex or gender label, or None."""
    @property
    def birth_year(self) -> int | None:
        """Full year of birth, or None."""
    @property
    def notes(self) -> str | None:
        """Free notes, or None."""
    @property
    def extra(self) -> str | None:
        """JSON payload text, as stored, or None."""
    @property
    def created_at(self) -> str:
        """Creation timestamp (UTC text)."""

@final
class Session:
    """A time-bounded block in which bundles were captured.

    Returned by `Project.sessions()` and `Project.get_session(id)`."""
    @property
    def id(self) -> int:
        """Session id."""
    @property
    def name(self) -> str:
        """Display name."""
    @property
    def started_at(self) -> str | None:
        """Start timestamp text, as given, or None."""
    @property
    def ended_at(self) -> str | None:
        """End timestamp text, as given, or None."""
    @property
    def location(self) -> str | None:
        """Free location label, or None."""
    @property
    def instrument_id(self) -> int | None:
        """Instrument used, or None."""
    @property
    def protocol_id(self) -> int | None:
        """Protocol reference, or None."""
    @property
    def notes(self) -> str | None:
        """Free notes, or None."""
    @property
    def extra(self) -> str | None:
        """JSON payload text, as stored, or None."""
    @property
    def created_at(self) -> str:
        """Creation timestamp (UTC text)."""

@final
class Tier:
    """One annotation tier of a bundle: its name, type, and place under a parent tier."""
    @property
    def id(self) -> int:
        """Tier id."""
    @property
    def bundle_id(self) -> int:
        """Bundle the tier belongs to."""
    @property
    def name(self) -> str:
        """Tier name, unique within the bundle."""
    @property
    def type(self) -> str:
        """Tier type: 'interval', 'point', 'reference', 'continuous_numeric', 'continuous_vector' or 'categorical_sampled'."""
    @property
    def parent_id(self) -> int | None:
        """Parent tier id, or None."""
    @property
    def cardinality(self) -> str | None:
        """Parent-child cardinality: 'one_to_one', 'one_to_many', 'many_to_one', 'none', or None."""
    @property
    def schema(self) -> str | None:
        """JSON schema payload text, or None."""
    @property
    def extra(self) -> str | None:
        """JSON payload text, or None."""
    @property
    def created_at(self) -> str:
        """Creation timestamp (UTC)."""

@final
class Interval:
    """One interval annotation: a labelled stretch of a tier's time line."""
    @property
    def id(self) -> int:
        """Annotation id."""
    @property
    def tier_id(self) -> int:
        """Tier of the interval."""
    @property
    def start_seconds(self) -> float:
        """Start time in seconds."""
    @property
    def end_seconds(self) -> float:
        """End time in seconds."""
    @property
    def duration_seconds(self) -> float:
        """end_seconds - start_seconds (computed, not stored)."""
    @property
    def label(self) -> str | None:
        """Label, or None."""
    @property
    def parent_annotation_id(self) -> int | None:
        """Parent annotation in the parent tier, or None."""
    @property
    def status(self) -> str | None:
        """Rubric status, or None."""
    @property
    def note(self) -> str | None:
        """Free note, or None."""
    @property
    def processing_run_id(self) -> int | None:
        """Processing run that produced the annotation, or None for hand-made annotations."""
    @property
    def extra(self) -> str | None:
        """JSON payload text, or None."""

@final
class Point:
    """One point annotation: a labelled instant on a tier."""
    @property
    def id(self) -> int:
        """Annotation id."""
    @property
    def tier_id(self) -> int:
        """Tier of the point."""
    @property
    def time_seconds(self) -> float:
        """Time in seconds."""
    @property
    def label(self) -> str | None:
        """Label, or None."""
    @property
    def parent_annotation_id(self) -> int | None:
        """Parent annotation in the parent tier, or None."""
    @property
    def status(self) -> str | None:
        """Rubric status, or None."""
    @property
    def note(self) -> str | None:
        """Free note, or None."""
    @property
    def processing_run_id(self) -> int | None:
        """Processing run that produced the annotation, or None for hand-made annotations."""
    @property
    def extra(self) -> str | None:
        """JSON payload text, or None."""

@final
class Reference:
    """One reference annotation: a pointer to another corpus row."""
    @property
    def id(self) -> int:
        """Annotation id."""
    @property
    def tier_id(self) -> int:
        """Tier of the reference."""
    @property
    def target_kind(self) -> str:
        """Kind of row referred to: 'bundle', 'session', 'speaker', 'tier' or 'annotation'."""
    @property
    def target_id(self) -> int:
        """Id of that row."""
    @property
    def label(self) -> str | None:
        """Label, or None."""
    @property
    def parent_annotation_id(self) -> int | None:
        """Parent annotation, or None."""
    @property
    def extra(self) -> str | None:
        """JSON payload text, or None."""

@final
class Rubric:
    """The project's annotation rubric: name, version and guidelines."""
    @property
    def id(self) -> int:
        """Rubric id (always 1)."""
    @property
    def name(self) -> str:
        """Rubric name."""
    @property
    def version(self) -> int:
        """Rubric version number."""
    @property
    def guidelines(self) -> str | None:
        """Free-text guidelines, or None."""
    @property
    def created_at(self) -> str:
        """Creation timestamp (UTC)."""
    @property
    def updated_at(self) -> str:
        """Last update timestamp (UTC)."""

@final
class StatusDef:
    """One annotation status that the rubric allows."""
    @property
    def value(self) -> str:
        """The status text as annotations carry it."""
    @property
    def description(self) -> str | None:
        """Description, or None."""
    @property
    def sort_order(self) -> int:
        """Display order (ascending)."""

@final
class RubricTier:
    """The rubric's settings for every tier of one name."""
    @property
    def tier_name(self) -> str:
        """Tier name the settings apply to."""
    @property
    def description(self) -> str | None:
        """Guidelines for tiers of this name, or None."""
    @property
    def closed_vocabulary(self) -> bool:
        """True when labels outside the controlled vocabulary are refused."""

@final
class VocabEntry:
    """One allowed label of a tier name's controlled vocabulary."""
    @property
    def value(self) -> str:
        """The label."""
    @property
    def description(self) -> str | None:
        """Description, or None."""
    @property
    def sort_order(self) -> int:
        """Display order (ascending)."""

@final
class LabelCheck:
    """How a label stands against a tier name's controlled vocabulary."""
    @property
    def has_vocabulary(self) -> bool:
        """True when the tier name has at least one vocabulary entry."""
    @property
    def closed(self) -> bool:
        """True when the vocabulary is closed."""
    @property
    def in_vocabulary(self) -> bool:
        """True when the label is in the vocabulary; also for an empty or absent label and when there is no vocabulary."""

@final
class Criterion:
    """A stored criterion: a named rule that finds regions of interest for a target tier.

    Returned by `Project.criteria()`, `Project.get_criterion(id)`, `Project.set_criterion(...)` and `Project.promote_entry_to_criterion(...)`."""
    @property
    def id(self) -> int:
        """Criterion id."""
    @property
    def name(self) -> str:
        """Unique name."""
    @property
    def description(self) -> str | None:
        """Description, or None."""
    @property
    def kind(self) -> str:
        """"structured" (a JSON rule) or "python" (a function body run outside this module)."""
    @property
    def body(self) -> str:
        """The JSON rule, or the Python function body."""
    @property
    def target_tier(self) -> str:
        """The tier that accepted proposals go to."""
    @property
    def created_at(self) -> str:
        """Creation timestamp (UTC text)."""
    @property
    def updated_at(self) -> str:
        """Last update timestamp (UTC text)."""

@final
class Target:
    """A campaign target: the region [start_seconds, end_seconds) of a bundle that needs a kind of annotation work.

    Returned by `Project.targets(bundle_id)`, `Project.get_target(id)` and `Project.next_target(...)`."""
    @property
    def id(self) -> int:
        """Target id."""
    @property
    def bundle_id(self) -> int:
        """Bundle the region lies on."""
    @property
    def start_seconds(self) -> float:
        """Start of the region, in seconds."""
    @property
    def end_seconds(self) -> float:
        """End of the region (excluded), in seconds."""
    @property
    def target_type(self) -> str:
        """The kind of work, usually a tier name."""
    @property
    def status(self) -> str:
        """"unassigned", "assigned", "in_progress", "done" or "flagged"."""
    @property
    def source(self) -> str:
        """"manual" or "criterion"."""
    @property
    def criterion_id(self) -> int | None:
        """The criterion that produced it, or None."""
    @property
    def note(self) -> str | None:
        """Free note, or None."""
    @property
    def created_at(self) -> str:
        """Creation timestamp (UTC text)."""
    @property
    def updated_at(self) -> str:
        """Last update timestamp (UTC text)."""

@final
class Assignment:
    """A campaign target given to one annotator.

    Returned by `Project.assignments(bundle_id)` and `Project.assignments_for_target(target_id)`."""
    @property
    def id(self) -> int:
        """Assignment id."""
    @property
    def target_id(self) -> int:
        """The target assigned."""
    @property
    def annotator(self) -> str:
        """The annotator's name, as given."""
    @property
    def role(self) -> str:
        """"primary" or "secondary"."""
    @property
    def status(self) -> str:
        """"assigned", "in_progress" or "done"."""
    @property
    def seed(self) -> int | None:
        """The seed of the random distribution that made it, or None."""
    @property
    def created_at(self) -> str:
        """Creation timestamp (UTC text)."""
    @property
    def updated_at(self) -> str:
        """Last update timestamp (UTC text)."""

@final
class ExportSummary:
    """An exported annotator package: what was written into it.

    Returned by `Project.export_annotator_package(...)`."""
    @property
    def annotator(self) -> str:
        """The annotator, as given."""
    @property
    def path(self) -> str:
        """The package directory, as given."""
    @property
    def bundles(self) -> int:
        """Bundles written into the package."""
    @property
    def targets(self) -> int:
        """Targets written."""
    @property
    def assignments(self) -> int:
        """Assignments written."""

@final
class ImportSummary:
    """An imported annotator package: what it changed in the project.

    Returned by `Project.import_annotator_package(...)`."""
    @property
    def annotator(self) -> str:
        """The package's annotator (from its manifest)."""
    @property
    def bundles_matched(self) -> int:
        """Package bundles that found a project bundle of the same name."""
    @property
    def tiers_imported(self) -> int:
        """Per-annotator tiers filled."""
    @property
    def annotations_imported(self) -> int:
        """Interval and point annotations inserted."""
    @property
    def assignments_marked_done(self) -> int:
        """Assignments whose status became "done"."""

@final
class ConcordanceSummary:
    """The bundle that a concordance built.

    Returned by `Project.build_concordance(...)`."""
    @property
    def bundle_id(self) -> int:
        """The new bundle."""
    @property
    def n_tokens(self) -> int:
        """Intervals laid end to end."""
    @property
    def duration_seconds(self) -> float:
        """Length of the new recording."""
    @property
    def n_context_annotations(self) -> int:
        """Intervals and points copied from the tokens' bundles."""

@final
class AgreementReport:
    """One comparison of two tiers of a bundle: units matched one to one (points by distance, intervals by overlap), label agreement and Cohen's kappa over the matched pairs, boundary deviation, and for interval tiers label agreement on a regular time grid.

    Returned by `Project.compare_tiers(...)` and `PairAgreement.report`."""
    @property
    def tier_type(self) -> str:
        """"interval" or "point"."""
    @property
    def n_a(self) -> int:
        """Units on tier A."""
    @property
    def n_b(self) -> int:
        """Units on tier B."""
    @property
    def n_matched(self) -> int:
        """One-to-one matched pairs."""
    @property
    def n_only_a(self) -> int:
        """Units of A without a partner (deletions)."""
    @property
    def n_only_b(self) -> int:
        """Units of B without a partner (insertions)."""
    @property
    def percent_label_agreement(self) -> float:
        """Fraction (0 to 1) of matched pairs with equal labels; 0.0 when nothing matched."""
    @property
    def cohen_kappa(self) -> float:
        """Cohen's kappa over the matched pairs' labels (1.0 when both sides use one same label throughout)."""
    @property
    def mean_abs_boundary_diff(self) -> float:
        """Mean absolute boundary difference of matched pairs, in seconds (interval starts and ends both count); 0.0 when nothing matched."""
    @property
    def boundary_within_tolerance(self) -> float:
        """Fraction of those boundary differences at most the tolerance."""
    @property
    def boundary_tolerance_seconds(self) -> float:
        """The tolerance used."""
    @property
    def frame_percent_agreement(self) -> float:
        """Fraction of grid frames with equal labels (interval tiers; 0.0 for point tiers)."""
    @property
    def frame_kappa(self) -> float:
        """Cohen's kappa over the grid frames' labels (interval tiers; 0.0 for point tiers; 1.0 when every frame carries one same label on both sides)."""
    @property
    def frame_step_seconds(self) -> float:
        """The grid step used (for point tiers the step passed, although no frame is computed)."""

@final
class ProgressCounts:
    """A bundle's or the project's campaign targets counted by status.

    Returned by `Project.target_progress(bundle_id)` and `Project.project_target_progress()`."""
    @property
    def total(self) -> int:
        """Every target."""
    @property
    def unassigned(self) -> int:
        """Targets with status "unassigned"."""
    @property
    def assigned(self) -> int:
        """Targets with status "assigned"."""
    @property
    def in_progress(self) -> int:
        """Targets with status "in_progress"."""
    @property
    def done(self) -> int:
        """Targets with status "done"."""
    @property
    def flagged(self) -> int:
        """Targets with status "flagged"."""

@final
class AnnotatorProgress:
    """One annotator's assignments over the project, counted by status.

    Returned by `Project.assignment_progress()`."""
    @property
    def annotator(self) -> str:
        """The annotator's name."""
    @property
    def assigned(self) -> int:
        """Assignments with status "assigned"."""
    @property
    def in_progress(self) -> int:
        """Assignments with status "in_progress"."""
    @property
    def done(self) -> int:
        """Assignments with status "done"."""

@final
class QaReport:
    """The quality findings of one tier.

    Returned by `Project.tier_qa(tier_id)`."""
    @property
    def tier_id(self) -> int:
        """The tier examined."""
    @property
    def n_annotations(self) -> int:
        """Its intervals or points (0 for reference and dense tiers)."""
    @property
    def out_of_vocab(self) -> int:
        """Labels, not empty, outside the controlled vocabulary of the tier's name (0 without one)."""
    @property
    def missing_label(self) -> int:
        """Annotations without a label or with an empty one."""
    @property
    def overlaps(self) -> int:
        """Pairs of intervals sharing more than 1e-9 s (every pair counts); 0 for point tiers."""

@final
class PairAgreement:
    """The comparison of two annotators' copies of a tier.

    Returned by `Project.agreement_summary(...)`."""
    @property
    def annotator_a(self) -> str:
        """The first annotator (byte order)."""
    @property
    def annotator_b(self) -> str:
        """The second annotator."""
    @property
    def report(self) -> AgreementReport:
        """A new AgreementReport holding a copy of the pair's report, on every read."""

@final
class RubricVersion:
    """A published snapshot of the rubric.

    Returned by `Project.publish_rubric_version(...)`, `Project.rubric_versions()` and `Project.get_rubric_version(version)`."""
    @property
    def version(self) -> int:
        """The rubric version captured."""
    @property
    def name(self) -> str:
        """The rubric's name at publication."""
    @property
    def guidelines(self) -> str | None:
        """The rubric's guidelines at publication, or None."""
    @property
    def note(self) -> str | None:
        """The note given at publication, or None."""
    @property
    def created_at(self) -> str:
        """Time of the (last) publication (UTC text)."""
    @property
    def statuses(self) -> list[StatusDef]:
        """A new list of StatusDef, in the snapshot's order, on every read."""
    @property
    def tiers(self) -> list[RubricTierSnapshot]:
        """A new list of RubricTierSnapshot, by tier name, on every read."""

@final
class RubricTierSnapshot:
    """One rubric tier with its controlled vocabulary, as a published rubric version holds it."""
    @property
    def tier_name(self) -> str:
        """Tier name the settings apply to."""
    @property
    def description(self) -> str | None:
        """Guidelines for the tier name, or None."""
    @property
    def closed_vocabulary(self) -> bool:
        """True when labels outside the vocabulary were refused."""
    @property
    def vocab(self) -> list[VocabEntry]:
        """A new list of VocabEntry, by sort order, then value, on every read."""

@final
class TierImpact:
    """How the rubric change since a published version touches one tier name.

    Returned by `Project.rubric_impact(version)`."""
    @property
    def tier_name(self) -> str:
        """The tier name."""
    @property
    def vocab_added(self) -> list[str]:
        """Current vocabulary values the version lacks, in current order (a new list on every read)."""
    @property
    def vocab_removed(self) -> list[str]:
        """The version's values no longer current, in its order (a new list on every read)."""
    @property
    def affected_annotations(self) -> int:
        """Annotations of tiers of this name, over all bundles, outside the current vocabulary."""

@final
class NotebookEntry:
    """One lab-notebook note: an observation, measurement or decision about a kind of target.

    Returned by `Project.notebook_entries(...)` and `Project.get_notebook_entry(id)`."""
    @property
    def id(self) -> int:
        """Entry id."""
    @property
    def target_type(self) -> str:
        """What the note is about, usually a tier name."""
    @property
    def kind(self) -> str:
        """"observation", "measurement" or "decision"."""
    @property
    def text(self) -> str:
        """The note."""
    @property
    def measurement(self) -> str | None:
        """The measurement behind the note, or None."""
    @property
    def bundle_id(self) -> int | None:
        """The bundle that prompted the note, or None."""
    @property
    def promoted_kind(self) -> str | None:
        """None until promoted; then "criterion" or "rubric_guidance"."""
    @property
    def promoted_ref(self) -> str | None:
        """The name of what the promotion produced (criterion or rubric tier), or None."""
    @property
    def created_at(self) -> str:
        """Creation timestamp (UTC text)."""
    @property
    def updated_at(self) -> str:
        """Last update timestamp (UTC text)."""

@final
class DerivedSignal:
    """The registration row of the Parquet sidecar that holds a dense tier's data, written by the dense-tier methods.

    Returned by `Project.derived_signal(tier_id)`."""
    @property
    def id(self) -> int:
        """Row id."""
    @property
    def tier_id(self) -> int:
        """Dense tier the sidecar belongs to."""
    @property
    def relative_path(self) -> str:
        """Sidecar path relative to the project root."""
    @property
    def n_frames(self) -> int:
        """Frames in the sidecar."""
    @property
    def n_dims(self) -> int:
        """Dimensions per frame."""
    @property
    def sample_rate_hz(self) -> float | None:
        """Frame rate in Hz, None for unsampled or variable-rate signals."""
    @property
    def dtype(self) -> str:
        """Value type label: "f64", "f32" or "utf8"."""
    @property
    def extra(self) -> str | None:
        """JSON payload text, as stored, or None."""
    @property
    def created_at(self) -> str:
        """Creation timestamp (UTC text)."""

@final
class FormantFrame:
    """One frame of formant output: the frame's centre time, and the formant frequencies and bandwidths found in it.

    Frames where the LPC root-finder did not return enough valid roots in the formant range are empty (or shorter) rather than padded with NaN."""
    @property
    def time_seconds(self) -> float:
        """Time at the centre of the analysis frame, in seconds."""
    @property
    def frequencies(self) -> npt.NDArray[np.float32]:
        """Formant frequencies in Hz, ascending."""
    @property
    def bandwidths(self) -> npt.NDArray[np.float32]:
        """Bandwidths in Hz, co-indexed with `frequencies`."""

@final
class Ltas:
    """Long-term average spectrum: the mean power per `bin_hz`-wide band in dB, returned by `vonel.ltas`.

    Absolute levels depend on the recording chain; level differences (slope, tilt, alpha ratio) are the meaningful quantities."""
    @property
    def bin_hz(self) -> float:
        """Band width in Hz."""
    @property
    def sample_rate(self) -> int:
        """Source sample rate in Hz."""
    @property
    def levels_db(self) -> npt.NDArray[np.float32]:
        """dB level per band (band `i` spans `[i·bin_hz, (i+1)·bin_hz)`)."""
    def tilt(self, f_lo: float, f_hi: float) -> float:
        """Spectral tilt: the regression slope of band level over [f_lo, f_hi), in dB per kHz."""
    def slope(self, low_lo: float, low_hi: float, high_lo: float, high_hi: float) -> float:
        """Spectral slope in dB: mean power of [high_lo, high_hi) over that of [low_lo, low_hi)."""
    def trend_slope(
        self, fit_lo: float, fit_hi: float, low_lo: float, low_hi: float, high_lo: float, high_hi: float
    ) -> float:
        """`slope(low_lo, low_hi, high_lo, high_hi)` of the straight line that `tilt(fit_lo, fit_hi)` fits, written into every band, in dB: the tilt that AVQI takes is `trend_slope(0, 10000, 0, 1000, 1000, 10000)` (Praat's "Compute trend line" then "Get slope")."""
    def alpha_ratio(self) -> float:
        """Alpha ratio in dB: mean power from 1 kHz to the Nyquist frequency over mean power below 1 kHz (the means of the bands' linear powers).

        The upper range ends at the Nyquist frequency, so the figure depends on the sample rate and is not comparable with an alpha ratio taken over 1-5 kHz; `slope(0, 1000, 1000, 5000)` gives the same ratio with the upper range fixed at 1-5 kHz."""

@final
class PerturbationReport:
    """Jitter and shimmer of a sustained phonation, returned by `vonel.perturbation`.

    All fields are floats except `n_periods`. Jitter and the relative shimmers are fractions (0.01 = 1%); `shimmer_local_db` is in dB."""
    @property
    def n_periods(self) -> int:
        """Glottal periods the measures were computed over."""
    @property
    def jitter_local(self) -> float:
        """Jitter (local) — fraction."""
    @property
    def jitter_rap(self) -> float:
        """Jitter (rap) — fraction."""
    @property
    def jitter_ppq5(self) -> float:
        """Jitter (ppq5) — fraction."""
    @property
    def shimmer_local(self) -> float:
        """Shimmer (local) — fraction."""
    @property
    def shimmer_local_db(self) -> float:
        """Shimmer (local) — dB."""
    @property
    def shimmer_apq3(self) -> float:
        """Shimmer (apq3) — fraction."""
    @property
    def shimmer_apq5(self) -> float:
        """Shimmer (apq5) — fraction."""
    @property
    def period_std_s(self) -> float:
        """Period standard deviation (PSD) — seconds. An ABI component."""

@final
class ProcessingRun:
    """One row of a bundle's provenance timeline: an analysis or import that ran on it."""
    @property
    def id(self) -> int:
        """Run id."""
    @property
    def bundle_id(self) -> int:
        """Bundle the run targeted."""
    @property
    def kind(self) -> str:
        """'dsp_algorithm', 'ml_model', 'clinical_measure', 'plugin', 'live_recording' or 'criterion_run'."""
    @property
    def processor_id(self) -> str:
        """Reverse-DNS processor id, e.g. 'vonel.live'."""
    @property
    def processor_version(self) -> str:
        """Engine version at run time."""
    @property
    def parameters(self) -> str | None:
        """Processor-specific JSON parameters text, or None."""
    @property
    def output_tier_ids(self) -> str | None:
        """JSON array text of the produced tier ids (e.g. '[4,5]'), or None."""
    @property
    def started_at(self) -> str:
        """Start timestamp (UTC)."""
    @property
    def finished_at(self) -> str | None:
        """Finish timestamp (UTC), or None."""
    @property
    def status(self) -> str:
        """'ok', 'error' or 'partial'."""

@final
class Citation:
    """The literature reference of an analysis that a bundle used.

    Returned by `Project.citations(bundle_id)`."""
    @property
    def processor_id(self) -> str:
        """The processor cited, equal to a `ProcessingRun.processor_id`."""
    @property
    def reference(self) -> str:
        """Full reference text."""
    @property
    def doi(self) -> str | None:
        """Bare DOI when one exists, else None."""

@final
class Calibration:
    """A microphone calibration taken from a reference tone: the tone's known sound-pressure level and the level measured for it in dB re digital full scale."""
    def __init__(self, reference_spl_db: float, reference_db_fs: float) -> None: ...
    @property
    def reference_spl_db(self) -> float:
        """SPL of the calibration tone, in dB SPL."""
    @property
    def reference_db_fs(self) -> float:
        """Level measured for that tone, in dB FS."""
    def spl_offset_db(self) -> float:
        """The decibels added to a dB FS level to obtain dB SPL: reference_spl_db minus reference_db_fs."""
    def to_spl(self, db_fs: float) -> float:
        """Converts a level in dB FS to calibrated dB SPL, in 32-bit float arithmetic."""

@final
class Instrument:
    """A capture instrument (microphone, interface) with its optional calibration.

    Returned by `Project.instruments()` and `Project.get_instrument(instrument_id)`."""
    @property
    def id(self) -> int:
        """Instrument id."""
    @property
    def name(self) -> str:
        """Display name."""
    @property
    def kind(self) -> str | None:
        """Kind label such as "microphone", or None."""
    @property
    def serial(self) -> str | None:
        """Serial number, or None."""
    @property
    def calibration(self) -> Calibration | None:
        """A new Calibration holding the stored pair on every read, or None when the instrument is uncalibrated."""
    @property
    def extra(self) -> str | None:
        """JSON payload text, as stored, or None."""
    @property
    def created_at(self) -> str:
        """Creation timestamp (UTC text)."""

@final
class Project:
    """A vonel project: a directory holding audio, derived signals, attachments and a SQLite-backed corpus database.

    Constructed through `vonel.new_project(...)` or `vonel.open_project(...)`. Usable only from the thread that created it."""
    @property
    def root(self) -> str:
        """The project directory, as it was given to new_project / open_project (not made absolute)."""
    @property
    def name(self) -> str:
        """The project's name, read from the corpus database."""
    @property
    def audit_user(self) -> str:
        """The user recorded in the audit log for every change ("local" until set)."""
    def compare_tiers(
        self,
        bundle_id: int,
        tier_a_id: int,
        tier_b_id: int,
        *,
        boundary_tolerance_seconds: float = 0.020,
        frame_step_seconds: float = 0.010,
    ) -> AgreementReport:
        """Compares two interval tiers or two point tiers of the bundle and returns an AgreementReport.

        Units are matched one to one, greedily: points nearest first, intervals by largest overlap (intervals that only touch never match); matching has no distance limit, the tolerance only counts boundary differences. Interval tiers are also compared frame by frame on a grid of `frame_step_seconds` from time 0 to the last end. Raises RuntimeError for tiers on another bundle or of different or other types, a negative or NaN tolerance, a frame step that is not finite and above 0, or a grid of more than 2**27 frames."""
    def agreement_summary(self, bundle_id: int, base_tier_name: str) -> list[PairAgreement]:
        """Compares, with the default settings, every pair of the bundle's per-annotator copies of a tier: the tiers named `base_tier_name` followed by " [annotator]", as the annotator-package import names them. Pairs come by annotator in byte order; fewer than two copies give an empty list; the first comparison that fails raises."""
    def add_assignment(
        self,
        target_id: int,
        annotator: str,
        *,
        role: str | None = None,
        status: str | None = None,
        seed: int | None = None,
        extra: str | None = None,
    ) -> int:
        """Assigns a target to an annotator and returns the new assignment's id.

        `role` defaults to "primary" and `status` to "assigned"; `extra` is accepted and not stored. An "unassigned" target becomes "assigned". An annotator holds at most one assignment per target."""
    def assignments(self, bundle_id: int) -> list[Assignment]:
        """Every assignment of the bundle's targets, by target id, then id."""
    def assignments_for_target(self, target_id: int) -> list[Assignment]:
        """The target's assignments, by id."""
    def delete_assignment(self, id: int) -> None:
        """Deletes an assignment; an unknown id does nothing. A target that was merely "assigned" goes back to "unassigned" when its last assignment goes."""
    def update_assignment_status(self, id: int, status: str) -> None:
        """Sets an assignment's status ("assigned", "in_progress" or "done"); the target's status is not changed."""
    def set_assignment_annotator(self, id: int, annotator: str) -> None:
        """Hands an assignment to another annotator; a blank name is refused."""
    def assignment_progress(self) -> list[AnnotatorProgress]:
        """Each annotator's assignments across the project counted by status, ordered by the annotator's name (byte order)."""
    def citations(self, bundle_id: int) -> list[Citation]:
        """The literature citations of the processing runs recorded for the bundle under a cited processor id: one per cited processor, in the order of each processor's first run.

        The analysis functions (vonel.mfcc, vonel.formants ...) record no runs: record one with `record_processing_run(bundle_id, kind, processor_id)` under the id of the analysis used for it to be cited. Imports, criterion runs and embeddings record runs of ids that cite nothing. The cited ids:

        vonel.dsp.stft: Allen, J. B. (1977)
        vonel.dsp.spectrogram: Allen, J. B. (1977)
        vonel.dsp.mfcc: Davis, S. B. & Mermelstein, P. (1980)
        vonel.dsp.lpc.burg: Makhoul, J. (1975)
        vonel.dsp.formants.burg: McCandless, S. S. (1974)
        vonel.dsp.formants.autocorrelation: Markel, J. D. (1972)
        vonel.dsp.pitch.autocorrelation: Boersma, P. (1993)
        vonel.dsp.pitch.windowed_autocorrelation: Boersma, P. (1993)"""
    def pin_refdist(self, id: str, version: str) -> None:
        """Pins reference distribution `id` at `version` in the `[refdist]` table of project.toml, replacing an earlier pin of that id. The file is rewritten whole: its keys and values are kept, its comments and layout are not."""
    def refdist_pins(self) -> dict[str, str]:
        """The pinned reference distributions, as a dict of id to version (in no particular order)."""
    def remove_refdist_pin(self, id: str) -> bool:
        """Removes the pin of `id`; True when there was one, False (and project.toml untouched) otherwise."""
    def build_concordance(
        self, tier_name: str, labels: Sequence[str], dest_name: str, gap_seconds: float = 0.25
    ) -> ConcordanceSummary:
        """Builds a new bundle `dest_name` from every interval of the tiers named `tier_name`, on every bundle, whose label is in `labels` (an empty list takes every interval): their mono audio laid end to end with `gap_seconds` of silence between them, written as 16-bit PCM. The bundle gets a divider tier "⟨source⟩" naming each token's bundle and source start, and copies of the interval and point annotations inside each token, clipped and shifted onto the new timeline. Everything is checked before anything is written, and the bundle is written whole or not at all. Raises RuntimeError when no interval matches, the recordings differ in sample rate, a token yields no samples, the gap is negative or not finite, or the result would exceed 2**30 samples."""
    def set_criterion(
        self, name: str, kind: str, body: str, target_tier: str, description: str | None = None
    ) -> Criterion:
        """Creates the criterion `name`, or replaces every field of the one of that name (None clears its description), and returns it as stored.

        `kind` is "structured" (`body` is a JSON rule document, checked for its shape here) or "python" (`body` is a Python function body, stored as given). Accepted proposals go to `target_tier`."""
    def get_criterion(self, id: int) -> Criterion | None:
        """The criterion with this id, or None."""
    def criteria(self) -> list[Criterion]:
        """Every criterion, by name."""
    def delete_criterion(self, id: int) -> None:
        """Deletes a criterion; an unknown id does nothing. Refused while targets name it."""
    def run_criterion(self, id: int, bundle_id: int) -> int:
        """Evaluates a structured criterion on a bundle, records the run, and replaces the proposals on the tier "<target tier> (auto)" with the new ones; returns their number. Run and proposals are written together or not at all."""
    def record_criterion_run(self, criterion_id: int, bundle_id: int) -> int:
        """Records one evaluation of the criterion on the bundle as a processing run and returns its id, for criteria evaluated outside the engine; pass it to `set_proposals`."""
    def generate_targets_from_criterion(self, criterion_id: int, bundle_id: int) -> int:
        """Replaces the criterion's earlier targets on the bundle with one target per region its rule selects (source "criterion"); returns how many. Other targets stay."""
    def set_proposals(
        self,
        bundle_id: int,
        target_tier: str,
        proposals: Sequence[tuple[float, float | None, str | None]],
        processing_run_id: int | None = None,
    ) -> int:
        """Replaces the proposals on the tier "<target_tier> (auto)" of the bundle with `proposals`, (start, end, label) tuples: an end of None makes a point, a number a span; all must be of one form. Each is stamped with `processing_run_id` when given. An empty list only clears. Returns the number written."""
    def clear_proposals(self, bundle_id: int, target_tier: str) -> int:
        """Removes the proposals of `target_tier` on the bundle and returns how many there were."""
    def accept_proposals(self, bundle_id: int, target_tier: str) -> int:
        """Copies the proposals of `target_tier` onto that tier (checked against the rubric), then clears them; returns how many. All are accepted or none."""
    def write_continuous_numeric(
        self, tier_id: int, samples: npt.NDArray[np.float64], sample_rate_hz: float
    ) -> int:
        """Writes a continuous_numeric tier's samples to its Parquet sidecar and returns the id of the new derived-signal row.

        `samples` is a 1-D, contiguous float64 NumPy array (nothing is cast). A tier is written once: a second write is refused, as are an empty array and a rate that is not a positive finite number."""
    def read_continuous_numeric(self, tier_id: int) -> npt.NDArray[np.float64]:
        """A continuous_numeric tier's samples, as a new 1-D float64 array."""
    def write_continuous_vector(
        self, tier_id: int, frames: npt.NDArray[np.float64], sample_rate_hz: float
    ) -> int:
        """Writes a continuous_vector tier's frames to its Parquet sidecar and returns the id of the new derived-signal row.

        `frames` is a 2-D float64 NumPy array of shape (n_frames, n_dims) in any memory layout; transposed and strided views are stored by their logical rows. A tier is written once: a second write is refused, as are an array with no frames or no dimensions and a rate that is not a positive finite number."""
    def read_continuous_vector(self, tier_id: int) -> npt.NDArray[np.float64]:
        """A continuous_vector tier's frames, as a new 2-D float64 array (n_frames, n_dims)."""
    def write_categorical_sampled(self, tier_id: int, labels: Sequence[str], sample_rate_hz: float) -> int:
        """Writes a categorical_sampled tier's labels (one str per frame, empty texts allowed) to its Parquet sidecar and returns the id of the new derived-signal row.

        A tier is written once: a second write is refused, as are an empty list and a rate that is not a positive finite number."""
    def read_categorical_sampled(self, tier_id: int) -> list[str]:
        """A categorical_sampled tier's labels, as a new list of str."""
    def derived_signal(self, tier_id: int) -> DerivedSignal | None:
        """The DerivedSignal row that registers the tier's sidecar, or None when the tier has none (never written, a sparse tier, or an id that names no tier)."""
    def dense_path(self, tier_id: int) -> str | None:
        """The sidecar's path, the project root joined with the row's relative path (absolute only when the project was opened by an absolute path), or None when the tier has no sidecar row. Whether the file exists is not checked."""
    def export_eaf(self, bundle_id: int, path: _PathLike, *, tier_ids: Sequence[int] | None = None) -> None:
        """Writes the bundle's sparse tiers to an ELAN EAF 2.8 file.

        Without `tier_ids` every interval, point and reference tier is written; with it, only the bundle's sparse tiers whose id is listed (other ids are ignored), in tier order. Times are whole milliseconds, a point lasts 1 ms, references become symbolic associations carrying their target; a tier keeps its parent when the parent is written too. Labels carry each annotation's extra JSON as " {json:...}". An existing file is replaced."""
    def import_eaf(self, path: _PathLike, bundle_id: int) -> list[int]:
        """Reads an ELAN EAF file into new tiers of the bundle, parents before children.

        A tier of a symbolic-association type becomes a reference tier, one whose annotations all last at most 2 ms a point tier, any other an interval tier; child tiers keep their parent. Labels are split back into label and extra. The import is recorded as a processing run. Returns the new tier ids in creation order. A refused tier or annotation leaves the project as it was."""
    def extract_embeddings(self, bundle_id: int, model_id: str, tier_name: str) -> int:
        """Runs the model (a store id, `local://` path or `hf://` id, resolved first) over the bundle's audio and stores the frames as a new continuous_vector tier named `tier_name`, with a processing run of the model; returns the new tier's id. Tier, sidecar and run are written together or not at all."""
    def add_notebook_entry(
        self,
        target_type: str,
        text: str,
        *,
        kind: str | None = None,
        measurement: str | None = None,
        bundle_id: int | None = None,
    ) -> int:
        """Records a note about `target_type` (usually a tier name) and returns its id.

        `kind` is "observation" (the default), "measurement" or "decision"; `measurement` describes a measurement behind the note; `bundle_id` names the bundle that prompted it. A blank text is refused; the text is stored as given."""
    def notebook_entries(self, target_type: str | None = None) -> list[NotebookEntry]:
        """The notebook's entries, newest first; only those about `target_type` when given."""
    def get_notebook_entry(self, id: int) -> NotebookEntry | None:
        """The entry with this id, or None."""
    def update_notebook_entry(self, id: int, text: str, measurement: str | None = None) -> None:
        """Replaces an entry's text and measurement (None clears the measurement)."""
    def delete_notebook_entry(self, id: int) -> None:
        """Deletes an entry; what it was promoted into stays. An unknown id does nothing."""
    def promote_entry_to_criterion(
        self, entry_id: int, name: str, kind: str, body: str, target_tier: str
    ) -> Criterion:
        """Creates the criterion `name` (or overwrites the one of that name) from the arguments, with no description, marks the entry as promoted to it, and returns the stored Criterion. Both happen or neither."""
    def promote_entry_to_rubric_guidance(self, entry_id: int) -> None:
        """Appends the entry's text as a new line of the rubric description of the tier name equal to its target type (an open rubric tier is created when there is none) and marks the entry as promoted to it. Requires a rubric; both happen or neither."""
    def export_annotator_package(self, annotator: str, dest_dir: _PathLike) -> ExportSummary:
        """Writes the annotator's package into `dest_dir` (absent or an empty directory).

        The package is a project of its own, named "<project name> [<annotator>]": every bundle on which the annotator (matched exactly) holds an assignment, with its audio, its interval and point tiers and their annotations, the annotator's targets and assignments there, and the rubric, plus the manifest vonel_export.json. Nothing is written for a blank annotator or one without assignments."""
    def import_annotator_package(self, package_dir: _PathLike) -> ImportSummary:
        """Lands an annotator package's work in this project.

        For each package bundle whose name a bundle here has, the package tiers named by the target types of the annotator's targets replace the content of the tiers "<tier> [<annotator>]" (created when absent), and the annotator's assignments that match the package's (same bundle, region and target type) become "done". A refusal leaves the project as it was."""
    def add_bundle_split(
        self, name_prefix: str, source_audio_path: _PathLike, chunk_seconds: float
    ) -> list[int]:
        """Splits a WAV file into bundles of `chunk_seconds` each (at least 0.1 s; the last holds the rest) and returns their ids in order.

        The pieces keep the source's sample format bit for bit and are written to signals/original/<prefix>_001.wav, _002.wav, ... (the prefix made file-name safe); the bundles are named "<prefix>_001", ... with the prefix as given. The source is read once, piece by piece."""
    def set_audit_user(self, user: str) -> None:
        """Sets the user that the audit log records for every later change to this project.

        The value is stored in the database, so it also applies through other connections and after the project is opened again."""
    def add_tier(
        self,
        bundle_id: int,
        name: str,
        type: str,
        *,
        parent_id: int | None = None,
        cardinality: str | None = None,
        schema: str | None = None,
        extra: str | None = None,
    ) -> int:
        """Adds a tier to a bundle and returns its id.

        `type` is one of 'interval', 'point', 'reference', 'continuous_numeric', 'continuous_vector', 'categorical_sampled'. `cardinality` ('one_to_one', 'one_to_many', 'many_to_one' or 'none') governs the annotations of a child tier of `parent_id`."""
    def tiers(self, bundle_id: int | None = None) -> list[Tier]:
        """The tiers of one bundle, or of every bundle when `bundle_id` is None, in id order."""
    def get_tier(self, id: int) -> Tier:
        """The tier with this id; raises when there is none."""
    def rename_tier(self, tier_id: int, new_name: str) -> None:
        """Renames a tier; surrounding white space is removed and an empty name refused."""
    def delete_tier(self, tier_id: int) -> None:
        """Deletes a tier with its annotations and dense sidecar; the sidecar's file stays while another row names it or when it is no file of signals/derived/. Refused while the tier has child tiers: delete those first."""
    def merge_tiers(self, bundle_id: int, source_tier_names: Sequence[str], dest_tier_name: str) -> int:
        """Writes the annotations of the named interval (or point) tiers of a bundle into the destination tier, in time order, replacing what it held; creates it when absent. Every annotation is checked as add_interval / add_point check it; a refusal leaves every tier as it was. Returns the number of annotations written."""
    def add_interval(
        self,
        tier_id: int,
        start_seconds: float,
        end_seconds: float,
        *,
        label: str | None = None,
        parent_annotation_id: int | None = None,
        status: str | None = None,
        note: str | None = None,
        extra: str | None = None,
    ) -> int:
        """Adds an interval annotation and returns its id.

        The tier must be an interval tier; its parent-child cardinality, the rubric's statuses and the tier name's closed vocabulary are checked before anything is written. A time that is not finite (NaN, an infinity) raises ValueError."""
    def intervals(self, tier_id: int) -> list[Interval]:
        """The tier's intervals, by start time, then id."""
    def set_interval_status(self, id: int, status: str | None = None, note: str | None = None) -> None:
        """Replaces an interval's status and note (None clears); a status must be defined in the rubric."""
    def add_point(
        self,
        tier_id: int,
        time_seconds: float,
        *,
        label: str | None = None,
        parent_annotation_id: int | None = None,
        status: str | None = None,
        note: str | None = None,
        extra: str | None = None,
    ) -> int:
        """Adds a point annotation and returns its id; checked as add_interval is (any finite time will do, a negative one included)."""
    def points(self, tier_id: int) -> list[Point]:
        """The tier's points, by time, then id."""
    def set_point_status(self, id: int, status: str | None = None, note: str | None = None) -> None:
        """Replaces a point's status and note (None clears); a status must be defined in the rubric."""
    def add_reference(
        self,
        tier_id: int,
        target_kind: str,
        target_id: int,
        *,
        label: str | None = None,
        parent_annotation_id: int | None = None,
        extra: str | None = None,
    ) -> int:
        """Adds a reference annotation pointing at a 'bundle', 'session', 'speaker', 'tier' or 'annotation' row; returns its id. The target is not looked up."""
    def references_for(self, tier_id: int) -> list[Reference]:
        """The tier's reference annotations, in id order."""
    def record_processing_run(
        self,
        bundle_id: int,
        kind: str,
        processor_id: str,
        *,
        parameters: str | None = None,
        input_tier_ids: Sequence[int] | None = None,
        output_tier_ids: Sequence[int] | None = None,
        output_signal_ids: Sequence[int] | None = None,
        weights_checksum: str | None = None,
    ) -> int:
        """Records an analysis done on a bundle and returns the run's id.

        `kind` is one of 'dsp_algorithm', 'ml_model', 'clinical_measure', 'plugin', 'live_recording'. While a recipe is open the run carries its id."""
    def processing_runs(self, bundle_id: int) -> list[ProcessingRun]:
        """The bundle's processing runs, oldest first."""
    def get_processing_run(self, id: int) -> ProcessingRun | None:
        """The processing run with this id, or None."""
    def add_bundle(
        self,
        name: str,
        source_audio_path: _PathLike,
        *,
        session_id: int | None = None,
        speaker_id: int | None = None,
        extra: str | None = None,
    ) -> int:
        """Registers a WAV file as a new bundle and returns its id.

        The file is checked first, from its header and the length of its data (a file that `load_wav` would refuse is refused, with the same error, before anything is written), then copied to `signals/original/` under its own file name, and the bundle records its sample rate, channel count and frame count. A file of that name already in `signals/original/` is refused. `extra` is JSON text, stored as given."""
    def bundles(self) -> list[Bundle]:
        """Every bundle of the project, as a list of Bundle in id order."""
    def rename_bundle(self, bundle_id: int, new_name: str) -> None:
        """Renames a bundle; leading and trailing white space is removed and a blank name refused. The WAV file keeps its name."""
    def delete_bundle(self, bundle_id: int) -> None:
        """Deletes a bundle with its tiers, annotations, derived-signal rows and processing runs, in one transaction, then removes its WAV file, unless another row names that file or it is no file of signals/original/ (the row goes whatever path it stores).

        An unknown id does nothing. While a target or notebook entry refers to the bundle the delete fails and nothing is removed."""
    def load_audio(self, bundle_id: int) -> Audio:
        """Decodes the bundle's WAV file and returns it as an Audio."""
    def bundle_calibration(self, bundle_id: int) -> Calibration | None:
        """The calibration of the instrument of the bundle's session, as a new Calibration.

        None when the bundle does not exist, has no session, its session no instrument, or the instrument no (readable) calibration."""
    def add_speaker(
        self,
        name: str,
        *,
        sex: str | None = None,
        birth_year: int | None = None,
        notes: str | None = None,
        extra: str | None = None,
    ) -> int:
        """Adds a speaker and returns its id. `extra` is JSON text, stored as given."""
    def speakers(self) -> list[Speaker]:
        """Every speaker, as a list of Speaker in id order."""
    def get_speaker(self, id: int) -> Speaker:
        """The speaker with this id; an unknown id raises RuntimeError."""
    def add_session(
        self,
        name: str,
        *,
        started_at: str | None = None,
        ended_at: str | None = None,
        location: str | None = None,
        instrument_id: int | None = None,
        protocol_id: int | None = None,
        notes: str | None = None,
        extra: str | None = None,
    ) -> int:
        """Adds a recording session and returns its id.

        `started_at`, `ended_at` and `extra` are stored as given (not checked as timestamps or JSON); `instrument_id` and `protocol_id` must name existing rows."""
    def sessions(self) -> list[Session]:
        """Every session, as a list of Session in id order."""
    def get_session(self, id: int) -> Session:
        """The session with this id; an unknown id raises RuntimeError."""
    def add_instrument(
        self,
        name: str,
        *,
        kind: str | None = None,
        serial: str | None = None,
        calibration: Calibration | None = None,
        extra: str | None = None,
    ) -> int:
        """Adds a capture instrument and returns its id.

        `calibration` is a Calibration whose two values are copied when the call is made; they must be finite."""
    def instruments(self) -> list[Instrument]:
        """Every instrument, as a list of Instrument in id order."""
    def get_instrument(self, instrument_id: int) -> Instrument:
        """The instrument with this id; an unknown id raises RuntimeError."""
    def set_rubric(self, name: str, version: int = 1, guidelines: str | None = None) -> Rubric:
        """Creates the project's rubric or replaces its name, version and guidelines; returns the stored rubric."""
    def rubric(self) -> Rubric | None:
        """The project's rubric, or None when none is defined."""
    def rubric_statuses(self) -> list[StatusDef]:
        """The statuses annotations may carry, by sort order, then value."""
    def set_rubric_statuses(self, statuses: Sequence[tuple[str, str | None, int]]) -> None:
        """Replaces the rubric's statuses with a list of (value, description, sort_order) tuples. Requires a rubric; a refused list leaves the old one in place."""
    def rubric_tier(self, tier_name: str) -> RubricTier | None:
        """The rubric's settings for a tier name, or None when it has none."""
    def set_rubric_tier(
        self, tier_name: str, description: str | None = None, closed: bool | np.bool_ = False
    ) -> RubricTier:
        """Creates or replaces the rubric's settings for a tier name (its vocabulary stays); returns them. Requires a rubric."""
    def controlled_vocabulary(self, tier_name: str) -> list[VocabEntry]:
        """The controlled vocabulary of a tier name, by sort order, then value."""
    def set_controlled_vocabulary(
        self, tier_name: str, entries: Sequence[tuple[str, str | None, int]]
    ) -> None:
        """Replaces the controlled vocabulary of a tier name with a list of (value, description, sort_order) tuples; a tier name without settings gets open ones. Requires a rubric; a refused list leaves the old one in place."""
    def label_check(self, tier_name: str, label: str | None = None) -> LabelCheck:
        """How a label stands against the controlled vocabulary of a tier name; writes nothing."""
    def tier_qa(self, tier_id: int) -> QaReport:
        """Counts a tier's annotations, its labels outside the controlled vocabulary of its name (open or closed), its missing labels and, for interval tiers, its overlapping interval pairs."""
    def rubric_impact(self, version: int) -> list[TierImpact]:
        """Compares the current rubric with the published rubric `version`, per tier name in byte order: vocabulary values added and removed since, and the annotations now outside the current vocabulary. Names with no change and nothing outside are left out. Raises RuntimeError when that version was never published."""
    def publish_rubric_version(self, note: str | None = None) -> RubricVersion:
        """Stores a snapshot of the rubric (name, guidelines, statuses, tier settings with their vocabularies) under its current version number and returns it as stored.

        Publishing again under the same version replaces that snapshot and its note; a new version starts with `set_rubric(name, version + 1)`. Requires a rubric."""
    def rubric_versions(self) -> list[RubricVersion]:
        """Every published rubric version, by ascending version."""
    def get_rubric_version(self, version: int) -> RubricVersion | None:
        """The published rubric version of that number, or None when it was never published."""
    def add_target(
        self,
        bundle_id: int,
        start_seconds: float,
        end_seconds: float,
        target_type: str,
        *,
        status: str | None = None,
        source: str | None = None,
        criterion_id: int | None = None,
        note: str | None = None,
        extra: str | None = None,
    ) -> int:
        """Marks the region [start_seconds, end_seconds) of a bundle for work of kind `target_type` (usually a tier name) and returns the new target's id.

        `status` defaults to "unassigned" and `source` to "manual"; `criterion_id` links the target to the criterion that produced it; `extra` is JSON text, stored as given. Times must be finite with end after start."""
    def targets(self, bundle_id: int) -> list[Target]:
        """The bundle's targets, in time order (start, then id); empty for an unknown bundle."""
    def get_target(self, id: int) -> Target | None:
        """The target with this id, or None."""
    def next_target(self, bundle_id: int, statuses: Sequence[str]) -> Target | None:
        """The first target of the bundle, in time order, whose status is one of `statuses`, or None."""
    def delete_target(self, id: int) -> None:
        """Deletes a target together with its assignments; an unknown id does nothing."""
    def update_target_status(self, id: int, status: str) -> None:
        """Sets a target's status ("unassigned", "assigned", "in_progress", "done" or "flagged"); its assignments are not touched."""
    def set_target_note(self, id: int, note: str | None = None) -> None:
        """Sets a target's note, or clears it with None."""
    def target_progress(self, bundle_id: int) -> ProgressCounts:
        """The bundle's targets counted by status."""
    def project_target_progress(self) -> ProgressCounts:
        """The targets of every bundle counted by status."""
    def assign_targets_randomly(
        self, bundle_id: int, annotators: Sequence[str], seed: int, *, role: str | None = None
    ) -> int:
        """Deals the bundle's unassigned targets over the roster `annotators` and returns how many were assigned.

        The targets, in time order, are shuffled by a SplitMix64 generator seeded with `seed` and dealt round-robin in roster order, so the same seed, roster and targets always give the same assignments. Each assignment records the seed and the role (default "primary") and moves its target to "assigned". A roster with a blank name is refused and a failure assigns nothing."""
    def export_textgrid(
        self, bundle_id: int, path: _PathLike, *, tier_ids: Sequence[int] | None = None
    ) -> None:
        """Writes the bundle's sparse tiers to a Praat TextGrid file (long text form).

        Without `tier_ids` every interval, point and reference tier is written; with it, only the bundle's sparse tiers whose id is listed (other ids are ignored), in tier order. Intervals are laid out without gaps, references on a 1 ms grid; labels carry each annotation's extra JSON as " {json:...}". An existing file is replaced."""
    def import_textgrid(self, path: _PathLike, bundle_id: int) -> list[int]:
        """Reads a Praat TextGrid (long or short text form, UTF-8) into new tiers of the bundle.

        Each IntervalTier becomes an interval tier, each TextTier a point tier, named as in the file; labels are split back into label and extra. The import is recorded as a processing run. Returns the new tier ids in file order. A refused tier or annotation leaves the project as it was."""
