"""Every tracker gives, bit for bit, the tracks it gave when these digests were taken: a change that
only makes a tracker faster must leave each of them as it was.

The recording is made here (vowels with vibrato and glides, noise, silence, loud and quiet
stretches, quantised to 16 bits so that the last bit of NumPy's sine cannot move a sample). It is
long enough that pYIN's path scores reach magnitudes where neighbouring states tie after rounding.
To take the digests again from a build, run this file: `python test_track_digests.py`.
"""
import hashlib

import numpy as np
import pytest

import vonel
from test_pitch import glottal_vowel

DIGESTS = {
    ("f0", 16000):
        "a313fbd040ee4291c9828c407ca7712ef94789f379318862a08f14daebd39d9d",
    ("autocorrelation", 16000):
        "f2d1ebfe49ba82a7ab00be41a3b9f768ed00a0a788679ae34e739117a38cf51c",
    ("windowed_autocorrelation", 16000):
        "1545ebe9aeab430e96672c23298d0c7ae64326b48086308e84148cd5baea93c0",
    ("boersma", 16000):
        "ba3f0ae683d479066c7e58e30c52d72c7490309124cb080e62e0b44b9ff2edb7",
    ("yin", 16000):
        "522202292d9ada71d590431897a51843690898b83d324bde0e60c11146dd4999",
    ("pyin", 16000):
        "fe05a0feeaeca218ee33976eb6674765c636f7c57509b4cc77a0fedaaeae39fe",
    ("swipe", 16000):
        "d48e6aaf1dcece8c130ff823174795bf5535cd8f13ab210815367b7609768a64",
    ("f0", 44100):
        "744a4cf102cbb1d2a53b69c1c2d66b9ca2e77d505395cfd8930fbf8062f68f6c",
    ("boersma", 44100):
        "60f0e4eee95c299fac3393fb78191b296bb75e81a4ee4e7021d4ad2cb52ea97d",
    ("pyin", 44100):
        "cf4aa5f3e2db825371d75c694bb14b45d98b6f72f1e0a3bdc4454545b1318289",
    ("swipe", 44100):
        "783e4e7712270247c80746c5d2cae8f05cc111914063361396b508702e0407b7",
}


def recording(rate, seconds):
    """`seconds` of voice-like material at `rate`, 16-bit exact."""
    rng = np.random.default_rng(33)
    parts = []
    total = 0
    k = 0
    while total < rate * seconds:
        kind = k % 5
        length = 0.4 + 0.1 * (k % 7)
        if kind == 4:
            x = rng.standard_normal(int(rate * length)) * (0.02 if k % 2 else 0.2)
        elif kind == 3:
            x = np.zeros(int(rate * length))
        else:
            f0 = 80 * 1.19 ** (k % 11)
            x = glottal_vowel(f0, rate, length, vibrato=0.01 * (k % 4)) * (0.9 if k % 3 else 0.05)
            x = x + rng.standard_normal(len(x)) * 0.003
        parts.append(x)
        total += len(x)
        k += 1
    x = np.concatenate(parts)[: rate * seconds]
    return np.round(np.clip(x, -1, 1) * 32767) / 32768


def track(method, audio):
    if method == "f0":
        return vonel.f0(audio)
    return vonel.voiced_pitch(audio, method=method)


def digest(arrays):
    h = hashlib.sha256()
    for a in arrays:
        h.update(np.ascontiguousarray(a).tobytes())
    return h.hexdigest()


SECONDS = {16000: 60, 44100: 8}


@pytest.fixture(scope="module")
def recordings(tmp_path_factory):
    import soundfile as sf

    out = {}
    for rate, seconds in SECONDS.items():
        path = tmp_path_factory.mktemp("digests") / f"speech{rate}.wav"
        sf.write(path, recording(rate, seconds), rate, subtype="PCM_16")
        out[rate] = vonel.load_wav(path)
    return out


@pytest.mark.parametrize("method, rate", sorted(DIGESTS))
def test_tracks_are_bit_identical_to_the_pinned_ones(recordings, method, rate):
    assert digest(track(method, recordings[rate])) == DIGESTS[(method, rate)]


if __name__ == "__main__":
    import tempfile
    from pathlib import Path

    import soundfile as sf

    with tempfile.TemporaryDirectory() as d:
        for (method, rate) in sorted(DIGESTS, key=lambda m: (m[1], m[0])):
            path = Path(d) / f"speech{rate}.wav"
            if not path.exists():
                sf.write(path, recording(rate, SECONDS[rate]), rate, subtype="PCM_16")
            print(f'    ("{method}", {rate}): "{digest(track(method, vonel.load_wav(path)))}",')
