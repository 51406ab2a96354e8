"""Arrays are read in place and never cast: one whose bytes are not in the machine's order is
refused like any other wrong dtype, wherever a float32 vector is taken."""
import numpy as np
import pytest

import vonel

SWAPPED = np.dtype(np.float32).newbyteorder()


@pytest.mark.parametrize("call", [
    lambda x: vonel.spectrogram(x, 256, 128),
    lambda x: vonel.stft(x, 256, 128),
    lambda x: vonel.spectrogram(np.ones(1024, dtype=np.float32), 256, 128, window=x[:256]),
], ids=["spectrogram", "stft", "window"])
def test_float32_in_the_other_byte_order_is_refused(call):
    x = np.sin(np.arange(1024, dtype=np.float32) / 7).astype(SWAPPED)
    assert np.array_equal(x, np.sin(np.arange(1024, dtype=np.float32) / 7))  # same values
    with pytest.raises(TypeError, match=r"expected a 1-D float32 array, got a 1-D array of dtype [<>]f4$"):
        call(x)
