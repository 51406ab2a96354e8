"""The difference-function and spectral trackers (yin, pyin, swipe): accuracy on signals of known F0,
agreement with librosa and SPTK, and the refusal of ranges that ask for unbounded work."""
import numpy as np
import pytest
import librosa
import pysptk

import vonel
from analysis_support import panic_message
from clinical import voices
from test_pitch import glide_f0, glottal_vowel, tone

RATES = (16000, 22050, 44100)
F0S = (80, 110, 150, 220, 300, 400)
TRACKERS = ("yin", "pyin", "swipe")
# voicing above which a frame counts as voiced (SWIPE's strengths of clean vowels sit near 0.5-0.8)
VOICED = {"yin": 0.45, "pyin": 0.45, "swipe": 0.3}


def pulse_train(f0, rate, seconds=0.6):
    """Band-limited pulses falling off at 6 dB per octave like a glottal source: every harmonic of
    f0 below 0.45 rate, amplitude 1/k. (Flat-spectrum pulses are needle-sharp: when the period is
    not a whole number of samples no single lag matches, and YIN's first good dip is the first
    multiple of the period that is nearly whole.)"""
    t = np.arange(int(rate * seconds)) / rate
    harmonics = np.arange(1, int(0.45 * rate / f0) + 1)
    x = (np.cos(2 * np.pi * f0 * np.outer(t, harmonics)) / harmonics).sum(axis=1)
    return 0.5 * x / np.abs(x).max()


# ---- accuracy on signals of known F0 -------------------------------------------------------------

@pytest.mark.parametrize("rate", RATES)
@pytest.mark.parametrize("kind", [tone, glottal_vowel, pulse_train], ids=["tone", "vowel", "pulses"])
@pytest.mark.parametrize("method", TRACKERS)
def test_known_f0(audio_of, rate, kind, method):
    # YIN and SWIPE within 1% (SWIPE reads pure tones up to ~1.8% high: 2% there), pYIN within 25
    # cents of the truth, on voiced frames; nearly every frame voiced. SWIPE reports at 0, hop, ...
    # with windows of up to eight longest periods (0.13 s at 16 kHz) centred there: frames whose
    # windows reach past either end of the signal are left out.
    tolerance = 0.02 if (method, kind) == ("swipe", tone) else 0.01
    for f0 in F0S:
        times, freq, voicing = vonel.voiced_pitch(audio_of(kind(f0, rate), rate), method=method)
        if method == "swipe":
            keep = (times >= 0.1) & (times <= 0.5)
            freq, voicing = freq[keep], voicing[keep]
        voiced = voicing > VOICED[method]
        assert len(freq) >= 39 and voiced.mean() > 0.9, (f0, voicing.min())
        if method == "pyin":
            cents = 1200 * np.abs(np.log2(freq[voiced] / f0))
            assert cents.max() < 25, (f0, cents.max())
        else:
            err = np.abs(freq[voiced] / f0 - 1)
            assert err.max() < tolerance, (f0, freq[voiced].min(), freq[voiced].max())


@pytest.mark.parametrize("method", TRACKERS)
def test_silence_is_unvoiced(audio_of, method):
    for rate in (8000, 16000):
        _, freq, voicing = vonel.voiced_pitch(audio_of(np.zeros(rate), rate), method=method)
        assert len(voicing) > 90 and np.all(voicing == 0)
        if method == "yin":  # the ceiling's lag (ties go to the shortest lag)
            assert np.all(freq == np.float32(rate / round(rate / 500)))
        if method == "pyin":  # every unvoiced state ties: the first one, the floor's bin
            assert np.allclose(freq, 75.0, rtol=1e-5)


def test_harmonic_complex_at_8000_hz(audio_of):
    """150 Hz with harmonics at 300 and 450 Hz: every tracker finds the fundamental."""
    rate = 8000
    t = np.arange(int(0.3 * rate)) / rate
    x = 0.5 * np.sin(2 * np.pi * 150 * t) + 0.3 * np.sin(2 * np.pi * 300 * t) + \
        0.2 * np.sin(2 * np.pi * 450 * t)
    audio = audio_of(x, rate)
    _, freq, voicing = vonel.voiced_pitch(audio, method="yin")
    assert np.abs(freq - 150).max() < 0.01 and voicing.min() > 0.9999
    _, freq, voicing = vonel.voiced_pitch(audio, method="pyin")
    # bin 241 of 660 from 75 Hz, 20 bins per semitone
    bin241 = 2 ** (np.log2(np.float32(75)) + (np.log2(500) - np.log2(75)) * 241 / 659)
    assert np.allclose(freq, bin241, rtol=1e-5) and np.allclose(voicing, 1, atol=1e-6)
    times, freq, voicing = vonel.voiced_pitch(audio, method="swipe")
    assert len(times) == 31 and np.allclose(times, np.arange(31) * np.float64(np.float32(0.01)))
    assert np.abs(freq - 150).max() < 2
    assert voicing[3:-3].min() > 0.6 and voicing.max() < 0.8
    # Each estimate is stamped at the centre of its spectra, so a steady signal gives a track
    # that is the same read backwards: strengths fade alike towards both ends.
    assert np.abs(voicing - voicing[::-1]).max() < 0.1
    assert voicing[0] < 0.4 and voicing[-1] < 0.4


# ---- agreement with librosa and SPTK -------------------------------------------------------------

def vowels(rate):
    for f0 in (90, 140, 220, 320):
        yield f0, glottal_vowel(f0, rate, seconds=1.0, vibrato=0.04).astype(np.float32)


@pytest.mark.parametrize("rate", (16000, 22050))
def test_yin_and_pyin_agree_with_librosa(audio_of, rate):
    """Parameter mapping, on our frame grid:
      frame_length = max(0.030 s, two longest periods) in samples (our YIN frame), hop_length = the
                     hop in samples, center=False (frames start at sample 0, as ours);
      (librosa sums a fixed half-frame window per lag, ours the frame's whole overlap, so the
      values differ slightly while the dips agree);
      fmin, fmax   = min_freq_hz, max_freq_hz; trough_threshold = yin_threshold (0.1);
      pyin: resolution = 0.05 semitone (our 20 bins per semitone), n_thresholds = 100,
            beta_parameters = (2, 18), switch_prob = 0.05; librosa's transition band differs
            (a maximum rate, not our Gaussian kernel), so frames are compared where both are voiced."""
    hop = round(0.01 * rate)
    frame = max(round(0.03 * rate), 2 * round(rate / 75))
    for f0, x in vowels(rate):
        audio = audio_of(x, rate)
        _, ours, _ = vonel.voiced_pitch(audio, method="yin")
        theirs = librosa.yin(x.astype(np.float64), fmin=75, fmax=500, sr=rate, frame_length=frame,
                             hop_length=hop, center=False,
                             trough_threshold=0.1)
        n = min(len(ours), len(theirs))
        assert n > 90
        assert np.median(np.abs(ours[:n] / theirs[:n] - 1)) < 0.005, f0

        _, ours, voicing = vonel.voiced_pitch(audio, method="pyin")
        theirs, voiced, _ = librosa.pyin(
            x.astype(np.float64), fmin=75, fmax=500, sr=rate, frame_length=frame, hop_length=hop,
            center=False, resolution=0.05, n_thresholds=100, beta_parameters=(2, 18),
            switch_prob=0.05)
        n = min(len(ours), len(theirs))
        both = (voicing[:n] > 0) & voiced[:n]
        assert both.sum() > 0.8 * n
        assert np.median(np.abs(1200 * np.log2(ours[:n][both] / theirs[:n][both]))) < 25, f0


@pytest.mark.parametrize("rate", (16000, 44100))
@pytest.mark.parametrize("snr_db", (10, 5))
def test_yin_in_white_noise_reads_f0_not_a_multiple_of_its_period(audio_of, rate, snr_db):
    """In white noise no dip reaches the threshold and the deepest one decides; the period's and its
    multiples' are alike deep there. Summed over the overlap alone the difference favoured the
    multiples (a 220 Hz /a/ read 110 Hz at 5 dB). librosa's yin on the same frames is the peer."""
    hop = round(0.01 * rate)
    frame = max(round(0.03 * rate), 2 * round(rate / 75))
    for vowel in ("a", "i"):
        for f0 in (150, 220, 300):
            x, _ = voices.glottal_vowel(rate, 1.0, f0, vowel)
            x = voices.with_noise(x, snr_db, seed=f0)
            _, ours, voicing = vonel.voiced_pitch(audio_of(x, rate), method="yin")
            theirs = librosa.yin(x.astype(np.float64), fmin=75, fmax=500, sr=rate,
                                 frame_length=frame, hop_length=hop, center=False,
                                 trough_threshold=0.1)
            for name, track in (("vonel", ours), ("librosa", theirs)):
                gross = np.mean(np.abs(track / f0 - 1) > 0.2)
                assert gross <= 0.05, (name, vowel, f0, gross)
            assert np.mean(voicing >= 0.45) > 0.95, (vowel, f0)


@pytest.mark.parametrize("voice, most_below", [("m1", 0.21), ("m3", 0.05), ("f2", 0.05),
                                               ("f4", 0.05)])
def test_pyin_voicing_is_decided_by_the_threshold_as_by_its_path(audio_of, tmp_path, voice,
                                                                  most_below):
    """The voicing that the default threshold (0.45) reads is the path's own decision: 0 where the
    path is unvoiced, at least 0.5 where it is voiced. Of the frames Praat calls voiced in espeak-ng
    speech (16 kHz), at most 5 % fall below the threshold (m1, a low voice: 21 %, as librosa's pyin
    leaves up to a fifth of its voiced frames unvoiced); the voicing that was the bin's own
    probability put 25-70 % of them below it."""
    import subprocess
    import soundfile as sf
    import parselmouth
    from parselmouth.praat import call
    from scipy.signal import resample_poly

    path = tmp_path / "spoken.wav"
    subprocess.run(["espeak-ng", "-v", f"en+{voice}", "-w", str(path),
                    "The north wind and the sun were disputing which was the stronger."],
                   check=True, capture_output=True)
    spoken, spoken_rate = sf.read(path)
    assert spoken_rate == 22050
    x = resample_poly(spoken, 320, 441).astype(np.float32)
    times, _, voicing = vonel.voiced_pitch(audio_of(x, 16000), method="pyin")
    assert np.all((voicing == 0) | (voicing >= 0.5))
    pitch = call(parselmouth.Sound(x.astype(np.float64), 16000), "To Pitch (ac)", 0.01, 75, 15,
                 "no", 0.03, 0.45, 0.01, 0.35, 0.14, 500)
    praat_times, praat_f0 = pitch.xs(), pitch.selected_array["frequency"]
    nearest = np.clip(np.searchsorted(times, praat_times), 1, len(times) - 1)
    nearest -= np.abs(times[nearest - 1] - praat_times) < np.abs(times[nearest] - praat_times)
    matched = np.abs(times[nearest] - praat_times) < 0.006
    ours = voicing[nearest][(praat_f0 > 0) & matched]
    assert len(ours) > 100
    assert np.mean(ours < 0.45) <= most_below, np.mean(ours < 0.45)


@pytest.mark.parametrize("rate", (16000, 22050))
def test_swipe_agrees_with_sptk(audio_of, rate):
    """Parameter mapping: pysptk.swipe(x, fs=rate, hopsize=the hop in samples, min=min_freq_hz,
    max=max_freq_hz, threshold=0.3, otype="f0"); its frame k is our frame k (time k * hop), and it
    reports 0 below its strength threshold, so frames are compared where its value is positive and
    our voicing is above the same 0.3. Steady vowels, and a glide, on which estimates stamped at
    other instants than SPTK's would differ by the F0's change in between."""
    hop = round(0.01 * rate)
    for f0, glide_to in ((90, None), (140, None), (220, None), (320, None), (110, 260)):
        x = glottal_vowel(f0, rate, seconds=1.0, glide_to=glide_to).astype(np.float32)
        _, ours, voicing = vonel.voiced_pitch(audio_of(x, rate), method="swipe",
                                              hop_size_seconds=hop / rate)
        theirs = pysptk.swipe(x.astype(np.float64), fs=rate, hopsize=hop, min=75, max=500,
                              threshold=0.3, otype="f0")
        n = min(len(ours), len(theirs))
        both = (voicing[:n] > 0.3) & (theirs[:n] > 0)
        assert both.sum() > 0.8 * n
        assert np.median(np.abs(ours[:n][both] / theirs[:n][both] - 1)) < 0.01, f0


@pytest.mark.parametrize("rate", (16000, 22050, 44100))
def test_swipe_follows_a_glide_in_time(audio_of, rate):
    """A vowel gliding from 110 to 260 Hz in a second (1.24 octaves): each estimate must read the
    F0 at its own time. One stamped half a window late reads the F0 of 16-32 ms before, some 30
    cents low."""
    x = glottal_vowel(110, rate, seconds=1.0, glide_to=260)
    times, freq, voicing = vonel.voiced_pitch(audio_of(x, rate), method="swipe")
    voiced = voicing > VOICED["swipe"]
    assert voiced.mean() > 0.9
    cents = 1200 * np.abs(np.log2(freq[voiced] / glide_f0(110, 260, 1.0, times[voiced])))
    assert np.median(cents) < 10, np.median(cents)


def test_yin_with_a_ceiling_above_the_sample_rate_searches_from_lag_1(audio_of):
    """A ceiling whose shortest lag rounds to 0 gives the track of a ceiling at the sample rate
    (both search from lag 1), not an empty one."""
    rate = 16000
    audio = audio_of(glottal_vowel(150, rate), rate)
    at_rate = vonel.voiced_pitch(audio, method="yin", max_freq_hz=float(rate))
    assert len(at_rate[0]) > 50 and np.median(at_rate[1]) == pytest.approx(150, rel=0.01)
    for ceiling in (2.5 * rate, 1e6):
        out = vonel.voiced_pitch(audio, method="yin", max_freq_hz=ceiling)
        for ours, expected in zip(out, at_rate, strict=True):
            np.testing.assert_array_equal(ours, expected)


# ---- parameters ------------------------------------------------------------------------------------

@pytest.mark.parametrize("method, kwargs, message", [
    # a floor near 0: YIN's frames hold two longest periods, SWIPE's largest window eight
    ("yin", dict(min_freq_hz=1e-30), "yin: min_freq_hz must be at least 10 Hz, got 0.000000000000000000000000000001"),
    ("pyin", dict(min_freq_hz=9.99), "pyin: min_freq_hz must be at least 10 Hz, got 9.99"),
    ("swipe", dict(min_freq_hz=1e-6), "swipe: min_freq_hz must be at least 10 Hz, got 0.000001"),
    # pYIN's state count grows with the range, its decoding with the square of it
    ("pyin", dict(min_freq_hz=10.0, max_freq_hz=30000.0),
     "pyin: max_freq_hz must be within 2048 pitch bins of min_freq_hz, got 30000"),
    # SWIPE's output has one frame per hop
    ("swipe", dict(hop_size_seconds=1e-9),
     "swipe: hop_size_seconds must be at least one sample period, got 0.000000001"),
    ("swipe", dict(hop_size_seconds=0.5 / 16000),
     "swipe: hop_size_seconds must be at least one sample period, got 0.00003125"),
])
def test_ranges_that_ask_for_unbounded_work_are_refused(audio_of, method, kwargs, message):
    # A caller's mistake, not a broken invariant: ValueError (it was the panic exception).
    audio = audio_of(tone(200, 16000, 0.2), 16000)
    with pytest.raises(ValueError) as e:
        vonel.voiced_pitch(audio, method=method, **kwargs)
    assert str(e.value) == message


def test_the_widest_accepted_ranges_still_track(audio_of):
    audio = audio_of(glottal_vowel(150, 16000, seconds=0.5), 16000)
    # 10 Hz to 3.5 kHz is 2020 pYIN bins (2048 the most); a one-sample SWIPE hop gives a frame per
    # sample (the 32-bit hop is a hair longer than 1/16000 s, so the last sample's frame is cut)
    _, freq, voicing = vonel.voiced_pitch(audio, method="pyin", min_freq_hz=10.0, max_freq_hz=3500.0)
    assert len(freq) > 0 and np.median(np.abs(freq[voicing > 0] / 150 - 1)) < 0.01
    times, freq, voicing = vonel.voiced_pitch(audio, method="swipe", hop_size_seconds=1 / 16000)
    assert len(times) == int(0.5 / np.float64(np.float32(1 / 16000))) + 1
    assert np.median(np.abs(freq[voicing > 0.3] / 150 - 1)) < 0.01
