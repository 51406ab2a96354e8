"""Bundles, speakers, sessions and instruments from Python: the files a bundle brings into the
project, the rows behind every method, the refusals that must leave nothing behind, and the
read-only value classes with their exact reprs."""
import math
import os
import re
import sqlite3
import struct
import subprocess
import sys
import threading

import numpy as np
import pytest
import soundfile as sf

import vonel
from vonel import Calibration

FK_FAILED = "corpus database error: FOREIGN KEY constraint failed"
NO_ROWS = "corpus database error: Query returned no rows"
STAMP = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z")


@pytest.fixture
def project(tmp_path):
    return vonel.new_project(tmp_path / "proj", "entities")


@pytest.fixture
def db(project):
    con = sqlite3.connect(os.path.join(project.root, "corpus.db"), isolation_level=None)
    yield con
    con.close()


def write_wav(path, frames=1000, channels=1, rate=16000, subtype="PCM_16", seed=3):
    path.parent.mkdir(parents=True, exist_ok=True)
    data = np.random.default_rng(seed).uniform(-0.9, 0.9, size=(frames, channels))
    sf.write(path, data, rate, subtype=subtype)
    return path


def originals(project):
    return sorted(os.listdir(os.path.join(project.root, "signals", "original")))


def one(db, sql, *params):
    return db.execute(sql, params).fetchone()[0]


# ---- bundles ----------------------------------------------------------------------------------

@pytest.mark.parametrize("subtype,channels,rate", [
    ("PCM_16", 2, 44100), ("PCM_24", 1, 8000), ("PCM_32", 3, 22050), ("FLOAT", 2, 48000)])
def test_add_bundle_copies_the_file_and_records_its_header(project, tmp_path, subtype, channels, rate):
    src = write_wav(tmp_path / "in" / "take1.wav", frames=1000, channels=channels, rate=rate, subtype=subtype)
    bid = project.add_bundle("take one", src)
    [b] = project.bundles()
    assert (b.id, b.name, b.audio_relative_path) == (bid, "take one", "signals/original/take1.wav")
    assert (b.sample_rate, b.channels, b.n_frames) == (rate, channels, 1000)
    assert (b.session_id, b.speaker_id, b.extra) == (None, None, None)
    copied = os.path.join(project.root, "signals", "original", "take1.wav")
    assert open(copied, "rb").read() == src.read_bytes()
    loaded, direct = project.load_audio(bid), vonel.load_wav(src)
    assert (loaded.sample_rate, loaded.channels) == (rate, channels)
    np.testing.assert_array_equal(loaded.samples, direct.samples)


def test_add_bundle_stores_links_and_extra_as_given(project, tmp_path, db):
    spk = project.add_speaker("s")
    ses = project.add_session("x")
    extra = '{ "b": 1,  "a": [2] }'
    bid = project.add_bundle("n", write_wav(tmp_path / "a.wav"), session_id=ses, speaker_id=spk, extra=extra)
    [b] = project.bundles()
    assert (b.id, b.session_id, b.speaker_id, b.extra) == (bid, ses, spk, extra)
    assert one(db, "SELECT extra FROM bundle WHERE id = ?", bid) == extra


def test_file_names_are_kept_and_may_repeat_only_as_bundle_names(project, tmp_path):
    first = project.add_bundle("same", write_wav(tmp_path / "a" / "take 1 é日.wav"))
    second = project.add_bundle("same", write_wav(tmp_path / "a" / "take2.wav"))
    assert originals(project) == ["take 1 é日.wav", "take2.wav"]
    assert [b.name for b in project.bundles()] == ["same", "same"]
    assert project.load_audio(first).n_frames == 1000
    # Another file of the same name, from another directory, would land on the same copy.
    with pytest.raises(RuntimeError) as e:
        project.add_bundle("other", write_wav(tmp_path / "b" / "take2.wav", frames=10))
    dest = os.path.join(project.root, "signals/original/take2.wav")
    assert str(e.value) == f"corpus error: destination already exists: {dest}"
    assert [b.id for b in project.bundles()] == [first, second]
    assert project.load_audio(second).n_frames == 1000  # the first copy is untouched


def refusals(tmp_path):
    bad = tmp_path / "bad.wav"
    bad.write_bytes(b"not a wav file at all")
    eight = tmp_path / "eight.wav"
    sf.write(eight, np.zeros(10), 8000, subtype="PCM_U8")
    good = write_wav(tmp_path / "good.wav")
    return [
        ((("n", bad), {}), ValueError, "WAV decode error: Ill-formed WAVE file: no RIFF tag found"),
        ((("n", tmp_path / "missing.wav"), {}), ValueError, "WAV decode error: No such file or directory (os error 2)"),
        ((("n", tmp_path), {}), ValueError, "WAV decode error: "),
        ((("n", eight), {}), ValueError, "unsupported audio format: Int 8-bit"),
        (((b"n", good), {}), TypeError, "argument 'name': "),
        (((None, good), {}), TypeError, "argument 'name': "),
        ((("n", os.fsencode(good)), {}), TypeError, "argument 'source_audio_path': "),
        # The system calls would read the path only up to the NUL, i.e. good.wav itself.
        ((("n", f"{good}\0.wav"), {}), ValueError, "argument 'source_audio_path': embedded null byte"),
        ((("n", good), {"session_id": "1"}), TypeError, "argument 'session_id': "),
        ((("n", good), {"extra": {}}), TypeError, "argument 'extra': "),
        ((("n", good), {"session_id": 999}), RuntimeError, FK_FAILED),
        ((("n", good), {"speaker_id": 999}), RuntimeError, FK_FAILED),
    ]


def test_refused_bundles_leave_no_row_and_no_file(project, tmp_path, db):
    for (args, kwargs), exc, message in refusals(tmp_path):
        with pytest.raises(exc) as e:
            project.add_bundle(*args, **kwargs)
        assert str(e.value).startswith(message), (args, kwargs, str(e.value))
        assert project.bundles() == [] and originals(project) == [], (args, kwargs)
    assert one(db, "SELECT COUNT(*) FROM audit_log WHERE table_name = 'bundle'") == 0
    # A refused insert does not block the next attempt with the same file.
    bid = project.add_bundle("n", tmp_path / "good.wav", speaker_id=project.add_speaker("s"))
    assert [b.id for b in project.bundles()] == [bid] and originals(project) == ["good.wav"]


SHORT_FILE_CLAIMING_GIGABYTES = """
import resource, sys, vonel
p = vonel.new_project(sys.argv[1], "n")
vm = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmSize:")) * 1024
resource.setrlimit(resource.RLIMIT_AS, (vm + (512 << 20), resource.RLIM_INFINITY))
try:
    p.add_bundle("n", sys.argv[2])
except BaseException as e:
    print(type(e).__name__, e)
print(p.bundles())
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="caps the address space through /proc")
def test_a_short_file_claiming_gigabytes_is_a_decode_error(tmp_path):
    # 16-bit samples, and a data chunk that declares 4 GiB but holds 8 bytes. The memory a
    # process may map is capped at what it uses plus 512 MiB, far less than the samples claimed.
    fmt = struct.pack("<HHIIHH", 1, 1, 16000, 32000, 2, 16)
    body = b"WAVEfmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", 0xFFFFFFFE) + bytes(8)
    src = tmp_path / "short.wav"
    src.write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)
    out = subprocess.run([sys.executable, "-c", SHORT_FILE_CLAIMING_GIGABYTES, tmp_path / "p", src],
                         capture_output=True, text=True, timeout=60)
    assert out.stdout == "ValueError WAV decode error: Ill-formed WAVE file: Failed to read enough bytes.\n[]\n", out.stderr
    assert os.listdir(tmp_path / "p" / "signals" / "original") == []


def _hostile_wavs():
    from conftest import wav_bytes

    stereo = wav_bytes(1, 2, 8000, 16, bytes(range(8)))  # two frames; the data chunk ends the file

    def data_length(b, n):  # the same file with its data chunk's length field set to n
        at = b.index(b"data") + 4
        return b[:at] + struct.pack("<I", n) + b[at + 4:]

    short = "WAV decode error: Ill-formed WAVE file: Failed to read enough bytes."
    return [
        ("whole", stereo, (8000, 2, 2)),
        ("data-past-the-end", data_length(stereo, 10), short),
        ("data-claims-gigabytes", data_length(stereo, 0xFFFFFFFE), short),
        ("data-one-sample-short", stereo[:-2], short),
        ("cut-in-the-fmt-chunk", stereo[:30], short),
        ("odd-trailing-byte", stereo + b"\0", (8000, 2, 2)),
        ("chunk-after-data", stereo + b"LIST" + struct.pack("<I", 4) + b"INFO", (8000, 2, 2)),
        ("riff-length-too-small", stereo[:4] + struct.pack("<I", 4) + stereo[8:], (8000, 2, 2)),
        ("partial-frame", wav_bytes(1, 2, 8000, 16, bytes(6)), (8000, 2, 1)),
        ("no-samples", wav_bytes(3, 1, 44100, 32, b""), (44100, 1, 0)),
        ("partial-sample", wav_bytes(1, 1, 8000, 16, bytes(3)),
         "WAV decode error: Ill-formed WAVE file: data chunk length is not a multiple of sample size"),
        ("int24-in-32", wav_bytes(0xFFFE, 1, 8000, 24, bytes(12), extensible_sub=1, container_bits=32), (8000, 1, 3)),
        ("eight-bit", wav_bytes(1, 1, 8000, 8, bytes(4)), "unsupported audio format: Int 8-bit"),
        # the encoding is refused before the data's length is looked at
        ("eight-bit-data-past-the-end", data_length(wav_bytes(1, 1, 8000, 8, bytes(4)), 100),
         "unsupported audio format: Int 8-bit"),
        ("float64", wav_bytes(3, 1, 8000, 64, bytes(16)), "WAV decode error: Ill-formed WAVE file: bits per sample is not 32"),
        ("valid-bits-20", wav_bytes(0xFFFE, 1, 8000, 20, bytes(6), extensible_sub=1, container_bits=24),
         "WAV decode error: Ill-formed WAVE file: bits per sample is not a multiple of 8"),
        ("data-before-fmt", b"RIFF\x10\0\0\0WAVEdata\0\0\0\0", "WAV decode error: Ill-formed WAVE file: missing fmt chunk"),
        ("empty", b"", "WAV decode error: Ill-formed WAVE file: no RIFF tag found"),
    ]


def test_add_bundle_refuses_and_counts_exactly_as_the_decoder(project, tmp_path):
    for i, (case, content, expected) in enumerate(_hostile_wavs()):
        src = tmp_path / f"{i}-{case}.wav"
        src.write_bytes(content)
        try:
            a = vonel.load_wav(src)
            decoded = (a.sample_rate, a.channels, a.n_frames)
        except ValueError as e:
            decoded = str(e)
        assert decoded == expected, case
        try:
            bid = project.add_bundle(case, src)
        except ValueError as e:
            assert str(e) == expected, case
            assert originals(project) == sorted(b.audio_relative_path[17:] for b in project.bundles()), case
            continue
        [b] = [b for b in project.bundles() if b.id == bid]
        assert (b.sample_rate, b.channels, b.n_frames) == expected, case
        assert os.path.getsize(os.path.join(project.root, b.audio_relative_path)) == len(content), case
    assert [b.name for b in project.bundles()] == [c for c, _, e in _hostile_wavs() if isinstance(e, tuple)]


def test_unique_path_refusal_removes_the_new_copy(project, tmp_path):
    src = write_wav(tmp_path / "take.wav")
    project.add_bundle("a", src)
    os.remove(os.path.join(project.root, "signals/original/take.wav"))  # row left without its file
    with pytest.raises(RuntimeError) as e:
        project.add_bundle("b", src)
    assert str(e.value) == "corpus database error: UNIQUE constraint failed: bundle.audio_relative_path"
    assert len(project.bundles()) == 1 and originals(project) == []


@pytest.mark.parametrize("raw_name", [b"take\xff\xfe.wav", b"take\xf0\x9f\x8e.wav"])
def test_a_file_name_that_is_not_utf8_names_row_and_copy_alike(project, tmp_path, raw_name):
    raw = os.fsencode(tmp_path) + b"/" + raw_name
    try:
        with open(raw, "wb") as f:
            f.write(write_wav(tmp_path / "plain.wav").read_bytes())
    except OSError:  # file systems that hold only UTF-8 names (APFS) refuse it outright
        pytest.skip("this file system refuses file names that are not UTF-8")
    bid = project.add_bundle("odd", os.fsdecode(raw))
    [b] = project.bundles()
    # Each bad sequence (two stray bytes; one character cut short) is one U+FFFD, as Python reads it.
    name = raw_name.decode("utf-8", "replace")
    assert b.audio_relative_path == "signals/original/" + name
    assert originals(project) == [name]
    assert project.load_audio(bid).n_frames == 1000
    project.delete_bundle(bid)
    assert project.bundles() == [] and originals(project) == []


def test_load_audio_failures(project, tmp_path):
    with pytest.raises(RuntimeError, match=f"^{NO_ROWS}$"):
        project.load_audio(1)
    bid = project.add_bundle("n", write_wav(tmp_path / "a.wav"))
    os.remove(os.path.join(project.root, "signals/original/a.wav"))
    with pytest.raises(ValueError, match="^WAV decode error: No such file or directory"):
        project.load_audio(bid)


@pytest.mark.parametrize("given,stored", [
    ("  new ", "new"), ("\u00a0\u3000new name\u2028\t", "new name"), ("é", "é"), (" a  b ", "a  b")])
def test_rename_bundle_trims_white_space(project, tmp_path, given, stored):
    bid = project.add_bundle("old", write_wav(tmp_path / "a.wav"))
    assert project.rename_bundle(bid, given) is None
    [b] = project.bundles()
    assert b.name == stored and b.audio_relative_path == "signals/original/a.wav"
    assert originals(project) == ["a.wav"]


def test_rename_bundle_refusals(project, tmp_path):
    bid = project.add_bundle("old", write_wav(tmp_path / "a.wav"))
    for name in ["", "   ", "\n\u00a0\u3000"]:
        with pytest.raises(RuntimeError, match="^corpus error: bundle name must not be empty$"):
            project.rename_bundle(bid, name)
    with pytest.raises(RuntimeError, match="^corpus error: no bundle with id 99$"):
        project.rename_bundle(99, "x")
    with pytest.raises(TypeError, match="^argument 'new_name': "):
        project.rename_bundle(bid, 5)
    assert project.bundles()[0].name == "old"


def populate(db, bundle_id, root, other_bundle_id=None):
    """Tiers with every kind of annotation, a dense tier with its sidecar and processing runs."""
    ins = lambda sql, *p: db.execute(sql + " RETURNING id", p).fetchone()[0]
    run = ins("INSERT INTO processing_run (bundle_id, kind, processor_id, processor_version) "
              "VALUES (?, 'dsp_algorithm', 'vonel.test', '0.4.0')", bundle_id)
    words = ins("INSERT INTO tier (bundle_id, name, type) VALUES (?, 'words', 'interval')", bundle_id)
    ins("INSERT INTO tier (bundle_id, name, type, parent_id) VALUES (?, 'child', 'interval', ?)", bundle_id, words)
    points = ins("INSERT INTO tier (bundle_id, name, type) VALUES (?, 'p', 'point')", bundle_id)
    refs = ins("INSERT INTO tier (bundle_id, name, type) VALUES (?, 'r', 'reference')", bundle_id)
    dense = ins("INSERT INTO tier (bundle_id, name, type) VALUES (?, 'f0', 'continuous_numeric')", bundle_id)
    ins("INSERT INTO annotation_interval (tier_id, start_seconds, end_seconds, label, processing_run_id) "
        "VALUES (?, 0.1, 0.2, 'a', ?)", words, run)
    ins("INSERT INTO annotation_point (tier_id, time_seconds) VALUES (?, 0.5)", points)
    ins("INSERT INTO annotation_reference (tier_id, target_kind, target_id) VALUES (?, 'bundle', ?)", refs, bundle_id)
    sidecar = f"signals/derived/bundle_{bundle_id}/f0.parquet"
    ins("INSERT INTO derived_signal (tier_id, relative_path, n_frames, dtype) VALUES (?, ?, 3, 'f64')", dense, sidecar)
    os.makedirs(os.path.join(root, os.path.dirname(sidecar)))
    open(os.path.join(root, sidecar), "wb").write(b"sidecar")
    return sidecar


ROW_COUNTS = {
    "bundle": "SELECT COUNT(*) FROM bundle WHERE id = ?1",
    "tier": "SELECT COUNT(*) FROM tier WHERE bundle_id = ?1",
    "interval": "SELECT COUNT(*) FROM annotation_interval",
    "point": "SELECT COUNT(*) FROM annotation_point",
    "reference": "SELECT COUNT(*) FROM annotation_reference",
    "derived": "SELECT COUNT(*) FROM derived_signal",
    "run": "SELECT COUNT(*) FROM processing_run WHERE bundle_id = ?1",
}


def counts(db, bundle_id):
    return {k: one(db, sql.replace("?1", "?") if "?1" in sql else sql, *([bundle_id] if "?1" in sql else []))
            for k, sql in ROW_COUNTS.items()}


def test_delete_bundle_removes_its_rows_and_file_but_not_its_sidecars(project, tmp_path, db):
    keep = project.add_bundle("keep", write_wav(tmp_path / "keep.wav"))
    bid = project.add_bundle("gone", write_wav(tmp_path / "gone.wav"))
    sidecar = populate(db, bid, project.root)
    assert counts(db, bid) == dict(bundle=1, tier=5, interval=1, point=1, reference=1, derived=1, run=1)
    audit_before = one(db, "SELECT COUNT(*) FROM audit_log WHERE op = 'delete'")
    assert project.delete_bundle(bid) is None
    assert counts(db, bid) == dict(bundle=0, tier=0, interval=0, point=0, reference=0, derived=0, run=0)
    assert originals(project) == ["keep.wav"]
    assert os.path.exists(os.path.join(project.root, sidecar))
    assert one(db, "SELECT COUNT(*) FROM audit_log WHERE op = 'delete'") - audit_before == 11
    assert [b.id for b in project.bundles()] == [keep]
    assert project.delete_bundle(bid) is None and project.delete_bundle(12345) is None


@pytest.mark.parametrize("reference", [
    "INSERT INTO target (bundle_id, start_seconds, end_seconds, target_type) VALUES (:bid, 0.0, 1.0, 'x')",
    "INSERT INTO notebook_entry (target_type, text, bundle_id) VALUES ('x', 'note', :bid)",
    # rows of another bundle that hang off this bundle's tier or processing run
    "INSERT INTO tier (bundle_id, name, type, parent_id) "
    "VALUES (:other, 'child', 'interval', (SELECT MIN(id) FROM tier WHERE bundle_id = :bid))",
    "INSERT INTO annotation_point (tier_id, time_seconds, processing_run_id) VALUES ("
    "(SELECT id FROM tier WHERE bundle_id = :other AND name = 'p'), 1.0, "
    "(SELECT id FROM processing_run WHERE bundle_id = :bid))",
], ids=["target", "notebook", "foreign child tier", "foreign annotation of a run"])
def test_a_referenced_bundle_is_not_deleted_at_all(project, tmp_path, db, reference):
    bid = project.add_bundle("b", write_wav(tmp_path / "b.wav"))
    other = project.add_bundle("o", write_wav(tmp_path / "o.wav"))
    populate(db, bid, project.root)
    db.execute("INSERT INTO tier (bundle_id, name, type) VALUES (?, 'p', 'point')", (other,))
    db.execute(reference, {"bid": bid, "other": other})
    before = counts(db, bid)
    with pytest.raises(RuntimeError, match=f"^{FK_FAILED}$"):
        project.delete_bundle(bid)
    assert counts(db, bid) == before and originals(project) == ["b.wav", "o.wav"]
    assert project.load_audio(bid).n_frames == 1000
    # Nothing was left open: a later write through the project is visible to others at once.
    project.add_speaker("after")
    assert one(db, "SELECT COUNT(*) FROM speaker") == 1


def test_bundles_stay_in_id_order_after_a_delete_in_the_middle(project, tmp_path):
    ids = [project.add_bundle(f"b{i}", write_wav(tmp_path / f"{i}.wav", frames=10 + i)) for i in range(4)]
    project.delete_bundle(ids[1])
    assert [(b.id, b.n_frames) for b in project.bundles()] == [(ids[0], 10), (ids[2], 12), (ids[3], 13)]


def test_bundle_methods_refuse_other_threads_before_touching_files(project, tmp_path):
    src = write_wav(tmp_path / "a.wav")
    caught = []

    def use():
        try:
            project.add_bundle("n", src)
        except BaseException as e:  # the refusal is not an Exception
            caught.append(e)

    t = threading.Thread(target=use)
    t.start()
    t.join()
    assert len(caught) == 1 and not isinstance(caught[0], Exception)
    assert "is unsendable, but sent to another thread" in str(caught[0])
    assert originals(project) == [] and project.bundles() == []


# ---- speakers and sessions --------------------------------------------------------------------

def test_speakers(project, db):
    assert project.speakers() == []
    a = project.add_speaker("only name")
    b = project.add_speaker("full", sex="f", birth_year=1980, notes="n", extra='{"x": 1}')
    c = project.add_speaker("", birth_year=-2**31)
    d = project.add_speaker("max", birth_year=2**31 - 1)
    assert [s.id for s in project.speakers()] == [a, b, c, d]
    s = project.get_speaker(a)
    assert (s.name, s.sex, s.birth_year, s.notes, s.extra) == ("only name", None, None, None, None)
    assert STAMP.fullmatch(s.created_at)
    s = project.get_speaker(b)
    assert (s.name, s.sex, s.birth_year, s.notes, s.extra) == ("full", "f", 1980, "n", '{"x": 1}')
    assert (project.get_speaker(c).birth_year, project.get_speaker(d).birth_year) == (-2**31, 2**31 - 1)
    assert one(db, "SELECT COUNT(*) FROM audit_log WHERE table_name = 'speaker' AND op = 'insert'") == 4


def test_speaker_argument_and_lookup_refusals(project, db):
    for kwargs, exc, message in [
        ({"birth_year": 2**31}, OverflowError, ""),
        ({"birth_year": 2**40}, OverflowError, ""),
        ({"birth_year": 2**70}, OverflowError, ""),
        ({"birth_year": 1980.0}, TypeError, "argument 'birth_year': "),
        ({"sex": 1}, TypeError, "argument 'sex': "),
        ({"notes": "\ud800"}, UnicodeEncodeError, ""),
    ]:
        with pytest.raises(exc) as e:
            project.add_speaker("s", **kwargs)
        assert type(e.value) is exc and str(e.value).startswith(message)
    assert project.speakers() == []
    with pytest.raises(RuntimeError, match=f"^{NO_ROWS}$"):
        project.get_speaker(999)
    # A year written by another program beyond 32 bits is reported, not wrapped.
    db.execute("INSERT INTO speaker (id, name, birth_year) VALUES (7, 'x', 4294967296)")
    with pytest.raises(RuntimeError, match="^corpus database error: Integer 4294967296 out of range"):
        project.get_speaker(7)


def test_sessions(project):
    assert project.sessions() == []
    inst = project.add_instrument("mic")
    a = project.add_session("s1")
    b = project.add_session("s2", started_at="yesterday-ish", ended_at="2024-13-45", location="lab 2",
                            instrument_id=inst, notes="n", extra="not even json")
    assert [s.id for s in project.sessions()] == [a, b]
    s = project.get_session(a)
    assert (s.name, s.started_at, s.ended_at, s.location, s.instrument_id, s.protocol_id, s.notes, s.extra) \
        == ("s1", None, None, None, None, None, None, None)
    assert STAMP.fullmatch(s.created_at)
    s = project.get_session(b)
    assert (s.started_at, s.ended_at, s.location, s.instrument_id, s.protocol_id, s.notes, s.extra) \
        == ("yesterday-ish", "2024-13-45", "lab 2", inst, None, "n", "not even json")
    for kwargs in [{"instrument_id": 999}, {"protocol_id": 999}]:
        with pytest.raises(RuntimeError, match=f"^{FK_FAILED}$"):
            project.add_session("bad", **kwargs)
    with pytest.raises(RuntimeError, match=f"^{NO_ROWS}$"):
        project.get_session(999)
    assert len(project.sessions()) == 2


# ---- instruments and calibration --------------------------------------------------------------

@pytest.mark.parametrize("spl,fs,json_text", [
    (94.0, -20.0, '{"reference_spl_db":94.0,"reference_db_fs":-20.0}'),
    (94.0, -20.5, '{"reference_spl_db":94.0,"reference_db_fs":-20.5}'),
    (0.1, 2.0, '{"reference_spl_db":0.1,"reference_db_fs":2.0}'),
    (1e21, 1e-7, '{"reference_spl_db":1e21,"reference_db_fs":1e-7}'),
    (0.001234, -0.0, '{"reference_spl_db":0.001234,"reference_db_fs":-0.0}'),
    (12340000000.0, 1.5e-300, '{"reference_spl_db":12340000000.0,"reference_db_fs":1.5e-300}'),
    (1 / 3, 1e16, '{"reference_spl_db":0.3333333333333333,"reference_db_fs":1e16}'),
])
def test_calibration_is_stored_as_json_and_read_back_exactly(project, db, spl, fs, json_text):
    iid = project.add_instrument("mic", kind="microphone", serial="SN-1", calibration=Calibration(spl, fs))
    assert one(db, "SELECT calibration FROM instrument WHERE id = ?", iid) == json_text
    c = project.get_instrument(iid).calibration
    assert (c.reference_spl_db, c.reference_db_fs) == (spl, fs)
    assert math.copysign(1, c.reference_db_fs) == math.copysign(1, fs)


def test_instruments(project):
    assert project.instruments() == []
    a = project.add_instrument("mic", calibration=None)
    b = project.add_instrument("rec", kind="interface", serial="X", calibration=Calibration(94, -20), extra="{}")
    assert [i.id for i in project.instruments()] == [a, b]
    i = project.get_instrument(a)
    assert (i.name, i.kind, i.serial, i.calibration, i.extra) == ("mic", None, None, None, None)
    assert STAMP.fullmatch(i.created_at)
    i = project.get_instrument(b)
    assert (i.kind, i.serial, i.extra) == ("interface", "X", "{}")
    assert i.calibration.spl_offset_db() == 114.0
    with pytest.raises(RuntimeError, match=f"^{NO_ROWS}$"):
        project.get_instrument(999)
    with pytest.raises(TypeError, match="^argument 'calibration': "):
        project.add_instrument("mic", calibration=94.0)
    with pytest.raises(TypeError, match="^argument 'calibration': "):
        project.add_instrument("mic", calibration=(94.0, -20.0))
    assert len(project.instruments()) == 2


@pytest.mark.parametrize("spl,fs,field,shown", [
    (math.nan, -20.0, "reference_spl_db", "NaN"),
    (94.0, math.inf, "reference_db_fs", "inf"),
    (-math.inf, math.nan, "reference_spl_db", "-inf"),
])
def test_a_calibration_that_is_not_finite_is_refused(project, db, spl, fs, field, shown):
    with pytest.raises(RuntimeError) as e:
        project.add_instrument("mic", calibration=Calibration(spl, fs))
    assert str(e.value) == f"corpus error: calibration {field} must be a finite number, got {shown}"
    assert project.instruments() == []
    assert one(db, "SELECT COUNT(*) FROM instrument") == 0


STORED_CALIBRATIONS = [
    ('{"reference_spl_db":94.0,"reference_db_fs":-20.0}', (94.0, -20.0)),
    (' \n{"reference_db_fs": -3, "other": [1, {"reference_spl_db": null}], "reference_spl_db": 90}\t', (90.0, -3.0)),
    ("[94, -20.5]", (94.0, -20.5)),
    ('{"reference_spl_db":1e2,"reference_db_fs":-1E1, "other": 1, "other": 2}', (100.0, -10.0)),
    ("not json", None),
    ("", None),
    ("[94]", None),
    ("[94, -20, 1]", None),
    ('["94", -20]', None),
    ('{"reference_spl_db":94.0}', None),
    ('{"reference_spl_db":94.0,"reference_db_fs":null}', None),
    ('{"reference_spl_db":"94","reference_db_fs":-20}', None),
    ('{"reference_spl_db":94.0,"reference_db_fs":-20.0,"reference_spl_db":95.0}', None),
    ('{"reference_spl_db":94.0,"reference_db_fs":-20.0} x', None),
    ('{"reference_spl_db":94.0,"reference_db_fs":-20.0}{}', None),
    ('{"reference_spl_db":1e400,"reference_db_fs":-20.0}', None),
    ('{"reference_spl_db":NaN,"reference_db_fs":-20.0}', None),
    ("94", None),
]


def test_stored_calibration_texts(project, tmp_path, db):
    iid = project.add_instrument("mic", calibration=Calibration(1, 2))
    sid = project.add_session("s", instrument_id=iid)
    bid = project.add_bundle("b", write_wav(tmp_path / "a.wav"), session_id=sid)
    for stored, expected in STORED_CALIBRATIONS:
        db.execute("UPDATE instrument SET calibration = ? WHERE id = ?", (stored, iid))
        for c in [project.get_instrument(iid).calibration, project.instruments()[0].calibration,
                  project.bundle_calibration(bid)]:
            assert (c and (c.reference_spl_db, c.reference_db_fs)) == expected, stored


def test_bundle_calibration_follows_session_and_instrument(project, tmp_path):
    wav = lambda n: write_wav(tmp_path / f"{n}.wav")
    plain = project.add_instrument("plain")
    calibrated = project.add_instrument("cal", calibration=Calibration(94.0, -20.0))
    no_instrument = project.add_session("s0")
    with_plain = project.add_session("s1", instrument_id=plain)
    with_cal = project.add_session("s2", instrument_id=calibrated)
    cases = {
        project.add_bundle("none", wav(0)): None,
        project.add_bundle("s0", wav(1), session_id=no_instrument): None,
        project.add_bundle("s1", wav(2), session_id=with_plain): None,
        999: None,
    }
    for bid, expected in cases.items():
        assert project.bundle_calibration(bid) is expected
    bid = project.add_bundle("s2", wav(3), session_id=with_cal)
    c1, c2 = project.bundle_calibration(bid), project.bundle_calibration(bid)
    assert type(c1) is Calibration and c1 is not c2
    assert (c1.reference_spl_db, c1.reference_db_fs) == (94.0, -20.0)


def test_calibration_class():
    c = Calibration(94.0, -20.0)
    assert (c.reference_spl_db, c.reference_db_fs) == (94.0, -20.0)
    assert c.spl_offset_db() == 114.0
    assert c.to_spl(-3.3) == 110.69999694824219  # 32-bit arithmetic, not 110.7
    assert c.to_spl(0) == 114.0 and type(c.to_spl(0)) is float
    k = Calibration(reference_db_fs=1, reference_spl_db=np.float32(0.5))
    assert (k.reference_spl_db, k.reference_db_fs) == (0.5, 1.0)
    assert type(k.reference_db_fs) is float
    assert Calibration(True, 2**80).reference_db_fs == 2.0**80
    c3 = Calibration(1e300, -1e300)
    assert c3.spl_offset_db() == 2e300 and c3.to_spl(0) == math.inf  # the offset narrowed to 32 bits
    for args, kwargs, exc, message in [
        ((94.0,), {}, TypeError, "reference_db_fs"),
        ((), {}, TypeError, "reference_spl_db"),
        ((1, 2, 3), {}, TypeError, "positional"),
        ((1,), {"reference_spl_db": 2}, TypeError, "multiple values"),
        ((1, 2), {"x": 2}, TypeError, "unexpected keyword"),
        (("94", 2), {}, TypeError, "argument 'reference_spl_db': "),
        ((1, None), {}, TypeError, "argument 'reference_db_fs': "),
    ]:
        with pytest.raises(exc, match=message):
            Calibration(*args, **kwargs)
    with pytest.raises(TypeError, match="^argument 'db_fs': "):
        c.to_spl("x")
    with pytest.raises(TypeError):
        c.spl_offset_db(1)


# ---- value classes ----------------------------------------------------------------------------

NASTY = 'q"b\\s\n\t\r\0\x01\x7f cafe\u0301 é 日本 🎙'
NASTY_QUOTED = '"q\\"b\\\\s\\n\\t\\r\\0\\u{1}\\u{7f} cafe\\u{301} é 日本 🎙"'


def test_reprs_quote_texts_exactly(project, tmp_path):
    sp = project.add_speaker(NASTY)
    se = project.add_session(NASTY)
    ins = project.add_instrument(NASTY)
    cal = project.add_instrument("m", calibration=Calibration(0.1, 2.0))
    bid = project.add_bundle(NASTY, write_wav(tmp_path / "a.wav", frames=100, rate=44100))
    assert repr(project.get_speaker(sp)) == f"Speaker(id={sp}, name={NASTY_QUOTED})"
    assert repr(project.get_session(se)) == f"Session(id={se}, name={NASTY_QUOTED})"
    assert repr(project.get_instrument(ins)) == f"Instrument(id={ins}, name={NASTY_QUOTED}, calibrated=false)"
    assert repr(project.get_instrument(cal)) == f'Instrument(id={cal}, name="m", calibrated=true)'
    [b] = project.bundles()
    assert repr(b) == f"Bundle(id={bid}, name={NASTY_QUOTED}, sample_rate=44100, channels=1, n_frames=100)"
    project.rename_bundle(bid, "take1")
    assert repr(project.bundles()[0]) == f'Bundle(id={bid}, name="take1", sample_rate=44100, channels=1, n_frames=100)'
    assert str(b) == repr(b)


@pytest.mark.parametrize("spl,fs,shown", [
    (94.0, -20.0, "reference_spl_db=94, reference_db_fs=-20"),
    (0.1, 2.0, "reference_spl_db=0.1, reference_db_fs=2"),
    (1e21, 1e-7, "reference_spl_db=1000000000000000000000, reference_db_fs=0.0000001"),
    (-0.0, 1 / 3, "reference_spl_db=-0, reference_db_fs=0.3333333333333333"),
    (math.nan, -math.inf, "reference_spl_db=NaN, reference_db_fs=-inf"),
])
def test_calibration_repr_floats(spl, fs, shown):
    assert repr(Calibration(spl, fs)) == f"Calibration({shown})"


PROPERTIES = {
    "Bundle": ["id", "name", "audio_relative_path", "sample_rate", "channels", "n_frames", "session_id",
               "speaker_id", "extra"],
    "Speaker": ["id", "name", "sex", "birth_year", "notes", "extra", "created_at"],
    "Session": ["id", "name", "started_at", "ended_at", "location", "instrument_id", "protocol_id", "notes",
                "extra", "created_at"],
    "Instrument": ["id", "name", "kind", "serial", "calibration", "extra", "created_at"],
    "Calibration": ["reference_spl_db", "reference_db_fs"],
}


def test_value_classes_are_read_only_snapshots(project, tmp_path, db):
    iid = project.add_instrument("mic", calibration=Calibration(94.0, -20.0))
    sid = project.add_session("s", instrument_id=iid)
    spk = project.add_speaker("p", birth_year=1990)
    project.add_bundle("b", write_wav(tmp_path / "a.wav"), session_id=sid, speaker_id=spk)
    objects = {"Bundle": project.bundles()[0], "Speaker": project.get_speaker(spk),
               "Session": project.get_session(sid), "Instrument": project.get_instrument(iid),
               "Calibration": project.get_instrument(iid).calibration}
    for name, obj in objects.items():
        cls = getattr(vonel, name)
        assert type(obj) is cls and cls.__module__ == "vonel._native" and cls.__doc__
        assert [n for n in vars(cls) if isinstance(vars(cls)[n], type(Calibration.reference_spl_db))] \
            == PROPERTIES[name]
        for prop in PROPERTIES[name]:
            assert getattr(cls, prop).__doc__, (name, prop)
            with pytest.raises(AttributeError):
                setattr(obj, prop, getattr(obj, prop))
        with pytest.raises(AttributeError):
            obj.anything = 1
        assert not hasattr(obj, "__dict__")
        assert cls.__eq__ is object.__eq__ and cls.__hash__ is object.__hash__
        if name != "Calibration":
            with pytest.raises(TypeError):
                cls()
    assert project.get_speaker(spk) != project.get_speaker(spk)
    inst = objects["Instrument"]
    assert inst.calibration is not inst.calibration
    # Snapshots: later changes and the project's end do not reach them.
    project.rename_bundle(objects["Bundle"].id, "renamed")
    db.execute("UPDATE speaker SET name = 'changed'")
    del project
    assert objects["Bundle"].name == "b" and objects["Speaker"].name == "p"
    assert objects["Session"].instrument_id == iid and inst.calibration.reference_spl_db == 94.0


def test_objects_are_readable_from_other_threads(project):
    s = project.get_speaker(project.add_speaker("x"))
    out = []
    t = threading.Thread(target=lambda: out.append((s.name, repr(s))))
    t.start()
    t.join()
    assert out == [("x", f'Speaker(id={s.id}, name="x")')]


def test_methods_match_their_arguments_as_python_does(project):
    with pytest.raises(TypeError, match="takes 1 positional argument but 2 were given"):
        project.add_speaker("a", "f")
    with pytest.raises(TypeError, match="unexpected keyword argument 'bundle'"):
        project.delete_bundle(bundle=1)
