"""Embeddings: models built here with the onnx package to the embedding contract, the three input
representations, the folding of the output into rows, and extraction into a dense tier of a bundle
with its processing run, all or nothing."""
import json
import os
import sqlite3

import numpy as np
import pytest
import soundfile as sf
from onnx import TensorProto, helper, numpy_helper

import vonel
from vonel._native import ml

from ml_support import model_env, save_model, write_model_dir  # noqa: F401 (fixtures)

F = TensorProto.FLOAT


def manifest(file="m.onnx", id="acme/emb", version="1.0", input_table="", extra=""):
    return (f'id = "{id}"\nversion = "{version}"\n{extra}[model]\nkind = "embedding"\n'
            f'file = "{file}"\nfile_checksum = "sha256:00ff"\n{input_table}')


def frames_model(path, width):
    """[1, n] waveform -> rows of `width` consecutive samples."""
    shape = numpy_helper.from_array(np.array([-1, width], np.int64), "shape")
    nodes = [helper.make_node("Reshape", ["x", "shape"], ["emb"])]
    return save_model(nodes, [helper.make_tensor_value_info("x", F, [1, None])],
                      [helper.make_tensor_value_info("emb", F, [None, width])], path, [shape])


def identity_model(path):
    """[1, bands, frames] -> itself (folded: one row per band)."""
    nodes = [helper.make_node("Identity", ["mel"], ["out"])]
    return save_model(nodes, [helper.make_tensor_value_info("mel", F, [1, None, None])],
                      [helper.make_tensor_value_info("out", F, [1, None, None])], path)


def constant_model(path, value, elem=F):
    """Any waveform -> the constant `value` (its shape and type), through the input."""
    c = numpy_helper.from_array(np.asarray(value), "c")
    nodes = [helper.make_node("ReduceSum", ["x"], ["s"], keepdims=0),
             helper.make_node("Mul", ["s", "zero"], ["z"])]
    zero = numpy_helper.from_array(np.array(0, np.float32), "zero")
    if elem == F:
        nodes.append(helper.make_node("Add", ["c", "z"], ["y"]))
    else:
        nodes += [helper.make_node("Cast", ["z"], ["zi"], to=elem), helper.make_node("Add", ["c", "zi"], ["y"])]
    return save_model(nodes, [helper.make_tensor_value_info("x", F, [1, None])],
                      [helper.make_tensor_value_info("y", elem, list(np.shape(value)))], path, [c, zero])


def model_dir(tmp_path, make, text=None, **kwargs):
    onnx_path = make(tmp_path / "m.onnx", **kwargs) if make else None
    return write_model_dir(tmp_path / "model", text or manifest(), onnx_path)


def load(d):
    return ml.load_model(f"local://{d}")


def test_waveform_input_is_the_mono_signal_at_the_declared_rate(tmp_path, audio_of):
    d = model_dir(tmp_path, frames_model, manifest(input_table="[input]\nsample_rate_hz = 8000\n"), width=4)
    x = np.arange(1600, dtype=np.float32) / 1600
    e = load(d).embeddings(audio_of(x, rate=8000))
    assert e.dtype == np.float64 and e.shape == (400, 4)
    np.testing.assert_array_equal(e, x.reshape(-1, 4))
    # stereo is mixed to mono; a 16 kHz recording is resampled to the 8 kHz the model declares
    stereo = np.stack([x, x], axis=1)
    np.testing.assert_array_equal(load(d).embeddings(audio_of(stereo, rate=8000, channels=2)), e)
    assert load(d).embeddings(audio_of(np.zeros(3200, np.float32), rate=16000)).shape == (400, 4)


def test_log_mel_input_is_padded_to_fixed_frames(tmp_path, audio_of):
    import librosa
    from scipy.signal import get_window

    table = '[input]\nrepresentation = "log_mel"\nfixed_frames = 3000\n'
    d = model_dir(tmp_path, identity_model, manifest(input_table=table))
    rng = np.random.default_rng(1)
    x = (0.1 * rng.standard_normal(160000)).astype(np.float32)  # 10 s at 16 kHz
    e = load(d).embeddings(audio_of(x))
    assert e.shape == (80, 3000)  # [1, 80, 3000]: one row per band
    frames = 1 + (160000 - 400) // 160
    assert np.all(e[:, frames:] == np.float32(-23.02585))
    power = np.abs(librosa.stft(x.astype(np.float64), n_fft=400, hop_length=160, center=False,
                                window=get_window("hann", 400, fftbins=False))) ** 2
    mel = librosa.filters.mel(sr=16000, n_fft=400, n_mels=80, fmin=0.0, fmax=8000.0)
    np.testing.assert_allclose(e[:, :frames], np.log(mel @ power + 1e-10), atol=2e-3)
    # without fixed_frames: the spectrogram's own length
    (tmp_path / "own").mkdir()
    d2 = model_dir(tmp_path / "own", identity_model, manifest(input_table='[input]\nrepresentation = "log_mel"\n'))
    assert load(d2).embeddings(audio_of(x)).shape == (80, frames)


def test_whisper_input_is_the_whisper_front_end(tmp_path, audio_of):
    table = '[input]\nrepresentation = "log_mel_whisper"\nfixed_frames = 300\n'
    d = model_dir(tmp_path, identity_model, manifest(input_table=table))
    a = audio_of((0.1 * np.sin(np.arange(16000) * 0.05)).astype(np.float32))
    e = load(d).embeddings(a)
    np.testing.assert_array_equal(e, vonel.log_mel_whisper(a, target_frames=300).T.astype(np.float64))


@pytest.mark.parametrize("value, expected", [
    (np.arange(6, dtype=np.float32).reshape(2, 3), np.arange(6).reshape(2, 3)),
    (np.arange(4, dtype=np.float32), np.arange(4).reshape(1, 4)),
    (np.ones((1, 2, 3), np.float32), np.ones((2, 3))),
])
def test_leading_dimensions_fold_into_rows(tmp_path, audio_of, value, expected):
    d = model_dir(tmp_path, constant_model, value=value)
    np.testing.assert_array_equal(load(d).embeddings(audio_of(np.zeros(800, np.float32))), expected)


@pytest.mark.parametrize("make, kwargs, text, samples, message", [
    (constant_model, {"value": np.float32(1.0)}, None, 800, "embedding output has no dims"),
    (constant_model, {"value": np.zeros((3, 0), np.float32)}, None, 800, "embedding output has no dims"),
    (constant_model, {"value": np.zeros((0, 3), np.float32)}, None, 800,
     "embedding output length 0 not a multiple of dims 3"),
    (constant_model, {"value": np.ones(2, np.int64), "elem": TensorProto.INT64}, None, 800,
     'output "y" holds elements of ONNX type 7, not 32-bit floats'),
    (identity_model, {}, manifest(input_table='[input]\nrepresentation = "mfcc"\n'), 800,
     'unsupported input.representation "mfcc" (expected waveform | log_mel | log_mel_whisper)'),
    (identity_model, {}, manifest(input_table='[input]\nrepresentation = "log_mel"\nfixed_frames = 10\n'), 399,
     "audio shorter than one log-mel window"),
    (None, {}, 'id = "acme/emb"\nversion = "1"\n[model]\nkind = "vad"\n', 800, 'model "acme/emb" has no local file'),
])
def test_embedding_failures(tmp_path, audio_of, make, kwargs, text, samples, message):
    d = model_dir(tmp_path, make, text, **kwargs)
    with pytest.raises(RuntimeError) as e:
        load(d).embeddings(audio_of(np.zeros(samples, np.float32)))
    assert str(e.value) == "ml error: " + message


def test_audio_that_resamples_to_fewer_than_two_samples_is_refused(tmp_path, audio_of):
    # once handed to the model as it was, 2000 samples as if at the model's 16 kHz
    d = model_dir(tmp_path, identity_model)
    with pytest.raises(RuntimeError) as e:
        load(d).embeddings(audio_of(np.zeros(2000, np.float32), rate=100_000_000))
    assert str(e.value) == ("ml error: audio too short for the model: 2000 samples at 100000000 Hz give "
                            "fewer than 2 at 16000 Hz")


def test_a_model_without_inputs_is_refused(tmp_path, audio_of):
    c = numpy_helper.from_array(np.ones(3, np.float32), "c")
    save_model([helper.make_node("Identity", ["c"], ["y"])], [], [helper.make_tensor_value_info("y", F, [3])],
               tmp_path / "m.onnx", [c])
    d = write_model_dir(tmp_path / "model", manifest(), tmp_path / "m.onnx")
    with pytest.raises(RuntimeError, match="^ml error: model declares no inputs$"):
        load(d).embeddings(audio_of(np.zeros(800, np.float32)))


def test_vad_refuses_other_kinds_but_accepts_an_empty_one(tmp_path, audio_of):
    from ml_support import bundled_silero

    a = audio_of(np.zeros(1024, np.float32))
    for kind, ok in (("VAD", False), ("embedding", False), ("", True), ("vad", True)):
        d = write_model_dir(tmp_path / (kind or "empty"),
                            f'id = "k"\nversion = "1"\n[model]\nkind = "{kind}"\nfile = "silero_vad.onnx"\n',
                            bundled_silero() / "silero_vad.onnx")
        if ok:
            assert len(load(d).vad(a)[0]) == 2
        else:
            with pytest.raises(RuntimeError, match=f'^ml error: model "k" is kind "{kind}", not vad$'):
                load(d).vad(a)


# ---- extraction into a tier ---------------------------------------------------------------------

@pytest.fixture
def project(tmp_path):
    x = (0.1 * np.sin(np.arange(32000) * 0.01)).astype(np.float32)  # 2.0 s at 16 kHz
    wav = tmp_path / "take.wav"
    sf.write(wav, x, 16000, subtype="FLOAT")
    p = vonel.new_project(tmp_path / "proj", "p")
    bundle = p.add_bundle("take", wav)
    return p, bundle, x


def snapshot(p, bundle):
    db = sqlite3.connect(p.root + "/corpus.db")
    try:
        counts = tuple(db.execute(f"SELECT count(*) FROM {t}").fetchone()[0]
                       for t in ("tier", "derived_signal", "processing_run"))
    finally:
        db.close()
    derived = os.path.join(p.root, "signals", "derived")
    files = sorted(os.path.relpath(os.path.join(r, f), derived)
                   for r, _, fs in os.walk(derived) for f in fs)
    return counts, files


def test_extract_embeddings_stores_a_tier_its_sidecar_and_its_run(tmp_path, project):
    p, bundle, x = project
    d = model_dir(tmp_path, frames_model, width=640)
    tier_id = p.extract_embeddings(bundle, f"local://{d}", "emb")
    tier = p.get_tier(tier_id)
    assert (tier.name, tier.type) == ("emb", "continuous_vector")
    np.testing.assert_array_equal(p.read_continuous_vector(tier_id), x.reshape(50, 640))
    signal = p.derived_signal(tier_id)
    assert (signal.n_frames, signal.n_dims, signal.sample_rate_hz) == (50, 640, 25.0)
    (run,) = p.processing_runs(bundle)
    assert (run.kind, run.processor_id, run.parameters, run.output_tier_ids, run.status) == (
        "ml_model", "acme/emb", '{"model_version":"1.0"}', f"[{tier_id}]", "ok")
    db = sqlite3.connect(p.root + "/corpus.db")
    assert db.execute("SELECT weights_checksum, output_signal_ids FROM processing_run").fetchone() == (
        "sha256:00ff", f"[{signal.id}]")
    db.close()


def test_extraction_failures_leave_the_project_as_it_was(tmp_path, project):
    p, bundle, _ = project
    d = model_dir(tmp_path, frames_model, width=640)
    p.extract_embeddings(bundle, f"local://{d}", "emb")
    before = snapshot(p, bundle)
    with pytest.raises(RuntimeError, match="^ml error: model \"nope\" not found"):
        p.extract_embeddings(999, "nope", "other")
    with pytest.raises(RuntimeError):  # the tier name is taken
        p.extract_embeddings(bundle, f"local://{d}", "emb")
    # the processing run cannot be recorded: tier, sidecar row and file go too
    db = sqlite3.connect(p.root + "/corpus.db")
    db.execute("CREATE TRIGGER refuse_runs BEFORE INSERT ON processing_run "
               "BEGIN SELECT RAISE(ABORT, 'runs refused'); END")
    db.commit()
    with pytest.raises(RuntimeError, match="runs refused"):
        p.extract_embeddings(bundle, f"local://{d}", "second")
    db.execute("DROP TRIGGER refuse_runs")
    db.commit()
    db.close()
    assert snapshot(p, bundle) == before
    # the sidecar cannot be written: no tier is left either
    blocker = os.path.join(p.root, "signals", "derived", f"bundle_{bundle}")
    os.rename(blocker, blocker + ".moved")
    open(blocker, "w").close()
    with pytest.raises(OSError):
        p.extract_embeddings(bundle, f"local://{d}", "third")
    os.remove(blocker)
    os.rename(blocker + ".moved", blocker)
    assert snapshot(p, bundle) == before
    assert p.get_tier(p.extract_embeddings(bundle, f"local://{d}", "second")).name == "second"
