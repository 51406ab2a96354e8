"""Inputs that once made vonel take memory out of all proportion to them: a pitch frame asked to
be far longer than the signal, a WAV header claiming an absurd sample rate, and a large TextGrid
that is malformed at its start. Each runs in a child process whose address space is capped or
whose peak memory is measured."""
import subprocess
import sys
import textwrap

import pytest


def write_wav_claiming(path, rate, n):
    """n samples of a 16-bit mono WAV file whose header claims `rate`, whatever it is."""
    import struct

    import numpy as np

    data = (np.sin(np.arange(n) / 5.0) * 10000).astype("<i2").tobytes()
    fmt = struct.pack("<HHIIHH", 1, 1, rate, (2 * rate) & 0xFFFFFFFF, 2, 16)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack("<I", 16)
                + fmt + b"data" + struct.pack("<I", len(data)) + data)
    return path


def run_child(code, *args):
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    return out.stdout.split()


def test_pitch_frames_longer_than_the_signal_allocate_nothing(tmp_path):
    # One second of audio under a 2 GiB address-space cap: a frame of 1e5 or 1e9 seconds finds
    # no frame and must cost nothing, not gigabytes.
    code = """
        import resource, sys
        import numpy as np, soundfile, vonel
        soundfile.write(sys.argv[1], np.zeros(16000, dtype=np.float32), 16000, subtype="FLOAT")
        a = vonel.load_wav(sys.argv[1])
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        for seconds in (1e5, 1e9):
            times, freq = vonel.f0(a, frame_size_seconds=seconds)
            print(len(times), len(freq))
            for method in ("autocorrelation", "boersma"):
                print(len(vonel.voiced_pitch(a, frame_size_seconds=seconds, method=method)[0]))
    """
    assert run_child(code, tmp_path / "a.wav") == ["0", "0", "0", "0"] * 2


@pytest.mark.parametrize("rate, outcome", [
    # SWIPE's largest window is eight periods of the floor (75 Hz): 2^20 samples up to about
    # 13.9 MHz, beyond that refused before any transform is sized
    (13_000_000, "frames:1"),
    (14_000_000, "swipe_window_length:_2097152_samples_exceed_the_frame_length_limit_of_1048576"),
    (100_000_000, "swipe_window_length:_8388608_samples_exceed_the_frame_length_limit_of_1048576"),
    (4_294_967_295, "swipe_window_length:_536870912_samples_exceed_the_frame_length_limit_of_1048576"),
])
def test_swipe_on_a_header_claiming_a_huge_rate_is_bounded(tmp_path, rate, outcome):
    # 2000 samples whose header claims `rate`, under a 2 GiB address-space cap: the windows, and the
    # harmonics of each candidate's kernel, grow with the rate.
    code = """
        import resource, sys
        import vonel
        path, rate = sys.argv[1], int(sys.argv[2])
        a = vonel.load_wav(path)
        assert a.sample_rate == rate
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        try:
            print("frames:%d" % len(vonel.voiced_pitch(a, method="swipe")[0]))
        except BaseException as e:
            print(type(e).__name__, str(e).replace(" ", "_"))
    """
    out = run_child(code, write_wav_claiming(tmp_path / "a.wav", rate, 2000), rate)
    assert out[-1] == outcome
    assert out[0] == ("ValueError" if len(out) == 2 else outcome)


@pytest.mark.parametrize("n", [2000, 6000])
@pytest.mark.parametrize("rate, reason", [
    # upsampled to 10 kHz, the file would be 20 or 60 million samples of nothing but its lowest band
    (1, "sample_rate_1_Hz_too_low_for_bands_of_1000_Hz"),
    # downsampled to fewer than 2 samples: once measured as if the input itself were at 10 kHz
    (100_000_000, "signal_too_short"),
    (4_294_967_295, "signal_too_short"),
])
def test_gne_refuses_a_rate_it_cannot_use_before_resampling(tmp_path, n, rate, reason):
    # Under a 2 GiB address-space cap: the refusal comes before any resampling is spent (the 6000
    # samples at 1 Hz once took 5.5 GB).
    code = """
        import resource, sys
        import vonel
        a = vonel.load_wav(sys.argv[1])
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        try:
            print("gne:%g" % vonel.gne(a))
        except ValueError as e:
            print(str(e).replace(" ", "_"))
    """
    out = run_child(code, write_wav_claiming(tmp_path / "a.wav", rate, n))
    assert out == ["measure_'gne'_unreliable:_" + reason]


def test_a_large_textgrid_malformed_at_its_second_token_fails_at_once(tmp_path):
    size = 20 << 20
    path = tmp_path / "big.TextGrid"
    with open(path, "w") as f:
        f.write('"ooTextFile" ')
        f.write("1 " * (size // 2))
    code = """
        import resource, sys, wave
        import vonel
        root, grid, wav = sys.argv[1:]
        with wave.open(wav, "wb") as w:
            w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000); w.writeframes(bytes(3200))
        p = vonel.new_project(root, "p")
        b = p.add_bundle("b", wav)
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        try:
            p.import_textgrid(grid, b)
        except RuntimeError as e:
            print(str(e).replace(" ", "_"))
        grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
        print(grown * 1024)
    """
    message, grown = run_child(code, tmp_path / "proj", path, tmp_path / "b.wav")
    assert message == "corpus_error:_TextGrid:_expected_string,_got_Number(1.0)"
    # The text itself is read whole; a token list of the whole file would be some 25 times it.
    assert int(grown) < 3 * size
