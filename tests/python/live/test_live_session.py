"""LiveSession driven through push_samples_for_tests: its states, callbacks, threads and commit.

Nothing here opens an audio device; test_live_device.py does, in fresh interpreters."""
import gc
import json
import os
import re
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import vonel
from vonel import live

from corpus_support import project  # noqa: F401
from live_support import live_threads, thread_names, wait_for


def sine(n, rate=44100, f=200.0, amplitude=0.5):
    return (amplitude * np.sin(2 * np.pi * f * np.arange(n) / rate)).astype(np.float32).tolist()


def test_module_surface():
    assert live.LiveSession.__module__ == "vonel._native.live"
    with pytest.raises(TypeError):
        live.LiveSession()


def test_a_pushed_recording_commits_with_its_parameters(project):
    s = live.start_session(project, name="take 1")
    assert s.frames_written == 0 and s.duration_seconds == 0.0 and s.dropped_samples == 0
    in_progress = s.in_progress_dir
    assert os.path.isfile(os.path.join(in_progress, "audio.wav"))
    samples = sine(2205)
    assert s.push_samples_for_tests(samples) == 0
    s.stop()
    assert (s.frames_written, s.duration_seconds, s.dropped_samples) == (2205, 0.05, 0)
    bundle_id = s.commit(project)
    assert s.frames_written == 0  # the recording is the bundle's now
    assert not os.path.exists(in_progress)
    bundle = [b for b in project.bundles() if b.id == bundle_id][0]
    assert (bundle.name, bundle.audio_relative_path, bundle.n_frames) == ("take 1", "signals/original/take_1.wav", 2205)
    audio = vonel.load_wav(os.path.join(project.root, bundle.audio_relative_path))
    np.testing.assert_array_equal(np.asarray(audio.samples), np.float32(samples))
    [run] = project.processing_runs(bundle_id)
    assert (run.kind, run.processor_id, run.status) == ("live_recording", "vonel.live", "ok")
    assert run.parameters == ('{"device":"default","sample_rate":44100,"channels":1,"duration_s":0.05,'
                              '"analysis_window_ms":30,"analysis_hop_ms":10,"num_formants":4,'
                              '"dropped_samples":0}')


def test_settings_reach_the_recording_and_its_parameters(project):
    s = live.start_session(project, device="Some Mic", sample_rate=8000, channels=2,
                           analysis_window_ms=25.5, analysis_hop_ms=0.1, num_formants=3,
                           min_pitch_hz=100, max_pitch_hz=400, name="stereo")
    assert s.push_samples_for_tests([0.25, -0.25] * 300 + [0.5]) == 0  # an incomplete last frame
    s.stop()
    assert (s.frames_written, s.duration_seconds) == (300, 300 / 8000)
    bundle_id = s.commit(project)
    [run] = project.processing_runs(bundle_id)
    assert json.loads(run.parameters) == {
        "device": "Some Mic", "sample_rate": 8000, "channels": 2, "duration_s": 0.0375,
        "analysis_window_ms": 25.5, "analysis_hop_ms": 0.1, "num_formants": 3,
        "dropped_samples": 0}  # 0.1 is the 32-bit hop's own shortest text


@pytest.mark.parametrize("device", [
    "mic\x01", "e\u0301 (USB)", 'say "hi" \\ tab\there', "line\nbreak\x7f", "é ə 🎵", "bell\x07\u200b"])
def test_the_device_name_is_stored_as_a_json_string(project, device):
    s = live.start_session(project, device=device, name="take")
    s.push_samples_for_tests([0.1] * 10)
    s.stop()
    bundle_id = s.commit(project)
    parameters = project.processing_runs(bundle_id)[0].parameters
    assert json.loads(parameters)["device"] == device
    assert parameters.startswith('{"device":"')


def test_samples_beyond_the_ring_are_dropped_and_counted(project):
    s = live.start_session(project)
    assert s.push_samples_for_tests(np.zeros(100_000, np.float32).tolist()) == 4000
    s.stop()
    assert (s.frames_written, s.dropped_samples) == (96_000, 4000)
    bundle_id = s.commit(project)
    assert json.loads(project.processing_runs(bundle_id)[0].parameters)["dropped_samples"] == 4000


def test_default_name_is_the_unix_time(project):
    # The engine reads the system's coarse clock, which lags the precise one that time.time()
    # reads by up to a clock tick (a few milliseconds): just past a second's boundary it may still
    # give the second before. Never more than that, and never ahead.
    before = int(time.time() - 1)
    s = live.start_session(project)
    s.push_samples_for_tests([0.1] * 10)
    s.stop()
    bundle_id = s.commit(project)
    name = [b.name for b in project.bundles() if b.id == bundle_id][0]
    assert name.startswith("recording_") and before <= int(name[len("recording_"):]) <= int(time.time())


STATE_ERRORS = [
    # (steps before, call, exception, message)
    (["stop"], "start", RuntimeError, "session already stopped"),
    (["stop"], "push", RuntimeError, "session already stopped"),
    ([], "commit", RuntimeError, "call stop() before commit()"),
    ([], "discard", RuntimeError, "call stop() before discard()"),
    (["push", "stop", "discard"], "commit", RuntimeError, "call stop() before commit()"),
    (["push", "stop", "discard"], "discard", RuntimeError, "call stop() before discard()"),
    (["push", "stop", "commit"], "commit", RuntimeError, "call stop() before commit()"),
    (["push", "stop", "commit"], "discard", RuntimeError, "call stop() before discard()"),
    # nothing recorded: the commit is refused and consumes the recording
    (["stop"], "commit", RuntimeError, "corpus error: commit_recording: no audio captured (frames_written = 0)"),
]


@pytest.mark.parametrize("before, call, exc, message", STATE_ERRORS)
def test_calls_out_of_turn_are_refused(project, before, call, exc, message):
    s = live.start_session(project)
    calls = {"start": s.start, "stop": s.stop, "discard": s.discard,
             "commit": lambda: s.commit(project), "push": lambda: s.push_samples_for_tests([0.5] * 100)}
    for step in before:
        calls[step]()
    # match, not `as e`: a caught exception's traceback holds this frame, and with it the
    # project and the session, in a cycle that the collector could free on a dispatch thread
    with pytest.raises(exc, match="^" + re.escape(message) + "$"):
        calls[call]()


def test_an_empty_recording_is_refused_and_can_still_be_discarded(project):
    s = live.start_session(project)
    s.stop()
    s.stop()  # a second stop does nothing
    with pytest.raises(RuntimeError, match="no audio captured"):
        s.commit(project)
    assert os.path.isdir(s.in_progress_dir)
    s.discard()
    assert not os.path.exists(s.in_progress_dir)
    with pytest.raises(RuntimeError, match=r"^call stop\(\) before discard\(\)$"):
        s.discard()


def test_a_commit_refused_on_a_name_clash_keeps_the_recording(project):
    first = live.start_session(project, name="take 1")
    first.push_samples_for_tests([0.1] * 100)
    first.stop()
    first.commit(project)
    second = live.start_session(project, name="take?1")
    second.push_samples_for_tests([0.1] * 100)
    second.stop()
    with pytest.raises(RuntimeError, match="^corpus error: commit_recording: destination already exists: "):
        second.commit(project)
    assert second.frames_written == 100
    second.discard()
    assert not os.path.exists(second.in_progress_dir)


@pytest.mark.parametrize("kwargs, exc, message", [
    ({"sample_rate": 0, "channels": 0}, RuntimeError, "corpus error: live: sample_rate must be > 0"),
    ({"channels": 0}, RuntimeError, "corpus error: live: channels must be > 0"),
    ({"channels": 65536}, OverflowError, None),
    ({"device": None}, TypeError, "argument 'device': "),
    ({"name": 3}, TypeError, "argument 'name': "),
])
def test_start_session_refusals(project, kwargs, exc, message):
    with pytest.raises(exc, match="^" + re.escape(message or "")):
        live.start_session(project, **kwargs)
    assert live_threads() == []


def test_push_samples_refuses_a_str_and_non_numbers(project):
    s = live.start_session(project)
    for bad in ("0.5", [0.5, "x"]):
        with pytest.raises(TypeError, match="^argument 'samples': "):
            s.push_samples_for_tests(bad)
    s.stop()


def test_callbacks_receive_every_event_on_the_dispatch_thread(project):
    s = live.start_session(project)
    events = []
    on_dispatch = []

    def recorder(kind):
        def cb(*args):
            on_dispatch.append(threading.current_thread() is not threading.main_thread())
            events.append((kind, args))
        return cb

    for kind in ("meter", "pitch", "intensity", "formants"):
        assert getattr(s, "on_" + kind)(recorder(kind)) is not None
    s.push_samples_for_tests(sine(2205))
    s.stop()
    counts = {k: sum(1 for e in events if e[0] == k) for k in ("meter", "pitch", "intensity", "formants")}
    # one chunk of 2205 frames: one meter event, and an analysis for each hop of 441 whose
    # 1323-frame window fits (ending at 1323, 1764 and 2205), in time order for every kind
    assert counts == {"meter": 1, "pitch": 3, "intensity": 3, "formants": 3}
    for kind in ("pitch", "intensity", "formants"):
        times = [e[1][-1] for e in events if e[0] == kind]
        assert times == [(end - 661.5) / 44100 for end in (1323, 1764, 2205)], kind
    assert all(on_dispatch)
    peak, rms, rms_db, t = dict(events)["meter"]
    assert (round(peak, 3), round(rms, 3), t) == (0.5, 0.354, 0.05)
    for kind, args in events:
        if kind == "pitch":
            frequency, voiced, t = args
            assert voiced is True and abs(frequency - 200) < 2 and isinstance(t, float)
        elif kind == "formants":
            frequencies, bandwidths, t = args
            assert type(frequencies) is list and len(frequencies) == len(bandwidths)
            assert frequencies == sorted(frequencies)


def test_silence_is_unvoiced_at_minus_200_db(project):
    s = live.start_session(project)
    got = {"pitch": [], "intensity": [], "meter": []}
    s.on_pitch(lambda *a: got["pitch"].append(a))
    s.on_intensity(lambda *a: got["intensity"].append(a))
    s.on_meter(lambda *a: got["meter"].append(a))
    s.push_samples_for_tests([0.0] * 2000)
    s.stop()
    assert got["meter"] == [(0.0, 0.0, -200.0, 2000 / 44100)]
    assert got["intensity"] and all(db == -200.0 for db, _ in got["intensity"])
    assert got["pitch"] and all(v is False for _, v, _ in got["pitch"])


def test_a_raising_callback_misses_nothing_and_prints_nothing(project, capfd):
    s = live.start_session(project)
    seen = []

    @s.on_meter
    def meter(peak, rms, rms_db, t):
        seen.append(t)
        raise ZeroDivisionError

    assert meter is not None and s.on_intensity(None) is None
    for k in range(1, 4):
        s.push_samples_for_tests([0.1] * 4000)
        wait_for(lambda: len(seen) == k)  # each push one chunk of its own
    s.stop()
    assert seen == [4000 / 44100, 8000 / 44100, 12000 / 44100]
    assert capfd.readouterr().err == ""


def test_a_callback_may_replace_callbacks_while_a_pass_runs(project):
    """Registering from inside a callback (or from another thread while a pass runs) must
    neither deadlock nor lose the event being delivered."""
    s = live.start_session(project)
    calls = []

    def second(*a):
        calls.append("second")

    def first(*a):
        calls.append("first")
        time.sleep(0.002)  # lets the owning thread run, and register, in the middle of the pass
        try:
            s.on_intensity(second)  # refused: not the owning thread; the refusal is dropped
        except BaseException:
            calls.append("refused")

    s.on_intensity(first)
    s.push_samples_for_tests(sine(2205))
    for _ in range(50):  # registrations racing the dispatch passes
        s.on_intensity(first)
    s.stop()
    s.on_intensity(None)  # `first` holds the session: no cycle left behind
    assert "first" in calls and "refused" in calls and "second" not in calls


def test_the_session_belongs_to_its_thread(project):
    s = live.start_session(project)
    errors = []

    def use():
        for call in (s.start, s.stop, lambda: s.frames_written, lambda: s.on_meter(print)):
            try:
                call()
            except BaseException as e:  # the panic exception is a BaseException
                errors.append(str(e))

    t = threading.Thread(target=use)
    t.start()
    t.join()
    assert len(errors) == 4
    assert all(e.startswith("assertion `left == right` failed: vonel_python::live::PyLiveSession is "
                            "unsendable, but sent to another thread\n  left: ThreadId(") for e in errors)
    s.stop()


def test_a_sample_that_runs_code_cannot_reenter_the_session(project):
    s = live.start_session(project)

    reentered = []

    class Sneaky:
        def __float__(self):
            try:
                s.stop()
            except RuntimeError as e:
                reentered.append(str(e))
                raise
            return 0.5

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        s.push_samples_for_tests([Sneaky()])
    assert reentered == ["Already borrowed"]
    s.stop()
    del Sneaky.__float__  # the class sits in a cycle; it must not keep the session


def test_an_unstopped_session_released_stops_its_threads(project):
    s = live.start_session(project)
    s.push_samples_for_tests(sine(3000))
    directory = s.in_progress_dir
    del s
    gc.collect()
    import soundfile as sf
    # the consumer drained and closed the file before the session was gone
    data, rate = sf.read(os.path.join(directory, "audio.wav"), dtype="float32")
    assert rate == 44100 and len(data) == 3000
    assert wait_for(lambda: live_threads() == [])  # the dispatch thread ends at its next empty pass


@pytest.mark.parametrize("before", ["nothing", "stop", "stop and a refused commit", "an empty push"])
def test_a_session_never_fed_leaves_no_file(project, before):
    """Never started and no sample queued: the 68-byte header file goes with the session."""
    s = live.start_session(project)
    directory = s.in_progress_dir
    if before == "an empty push":
        s.push_samples_for_tests([])
    if before.startswith("stop"):
        s.stop()
    if before.endswith("commit"):
        with pytest.raises(RuntimeError, match="no audio captured"):
            s.commit(project)
    assert os.path.isfile(os.path.join(directory, "audio.wav"))
    del s
    gc.collect()
    assert not os.path.exists(directory)


def test_a_session_released_on_another_thread_is_reported_and_stopped(project):
    holder = [live.start_session(project)]
    holder[0].push_samples_for_tests(sine(100))
    directory = holder[0].in_progress_dir
    reported = []
    previous = sys.unraisablehook
    sys.unraisablehook = lambda u: reported.append(str(u.exc_value))
    try:
        t = threading.Thread(target=holder.clear)
        t.start()
        t.join()
    finally:
        sys.unraisablehook = previous
    assert reported == ["vonel_python::live::PyLiveSession is unsendable, but is being dropped on another thread"]
    assert wait_for(lambda: live_threads() == [])
    assert os.path.isfile(os.path.join(directory, "audio.wav"))


def test_many_sessions_leave_no_thread_or_file_behind(project):
    def cycle():
        s = live.start_session(project)
        s.on_meter(lambda *a: None)
        s.push_samples_for_tests(sine(4410))
        s.stop()
        s.discard()

    for _ in range(5):
        cycle()
    fds = len(os.listdir("/proc/self/fd"))
    threads = len(thread_names())
    for _ in range(100):
        cycle()
    assert live_threads() == []
    assert len(thread_names()) == threads
    assert len(os.listdir("/proc/self/fd")) == fds
    assert os.listdir(os.path.join(project.root, "signals", ".in_progress")) == []


def test_interpreter_exit_stops_sessions_and_gives_back_the_lock(tmp_path):
    """A script that ends without releasing anything. Sessions whose callbacks refer to the
    script's globals sit in a reference cycle that is never collected, a project held by a daemon
    thread is never released either (one released on another thread gives its lock back at
    once): the exit stops every session, deletes the file of the one never fed, keeps the fed
    recording whole, and gives back the locks."""
    roots = [tmp_path / "p", tmp_path / "q", tmp_path / "r"]
    code = textwrap.dedent(f"""
        import os, threading, time
        import vonel
        from vonel import live
        p = vonel.new_project({str(roots[0])!r}, "p")
        idle = live.start_session(p)
        idle.on_meter(lambda *a: idle)
        fed = live.start_session(p)
        @fed.on_pitch
        def pitch(*a):
            pass
        fed.push_samples_for_tests([0.25] * 3000)
        print(fed.in_progress_dir)
        q = vonel.new_project({str(roots[1])!r}, "q")
        threading.Thread(target=lambda project: time.sleep(600), args=(q,), daemon=True).start()
        del q
        import sys
        sys.unraisablehook = lambda u: None  # the drop on another thread is reported there
        r = [vonel.new_project({str(roots[2])!r}, "r")]
        dropper = threading.Thread(target=r.clear)
        dropper.start()
        dropper.join()
        assert not os.path.exists({str(roots[2] / ".vonel-lock")!r})  # given back with its object
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0 and out.stderr == "", out.stderr
    for root in roots:
        assert not (root / ".vonel-lock").exists(), root
    kept = out.stdout.strip()
    assert os.listdir(roots[0] / "signals" / ".in_progress") == [os.path.basename(kept)]
    import soundfile as sf
    data, rate = sf.read(os.path.join(kept, "audio.wav"), dtype="float32")
    assert rate == 44100 and len(data) == 3000 and np.all(data == 0.25)
    reopen = subprocess.run([sys.executable, "-c", f"import vonel; vonel.open_project({str(roots[0])!r})"],
                            capture_output=True, text=True, timeout=60)
    assert reopen.returncode == 0 and reopen.stderr == "", reopen.stderr


def test_stop_lets_other_python_threads_run():
    """stop() joins the dispatch thread with the interpreter lock released: a callback that waits
    for another Python thread to make progress during stop() lets stop() finish. Holding the lock
    would hang, so this runs in a child interpreter with a timeout."""
    code = textwrap.dedent("""
        import tempfile, threading, time
        import vonel
        from vonel import live
        p = vonel.new_project(tempfile.mkdtemp() + "/p", "p")
        s = live.start_session(p)
        stopping = threading.Event()
        ticks_during_stop = []
        def ticker():
            while not stopping.is_set():
                time.sleep(0.001)
            for _ in range(3):
                ticks_during_stop.append(1)
                time.sleep(0.001)
        def meter(*a):
            stopping.wait()
            while len(ticks_during_stop) < 3:
                time.sleep(0.001)
        s.on_meter(meter)
        threading.Thread(target=ticker).start()
        s.push_samples_for_tests([0.1] * 1000)
        stopping.set()
        s.stop()
        print("stopped", len(ticks_during_stop))
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.stdout.strip() == "stopped 3", out.stderr
