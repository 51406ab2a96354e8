"""The model store and model resolution: installing, looking up by version, the latest version,
store ids with the preinstalled fallback, local:// directories and files, and the Model class."""
import os
import shutil

import pytest

from vonel._native import ml

from ml_support import bundled_silero, model_env, user_store, write_model_dir  # noqa: F401 (fixtures)


def manifest(id="acme/enc", version="1.0", extra=""):
    return f'id = "{id}"\nversion = "{version}"\n{extra}'


def test_install_then_get_and_resolve(tmp_path, user_store):
    src = write_model_dir(tmp_path / "src", manifest(extra='title = "Encoder"\nlicense = "MIT"\n'
                                                       '[model]\nkind = "embedding"\nfile = "w.onnx"\n'
                                                       'file_checksum = "sha256:ab"\n'))
    (src / "w.onnx").write_bytes(b"weights")
    m = ml.install_model(str(src))
    assert (m.id, m.version, m.kind, m.title, m.license, m.weights_checksum) == (
        "acme/enc", "1.0", "embedding", "Encoder", "MIT", "sha256:ab")
    installed = user_store / "acme" / "enc" / "1.0"
    assert sorted(os.listdir(installed)) == ["model.toml", "w.onnx"]
    assert repr(ml.get_model("acme/enc", "1.0")) == 'Model(id="acme/enc", version="1.0", kind="embedding")'
    assert ml.get_model("acme/enc", "2.0") is None
    assert ml.load_model("acme/enc").version == "1.0"
    assert ml.load_model("acme/enc@1.0").id == "acme/enc"
    with pytest.raises(RuntimeError, match=r'^ml error: model "acme/enc@2.0" not found in the store or bundled set$'):
        ml.load_model("acme/enc@2.0")


def test_explicit_root_is_used_unchanged_and_created_only_by_install(tmp_path, user_store):
    root = tmp_path / "empty-store"
    assert ml.get_model("x", "1.0", root=str(root)) is None
    assert not root.exists() and not user_store.exists()
    src = write_model_dir(tmp_path / "src", manifest("x"))
    assert ml.install_model(str(src), root=str(root)).id == "x"
    assert (root / "x" / "1.0" / "model.toml").is_file()
    assert ml.get_model("x", "1.0", root=str(root)).version == "1.0"
    with pytest.raises(TypeError, match="^argument 'root': "):
        ml.get_model("x", "1.0", root=root)


def test_latest_version_is_chosen_by_numeric_components(tmp_path):
    for v in ("0.9.0", "0.10.0", "0.2.0"):
        ml.install_model(str(write_model_dir(tmp_path / v, manifest("m", v))))
    assert ml.load_model("m").version == "0.10.0"


def test_a_broken_greatest_version_is_not_found_and_smaller_ones_are_not_tried(tmp_path, user_store, monkeypatch):
    for v in ("1.0", "2.0"):
        ml.install_model(str(write_model_dir(tmp_path / v, manifest("vonel/silero-vad", v))))
    assert ml.load_model("vonel/silero-vad").version == "2.0"
    (user_store / "vonel" / "silero-vad" / "2.0" / "model.toml").write_text("id = ")
    monkeypatch.setenv("VONEL_MODELS_BUNDLED", str(bundled_silero().parent))
    # a "vonel/" id falls back to the preinstalled model, whatever version was asked for
    bundled = ml.load_model("vonel/silero-vad")
    assert bundled.kind == "vad" and bundled.version not in ("1.0", "2.0")
    assert ml.load_model("vonel/silero-vad@v9").version == bundled.version
    assert ml.load_model("vonel/silero-vad@1.0").version == "1.0"
    for v in ("1.0", "2.0"):
        ml.install_model(str(write_model_dir(tmp_path / "o" / v, manifest("other", v))))
    (user_store / "other" / "2.0" / "model.toml").unlink()
    with pytest.raises(RuntimeError, match='^ml error: model "other" not found'):
        ml.load_model("other")


def test_store_id_splits_at_the_first_at_sign(tmp_path):
    ml.install_model(str(write_model_dir(tmp_path / "s", manifest("a", "b@c"))))
    assert ml.load_model("a@b@c").version == "b@c"


def test_installing_skips_subdirectories_and_links_and_keeps_extra_files(tmp_path, user_store):
    src = write_model_dir(tmp_path / "src", manifest())
    (src / "w.onnx").write_bytes(b"one")
    (src / "sub").mkdir()
    (src / "sub" / "f").write_text("x")
    (src / "link").symlink_to(src / "w.onnx")
    ml.install_model(str(src))
    target = user_store / "acme" / "enc" / "1.0"
    assert sorted(os.listdir(target)) == ["model.toml", "w.onnx"]
    (src / "w.onnx").write_bytes(b"two")
    (src / "only-first").unlink(missing_ok=True)
    (target / "extra").write_text("kept")
    ml.install_model(str(src))
    assert (target / "w.onnx").read_bytes() == b"two" and (target / "extra").read_text() == "kept"


def test_installing_a_store_directory_onto_itself_leaves_its_files_intact(tmp_path, user_store):
    src = write_model_dir(tmp_path / "src", manifest())
    (src / "w.onnx").write_bytes(b"weights" * 1000)
    ml.install_model(str(src))
    target = user_store / "acme" / "enc" / "1.0"
    before = {n: (target / n).read_bytes() for n in os.listdir(target)}
    assert ml.install_model(str(target)).version == "1.0"
    # also through another path to the same directory
    (tmp_path / "alias").symlink_to(target)
    ml.install_model(str(tmp_path / "alias"))
    assert {n: (target / n).read_bytes() for n in os.listdir(target)} == before


@pytest.mark.parametrize("id, version", [
    ("../escape", "1.0"), ("a", ".."), ("/abs/path", "1.0"), ("a", ""), ("a//b", "1"),
    ("a", "1/../../x"),
])
def test_ids_and_versions_that_would_leave_the_store_are_refused(tmp_path, user_store, id, version):
    src = write_model_dir(tmp_path / "src", manifest(id, version))
    with pytest.raises(RuntimeError, match="^ml error: model id .* cannot be installed"):
        ml.install_model(str(src))
    assert not any(p.name == "model.toml" for p in tmp_path.rglob("*") if "src" not in p.parts)
    # lookups with such parts find nothing rather than reading outside the store
    assert ml.get_model(id, version) is None


def test_unsafe_store_ids_resolve_to_nothing(tmp_path, monkeypatch):
    outside = write_model_dir(tmp_path / "outside" / "9", manifest("x", "9"))
    monkeypatch.setenv("VONEL_MODELS_BUNDLED", str(tmp_path / "bundled"))
    (tmp_path / "bundled").mkdir()
    for bad in (f"../../../../../../..{outside.parent}@9", "vonel/../outside@9", "vonel/"):
        with pytest.raises(RuntimeError, match="^ml error: model .* not found in the store or bundled set$"):
            ml.load_model(bad)


@pytest.mark.parametrize("text, message", [
    ("", "invalid model.toml: TOML parse error at line 1, column 1"),
    ('id = "x"\n', "missing field `version`"),
    ('id = "x"\nversion = "1"\n[input]\nsample_rate_hz = 16000.0\n',
     "invalid type: floating point `16000.0`, expected u32"),
])
def test_bad_manifests_are_reported_on_install_and_local_resolution(tmp_path, text, message):
    src = write_model_dir(tmp_path / "src", text)
    for call in (lambda: ml.install_model(str(src)), lambda: ml.load_model(f"local://{src}")):
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value).startswith("ml error: invalid model.toml: TOML parse error at line ")
        assert message in str(e.value)
    missing = tmp_path / "empty"
    missing.mkdir()
    with pytest.raises(RuntimeError, match=f"^ml error: cannot read {missing}/model.toml: "):
        ml.install_model(str(missing))


def test_local_ids(tmp_path):
    d = write_model_dir(tmp_path / "dir", manifest("acme/local", "3"))
    m = ml.load_model(f"local://{d}")
    assert (m.id, m.version) == ("acme/local", "3")
    f = tmp_path / "vad.onnx"
    shutil.copy(bundled_silero() / "silero_vad.onnx", f)
    bare = ml.load_model(f"local://{f}")
    assert (bare.id, bare.version, bare.kind, bare.title, bare.license, bare.weights_checksum) == (
        "local:vad.onnx", "0.0.0", "", "", None, None)
    with pytest.raises(RuntimeError, match=f"^ml error: local model path does not exist: {tmp_path}/nope$"):
        ml.load_model(f"local://{tmp_path}/nope")


def test_repr_escapes_the_id(tmp_path):
    src = write_model_dir(tmp_path / "src", 'id = "we\\"ird"\nversion = "1"\n')
    m = ml.load_model(f"local://{src}")
    assert repr(m) == 'Model(id="we\\"ird", version="1", kind="")'


def test_preinstalled_set_is_searched_in_order(monkeypatch, tmp_path):
    # VONEL_MODELS_BUNDLED first; a candidate without the name is passed over
    own = write_model_dir(tmp_path / "mine" / "silero-vad", manifest("vonel/silero-vad", "mine"))
    monkeypatch.setenv("VONEL_MODELS_BUNDLED", str(own.parent))
    assert ml.load_model("vonel/silero-vad").version == "mine"
    monkeypatch.setenv("VONEL_MODELS_BUNDLED", str(tmp_path / "absent"))
    assert ml.load_model("vonel/silero-vad").kind == "vad"  # the source tree's copy
    with pytest.raises(RuntimeError, match='^ml error: model "vonel/none" not found in the store or bundled set$'):
        ml.load_model("vonel/none")
