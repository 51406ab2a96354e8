"""Splitting a WAV file into bundles: the pieces' samples against the source's, the piece
length, names and paths, refusals that write nothing, and failures part way that leave no piece
at all: the split is one unit."""
import math
import re
import struct
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
import soundfile as sf

import vonel
from corpus_support import connect, project  # noqa: F401


def chunks(path):
    """{chunk id: bytes} of a RIFF file."""
    data = Path(path).read_bytes()
    out, at = {}, 12
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        out[cid] = data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    return out


def pieces(project):
    return [(b.name, b.audio_relative_path, b.n_frames) for b in project.bundles()]


def files_in(project):
    return sorted(p.name for p in (Path(project.root) / "signals" / "original").iterdir())


@pytest.mark.parametrize("subtype, channels, rate, seconds, chunk, frames", [
    ("PCM_16", 1, 16000, 10.5, 5.0, [80000, 80000, 8000]),
    ("PCM_24", 2, 8000, 1.0, 0.3, [2400, 2400, 2400, 800]),
    ("PCM_32", 3, 8000, 0.5, 0.25, [2000, 2000]),
    ("FLOAT", 2, 22050, 0.3, 0.1, [2205, 2205, 2205]),
])
def test_pieces_hold_the_source_bit_for_bit(project, tmp_path, subtype, channels, rate, seconds, chunk, frames):
    rng = np.random.default_rng(7)
    n = round(seconds * rate)
    signal = rng.uniform(-1, 1, (n, channels))
    source = tmp_path / "long.wav"
    sf.write(source, signal, rate, subtype=subtype)
    ids = project.add_bundle_split("take", source, chunk)
    assert ids == [b.id for b in project.bundles()]
    assert pieces(project) == [(f"take_{k:03}", f"signals/original/take_{k:03}.wav", f)
                               for k, f in enumerate(frames, 1)]
    data = b""
    for k in range(1, len(frames) + 1):
        path = Path(project.root) / "signals" / "original" / f"take_{k:03}.wav"
        info = sf.info(path)
        assert (info.subtype, info.channels, info.samplerate) == (subtype, channels, rate)
        assert info.frames == frames[k - 1]
        data += chunks(path)[b"data"]
    assert data == chunks(source)[b"data"]


def test_24_bit_samples_in_32_bit_containers_keep_their_values(project, make_wav, tmp_path):
    values = np.array([0, 1, -1, 8388607, -8388608, 12345, -54321, 7], dtype=np.int32)
    data = b"".join(struct.pack("<i", int(v) << 8) for v in values)
    source = make_wav(1, 2, 10, 24, data, extensible_sub=1, container_bits=32)
    ids = project.add_bundle_split("c", source, 0.2)
    assert [b.n_frames for b in project.bundles()] == [2, 2]
    joined = np.concatenate([project.load_audio(i).samples for i in ids])
    np.testing.assert_array_equal(joined, vonel.load_wav(source).samples)
    piece = chunks(Path(project.root) / "signals" / "original" / "c_001.wav")
    assert piece[b"data"] == b"".join(struct.pack("<i", int(v))[:3] for v in values[:4])


@pytest.mark.parametrize("chunk_seconds", [0.01, 0.0, -3.0, math.nan])
def test_pieces_last_at_least_a_tenth_of_a_second(project, tmp_path, chunk_seconds):
    source = tmp_path / "s.wav"
    sf.write(source, np.zeros(12000), 48000, subtype="PCM_16")
    project.add_bundle_split("p", source, chunk_seconds)
    assert [b.n_frames for b in project.bundles()] == [4800, 4800, 2400]


def test_numbers_past_999_take_four_digits(project, make_wav):
    source = make_wav(1, 1, 10, 16, b"\1\0" * 1001)  # 10 Hz: one frame per 0.1 s piece
    ids = project.add_bundle_split("n", source, 0.1)
    names = [b.name for b in project.bundles()]
    assert len(ids) == 1001 and names[998:] == ["n_999", "n_1000", "n_1001"]
    assert "n_1000.wav" in files_in(project)


def test_refusals_write_nothing(project, make_wav, tmp_path):
    eight_bit = make_wav(1, 1, 8000, 8, b"\x80" * 100)
    with pytest.raises(ValueError, match=r"^unsupported audio format: Int 8-bit$"):
        project.add_bundle_split("x", eight_bit, 1.0)
    not_wav = tmp_path / "x.wav"
    not_wav.write_bytes(b"RIFX0000")
    with pytest.raises(ValueError, match="^WAV decode error: "):
        project.add_bundle_split("x", not_wav, 1.0)
    with pytest.raises(ValueError, match="^WAV decode error: "):
        project.add_bundle_split("x", tmp_path / "missing.wav", 1.0)
    assert project.add_bundle_split("x", make_wav(1, 1, 8000, 16, b""), 1.0) == []
    assert project.bundles() == [] and files_in(project) == []


@pytest.mark.parametrize("spoil,error", [
    (lambda d: d.rmdir(), "No such file or directory (os error 2)"),
    (lambda d: (d.rmdir(), d.write_bytes(b"")), "Not a directory (os error 20)"),
], ids=["missing", "a file"])
def test_a_piece_file_that_cannot_be_created_fails_as_a_wav_write(project, tmp_path, spoil, error):
    source = tmp_path / "s.wav"
    sf.write(source, np.zeros(150), 1000, subtype="PCM_16")
    spoil(Path(project.root) / "signals" / "original")
    with pytest.raises(ValueError, match="^" + re.escape("WAV decode error: " + error) + "$"):
        project.add_bundle_split("p", source, 0.1)
    assert project.bundles() == []

def test_a_piece_file_without_its_row_is_set_aside_and_one_with_its_row_refused(project, tmp_path):
    source = tmp_path / "s.wav"
    sf.write(source, np.arange(300) / 300, 1000, subtype="PCM_16")
    original = Path(project.root) / "signals" / "original"
    (original / "p_002.wav").write_bytes(b"mine")  # what a split killed before its commit leaves
    project.add_bundle_split("p", source, 0.1)
    assert [n for n, _, _ in pieces(project)] == ["p_001", "p_002", "p_003"]
    assert (original / "p_002.unregistered-1.wav").read_bytes() == b"mine"
    # A file that a row names is refused before anything is written.
    before = files_in(project)
    with pytest.raises(RuntimeError, match=r"^corpus error: destination already exists: .*p_001\.wav$"):
        project.add_bundle_split("p", source, 0.1)
    assert files_in(project) == before and len(project.bundles()) == 3


def test_a_short_source_fails_without_any_piece_and_a_retry_succeeds(project, make_wav, tmp_path):
    whole = b"".join(struct.pack("<h", k) for k in range(250))
    short = make_wav(1, 1, 1000, 16, whole)
    # The header still declares 250 samples; the file ends after 150 of them.
    short.write_bytes(short.read_bytes()[:-200])
    with pytest.raises(RuntimeError, match=r"^corpus error: unexpected end of WAV stream$"):
        project.add_bundle_split("s", short, 0.1)
    assert pieces(project) == [] and files_in(project) == []  # all pieces or none, no temporary file
    ids = project.add_bundle_split("s", make_wav(1, 1, 1000, 16, whole), 0.1)
    assert [b.n_frames for b in project.bundles()] == [100, 100, 50] and len(ids) == 3


def test_a_refused_row_takes_every_piece_file_with_it(project, tmp_path):
    source = tmp_path / "s.wav"
    sf.write(source, np.zeros(300), 1000, subtype="PCM_16")
    with connect(project) as con:
        con.execute("CREATE TRIGGER no_second BEFORE INSERT ON bundle WHEN NEW.name = 'r_002' "
                    "BEGIN SELECT RAISE(ABORT, 'refused here'); END")
    with pytest.raises(RuntimeError, match="refused here"):
        project.add_bundle_split("r", source, 0.1)
    assert files_in(project) == [] and project.bundles() == []


@pytest.mark.parametrize("prefix, file_prefix", [
    ("../../x", ".._.._x"),
    ("/tmp/abs", "_tmp_abs"),
    ("é ü", "___"),
    ("", "_"),
])
def test_the_prefix_is_file_name_safe_in_paths_and_kept_in_names(project, tmp_path, prefix, file_prefix):
    source = tmp_path / "s.wav"
    sf.write(source, np.zeros(150), 1000, subtype="PCM_16")
    project.add_bundle_split(prefix, source, 0.1)
    assert pieces(project) == [(f"{prefix}_001", f"signals/original/{file_prefix}_001.wav", 100),
                               (f"{prefix}_002", f"signals/original/{file_prefix}_002.wav", 50)]
    assert files_in(project) == [f"{file_prefix}_001.wav", f"{file_prefix}_002.wav"]
    project.delete_bundle(project.bundles()[0].id)
    assert files_in(project) == [f"{file_prefix}_002.wav"]
    assert not (tmp_path / "x_001.wav").exists()


def test_chunk_seconds_must_be_a_number(project):
    with pytest.raises(TypeError, match="argument 'chunk_seconds'"):
        project.add_bundle_split("p", "s.wav", "1")


FULL_DISK = """
import resource, signal, sys
import vonel
project = vonel.open_project(sys.argv[1])
# Files may not grow past 64 kB from here on: the piece's write fails as on a full disk (EFBIG)
# instead of the process being stopped by SIGXFSZ.
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 16, resource.RLIM_INFINITY))
try:
    project.add_bundle_split("d", sys.argv[2], 1.0)
except ValueError as e:
    print(e)
"""


def test_a_failed_piece_write_leaves_nothing_and_a_retry_succeeds(tmp_path):
    source = tmp_path / "s.wav"
    sf.write(source, np.zeros(48000), 48000, subtype="PCM_16")  # one piece of 96 kB
    project = vonel.new_project(tmp_path / "proj", "p")
    root = project.root
    del project  # the child process opens the project
    out = subprocess.run([sys.executable, "-c", FULL_DISK, root, str(source)], capture_output=True, text=True)
    assert out.returncode == 0 and out.stdout.startswith("WAV decode error: File too large"), out
    project = vonel.open_project(root)
    assert project.bundles() == [] and files_in(project) == []
    project.add_bundle_split("d", source, 1.0)
    assert pieces(project) == [("d_001", "signals/original/d_001.wav", 48000)]
