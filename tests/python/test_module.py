"""Module start-up: what is registered, in which order, with which signatures and stubs."""
import ast
import inspect
import subprocess
import sys
import types
from pathlib import Path

import numpy as np
import pytest
import soundfile

import vonel
import vonel._native as native

# The registration lists, as the module declares them.
FUNCTIONS = list(native.__registration__["functions"])
CLASSES = list(native.__registration__["classes"])
SUBMODULES = {attr: (list(f), list(c)) for attr, (f, c) in native.__registration__["submodules"].items()}


def registered(module):
    """Public names in the order the start-up step added them (module dicts keep insertion order)."""
    return [n for n in vars(module) if not n.startswith("__")]


def is_ordered_subsequence(names, full):
    it = iter(full)
    return all(any(n == f for f in it) for n in names)


def test_registration_follows_the_fixed_order():
    # the full lists; what is not built yet is missing from the module, in place
    assert len(FUNCTIONS) == len(set(FUNCTIONS)) == 29 and len(CLASSES) == len(set(CLASSES)) == 38
    names = registered(native)
    expected = FUNCTIONS + CLASSES + list(SUBMODULES)
    assert set(names) <= set(expected), set(names) - set(expected)
    assert is_ordered_subsequence(names, expected), names
    assert native.__doc__ and "\n\n" not in native.__doc__.strip()  # one paragraph
    # the four submodules always exist, in order, after every function and class
    assert names[-4:] == list(SUBMODULES)
    for attr, (functions, classes) in SUBMODULES.items():
        sub = getattr(native, attr)
        assert sub.__name__ == f"vonel._native.{attr}"
        assert sys.modules[f"vonel._native.{attr}"] is sub
        assert sub.__doc__ is None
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


class _Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


class _Float:
    def __float__(self):
        return 2.0


KIND_REFUSALS = [
    # size: an int or __index__, 0 to 2**64 - 1; floats refused; range errors pass unchanged
    (lambda: native.hann(-1), OverflowError, None),
    (lambda: native.hann(2 ** 64), OverflowError, None),
    (lambda: native.hann(2.0), TypeError, "argument 'n': "),
    (lambda: native.hann("3"), TypeError, "argument 'n': "),
    (lambda: native.hann(None), TypeError, "argument 'n': "),
    # analysis float: a float, an int, __float__ or __index__; nothing else, None included
    (lambda: native.gaussian(5, "2"), TypeError, "argument 'sigma': "),
    (lambda: native.gaussian(5, None), TypeError, "argument 'sigma': "),
    (lambda: native.kaiser(5, [1.0]), TypeError, "argument 'beta': "),
    # path: str or os.PathLike giving a str; bytes refused
    (lambda: native.probe_wav(b"x.wav"), TypeError, "argument 'path': "),
    (lambda: native.probe_wav(3), TypeError, "argument 'path': "),
    # matching errors come before any conversion
    (lambda: native.gaussian(5), TypeError, "gaussian() missing 1 required positional argument: 'sigma'"),
    (lambda: native.gaussian(5, 2.0, n=5), TypeError, "gaussian() got multiple values for argument 'n'"),
    (lambda: native.hann(2.0, 3), TypeError, "hann() takes 1 positional argument but 2 were given"),
]


@pytest.mark.parametrize("call,error,message", KIND_REFUSALS)
def test_argument_kinds_refuse_with_their_errors(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error
    if message is not None:
        assert str(info.value).startswith(message), str(info.value)


def test_argument_kinds_accept_what_python_would():
    assert native.hann(np.int64(4)).tolist() == native.hann(_Index(4)).tolist() == native.hann(n=4).tolist()
    assert native.hann(True).tolist() == [1.0]  # bool is an int
    two = native.gaussian(5, 2.0).tolist()
    assert native.gaussian(5, 2).tolist() == native.gaussian(5, _Float()).tolist() == two
    assert native.gaussian(5, _Index(2)).tolist() == native.gaussian(5, np.float32(2)).tolist() == two


def test_none_only_for_optional_parameters(tmp_path):
    path = tmp_path / "a.wav"
    soundfile.write(path, np.sin(np.arange(8000) / 7.0).astype(np.float32), 8000, subtype="FLOAT")
    a = native.load_wav(path)
    with pytest.raises(TypeError, match="^argument 'hop_seconds': "):
        native.intensity(a, hop_seconds=None)
    with pytest.raises(TypeError, match="^argument 'n_mels': "):
        native.mfcc(a, n_mels=None)
    np.testing.assert_array_equal(native.mfcc(a, f_max=None), native.mfcc(a))
    x = np.ones(64, dtype=np.float32)
    np.testing.assert_array_equal(native.stft(x, 16, 8, window=None), native.stft(x, 16, 8))


STUBS = Path(vonel.__file__).parent / "_native"


def _stub_tree(module="__init__"):
    return ast.parse((STUBS / f"{module}.pyi").read_text())


def _stub_param_names(fn: ast.FunctionDef):
    a = fn.args
    return ([p.arg for p in a.posonlyargs + a.args], [p.arg for p in a.kwonlyargs])


def _stub_defaults(fn: ast.FunctionDef):
    """{parameter: default} of a stub function, the defaults read as Python literals."""
    a = fn.args
    positional = a.posonlyargs + a.args
    pairs = list(zip(positional[len(positional) - len(a.defaults):], a.defaults))
    pairs += [(p, d) for p, d in zip(a.kwonlyargs, a.kw_defaults) if d is not None]
    return {p.arg: ast.literal_eval(d) for p, d in pairs}


def _signature_names(fn):
    sig = inspect.signature(fn)
    positional = [p.name for p in sig.parameters.values() if p.kind is not p.KEYWORD_ONLY]
    keyword = [p.name for p in sig.parameters.values() if p.kind is p.KEYWORD_ONLY]
    return positional, keyword


def _signature_defaults(fn):
    return {p.name: p.default for p in inspect.signature(fn).parameters.values()
            if p.default is not p.empty}


def _check_signature(stub: ast.FunctionDef, fn, what, drop_self=False):
    positional, keyword = _stub_param_names(stub)
    assert (positional[drop_self:], keyword) == _signature_names(fn), what
    assert _stub_defaults(stub) == _signature_defaults(fn), what


def _check_doc(stub, obj, what):
    # The stubs carry each docstring, so an editor shows what help() shows; no function, method,
    # class or property goes without one.
    assert obj.__doc__, f"{what}: no docstring"
    expected = inspect.cleandoc(obj.__doc__)
    assert ast.get_docstring(stub) == expected, f"{what}: docstring"


def _is_property(fn: ast.FunctionDef):
    return any(isinstance(d, ast.Name) and d.id == "property" for d in fn.decorator_list)


def _check_stubs(module, tree, functions, classes, submodules=()):
    stub_functions = {n.name: n for n in tree.body if isinstance(n, ast.FunctionDef)}
    stub_classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
    names = registered(module)
    assert set(stub_functions) == {n for n in names if n in functions}
    assert set(stub_classes) == {n for n in names if n in classes}
    for name, fn in stub_functions.items():
        _check_signature(fn, getattr(module, name), name)
        _check_doc(fn, getattr(module, name), name)
    for name in stub_classes:
        cls = getattr(module, name)
        _check_doc(stub_classes[name], cls, name)
        members = {n.name: n for n in stub_classes[name].body if isinstance(n, ast.FunctionDef)}
        public = {n for n in vars(cls) if not n.startswith("_")}
        assert set(members) - {"__init__"} == public, name
        for member, fn in members.items():
            if member == "__init__":
                _check_signature(fn, cls, f"{name}()", drop_self=True)  # the constructor
                continue
            is_property = isinstance(vars(cls)[member], types.GetSetDescriptorType)
            assert _is_property(fn) == is_property, f"{name}.{member}: property or method"
            _check_doc(fn, vars(cls)[member], f"{name}.{member}")
            if not is_property:
                _check_signature(fn, getattr(cls, member), f"{name}.{member}")
    if not submodules:
        return
    # the submodule attributes, declared or imported
    stub_submodules = {n.target.id for n in tree.body
                       if isinstance(n, ast.AnnAssign) and isinstance(n.target, ast.Name)}
    stub_submodules |= {a.asname or a.name for n in tree.body
                        if isinstance(n, ast.ImportFrom) and n.module is None for a in n.names}
    assert stub_submodules == {n for n in names if n in submodules}


def test_stubs_match_the_module():
    assert (STUBS.parent / "py.typed").is_file()
    _check_stubs(native, _stub_tree(), FUNCTIONS, CLASSES, SUBMODULES)
    for attr, (functions, classes) in SUBMODULES.items():
        if (STUBS / f"{attr}.pyi").exists():
            _check_stubs(getattr(native, attr), _stub_tree(attr), functions, classes)
        else:
            assert not registered(getattr(native, attr)), f"{attr} has no stub file"


def test_committed_stubs_are_the_printed_ones():
    # The stubs are printed from the registry (scripts/dev/gen_stubs.py writes them): a changed
    # declaration with stale stubs fails here.
    source = Path(__file__).resolve().parents[2] / "python" / "vonel" / "_native"
    printed = native.__stubs__()
    assert set(printed) == {p.stem for p in source.glob("*.pyi")}
    for stem, text in printed.items():
        assert (source / f"{stem}.pyi").read_text() == text, (
            f"{stem}.pyi differs from the registry; run scripts/dev/gen_stubs.py")
