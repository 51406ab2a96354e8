"""Reading WAV files into Audio: exact conversions, probes, refusals, hostile files."""
import random
import struct

import numpy as np
import pytest
import soundfile as sf

import vonel

INV_32767 = np.float32(1.0) / np.float32(32767.0)  # the float nearest 1/32767


@pytest.mark.parametrize(
    "fmt_tag,bits,packed,expected",
    [
        (1, 16, struct.pack("<3h", 32767, 0, -32768), [1.0, 0.0, np.float32(-32768) * INV_32767]),
        (1, 24, b"\xff\xff\x7f" + b"\x00\x00\x80", [np.float32(8388607) * np.float32(2**-23), -1.0]),
        (1, 32, struct.pack("<2i", 2147483647, -2147483648), [1.0, -1.0]),
        (3, 32, struct.pack("<3f", 1.5, -3.25, 1e-30), [1.5, -3.25, np.float32(1e-30)]),
    ],
    ids=["int16", "int24", "int32", "float32"],
)
def test_exact_sample_conversions(make_wav, fmt_tag, bits, packed, expected):
    audio = vonel.load_wav(make_wav(fmt_tag, 1, 8000, bits, packed))
    assert audio.samples.dtype == np.float32
    np.testing.assert_array_equal(audio.samples, np.array(expected, dtype=np.float32))
    assert audio.samples[-1 if bits != 16 else 2] == np.float32(expected[-1 if bits != 16 else 2])


def test_minus_full_scale_16_bit_is_below_minus_one(make_wav):
    a = vonel.load_wav(make_wav(1, 1, 8000, 16, struct.pack("<h", -32768)))
    assert a.samples[0] == np.float32(-1.0000305)


def test_extensible_float_and_pcm(make_wav):
    f = vonel.load_wav(make_wav(0xFFFE, 2, 48000, 32, struct.pack("<2f", 0.25, -0.5), extensible_sub=3))
    np.testing.assert_array_equal(f.samples, [0.25, -0.5])
    i = vonel.load_wav(make_wav(0xFFFE, 1, 48000, 16, struct.pack("<h", 16384), extensible_sub=1))
    assert i.samples[0] == np.float32(16384) * INV_32767


@pytest.mark.parametrize("subtype", ["PCM_16", "PCM_24", "PCM_32", "FLOAT"])
@pytest.mark.parametrize("channels", [1, 2, 3])
def test_matches_soundfile(tmp_path, subtype, channels):
    rng = np.random.default_rng(7)
    data = rng.uniform(-1, 1, size=(1000, channels))
    path = tmp_path / "x.wav"
    sf.write(path, data, 22050, subtype=subtype)
    audio = vonel.load_wav(path)
    ref, rate = sf.read(path, dtype="float64", always_2d=True)
    if subtype == "PCM_16":
        ref = ref * 32768.0 / 32767.0  # we scale by 1/32767, libsndfile by 1/32768
    assert (audio.sample_rate, audio.channels, audio.n_frames) == (rate, channels, 1000)
    np.testing.assert_allclose(audio.samples, ref.astype(np.float32).reshape(-1), rtol=1e-6, atol=1e-7)
    np.testing.assert_allclose(audio.mono(), audio.samples.reshape(-1, channels).astype(np.float64).mean(axis=1), atol=1e-6)
    probe = vonel.probe_wav(path)
    assert (probe.sample_rate, probe.channels, probe.n_frames) == (rate, channels, 1000)
    assert probe.decoded_bytes == channels * 1000 * 4


# What our conversion makes of the integers soundfile reads (libsndfile scales by other factors).
def _expected_from_soundfile(path, fmt_tag, bits):
    if fmt_tag == 3:
        return sf.read(path, dtype="float32", always_2d=True)[0]
    if bits == 16:
        v, _ = sf.read(path, dtype="int16", always_2d=True)
        return v.astype(np.float32) * INV_32767
    if bits == 24:  # libsndfile left-aligns 24 bits in an int32
        v, _ = sf.read(path, dtype="int32", always_2d=True)
        return (v >> 8).astype(np.float32) * np.float32(2.0**-23)
    v, _ = sf.read(path, dtype="int32", always_2d=True)
    return v.astype(np.float32) * np.float32(2.0**-31)


ENCODINGS = [(tag, bits, bits, ext) for tag, bits in [(1, 16), (1, 24), (1, 32), (3, 32)] for ext in (False, True)]
ENCODINGS.append((1, 24, 32, True))  # only the extensible header says that a container is wider


@pytest.mark.parametrize("fmt_tag,bits,container,extensible", ENCODINGS,
                         ids=[f"{'float' if t == 3 else 'int'}{b}-in-{c}-{'ext' if e else 'plain'}"
                              for t, b, c, e in ENCODINGS])
@pytest.mark.parametrize("channels", [1, 2])
# Lengths around and across the reader's blocks, and ones that leave a partial frame in stereo; the
# last is decoded into the large-buffer allocation (from 8 MiB of floats).
@pytest.mark.parametrize("n_samples", [0, 1, 7, 65537, 3 * 65536 + 5, 2**21 + 3])
def test_values_bit_identical_to_soundfile(make_wav, fmt_tag, bits, container, extensible, channels, n_samples):
    rng = np.random.default_rng(n_samples + bits)
    if fmt_tag == 3:
        # (libsndfile clips floats beyond full scale; ours are kept, as tested above)
        data = rng.uniform(-1, 1, n_samples).astype("<f4")
        data[:3] = [-0.0, 1e-42, -1.0][: min(3, n_samples)]  # signed zero, subnormal
        raw = data.tobytes()
    else:
        raw = bytearray(rng.integers(0, 256, n_samples * (container // 8), dtype=np.uint8).tobytes())
        if container == 32 and bits == 24:
            raw[0::4] = bytes(n_samples)  # the padding byte below the 24 significant bits
        raw = bytes(raw)
    path = make_wav(0xFFFE if extensible else fmt_tag, channels, 16000, bits, raw,
                    extensible_sub=fmt_tag if extensible else None, container_bits=container)
    audio = vonel.load_wav(path)
    assert audio.samples.shape == (n_samples,) and audio.n_frames == n_samples // channels
    whole = audio.n_frames * channels
    expected = _expected_from_soundfile(path, fmt_tag, bits).reshape(-1)[:whole]
    got = audio.samples[:whole]
    assert got.tobytes() == expected.astype(np.float32).tobytes()
    frames = got.reshape(-1, channels)
    mix = np.full(len(frames), -0.0, np.float32)
    for c in range(channels):
        mix = mix + frames[:, c]
    assert audio.mono().tobytes() == (mix / np.float32(channels)).tobytes()


def test_stereo_layout_mono_and_repr(make_wav):
    a = vonel.load_wav(make_wav(3, 2, 16000, 32, struct.pack("<5f", 1.0, 3.0, -2.0, 0.5, 9.0)))
    # the trailing partial frame is not a frame
    assert a.n_frames == 2
    np.testing.assert_array_equal(a.samples, [1.0, 3.0, -2.0, 0.5, 9.0])
    np.testing.assert_array_equal(a.mono(), [2.0, -0.75])
    mono = vonel.load_wav(make_wav(3, 1, 16000, 32, np.zeros(24000, np.float32).tobytes()))
    assert repr(mono) == "Audio(sample_rate=16000, channels=1, n_frames=24000, duration_seconds=1.5000)"
    assert repr(vonel.probe_wav(make_wav(1, 2, 8000, 16, b"\0" * 8))) == (
        "AudioProbe(sample_rate=8000, channels=2, n_frames=2, duration_seconds=0.0003, decoded_bytes=16)"
    )


def test_results_are_fresh_arrays(make_wav):
    a = vonel.load_wav(make_wav(3, 1, 8000, 32, struct.pack("<2f", 1.0, 2.0)))
    s = a.samples
    s[0] = 99.0
    assert a.samples[0] == 1.0
    m = a.mono()
    assert m.flags.owndata or m.base is not None
    m[0] = 5.0
    assert a.mono()[0] == 1.0


def test_eight_bit_is_unsupported_but_probes(make_wav):
    p = make_wav(1, 1, 8000, 8, bytes([0, 128, 255]))
    with pytest.raises(ValueError, match=r"^unsupported audio format: Int 8-bit$"):
        vonel.load_wav(p)
    assert vonel.probe_wav(p).n_frames == 3


@pytest.mark.parametrize(
    "builder,message",
    [
        (lambda: b"RIFX" + b"\0" * 40, "Ill-formed WAVE file: no RIFF tag found"),
        (lambda: b"RI", "Ill-formed WAVE file: no RIFF tag found"),
        (lambda: b"RIFF\x04\0", "Ill-formed WAVE file: Failed to read enough bytes."),
        (lambda: b"RIFF\0\0\0\0WAVX" + b"\0" * 30, "Ill-formed WAVE file: no WAVE tag found"),
        (lambda: b"RIFF\x10\0\0\0WAVEdata\0\0\0\0", "Ill-formed WAVE file: missing fmt chunk"),
        (lambda: b"RIFF\x10\0\0\0WAVEfmt \x08\0\0\0" + b"\0" * 8, "Ill-formed WAVE file: invalid fmt chunk size"),
        (lambda: __import__("conftest").wav_bytes(1, 0, 8000, 16, b"", block_align=2), "Ill-formed WAVE file: file contains zero channels"),
        (lambda: __import__("conftest").wav_bytes(0x55, 1, 8000, 16, b""), "The wave format of the file is not supported."),
        (lambda: __import__("conftest").wav_bytes(3, 1, 8000, 64, b""), "Ill-formed WAVE file: bits per sample is not 32"),
        (lambda: __import__("conftest").wav_bytes(1, 1, 8000, 16, b"\0\0\0"), "Ill-formed WAVE file: data chunk length is not a multiple of sample size"),
    ],
    ids=["riff", "riff-cut", "header-cut", "wave", "no-fmt", "fmt-size", "zero-channels", "format-tag", "float-64", "odd-data"],
)
def test_malformed_headers(tmp_path, builder, message):
    p = tmp_path / "bad.wav"
    p.write_bytes(builder())
    for fn in (vonel.load_wav, vonel.probe_wav):
        with pytest.raises(ValueError) as info:
            fn(p)
        assert str(info.value) == "WAV decode error: " + message


def test_missing_file_and_directory(tmp_path):
    with pytest.raises(ValueError, match=r"^WAV decode error: No such file or directory \(os error 2\)$"):
        vonel.load_wav(tmp_path / "nope.wav")
    with pytest.raises(ValueError, match="WAV decode error: "):
        vonel.load_wav(tmp_path)


def test_declared_data_beyond_the_file_fails_without_allocating(tmp_path, make_wav):
    good = make_wav(1, 1, 8000, 16, b"\1\0" * 100).read_bytes()
    huge = good[:40] + struct.pack("<I", 0xFFFFFFFE) + good[44:]
    p = tmp_path / "huge.wav"
    p.write_bytes(huge)
    with pytest.raises(ValueError, match=r"^WAV decode error: Ill-formed WAVE file: Failed to read enough bytes\.$"):
        vonel.load_wav(p)
    # the header alone is believed by the probe (it reads no samples)
    assert vonel.probe_wav(p).n_frames == 0xFFFFFFFE // 2


def test_fuzzed_files_never_crash_or_return_partial_audio(tmp_path, make_wav):
    seed = make_wav(1, 2, 8000, 16, np.arange(-64, 64, dtype="<i2").tobytes()).read_bytes()
    # the same samples behind an unknown chunk, whose length field the fuzzer also hits
    with_chunk = seed[:36] + b"LIST" + struct.pack("<I", 4) + b"INFO" + seed[36:]
    size_fields = {id(seed): (4, 16, 40), id(with_chunk): (4, 16, 40, 52)}
    rng = random.Random(99)
    p = tmp_path / "fuzz.wav"
    decoded = 0
    for i in range(3000):
        base = with_chunk if i % 2 else seed
        b = bytearray(base)
        for _ in range(rng.randint(0, 6)):
            b[rng.randrange(0, 60)] = rng.randrange(256)
        if i % 3 == 0:  # a huge or random declared chunk length
            at = rng.choice(size_fields[id(base)])
            b[at:at + 4] = struct.pack("<I", rng.choice([0xFFFFFFFF, 0xFFFFFFFE, 0x7FFFFFFF,
                                                         rng.getrandbits(32)]))
        if i % 4 == 0:
            del b[rng.randrange(len(b)):]
        if i % 7 == 0:
            b = bytearray(rng.randbytes(rng.randrange(80)))
        p.write_bytes(bytes(b))
        try:
            a = vonel.load_wav(p)
        except ValueError as e:
            assert str(e).startswith(("WAV decode error: ", "unsupported audio format: ")), str(e)
            continue
        decoded += 1
        # never a partial buffer: exactly the samples that the header declares
        probe = vonel.probe_wav(p)
        assert (a.channels, a.n_frames) == (probe.channels, probe.n_frames)
        assert a.samples.nbytes <= 2 * len(b)
    assert decoded > 100  # the fuzzer also reaches files that decode


def test_argument_kinds(tmp_path, make_wav):
    p = make_wav(1, 1, 8000, 16, b"\0\0")
    assert vonel.load_wav(p).n_frames == 1  # pathlib.Path
    assert vonel.load_wav(str(p)).n_frames == 1
    assert vonel.load_wav(path=str(p)).n_frames == 1
    with pytest.raises(TypeError, match=r"^argument 'path': "):
        vonel.load_wav(bytes(str(p), "utf-8"))
    with pytest.raises(TypeError, match=r"^argument 'path': "):
        vonel.load_wav(None)
    with pytest.raises(TypeError, match=r"load_wav\(\) missing 1 required positional argument: 'path'"):
        vonel.load_wav()
    with pytest.raises(TypeError, match=r"load_wav\(\) got an unexpected keyword argument 'x'"):
        vonel.load_wav(p, x=1)
    with pytest.raises(TypeError, match=r"load_wav\(\) takes 1 positional argument but 2 were given"):
        vonel.load_wav(p, p)
    with pytest.raises(UnicodeEncodeError):
        vonel.load_wav("\udcff\ud800")
