"""Type stubs of vonel.refdist, the same module as vonel._native.refdist."""
from ._native.refdist import *  # noqa: F401,F403
