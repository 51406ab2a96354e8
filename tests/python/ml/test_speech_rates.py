"""Speech models and the rate of a recording: audio at a rate whose band carries no speech is
refused before any resampling, by the voice-activity functions and by embeddings alike, and so is
audio that resampling would make longer than a buffer may be; refusals are exceptions, quick even
where the address space is capped."""
import json
import subprocess
import sys

import numpy as np
import pytest
from onnx import TensorProto, helper, numpy_helper

import vonel
from vonel._native import ml

from ml_support import model_env, save_model, write_model_dir  # noqa: F401 (fixtures)


def embedding_model(directory, rate=16000):
    """A model directory: any waveform at `rate` -> rows of 4 consecutive samples."""
    shape = numpy_helper.from_array(np.array([-1, 4], np.int64), "shape")
    onnx_path = save_model([helper.make_node("Reshape", ["x", "shape"], ["emb"])],
                           [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, None])],
                           [helper.make_tensor_value_info("emb", TensorProto.FLOAT, [None, 4])],
                           directory.parent / "m.onnx", [shape])
    manifest = (f'id = "acme/emb"\nversion = "1"\n[model]\nkind = "embedding"\nfile = "m.onnx"\n'
                f"[input]\nsample_rate_hz = {rate}\n")
    return write_model_dir(directory, manifest, onnx_path)


def refusal(rate, to_hz, model):
    band = f"{rate / 2:g}"
    return (f"ml error: audio at {rate} Hz cannot carry speech for {model}: its band ends at {band} Hz, not "
            f"above the 3400 Hz that speech needs (resampled to {to_hz} Hz it would gain samples, not speech)")


# Runs every speech function on each recording under a 3 GB address-space cap and prints, for each
# call, how it ended and how long it took.
CAPPED = """
import json, resource, sys, time
import vonel
from vonel import ml
model = ml.load_model("local://" + sys.argv[1])
resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
calls = {"vad": ml.vad, "speech_segments": ml.speech_segments, "embeddings": model.embeddings}
out = []
for path in sys.argv[2:]:
    audio = vonel.load_wav(path)
    for name, call in calls.items():
        start = time.monotonic()
        try:
            call(audio)
            outcome = "answered"
        except Exception as e:
            outcome = f"{type(e).__name__}: {e}"
        out.append([audio.n_frames, audio.sample_rate, name, outcome, round(time.monotonic() - start, 3)])
print(json.dumps(out))
"""


def test_rates_that_carry_no_speech_are_refused_at_once_under_a_capped_address_space(tmp_path, make_wav):
    model = embedding_model(tmp_path / "model")
    cases = [(40_000, 1), (4_000, 1), (40_000, 100)]
    paths = [make_wav(1, 1, rate, 16, b"\x01\x00" * n) for n, rate in cases]
    # The time each call took is printed for the record; the timeout only guards against a hang.
    done = subprocess.run([sys.executable, "-c", CAPPED, str(model), *map(str, paths)], capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    results = json.loads(done.stdout)
    print(results)
    speech = {"vad": "VAD", "speech_segments": "VAD", "embeddings": 'model "acme/emb"'}
    assert [row[:4] for row in results] == [
        [n, rate, name, "RuntimeError: " + refusal(rate, 16000, speech[name])]
        for n, rate in cases for name in ["vad", "speech_segments", "embeddings"]]


@pytest.mark.parametrize("rate, model_rate, answered", [
    (6800, 16000, False),  # a band up to 3400 Hz: the top of the telephone band, not above it
    (6802, 16000, True),
    (8000, 48000, True),
    (4000, 4000, True),  # taken at its own rate: nothing is upsampled
    (2000, 4000, False),
])
def test_the_band_that_speech_needs(tmp_path, audio_of, rate, model_rate, answered):
    audio = audio_of(np.zeros(rate, np.float32), rate=rate)
    model = ml.load_model(f"local://{embedding_model(tmp_path / 'model', model_rate)}")
    calls = [(model.embeddings, model_rate, 'model "acme/emb"')]
    if model_rate == 16000:
        calls += [(ml.vad, 16000, "VAD"), (ml.speech_segments, 16000, "VAD")]
    for call, to_hz, name in calls:
        if answered:
            call(audio)
        else:
            with pytest.raises(RuntimeError) as e:
                call(audio)
            assert str(e.value) == refusal(rate, to_hz, name)


def test_audio_that_resampling_would_make_too_long_is_refused(tmp_path, audio_of):
    # once the resampler's own limit, which stops the call as a failed assertion
    model = ml.load_model(f"local://{embedding_model(tmp_path / 'model', 4_000_000_000)}")
    with pytest.raises(RuntimeError) as e:
        model.embeddings(audio_of(np.zeros(40_000, np.float32), rate=8000))
    assert str(e.value) == ('ml error: audio of 40000 samples at 8000 Hz gives more than 1073741824 samples at '
                            '4000000000 Hz for model "acme/emb"')


# Leaves the process 200 MB of address space beyond what it holds, then runs VAD on a recording
# whose resampling takes a transform of a length with a large prime factor (2 x 5000011), for which
# FFTW wants several times that room for work of its own.
TIGHT = """
import resource, sys
import vonel
from vonel import ml
audio = vonel.load_wav(sys.argv[1])
held = int(next(l.split()[1] for l in open("/proc/self/status") if l.startswith("VmSize"))) * 1024
resource.setrlimit(resource.RLIMIT_AS, (held + (200 << 20), held + (200 << 20)))
try:
    ml.vad(audio)
    print("answered")
except MemoryError:
    print("MemoryError")
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads the address space held from /proc")
def test_a_transform_without_room_is_a_memory_error_not_an_abort(tmp_path, make_wav):
    # once FFTW's own allocation failed inside the planner and aborted the process
    path = make_wav(1, 1, 8000, 16, bytes(2 * 5_000_011))
    done = subprocess.run([sys.executable, "-c", TIGHT, str(path)], capture_output=True, text=True, timeout=300)
    assert (done.returncode, done.stdout, done.stderr) == (0, "MemoryError\n", "")
