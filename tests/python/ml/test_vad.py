"""Voice activity and speech segments: the preinstalled Silero VAD model against onnxruntime's own
Python API on the same windows, the window grid, the segment merger's Python side, the runtime
checks and the model contract."""
import os
import pathlib
import shutil
import sys

import numpy as np
import pytest
from onnx import TensorProto, helper

from vonel._native import ml

from ml_support import bundled_silero, model_env, save_model, speech_audio  # noqa: F401 (fixtures)


def oracle_probabilities(signal):
    """What the engine computes, step by step with onnxruntime's Python API."""
    import onnxruntime

    session = onnxruntime.InferenceSession(str(bundled_silero() / "silero_vad.onnx"),
                                           providers=["CPUExecutionProvider"])
    state = np.zeros((2, 1, 128), np.float32)
    context = np.zeros(64, np.float32)
    sr = np.array([16000], np.int64)
    probs = []
    for j in range(0, len(signal) - 511, 512):
        window = signal[j:j + 512]
        x = np.concatenate([context, window])[None, :]
        out, state = session.run(["output", "stateN"], {"input": x, "state": state, "sr": sr})
        probs.append(out.reshape(-1)[0])
        context = window[-64:]
    return np.array(probs, np.float32)


def test_probabilities_match_onnxruntime_and_segments_cover_the_speech(speech_audio):
    audio, signal, speech_start, speech_end = speech_audio
    times, probs = ml.vad(audio)
    assert times.dtype == np.float64 and probs.dtype == np.float32
    n = len(signal) // 512
    np.testing.assert_allclose(times, (np.arange(n) * 512 + 256) / 16000)
    np.testing.assert_allclose(probs, oracle_probabilities(signal), rtol=0, atol=1e-5)

    segments = ml.speech_segments(audio)
    assert segments and all(type(s) is tuple and len(s) == 2 for s in segments)
    # the speech is found, the leading and trailing second of silence is not
    assert segments[0][0] == pytest.approx(speech_start, abs=0.2)
    assert segments[-1][1] == pytest.approx(speech_end, abs=0.3)
    assert segments[0][0] > 0.7 and segments[-1][1] < len(signal) / 16000 - 0.5
    # the merger joins exactly the windows at or above the threshold
    speech = probs >= 0.5
    assert sum(1 for i in range(n) if speech[i] and (i == 0 or not speech[i - 1])) == len(segments)
    # defaults, the explicit model file and the model resolved by id agree
    explicit = str(bundled_silero() / "silero_vad.onnx")
    np.testing.assert_array_equal(ml.vad(audio, model_path=None)[1], probs)
    np.testing.assert_array_equal(ml.vad(audio, model_path=explicit)[1], probs)
    np.testing.assert_array_equal(ml.load_model("vonel/silero-vad").vad(audio)[1], probs)
    assert ml.speech_segments(audio, threshold=0.5, model_path=explicit) == segments
    # an int threshold is taken as a float; nothing reaches 1.0 exactly here
    assert ml.speech_segments(audio, threshold=1) == [] or probs.max() == 1.0


@pytest.mark.parametrize("n, rate, expected_times", [
    (1000, 16000, [0.016]),
    (1024, 16000, [0.016, 0.048]),
    (300, 8000, [0.016]),  # resampled to 600 samples first
])
def test_one_window_per_whole_512_samples(audio_of, n, rate, expected_times):
    x = (0.01 * np.sin(np.arange(n) * 0.3)).astype(np.float32)
    times, probs = ml.vad(audio_of(x, rate=rate))
    np.testing.assert_allclose(times, expected_times)
    assert len(probs) == len(expected_times) and np.all((probs >= 0) & (probs <= 1))


@pytest.mark.parametrize("n, rate, count", [
    (511, 16000, 511),
    (1000, 32000, 500),  # counted at 16 kHz
    # fewer than 2 samples at 16 kHz count as none (once the 2000 came back as if at 16 kHz)
    (2000, 100_000_000, 0),
])
def test_too_short_audio_is_refused_before_the_runtime_is_looked_at(audio_of, monkeypatch, n, rate, count):
    monkeypatch.setenv("ORT_DYLIB_PATH", "/nonexistent/libonnxruntime.so")
    with pytest.raises(RuntimeError) as e:
        ml.vad(audio_of(np.zeros(n, np.float32), rate=rate))
    assert str(e.value) == f"ml error: audio too short for VAD: {count} samples at 16000 Hz (need ≥ 512)"


def test_identical_stereo_channels_give_the_mono_result(speech_audio, audio_of):
    _, signal, _, _ = speech_audio
    stereo = np.stack([signal, signal], axis=1)
    np.testing.assert_array_equal(ml.vad(audio_of(stereo, channels=2))[1], ml.vad(audio_of(signal))[1])


def test_missing_or_wrong_runtime_library_is_an_ml_error(audio_of, monkeypatch, tmp_path):
    audio = audio_of(np.zeros(1024, np.float32))
    monkeypatch.setenv("ORT_DYLIB_PATH", str(tmp_path / "missing.so"))
    with pytest.raises(RuntimeError, match=r"^ml error: ONNX Runtime not loadable \(.*missing\.so\): .*"
                                           r"Set ORT_DYLIB_PATH to a libonnxruntime shared library"):
        ml.vad(audio)
    # a real shared library that is not the runtime
    import onnxruntime

    shim = pathlib.Path(onnxruntime.__file__).parent / "capi" / "libonnxruntime_providers_shared.so"
    monkeypatch.setenv("ORT_DYLIB_PATH", str(shim))
    with pytest.raises(RuntimeError) as e:
        ml.speech_segments(audio)
    assert str(e.value).startswith(f"ml error: the shared library at {shim} loads but does not export "
                                   "`OrtGetApiBase`, so it is not the ONNX Runtime")
    # unset: the platform's own library name, looked up by the loader, then the library of the
    # onnxruntime package that this interpreter would import; with neither, the default name fails
    monkeypatch.delenv("ORT_DYLIB_PATH")
    times, _ = ml.vad(audio)
    assert len(times) == 2
    default = "libonnxruntime.dylib" if sys.platform == "darwin" else "libonnxruntime.so"
    with monkeypatch.context() as m, pytest.raises(
            RuntimeError, match=rf"^ml error: ONNX Runtime not loadable \({default}\): "):
        m.setitem(sys.modules, "onnxruntime", None)  # the import system finds no package
        ml.vad(audio)
    not_a_library = tmp_path / "libonnxruntime.so"
    not_a_library.write_text("text")
    monkeypatch.setenv("ORT_DYLIB_PATH", str(not_a_library))
    with pytest.raises(RuntimeError, match="^ml error: ONNX Runtime not loadable"):
        ml.vad(audio)


def test_model_path_is_a_str_and_a_missing_model_file_is_the_runtime_error(audio_of, tmp_path):
    audio = audio_of(np.zeros(1024, np.float32))
    with pytest.raises(TypeError, match="^argument 'model_path': "):
        ml.vad(audio, model_path=pathlib.Path("m.onnx"))
    with pytest.raises(RuntimeError, match="^ml error: .*nope.onnx"):
        ml.vad(audio, model_path=str(tmp_path / "nope.onnx"))


def vad_like_model(path, outputs=("output", "stateN"), output_type=TensorProto.FLOAT):
    """A stand-in with the VAD contract's inputs: "output" = mean of the window, "stateN" = state."""
    f = TensorProto.FLOAT
    nodes = [helper.make_node("ReduceMean", ["input"], ["mean"], keepdims=0)]
    outs = []
    if "output" in outputs:
        if output_type == f:
            nodes.append(helper.make_node("Identity", ["mean"], ["output"]))
        else:
            nodes.append(helper.make_node("Cast", ["mean"], ["output"], to=output_type))
        outs.append(helper.make_tensor_value_info("output", output_type, []))
    if "stateN" in outputs:
        nodes.append(helper.make_node("Identity", ["state"], ["stateN"]))
        outs.append(helper.make_tensor_value_info("stateN", f, [2, 1, 128]))
    if "output" not in outputs:  # keep every input used
        nodes.append(helper.make_node("Identity", ["mean"], ["other"]))
        outs.append(helper.make_tensor_value_info("other", f, []))
    nodes.append(helper.make_node("Identity", ["sr"], ["sr_out"]))
    outs.append(helper.make_tensor_value_info("sr_out", TensorProto.INT64, [1]))
    inputs = [helper.make_tensor_value_info("input", f, [1, 576]),
              helper.make_tensor_value_info("state", f, [2, 1, 128]),
              helper.make_tensor_value_info("sr", TensorProto.INT64, [1])]
    return save_model(nodes, inputs, outs, path)


def test_any_model_of_the_contract_runs_and_its_context_carries_over(audio_of, tmp_path):
    model = str(vad_like_model(tmp_path / "mean.onnx"))
    x = np.concatenate([np.full(512, 0.5, np.float32), np.zeros(512, np.float32)])
    times, probs = ml.vad(audio_of(x), model_path=model)
    # window 1: 64 zeros of context + 512 halves; window 2: the last 64 halves + 512 zeros
    np.testing.assert_allclose(probs, [0.5 * 512 / 576, 0.5 * 64 / 576], rtol=1e-6)


@pytest.mark.parametrize("outputs, output_type, message", [
    (("output",), TensorProto.FLOAT, 'VAD model has no output named "stateN"'),
    (("stateN",), TensorProto.FLOAT, 'VAD model has no output named "output"'),
    (("output", "stateN"), TensorProto.INT64, 'output "output" holds elements of ONNX type 7'),
])
def test_models_outside_the_contract_are_refused(audio_of, tmp_path, outputs, output_type, message):
    model = str(vad_like_model(tmp_path / "m.onnx", outputs, output_type))
    with pytest.raises(RuntimeError, match="^ml error: " + message):
        ml.vad(audio_of(np.zeros(1024, np.float32)), model_path=model)
