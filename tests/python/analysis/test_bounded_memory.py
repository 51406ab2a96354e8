"""Inputs that once made vonel take memory out of all proportion to them: a pitch frame asked to
be far longer than the signal, and a large TextGrid that is malformed at its start. Each runs in a
child process whose address space is capped or whose peak memory is measured."""
import subprocess
import sys
import textwrap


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
