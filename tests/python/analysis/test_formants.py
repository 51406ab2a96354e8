"""formants and FormantFrame: accuracy on vowels of known formants (our synthesis and Praat's),
agreement with Praat's Burg tracker, quiet and clean signals, the frame grid and the binding surface."""
import math
import subprocess

import numpy as np
import parselmouth
import pytest
import soundfile as sf
from scipy.signal import lfilter, resample_poly

import vonel
from clinical import voices
from analysis_support import panic_message

# (frequency, bandwidth) of F1-F5. /i/ is only held to Praat: its F1 lies between low harmonics,
# where every LPC tracker (Praat's included) lands 5-8% high.
VOWELS = {
    "a": ((700, 80), (1220, 90), (2600, 120), (3300, 150), (4500, 200)),
    "e": ((480, 70), (1900, 90), (2550, 120), (3400, 150), (4500, 200)),
    "u": ((320, 60), (870, 70), (2250, 110), (3300, 150), (4500, 200)),
    "i": ((280, 60), (2250, 100), (2900, 120), (3500, 150), (4500, 200)),
}


def pulse_vowel(formants, f0, rate, seconds=0.6, peak=0.5):
    """A pulse train with a -6 dB/octave source (one-pole integrator) through unit-gain
    resonators at the given formants."""
    n = int(rate * seconds)
    x = np.zeros(n)
    idx = np.round(np.arange(0, n, rate / f0)).astype(int)
    x[idx[idx < n]] = 1.0
    x = lfilter([1], [1, -0.95], x)
    for freq, bw in formants:
        r = math.exp(-math.pi * bw / rate)
        a = [1, -2 * r * math.cos(2 * math.pi * freq / rate), r * r]
        x = lfilter([sum(a)], a, x)
    return peak * x / np.abs(x).max()


def first_three(frames):
    """F1-F3 of every frame, as a (frames, 3) array; every frame must have found three."""
    assert frames and all(len(f.frequencies) >= 3 for f in frames), [len(f.frequencies) for f in frames]
    return np.array([f.frequencies[:3] for f in frames])


def truth_of(vowel):
    return np.array([f for f, _ in VOWELS[vowel][:3]])


# ---- accuracy -----------------------------------------------------------------------------------

def praat_burg(x, rate):
    """Median F1-F3 of Praat's To Formant (burg) at its defaults."""
    praat = parselmouth.Sound(x, rate).to_formant_burg()
    return np.nanmedian([[praat.get_value_at_time(k, t) for k in (1, 2, 3)] for t in praat.xs()], axis=0)


# (name, synthesis, rate, held to the truth). These vowels are noiseless: above their last
# resonance the band of the fit is empty. Praat's synthesis at 11.025 kHz reads F1 5-7 % low by
# Praat's own tracker too (662 Hz for 700 at f0 100 Hz): held to Praat alone.
SOURCES = [("pulse", pulse_vowel, rate, True) for rate in (11025, 16000, 22050)] + \
          [("praat", voices.praat_vowel, 11025, False)] + [("praat", voices.praat_vowel, rate, True) for rate in (16000, 22050)]


@pytest.mark.parametrize("vowel", sorted(VOWELS))
@pytest.mark.parametrize("name,synthesise,rate,held", SOURCES, ids=[f"{n}-{r}" for n, _, r, _ in SOURCES])
def test_vowels_within_five_percent_of_truth_and_four_of_praat(audio_of, vowel, name, synthesise, rate, held):
    for f0 in (100, 150):
        x = synthesise(VOWELS[vowel], f0, rate)
        a = audio_of(x, rate)
        found = np.median(first_three(vonel.formants(a)), axis=0)
        if vowel != "i" and held:
            assert np.abs(found / truth_of(vowel) - 1).max() < 0.05, (f0, found)
            by_autocorrelation = np.median(first_three(vonel.formants(a, method="autocorrelation")), axis=0)
            assert np.abs(by_autocorrelation / truth_of(vowel) - 1).max() < 0.05, (f0, by_autocorrelation)
        theirs = praat_burg(x, rate)
        assert np.abs(found / theirs - 1).max() < 0.04, (f0, found, theirs)


def espeak_by_rate(folder, args, rates):
    """espeak-ng speaking with `args` (22050 Hz) and sox's resampling of it, by rate."""
    spoken = folder / "22050.wav"
    subprocess.run(["espeak-ng", "-w", str(spoken), *args], check=True, capture_output=True)
    speech = {}
    for rate in rates:
        path = folder / f"{rate}.wav"
        if rate != 22050:
            subprocess.run(["sox", str(spoken), "-r", str(rate), str(path)], check=True, capture_output=True)
        x, read_rate = sf.read(path)
        assert read_rate == rate
        speech[rate] = x
    return speech


def voiced_beside_praat(audio_of, x, rate):
    """Our frames of `x` that Praat's pitch calls voiced, each with F1-F3 of Praat's To Formant
    (burg) (5 formants up to 5500 Hz, 25 ms, pre-emphasis from 50 Hz) at its time (NaN where
    Praat has none)."""
    frames = vonel.formants(audio_of(x, rate))
    sound = parselmouth.Sound(x, rate)
    praat = sound.to_formant_burg(time_step=0.01, max_number_of_formants=5, maximum_formant=5500,
                                  window_length=0.025, pre_emphasis_from=50)
    pitch = sound.to_pitch()
    return [(f, np.array([praat.get_value_at_time(k, f.time_seconds) for k in (1, 2, 3)]))
            for f in frames if np.isfinite(pitch.get_value_at_time(f.time_seconds))]


@pytest.fixture(scope="module")
def espeak_speech(tmp_path_factory):
    """Speech of espeak-ng (22050 Hz) and its resampling by sox, by rate."""
    return espeak_by_rate(tmp_path_factory.mktemp("speech"),
                          ["The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore."],
                          (16000, 22050, 44100, 48000))


@pytest.mark.parametrize("rate", (16000, 22050, 44100, 48000))
def test_speech_at_every_rate_agrees_with_praat(audio_of, espeak_speech, rate):
    """Praat's To Formant (burg) resamples to twice its 5500 Hz ceiling, and so do we, frame by
    frame. Voiced frames (Praat's pitch) where both found three formants; median F1-F3 within
    10%."""
    diffs = [np.abs(f.frequencies[:3] / theirs - 1)
             for f, theirs in voiced_beside_praat(audio_of, espeak_speech[rate], rate)
             if len(f.frequencies) >= 3 and np.all(np.isfinite(theirs))]
    assert len(diffs) > 200
    median = np.median(diffs, axis=0)
    assert median.max() < 0.10, median


# The corner vowels and /ɛ/, five resonators each: (centre Hz, bandwidth Hz).
CORNER_VOWELS = {
    "a": ((850, 80), (1220, 90), (2810, 120), (3600, 200), (4500, 250)),
    "i": ((270, 60), (2290, 100), (3010, 120), (3600, 200), (4500, 250)),
    "u": ((300, 60), (870, 80), (2240, 100), (3600, 200), (4500, 250)),
    "ɛ": ((530, 70), (1840, 90), (2480, 120), (3600, 200), (4500, 250)),
}


@pytest.mark.parametrize("rate", (16000, 22050, 44100, 48000))
@pytest.mark.parametrize("vowel", sorted(CORNER_VOWELS))
def test_first_formant_at_every_rate(audio_of, vowel, rate):
    """With the defaults, F1 within 10% of the resonator in at least 90% of the frames, at every
    rate: spare poles of a fit over the whole band used to split F1 or fall below it (/i/ at 220 Hz
    read F1 in none of the frames at 22.05 kHz; /ɛ/ in a fifth of them at 44.1 kHz)."""
    truth = CORNER_VOWELS[vowel][0][0]
    for f0 in (120, 220):
        x, _ = voices.glottal_vowel(rate, 1.0, f0, CORNER_VOWELS[vowel], period_sd=0.004, shimmer=0.02)
        frames = vonel.formants(audio_of(x, rate))
        hits = [len(f.frequencies) > 0 and abs(f.frequencies[0] / truth - 1) < 0.1 for f in frames]
        assert len(frames) > 90 and np.mean(hits) >= 0.9, (f0, np.mean(hits))


# The corner vowels of the grid beside Praat: F1-F5 as resonators.
GRID_VOWELS = {
    "a": ((850, 80), (1220, 90), (2810, 120), (3500, 150), (4500, 200)),
    "i": ((270, 60), (2290, 100), (3010, 120), (3500, 150), (4500, 200)),
    "u": ((300, 60), (870, 80), (2240, 100), (3500, 150), (4500, 200)),
    "ɛ": ((530, 60), (1840, 90), (2480, 120), (3500, 150), (4500, 200)),
}
PRAAT_VOWELS = {"a": ((700, 80), (1100, 90), (2600, 120), (3300, 150), (4500, 200)),
                "i": ((280, 60), (2250, 100), (2900, 120), (3500, 150), (4500, 200))}


def clean_vowel(source, vowel, f0, rate):
    """("grid", ...): glottal pulses between samples through the grid's resonators (those below the
    Nyquist frequency), made at the rate; ("grid48k", ...): made at 48 kHz and resampled (as a recording brought to 8 kHz);
    ("praat", ...): Praat's synthesis. Noiseless unless `source` ends in "+54" (white noise 54 dB
    below the voice)."""
    base = source.removesuffix("+54")
    if base == "praat":
        x = voices.praat_vowel(PRAAT_VOWELS[vowel], f0, rate)
    elif base == "grid48k":
        x = voices.normalised(resample_poly(voices.glottal_vowel(48000, 1.0, f0, GRID_VOWELS[vowel])[0], rate, 48000))
    else:
        x = voices.glottal_vowel(rate, 1.0, f0, [f for f in GRID_VOWELS[vowel] if f[0] < rate / 2])[0]
    return voices.with_noise(x, 54) if source.endswith("+54") else np.asarray(x, np.float32)


def share_within(tracks, truth, which):
    """The share of frames whose formants `which` (0-based) all lie within 10 % of the truth."""
    return np.mean([len(f) > max(which) and bool(np.all(np.abs(np.asarray(f)[which] / truth[which] - 1) < 0.1))
                    for f in tracks])


# (source, vowel, f0, rate, n_formants, share of frames with the formants held, before): clean
# vowels that Praat's Burg tracker (n_formants up to 1100 Hz each) reads right in every frame.
# With two poles more than the formants and a Hann window of the frame alone, the spare pair split
# F1 or stood between F1 and F2 wherever the top of the band was empty, and at 8 kHz a recording's
# F2 and F3 were lost to broad peaks. Five formants hold F1-F3; four (8 kHz) F2 and F3.
CLEAN_CASES = [
    ("grid", "a", 100, 22050, 5, 0.0),
    ("grid", "a", 220, 22050, 5, 0.0),
    ("grid+54", "u", 120, 44100, 5, 0.98),
    ("praat", "a", 100, 16000, 5, 0.0),
    ("praat", "a", 220, 16000, 5, 0.0),
    ("praat", "i", 120, 16000, 5, 0.0),
    ("grid48k", "a", 100, 8000, 4, 0.0),
    ("grid48k+54", "ɛ", 220, 8000, 4, 0.0),
    ("grid48k", "u", 120, 8000, 4, 0.0),
    ("grid", "i", 220, 8000, 4, 1.0),
]


@pytest.mark.parametrize("source,vowel,f0,rate,n_formants,before", CLEAN_CASES,
                         ids=[f"{c[0]}-{c[1]}-{c[2]}-{c[3]}" for c in CLEAN_CASES])
def test_clean_vowels_read_as_praat_reads_them(audio_of, source, vowel, f0, rate, n_formants, before):
    x = clean_vowel(source, vowel, f0, rate)
    formants = (PRAAT_VOWELS if source == "praat" else GRID_VOWELS)[vowel]
    truth = np.array([f for f, _ in formants[:3]])
    which = [0, 1, 2] if n_formants == 5 else [1, 2]
    praat = parselmouth.Sound(x.astype(np.float64), rate).to_formant_burg(
        0.01, n_formants, 1100.0 * n_formants, 0.025, 50.0)
    theirs = share_within([[praat.get_value_at_time(k, t) for k in (1, 2, 3)] for t in praat.xs()], truth, which)
    assert theirs >= 0.9  # a case Praat reads right
    ours = share_within([f.frequencies for f in vonel.formants(audio_of(x, rate), n_formants=n_formants)],
                        truth, which)
    assert ours >= 0.9, (ours, theirs)


@pytest.fixture(scope="module")
def espeak_vowels(tmp_path_factory):
    """espeak-ng saying vowels slowly (22050 Hz) and sox's resampling of them, by (voice, word)."""
    folder = tmp_path_factory.mktemp("vowels")
    made = {}

    def speech(voice, word):
        if (voice, word) not in made:
            sub = folder / f"{voice}-{word}"
            sub.mkdir()
            made[voice, word] = espeak_by_rate(sub, ["-v", f"en+{voice}", "-s", "60", word], (16000, 44100, 48000))
        return made[voice, word]

    return speech


# (voice, word, rate, share of Praat's voiced frames with F1 within 10 % of Praat's before). The
# end of a vowel, where f0 and the level fall and F1 broadens, is where the two trackers part:
# pre-emphasis at the signal's rate (whose response over the band of the fit rises faster than the
# first difference at the rate of the fit) lost F1 there.
ESPEAK_CASES = [("f2", "oo", 16000, 0.80), ("f2", "oo", 48000, 0.78), ("m3", "ee", 44100, 0.905),
                ("m1", "ah", 44100, 1.0), ("f4", "eh", 16000, 1.0)]


@pytest.mark.parametrize("voice,word,rate,before", ESPEAK_CASES, ids=[f"{v}-{w}-{r}" for v, w, r, _ in ESPEAK_CASES])
def test_espeak_vowels_agree_with_praat(audio_of, espeak_vowels, voice, word, rate, before):
    """F1, F2 and F3 each within 10 % of Praat's (To Formant (burg), 5 formants, 5500 Hz) in at
    least 90 % of the frames Praat's pitch calls voiced."""
    x = espeak_vowels(voice, word)[rate]
    pairs = [(f.frequencies[:3], theirs) for f, theirs in voiced_beside_praat(audio_of, x, rate)
             if np.all(np.isfinite(theirs))]
    assert len(pairs) > 30
    for k in range(3):
        share = np.mean([len(ours) > k and abs(ours[k] / theirs[k] - 1) < 0.1 for ours, theirs in pairs])
        assert share >= 0.9, (k + 1, share)


def test_one_voice_reads_alike_at_every_rate(audio_of):
    """One voice recorded at 16, 22.05, 44.1 and 48 kHz reads F1-F3 within 2% of each other (the
    frame, the pre-emphasis and the band mean the same in seconds and Hz at every rate)."""
    medians = []
    for rate, x in voices.recorded_vowel("a", 150, (16000, 22050, 44100, 48000), seconds=0.6).items():
        medians.append(np.median(first_three(vonel.formants(audio_of(x, rate))), axis=0))
    medians = np.array(medians)
    assert np.abs(medians / medians[0] - 1).max() < 0.02, medians


@pytest.fixture(scope="module")
def espeak_ah(tmp_path_factory):
    """espeak-ng's en+f4 saying "ah" slowly (22050 Hz), and sox's resampling of it, by rate."""
    return espeak_by_rate(tmp_path_factory.mktemp("ah"), ["-v", "en+f4", "-s", "60", "ah"], (16000, 22050, 44100))


@pytest.mark.parametrize("rate", (16000, 22050, 44100))
def test_second_formant_of_ah_agrees_with_praat(audio_of, espeak_ah, rate):
    """F2 within 10% of Praat's (To Formant (burg): 5 formants up to 5500 Hz) in at least 60% of
    the voiced frames. With the order grown with the rate, F1 split in two and its twin was
    reported as F2: 0, 44 and 28% of the frames."""
    hits = [len(f.frequencies) > 1 and abs(f.frequencies[1] / theirs[1] - 1) < 0.1
            for f, theirs in voiced_beside_praat(audio_of, espeak_ah[rate], rate) if np.isfinite(theirs[1])]
    assert len(hits) > 50 and np.mean(hits) >= 0.6, np.mean(hits)


@pytest.mark.parametrize("rate,n_formants", [(16000, 5), (22050, 5), (44100, 5), (48000, 3), (8000, 5), (16000, 10)])
def test_default_order_is_two_per_formant_at_every_rate(audio_of, rate, n_formants):
    # The fit is in the band of the formants at every rate, so its order does not grow with the
    # rate; an explicit order is the order of that fit.
    a = audio_of(pulse_vowel(VOWELS["a"], 120, rate, seconds=0.2), rate)
    default = vonel.formants(a, n_formants=n_formants)
    given = vonel.formants(a, n_formants=n_formants, lpc_order=2 * n_formants)
    assert len(default) == len(given) > 0
    for d, g in zip(default, given):
        np.testing.assert_array_equal(d.frequencies, g.frequencies)
        np.testing.assert_array_equal(d.bandwidths, g.bandwidths)
    # an explicit order is used as given
    assert any(not np.array_equal(d.bandwidths, g.bandwidths)
               for d, g in zip(default, vonel.formants(a, n_formants=n_formants, lpc_order=2 * n_formants + 2)))


def test_bandwidths_follow_the_resonators_as_praat_reads_them(audio_of):
    # 46, 64 and 182 Hz; Praat's Burg tracker reads 49, 68 and 193 Hz. (With 12 poles and a Hann
    # window of the frame alone: 55, 108 and 73 Hz.)
    x = pulse_vowel(VOWELS["a"], 100, 16000)
    found = vonel.formants(audio_of(x, 16000))
    bandwidths = np.median([f.bandwidths[:3] for f in found], axis=0)
    assert np.all(np.abs(bandwidths - [80, 90, 120]) < 75), bandwidths
    praat = parselmouth.Sound(x, 16000).to_formant_burg()
    theirs = np.nanmedian([[praat.get_bandwidth_at_time(k, t) for k in (1, 2, 3)] for t in praat.xs()], axis=0)
    assert np.abs(bandwidths / theirs - 1).max() < 0.15, (bandwidths, theirs)


# ---- quiet and clean signals -------------------------------------------------------------------

@pytest.mark.parametrize("method", ["burg", "autocorrelation"])
@pytest.mark.parametrize("rate", [16000, 44100])
def test_clean_vowels_keep_their_formants(audio_of, method, rate):
    # A clean vowel peaking at 0.5 is predicted to 44 dB: no frame may lose its formants.
    found = first_three(vonel.formants(audio_of(pulse_vowel(VOWELS["a"], 100, rate), rate), method=method))
    assert np.abs(np.median(found, axis=0) / truth_of("a") - 1).max() < 0.05


@pytest.mark.parametrize("rate", [16000, 44100])
def test_burg_formants_do_not_depend_on_the_level(audio_of, rate):
    # 80 dB down, the vowel's mean square is far below 2^-23; its formants must stay where they are.
    loud = pulse_vowel(VOWELS["a"], 100, rate)
    found = first_three(vonel.formants(audio_of(loud, rate)))
    quiet = first_three(vonel.formants(audio_of(loud * 1e-4, rate)))
    assert np.abs(np.median(quiet, axis=0) / truth_of("a") - 1).max() < 0.05
    np.testing.assert_allclose(quiet, found, rtol=2e-3)


def test_every_frame_of_a_clean_vowel_is_fitted(audio_of):
    # Praat's synthesis is clean enough to break a 32-bit Levinson-Durbin recursion (at order 7,
    # in more than half of the frames); every frame must keep its formants, by both methods.
    a = audio_of(voices.praat_vowel(VOWELS["a"], 120, 16000), 16000)
    for method in ("burg", "autocorrelation"):
        found = first_three(vonel.formants(a, method=method))
        assert np.abs(np.median(found, axis=0) / truth_of("a") - 1).max() < 0.05, method


def test_silence_gives_empty_frames_never_nan(audio_of):
    x = np.zeros(8000)
    x[4000:] = pulse_vowel(VOWELS["a"], 100, 16000, seconds=0.25)
    for method in ("burg", "autocorrelation"):
        frames = vonel.formants(audio_of(x, 16000), method=method)
        # each frame is fitted over twice its length around its centre
        silent = [f for f in frames if f.time_seconds + 0.025 <= 0.25]
        assert silent and all(len(f.frequencies) == 0 and len(f.bandwidths) == 0 for f in silent)
        assert all(np.isfinite(f.frequencies).all() and np.isfinite(f.bandwidths).all() for f in frames)
        assert len(frames[-1].frequencies) >= 3


# ---- frame grid and filters --------------------------------------------------------------------

def test_frame_grid_at_the_defaults(audio_of):
    rate = 16000
    frames = vonel.formants(audio_of(pulse_vowel(VOWELS["a"], 100, rate, seconds=0.5), rate))
    assert len(frames) == (8000 - 400) // 160 + 1
    times = np.array([f.time_seconds for f in frames])
    np.testing.assert_allclose(times, 0.0125 + 0.01 * np.arange(len(frames)), atol=1e-12)
    assert vonel.formants(audio_of(np.ones(399), rate)) == []
    assert len(vonel.formants(audio_of(pulse_vowel(VOWELS["a"], 100, rate, seconds=0.025), rate))) == 1


def test_filters_and_limits(audio_of):
    a = audio_of(pulse_vowel(VOWELS["a"], 100, 16000), 16000)
    for f in vonel.formants(a, n_formants=8, max_bandwidth_hz=100.0, min_frequency_hz=1000.0):
        assert np.all(f.frequencies >= 1000) and np.all(f.bandwidths <= 100)
        assert np.all(np.diff(f.frequencies) > 0) and len(f.frequencies) == len(f.bandwidths)
    # One formant is looked for below 1100 Hz, with 2 poles.
    lowest = vonel.formants(a, n_formants=1)
    assert all(len(f.frequencies) == 1 and abs(f.frequencies[0] / 700 - 1) < 0.05 for f in lowest)
    # An order not below the number of samples fitted (twice the frame at 11 kHz: 550): no frames
    # at all; order 0: frames without formants.
    assert vonel.formants(a, lpc_order=550) == []
    assert len(vonel.formants(a, lpc_order=549)) == len(lowest)
    frames = vonel.formants(a, lpc_order=0)
    assert frames and all(len(f.frequencies) == 0 for f in frames)


def test_each_frame_depends_only_on_its_own_samples(audio_of):
    # Each frame is fitted over the samples of twice its length around its centre, and its
    # pre-emphasis starts afresh there, so cutting whole hops off the front of the signal leaves
    # every frame whose span lies inside what is left exactly as it was (from the third frame on:
    # 200 samples reach before a 400-sample frame).
    x = pulse_vowel(VOWELS["a"], 110, 16000, seconds=0.3) + 0.01 * np.sin(np.arange(4800) * 0.05)
    a, shifted = audio_of(x, 16000), audio_of(x[3 * 160:], 16000)
    for pe in (0.97, 0.5, 0.0):
        whole, cut = vonel.formants(a, pre_emphasis=pe), vonel.formants(shifted, pre_emphasis=pe)
        assert len(whole) == len(cut) + 3
        for w, c in zip(whole[5:], cut[2:], strict=True):
            np.testing.assert_array_equal(w.frequencies, c.frequencies)
            np.testing.assert_array_equal(w.bandwidths, c.bandwidths)
    # ... and the coefficient is applied: 0 and 0.97 fit different frames.
    assert any(not np.array_equal(p.bandwidths, q.bandwidths)
               for p, q in zip(vonel.formants(a, pre_emphasis=0.0), vonel.formants(a)))


def test_stereo_is_mixed_down(audio_of):
    left = pulse_vowel(VOWELS["a"], 100, 16000)
    right = pulse_vowel(VOWELS["u"], 130, 16000)
    stereo = audio_of(np.stack([left, right], axis=1).ravel(), 16000, channels=2)
    mono = audio_of(((left.astype(np.float32) + right.astype(np.float32)) / np.float32(2)), 16000)
    for s, m in zip(vonel.formants(stereo), vonel.formants(mono), strict=True):
        np.testing.assert_array_equal(s.frequencies, m.frequencies)


# ---- binding surface ---------------------------------------------------------------------------

@pytest.mark.parametrize("kwargs,message", [
    ({"frame_size_seconds": 0.0}, "formants: frame_size_seconds must be > 0"),
    ({"frame_size_seconds": float("nan"), "n_formants": 0}, "formants: frame_size_seconds must be > 0"),
    ({"hop_seconds": -0.01}, "formants: hop_seconds must be > 0"),
    ({"hop_seconds": float("nan"), "n_formants": 0}, "formants: hop_seconds must be > 0"),
    ({"n_formants": 0}, "formants: n_formants must be > 0"),
])
def test_unchecked_parameters_panic(audio_of, kwargs, message):
    a = audio_of(np.zeros(1600), 16000)
    assert panic_message(lambda: vonel.formants(a, **kwargs)) == message


@pytest.mark.parametrize("kwargs,message", [
    ({"frame_size_seconds": float("inf")}, "formants: frame_size_seconds must be a finite number, got inf"),
    ({"hop_seconds": float("inf")}, "formants: hop_seconds must be a finite number, got inf"),
    ({"pre_emphasis": float("nan")}, "formants: pre_emphasis must be a finite number, got NaN"),
    ({"pre_emphasis": float("-inf")}, "formants: pre_emphasis must be a finite number, got -inf"),
    ({"max_bandwidth_hz": 0.0}, "formants: max_bandwidth_hz must be above 0, got 0"),
    ({"max_bandwidth_hz": -100.0}, "formants: max_bandwidth_hz must be above 0, got -100"),
    ({"max_bandwidth_hz": float("nan")}, "formants: max_bandwidth_hz must be above 0, got NaN"),
    ({"min_frequency_hz": float("nan")}, "formants: min_frequency_hz must be a finite number, got NaN"),
    ({"min_frequency_hz": float("inf")}, "formants: min_frequency_hz must be a finite number, got inf"),
])
def test_parameters_that_leave_nothing_to_compute_are_refused(audio_of, kwargs, message):
    # Each of these used to answer: a list of empty frames (NaN pre-emphasis, no bandwidth or
    # frequency that passes the limits) or no frames at all (an infinite frame or hop).
    a = audio_of(pulse_vowel(VOWELS["a"], 100, 16000, seconds=0.2), 16000)
    with pytest.raises(ValueError) as info:
        vonel.formants(a, **kwargs)
    assert str(info.value) == message
    # The stops that name their own text come first.
    assert panic_message(lambda: vonel.formants(a, n_formants=0, **kwargs)) == "formants: n_formants must be > 0"


def test_limits_that_keep_everything_are_answered(audio_of):
    a = audio_of(pulse_vowel(VOWELS["a"], 100, 16000, seconds=0.2), 16000)
    found = vonel.formants(a, max_bandwidth_hz=float("inf"), min_frequency_hz=-1.0, pre_emphasis=0.0)
    assert found and all(len(f.frequencies) >= 3 for f in found)


def test_zero_sample_rate_never_reaches_formants(make_wav):
    # The reader refuses such a file, so no Audio with rate 0 exists; the tracker's own rate check
    # (it comes first) is held by the engine tests.
    with pytest.raises(ValueError, match="^WAV decode error: Ill-formed WAVE file: sample rate is 0$"):
        vonel.load_wav(make_wav(1, 1, 0, 16, np.full(4000, 100, dtype="<i2").tobytes()))


def test_unknown_method_is_refused_before_any_work(audio_of):
    a = audio_of(np.zeros(1600), 16000)
    for text, shown in (("lpc", '"lpc"'), ("Burg", '"Burg"'), ('a"b', '"a\\"b"')):
        with pytest.raises(ValueError) as info:
            vonel.formants(a, method=text, n_formants=0)
        assert str(info.value) == f"unknown LPC method {shown}; expected 'autocorrelation' or 'burg'"


def test_argument_errors(audio_of):
    a = audio_of(np.zeros(1600), 16000)
    with pytest.raises(TypeError):
        vonel.formants(a, 0.025)
    with pytest.raises(TypeError, match="argument 'method'"):
        vonel.formants(a, method=None)
    with pytest.raises(OverflowError):
        vonel.formants(a, n_formants=-1)
    with pytest.raises(TypeError, match="argument 'audio'"):
        vonel.formants(np.zeros(10, np.float32))


def test_formant_frame_class(audio_of):
    empty = vonel.formants(audio_of(np.zeros(960), 16000), frame_size_seconds=0.03)[0]
    assert repr(empty) == "FormantFrame(t=0.015s, n_formants=0, frequencies=[])"
    assert empty.frequencies.dtype == np.float32 and empty.frequencies.shape == (0,)
    assert empty.bandwidths.dtype == np.float32 and empty.bandwidths.shape == (0,)

    frame = vonel.formants(audio_of(pulse_vowel(VOWELS["a"], 100, 16000), 16000))[5]
    values = frame.frequencies
    text = ", ".join(str(v) for v in values)  # float32 shortest text, with ".0" on integers
    assert repr(frame) == f"FormantFrame(t=0.062s, n_formants={len(values)}, frequencies=[{text}])"
    values[0] = -1.0  # a copy: the frame keeps its values
    assert frame.frequencies[0] > 0 and frame.frequencies is not frame.frequencies
    assert isinstance(frame.time_seconds, float)
    with pytest.raises(AttributeError):
        frame.time_seconds = 1.0
    with pytest.raises(TypeError):
        type(frame)()
    assert type(frame) is vonel.FormantFrame
