"""Type stubs of vonel.ml, the same module as vonel._native.ml."""
from ._native.ml import *  # noqa: F401,F403
