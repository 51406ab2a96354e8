"""WAV headers that describe no playable signal are refused by the reader, before any analysis or
any project sees them."""
import os

import pytest

import vonel
from conftest import wav_bytes


def test_a_zero_sample_rate_is_refused_everywhere_a_wav_is_read(tmp_path):
    path = tmp_path / "rate0.wav"
    path.write_bytes(wav_bytes(1, 1, 0, 16, b"\1\0" * 400))
    message = r"^WAV decode error: Ill-formed WAVE file: sample rate is 0$"
    for read in (vonel.load_wav, vonel.probe_wav):
        with pytest.raises(ValueError, match=message):
            read(path)
    project = vonel.new_project(tmp_path / "proj", "p")
    with pytest.raises(ValueError, match=message):
        project.add_bundle("b", path)
    assert project.bundles() == []
    assert os.listdir(tmp_path / "proj" / "signals" / "original") == []
