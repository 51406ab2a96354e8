"""vonel: a toolkit for speech and voice research.

The engine is the native module ``vonel._native``; this package re-exports its functions,
classes and submodules.
"""
from . import _native
from ._native import *  # noqa: F401,F403

__version__ = _native.version()


def _public_names():
    names = [n for n in dir(_native) if not n.startswith("_")]
    return names


__all__ = _public_names()
del _public_names
