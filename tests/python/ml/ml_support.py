"""Helpers of the model tests: the ONNX Runtime library of the onnxruntime wheel, the preinstalled
Silero VAD model, and small ONNX models built with the onnx package."""
import glob
from pathlib import Path

REPO = Path(__file__).resolve().parents[3]


def ort_library():
    import onnxruntime

    capi = Path(onnxruntime.__file__).parent / "capi"
    found = sorted(glob.glob(str(capi / "libonnxruntime.so*")) + glob.glob(str(capi / "libonnxruntime*.dylib")))
    assert found, f"no ONNX Runtime library in {capi}"
    return found[0]


def bundled_silero():
    path = REPO / "models-bundled" / "silero-vad"
    assert (path / "silero_vad.onnx").is_file(), "scripts/setup places the Silero VAD model here"
    return path


def save_model(graph_nodes, inputs, outputs, path, initializers=()):
    """Writes an ONNX model of these nodes (opset 17) to `path` and returns it."""
    import onnx
    from onnx import helper

    graph = helper.make_graph(graph_nodes, "m", inputs, outputs, initializer=list(initializers))
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, str(path))
    return path


def write_model_dir(directory, manifest, onnx_path=None):
    """A model directory: model.toml with this text, and the model file copied in."""
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    (directory / "model.toml").write_text(manifest)
    if onnx_path is not None:
        (directory / Path(onnx_path).name).write_bytes(Path(onnx_path).read_bytes())
    return directory
