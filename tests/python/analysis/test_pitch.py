"""f0 and voiced_pitch: accuracy on signals of known F0, agreement with Praat, the binding surface."""
import shutil
import subprocess
import threading
from pathlib import Path

import numpy as np
import parselmouth
from parselmouth.praat import call
import pytest
import soundfile as sf
from scipy.signal import lfilter

import vonel
from clinical import voices

RATES = (16000, 22050, 44100)
METHODS = ("autocorrelation", "windowed_autocorrelation", "boersma")


def samples(rate, seconds):
    return int(rate * seconds)


def tone(f0, rate, seconds=0.6):
    t = np.arange(samples(rate, seconds)) / rate
    return 0.5 * np.sin(2 * np.pi * f0 * t + 0.3)


def glottal_vowel(f0, rate, seconds=0.6, vibrato=0.0, formants=((700, 80), (1220, 90), (2600, 120)),
                  glide_to=None):
    """Glottal flow pulses (raised-cosine open phase, 60% open quotient), differentiated and sent
    through three formant resonators: an /a/-like vowel. With `vibrato` the F0 swings by that
    fraction at 5.5 Hz; with `glide_to` it glides from f0 to there on a log scale (F0 at time t:
    `glide_f0(f0, glide_to, seconds, t)`)."""
    t = np.arange(samples(rate, seconds)) / rate
    f = f0 * (1 + vibrato * np.sin(2 * np.pi * 5.5 * t))
    if glide_to is not None:
        f = f * glide_f0(1.0, glide_to / f0, seconds, t)
    phase = np.cumsum(f) / rate % 1.0
    flow = np.where(phase < 0.6, 0.5 * (1 - np.cos(np.pi * phase / 0.6)), 0.0)
    x = np.diff(flow, prepend=0.0)
    for freq, bw in formants:
        r = np.exp(-np.pi * bw / rate)
        x = lfilter([1 - r], [1, -2 * r * np.cos(2 * np.pi * freq / rate), r * r], x)
    return 0.5 * x / np.abs(x).max()


def glide_f0(f0, glide_to, seconds, t):
    """The F0 at time t of a glide from f0 to glide_to over `seconds`."""
    return f0 * (glide_to / f0) ** (np.asarray(t) / seconds)


# ---- accuracy on signals of known F0 -------------------------------------------------------------

F0S = (80, 110, 150, 220, 300, 400)


@pytest.mark.parametrize("rate", RATES)
@pytest.mark.parametrize("kind", [tone, glottal_vowel], ids=["tone", "vowel"])
def test_boersma_and_windowed_track_known_f0_within_one_percent(audio_of, rate, kind):
    for f0 in F0S:
        audio = audio_of(kind(f0, rate), rate)
        _, freq, voicing = vonel.voiced_pitch(audio)
        assert len(freq) > 50 and np.all(voicing > 0), (f0, voicing.min())
        assert np.abs(freq / f0 - 1).max() < 0.01, (f0, freq.min(), freq.max())
        # Every multiple of the period peaks about as high in the window-corrected autocorrelation
        # as the period itself: the windowed tracker takes the period over the whole default
        # range, where the single highest peak often lay an octave or more down, as it does within
        # a range that holds no subharmonic.
        for kwargs in ({}, {"min_freq_hz": 0.75 * f0, "max_freq_hz": 1.5 * f0}):
            _, freq, voicing = vonel.voiced_pitch(audio, method="windowed_autocorrelation", **kwargs)
            assert np.all(voicing >= 0.45), (f0, kwargs, voicing.min())
            assert np.abs(freq / f0 - 1).max() < 0.01, (f0, kwargs, freq.min(), freq.max())


@pytest.mark.parametrize("rate", (16000, 44100))
@pytest.mark.parametrize("vowel", ("a", "i", "u"))
def test_windowed_autocorrelation_takes_the_period_of_a_perturbed_vowel(audio_of, rate, vowel):
    # Vowels of known f0 (glottal pulses between samples, jitter 0.5 %, shimmer 2 %) over the
    # default 75-500 Hz: at most 5 % of frames more than 20 % off f0. The highest peak alone read
    # 43-76 % of the frames of every f0 from 150 Hz at a multiple of the period.
    for f0 in (100, 150, 200, 250, 300, 400):
        x, _ = voices.glottal_vowel(rate, 1.0, f0, vowel, period_sd=0.005, shimmer=0.02, seed=f0)
        _, freq, _ = vonel.voiced_pitch(audio_of(x, rate), method="windowed_autocorrelation")
        assert len(freq) > 90
        off = np.abs(freq / f0 - 1) > 0.2
        assert off.mean() <= 0.05, (f0, off.mean(), np.median(freq))


# Telephone vowels: formants below 4 kHz, made at 8 kHz.
TELEPHONE_VOWELS = {"a": ((850, 80), (1220, 90), (2810, 120), (3500, 150)),
                    "i": ((270, 60), (2290, 100), (3010, 120), (3500, 150))}


@pytest.mark.parametrize("vowel", sorted(TELEPHONE_VOWELS))
def test_telephone_vowels_read_f0_not_a_subharmonic(audio_of, vowel):
    # At 8 kHz the autocorrelation's peaks are about a sample wide: read by a parabola through
    # whole lags, a period that is no whole number of samples peaked lower than its double, and
    # /a/ at 280 Hz and /i/ at 220, 280 and 300 Hz read an octave down in 99-100 % of frames.
    # Praat's `To Pitch (ac)` with the same range and hop reads every case with no error.
    rate = 8000
    for f0 in (200, 220, 250, 280, 300):
        x, _ = voices.glottal_vowel(rate, 1.0, f0, TELEPHONE_VOWELS[vowel], seed=f0)
        audio = audio_of(x, rate)
        for method in ("boersma", "windowed_autocorrelation"):
            _, freq, voicing = vonel.voiced_pitch(audio, method=method)
            wrong = (np.abs(freq / f0 - 1) > 0.2) | (voicing < 0.45)
            assert len(freq) > 90 and wrong.mean() <= 0.05, (method, f0, wrong.mean(), np.median(freq))
        praat = parselmouth.Sound(x, rate).to_pitch_ac(time_step=0.01, pitch_floor=75, pitch_ceiling=500)
        theirs = praat.selected_array["frequency"]
        assert np.mean((theirs == 0) | (np.abs(theirs / f0 - 1) > 0.2)) <= 0.05


def mains_hum(rate, mains, seconds=1.0, peak=0.015):
    """Mains hum: the mains frequency and its first four harmonics (amplitudes 1/k)."""
    t = np.arange(samples(rate, seconds)) / rate
    x = sum(np.sin(2 * np.pi * mains * k * t + 0.4 * k) / k for k in range(1, 6))
    return peak * x / np.abs(x).max()


@pytest.mark.parametrize("rate", (8000, 16000, 44100))
@pytest.mark.parametrize("mains", (50, 60))
def test_mains_hum_is_no_voice(audio_of, rate, mains):
    # Hum repeats below the 75 Hz floor: the best lag in range was the shortest, no peak of the
    # curve, and 20-100 % of the frames were voiced at the 500 Hz ceiling (Praat: none). With a
    # floor just above the mains, the curve still rises at the longest lag: 59 % voiced there.
    audio = audio_of(mains_hum(rate, mains), rate)
    for method in ("autocorrelation", "windowed_autocorrelation", "boersma"):
        for floor in (75.0, mains + 5.0):
            _, _, voicing = vonel.voiced_pitch(audio, method=method, min_freq_hz=floor)
            assert np.mean(voicing >= 0.45) <= 0.1, (method, floor, np.mean(voicing >= 0.45))
    # 30 dB below a vowel, the hum leaves the vowel's frames voiced at its f0
    x, _ = voices.glottal_vowel(rate, 1.0, 150, "a", seed=1)
    audio = audio_of(x + mains_hum(rate, mains, peak=np.abs(x).max() * 10 ** (-30 / 20)), rate)
    for method in ("autocorrelation", "windowed_autocorrelation", "boersma", "yin", "pyin"):
        _, freq, voicing = vonel.voiced_pitch(audio, method=method)
        assert np.all(voicing >= 0.45) and np.abs(np.median(freq) / 150 - 1) < 0.01, method


@pytest.mark.parametrize("rate", (16000, 44100))
@pytest.mark.parametrize("vowel, f0", [("a", 120), ("a", 220), ("i", 120), ("i", 220)])
def test_ringing_after_the_last_pulse_is_no_voice(audio_of, rate, vowel, f0):
    # The tract rings on at its formants after the pulses stop, far below the voice: F1's period
    # lies above the range and twice it inside, where 35-58 % of the frames (windowed, yin) were
    # voiced. Praat: none.
    x, instants = voices.glottal_vowel(rate, 1.0, f0, vowel, until=0.5, seed=f0)
    audio = audio_of(x, rate)
    last = instants.max() / rate
    for method in ("windowed_autocorrelation", "yin", "pyin"):
        times, _, voicing = vonel.voiced_pitch(audio, method=method)
        half_frame = (0.03 if method == "windowed_autocorrelation" else 2 / 75) / 2
        ringing = times - half_frame > last
        assert ringing.sum() > 30
        assert np.mean(voicing[ringing] >= 0.45) <= 0.1, (method, np.mean(voicing[ringing] >= 0.45))
        before = times + half_frame < last
        assert np.mean(voicing[before] >= 0.45) > 0.95, method


@pytest.mark.parametrize("rate", RATES)
def test_plain_autocorrelation_finds_the_period_to_the_sample(audio_of, rate):
    for f0 in F0S:
        _, freq, voicing = vonel.voiced_pitch(audio_of(glottal_vowel(f0, rate), rate),
                                              method="autocorrelation")
        assert np.all(voicing >= 0.45), (f0, voicing.min())
        # whole-sample lags: the chosen lag is within one sample of the true period
        assert np.abs(rate / freq - rate / f0).max() <= 1.0 + 1e-3, (f0, freq.min(), freq.max())
        # A pure tone has no sharp autocorrelation peak, and the unnormalised sum at lag τ covers
        # only L - τ samples, so its maximum slides towards shorter lags: at 80 Hz by up to 3% (17
        # samples at 44.1 kHz). The error is always that shortening, never an octave.
        _, freq, voicing = vonel.voiced_pitch(audio_of(tone(f0, rate), rate),
                                              method="autocorrelation")
        assert np.all(voicing >= 0.45), (f0, voicing.min())
        lag_error = rate / freq - rate / f0
        assert lag_error.max() <= 0.5, (f0, lag_error.max())
        assert np.abs(freq / f0 - 1).max() < 0.04, (f0, freq.min(), freq.max())


@pytest.mark.parametrize("rate", RATES)
def test_silence_and_noise_are_unvoiced(audio_of, rate):
    rng = np.random.default_rng(rate)
    for x in (np.zeros(rate), 0.3 * rng.standard_normal(rate)):
        audio = audio_of(x, rate)
        for method in METHODS:
            _, _, voicing = vonel.voiced_pitch(audio, method=method)
            assert len(voicing) > 50
            assert voicing.max() < 0.45, (method, voicing.max())
        _, _, voicing = vonel.voiced_pitch(audio)
        assert np.all(voicing == 0)


# ---- a DC offset ---------------------------------------------------------------------------------

ALL_METHODS = METHODS + ("yin", "pyin", "swipe")


def voiced_share(voicing, method):
    # SWIPE's strengths of clean vowels sit near 0.5-0.8: its frames count as voiced above 0.3
    return float(np.mean(voicing > (0.3 if method == "swipe" else 0.45)))


@pytest.mark.parametrize("rate", (16000, 44100))
def test_an_offset_on_near_silence_or_a_constant_makes_no_pitch(audio_of, rate):
    # Noise at -60 dBFS on a small offset, and a constant: cheap recorders put an offset on
    # everything, and a frame's mean is no period.
    noise = 1e-3 * np.random.default_rng(rate).standard_normal(rate)
    for method in ALL_METHODS:
        for offset in (0.001, 0.01, 0.1):
            _, _, voicing = vonel.voiced_pitch(audio_of(noise + offset, rate), method=method)
            assert voiced_share(voicing, method) < 0.02, (method, offset, voiced_share(voicing, method))
        for constant in (0.3, -0.5):
            _, _, voicing = vonel.voiced_pitch(audio_of(np.full(rate, constant), rate), method=method)
            assert len(voicing) > 50 and np.all(voicing == 0), (method, constant, voicing.max())


@pytest.mark.parametrize("rate", (16000, 44100))
def test_a_slow_drift_makes_no_pitch(audio_of, rate):
    # an offset of 0.3 wandering by 1e-4 over the second, nothing else: every frame less its mean is
    # a straight line, which correlates best at the shortest lag searched and has no period there
    # (Praat finds no voiced frame)
    drift = 0.3 + 1e-4 * np.arange(rate) / rate
    sound = parselmouth.Sound(drift.astype(np.float32).astype(np.float64), rate)
    assert call(call(sound, "To Pitch", 0.0, 75, 600), "Count voiced frames") == 0
    for method in ALL_METHODS:
        _, _, voicing = vonel.voiced_pitch(audio_of(drift, rate), method=method)
        assert len(voicing) > 50 and voiced_share(voicing, method) < 0.02, (method, voiced_share(voicing, method))


def noisy_vowels(rate):
    noise = 0.01 * np.random.default_rng(7).standard_normal(samples(rate, 1.0))
    return {"130 Hz": glottal_vowel(130, rate, 1.0) + noise,
            "glide 110-220 Hz": glottal_vowel(110, rate, 1.0, glide_to=220) + noise}


@pytest.mark.parametrize("rate", (16000, 44100))
def test_an_offset_moves_no_pitch_of_a_noisy_vowel(audio_of, rate):
    for name, x in noisy_vowels(rate).items():
        for method in ALL_METHODS:
            def summary(offset):
                _, freq, voicing = vonel.voiced_pitch(audio_of(x + offset, rate), method=method)
                share = voiced_share(voicing, method)
                voiced = voicing > (0.3 if method == "swipe" else 0.45)
                return share, float(np.median(freq[voiced])), float(np.median(voicing))

            share, f0, voicing = summary(0.0)
            assert share > 0.8, (name, method, share)
            for offset in (0.05, 0.1, 0.3, -0.3):
                s, f, v = summary(offset)
                assert abs(s - share) <= 0.03, (name, method, offset, s, share)
                assert abs(f / f0 - 1) <= 0.02, (name, method, offset, f, f0)
                assert abs(v - voicing) <= 0.02, (name, method, offset, v, voicing)


# ---- agreement with Praat ------------------------------------------------------------------------

def half_up(x):
    return int(np.floor(np.float32(x) + np.float32(0.5)))


def compare_with_praat(audio_of, x, rate, floor=75.0, ceiling=500.0):
    """Boersma against Praat's "To Pitch (ac)" on the same frames. Parameter mapping:
      time step          = our hop in samples / rate (0.010 s rounded to whole samples, so at
                           22050 Hz it is 221 / 22050 s)
      pitch floor        = min_freq_hz (Praat's window is 3 periods of the floor, as ours is)
      pitch ceiling      = max_freq_hz
      max. candidates    = 15, very accurate = off (Hann window, as ours)
      silence threshold  = 0.03, voicing threshold = 0.45, octave cost = 0.01,
      octave-jump cost   = 0.35, voiced/unvoiced cost = 0.14 (the values voiced_pitch fixes).
    Praat centres its frames in the signal while ours start at sample 0, so the signal is cut to
    one window plus whole hops plus one sample (the extra sample keeps rounding in Praat's frame
    count from dropping a frame); both then have the same frames, Praat's centres half a sample
    later. Returns (voicing agreement, median |difference| in Hz over frames both call voiced)."""
    window = half_up(np.float32(3.0 / floor) * np.float32(rate))
    hop = half_up(np.float32(0.01) * np.float32(rate))
    whole_hops = (len(x) - window - 1) // hop
    x = np.asarray(x[: window + whole_hops * hop + 1], np.float64)
    ours_t, ours_f, ours_v = vonel.voiced_pitch(
        audio_of(x, rate), min_freq_hz=floor, max_freq_hz=ceiling)
    praat = parselmouth.Sound(x, sampling_frequency=rate).to_pitch_ac(
        time_step=hop / rate, pitch_floor=floor, max_number_of_candidates=15,
        very_accurate=False, silence_threshold=0.03, voicing_threshold=0.45, octave_cost=0.01,
        octave_jump_cost=0.35, voiced_unvoiced_cost=0.14, pitch_ceiling=ceiling)
    praat_t, praat_f = praat.xs(), praat.selected_array["frequency"]
    assert len(praat_t) == len(ours_t)
    assert np.abs(praat_t - ours_t).max() < 0.6 / rate
    ours_voiced, praat_voiced = ours_v > 0, praat_f > 0
    both = ours_voiced & praat_voiced
    assert both.sum() > 0.3 * len(both)
    return np.mean(ours_voiced == praat_voiced), np.median(np.abs(ours_f[both] - praat_f[both]))


@pytest.mark.parametrize("rate", RATES)
def test_boersma_agrees_with_praat_on_vowels_with_vibrato(audio_of, rate):
    for f0 in (90, 140, 220, 320):
        x = glottal_vowel(f0, rate, seconds=2.0, vibrato=0.06)
        t = np.arange(len(x)) / rate
        x *= np.clip(np.minimum(t / 0.1, (2.0 - t) / 0.1), 0, 1)  # onset and offset ramps
        x[(t > 0.9) & (t < 1.1)] = 0  # a pause
        agreement, median = compare_with_praat(audio_of, x, rate)
        assert agreement >= 0.9, (f0, agreement)
        assert median < 0.5, (f0, median)


@pytest.mark.parametrize("voice", ["en", "en+f3", "en-us+m3"])
def test_boersma_agrees_with_praat_on_speech(audio_of, tmp_path, voice):
    path = tmp_path / "speech.wav"
    text = ("The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore, "
            "and the shells she sells are surely seashells. How much wood would a woodchuck chuck?")
    subprocess.run([shutil.which("espeak-ng") or "espeak-ng", "-v", voice, "-w", str(path), text],
                   check=True, capture_output=True)
    x, rate = sf.read(path)
    assert len(x) > 5 * rate
    agreement, median = compare_with_praat(audio_of, x, rate)
    assert agreement >= 0.9, agreement
    assert median < 0.5, median


def test_boersma_agrees_with_praat_on_recorded_speech(audio_of):
    """A woman's voice recorded at 48 kHz: the channel names that Debian's alsa-utils ships for
    speaker tests ("Front Center", "Noise", ...), about 13 s in all."""
    paths = sorted(Path("/usr/share/sounds/alsa").glob("*.wav"))
    assert len(paths) >= 5, "needs alsa-utils (scripts/setup installs it)"
    parts = [sf.read(p) for p in paths]
    assert {rate for _, rate in parts} == {48000}
    x = np.concatenate([part for part, _ in parts])
    agreement, median = compare_with_praat(audio_of, x, 48000)
    assert agreement >= 0.9, agreement
    assert median < 0.5, median


# ---- the binding surface -------------------------------------------------------------------------

def test_results_are_fresh_arrays_of_fixed_dtypes(audio_of):
    audio = audio_of(tone(200, 16000, 1.0), 16000)
    times, freq = vonel.f0(audio)
    assert (times.dtype, freq.dtype) == (np.float64, np.float32)
    assert len(times) == len(freq) == 98
    assert times[0] == 0.015
    out = vonel.voiced_pitch(audio)
    assert [a.dtype for a in out] == [np.float64, np.float32, np.float32]
    assert len({len(a) for a in out}) == 1
    for a in (times, freq) + out:
        assert a.flags.owndata and a.flags.writeable and a.flags.c_contiguous
    # f0 is the plain tracker: the same frames as voiced_pitch's "autocorrelation"
    t2, f2, _ = vonel.voiced_pitch(audio, method="autocorrelation", voicing_threshold=0.45)
    np.testing.assert_array_equal(times, t2)
    np.testing.assert_array_equal(freq, f2)
    # default method is boersma; a voicing threshold reaches it (a tone stays voiced at 0.9)
    _, _, v_default = vonel.voiced_pitch(audio)
    _, _, v_named = vonel.voiced_pitch(audio, method="boersma", voicing_threshold=0.45)
    np.testing.assert_array_equal(v_default, v_named)
    assert np.all(vonel.voiced_pitch(audio, voicing_threshold=0.9)[2] > 0)


def test_stereo_is_mixed_down(audio_of):
    left, right = tone(180, 16000), np.zeros(samples(16000, 0.6))
    stereo = audio_of(np.stack([left, right], axis=1).ravel(), 16000, channels=2)
    mono = audio_of((left.astype(np.float32) + np.float32(0)) / np.float32(2), 16000)
    for method in METHODS:
        for a, b in zip(vonel.voiced_pitch(stereo, method=method), vonel.voiced_pitch(mono, method=method)):
            np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("kwargs", [
    dict(max_freq_hz=50000.0),  # beyond twice the rate: the shortest lag rounds to 0
    dict(frame_size_seconds=5.0),
])
def test_degenerate_parameters_give_empty_arrays(audio_of, kwargs):
    audio = audio_of(tone(200, 16000, 1.0), 16000)
    for method in METHODS:
        out = vonel.voiced_pitch(audio, method=method, **kwargs)
        assert [len(a) for a in out] == [0, 0, 0], method
        assert [a.dtype for a in out] == [np.float64, np.float32, np.float32]
    assert [len(a) for a in vonel.f0(audio, **kwargs)] == [0, 0]


ALL_METHODS = ("autocorrelation", "windowed_autocorrelation", "boersma", "yin", "pyin", "swipe")


@pytest.mark.parametrize("kwargs, message", [
    (dict(min_freq_hz=600.0, max_freq_hz=100.0), "min_freq_hz (600) must be below max_freq_hz (100)"),
    (dict(min_freq_hz=600.0), "min_freq_hz (600) must be below max_freq_hz (500)"),
    (dict(min_freq_hz=200.0, max_freq_hz=200.0), "min_freq_hz (200) must be below max_freq_hz (200)"),
    (dict(frame_size_seconds=-1.0), "frame_size_seconds must be a positive finite number, got -1"),
    (dict(frame_size_seconds=0.0), "frame_size_seconds must be a positive finite number, got 0"),
    (dict(hop_size_seconds=0.0), "hop_size_seconds must be a positive finite number, got 0"),
    (dict(hop_size_seconds=float("inf")), "hop_size_seconds must be a positive finite number, got inf"),
    (dict(min_freq_hz=float("nan")), "min_freq_hz must be a positive finite number, got NaN"),
    (dict(min_freq_hz=-75.0), "min_freq_hz must be a positive finite number, got -75"),
    (dict(max_freq_hz=float("-inf")), "max_freq_hz must be a positive finite number, got -inf"),
    (dict(voicing_threshold=float("nan")), "voicing_threshold must be a finite number, got NaN"),
])
def test_nonsense_parameters_are_refused_naming_them(audio_of, kwargs, message):
    # Before: empty arrays (an inverted range, a hop of 0, NaN) or a full track (a negative frame).
    audio = audio_of(tone(200, 16000, 1.0), 16000)
    for method in ALL_METHODS:
        with pytest.raises(ValueError) as e:
            vonel.voiced_pitch(audio, method=method, **kwargs)
        assert str(e.value) == message, method
    if "voicing_threshold" not in kwargs:
        with pytest.raises(ValueError) as e:
            vonel.f0(audio, **kwargs)
        assert str(e.value) == message


@pytest.mark.parametrize("method, message", [
    ("Boersma", 'unknown pitch method "Boersma"; expected \'autocorrelation\', '
                "'windowed_autocorrelation', 'boersma', 'yin', 'pyin', or 'swipe'"),
    ("YIN", 'unknown pitch method "YIN"; expected '),
    ('a"b\\c\n', 'unknown pitch method "a\\"b\\\\c\\n"; expected '),
    ("", 'unknown pitch method ""; expected '),
    # a long text is quoted in part: the refusal stays a few hundred characters long
    ("x" * 100_000, 'unknown pitch method "' + "x" * 200 + '" (+99800 more bytes); expected '),
])
def test_method_keywords(audio_of, method, message):
    audio = audio_of(tone(200, 16000), 16000)
    with pytest.raises(ValueError) as e:
        vonel.voiced_pitch(audio, method=method)
    assert str(e.value).startswith(message) and len(str(e.value)) < 400


def test_argument_errors(audio_of):
    audio = audio_of(tone(200, 16000), 16000)
    with pytest.raises(TypeError, match="argument 'audio'"):
        vonel.f0(np.zeros(100, np.float32))
    with pytest.raises(TypeError, match="argument 'hop_size_seconds'"):
        vonel.voiced_pitch(audio, hop_size_seconds=None)
    with pytest.raises(TypeError, match="argument 'method'"):
        vonel.voiced_pitch(audio, method=None)
    with pytest.raises(TypeError):
        vonel.f0(audio, 0.03)  # keyword-only
    with pytest.raises(TypeError):
        vonel.f0(audio, voicing_threshold=0.5)  # f0 has no such parameter
    # ints and objects with __float__ are analysis floats
    t1 = vonel.f0(audio, min_freq_hz=75, max_freq_hz=np.float64(500))[1]
    np.testing.assert_array_equal(t1, vonel.f0(audio)[1])


def test_threads_give_the_results_of_one_thread(audio_of):
    inputs = [audio_of(glottal_vowel(f0, rate, seconds=1.0), rate)
              for f0, rate in ((100, 16000), (230, 22050), (310, 44100))]
    expected = [[vonel.voiced_pitch(a, method=m) for m in METHODS] for a in inputs]
    results, errors = {}, []

    def work(i):
        try:
            for _ in range(3):
                results[i] = [vonel.voiced_pitch(inputs[i], method=m) for m in METHODS]
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(inputs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for i, per_method in enumerate(expected):
        for got, want in zip(results[i], per_method):
            for a, b in zip(got, want):
                np.testing.assert_array_equal(a, b)
