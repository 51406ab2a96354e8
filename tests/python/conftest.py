import struct
from pathlib import Path

import pytest


def wav_bytes(fmt_tag, channels, rate, bits, data, *, block_align=None, extensible_sub=None,
              container_bits=None):
    """A RIFF/WAVE file in memory: fmt chunk (plain or extensible) and a data chunk."""
    container = container_bits or bits
    block = block_align if block_align is not None else channels * container // 8
    if extensible_sub is None:
        fmt = struct.pack("<HHIIHH", fmt_tag, channels, rate, rate * block, block, container)
    else:
        guid_tail = bytes([0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71])
        fmt = struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate * block, block, container, 22, bits, 0)
        fmt += struct.pack("<H", extensible_sub) + guid_tail
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


@pytest.fixture
def make_wav(tmp_path):
    counter = [0]

    def make(*args, **kwargs):
        counter[0] += 1
        p = tmp_path / f"f{counter[0]}.wav"
        p.write_bytes(wav_bytes(*args, **kwargs))
        return p

    return make


@pytest.fixture
def audio_of(tmp_path):
    """An Audio holding the given samples, through a float32 WAV file: a 1-D signal (interleaved
    when `channels` is above 1) or a frames x channels array."""
    import numpy as np
    import soundfile as sf
    import vonel

    counter = [0]

    def make(x, rate=16000, channels=1):
        counter[0] += 1
        path = tmp_path / f"audio{counter[0]}.wav"
        data = np.asarray(x, np.float32)
        if channels > 1 and data.ndim == 1:
            data = data.reshape(-1, channels)
        sf.write(path, data, rate, subtype="FLOAT")
        return vonel.load_wav(path)

    return make
