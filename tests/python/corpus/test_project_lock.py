"""The project lock under pressure: processes racing for it, several handles of one process sharing
it, and project paths that look like database URIs."""
import gc
import multiprocessing
import os
import re
import subprocess
import sys

import pytest

import vonel

HOST = "race-host"
ROUNDS = 300


@pytest.fixture(autouse=True)
def fixed_host(monkeypatch):
    # The lock compares host names; the racing processes inherit this one.
    monkeypatch.setenv("HOSTNAME", HOST)


def reaped_pid():
    """The pid of a process that has exited and been reaped: no process has it now."""
    p = subprocess.Popen([sys.executable, "-c", ""])
    p.wait()
    return p.pid


def racer(root, rounds, barrier, results):
    """One of the racing processes: each round, open the project at the same instant as the other
    one, keep it until both have tried, then let it go."""
    for r in range(rounds):
        barrier.wait()
        try:
            p = vonel.open_project(root)
            outcome = "won"
        except RuntimeError as e:
            p = None
            outcome = "locked" if str(e).startswith("project locked by PID") else repr(e)
        barrier.wait()  # both have tried
        results.put((r, os.getpid(), outcome))
        del p
        barrier.wait()  # released: the next round may be prepared


def test_two_processes_racing_for_the_lock_never_both_win(tmp_path):
    root = tmp_path / "contested"
    vonel.new_project(root, "n")  # released at once
    stale = f'pid = {reaped_pid()}\nhostname = "{HOST}"\nacquired_at = "epoch+1764000000s"\n'
    ctx = multiprocessing.get_context("spawn")
    barrier = ctx.Barrier(3, timeout=60)
    results = ctx.Queue()
    procs = [ctx.Process(target=racer, args=(str(root), ROUNDS, barrier, results)) for _ in range(2)]
    for p in procs:
        p.start()
    try:
        for r in range(ROUNDS):
            # Half the rounds race for a free project, half to take over a lock left by a dead
            # process.
            if r % 2:
                (root / ".vonel-lock").write_text(stale)
            barrier.wait()
            barrier.wait()
            barrier.wait()
            assert not (root / ".vonel-lock").exists(), f"round {r}: the winner's lock outlived it"
        outcomes = [results.get(timeout=60) for _ in range(2 * ROUNDS)]
    finally:
        for p in procs:
            p.join(timeout=60)
            if p.is_alive():
                p.kill()
    assert [p.exitcode for p in procs] == [0, 0]
    by_round = {}
    for r, pid, outcome in outcomes:
        by_round.setdefault(r, []).append(outcome)
    bad = {r: o for r, o in by_round.items() if sorted(o) != ["locked", "won"]}
    assert bad == {}


OPEN_ONCE = """
import sys, vonel
try:
    vonel.open_project(sys.argv[1])
    print("opened")
except RuntimeError as e:
    print(str(e).split(";")[0])
"""


def other_process_opens(root):
    out = subprocess.run([sys.executable, "-c", OPEN_ONCE, str(root)], capture_output=True,
                         text=True, timeout=60, check=True)
    return out.stdout.strip()


def test_the_lock_lasts_as_long_as_any_handle_of_the_process(tmp_path):
    root = tmp_path / "p"
    vonel.new_project(root, "n")
    p1 = vonel.open_project(root)
    p2 = vonel.open_project(root)  # the second open still succeeds silently
    del p1
    gc.collect()
    assert f"pid = {os.getpid()}\n" in (root / ".vonel-lock").read_text()
    assert other_process_opens(root) == f"project locked by PID {os.getpid()} on {HOST}"
    assert p2.name == "n"
    del p2
    gc.collect()
    assert not (root / ".vonel-lock").exists()
    assert other_process_opens(root) == "opened"


def test_reopening_under_the_same_name_keeps_the_project_locked(tmp_path):
    # The notebook habit: the cell `p = open_project(r)` run twice. The first handle goes when
    # the name is rebound, after the second open.
    root = tmp_path / "p"
    vonel.new_project(root, "n")
    p = vonel.open_project(root)
    p = vonel.open_project(root)
    gc.collect()
    assert other_process_opens(root) == f"project locked by PID {os.getpid()} on {HOST}"
    del p
    gc.collect()
    assert not (root / ".vonel-lock").exists()


def test_a_project_path_is_a_file_name_never_a_database_uri(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    vonel.new_project("proj", "plain")
    # Read as a URI, "file:proj/corpus.db" would be the database of the project above.
    p = vonel.new_project("file:proj", "uri-like")
    assert p.name == "uri-like"
    assert (tmp_path / "file:proj" / "corpus.db").is_file()
    del p
    gc.collect()
    assert vonel.open_project("proj").name == "plain"
    assert vonel.open_project("file:proj").name == "uri-like"


def test_a_directory_where_the_lock_file_goes_is_an_os_error_and_stays(tmp_path):
    root = tmp_path / "p"
    p = vonel.new_project(root, "n")
    del p
    gc.collect()
    (root / ".vonel-lock").mkdir()
    (root / ".vonel-lock" / "keep").write_text("x")
    with pytest.raises(OSError, match=f"^{re.escape(str(root / '.vonel-lock'))} is a directory, not a regular file$"):
        vonel.open_project(root)
    assert (root / ".vonel-lock" / "keep").read_text() == "x"
    assert sorted(os.listdir(root / ".vonel-lock")) == ["keep"]
