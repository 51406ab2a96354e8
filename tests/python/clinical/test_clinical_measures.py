"""Clinical voice measures: accuracy on vowels of known perturbation, agreement with Praat, the
orderings across voice qualities, the composite indices bit for bit, and every refusal."""
import inspect
import math
import re
import shutil
import subprocess
from fractions import Fraction

import numpy as np
import parselmouth
import pytest
import soundfile as sf
from parselmouth.praat import call
from scipy.signal import resample_poly
from scipy.stats import spearmanr

import vonel
import voices
from analysis_support import panic_message

RATE = 44100


@pytest.fixture
def audio_of(audio_of):
    """The shared Audio maker, at this module's rate unless told otherwise."""
    return lambda x, rate=RATE, channels=1: audio_of(x, rate, channels)


def praat_sound(x, rate=RATE):
    """The same float32 samples as a Praat Sound."""
    return parselmouth.Sound(np.asarray(x, np.float32).astype(np.float64), sampling_frequency=rate)


def tone(f0, rate, seconds, second_harmonic=0.0):
    t = np.arange(int(rate * seconds)) / rate
    return (0.5 * np.sin(2 * np.pi * f0 * t) + second_harmonic * np.sin(4 * np.pi * f0 * t)).astype(np.float32)


def unreliable(measure, reason):
    return pytest.raises(ValueError, match="^" + re.escape(f"measure '{measure}' unreliable: {reason}") + "$")


# ---- perturbation -------------------------------------------------------------------------------

def shimmers_put_in(a):
    """Shimmer local, local dB and APQ3 of the amplitudes a, leaving out each pair of neighbours
    one of which is more than 1.6 times the other (as Praat does), and every window holding one."""
    kept = np.maximum(a[1:], a[:-1]) <= 1.6 * np.minimum(a[1:], a[:-1])
    in_pair = np.zeros(a.size, bool)
    in_pair[:-1] |= kept
    in_pair[1:] |= kept
    mean = a[in_pair].mean()
    local = np.mean(np.abs(np.diff(a))[kept]) / mean
    db = np.mean(np.abs(20 * np.log10(a[1:] / a[:-1]))[kept])
    avg3 = (a[:-2] + a[1:-1] + a[2:]) / 3
    apq3 = np.mean(np.abs(a[1:-1] - avg3)[kept[:-1] & kept[1:]]) / mean
    return local, db, apq3


# Impulses sit on whole samples and read the same between them, so their match is exact to
# rounding; damped cosines that start with a jump read a little differently between samples, and
# a cycle stretched to its own length matches the next at a lag a little off its length.
@pytest.mark.parametrize("impulses,exact", [(True, 1e-5), (False, 0.02)], ids=["impulses", "damped cosines"])
@pytest.mark.parametrize("jitter,shimmer", [(0.005, 0.02), (0.01, 0.05), (0.02, 0.1)])
def test_perturbation_recovers_the_perturbation_put_in(audio_of, jitter, shimmer, impulses, exact):
    x, periods, amplitudes = voices.exact_peak_vowel(RATE, 2.0, 150, jitter, shimmer, impulses=impulses)
    # an amplitude is the energy of a period about its own mean: a lone impulse reads its height
    # above the samples about it, which the centring moves with it, where a crest of damped cosines
    # counts from the waveform's mean, which these one-sided cycles lift above zero
    if not impulses:
        amplitudes = amplitudes - np.mean(x, dtype=np.float64)
    audio = audio_of(x)
    r = vonel.perturbation(audio)
    measured = periods[:-1]  # the last cycle has no pulse after it
    put_in_jitter = np.mean(np.abs(np.diff(measured))) / np.mean(measured)
    put_in_shimmer, put_in_db, put_in_apq3 = shimmers_put_in(amplitudes.astype(np.float64))
    assert r.jitter_local == pytest.approx(put_in_jitter, rel=0.1)
    assert r.shimmer_local == pytest.approx(put_in_shimmer, rel=0.1)
    assert r.jitter_local == pytest.approx(put_in_jitter, rel=exact)
    assert r.shimmer_local == pytest.approx(put_in_shimmer, rel=exact)
    assert r.n_periods == len(periods) - 1
    # the other measures from the same pulses
    assert r.shimmer_apq3 == pytest.approx(put_in_apq3, rel=max(exact, 1e-3))
    assert r.shimmer_local_db == pytest.approx(put_in_db, rel=max(exact, 1e-3))
    assert r.period_std_s == pytest.approx(np.std(measured / RATE, ddof=1), rel=1e-6 if impulses else exact)
    assert 0 < r.jitter_rap < r.jitter_local and 0 < r.jitter_ppq5 and 0 < r.shimmer_apq5


def test_perturbation_of_a_steady_sine(audio_of):
    # 200 Hz at 16 kHz: an expected period of exactly 80 samples and pulses one period apart
    audio = audio_of(tone(200, 16000, 1.0), 16000)
    r = vonel.perturbation(audio)
    assert r.n_periods in (198, 199)
    for name in ("jitter_local", "jitter_rap", "jitter_ppq5", "shimmer_local", "shimmer_apq3",
                 "shimmer_apq5", "period_std_s"):
        assert getattr(r, name) < 1e-4, name
    assert r.shimmer_local_db < 1e-3
    assert repr(r) == f"PerturbationReport(n_periods={r.n_periods}, jitter_local=0.0000, shimmer_local=0.0000)"


@pytest.mark.parametrize("jitter,shimmer", [(0.005, 0.02), (0.01, 0.05), (0.02, 0.1)])
def test_perturbation_near_praat_on_formant_filtered_vowels(audio_of, jitter, shimmer):
    x = voices.formant_vowel(RATE, 2.0, 150, jitter, shimmer)
    audio = audio_of(x)
    r = vonel.perturbation(audio)
    sound = praat_sound(x)
    points = call(sound, "To PointProcess (periodic, cc)", 75, 600)
    praat_jitter = call(points, "Get jitter (local)", 0, 0, 0.0001, 0.02, 1.3)
    praat_shimmer = call([sound, points], "Get shimmer (local)", 0, 0, 0.0001, 0.02, 1.3, 1.6)
    # both follow the cycles from pulse to pulse between samples, each with its own window and its
    # own reading of a pulse's amplitude (ours the energy of a period): ours read 3-7 % above
    # Praat's here
    assert r.jitter_local == pytest.approx(praat_jitter, rel=0.25)
    assert r.shimmer_local == pytest.approx(praat_shimmer, rel=0.25)


F0S = (100, 120, 150, 190, 220, 230, 280, 300)
# "onset": the voice starts from silence and the tract rings up over its first cycles
PERFECT_VOICES = [(kind, rate, f0, vowel) for kind in ("vowel", "onset") for rate in (16000, 44100)
                  for vowel in "aiu" for f0 in F0S] + [
    ("tone", rate, f0, None) for rate in (16000, 44100) for f0 in (220.7, 330, 440)]


@pytest.mark.parametrize("kind,rate,f0,vowel", PERFECT_VOICES,
                         ids=[f"{k}-{v or ''}{f0}-{rate}" for k, rate, f0, v in PERFECT_VOICES])
def test_a_perfect_voice_reads_no_jitter_and_no_shimmer(audio_of, kind, rate, f0, vowel):
    # periods that are no whole number of samples (and glottal instants placed between samples):
    # the sampling grid must not read as perturbation, nor may a formant's ringing crest, nor the
    # growing amplitudes of a tract that rings up from silence
    x = voices.glottal_vowel(rate, 1.0, f0, vowel, onset=kind == "onset")[0] if kind != "tone" else tone(f0, rate, 1.0)
    r = vonel.perturbation(audio_of(x, rate))
    assert r.n_periods >= int(0.95 * f0) - 2
    assert r.jitter_local < 0.001 and r.shimmer_local < 0.005, (r.jitter_local, r.shimmer_local)


@pytest.mark.parametrize("rate", [16000, 44100])
@pytest.mark.parametrize("synthesis,vowel,f0", [("recorded", "u", 195), ("recorded", "i", 175), ("recorded", "i", 180),
                                                ("glottal", "ɛ", 145), ("glottal", "u", 195), ("glottal", "i", 265)])
def test_a_perfect_voice_that_starts_from_silence_reads_no_shimmer(audio_of, synthesis, vowel, f0, rate):
    # while the tract rings up, the first cycles' amplitudes grow by more than a voice's do from one
    # cycle to the next (those read 0.53 %); and where a formant rings a second crest of nearly the
    # pulse's height, the larger sample fell on one crest or the other by where the cycle lay
    # between samples (/ɛ/ at 145 Hz: 0.53 %). Praat reads these at most 0.07 %.
    if synthesis == "recorded":  # made at 96 kHz and resampled, with no noise to speak of
        x = voices.recorded_vowel(vowel, f0, (rate,), snr_db=300)[rate]
    else:
        x = voices.glottal_vowel(rate, 1.0, f0, vowel, onset=True)[0]
    r = vonel.perturbation(audio_of(x, rate))
    assert r.jitter_local < 0.001 and r.shimmer_local < 0.005, (r.jitter_local, r.shimmer_local)


@pytest.mark.parametrize("rate", [16000, 44100])
@pytest.mark.parametrize("f0", [250, 260, 270, 280, 300])
def test_the_ringing_after_the_last_cycle_is_no_period(audio_of, f0, rate):
    # the voice stops 0.1 s before the recording does: /a/'s F1 rings on after the last pulse and
    # repeats itself two of its own periods on, which is no glottal cycle
    x = voices.glottal_vowel(rate, 1.0, f0, "a", until=0.9)[0]
    r = vonel.perturbation(audio_of(x, rate))
    assert r.jitter_local < 0.001 and r.shimmer_local < 0.005, (r.jitter_local, r.shimmer_local)


@pytest.mark.parametrize("rate", [16000, 44100])
@pytest.mark.parametrize("vowel", ["a", "i", "u"])
def test_a_lost_cycle_is_a_voice_break(audio_of, vowel, rate):
    # one pulse too faint to mark: the span across it is two cycles, no period, even though it is
    # shorter than the floor's period
    whole, instants = voices.glottal_vowel(rate, 1.0, 200, vowel)
    lost, _ = voices.glottal_vowel(rate, 1.0, 200, vowel, faint=[len(instants) // 2 + 40])
    a, b = (vonel.perturbation(audio_of(x, rate)) for x in (whole, lost))
    assert b.jitter_local < 0.001, b.jitter_local
    assert b.n_periods <= a.n_periods - 2


@pytest.mark.parametrize("rate", [16000, 44100])
@pytest.mark.parametrize("vowel", ["a", "i", "u"])
def test_jitter_follows_the_glottal_instants(audio_of, vowel, rate):
    # periods with a relative deviation of 0.44 % (a local jitter of the instants near 0.48 %).
    # Where F1 lies near f0 (/i/ and /u/ at 280-300 Hz) the tract's ringing smooths the instants'
    # jitter out of the waveform itself, which then reads lower: Praat reads about a third there too.
    ratios = []
    for f0 in F0S:
        x, instants = voices.glottal_vowel(rate, 1.0, f0, vowel, period_sd=0.0044, seed=f0)
        ratios.append(vonel.perturbation(audio_of(x, rate)).jitter_local / voices.local_jitter(instants))
    assert min(ratios) > 0.3 and max(ratios) < 2.0, ratios
    assert 0.65 < np.median(ratios) < 1.5, ratios


@pytest.mark.parametrize("rate", [16000, 44100])
@pytest.mark.parametrize("f0,glide_to", [(230, 130), (130, 230)], ids=["falling", "rising"])
def test_jitter_follows_a_gliding_voice(audio_of, f0, glide_to, rate):
    # where the local period is well short of the median one, the search window after a pulse
    # holds two cycles, and the waveform two cycles on repeats as well as one cycle on
    for vowel in "aiu":
        x, instants = voices.glottal_vowel(rate, 1.0, f0, vowel, period_sd=0.0044, seed=1, glide_to=glide_to)
        r = vonel.perturbation(audio_of(x, rate))
        assert r.n_periods >= len(instants) - 3, (vowel, r.n_periods, len(instants))
        assert r.jitter_local == pytest.approx(voices.local_jitter(instants), rel=0.25), vowel


def phonations_in_noise(rate, vowel, f0, seed):
    """A jittered and shimmered phonation of 1 s alone; two of them with 0.5 s of uniform noise
    between them, by its level (0.2, 0.3 and 0.5 times the vowel's peak); and the first with 0.4 s
    of noise at 0.3 of its peak before and after it."""
    kw = dict(period_sd=0.0044, shimmer=0.0266)
    first, _ = voices.glottal_vowel(rate, 1.0, f0, vowel, seed=seed, **kw)
    second, _ = voices.glottal_vowel(rate, 1.0, f0, vowel, seed=seed + 1, **kw)
    rng = np.random.default_rng(seed)
    peak = np.max(np.abs(first))

    def noise(seconds, lvl):
        return (rng.uniform(-1, 1, int(seconds * rate)) * lvl * peak).astype(np.float32)

    between = {lvl: np.concatenate([first, noise(0.5, lvl), second]) for lvl in (0.2, 0.3, 0.5)}
    around = np.concatenate([noise(0.4, 0.3), first, noise(0.4, 0.3)])
    return first, between, around


@pytest.mark.parametrize("rate", [16000, 44100])
@pytest.mark.parametrize("vowel", ["a", "i"])
@pytest.mark.parametrize("f0", [120, 150, 220])
def test_noise_between_and_around_phonations_is_no_glottal_cycle(audio_of, f0, vowel, rate):
    # a breath or the room between phonations has crests above a fifth of the peak: marked as
    # pulses, it read a jitter ten times that of the voice. Praat's jitter and shimmer do not move.
    one, between, around = phonations_in_noise(rate, vowel, f0, seed=f0)
    alone = vonel.perturbation(audio_of(one, rate))
    for name, x in [(f"between at {lvl}", y) for lvl, y in between.items()] + [("around", around)]:
        r = vonel.perturbation(audio_of(x, rate))
        assert 0.8 <= r.jitter_local / alone.jitter_local <= 1.25, (name, r.jitter_local, alone.jitter_local)
        assert r.shimmer_local == pytest.approx(alone.shimmer_local, abs=0.004), name


@pytest.mark.parametrize("rate", [16000, 44100])
@pytest.mark.parametrize("vowel", ["a", "i", "ɛ"])
def test_an_inverted_recording_reads_the_same_perturbation(audio_of, vowel, rate):
    # where a formant rings two nearly equal crests of opposite sign, which of them the pulses
    # follow decided the shimmer (an /a/ at 250 Hz with no shimmer read 16 % as recorded and 7 %
    # inverted). Praat reads both polarities within 10 % of each other too.
    for f0 in (130, 200, 250, 300):
        for jitter, shimmer in ((0.0133, 0.0), (0.0044, 0.0266)):
            x, _ = voices.glottal_vowel(rate, 1.0, f0, vowel, period_sd=jitter, shimmer=shimmer, seed=f0)
            a, b = (vonel.perturbation(audio_of(y, rate)) for y in (x, -x))
            case = (f0, jitter, shimmer)
            assert b.jitter_local == pytest.approx(a.jitter_local, rel=0.1), case
            assert b.shimmer_local == pytest.approx(a.shimmer_local, rel=0.1), case


@pytest.mark.parametrize("f0", [76, 78, 85])
def test_a_low_voice_is_one_pulse_per_cycle(audio_of, f0):
    # an /ɛ/ whose F1 (530 Hz) lies on its 7th harmonic: the plain autocorrelation track reads that
    # harmonic as F0, which marked three pulses per cycle and put h1_h2 at 27 dB
    rate, jitter, shimmer = 16000, 0.0044, 0.03
    x, instants = voices.glottal_vowel(rate, 1.0, f0, "ɛ", period_sd=jitter, shimmer=shimmer, seed=f0)
    audio = audio_of(x, rate)
    r = vonel.perturbation(audio)
    voiced_seconds = (instants[-1] - instants[0]) / rate
    assert r.n_periods == pytest.approx(f0 * voiced_seconds, rel=0.06)
    assert r.jitter_local <= 2 * voices.local_jitter(instants)
    assert r.shimmer_local <= 2 * shimmer * 2 / math.sqrt(math.pi)  # the mean |difference| of two
    # the first two harmonics of the whole vowel, in its spectrum under a Hann window
    spectrum = np.abs(np.fft.rfft(x * np.hanning(x.size), 16 * x.size))
    hz = np.fft.rfftfreq(16 * x.size, 1 / rate)
    h1, h2 = (spectrum[np.abs(hz - k * f0) < 0.3 * f0].max() for k in (1, 2))
    assert vonel.h1_h2(audio) == pytest.approx(20 * np.log10(h1 / h2), abs=2.0)


def test_perturbation_report_surface(audio_of):
    x, _, _ = voices.exact_peak_vowel(RATE, 1.0, 150, 0.01, 0.05)
    r = vonel.perturbation(vonel_audio := audio_of(x))
    assert type(r) is vonel.PerturbationReport
    assert isinstance(r.n_periods, int)
    assert repr(r) == (f"PerturbationReport(n_periods={r.n_periods}, jitter_local={r.jitter_local:.4f}, "
                       f"shimmer_local={r.shimmer_local:.4f})")
    # 32-bit measures widen exactly; the period deviation keeps 64 bits
    assert np.float32(r.jitter_local) == r.jitter_local and np.float32(r.shimmer_local_db) == r.shimmer_local_db
    assert vonel.perturbation(vonel_audio) is not r
    with pytest.raises(TypeError):
        vonel.PerturbationReport()
    with pytest.raises(AttributeError):
        r.jitter_local = 0.0


def pulse_train(rate, f0, seconds, jitter=0.0, gaps=(), after_gap=1.0, seed=0):
    """Unit impulses f0 apart, each period perturbed by a relative Gaussian jitter, silent over each
    (start, length) gap in seconds; the impulses after the first gap have the height `after_gap`."""
    rng = np.random.default_rng(seed)
    n = int(rate * seconds)
    x = np.zeros(n, np.float32)
    t = 0.0
    while round(t) < n:
        x[round(t)] = 1.0
        t += rate / f0 * (1.0 + jitter * rng.standard_normal())
    for k, (start, length) in enumerate(gaps):
        if k == 0:
            x[int((start + length) * rate):] *= after_gap
        x[int(start * rate):int((start + length) * rate)] = 0.0
    return x


@pytest.mark.parametrize("gaps", [[(0.5, 0.15)], [(0.5, 0.15), (1.2, 0.15)]], ids=["one gap", "two gaps"])
def test_a_voice_break_is_no_period(audio_of, gaps):
    # a perfectly regular 100 Hz train: each 150 ms gap takes 15 pulses and leaves a span of 160 ms
    # between the pulses either side, which is no period; the train is louder before the first gap
    r = vonel.perturbation(audio_of(pulse_train(16000, 100, 2.0, gaps=gaps, after_gap=0.6), 16000))
    assert r.n_periods == 199 - 16 * len(gaps)
    assert max(r.jitter_local, r.jitter_rap, r.jitter_ppq5) < 0.002
    assert r.period_std_s < 1e-4
    # no amplitude is compared with one across the gap (one such ratio would read 0.3 %); what is
    # left is the train's straight-line trend, which the louder half tilts: a 0.6 step spread
    # over every pulse, a few parts in a million apiece
    assert max(r.shimmer_local, r.shimmer_apq3, r.shimmer_apq5) < 1e-4
    assert r.shimmer_local_db < 1e-3


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_a_voice_break_leaves_known_jitter_as_it_is(audio_of, seed):
    ours = [vonel.perturbation(audio_of(pulse_train(16000, 100, 2.0, 0.01, gaps, seed=seed), 16000))
            for gaps in ((), [(0.9, 0.15)])]
    for name in ("jitter_local", "jitter_rap", "jitter_ppq5", "period_std_s"):
        assert getattr(ours[1], name) == pytest.approx(getattr(ours[0], name), rel=0.25), name
    # independent Gaussian periods: the mean absolute difference of two is 2 / sqrt(pi) of their deviation
    assert ours[0].jitter_local == pytest.approx(0.01 * 2 / math.sqrt(math.pi), rel=0.25)


def test_digital_silence_around_a_vowel_stays_silence(audio_of):
    # the vowel's own mean is far from 0: its padding must not turn into a constant, which the
    # autocorrelation track would read as voice at the ceiling
    vowel = voices.formant_vowel(16000, 1.0, 120, 0.005, 0.02)
    pad = np.zeros(16000, np.float32)
    padded = audio_of(np.concatenate([pad, vowel, pad]), 16000)
    plain, framed = vonel.perturbation(audio_of(vowel, 16000)), vonel.perturbation(padded)
    assert framed.n_periods == plain.n_periods
    assert framed.jitter_local == pytest.approx(plain.jitter_local, rel=1e-3)
    # h1_h2's frames of 0.1 s: those that straddle each edge of the vowel read a voice cut short
    assert vonel.h1_h2(padded) == pytest.approx(vonel.h1_h2(audio_of(vowel, 16000)), abs=0.25)


@pytest.mark.parametrize("offset", [0.05, -0.05, 0.1, 0.3, -0.3])
def test_a_constant_offset_changes_no_measure_built_on_the_median_f0(audio_of, offset):
    train = pulse_train(16000, 120, 1.5)
    plain, shifted = (vonel.perturbation(audio_of(x, 16000)) for x in (train, train + np.float32(offset)))
    assert abs(shifted.n_periods - plain.n_periods) <= 2
    for name in ("jitter_local", "jitter_rap", "jitter_ppq5"):
        assert getattr(shifted, name) == pytest.approx(getattr(plain, name), abs=0.002), name
    for name in ("shimmer_local", "shimmer_apq3", "shimmer_apq5"):
        assert getattr(shifted, name) == pytest.approx(getattr(plain, name), abs=0.01), name
    # the two spectral measures that are read at the median F0
    vowel = voices.formant_vowel(16000, 1.0, 120, 0.005, 0.02)
    for measure in (vonel.h1_h2, vonel.hnr_d):
        assert measure(audio_of(vowel + np.float32(offset), 16000)) == pytest.approx(
            measure(audio_of(vowel, 16000)), abs=0.05), measure.__name__


# ---- noise measures -----------------------------------------------------------------------------

def test_hnr_falls_with_noise_and_stays_near_praat(audio_of):
    base = voices.formant_vowel(RATE, 1.0, 150, 0.005, 0.02)
    ours = []
    for snr in (40, 30, 20, 10, 5, 0):
        noisy = voices.with_noise(base, snr)
        value = vonel.hnr(audio_of(noisy))
        harmonicity = call(praat_sound(noisy), "To Harmonicity (cc)", 0.01, 75, 0.1, 1.0)
        assert value == pytest.approx(call(harmonicity, "Get mean", 0, 0), abs=2.0), snr
        ours.append(value)
    assert ours == sorted(ours, reverse=True) and len(set(ours)) == len(ours)


def harmonic_complex(rate, f0, seconds, hnr_db, seed=0, power=2, top_hz=None):
    """Every harmonic below the Nyquist frequency (or below `top_hz`) at 1 / k**power of the
    first's amplitude (by default a glottal roll-off of 12 dB per octave), random phases, plus
    white noise `hnr_db` below the harmonics."""
    rng = np.random.default_rng(seed)
    t = np.arange(int(rate * seconds)) / rate
    ks = np.arange(1, int((min(rate / 2, top_hz or rate) - 1) // f0) + 1)
    x = sum(np.sin(2 * np.pi * k * f0 * t + rng.uniform(0, 2 * np.pi)) / k ** power for k in ks)
    noise = rng.standard_normal(t.size)
    noise *= np.sqrt(np.mean(x ** 2) / 10 ** (hnr_db / 10) / np.mean(noise ** 2))
    return voices.normalised(x + noise)


@pytest.mark.parametrize("f0", [100, 150, 220])
def test_hnr_does_not_depend_on_the_sample_rate(audio_of, f0):
    # none of these periods is a whole number of samples at every rate (150 Hz at 16 kHz is 106.7
    # samples, 100 Hz at 22.05 kHz 220.5): the correlation must be read between whole lags
    rates = (16000, 22050, 44100, 48000)
    clean = [vonel.hnr(audio_of(harmonic_complex(rate, f0, 1.0, 40), rate)) for rate in rates]
    assert min(clean) >= 35 and max(clean) - min(clean) <= 5, clean
    for level in (10, 20):
        for rate in rates:
            assert vonel.hnr(audio_of(harmonic_complex(rate, f0, 1.0, level), rate)) == pytest.approx(
                level, abs=1.5), (level, rate)


# Voices rich in high harmonics: flat up to 4-7 kHz, or falling 6 dB per octave up to the Nyquist
# frequency. Read between whole lags, such a voice must not come out cleaner than it is.
@pytest.mark.parametrize("power, top_hz", [(0, 4000), (0, 5000), (0, 7000), (1, 7000), (1, None)])
@pytest.mark.parametrize("rate", [16000, 22050])
def test_hnr_of_a_voice_rich_in_high_harmonics_is_never_above_its_level(audio_of, power, top_hz, rate):
    for f0 in (100, 150, 220):
        value = vonel.hnr(audio_of(harmonic_complex(rate, f0, 1.0, 40, seed=1, power=power, top_hz=top_hz), rate))
        assert 35 <= value <= 41.5, (f0, value)


def test_hnr_extremes_and_frame_selection(audio_of):
    # a period of exactly 80 samples at 16 kHz: r reaches its clamp in every frame
    audio = audio_of(tone(200, 16000, 0.5), 16000)
    assert vonel.hnr(audio) == pytest.approx(60.0, abs=1e-3)
    noise = np.random.default_rng(3).standard_normal(16000).astype(np.float32) * 0.3
    assert vonel.hnr(audio_of(noise, 16000)) < 0
    # frames at or below 1 % of the loudest frame's energy are left out: a quiet noisy tail counts
    # as little as a silent one, a loud one pulls the mean down
    def with_tail(level):
        return vonel.hnr(audio_of(np.concatenate([tone(200, 16000, 0.5), noise * level]), 16000))

    silent_tail = with_tail(0.0)
    assert with_tail(0.001) == pytest.approx(silent_tail, abs=0.1)
    assert with_tail(1.0) < silent_tail - 10


@pytest.mark.parametrize("rate", [16000, 44100])
def test_a_constant_offset_moves_no_noise_or_cepstral_measure(audio_of, rate):
    # a constant carries neither harmonic nor noise energy, nor any periodicity
    vowel = voices.with_noise(voices.formant_vowel(rate, 1.0, 150, 0.005, 0.02), 20)
    for measure, tolerance in ((vonel.hnr, 0.2), (vonel.cpps, 0.1), (vonel.gne, 0.005)):
        plain = measure(audio_of(vowel, rate))
        for offset in (0.01, 0.05, 0.1, 0.3, -0.3):
            shifted = measure(audio_of(vowel + np.float32(offset), rate))
            assert shifted == pytest.approx(plain, abs=tolerance), (measure.__name__, offset)


def noisy_vowel(rate):
    return voices.with_noise(voices.formant_vowel(rate, 1.0, 150, 0.005, 0.02), 20)


def perturbation_and_noise(audio):
    p = vonel.perturbation(audio)
    return {"jitter_local": p.jitter_local, "shimmer_local": p.shimmer_local, "hnr": vonel.hnr(audio),
            "cpps": vonel.cpps(audio), "gne": vonel.gne(audio)}


# jitter and shimmer relative, the others in their own units
MOVES = {"jitter_local": 0.05, "shimmer_local": 0.05, "hnr": 0.2, "cpps": 0.01, "gne": 0.005}


def assert_unmoved(moved, plain, what):
    for name, allowed in MOVES.items():
        tolerance = allowed * plain[name] if name.endswith("_local") else allowed
        assert moved[name] == pytest.approx(plain[name], abs=tolerance), (what, name, moved[name], plain[name])


@pytest.mark.parametrize("rate", [16000, 44100])
def test_an_offset_after_digital_silence_moves_no_measure(audio_of, rate):
    # a second of silence in front stays silence; the offset it does not carry must come off the
    # vowel whole, not in part
    silence = np.zeros(rate, np.float32)
    vowel = noisy_vowel(rate)
    plain = perturbation_and_noise(audio_of(np.concatenate([silence, vowel]), rate))
    for offset in (0.3, -0.3):
        moved = perturbation_and_noise(audio_of(np.concatenate([silence, vowel + np.float32(offset)]), rate))
        assert_unmoved(moved, plain, offset)


@pytest.mark.parametrize("rate", [16000, 44100])
def test_a_drifting_offset_moves_no_measure(audio_of, rate):
    # the offset runs from 0 to 0.3 over the vowel's second (Praat's CPPS moves 0.05 dB)
    vowel = noisy_vowel(rate)
    drift = (0.3 * np.arange(vowel.size) / vowel.size).astype(np.float32)
    assert_unmoved(perturbation_and_noise(audio_of(vowel + drift, rate)),
                   perturbation_and_noise(audio_of(vowel, rate)), "drift")


@pytest.mark.parametrize("rate", [16000, 44100])
def test_a_drift_alone_is_silence(audio_of, rate):
    # 0.3 wandering by 1e-4 over a second: what is left once the offset and its drift are out is
    # the rounding of the recorded values
    drift = audio_of(0.3 + 1e-4 * np.arange(rate) / rate, rate)
    with unreliable("hnr", "no non-silent frames"):
        vonel.hnr(drift)
    with unreliable("perturbation", "no voiced f0 detected"):
        vonel.perturbation(drift)
    assert vonel.cpps(drift) == pytest.approx(0.0, abs=0.5)


def test_an_offset_moves_no_hfno(audio_of):
    # a constant is a line at 0 Hz, in the lowest band of the long-term spectrum
    for vowel in (noisy_vowel(RATE), voices.quality_vowel(RATE, 1.0, 140, "breathy")):
        plain = vonel.hfno(audio_of(vowel))
        for offset in (0.1, 0.3, -0.3):
            assert vonel.hfno(audio_of(vowel + np.float32(offset))) == pytest.approx(plain, abs=0.2), offset


# ---- cepstral and spectral measures -------------------------------------------------------------

RECORDER_RATES = (16000, 22050, 44100, 48000)


def espeak_vowel(tmp_path, voice, word):
    """espeak-ng's sustained vowel (22.05 kHz, 16-bit): a second of voice, then a tail a sample or
    two about zero, with exact zeros among its values."""
    path = tmp_path / f"{voice}_{word}.wav"
    subprocess.run([shutil.which("espeak-ng") or "espeak-ng", "-v", voice, "-s", "60", "-w", str(path), word],
                   check=True, capture_output=True)
    x, rate = sf.read(path, dtype="float64")
    return x, rate


def resampled(x, rate, to):
    f = Fraction(to, rate)
    return x if to == rate else resample_poly(x, f.numerator, f.denominator)


def praat_cpps(x, rate):
    cepstrogram = call(praat_sound(x, rate), "To PowerCepstrogram", 60, 0.002, 5000, 50)
    return call(cepstrogram, "Get CPPS", False, 0.01, 0.001, 60, 330, 0.05, "Parabolic",
                0.001, 0.05, "Straight", "Robust")


def praat_cpps_as_the_norms(x, rate):
    """CPPS with the settings of the published AVQI v03.01 and ABI scripts."""
    cepstrogram = call(praat_sound(x, rate), "To PowerCepstrogram", 60, 0.002, 5000, 50)
    return call(cepstrogram, "Get CPPS", False, 0.01, 0.001, 60, 330, 0.05, "Parabolic",
                0.001, 0, "Straight", "Robust")


@pytest.mark.parametrize("rate", [16000, 44100])
@pytest.mark.parametrize("vowel, f0, hnr_db", [("a", 120, 30), ("a", 200, 7), ("i", 120, 20), ("i", 200, 12)])
def test_cpps_reads_on_the_norms_scale(audio_of, vowel, f0, hnr_db, rate):
    # the clinics' norms are Praat's readings with the scripts' settings (this measure read 2.9-6.0
    # dB above them on these voices)
    x = voices.aspirated_vowel(rate, 1.0, f0, vowel, hnr_db, seed=1)
    assert vonel.cpps(audio_of(x, rate)) == pytest.approx(praat_cpps_as_the_norms(x, rate), abs=1.1)


@pytest.mark.parametrize("voice", ["en+m1", "en+f4"])
def test_cpps_of_speech_reads_on_the_norms_scale(tmp_path, audio_of, voice):
    # a sentence at espeak-ng's own speed, with a noise floor in its digital silence (Praat reads
    # exact zeros as 13-16 dB of CPPS)
    path = tmp_path / "sentence.wav"
    subprocess.run([shutil.which("espeak-ng") or "espeak-ng", "-v", voice, "-w", str(path),
                    "The north wind and the sun were disputing which was the stronger."],
                   check=True, capture_output=True)
    x, rate = sf.read(path, dtype="float64")
    x = (x + 10 ** (-74 / 20) * np.random.default_rng(0).standard_normal(x.size)).astype(np.float32)
    assert vonel.cpps(audio_of(x, rate)) == pytest.approx(praat_cpps_as_the_norms(x, rate), abs=1.1)


@pytest.mark.parametrize("vowel, f0, hnr_db", [("a", 120, 20), ("i", 200, 12)])
def test_a_telephone_recording_reads_as_the_same_voice(audio_of, vowel, f0, hnr_db):
    # at 8 kHz the band ends at 4 kHz instead of 5 (Praat: 0.6-0.7 dB below its 16-48 kHz reading)
    x = voices.aspirated_vowel(48000, 2.0, f0, vowel, hnr_db, seed=3).astype(np.float64)
    wide = [vonel.cpps(audio_of(resampled(x, 48000, r).astype(np.float32), r)) for r in RECORDER_RATES]
    phone = vonel.cpps(audio_of(resampled(x, 48000, 8000).astype(np.float32), 8000))
    assert phone == pytest.approx(np.mean(wide), abs=0.8), (phone, wide)


@pytest.mark.parametrize("voice, word", [("en+f4", "oo"), ("en+f4", "ee"), ("en+f2", "ee"), ("en+f3", "ee")])
def test_cpps_of_a_recording_does_not_depend_on_the_sample_rate(tmp_path, audio_of, voice, word):
    # the recording's own rate keeps the tail's exact zeros, the others do not: those zeros are
    # samples of a quiet signal, and must move with its offset like the rest (Praat spreads
    # 0.03-0.22 dB here)
    x, rate = espeak_vowel(tmp_path, voice, word)
    ours, praat = [], []
    for to in RECORDER_RATES:
        y = resampled(x, rate, to).astype(np.float32)
        ours.append(vonel.cpps(audio_of(y, to)))
        praat.append(praat_cpps(y, to))
    assert max(ours) - min(ours) <= 0.3, (ours, praat)
    assert max(praat) - min(praat) <= 0.3, praat


@pytest.mark.parametrize("vowel, f0", [("a", 120), ("a", 220), ("i", 150), ("ɛ", 110)])
def test_h1_h2_and_hnr_d_do_not_depend_on_the_sample_rate(audio_of, vowel, f0):
    # the frames hold the same stretch of the voice at every rate
    recorded = voices.recorded_vowel(vowel, f0, RECORDER_RATES, snr_db=30)
    for measure, spread in ((vonel.h1_h2, 0.3), (vonel.hnr_d, 1.0)):
        values = [measure(audio_of(x, rate)) for rate, x in recorded.items()]
        assert max(values) - min(values) <= spread, (measure.__name__, values)


def test_a_short_vowel_reads_alike_at_every_rate(audio_of):
    # 0.45 s: four 0.1 s frames at every rate (8192 samples were 0.51 s at 16 kHz)
    recorded = voices.recorded_vowel("a", 150, RECORDER_RATES, seconds=0.45, snr_db=30)
    values = [vonel.hnr_d(audio_of(x, rate)) for rate, x in recorded.items()]
    assert max(values) - min(values) <= 1.0, values


QUALITIES = ("breathy", "modal", "pressed")


@pytest.fixture(scope="module")
def quality_files(tmp_path_factory):
    d = tmp_path_factory.mktemp("qualities")
    paths = {}
    for q in QUALITIES:
        for snr in (None, 20, 10):
            x = voices.quality_vowel(RATE, 1.0, 140, q)
            if snr is not None:
                x = voices.with_noise(x, snr)
            paths[q, snr] = d / f"{q}_{snr}.wav"
            sf.write(paths[q, snr], x, RATE, subtype="FLOAT")
    return paths


def test_cpps_h1_h2_hfno_order_breathy_modal_pressed(quality_files):
    measures = {q: vonel.load_wav(quality_files[q, None]) for q in QUALITIES}
    cpps = [vonel.cpps(measures[q]) for q in QUALITIES]
    h1_h2 = [vonel.h1_h2(measures[q]) for q in QUALITIES]
    assert cpps == sorted(cpps), cpps  # clearer periodicity from breathy to pressed
    assert h1_h2 == sorted(h1_h2, reverse=True), h1_h2  # a stronger fundamental in breathy voice


def test_cpps_ranks_files_as_praat_does(quality_files):
    ours, praat = [], []
    for path in quality_files.values():
        ours.append(vonel.cpps(vonel.load_wav(path)))
        cepstrogram = call(parselmouth.Sound(str(path)), "To PowerCepstrogram", 60, 0.002, 5000, 50)
        praat.append(call(cepstrogram, "Get CPPS", False, 0.01, 0.001, 60, 330, 0.05, "Parabolic",
                          0.001, 0.05, "Straight", "Robust"))
    assert spearmanr(ours, praat).statistic >= 0.9, (ours, praat)


def test_cpps_pulse_train_against_noise(audio_of):
    pulses = np.zeros(RATE, np.float32)
    pulses[::220] = 1.0  # about 200 Hz
    noise = np.random.default_rng(5).standard_normal(RATE).astype(np.float32)
    assert vonel.cpps(audio_of(pulses)) > vonel.cpps(audio_of(noise)) + 10
    # exactly one 100 ms frame; silence, and a constant, contribute a prominence of about 0 dB
    for level in (0.0, 0.3):
        assert vonel.cpps(audio_of(np.full(4410, level, np.float32))) == pytest.approx(0.0, abs=0.5)


@pytest.mark.parametrize("vowel, f0", [("a", 120), ("a", 220), ("i", 150), ("u", 200)])
def test_cpps_does_not_depend_on_the_sample_rate(audio_of, vowel, f0):
    # one voice with its noise, as four recorders take it: the same stretch of time and the same
    # band must give the same reading, whatever lies above 8 kHz
    recorded = voices.recorded_vowel(vowel, f0, (16000, 22050, 44100, 48000))
    values = [vonel.cpps(audio_of(x, rate)) for rate, x in recorded.items()]
    assert max(values) - min(values) <= 0.2, values


@pytest.mark.parametrize("rate", [16000, 44100])
@pytest.mark.parametrize("f0", [103.7, 150.0, 215.33])
def test_h1_h2_of_a_second_harmonic_6_db_down(audio_of, f0, rate):
    # harmonics of amplitude 1 / k: the second 6.02 dB below the first, wherever they fall between
    # the bins (the ABI script's own reading, whose cepstral peak may lie an octave down, gives
    # -27 to 3.3 dB here)
    t = np.arange(rate) / rate
    x = 0.3 * sum(np.sin(2 * np.pi * k * f0 * t + k) / k for k in range(1, 11))
    assert vonel.h1_h2(audio_of(x.astype(np.float32), rate)) == pytest.approx(6.02, abs=0.2)


def praat_hfno(x, rate):
    """Hfno-6000 as the ABI script measures it: per 0.1 s rectangular frame, the 1-to-1 Ltas of
    its spectrum shifted so that its lowest level in 0-10 kHz is 0 dB, the energy mean level over
    0-6 kHz divided by that over 6-10 kHz; the mean over frames."""
    sound = praat_sound(x, rate)
    values = []
    for i in range(int(sound.get_total_duration() / 0.1)):
        part = call(sound, "Extract part", i * 0.1, (i + 1) * 0.1, "rectangular", 1, "no")
        ltas = call(call(part, "To Spectrum", "yes"), "To Ltas (1-to-1)")
        call(ltas, "Formula", f"self - ({call(ltas, 'Get minimum', 0, 10000, 'None')})")
        values.append(call(ltas, "Get mean", 0, 6000, "energy") / call(ltas, "Get mean", 6000, 10000, "energy"))
    return float(np.mean(values))


@pytest.mark.parametrize("vowel, hnr_db", [("a", 30), ("a", 6), ("i", 30), ("i", 12)])
def test_hfno_is_the_breathiness_index_ratio(audio_of, vowel, hnr_db):
    # a ratio of two dB levels above each frame's floor, as the index was fitted on (the dB
    # difference of two long-term bands read 4.6-41 here, and the index 0 for every voice)
    x = voices.aspirated_vowel(RATE, 1.0, 150, vowel, hnr_db, seed=2)
    assert vonel.hfno(audio_of(x)) == pytest.approx(praat_hfno(x, RATE), abs=0.35)


def praat_abi_frames(x, rate):
    """HNR-D and H1-H2 as the ABI script measures them: per 0.1 s rectangular frame, f0 from the
    frame's power cepstrum (peak between 60 and 400 Hz above a robust straight trend from 1 ms);
    HNR-D on the 1-to-1 Ltas, the mean of the harmonic peaks (the highest level within 20 Hz of
    each harmonic from 500 to 1500 Hz) less the mean of the valleys after them; H1-H2 on a 6 Hz
    Ltas; the means over frames."""
    sound = praat_sound(x, rate)
    hnr_d, h1_h2 = [], []
    for i in range(int(sound.get_total_duration() / 0.1)):
        part = call(sound, "Extract part", i * 0.1, (i + 1) * 0.1, "rectangular", 1, "no")
        spectrum = call(part, "To Spectrum", "yes")
        cepstrum = call(spectrum, "To PowerCepstrum")
        call(cepstrum, "Subtract trend (in-place)", 0.001, 0, "Straight", "Robust")
        f0 = 1 / call(cepstrum, "Get quefrency of peak", 60, 400, "Parabolic")
        one, six = call(spectrum, "To Ltas (1-to-1)"), call(spectrum, "To Ltas", 6)
        harmonics = np.arange(np.ceil(500 / f0), np.floor(1500 / f0) + 1) * f0
        peaks = [call(one, "Get maximum", h - 20, h + 20, "None") for h in harmonics]
        valleys = [call(one, "Get minimum", h + 20, h + f0 - 20, "None") for h in harmonics]
        hnr_d.append(np.mean(peaks) - np.mean(valleys))
        h1_h2.append(call(six, "Get maximum", f0 - 20, f0 + 20, "None") -
                     call(six, "Get maximum", 2 * f0 - 20, 2 * f0 + 20, "None"))
    return float(np.mean(hnr_d)), float(np.mean(h1_h2))


def praat_abi(x, rate):
    """The ABI script's index (unclamped) from Praat's components, as the script measures them."""
    sound = praat_sound(x, rate)
    pitch = call(sound, "To Pitch", 0, 70, 600)
    points = call([sound, pitch], "To PointProcess (cc)")
    report = call([sound, pitch, points], "Voice report", 0, 0, 70, 600, 1.3, 1.6, 0.03, 0.45)

    def field(name):
        return float(re.search(re.escape(name) + r":\s*(-?[\d.]+(?:E-?\d+)?)", report).group(1))

    gne = call(call(sound, "To Harmonicity (gne)", 500, 4500, 1000, 80), "Get maximum")
    hnr_d, h1_h2 = praat_abi_frames(x, rate)
    components = (praat_cpps_as_the_norms(x, rate), field("Jitter (local)"), gne, praat_hfno(x, rate),
                  hnr_d, h1_h2, field("Shimmer (local, dB)"), field("Shimmer (local)"),
                  field("Standard deviation of period"))
    scale, constant, coefficients = ABI
    return scale * (constant + sum(c * v for c, v in zip(coefficients, components)))


def our_abi(audio):
    p = vonel.perturbation(audio)
    return vonel.abi(vonel.cpps(audio), 100 * p.jitter_local, vonel.gne(audio), vonel.hfno(audio),
                     vonel.hnr_d(audio), vonel.h1_h2(audio), p.shimmer_local_db,
                     100 * p.shimmer_local, p.period_std_s)


@pytest.fixture(scope="module")
def espeak_aaah(tmp_path_factory):
    """espeak-ng's en+f3 and en+m3 "aaaah" (22.05 kHz): clean (less a dither of 1e-5: Praat reads
    the exact zeros of the tail as 13-16 dB of CPPS) and with white noise at 10 and 0 dB SNR."""
    d = tmp_path_factory.mktemp("aaah")
    recordings = {}
    for voice in ("en+f3", "en+m3"):
        x, rate = espeak_vowel(d, voice, "aaaah")
        dither = 1e-5 * np.random.default_rng(0).standard_normal(x.size)
        recordings[voice, None] = ((x + dither).astype(np.float32), rate)
        for snr in (10, 0):
            recordings[voice, snr] = (voices.with_noise(x, snr), rate)
    return recordings


def test_hnr_d_and_h1_h2_read_as_the_breathiness_index_reads_them(audio_of, espeak_aaah):
    # per 0.1 s frame on the frame's own f0, peaks less valleys in dB (the power ratio of the peaks
    # and valleys of a long-term spectrum read 6-7 dB where the script reads 22-31 dB)
    for (voice, snr), (x, rate) in espeak_aaah.items():
        hnr_d, h1_h2 = praat_abi_frames(x, rate)
        audio = audio_of(x, rate)
        assert vonel.hnr_d(audio) == pytest.approx(hnr_d, abs=2.0), (voice, snr)
        assert vonel.h1_h2(audio) == pytest.approx(h1_h2, abs=0.6), (voice, snr)


def test_abi_from_our_components_reads_as_the_script(audio_of, espeak_aaah):
    for (voice, snr), (x, rate) in espeak_aaah.items():
        script = min(max(praat_abi(x, rate), 0.0), 10.0)
        assert our_abi(audio_of(x, rate)) == pytest.approx(script, abs=1.0), (voice, snr)


def test_abi_rises_with_breathiness(audio_of):
    # /a/ at 150 Hz, aspiration noise at HNR 30, 20, 12 and 6 dB; the script's own index reads
    # -3.5, -1.8, 0.7 and 2.0 here, so the score's floor at 0 holds the first two alike
    scores = [our_abi(audio_of(voices.aspirated_vowel(RATE, 2.0, 150, "a", hnr_db, seed=1)))
              for hnr_db in (30, 20, 12, 6)]
    assert all(b >= a for a, b in zip(scores, scores[1:])), scores
    assert scores[-1] > scores[-2] > scores[-3], scores
    assert scores[-1] - scores[0] >= 2.0, scores


def test_hfno_of_white_noise_and_a_low_tone(audio_of):
    noise = np.random.default_rng(7).standard_normal(4 * 22050).astype(np.float32) * 0.2
    assert 0.9 < vonel.hfno(audio_of(noise, 22050)) < 1.1  # as high above its floor in both bands
    low = (tone(300, 22050, 1.0) + 1e-4 * noise[:22050]).astype(np.float32)
    assert vonel.hfno(audio_of(low, 22050)) > 2
    # exactly one 0.1 s frame is enough
    assert math.isfinite(vonel.hfno(audio_of(noise[:2000], 20000)))


def test_hnr_d_rises_with_harmonicity(audio_of):
    base = voices.formant_vowel(RATE, 1.0, 120, 0.002, 0.01)
    values = [vonel.hnr_d(audio_of(voices.with_noise(base, snr))) for snr in (40, 20, 5)]
    assert values == sorted(values, reverse=True), values


def test_hnr_d_band_walk(audio_of):
    x = voices.formant_vowel(RATE, 1.0, 120, 0.002, 0.01)
    audio = audio_of(x)
    default = vonel.hnr_d(audio)
    # the walk starts at the first harmonic at or above the band's lower edge, and never below
    # the first harmonic however far below 0 that edge lies
    assert vonel.hnr_d(audio, band_lo_hz=-1e30) == vonel.hnr_d(audio, band_lo_hz=1.0)
    assert vonel.hnr_d(audio, band_lo_hz=0.0) == vonel.hnr_d(audio, band_lo_hz=1.0)
    assert vonel.hnr_d(audio, band_lo_hz=485.0) == default  # no harmonic between 485 and 500 Hz
    # a band reaching far beyond the spectrum ends at the spectrum's end, and one lying wholly
    # beyond it holds no harmonic
    assert vonel.hnr_d(audio, band_hi_hz=3e38) == vonel.hnr_d(audio, band_hi_hz=RATE / 2)
    with unreliable("hnr_d", "too few harmonics in the 1000000000000000000000000000000\u2013"
                             "300000000000000000000000000000000000000 Hz band"):
        vonel.hnr_d(audio, band_lo_hz=1e30, band_hi_hz=3e38)


# ---- composite indices --------------------------------------------------------------------------

AVQI = (2.571, 3.295, (-0.111, -0.073, -0.213, 2.789, -0.032, 0.077))
ABI = (2.92574, 5.044774, (-0.172, -0.193, -1.283, -0.396, 0.01, 0.017, 1.473, -0.088, -68.295))


def index_in_float32(formula, values):
    scale, constant, coefficients = formula
    total = np.float32(constant)
    with np.errstate(invalid="ignore", over="ignore"):
        for c, v in zip(coefficients, values):
            total = np.float32(total + np.float32(np.float32(c) * np.float32(v)))
        score = np.float32(np.float32(scale) * total)
    if score < 0:
        score = np.float32(0.0)
    if score > 10:
        score = np.float32(10.0)
    return score


def index_cases(n):
    rng = np.random.default_rng(11)
    typical = [list(rng.normal(0, 10, n)) for _ in range(200)]
    special = [[0.0] * n, [-0.0] * n, [1e30] * n, [-1e30] * n, [3e38] * n, [-3e38] * n]
    return typical + special


@pytest.mark.parametrize("function,formula,n", [(vonel.avqi, AVQI, 6), (vonel.abi, ABI, 9)])
def test_indices_equal_their_formulas_bit_for_bit(function, formula, n):
    for values in index_cases(n):
        got = function(*values)
        want = index_in_float32(formula, values)
        assert np.float32(got).tobytes() == want.tobytes(), values


def test_index_examples():
    assert vonel.avqi(0, 0, 0, 0, 0, 0) == pytest.approx(8.471445, abs=1e-5)
    assert vonel.abi(0, 0, 0, 0, 0, 0, 0, 0, 0) == 10.0
    assert vonel.avqi(20, 20, 5, 0.5, 0, 0) == 0.0
    assert vonel.avqi(cpps=1, hnr=2, shimmer_local_pct=3, shimmer_local_db=0.4, slope=-5, tilt=-6) == \
        vonel.avqi(1, 2, 3, 0.4, -5, -6)


# ---- refusals -----------------------------------------------------------------------------------

def silence(rate, seconds):
    return np.zeros(int(rate * seconds), np.float32)


REFUSALS = [
    # (function, samples, rate, kwargs, measure, reason)
    ("perturbation", silence(16000, 1.0), 16000, {}, "perturbation", "no voiced f0 detected"),
    ("perturbation", tone(200, 16000, 0.03), 16000, {}, "perturbation",
     "only 6 glottal pulses detected (need \u2265 7)"),
    # seven pulses, but four and three of them either side of a 150 ms pause: five periods (as many
    # on the negative crests as on the positive ones, which a sine leaves the measure to choose)
    ("perturbation", np.concatenate([tone(200, 16000, 0.02), silence(16000, 0.15), tone(200, 16000, 0.0175)]),
     16000, {}, "perturbation", "only 5 glottal periods between voice breaks (need \u2265 6)"),
    ("hnr", tone(200, 16000, 1.0)[:425], 16000, {}, "hnr", "signal too short for the requested pitch range"),
    ("hnr", tone(200, 16000, 1.0), 16000, {"pitch_floor_hz": 1e-30}, "hnr",
     "signal too short for the requested pitch range"),
    # a longest period of 2**63 samples: twice that wraps to 0 in 64 bits
    ("hnr", tone(200, 16000, 1.0), 16000, {"pitch_floor_hz": 16000 / 2 ** 63}, "hnr",
     "signal too short for the requested pitch range"),
    ("hnr", silence(16000, 1.0), 16000, {}, "hnr", "no non-silent frames"),
    # a constant is an offset, not a voice
    ("hnr", np.full(16000, 0.3, np.float32), 16000, {}, "hnr", "no non-silent frames"),
    # the analysis frame lasts 100 ms at every rate
    ("cpps", tone(200, RATE, 1.0)[:4409], RATE, {}, "cpps", "signal shorter than one analysis frame"),
    ("cpps", tone(200, 16000, 1.0)[:1599], 16000, {}, "cpps", "signal shorter than one analysis frame"),
    ("h1_h2", tone(200, RATE, 1.0)[:4409], RATE, {}, "h1_h2", "signal shorter than one analysis frame"),
    ("h1_h2", silence(RATE, 1.0), RATE, {}, "h1_h2", "no voiced f0 detected"),
    # voiced only after the one 0.1 s frame that fits: that frame is digital silence
    ("h1_h2", np.concatenate([silence(RATE, 0.1), tone(200, RATE, 2000 / RATE)]), RATE, {}, "h1_h2",
     "no analyzable frames"),
    ("h1_h2", tone(8000 / 3, 8000, 1.0), 8000, {"pitch_ceiling_hz": 4000.0}, "h1_h2",
     "harmonics above the Nyquist frequency"),
    ("hfno", tone(200, 16000, 2.0), 16000, {}, "hfno", "needs \u226520 kHz sample rate to cover the 6\u201310 kHz band"),
    ("hfno", tone(200, 20000, 1.0)[:1999], 20000, {}, "hfno", "signal shorter than one LTAS frame"),
    ("hnr_d", silence(RATE, 0.1), RATE, {}, "hnr_d", "no voiced f0 detected"),
    ("hnr_d", tone(200, RATE, 0.1)[:4409], RATE, {}, "hnr_d", "signal shorter than one analysis frame"),
    ("hnr_d", tone(800, RATE, 1.0), RATE, {"pitch_ceiling_hz": 1000.0}, "hnr_d",
     "too few harmonics in the 500\u20131500 Hz band"),
    ("hnr_d", tone(800, RATE, 1.0), RATE, {"pitch_ceiling_hz": 1000.0, "band_lo_hz": 2000.0,
                                           "band_hi_hz": 3000.0}, "hnr_d",
     "too few harmonics in the 2000\u20133000 Hz band"),
    ("hnr_d", tone(200, RATE, 1.0), RATE, {"band_lo_hz": 0.5, "band_hi_hz": 250.25}, "hnr_d",
     "too few harmonics in the 0.5\u2013250.25 Hz band"),
    ("hfno", silence(RATE, 1.0), RATE, {}, "hfno", "no frame above its own floor"),
]


@pytest.mark.parametrize("name,x,rate,kwargs,measure,reason", REFUSALS,
                         ids=[f"{r[0]}-{r[5][:30]}" for r in REFUSALS])
def test_unreliable_measures_raise_value_error(audio_of, name, x, rate, kwargs, measure, reason):
    audio = audio_of(x, rate)
    with unreliable(measure, reason):
        getattr(vonel, name)(audio, **kwargs)


# A caller's nonsense is refused before any work, naming the parameter and its value (a floor of
# 0 read 22.1 dB of CPPS, a ceiling of -1e-300 overflowed a signed index, a two-sample frame read
# an HNR-D of -inf).
PARAMETER_REFUSALS = [
    ("cpps", {"pitch_floor_hz": 0.0}, "cpps: pitch_floor_hz must be a positive finite number, got 0"),
    ("cpps", {"pitch_floor_hz": -60.0}, "cpps: pitch_floor_hz must be a positive finite number, got -60"),
    ("cpps", {"pitch_floor_hz": math.nan}, "cpps: pitch_floor_hz must be a positive finite number, got NaN"),
    ("cpps", {"pitch_ceiling_hz": math.inf}, "cpps: pitch_ceiling_hz must be a positive finite number, got inf"),
    ("cpps", {"pitch_ceiling_hz": -1e-300}, "cpps: pitch_ceiling_hz must be a positive finite number, got -0"),
    ("cpps", {"pitch_floor_hz": 300.0, "pitch_ceiling_hz": 300.0},
     "cpps: pitch_floor_hz (300) must be below pitch_ceiling_hz (300)"),
    ("h1_h2", {"pitch_floor_hz": -math.inf}, "h1_h2: pitch_floor_hz must be a positive finite number, got -inf"),
    ("h1_h2", {"pitch_floor_hz": 600.0, "pitch_ceiling_hz": 100.0},
     "h1_h2: pitch_floor_hz (600) must be below pitch_ceiling_hz (100)"),
    ("hnr_d", {"pitch_ceiling_hz": 0.0}, "hnr_d: pitch_ceiling_hz must be a positive finite number, got 0"),
    ("hnr_d", {"band_hi_hz": math.inf}, "hnr_d: band_hi_hz must be a finite number, got inf"),
    ("hnr_d", {"band_lo_hz": math.nan}, "hnr_d: band_lo_hz must be a finite number, got NaN"),
    ("hnr_d", {"frame_seconds": 2 / 16000},
     "hnr_d: frame_seconds must be at least two periods of pitch_floor_hz (0.033333335 s), got "
     "0.000125"),
    ("hnr_d", {"frame_seconds": 0.0}, "hnr_d: frame_seconds must be a positive finite number, got 0"),
    ("hnr_d", {"frame_seconds": math.nan}, "hnr_d: frame_seconds must be a positive finite number, got NaN"),
]


@pytest.mark.parametrize("name,kwargs,message", PARAMETER_REFUSALS,
                         ids=[f"{r[0]}-{'-'.join(f'{k}={v}' for k, v in r[1].items())}" for r in PARAMETER_REFUSALS])
def test_nonsense_parameters_are_refused(audio_of, name, kwargs, message):
    # a silent 16 kHz second: the refusal must come before the measure would fail on it
    with pytest.raises(ValueError) as raised:
        getattr(vonel, name)(audio_of(silence(16000, 1.0), 16000), **kwargs)
    assert str(raised.value) == message


@pytest.mark.parametrize("function,n", [(vonel.avqi, 6), (vonel.abi, 9)])
def test_indices_refuse_a_component_that_is_no_number(function, n):
    names = list(inspect.signature(function).parameters)
    for i in (0, n - 1):
        for bad in (math.nan, math.inf, -math.inf):
            values = [1.0] * n
            values[i] = bad
            with pytest.raises(ValueError, match=rf"^{function.__name__}: {names[i]} must be a finite number"):
                function(*values)


def test_longer_signals_pass_the_length_checks(audio_of):
    # one sample more than each refusal above
    vonel.hnr(audio_of(tone(200, 16000, 1.0)[:426], 16000))
    vonel.cpps(audio_of(tone(200, RATE, 1.0)[:4410]))
    vonel.cpps(audio_of(tone(200, 16000, 1.0)[:1600], 16000))


@pytest.mark.parametrize("name", ["perturbation", "hnr", "cpps", "h1_h2", "hfno", "hnr_d"])
def test_stereo_is_measured_as_its_channel_mean(audio_of, name):
    left = voices.formant_vowel(RATE, 1.0, 150, 0.01, 0.05, seed=1)
    right = voices.formant_vowel(RATE, 1.0, 150, 0.01, 0.05, seed=2)
    stereo = np.stack([left, right], axis=1).reshape(-1)
    mono = ((left + right) / np.float32(2)).astype(np.float32)
    a = getattr(vonel, name)(audio_of(stereo, channels=2))
    b = getattr(vonel, name)(audio_of(mono))
    assert repr(a) == repr(b) if name == "perturbation" else a == b


@pytest.mark.parametrize("name", ["perturbation", "hnr", "cpps", "h1_h2", "hfno", "gne", "hnr_d", "abi", "avqi"])
def test_argument_kinds(audio_of, name):
    function = getattr(vonel, name)
    parameters = list(inspect.signature(function).parameters.values())
    if name in ("abi", "avqi"):
        with pytest.raises(TypeError, match="argument 'cpps'"):
            function(*(["x"] + [0.0] * (len(parameters) - 1)))
        return
    with pytest.raises(TypeError, match="argument 'audio'"):
        function(np.zeros(10, np.float32))
    if name != "hfno":
        audio = audio_of(tone(200, RATE, 0.1))
        with pytest.raises(TypeError):
            function(audio, 75.0)  # keyword-only
        first = [p for p in parameters if p.kind is p.KEYWORD_ONLY][0].name
        with pytest.raises(TypeError, match=f"argument '{first}'"):
            function(audio, **{first: None})


# ---- GNE ------------------------------------------------------------------------------------------

def test_gne_pulses_against_noise(audio_of):
    clicks = np.zeros(RATE, np.float32)
    clicks[::294] = 1.0  # 150 Hz
    vowel = voices.formant_vowel(RATE, 1.0, 150, 0.005, 0.02)
    noise = np.random.default_rng(9).standard_normal(RATE).astype(np.float32) * 0.3
    g_clicks, g_vowel, g_noise = (vonel.gne(audio_of(x)) for x in (clicks, vowel, noise))
    assert g_clicks > 0.9 and g_vowel > 0.9
    assert g_noise < g_vowel - 0.2
    assert 0.0 <= g_noise <= 1.0


def gne_reference(x, rate, order=13, to_hz=10000, bandwidth=1000.0, fshift=300.0):
    """The glottal-to-noise excitation ratio in float64 from numpy's transforms: the signal less its
    least-squares line, resampled through its spectrum (the band both lengths hold), the LPC
    residual's Hilbert envelopes of bands fshift apart, the best correlation of two bands at least
    half a bandwidth apart."""
    x = np.asarray(x, np.float64)
    t = np.arange(len(x), dtype=np.float64)
    x = x - np.polyval(np.polyfit(t, x, 1), t)
    n = len(x) * to_hz // rate
    if n != len(x):
        spectrum = np.fft.rfft(x)[: min(n, len(x)) // 2 + 1]
        y = np.fft.irfft(spectrum, n) * n / len(x)
    else:
        y = x
    r = np.array([y[: len(y) - k] @ y[k:] for k in range(order + 1)])
    a = np.linalg.solve(np.array([[r[abs(i - j)] for j in range(order)] for i in range(order)]), -r[1:])
    e = np.convolve(y, np.concatenate(([1.0], a)))[:n]
    E = np.fft.rfft(e)
    fs, half = np.float32(to_hz), np.float32(bandwidth) * np.float32(0.5)
    centres, c = [], half
    while c <= fs * np.float32(0.5) - half:
        centres.append(c)
        c = np.float32(c + np.float32(fshift))
    envelopes = []
    for c in centres:
        lo = max(int(np.round((c - half) * np.float32(n) / fs)), 1)
        hi = min(int(np.round((c + half) * np.float32(n) / fs)), n // 2)
        Z = np.zeros(n, complex)
        Z[: hi - lo + 1] = 2 * E[lo: hi + 1]
        envelopes.append(np.abs(np.fft.ifft(Z)))
    return max(np.corrcoef(envelopes[i], envelopes[j])[0, 1] for i in range(len(centres))
               for j in range(i + 1, len(centres)) if abs(centres[i] - centres[j]) >= half)


@pytest.mark.parametrize("rate, n", [
    (16000, 160000),   # 100000 samples at 10 kHz: 2-3-5 lengths throughout
    (16000, 160003),   # 43 * 61 * 61 samples resampled to 100001 = 11 * 9091
    (16000, 160016),   # to 100010 = 2 * 5 * 73 * 137
    (44100, 441011),   # a prime, to 100002 = 2 * 3 * 7 * 2381
    (8000, 80001),     # upsampled to 100001
    (10000, 100003),   # a prime, not resampled
])
def test_gne_of_any_length_reads_as_numpys_transforms(audio_of, rate, n):
    # Every length takes its own route through the transforms (the fast lengths, chirps, splits,
    # the set-ups they share): the value must not depend on which.
    vowel = voices.with_noise(voices.formant_vowel(rate, n / rate + 0.01, 130, 0.01, 0.03), 25)[:n]
    assert vonel.gne(audio_of(vowel, rate)) == pytest.approx(gne_reference(vowel, rate), abs=1e-6)


def test_gne_length_limit_and_defaults(audio_of):
    x = voices.formant_vowel(10000, 1.0, 150)
    vonel.gne(audio_of(x[:256], 10000))  # 256 samples at the analysis rate pass
    audio = audio_of(x, 10000)
    assert vonel.gne(audio) == vonel.gne(audio, downsample_hz=10000, lpc_order=13, bandwidth_hz=1000.0,
                                         fshift_hz=300.0)


GNE_REFUSALS = [
    (np.zeros(250, np.float32), {}, "signal too short"),
    (np.zeros(10000, np.float32), {}, "LPC inverse filter failed"),
    (np.full(10000, 0.3, np.float32), {}, "LPC inverse filter failed"),  # an offset alone
    (None, {"lpc_order": 0}, "LPC inverse filter failed"),
    (None, {"bandwidth_hz": 6000.0}, "too few frequency bands"),
    # (a shift or a rate that is no positive number, and shifts so fine that the bands explode, are
    # refused as arguments: tests/python/analysis/test_refusals.py)
    # a rate that would resample the half second to more samples than one frame may hold
    (None, {"downsample_hz": 2**32 - 1}, "downsample_hz 4294967295 gives more than 67108864 samples, the frame length limit"),
    (None, {"downsample_hz": 150_000_000}, "downsample_hz 150000000 gives more than 67108864 samples, the frame length limit"),
]


@pytest.mark.parametrize("x,kwargs,reason", GNE_REFUSALS, ids=[r[2][:30] + str(r[1]) for r in GNE_REFUSALS])
def test_gne_refusals(audio_of, x, kwargs, reason):
    if x is None:
        x = voices.formant_vowel(10000, 0.5, 150)
    with unreliable("gne", reason):
        vonel.gne(audio_of(x, 10000), **kwargs)


def test_gne_argument_ranges_and_rate_zero(audio_of, make_wav):
    audio = audio_of(voices.formant_vowel(10000, 0.5, 150), 10000)
    for bad in (-1, 2 ** 32):
        with pytest.raises(OverflowError):
            vonel.gne(audio, downsample_hz=bad)
    # audio that claims a rate of 0 never gets this far: the reader refuses it (GNE's own stop at
    # its resampler is held by the engine tests)
    with pytest.raises(ValueError, match="^WAV decode error: Ill-formed WAVE file: sample rate is 0$"):
        vonel.load_wav(make_wav(3, 1, 0, 32, np.ones(1000, np.float32).tobytes()))
