"""Concordance bundles from Python: the recording (sample by sample), the divider tier, copied
context annotations, token selection, and the refusals, which leave no bundle, row or file behind."""
import math
import os
import re
import wave

import numpy as np
import pytest
import soundfile

from corpus_support import add_tier_with, connect, project  # noqa: F401

SOURCE = "\u27e8source\u27e9"


@pytest.fixture(autouse=True)
def private_tmpdir(tmp_path, monkeypatch):
    """The concordance's temporary recording goes to a directory of this test's own."""
    d = tmp_path / "tmp"
    d.mkdir()
    monkeypatch.setenv("TMPDIR", str(d))
    return d


def add_source(project, directory, name, seconds=2.0, rate=16000, seed=0, stereo=False):
    """A bundle of random audio: 16-bit mono, or float32 stereo."""
    rng = np.random.default_rng(seed)
    path = directory / f"{name}.wav"
    n = int(round(seconds * rate))
    if stereo:
        soundfile.write(path, rng.uniform(-0.9, 0.9, (n, 2)).astype(np.float32), rate, subtype="FLOAT")
    else:
        with wave.open(str(path), "wb") as w:
            w.setnchannels(1), w.setsampwidth(2), w.setframerate(rate)
            w.writeframes(rng.integers(-30000, 30000, n, dtype=np.int16).tobytes())
    return project.add_bundle(name, path)


def mono_of(project, bundle_id, path=None):
    """A recording mixed to mono as the concordance does: channels added in order, divided by
    their count, in 32-bit floats."""
    if path is not None:
        data, _ = soundfile.read(path, dtype="float32", always_2d=True)
    else:
        a = project.load_audio(bundle_id)
        data = a.samples.reshape(-1, a.channels)
    total = np.full(data.shape[0], -0.0, dtype=np.float32)
    for c in range(data.shape[1]):
        total = total + data[:, c]
    return total / np.float32(data.shape[1])


def pcm16(x):
    return np.trunc(np.clip(x, np.float32(-1), np.float32(1)) * np.float32(32767)).astype(np.int16)


def bundle_row(project, bundle_id):
    return next(b for b in project.bundles() if b.id == bundle_id)


def written(project, bundle_id):
    path = os.path.join(project.root, bundle_row(project, bundle_id).audio_relative_path)
    with wave.open(path, "rb") as w:
        assert (w.getnchannels(), w.getsampwidth()) == (1, 2)
        return np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16), w.getframerate(), path


def intervals(project, tier_id):
    """(start, end, label) of each interval, the times to 1e-9 s."""
    return [(round(i.start_seconds, 9), round(i.end_seconds, 9), i.label) for i in project.intervals(tier_id)]


def tier_named(project, bundle_id, name):
    return next(t for t in project.tiers(bundle_id) if t.name == name)


def labelled(project, bundle_id, name, spans, kind="interval"):
    return add_tier_with(project, bundle_id, name, kind, spans)


def test_recording_divider_and_summary(project, tmp_path, private_tmpdir):
    b1 = add_source(project, tmp_path, "b07", seed=1)
    b2 = add_source(project, tmp_path, "b08", seed=2)
    labelled(project, b1, "ph", [(1.25, 1.75, "s"), (0.1, 0.3, "t")])
    labelled(project, b2, "ph", [(0.00003, 0.5, "s")])  # starts at sample 0 (0.48 rounds down)
    s = project.build_concordance("ph", ["s"], "conc")

    # 8000 + 4000 + 8000 samples at 16 kHz
    assert (s.n_tokens, s.duration_seconds) == (2, 1.25)
    assert repr(s) == f"ConcordanceSummary(bundle_id={s.bundle_id}, n_tokens=2, duration_seconds=1.250, n_context_annotations=2)"
    samples, rate, path = written(project, s.bundle_id)
    assert rate == 16000
    expected = np.concatenate([pcm16(mono_of(project, b1)[20000:28000]), np.zeros(4000, np.int16),
                               pcm16(mono_of(project, b2)[0:8000])])
    np.testing.assert_array_equal(samples, expected)
    assert re.fullmatch(r"signals/original/vonel_concordance_\d+\.wav", bundle_row(project, s.bundle_id).audio_relative_path)
    assert os.listdir(private_tmpdir) == []

    divider = tier_named(project, s.bundle_id, SOURCE)
    assert divider.type == "interval"
    assert intervals(project, divider.id) == [(0.0, 0.5, "b07 @ 1.250s"), (0.75, 1.25, "b08 @ 0.000s")]
    # the matched intervals themselves are context too
    assert intervals(project, tier_named(project, s.bundle_id, "ph").id) == [(0.0, 0.5, "s"), (0.75, 1.24997, "s")]


def test_stereo_is_averaged_and_a_token_starts_at_the_nearest_sample(project, tmp_path):
    b = add_source(project, tmp_path, "st", stereo=True, seed=3)
    labelled(project, b, "ph", [(1.00003, 1.5, "a")])  # 16000.48 samples: starts at sample 16000
    s = project.build_concordance("ph", [], "conc")
    samples, _, _ = written(project, s.bundle_id)
    mono = mono_of(project, b, tmp_path / "st.wav")
    np.testing.assert_array_equal(samples, pcm16(mono[16000:24000]))
    assert intervals(project, tier_named(project, s.bundle_id, SOURCE).id)[0][2] == "st @ 1.000s"


@pytest.mark.parametrize("gap,expected_starts", [(0.0, [0.0, 0.5, 1.0]), (0.1, [0.0, 0.6, 1.2])])
def test_gaps(project, tmp_path, gap, expected_starts):
    b = add_source(project, tmp_path, "b")
    labelled(project, b, "ph", [(0, 0.5, "a"), (0.5, 1.0, "a"), (1.0, 1.5, "a")])
    s = project.build_concordance("ph", ["a"], "conc", gap)
    starts = [i[0] for i in intervals(project, tier_named(project, s.bundle_id, SOURCE).id)]
    assert starts == pytest.approx(expected_starts)
    assert s.duration_seconds == pytest.approx(1.5 + 2 * gap)


@pytest.mark.parametrize("labels,n_tokens", [([], 4), (["a", "c"], 2), (["zz"], 0)])
def test_which_intervals_are_tokens(project, tmp_path, labels, n_tokens):
    b1 = add_source(project, tmp_path, "b1")
    b2 = add_source(project, tmp_path, "b2")
    labelled(project, b1, "ph", [(0, 0.1, "a"), (0.2, 0.3, None), (0.4, 0.5, "b"), (0.6, 0.7, "c")])
    labelled(project, b2, "ph", [(0.1, "a")], kind="point")  # a point tier of that name is skipped
    if n_tokens:
        assert project.build_concordance("ph", labels, "conc").n_tokens == n_tokens  # [] takes unlabelled too
    else:
        with pytest.raises(RuntimeError, match=r'^corpus error: concordance: no intervals on tier "ph" matched$'):
            project.build_concordance("ph", labels, "conc")


def test_no_tier_of_that_name(project, tmp_path):
    add_source(project, tmp_path, "b1")
    with pytest.raises(RuntimeError, match=r'^corpus error: concordance: no intervals on tier "q\\"" matched$'):
        project.build_concordance('q"', [], "conc")


def test_context_annotations_are_clipped_and_shifted(project, tmp_path):
    project.set_rubric("r")
    project.set_rubric_statuses([("ok", None, 0)])
    b1 = add_source(project, tmp_path, "b1")
    b2 = add_source(project, tmp_path, "b2")
    labelled(project, b1, "ph", [(1.0, 1.5, "s")])
    labelled(project, b2, "ph", [(0.5, 1.0, "s")])
    words = project.add_tier(b1, "word", "interval")
    project.add_interval(words, 0.9, 1.2, label="w1", status="ok", note="n")  # starts 0.1 s before the token
    project.add_interval(words, 0.5, 1.0 + 5e-10, label="w0")                  # ends within 1e-9 s of its start
    project.add_interval(words, 1.4, 2.0, label="w2")
    marks = project.add_tier(b1, "mark", "point")
    for t in (1.0, 1.25, 1.5):  # at the start (copied), inside, at the end (not copied)
        project.add_point(marks, t, label=str(t))
    w2 = project.add_tier(b2, "word", "interval")  # the same (name, type) on another bundle: one tier
    project.add_interval(w2, 0.0, 2.0, label="long")
    project.add_tier(b2, SOURCE, "interval")  # a source tier of the divider's name is not copied
    project.add_tier(b2, "f0", "continuous_numeric")  # dense tiers are not copied

    s = project.build_concordance("ph", ["s"], "conc", 0.25)
    word = tier_named(project, s.bundle_id, "word")
    assert intervals(project, word.id) == [(0.0, 0.2, "w1"), (0.4, 0.5, "w2"), (0.75, 1.25, "long")]
    copied = project.intervals(word.id)[0]
    assert (copied.status, copied.note, copied.processing_run_id) == ("ok", "n", None)
    assert [(p.time_seconds, p.label) for p in project.points(tier_named(project, s.bundle_id, "mark").id)] == \
        [(0.0, "1.0"), (0.25, "1.25")]
    assert sorted(t.name for t in project.tiers(s.bundle_id)) == sorted([SOURCE, "mark", "ph", "word"])
    # ph: 2, word: 3, mark: 2
    assert s.n_context_annotations == 7


def test_mixed_sample_rates(project, tmp_path):
    b1 = add_source(project, tmp_path, "lo", rate=16000)
    b2 = add_source(project, tmp_path, "hi", rate=44100)
    labelled(project, b1, "ph", [(0, 0.1, "a")])
    labelled(project, b2, "ph", [(0, 0.1, "a")])
    with pytest.raises(RuntimeError, match=re.escape(
            "corpus error: concordance: mixed sample rates (16000 vs 44100); v1 requires a consistent rate "
            "across matched bundles")):
        project.build_concordance("ph", [], "conc")


def state(project, private_tmpdir):
    """Everything that a refused concordance must leave as it was."""
    with connect(project) as con:
        rows = [con.execute(f"SELECT COUNT(*) FROM {t}").fetchone()[0]
                for t in ("bundle", "tier", "annotation_interval", "annotation_point")]
    return rows, sorted(os.listdir(os.path.join(project.root, "signals", "original"))), os.listdir(private_tmpdir)


def no_samples(project, tmp_path):
    b = add_source(project, tmp_path, "b", seconds=1.0)
    labelled(project, b, "ph", [(0.2, 0.4, "a"), (1.5, 2.0, "a")])  # the second lies beyond the recording
    return "yields no audio samples"


def short_token(project, tmp_path):
    b = add_source(project, tmp_path, "b")
    labelled(project, b, "ph", [(0.2, 0.4, "a"), (0.5, 0.50002, "a")])  # shorter than half a sample
    return "yields no audio samples"


def context_tier_clash(project, tmp_path):
    b1 = add_source(project, tmp_path, "b1")
    b2 = add_source(project, tmp_path, "b2")
    labelled(project, b1, "ph", [(0, 0.1, "a")])
    labelled(project, b2, "ph", [(0, 0.1, "a")])
    labelled(project, b1, "ctx", [(0, 0.1, "x")])
    labelled(project, b2, "ctx", [(0.05, "x")], kind="point")
    return 'tier "ctx" exists with type Interval, expected Point'


def refused_label(project, tmp_path):
    b = add_source(project, tmp_path, "b")
    labelled(project, b, "ph", [(0, 0.1, "a"), (0.2, 0.3, "a")])
    labelled(project, b, "ctx", [(0.25, "old")], kind="point")
    project.set_rubric("r")
    project.set_controlled_vocabulary("ctx", [("new", None, 0)])
    project.set_rubric_tier("ctx", None, True)  # "old" is no longer allowed
    return "old"


def huge_gap(project, tmp_path):
    b = add_source(project, tmp_path, "b")
    labelled(project, b, "ph", [(0, 0.1, "a"), (0.2, 0.3, "a")])
    return "the limit of one recording"


@pytest.mark.parametrize("setup,gap", [(no_samples, 0.25), (short_token, 0.25), (context_tier_clash, 0.25),
                                       (refused_label, 0.25), (huge_gap, 1e9)])
def test_a_refusal_leaves_nothing_behind(project, tmp_path, private_tmpdir, setup, gap):
    message = setup(project, tmp_path)
    before = state(project, private_tmpdir)
    with pytest.raises(RuntimeError) as e:
        project.build_concordance("ph", [], "conc", gap)
    assert message in str(e.value)
    assert state(project, private_tmpdir) == before


@pytest.mark.parametrize("gap,text", [(-0.1, "-0.1"), (math.nan, "NaN"), (math.inf, "inf")])
def test_refused_gaps(project, tmp_path, gap, text):
    b = add_source(project, tmp_path, "b")
    labelled(project, b, "ph", [(0, 0.1, "a")])
    with pytest.raises(RuntimeError, match=re.escape(
            "corpus error: concordance: the gap must be a finite number of seconds, zero or more, got " + text)):
        project.build_concordance("ph", [], "conc", gap)
    assert len(project.bundles()) == 1


@pytest.mark.parametrize("make,error", [
    (lambda place: None, "No such file or directory (os error 2)"),
    (lambda place: place.write_text("x"), "Not a directory (os error 20)"),
], ids=["missing", "a file"])
def test_an_unusable_temporary_directory_fails_as_the_recording(project, tmp_path, monkeypatch, make, error):
    b = add_source(project, tmp_path, "b")
    labelled(project, b, "ph", [(0, 0.1, "a")])
    place = tmp_path / "elsewhere"
    make(place)
    monkeypatch.setenv("TMPDIR", str(place))
    with pytest.raises(ValueError, match="^" + re.escape("WAV decode error: " + error) + "$"):
        project.build_concordance("ph", [], "conc")
    assert len(project.bundles()) == 1

def test_argument_kinds(project):
    with pytest.raises(TypeError, match="argument 'labels': Can't extract `str` to `Vec`"):
        project.build_concordance("ph", "a", "conc")
    with pytest.raises(TypeError, match="argument 'gap_seconds'"):
        project.build_concordance("ph", [], "conc", None)
