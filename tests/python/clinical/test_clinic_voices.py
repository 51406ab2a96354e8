"""Perturbation on the voices a voice clinic records, each made with its truth known
(voices.ClinicVoice): rough, in rooms, clipped, in vocal fry, diplophonic, in noise. Praat
(parselmouth) read each of these sets within the bars below on the same signals."""
import math
import re

import numpy as np
import pytest

import vonel
import voices


@pytest.fixture
def audio_of(audio_of):
    return lambda x, rate=44100: audio_of(x, rate)


FIELDS = ("jitter_local", "jitter_rap", "jitter_ppq5", "shimmer_local", "shimmer_local_db",
          "shimmer_apq3", "shimmer_apq5", "period_std_s")


def assert_measured(r):
    """Every field a finite number, and a voice with jitter reads some."""
    for name in FIELDS:
        assert math.isfinite(getattr(r, name)), name
    assert r.jitter_local > 0 and r.shimmer_local > 0


# /a/ (its F1 at 850 Hz) with jitter 5 %, shimmer 15 % and aspiration noise 7 dB below the voice:
# the track read the noise's formant ringing (about 410 Hz) as F0, and the cycle match took a crest
# one formant cycle off, so that up to twice the cycles were marked, at 3-4 times the jitter.
@pytest.mark.parametrize("rate,f0,seed", [(16000, 80, 1), (16000, 120, 1), (44100, 120, 0), (44100, 200, 0)])
def test_a_rough_voice_is_one_pulse_per_cycle(audio_of, rate, f0, seed):
    v = voices.ClinicVoice(rate, 1.0, f0, "a", 0.05, 0.15, seed, aspiration_hnr=7)
    r = vonel.perturbation(audio_of(v.x, rate))
    assert r.n_periods == pytest.approx(v.n_periods, rel=0.2)
    assert r.jitter_local <= 1.5 * v.jitter
    assert_measured(r)


@pytest.mark.parametrize("rt60,drr_db", [(0.3, 5), (0.6, 0)])
def test_a_voice_in_a_room_is_one_pulse_per_cycle(audio_of, rt60, drr_db):
    v = voices.ClinicVoice(44100, 1.0, 120, "a", 0.01, 0.0, 0)
    r = vonel.perturbation(audio_of(voices.in_room(v.x, 44100, rt60, drr_db)))
    assert r.n_periods == pytest.approx(v.n_periods, rel=0.2)
    assert 0 < r.jitter_local <= 3 * v.jitter


def unreliable(reason):
    return pytest.raises(ValueError, match="^" + re.escape("measure 'perturbation' unreliable: ") + reason)


# Fry below the default floor: every span the marking finds is a break, so jitter had no pair to
# compare (it read exactly 0) and the shimmers no amplitude (NaN). Below a floor of 40 Hz it reads
# its truth.
@pytest.mark.parametrize("f0", [55, 65])
def test_vocal_fry_is_refused_below_the_floor_and_read_above_it(audio_of, f0):
    v = voices.ClinicVoice(44100, 1.5, f0, "a", 0.03, 0.06, seed=f0)
    audio = audio_of(v.x)
    with unreliable(re.escape("no 5 glottal periods in a row between voice breaks")):
        vonel.perturbation(audio)
    r = vonel.perturbation(audio, pitch_floor_hz=40)
    assert r.jitter_local == pytest.approx(v.jitter, rel=0.1)
    assert r.shimmer_local == pytest.approx(v.shimmer, rel=0.1)
    assert_measured(r)


def test_a_diplophonic_voice_reads_its_alternation(audio_of):
    # periods alternately x 1.03 and x 0.97, amplitudes 1 and 0.85: jitter 6 %, which read 0.0
    v = voices.ClinicVoice(44100, 0.5, 100, "a", diplophonic=True)
    r = vonel.perturbation(audio_of(v.x))
    assert r.n_periods == pytest.approx(v.n_periods, rel=0.1)
    assert r.jitter_local == pytest.approx(v.jitter, rel=0.2)
    assert_measured(r)


def test_amplitudes_that_all_jump_are_refused(audio_of):
    # every neighbouring pair more than 1.6 times apart: no pair may enter the shimmers
    rate, period = 16000, 160
    x = np.zeros(rate, np.float32)
    x[40::period] = np.where(np.arange(x[40::period].size) % 2 == 0, 0.8, 0.45)
    with unreliable(re.escape("no 5 glottal pulses in a row whose neighbouring amplitudes lie within a factor 1.6")):
        vonel.perturbation(audio_of(x, rate))


# An overdriven preamp holds the crests flat: an /u/ at 200 Hz with a shimmer of 9 %, clipped at
# half its peak, read the shimmer of a healthy voice (0.3-0.7 %) and said nothing.
@pytest.mark.parametrize("positive_only", [False, True], ids=["both sides", "positive side"])
def test_a_clipped_recording_is_refused(audio_of, positive_only):
    v = voices.ClinicVoice(44100, 1.0, 200, "u", 0.01, 0.08, seed=0)
    with unreliable(r"the recording is clipped: \d+ of \d+ glottal pulses lie on crests held flat at its limit"):
        vonel.perturbation(audio_of(voices.clipped(v.x, positive_only)))
    # clipped at 0.8 of its peak, a few crests touch the limit: the voice is still measured
    x = v.x.astype(np.float64)
    r = vonel.perturbation(audio_of(voices.normalised(np.clip(x, -0.8 * 0.7, 0.8 * 0.7))))
    assert r.shimmer_local >= 0.4 * v.shimmer
    assert_measured(r)
