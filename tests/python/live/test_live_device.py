"""Live capture from a real ALSA input device on a machine without a sound card.

ALSA's file plugin plays a raw 32-bit float file as the capture side of a PCM named
"vonel_test_in", declared in the .asoundrc of a temporary HOME. The audio system reads its
configuration once per process, so each test runs in a fresh interpreter with that HOME and
reports back as JSON. The device is not paced: it delivers far faster than real time, so the
sample ring overflows once the file's samples are in; the file's own samples arrive first, into
an empty ring, and none of them is lost."""
import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

RATE = 16000
TONE_HZ = 250.0  # 64 samples per period, which the lag search finds exactly
TONE = (0.7 * np.sin(2 * np.pi * TONE_HZ * np.arange(2 * RATE) / RATE)).astype("<f4")

PRELUDE = """
import json, os, sys, tempfile, threading, time
import numpy as np
import vonel
from vonel import live
sys.path.insert(0, {support!r})
from live_support import wait_for, thread_names as threads
def report(**values):
    print("REPORT " + json.dumps(values))
"""


@pytest.fixture
def device_home(tmp_path):
    """A HOME whose .asoundrc declares the test input device (none when declare is False)."""
    def make(declare=True):
        home = tmp_path / ("home" if declare else "empty_home")
        home.mkdir()
        if declare:
            TONE.tofile(home / "tone.f32")
            (home / ".asoundrc").write_text(textwrap.dedent(f"""\
                pcm.vonel_test_in {{
                    type file
                    slave.pcm "null"
                    file "/dev/null"
                    infile "{home / 'tone.f32'}"
                    format "raw"
                    hint {{ show on description "vonel test input" }}
                }}
                """))
        return home
    return make


def run(home, code):
    """Runs PRELUDE + code in a fresh interpreter with HOME=home; returns what it reported."""
    env = dict(os.environ, HOME=str(home))
    prelude = PRELUDE.format(support=os.path.dirname(__file__))
    out = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)], env=env,
                         capture_output=True, text=True, timeout=120, cwd=str(home))
    lines = [l for l in out.stdout.splitlines() if l.startswith("REPORT ")]
    assert out.returncode == 0 and lines, out.stdout + out.stderr[-3000:]
    return json.loads(lines[-1][len("REPORT "):])


def test_devices_are_listed_and_found_by_exact_name(device_home):
    got = run(device_home(), """
        p = vonel.new_project(tempfile.mkdtemp() + "/p", "p")
        errors = []
        for name in ("no such mic", "VONEL_TEST_IN", 'a "quoted" mic'):
            s = live.start_session(p, device=name, sample_rate=16000)
            for _ in range(2):
                try:
                    s.start()
                except Exception as e:
                    errors.append([type(e).__name__, str(e)])
            s.stop()
        report(devices=live.list_input_devices(), default=live.default_input_device(), errors=errors)
    """)
    assert got["devices"] == ["vonel_test_in"]
    assert got["default"] == "vonel_test_in"
    again = ["RuntimeError", "engine session has no producer (already started)"]
    assert got["errors"] == [
        ["ValueError", 'no input device named "no such mic"'], again,
        ["ValueError", 'no input device named "VONEL_TEST_IN"'], again,
        ["ValueError", 'no input device named "a \\"quoted\\" mic"'], again,
    ]


def test_a_host_without_input_devices(device_home):
    got = run(device_home(declare=False), """
        p = vonel.new_project(tempfile.mkdtemp() + "/p", "p")
        s = live.start_session(p)
        try:
            s.start()
            error = None
        except Exception as e:
            error = [type(e).__name__, str(e)]
        s.push_samples_for_tests([0.5] * 10)  # the producer went with the failed start
        s.stop()
        report(devices=live.list_input_devices(), default=live.default_input_device(), error=error,
               frames=s.frames_written)
    """)
    assert got == {"devices": [], "default": None, "frames": 0,
                   "error": ["RuntimeError", "no default input device available"]}


def test_a_stream_that_cannot_be_built_fails_start_itself(device_home):
    got = run(device_home(), """
        p = vonel.new_project(tempfile.mkdtemp() + "/p", "p")
        s = live.start_session(p, device="vonel_test_in", sample_rate=16000, channels=256)
        try:
            s.start()
            error = None
        except Exception as e:
            error = [type(e).__name__, str(e)]
        capture_threads = [n for n in threads() if n.startswith("vonel-live-capt")]
        s.stop()
        report(error=error, capture_threads=capture_threads, frames=s.frames_written)
    """)
    assert got == {"error": ["RuntimeError", "build_input_stream failed: Invalid number of channels"],
                   "capture_threads": [], "frames": 0}


def test_a_recording_from_the_device(device_home):
    home = device_home()
    got = run(home, """
        p = vonel.new_project(tempfile.mkdtemp() + "/p", "p")
        s = live.start_session(p, device="vonel_test_in", sample_rate=16000, name="mic take")
        events = []
        dispatch = set()
        def on(kind):
            def cb(*args):
                dispatch.add(threading.current_thread() is threading.main_thread())
                events.append([kind, list(args)])
            return cb
        for kind in ("meter", "pitch", "intensity", "formants"):
            getattr(s, "on_" + kind)(on(kind))
        s.start()
        s.start()  # running: nothing happens
        during = [n for n in threads() if n.startswith("vonel-live")]
        try:
            s.push_samples_for_tests([0.5])
            push_error = None
        except RuntimeError as e:
            push_error = str(e)
        # past the end of the file's two seconds
        wait_for(lambda: any(k == "meter" and a[-1] > 2.5 for k, a in list(events)))
        s.stop()
        after = [n for n in threads() if n.startswith("vonel-live")]
        frames, dropped = s.frames_written, s.dropped_samples
        bundle_id = s.commit(p)
        bundle = [b for b in p.bundles() if b.id == bundle_id][0]
        audio = vonel.load_wav(os.path.join(p.root, bundle.audio_relative_path))
        np.save("recorded.npy", np.asarray(audio.samples))
        report(events=events, on_main=sorted(dispatch), during=sorted(during), after=after, push_error=push_error,
               frames=frames, dropped=dropped, n_frames=bundle.n_frames, name=bundle.name,
               parameters=p.processing_runs(bundle_id)[0].parameters)
    """)
    assert got["name"] == "mic take" and got["n_frames"] == got["frames"] > len(TONE)
    assert got["during"] == ["vonel-live-capt", "vonel-live-capt", "vonel-live-cons", "vonel-live-disp"]
    assert got["after"] == [] and got["on_main"] == [False]
    assert got["push_error"] == "push_samples_for_tests cannot be used after start()"
    # the file's samples come first and whole
    recorded = np.load(home / "recorded.npy")
    np.testing.assert_array_equal(recorded[:len(TONE)], TONE)
    duration = got["frames"] / RATE
    assert got["parameters"] == (
        '{"device":"vonel_test_in","sample_rate":16000,"channels":1,"duration_s":%s,'
        '"analysis_window_ms":30,"analysis_hop_ms":10,"num_formants":4,"dropped_samples":%d}'
        % (str(int(duration)) if duration == int(duration) else repr(duration), got["dropped"]))
    # a chunk's meter event is published before its analyses, and each pass drains meter first
    assert got["events"][0][0] == "meter"
    # pitch over windows wholly inside the file's tone
    window_half = 0.015
    tone_pitch = [a[0] for k, a in got["events"] if k == "pitch" and a[2] + window_half <= len(TONE) / RATE]
    assert len(tone_pitch) >= 10
    assert all(abs(f - TONE_HZ) <= 0.01 * TONE_HZ for f in tone_pitch), tone_pitch
    meters = [a for k, a in got["events"] if k == "meter" and a[3] <= len(TONE) / RATE]
    assert meters and all(abs(peak - 0.7) < 0.01 for peak, _, _, _ in meters[1:])


def test_start_stop_discard_cycles_leak_nothing(device_home):
    got = run(device_home(), """
        p = vonel.new_project(tempfile.mkdtemp() + "/p", "p")
        def cycle():
            s = live.start_session(p, device="vonel_test_in", sample_rate=16000)
            s.on_pitch(lambda *a: None)
            s.start()
            s.stop()
            s.discard()
        def rss_kib():
            for line in open("/proc/self/status"):
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        for _ in range(10):
            cycle()
        before = (len(threads()), len(os.listdir("/proc/self/fd")), rss_kib())
        for _ in range(100):
            cycle()
        after = (len(threads()), len(os.listdir("/proc/self/fd")), rss_kib())
        report(before=before, after=after,
               in_progress=os.listdir(os.path.join(p.root, "signals", ".in_progress")))
    """)
    assert got["after"][:2] == got["before"][:2], got
    assert got["in_progress"] == []
    # each session holds about half a megabyte of rings and buffers: a hundred leaked would show
    assert got["after"][2] - got["before"][2] < 16 * 1024, got


def test_a_running_session_released_stops_capture_then_consumer(device_home):
    """The device never lets the sample ring run empty, so a consumer told to finish before the
    capture stopped would never end; released on another thread, capture stops all the same."""
    got = run(device_home(), """
        p = vonel.new_project(tempfile.mkdtemp() + "/p", "p")
        reported = []
        sys.unraisablehook = lambda u: reported.append(str(u.exc_value))
        left = {}
        for where in ("owner", "other thread"):
            meters = []
            holder = [live.start_session(p, device="vonel_test_in", sample_rate=16000)]
            holder[0].on_meter(lambda *a: meters.append(a))
            holder[0].start()
            wait_for(lambda: len(meters) > 5)
            if where == "owner":
                holder.clear()
            else:
                t = threading.Thread(target=holder.clear)
                t.start()
                t.join()
            wait_for(lambda: not [n for n in threads() if n.startswith("vonel-live")])
            left[where] = [n for n in threads() if n.startswith("vonel-live")]
        report(left=left, reported=reported)
    """)
    assert got["left"] == {"owner": [], "other thread": []}
    assert got["reported"] == [
        "vonel_python::live::PyLiveSession is unsendable, but is being dropped on another thread"]


def test_the_interpreter_exits_cleanly_with_sessions_left_running(device_home, tmp_path):
    """Sessions still recording at exit, their dispatch threads delivering events: the exit waits
    for those threads instead of leaving them to call into a finalised interpreter, stops every
    session, leaving each recording a whole file where it is, and gives back the project's lock."""
    root = tmp_path / "p"
    got = run(device_home(), f"""
        p = vonel.new_project({str(root)!r}, "p")
        events = []
        running = live.start_session(p, device="vonel_test_in", sample_rate=16000)
        running.on_meter(lambda *a: events.append(a))
        running.on_pitch(lambda *a: time.sleep(0.001))
        running.start()
        pushed = live.start_session(p)
        pushed.on_meter(lambda *a: events.append(a))
        pushed.push_samples_for_tests([0.25] * 50_000)
        wait_for(lambda: len(events) > 10)
        report(events=len(events) > 10)
    """)
    assert got == {"events": True}
    assert not (root / ".vonel-lock").exists()
    recordings = sorted((root / "signals" / ".in_progress").glob("*/audio.wav"))
    assert len(recordings) == 2
    import soundfile as sf
    frames = [sf.info(str(wav)).frames for wav in recordings]
    assert 50_000 in frames and min(frames) > 0, frames  # the pushed samples, and the device's
