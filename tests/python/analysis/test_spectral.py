"""Windows, STFT, spectrogram, intensity, MFCC, the Whisper front end and LTAS from Python,
checked against NumPy, SciPy and librosa computing the same definitions."""
import math

import librosa
import numpy as np
import pytest
import scipy.signal

import vonel
from analysis_support import panic_message
from spectral_oracles import frames, mfcc as mfcc_oracle, speech_like, whisper_log_mel


def test_ltas_has_no_constructor():
    with pytest.raises(TypeError):
        vonel.Ltas()


# ---- windows ---------------------------------------------------------------------------------------

WINDOWS = [
    ("hann", lambda n: vonel.hann(n), lambda n: scipy.signal.windows.hann(n, sym=True), 1e-6),
    ("hamming", lambda n: vonel.hamming(n), lambda n: scipy.signal.windows.hamming(n, sym=True), 1e-6),
    ("blackman", lambda n: vonel.blackman(n), lambda n: np.blackman(n), 1e-6),
    ("gaussian", lambda n: vonel.gaussian(n, 7.5), lambda n: scipy.signal.windows.gaussian(n, 7.5), 1e-6),
    ("gaussian wide", lambda n: vonel.gaussian(n, 300.0), lambda n: scipy.signal.windows.gaussian(n, 300.0), 1e-6),
    ("kaiser 0", lambda n: vonel.kaiser(n, 0.0), lambda n: np.kaiser(n, 0.0), 1e-6),
    ("kaiser 5", lambda n: vonel.kaiser(n, 5.0), lambda n: np.kaiser(n, 5.0), 1e-6),
    ("kaiser 14", lambda n: vonel.kaiser(n, 14.0), lambda n: np.kaiser(n, 14.0), 3e-6),
    ("kaiser 30", lambda n: vonel.kaiser(n, 30.0), lambda n: np.kaiser(n, 30.0), 3e-6),
]


@pytest.mark.parametrize("name,ours,theirs,tol", WINDOWS, ids=[w[0] for w in WINDOWS])
@pytest.mark.parametrize("n", [2, 3, 16, 401, 1024])
def test_windows_match_numpy_and_scipy(name, ours, theirs, tol, n):
    w = ours(n)
    assert w.dtype == np.float32 and w.shape == (n,)
    np.testing.assert_allclose(w, theirs(n), rtol=0, atol=tol)


def test_window_lengths_zero_and_one():
    for make in (vonel.hann, vonel.hamming, vonel.blackman,
                 lambda n: vonel.gaussian(n, 2.0), lambda n: vonel.kaiser(n, 8.6)):
        empty = make(0)
        assert empty.dtype == np.float32 and empty.shape == (0,)
        assert make(1).tolist() == [1.0]


def test_gaussian_with_zero_sigma_is_the_limiting_window():
    assert vonel.gaussian(5, 0.0).tolist() == [0.0, 0.0, 1.0, 0.0, 0.0]
    assert vonel.gaussian(4, 0.0).tolist() == [0.0, 0.0, 0.0, 0.0]


# ---- STFT and spectrogram --------------------------------------------------------------------------

@pytest.mark.parametrize("frame,hop,window", [
    (400, 160, None), (512, 128, None), (551, 220, None), (1103, 441, None),
    (512, 200, "hamming"), (256, 64, "kaiser"),
])
def test_stft_matches_librosa_without_centering(frame, hop, window):
    x = speech_like(0.5)
    w = {None: None, "hamming": vonel.hamming(frame), "kaiser": vonel.kaiser(frame, 8.6)}[window]
    s = vonel.stft(x, frame, hop) if w is None else vonel.stft(x, frame, hop, window=w)
    ref = librosa.stft(x, n_fft=frame, hop_length=hop, center=False,
                       window=vonel.hann(frame) if w is None else w).T
    assert s.dtype == np.complex64 and s.shape == ref.shape == ((len(x) - frame) // hop + 1, frame // 2 + 1)
    scale = np.abs(ref).max()
    np.testing.assert_allclose(s, ref, rtol=1e-5, atol=1e-5 * scale)

    p = vonel.spectrogram(x, frame, hop) if w is None else vonel.spectrogram(x, frame, hop, window=w)
    assert p.dtype == np.float32 and p.shape == (frame // 2 + 1, s.shape[0])
    np.testing.assert_allclose(p, (np.abs(s) ** 2).T, rtol=1e-5, atol=1e-6 * scale ** 2)


@pytest.mark.parametrize("n", [401, 1103, 1109, 2206, 4001, 289, 1486, 2972, 4458, 8916])
def test_lengths_with_large_prime_factors_transform_as_accurately_as_fast_ones(n):
    # Primes, twice a prime (a Nyquist bin), 17 * 17 and the clinical frames at 16 and 48 kHz
    # (2, 4, 6 and 12 times 743, transformed at half the length) go through the chirp-z
    # convolution; its float32 spectrum stays within a few units in the last place of the
    # spectrum's scale, as a 2-3-5 length's does (1125 reads an RMS error of 1.4e-7)
    x = np.random.default_rng(n).standard_normal(4 * n).astype(np.float32)
    s = vonel.stft(x, n, n, window=np.ones(n, np.float32))
    ref = np.fft.rfft(x.reshape(4, n).astype(np.float64), axis=1)
    assert s.shape == ref.shape
    error = np.abs(s - ref)
    assert np.sqrt(np.mean(error ** 2) / np.mean(np.abs(ref) ** 2)) < 4e-7
    assert error.max() < 2e-6 * np.abs(ref).max()
    # the same bits on every call
    assert np.array_equal(vonel.stft(x, n, n, window=np.ones(n, np.float32)).view(np.uint32), s.view(np.uint32))


@pytest.mark.parametrize("frames,frame,hop,window", [
    (1, 512, 160, None), (63, 512, 160, None), (64, 8, 3, None), (65, 7, 7, "hamming"),
    (130, 1, 1, None), (200, 63, 17, "hamming"), (129, 400, 160, None), (67, 1023, 300, None),
    (70, 4097, 1000, None), (3, 140001, 50000, None),
])
def test_spectrogram_is_the_power_of_the_stft_to_the_bit(frames, frame, hop, window):
    # re * re + im * im in float32 of the very STFT bin, at (bin, frame), for frame counts on both
    # sides of powers of two, odd and even frame sizes, and frames long enough that fewer of them
    # are gathered at a time
    x = np.random.default_rng(frame).standard_normal((frames - 1) * hop + frame + hop - 1).astype(np.float32)
    kwargs = {} if window is None else {"window": vonel.hamming(frame)}
    s = vonel.stft(x, frame, hop, **kwargs)
    assert s.shape == (frames, frame // 2 + 1)
    expected = np.ascontiguousarray((s.real * s.real + s.imag * s.imag).T)
    p = vonel.spectrogram(x, frame, hop, **kwargs)
    assert p.dtype == np.float32 and p.flags.c_contiguous and p.shape == expected.shape
    assert np.array_equal(p.view(np.uint32), expected.view(np.uint32))


def test_signals_shorter_than_the_frame_give_no_frames():
    x = np.ones(100, dtype=np.float32)
    s = vonel.stft(x, 512, 256)
    assert s.shape == (0, 257) and s.dtype == np.complex64
    p = vonel.spectrogram(x, 512, 256)
    assert p.shape == (257, 0) and p.dtype == np.float32
    # nothing is built for a window that no frame can use, however long
    assert vonel.stft(x, 2 ** 30, 1).shape == (0, 2 ** 29 + 1)
    assert vonel.stft(x, 100, 7).shape == (1, 51)


def test_stft_argument_errors_in_their_order():
    x = np.ones(1000, dtype=np.float32)
    strided = np.ones(2000, dtype=np.float32)[::2]
    cases = [
        ((strided, 0, 10), {}, "frame_size must be > 0"),
        ((strided, 512, 0), {}, "hop_size must be > 0"),
        ((strided, 4, 2), {}, "samples must be contiguous: The given array is not contiguous or is misaligned."),
        ((x, 4, 2), {"window": np.ones(8, dtype=np.float32)[::2]},
         "window must be contiguous: The given array is not contiguous or is misaligned."),
        ((x, 512, 256), {"window": vonel.hann(256)}, "window length 256 does not match frame_size 512"),
    ]
    for fn in (vonel.stft, vonel.spectrogram):
        for args, kwargs, message in cases:
            with pytest.raises(ValueError) as info:
                fn(*args, **kwargs)
            assert str(info.value) == message


def test_stft_never_converts_arrays():
    x = np.ones(1000, dtype=np.float32)
    for bad in (x.astype(np.float64), x.reshape(10, 100), list(x)):
        with pytest.raises(TypeError):
            vonel.stft(bad, 100, 50)
    with pytest.raises(TypeError):
        vonel.spectrogram(x, 100, 50, window=vonel.hann(100).astype(np.float64))


# ---- intensity -------------------------------------------------------------------------------------

def test_intensity_matches_numpy_on_the_frame_grid(audio_of):
    x = speech_like(1.0)
    times, rms, db = vonel.intensity(audio_of(x))
    framed = frames(x.astype(np.float64), 480, 160)
    assert times.dtype == np.float64 and rms.dtype == np.float32 and db.dtype == np.float32
    assert len(times) == len(rms) == len(db) == len(framed) == (16000 - 480) // 160 + 1
    np.testing.assert_allclose(times, 0.015 + np.arange(len(times)) * 0.01, rtol=0, atol=1e-12)
    ref = np.sqrt((framed ** 2).mean(axis=1))
    np.testing.assert_allclose(rms, ref, rtol=1e-5)
    np.testing.assert_allclose(db, 20 * np.log10(ref), rtol=0, atol=1e-4)

    times, rms, db = vonel.intensity(audio_of(x), frame_size_seconds=0.025, hop_seconds=0.005)
    np.testing.assert_allclose(rms, np.sqrt((frames(x.astype(np.float64), 400, 80) ** 2).mean(axis=1)), rtol=1e-5)


def test_intensity_of_silence_and_of_a_stereo_mixdown(audio_of):
    _, rms, db = vonel.intensity(audio_of(np.zeros(8000)))
    assert (rms == 0).all() and (db == -200.0).all()
    left = speech_like(0.5, seed=1)
    right = speech_like(0.5, seed=2)[::-1].copy()
    stereo = vonel.intensity(audio_of(np.stack([left, right], axis=1)))
    mono = vonel.intensity(audio_of((left + right) / np.float32(2)))
    for a, b in zip(stereo, mono):
        np.testing.assert_array_equal(a, b)


def samples_of(seconds, rate):
    """Seconds times the rate in 32-bit floats, rounded half away from zero (10 ms at 22.05 kHz
    is 221 samples, where Python's round would give 220)."""
    return int(math.floor(float(np.float32(seconds) * np.float32(rate)) + 0.5))


# ---- MFCC --------------------------------------------------------------------------------------------

@pytest.mark.parametrize("rate,kwargs", [
    (16000, {}),
    (22050, {"n_mels": 26, "n_mfcc": 20, "f_min": 60.0, "f_max": 9000.0}),  # 551-sample frames
    (44100, {}),  # 1103-sample frames, a prime
    (8000, {"frame_size_seconds": 0.032, "hop_seconds": 0.008, "n_mels": 30}),
])
def test_mfcc_matches_numpy_with_librosa_filters(audio_of, rate, kwargs):
    x = speech_like(1.0, rate)
    ours = vonel.mfcc(audio_of(x, rate), **kwargs)
    frame = samples_of(kwargs.get("frame_size_seconds", 0.025), rate)
    hop = samples_of(kwargs.get("hop_seconds", 0.010), rate)
    n_mels, n_mfcc = kwargs.get("n_mels", 40), kwargs.get("n_mfcc", 13)
    filters = librosa.filters.mel(sr=rate, n_fft=frame, n_mels=n_mels, fmin=kwargs.get("f_min", 0.0),
                                  fmax=kwargs.get("f_max", rate / 2), htk=False, norm="slaney")
    ref = mfcc_oracle(x, rate, filters, frame, hop, n_mfcc)
    assert ours.dtype == np.float32 and ours.shape == ref.shape == ((len(x) - frame) // hop + 1, n_mfcc)
    # float32 FFT rounding dominates in near-empty bands; 1e-4 of the largest coefficient
    np.testing.assert_allclose(ours, ref, rtol=0, atol=1e-4 * np.abs(ref).max())


def test_mfcc_defaults_and_degenerate_input(audio_of):
    a8k = audio_of(speech_like(0.5, 8000), 8000)
    np.testing.assert_array_equal(vonel.mfcc(a8k), vonel.mfcc(a8k, f_max=4000.0))
    silence = vonel.mfcc(audio_of(np.zeros(4000)))
    np.testing.assert_allclose(silence[:, 0], math.sqrt(40) * math.log(np.float32(1e-10)), rtol=1e-6)
    np.testing.assert_allclose(silence[:, 1:], 0, atol=1e-4)
    assert vonel.mfcc(audio_of(np.zeros(300))).shape == (0, 13)


# ---- Whisper front end -------------------------------------------------------------------------------

@pytest.mark.parametrize("seconds,target", [(1.3, None), (1.3, 3000), (1.3, 50), (1.3, 1), (0.005, 4)])
def test_whisper_front_end_matches_the_published_definition(audio_of, seconds, target):
    x = speech_like(seconds)
    filters = librosa.filters.mel(sr=16000, n_fft=400, n_mels=80)
    ours = vonel.log_mel_whisper(audio_of(x), target_frames=target)
    ref = whisper_log_mel(x, filters, target_frames=target)
    assert ours.dtype == np.float32 and ours.shape == ref.shape
    if target is not None:
        assert ours.shape == (target, 80)
    np.testing.assert_allclose(ours, ref, rtol=0, atol=1e-4)


def test_whisper_frame_counts(audio_of):
    a = audio_of(speech_like(1.0))
    assert vonel.log_mel_whisper(a).shape == (100, 80)
    assert vonel.log_mel_whisper(a, n_mels=40, hop_length=320).shape == (50, 40)
    assert vonel.log_mel_whisper(audio_of(np.zeros(200))).shape == (0, 80)
    assert vonel.log_mel_whisper(audio_of(np.zeros(200)), target_frames=3).shape == (3, 80)
    assert vonel.log_mel_whisper(a, n_fft=401, target_frames=7).shape == (7, 80)
    assert (vonel.log_mel_whisper(audio_of(np.zeros(3200))) == -1.5).all()


# ---- LTAS --------------------------------------------------------------------------------------------

def ltas_oracle(x, rate, bin_hz):
    window = scipy.signal.get_window("hann", 2048, fftbins=False)
    power = (np.abs(np.fft.rfft(frames(x.astype(np.float64), 2048, 1024) * window, axis=-1)) ** 2).mean(axis=0)
    n_bands = math.ceil(rate / 2 / bin_hz)
    band = np.floor(np.arange(1025) * rate / 2048 / bin_hz).astype(int)
    keep = band < n_bands
    sums = np.bincount(band[keep], weights=power[keep], minlength=n_bands)
    counts = np.bincount(band[keep], minlength=n_bands)
    with np.errstate(invalid="ignore"):
        levels = 10 * np.log10(sums / counts + 1e-30)
    return np.where(counts == 0, np.float32(-296.98972), levels)  # bands that no bin falls into


def test_ltas_matches_numpy_and_its_measures(audio_of):
    x = speech_like(2.0)
    l = vonel.ltas(audio_of(x))
    assert repr(l) == "Ltas(bin_hz=100, n_bands=80)"
    assert l.bin_hz == 100.0 and l.sample_rate == 16000
    levels = l.levels_db
    assert levels.dtype == np.float32
    np.testing.assert_allclose(levels, ltas_oracle(x, 16000, 100.0), rtol=0, atol=1e-3)
    levels[:] = 0  # a copy: the object keeps its levels
    assert (l.levels_db != 0).any()

    power = 10 ** (l.levels_db.astype(np.float64) / 10)
    assert l.alpha_ratio() == pytest.approx(10 * np.log10(power[10:80].mean() / power[0:10].mean()), abs=1e-4)
    assert l.slope(0, 1000, 2000, 5000) == pytest.approx(10 * np.log10(power[20:50].mean() / power[0:10].mean()), abs=1e-4)
    centres = (np.arange(5, 40) + 0.5) * 0.1
    assert l.tilt(500, 4000) == pytest.approx(np.polyfit(centres, l.levels_db[5:40].astype(np.float64), 1)[0], abs=1e-4)
    assert l.tilt(f_lo=500, f_hi=600) == 0.0  # one band

    l = vonel.ltas(audio_of(x, 22050), bin_hz=250.0)
    assert repr(l) == "Ltas(bin_hz=250, n_bands=45)"
    np.testing.assert_allclose(l.levels_db, ltas_oracle(x, 22050, 250.0), rtol=0, atol=1e-3)


def test_ltas_trend_slope_is_the_slope_of_its_tilt_line(audio_of):
    # AVQI's tilt is a band difference in dB of the trend line, where tilt() is its slope per kHz
    l = vonel.ltas(audio_of(speech_like(2.0)), bin_hz=25.0)
    per_khz = np.float64(l.tilt(0, 8000))
    line = 10 ** (per_khz * (np.arange(l.levels_db.size) + 0.5) * 0.025 / 10)
    want = 10 * np.log10(line[40:320].mean() / line[0:40].mean())
    assert l.trend_slope(0, 8000, 0, 1000, 1000, 8000) == pytest.approx(want, abs=1e-4)


def test_ltas_of_short_signals_and_bad_band_widths(audio_of):
    short = vonel.ltas(audio_of(np.ones(2047) * 0.1))
    assert repr(short) == "Ltas(bin_hz=100, n_bands=0)"
    assert short.levels_db.shape == (0,)
    assert short.alpha_ratio() == 0.0 and short.tilt(0, 1000) == 0.0 and short.slope(0, 1, 2, 3) == 0.0
    a = audio_of(speech_like(0.5))
    assert repr(vonel.ltas(a, bin_hz=37.5)) == "Ltas(bin_hz=37.5, n_bands=214)"
    # (band widths that are no positive number are refused: test_refusals.py)


def test_ltas_bands_as_narrow_as_the_bin_spacing(audio_of):
    # Every band holds a bin from the spacing (rate / 2048) up: none reads the empty floor, which
    # a narrower band would (it is refused, test_refusals.py).
    x = speech_like(0.5, 44100)
    for bin_hz in (44100 / 2048, 25.0):
        l = vonel.ltas(audio_of(x, 44100), bin_hz=bin_hz)
        ref = ltas_oracle(x, 44100, np.float32(bin_hz))
        assert (ref == np.float32(-296.98972)).sum() == 0
        np.testing.assert_allclose(l.levels_db, ref, rtol=0, atol=1e-3)


# ---- assertion stops -------------------------------------------------------------------------------

STOPS = [
    ("intensity", {"hop_seconds": 0}, "intensity: hop_seconds must be > 0"),
    ("intensity", {"frame_size_seconds": 0, "hop_seconds": 0}, "intensity: frame_size_seconds must be > 0"),
    ("intensity", {"frame_size_seconds": float("nan")}, "intensity: frame_size_seconds must be > 0"),
    ("mfcc", {"frame_size_seconds": 0.0, "hop_seconds": 0.0}, "assertion failed: frame_size_seconds > 0.0"),
    ("mfcc", {"hop_seconds": -0.01}, "assertion failed: hop_seconds > 0.0"),
    ("mfcc", {"hop_seconds": float("nan")}, "assertion failed: hop_seconds > 0.0"),
    ("mfcc", {"n_mels": 10, "n_mfcc": 13}, "n_mels (10) must be >= n_mfcc (13)"),
    ("mfcc", {"n_mels": 0, "n_mfcc": 0}, "assertion failed: n_mfcc > 0"),
    ("mfcc", {"f_min": 5000.0, "f_max": 4000.0, "n_mels": 13, "n_mfcc": 20},
     "n_mels (13) must be >= n_mfcc (20)"),
    ("mfcc", {"f_min": 4000.0, "f_max": 4000.0}, "assertion failed: f_max > f_min"),
    ("log_mel_whisper", {"hop_length": 0},
     "assertion failed: sample_rate > 0 && n_fft > 0 && hop_length > 0 && n_mels > 0"),
    ("log_mel_whisper", {"n_fft": 0},
     "assertion failed: sample_rate > 0 && n_fft > 0 && hop_length > 0 && n_mels > 0"),
    ("log_mel_whisper", {"n_mels": 0},
     "assertion failed: sample_rate > 0 && n_fft > 0 && hop_length > 0 && n_mels > 0"),
]


@pytest.mark.parametrize("name,kwargs,message", STOPS)
def test_assertion_stops(audio_of, name, kwargs, message):
    a = audio_of(speech_like(0.5))
    assert panic_message(lambda: getattr(vonel, name)(a, **kwargs)) == message


def test_a_zero_sample_rate_never_reaches_an_analysis(make_wav):
    # Every duration and frame time divides by the rate: the reader refuses such a file, so no
    # analysis is ever handed one (the analyses' own rate checks are held by the engine tests).
    path = make_wav(1, 1, 0, 16, np.full(4000, 100, dtype="<i2").tobytes())
    with pytest.raises(ValueError, match=r"^WAV decode error: Ill-formed WAVE file: sample rate is 0$"):
        vonel.load_wav(path)


def test_parameters_are_keyword_only_and_audio_is_required(audio_of):
    a = audio_of(np.zeros(4000))
    with pytest.raises(TypeError):
        vonel.mfcc(a, 0.025)
    with pytest.raises(TypeError):
        vonel.ltas(np.zeros(4000, dtype=np.float32))
