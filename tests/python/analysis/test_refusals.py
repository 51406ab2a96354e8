"""Arguments that name nothing to compute are refused with ValueError before any work, naming the
parameter and its value, never answered with a number, an empty result or the panic exception:
one table, every analysis function whose parameters this file holds. The assertion texts that an
analysis keeps for its own preconditions (a frame or hop of 0, n_mfcc 0 ...) stay the panic
exception, in test_spectral.py."""
import math

import pytest

import vonel
from corpus_support import bundle, project  # noqa: F401
from spectral_oracles import speech_like

LONG = "x" * (1 << 20)  # a caller's text far longer than any message quotes

# (function, positional arguments after the audio or signal, keyword arguments, message)
REFUSED = [
    # hnr: a pitch range of positive finite frequencies, low below high; a positive finite hop
    ("hnr", (), {"pitch_floor_hz": 0.0}, "hnr: pitch_floor_hz must be a positive finite number, got 0"),
    ("hnr", (), {"pitch_floor_hz": -1.0}, "hnr: pitch_floor_hz must be a positive finite number, got -1"),
    ("hnr", (), {"pitch_floor_hz": math.nan}, "hnr: pitch_floor_hz must be a positive finite number, got NaN"),
    ("hnr", (), {"pitch_ceiling_hz": math.inf}, "hnr: pitch_ceiling_hz must be a positive finite number, got inf"),
    ("hnr", (), {"pitch_ceiling_hz": -1e-300}, "hnr: pitch_ceiling_hz must be a positive finite number, got -0"),
    ("hnr", (), {"pitch_floor_hz": 600.0, "pitch_ceiling_hz": 75.0},
     "hnr: pitch_floor_hz (600) must be below pitch_ceiling_hz (75)"),
    ("hnr", (), {"hop_seconds": 0.0}, "hnr: hop_seconds must be a positive finite number, got 0"),
    ("hnr", (), {"hop_seconds": -1.0}, "hnr: hop_seconds must be a positive finite number, got -1"),
    ("hnr", (), {"hop_seconds": math.nan}, "hnr: hop_seconds must be a positive finite number, got NaN"),
    ("hnr", (), {"hop_seconds": math.inf}, "hnr: hop_seconds must be a positive finite number, got inf"),
    # gne: positive widths and rate, and no more bands than are compared
    ("gne", (), {"fshift_hz": 0.0}, "gne: fshift_hz must be a positive finite number, got 0"),
    ("gne", (), {"fshift_hz": -300.0}, "gne: fshift_hz must be a positive finite number, got -300"),
    ("gne", (), {"fshift_hz": math.nan}, "gne: fshift_hz must be a positive finite number, got NaN"),
    ("gne", (), {"bandwidth_hz": 0.0}, "gne: bandwidth_hz must be a positive finite number, got 0"),
    ("gne", (), {"bandwidth_hz": -1.0}, "gne: bandwidth_hz must be a positive finite number, got -1"),
    ("gne", (), {"bandwidth_hz": math.inf}, "gne: bandwidth_hz must be a positive finite number, got inf"),
    ("gne", (), {"downsample_hz": 0}, "gne: downsample_hz must be a positive rate, got 0"),
    # 4001 bands: once over four minutes on a second of audio (3 Hz: 41 s)
    ("gne", (), {"fshift_hz": 1.0}, "gne: fshift_hz must be at least 15.686275 Hz with bands of 1000 Hz at 10000 Hz "
                                    "(at most 256 bands), got 1"),
    ("gne", (), {"fshift_hz": 3.0}, "gne: fshift_hz must be at least 15.686275 Hz with bands of 1000 Hz at 10000 Hz "
                                    "(at most 256 bands), got 3"),
    ("gne", (), {"fshift_hz": 1e-30, "bandwidth_hz": 100.0},
     "gne: fshift_hz must be at least 19.215687 Hz with bands of 100 Hz at 10000 Hz (at most 256 bands), "
     "got 0.000000000000000000000000000001"),
    # ltas: a positive finite band width no finer than the spectrum's bins; finite band edges
    ("ltas", (), {"bin_hz": 0.0}, "ltas: bin_hz must be a positive finite number, got 0"),
    ("ltas", (), {"bin_hz": -10.0}, "ltas: bin_hz must be a positive finite number, got -10"),
    ("ltas", (), {"bin_hz": math.nan}, "ltas: bin_hz must be a positive finite number, got NaN"),
    ("ltas", (), {"bin_hz": math.inf}, "ltas: bin_hz must be a positive finite number, got inf"),
    ("ltas", (), {"bin_hz": 1.0},
     "ltas: bin_hz must be at least the bin spacing of the 2048-point spectrum, 7.8125 Hz at 16000 Hz, got 1"),
    ("ltas", (), {"bin_hz": 1e-6}, "ltas: bin_hz must be at least the bin spacing of the 2048-point spectrum, "
                                   "7.8125 Hz at 16000 Hz, got 0.000001"),
    ("ltas.tilt", (math.nan, 1000.0), {}, "tilt: f_lo must be a finite frequency of at least 0 Hz, got NaN"),
    ("ltas.tilt", (0.0, math.inf), {}, "tilt: f_hi must be a finite frequency of at least 0 Hz, got inf"),
    ("ltas.slope", (0.0, 1000.0, -1.0, 5000.0), {},
     "slope: high_lo must be a finite frequency of at least 0 Hz, got -1"),
    # intensity and mfcc: a frame and hop that a grid can use (0, negatives and NaN are their
    # assertions), band edges that are frequencies
    ("intensity", (), {"frame_size_seconds": math.inf},
     "intensity: frame_size_seconds must be a finite number, got inf"),
    ("intensity", (), {"hop_seconds": math.inf}, "intensity: hop_seconds must be a finite number, got inf"),
    ("intensity", (), {"hop_seconds": 1e-30},
     "intensity: hop_seconds must be at least half a sample (0.00003125 s at 16000 Hz), "
     "got 0.000000000000000000000000000001"),
    ("intensity", (), {"frame_size_seconds": 1e-5},
     "intensity: frame_size_seconds must be at least half a sample (0.00003125 s at 16000 Hz), got 0.00001"),
    ("mfcc", (), {"frame_size_seconds": math.inf}, "mfcc: frame_size_seconds must be a finite number, got inf"),
    ("mfcc", (), {"hop_seconds": 1e-30}, "mfcc: hop_seconds must be at least half a sample (0.00003125 s at "
                                         "16000 Hz), got 0.000000000000000000000000000001"),
    ("mfcc", (), {"f_min": -100.0}, "mfcc: f_min must be a finite frequency of at least 0 Hz, got -100"),
    ("mfcc", (), {"f_max": math.inf}, "mfcc: f_max must be a finite number, got inf"),
    # sizes beyond what any buffer holds
    ("mfcc", (), {"n_mels": 2 ** 31, "n_mfcc": 13}, "n_mels: 2147483648 values exceed the limit of 1073741824"),
    ("log_mel_whisper", (), {"target_frames": 2 ** 40},
     "target_frames * hop_length: 175921860444160 values exceed the limit of 1073741824"),
    ("log_mel_whisper", (), {"n_fft": 2 ** 27, "target_frames": 1},
     "n_fft: 134217728 samples exceed the frame length limit of 67108864"),
    ("hann", (2 ** 31,), {}, "window length: 2147483648 values exceed the limit of 1073741824"),
    ("stft", (2 ** 40, 1), {}, "STFT window length: 1099511627776 values exceed the limit of 1073741824"),
    # window shapes that are no number
    ("gaussian", (16, math.nan), {}, "gaussian: sigma must be a finite number, got NaN"),
    ("kaiser", (16, math.inf), {}, "kaiser: beta must be a finite number, got inf"),
    # keyword texts, a long one quoted in part (the pitch functions' are with their trackers)
    ("formants", (), {"method": LONG},
     'unknown LPC method "' + "x" * 200 + "\" (+1048376 more bytes); expected 'autocorrelation' or 'burg'"),
]


def call(name, args, kwargs):
    audio = call.audio
    if name in ("hann", "gaussian", "kaiser"):
        return getattr(vonel, name)(*args, **kwargs)
    if name == "stft":
        return vonel.stft(audio.samples, *args, **kwargs)
    if name.startswith("ltas."):
        return getattr(vonel.ltas(audio), name[5:])(*args, **kwargs)
    return getattr(vonel, name)(audio, *args, **kwargs)


@pytest.fixture(autouse=True)
def half_a_second_of_voice(audio_of):
    call.audio = audio_of(speech_like(0.5))


@pytest.mark.parametrize("name,args,kwargs,message", REFUSED,
                         ids=[f"{r[0]}-{r[1] or ''}{r[2] if len(str(r[2])) < 60 else '(long)'}" for r in REFUSED])
def test_nonsense_arguments_are_refused(name, args, kwargs, message):
    with pytest.raises(ValueError) as info:
        call(name, args, kwargs)
    assert str(info.value) == message


def test_the_edges_of_what_is_refused_still_answer():
    # Just inside every bound: nothing that worked before moves.
    a = call.audio
    assert vonel.ltas(a, bin_hz=7.8125).levels_db.min() > -200
    assert 0 <= vonel.gne(a, fshift_hz=15.7) <= 1
    assert len(vonel.intensity(a, hop_seconds=0.5 / 16000)[0]) > 0
    assert vonel.ltas(a).tilt(5000, 1000) == 0.0   # a reversed range holds no band
    assert vonel.gaussian(5, 0.0)[0] == 0.0 and vonel.kaiser(3, -5.0).tolist() == vonel.kaiser(3, 5.0).tolist()


def test_a_long_path_is_shown_in_part(tmp_path):
    # A path of a megabyte names no file: its message shows the first 200 bytes and how many more.
    path = str(tmp_path) + "/" + LONG
    with pytest.raises(RuntimeError) as info:
        vonel.open_project(path)
    assert str(info.value) == (f"corpus error: not a vonel project (no corpus.db): {path[:200]}... "
                               f"(+{len(path) - 200} more bytes)")


LONG_TEXTS = {
    "tier type": (lambda p, b: p.add_tier(b, "t", LONG), "corpus error: unknown tier type: " + "x" * 200 + "..."),
    "status": (lambda p, b: p.add_interval(p.add_tier(b, "w", "interval"), 0, 1, status=LONG),
               'corpus error: annotation status "' + "x" * 200 + '" (+1048376 more bytes)'),
    "run kind": (lambda p, b: p.record_processing_run(b, LONG, "x"), 'invalid processing-run kind "' + "x" * 200),
    "criterion kind": (lambda p, b: p.set_criterion("c", LONG, "{}", "w"),
                       "corpus error: criterion kind must be 'structured' or 'python', got \"" + "x" * 200),
    "recipe status": (lambda p, b: vonel.recipe.end(p, 1, LONG), "recipe.end: status must be 'ok' or 'error', got"),
    "model id": (lambda p, b: vonel.ml.load_model(LONG), 'ml error: model "' + "x" * 200 + '" (+1048376 more bytes)'),
}


@pytest.mark.parametrize("case", LONG_TEXTS, ids=list(LONG_TEXTS))
def test_a_long_text_is_quoted_in_part(project, bundle, case):
    call_with, start = LONG_TEXTS[case]
    with pytest.raises(Exception) as info:
        call_with(project, bundle)
    assert str(info.value).startswith(start) and len(str(info.value)) < 400, str(info.value)[:300]
