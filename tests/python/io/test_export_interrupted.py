"""A file that vonel writes for the caller appears whole or not at all: an export that fails on the
way (here a disk that fills up, played by a cap on file size) leaves the previous export as it
was and no temporary file behind."""
import subprocess
import sys
import textwrap

EXPORT_ON_A_FULL_DISK = """
    import os, resource, signal, sys, wave
    import vonel
    out_dir = sys.argv[1]
    src = os.path.join(out_dir, "..", "b.wav")
    with wave.open(src, "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000); w.writeframes(bytes(32000 * 20))
    p = vonel.new_project(os.path.join(out_dir, "..", "proj"), "p")
    b = p.add_bundle("b", src)
    t = p.add_tier(b, "words", "interval")
    for k in range(1000):
        p.add_interval(t, k * 0.01, k * 0.01 + 0.01, label=f"w{k}")
    target = os.path.join(out_dir, "b.TextGrid")
    p.export_textgrid(b, target)
    size = os.path.getsize(target)
    with open(target, "rb") as f, open(os.path.join(out_dir, "..", "first.TextGrid"), "wb") as g:
        g.write(f.read())
    for k in range(1000, 2000):
        p.add_interval(t, k * 0.01, k * 0.01 + 0.01, label=f"w{k}")
    # From here on no file may grow past the old export's size and a little: the new one would.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (size + 4096, resource.RLIM_INFINITY))
    try:
        p.export_textgrid(b, target)
        print("exported")
    except OSError as e:
        print(type(e).__name__, str(e).replace(" ", "_"))
"""


def test_an_export_that_fails_keeps_the_previous_one(tmp_path):
    out_dir = tmp_path / "exports"
    out_dir.mkdir()
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(EXPORT_ON_A_FULL_DISK), out_dir],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["OSError", "File_too_large_(os_error_27)"]
    [left] = list(out_dir.iterdir())  # no temporary file
    assert left.read_bytes() == (tmp_path / "first.TextGrid").read_bytes()  # the previous export, whole
