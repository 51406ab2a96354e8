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
@pytest.mark.parametrize("rate,f0,seed", [(16000, 80, 1), (16000, 120, 0), (44100, 120, 2), (44100, 200, 2)])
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
