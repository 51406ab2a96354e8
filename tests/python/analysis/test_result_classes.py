"""The two value classes of the analyses, FormantFrame and PerturbationReport: their properties in
declaration order with the docstrings users read in help(), and what every value class shares."""
import numpy as np
import pytest

import vonel

CLASSES = {
    "FormantFrame": {
        "time_seconds": "Time at the centre of the analysis frame, in seconds.",
        "frequencies": "Formant frequencies in Hz, ascending.",
        "bandwidths": "Bandwidths in Hz, co-indexed with `frequencies`.",
    },
    "PerturbationReport": {
        "n_periods": "Glottal periods the measures were computed over.",
        "jitter_local": "Jitter (local) \u2014 fraction.",
        "jitter_rap": "Jitter (rap) \u2014 fraction.",
        "jitter_ppq5": "Jitter (ppq5) \u2014 fraction.",
        "shimmer_local": "Shimmer (local) \u2014 fraction.",
        "shimmer_local_db": "Shimmer (local) \u2014 dB.",
        "shimmer_apq3": "Shimmer (apq3) \u2014 fraction.",
        "shimmer_apq5": "Shimmer (apq5) \u2014 fraction.",
        "period_std_s": "Period standard deviation (PSD) \u2014 seconds. An ABI component.",
    },
}


@pytest.fixture
def instances(audio_of):
    t = np.arange(16000) / 16000
    audio = audio_of((0.5 * np.sin(2 * np.pi * 150 * t)).astype(np.float32), 16000)
    return {"FormantFrame": vonel.formants(audio)[0], "PerturbationReport": vonel.perturbation(audio)}


@pytest.mark.parametrize("name", list(CLASSES))
def test_properties_docstrings_and_shared_traits(instances, name):
    cls = getattr(vonel, name)
    assert cls.__module__ == "vonel._native" and cls.__doc__
    assert [n for n in vars(cls) if not n.startswith("_")] == list(CLASSES[name])
    for prop, doc in CLASSES[name].items():
        assert getattr(cls, prop).__doc__ == doc
    obj = instances[name]
    assert type(obj) is cls and not hasattr(obj, "__dict__")
    assert cls.__eq__ is object.__eq__ and cls.__hash__ is object.__hash__
    assert str(obj) == repr(obj)
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(AttributeError):
        setattr(obj, next(iter(CLASSES[name])), 0)
