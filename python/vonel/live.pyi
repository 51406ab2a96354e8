"""Type stubs of vonel.live, the same module as vonel._native.live."""
from ._native.live import *  # noqa: F401,F403
