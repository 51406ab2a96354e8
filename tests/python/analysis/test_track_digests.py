"""Every tracker gives, bit for bit, the tracks it gave when these digests were taken: a change that
only makes a tracker faster must leave each of them as it was.

The recording is made here (vowels with vibrato and glides, noise, silence, loud and quiet
stretches, quantised to 16 bits so that the last bit of NumPy's sine cannot move a sample). It is
long enough for pYIN's path to run through many voiced and unvoiced stretches.
To take the digests again from a build, run this file: `python test_track_digests.py`.
Retaken when YIN's deepest-dip choice began to count the frame's tail (voiced frames of the quiet
vowels, read at half or a third of f0, now at f0: 354 frames more than 20 % off, then 5) and when
pYIN's path scores were kept within a few thousand of zero (voiced frames and every voicing value
as before; of 2401 unvoiced frames 1412 moved, each to the bin of another of the unvoiced states that
tie: before, the scores' rounding at their magnitudes chose among them), and when pYIN's
voicing became its voiced state's probability against its unvoiced twin on the path (the same
frames voiced, now each at 0.55 or more).
"""
import hashlib

import numpy as np
import pytest

import vonel
from test_pitch import glottal_vowel

DIGESTS = {
    ("f0", 16000):
        "5c42dfdf63e2c961d12c49d1c5c9fbde4c42f13139be78440ce91ad78aa8bc5c",
    ("autocorrelation", 16000):
        "01b032abcc8483d4631bf2ea72184fd81688429f5790566ff5464c639605ff72",
    ("windowed_autocorrelation", 16000):
        "c610f2c65d1485300e8eeb7128de35393c780ce157a96fc63d40353b318ddbad",
    ("boersma", 16000):
        "5953785ec9c9a5aee950d2a96af19fdda592b9a6dde13aa61bc64a2410461e16",
    ("yin", 16000):
        "f7be3b3323ebbd59e85e0e1eb91720d541e565f4cf96c2319a89f87bb32e7ab9",
    ("pyin", 16000):
        "dbea810b7dee31f7414d91ed71c058a85f695c75799a802d837475a65a894687",
    ("swipe", 16000):
        "c6ef935b637617644d5f68e256d69160719d930deef1f869c9516ccabe264b2a",
    ("f0", 44100):
        "4c00375c0951b91bb54c29711cd12cf97060cc9714b322043ed6ee4ed8ffb207",
    ("boersma", 44100):
        "cfe94fb9f5d58c1915c1c97d35c57f247fb89bb08d98f8e09a58ee060bd4e69a",
    ("pyin", 44100):
        "ef23fef89a5d3134e12d8ebbcce0fc823aedf0b819330ddf303cf13dcbd398b4",
    ("swipe", 44100):
        "e36c6523a9ef862979c6b6d6dc98a7af6fe9be1dc65ec0b9d56b3ed90871bbe0",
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
