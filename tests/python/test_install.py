"""vonel as a user installs it: a wheel built from the checkout, installed (not editable) into a
fresh virtual environment that sees the dependencies of this one. There, with the checkout's
models-bundled/ moved aside and nothing set, the package finds its own VAD model and the ONNX
Runtime of the onnxruntime package, its submodules import under the package's name, and its stubs
type-check a script that uses every submodule.

The wheel reuses the build directory that scripts/setup builds in (build/py, with the same
settings), so building it costs seconds, not a second build."""
import json
import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import vonel._native as native

REPO = Path(__file__).resolve().parents[2]
SUBMODULES = native.__registration__["submodules"]


def run(args, **kwargs):
    out = subprocess.run(args, capture_output=True, text=True, timeout=900, **kwargs)
    assert out.returncode == 0, f"{args}\n{out.stdout[-3000:]}\n{out.stderr[-3000:]}"
    return out


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    """The fresh environment's interpreter, with vonel installed from a wheel of the checkout."""
    tmp = tmp_path_factory.mktemp("install")
    run([sys.executable, "-m", "pip", "wheel", "-q", "--no-deps", "--no-build-isolation",
         f"--config-settings=build-dir={REPO / 'build' / 'py'}",
         "--config-settings=cmake.define.VONEL_BUILD_TESTS=ON", "-w", str(tmp / "wheel"), str(REPO)])
    [wheel] = (tmp / "wheel").glob("vonel-*.whl")
    env_dir = tmp / "venv"
    run([sys.executable, "-m", "venv", "--without-pip", str(env_dir)])
    python = env_dir / "bin" / "python"
    site = run([str(python), "-c", "import sysconfig; print(sysconfig.get_path('purelib'))"]).stdout.strip()
    # numpy, pyarrow, onnxruntime, mypy and pip come from this environment's site directories,
    # which the fresh one's own site directory (holding vonel) precedes
    theirs = [p for p in sys.path if p.endswith("site-packages")]
    (Path(site) / "zz_dependencies.pth").write_text("\n".join(theirs) + "\n")
    run([str(python), "-m", "pip", "install", "-q", "--no-deps", "--no-index", "--ignore-installed",
         str(wheel)])
    return python


@pytest.fixture
def without_checkout_models():
    """The checkout's models-bundled/ moved aside for the test's length."""
    bundled = REPO / "models-bundled"
    aside = REPO / "models-bundled.moved-aside"
    bundled.rename(aside)
    try:
        yield
    finally:
        if bundled.exists():
            shutil.rmtree(aside)
        else:
            aside.rename(bundled)


def user_env(tmp_path):
    env = {k: v for k, v in os.environ.items()
           if k not in ("ORT_DYLIB_PATH", "VONEL_MODELS_BUNDLED", "PYTHONPATH", "XDG_DATA_HOME")}
    env["HOME"] = str(tmp_path)  # an empty per-user model store
    return env


def test_the_installed_package_finds_its_model_and_the_runtime(venv, without_checkout_models,
                                                               tmp_path):
    code = textwrap.dedent("""
        import json, os
        import numpy as np
        import soundfile as sf
        import vonel.ml
        t = np.arange(48000) / 16000
        speechlike = 0.3 * np.sin(2 * np.pi * 150 * t) * (1 + np.sin(2 * np.pi * 4 * t))
        sf.write("a.wav", speechlike.astype(np.float32), 16000, subtype="FLOAT")
        times, probs = vonel.ml.vad(vonel.load_wav("a.wav"))
        model = vonel.ml.load_model("vonel/silero-vad")
        package = os.path.dirname(vonel.__file__)
        print(json.dumps({"package": package, "windows": len(times), "probs": probs.tolist(),
                          "model": [model.id, model.kind, model.license],
                          "files": sorted(os.listdir(os.path.join(package, "models-bundled", "silero-vad")))}))
    """)
    out = run([str(venv), "-c", code], env=user_env(tmp_path), cwd=tmp_path)
    got = json.loads(out.stdout)
    assert Path(got["package"]).is_relative_to(venv.parent.parent)  # the installed copy, not the checkout
    assert got["windows"] == 48000 // 512 and all(0 <= p <= 1 for p in got["probs"])
    assert got["model"] == ["vonel/silero-vad", "vad", "MIT"]
    assert got["files"] == ["LICENSE", "model.toml", "silero_vad.onnx"]


def test_every_submodule_imports_and_type_checks(venv, tmp_path):
    lines = ["import vonel"]
    for sub, (functions, classes) in SUBMODULES.items():
        lines.append(f"import vonel.{sub}")
        lines.append(f"from vonel.{sub} import {', '.join(classes)}")
        lines += [f"{sub}_{name} = vonel.{sub}.{name}" for name in functions]
        lines.append(f"assert vonel.{sub} is vonel._native.{sub}")
    lines += [
        "def segments(audio: vonel.Audio) -> list[tuple[float, float]]:",
        "    return vonel.ml.speech_segments(audio, threshold=0.5)",
        "model: Model | None = vonel.ml.get_model('vonel/silero-vad', '1')",
    ]
    script = tmp_path / "uses_every_submodule.py"
    script.write_text("\n".join(lines) + "\n")
    run([str(venv), str(script)], env=user_env(tmp_path), cwd=tmp_path)
    out = run([str(venv), "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull,
               str(script)], env=user_env(tmp_path), cwd=tmp_path)
    assert out.stdout.startswith("Success: no issues found"), out.stdout
