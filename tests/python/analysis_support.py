"""Helpers that the analysis tests share."""
import pytest


def panic_message(call):
    """The text of the panic exception that `call` raises (it is a BaseException only)."""
    with pytest.raises(BaseException) as info:
        call()
    assert type(info.value).__name__ == "PanicException"
    assert not isinstance(info.value, Exception)
    return str(info.value)
