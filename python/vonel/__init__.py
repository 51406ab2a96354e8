"""vonel: a toolkit for speech and voice research.

The engine is the native module ``vonel._native``; this package re-exports its functions,
classes and submodules. The submodules are importable under the package's own name
(``import vonel.ml``) and are the same module objects as ``vonel._native.ml`` and the others.
"""
import sys as _sys


def _load_arrow_libraries() -> bool:
    """Loads the Parquet library (and through it Arrow) of the pyarrow package found on the path.

    The native module finds them beside the vonel package; when pyarrow is installed in another
    site directory (a virtual environment layered on another, a user install), they are loaded
    from there first, and the module links to them by their names. False when there is none.
    """
    import ctypes
    import glob
    import importlib.util
    import os

    spec = importlib.util.find_spec("pyarrow")
    for directory in (spec.submodule_search_locations or []) if spec else []:
        for pattern in ("libparquet.so.*", "libparquet.*.dylib"):
            for library in sorted(glob.glob(os.path.join(directory, pattern))):
                ctypes.CDLL(library)
                return True
    return False


try:
    from . import _native
except ImportError:
    if not _load_arrow_libraries():
        raise
    from . import _native

from ._native import *  # noqa: F401,F403,E402

__version__ = _native.version()

# vonel.live, vonel.ml, ...: the submodules under the package's name as well.
for _name, _value in vars(_native).items():
    if type(_value) is type(_sys) and _value.__name__ == f"{_native.__name__}.{_name}":
        _sys.modules[f"{__name__}.{_name}"] = _value
del _name, _value


def _public_names() -> list[str]:
    names = [n for n in dir(_native) if not n.startswith("_")]
    return names


__all__ = _public_names()
del _public_names
