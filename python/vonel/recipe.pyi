"""Type stubs of vonel.recipe, the same module as vonel._native.recipe."""
from ._native.recipe import *  # noqa: F401,F403
