"""Module start-up: what is registered, in which order, with which signatures and stubs."""
import ast
import inspect
import subprocess
import sys
from pathlib import Path

import pytest

import vonel
import vonel._native as native

FUNCTIONS = [
    "version", "schema_version", "load_wav", "probe_wav", "f0", "hann", "hamming", "blackman",
    "gaussian", "kaiser", "stft", "spectrogram", "intensity", "voiced_pitch", "formants", "mfcc",
    "log_mel_whisper", "ltas", "perturbation", "hnr", "cpps", "h1_h2", "gne", "hfno", "hnr_d",
    "abi", "avqi", "new_project", "open_project",
]
CLASSES = [
    "Audio", "AudioProbe", "Bundle", "Speaker", "Session", "Tier", "Interval", "Point",
    "Reference", "Rubric", "StatusDef", "RubricTier", "VocabEntry", "LabelCheck", "Criterion",
    "Target", "Assignment", "ExportSummary", "ImportSummary", "ConcordanceSummary",
    "AgreementReport", "ProgressCounts", "AnnotatorProgress", "QaReport", "PairAgreement",
    "RubricVersion", "RubricTierSnapshot", "TierImpact", "NotebookEntry", "DerivedSignal",
    "FormantFrame", "Ltas", "PerturbationReport", "ProcessingRun", "Citation", "Calibration",
    "Instrument", "Project",
]
SUBMODULES = {
    "live": (["start_session", "list_input_devices", "default_input_device"], ["LiveSession"]),
    "recipe": (["start", "end", "list_recipes", "get", "generate_script", "script_path"], ["Recipe"]),
    "refdist": (["query", "get", "list_all", "install", "scaffold", "store_root"], ["RefDist", "Summary", "Histogram"]),
    "ml": (["vad", "speech_segments", "load_model", "install_model", "get_model"], ["Model"]),
}


def registered(module):
    """Public names in the order the start-up step added them (module dicts keep insertion order)."""
    return [n for n in vars(module) if not n.startswith("__")]


def is_ordered_subsequence(names, full):
    it = iter(full)
    return all(any(n == f for f in it) for n in names)


def test_registration_follows_the_fixed_order():
    names = registered(native)
    expected = FUNCTIONS + CLASSES + list(SUBMODULES)
    assert set(names) <= set(expected), set(names) - set(expected)
    assert is_ordered_subsequence(names, expected), names
    # the four submodules always exist, in order, after every function and class
    assert names[-4:] == list(SUBMODULES)
    for attr, (functions, classes) in SUBMODULES.items():
        sub = getattr(native, attr)
        assert sub.__name__ == f"vonel._native.{attr}"
        assert sys.modules[f"vonel._native.{attr}"] is sub
        sub_names = registered(sub)
        assert is_ordered_subsequence(sub_names, functions + classes), sub_names
        for cls in classes:
            if hasattr(sub, cls):
                assert getattr(sub, cls).__module__ == f"vonel._native.{attr}"


def test_kinds_of_registered_objects():
    for name in registered(native):
        obj = getattr(native, name)
        if name in FUNCTIONS:
            assert callable(obj) and not isinstance(obj, type)
            inspect.signature(obj)  # every function carries a text signature
            assert obj.__doc__
        elif name in CLASSES:
            assert isinstance(obj, type)
            assert obj.__module__ == "vonel._native"
            with pytest.raises(TypeError):
                type("Sub", (obj,), {})  # not subclassable


def test_submodule_import_runs_nothing_again():
    out = subprocess.run(
        [sys.executable, "-c",
         "import vonel._native as n, sys; m = sys.modules['vonel._native.recipe']; "
         "import vonel._native.recipe as r; print(r is m is n.recipe)"],
        capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "True"


def test_version_and_schema_version():
    assert vonel.version() == "0.4.0"
    assert vonel.schema_version() == 14
    assert vonel.__version__ == "0.4.0"
    for fn in (vonel.version, vonel.schema_version):
        assert str(inspect.signature(fn)) == "()"
        with pytest.raises(TypeError):
            fn(1)
        with pytest.raises(TypeError):
            fn(x=1)
    assert vonel.version.__doc__ == "Returns the underlying engine version string."


def test_package_reexports_everything():
    for name in registered(native):
        if not name.startswith("_"):
            assert getattr(vonel, name) is getattr(native, name)


def test_value_classes_have_no_constructor():
    for name in ("Audio", "AudioProbe"):
        with pytest.raises(TypeError):
            getattr(native, name)()


def _stub_tree():
    return ast.parse((Path(vonel.__file__).parent / "_native.pyi").read_text())


def _stub_param_names(fn: ast.FunctionDef):
    a = fn.args
    return ([p.arg for p in a.posonlyargs + a.args], [p.arg for p in a.kwonlyargs])


def test_stubs_match_the_module():
    tree = _stub_tree()
    stub_functions = {n.name: n for n in tree.body if isinstance(n, ast.FunctionDef)}
    stub_classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
    names = registered(native)
    assert set(stub_functions) == {n for n in names if n in FUNCTIONS}
    assert set(stub_classes) >= {n for n in names if n in CLASSES}
    for name, fn in stub_functions.items():
        sig = inspect.signature(getattr(native, name))
        positional = [p.name for p in sig.parameters.values() if p.kind is not p.KEYWORD_ONLY]
        keyword = [p.name for p in sig.parameters.values() if p.kind is p.KEYWORD_ONLY]
        assert _stub_param_names(fn) == (positional, keyword), name
    for name in (n for n in names if n in CLASSES):
        cls = getattr(native, name)
        members = {n.name for n in stub_classes[name].body if isinstance(n, ast.FunctionDef)}
        public = {n for n in vars(cls) if not n.startswith("_")}
        assert members - {"__init__"} == public, name
