"""A file renamed into place keeps its name after a power loss: its folder is synced after the
rename and, for a file that counts with its row, before the commit syncs the database. Watched with
strace in a child process doing the one operation."""
import os
import re
import shutil
import subprocess
import sys
import textwrap

import pytest

import vonel
from corpus_support import add_bundle, phase0_database

STRACE = shutil.which("strace")


def strace_works():
    if not STRACE:
        return False
    return subprocess.run([STRACE, "-o", os.devnull, "true"], capture_output=True).returncode == 0


pytestmark = pytest.mark.skipif(not strace_works(), reason="strace is missing or may not trace here")

OPERATIONS = {
    "add_bundle": "p.add_bundle('c', os.path.join(work, 'c.wav'))",
    "add_bundle_split": "p.add_bundle_split('piece', os.path.join(work, 'c.wav'), 0.05)",
    "write_continuous_numeric": "p.write_continuous_numeric(p.add_tier(1, 'f0', 'continuous_numeric'), "
                                "np.ones(4), 10.0)",
    "export_textgrid": "p.export_textgrid(1, os.path.join(work, 'out', 'b.TextGrid'))",
    "export_eaf": "p.export_eaf(1, os.path.join(work, 'out', 'b.eaf'))",
    "export_annotator_package": "p.export_annotator_package('ana', os.path.join(work, 'out', 'package'))",
    "open an early database": "vonel.open_project(os.path.join(work, 'early'))",
}

CHILD = """
    import os, sys
    import numpy as np
    import vonel
    work = sys.argv[1]
    p = vonel.open_project(os.path.join(work, "proj"))
    {operation}
"""


@pytest.fixture
def work(tmp_path):
    """A project with a bundle holding a target of annotator ana, and a recording to add."""
    p = vonel.new_project(tmp_path / "proj", "p")
    b = add_bundle(p, tmp_path)
    p.add_assignment(p.add_target(b, 0.0, 0.05, "words"), "ana")
    add_bundle(vonel.new_project(tmp_path / "scratch", "s"), tmp_path, "c")  # writes c.wav
    (tmp_path / "out").mkdir()
    phase0_database(tmp_path / "early", 2)
    del p
    return tmp_path


# strace lines, one call each: `1234 rename("a", "b") = 0`, `1234 fsync(5</path/to/dir>) = 0`.
CALL = re.compile(r"^(?:\d+ +)?(\w+)\((.*)\) += (-?\d+)")


def traced_calls(work, operation):
    """(call, [paths]) of every rename, link, fsync and fdatasync that the operation made, in order."""
    trace = work / "trace.txt"
    done = subprocess.run([STRACE, "-f", "-qq", "-y", "-e", "trace=rename,renameat,renameat2,link,linkat,fsync,fdatasync",
                           "-o", trace, sys.executable, "-c",
                           textwrap.dedent(CHILD.format(operation=OPERATIONS[operation])), work],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    calls = []
    for line in trace.read_text().splitlines():
        m = CALL.match(line)
        if not m or m[3] != "0":
            continue
        if m[1].startswith(("rename", "link")):
            # renameat and linkat name each entry by a folder's descriptor (shown with its path) and
            # a name in it; rename and link by a path.
            named = [os.path.join(folder, name) for folder, name in re.findall(r'(?:\d+<([^>]*)>, )?"([^"]*)"', m[2])]
            calls.append((re.sub(r"at2?$", "", m[1]), [os.path.realpath(p) for p in named]))
        else:
            calls.append((m[1], [os.path.realpath(p) for p in re.findall(r"<([^>]*)>", m[2])]))
    return calls


def first(calls, after, test):
    """The index of the first call after `after` that passes `test`; past the end when none does."""
    return next((i for i, call in enumerate(calls) if i > after and test(*call)), len(calls))


@pytest.mark.parametrize("operation", ["add_bundle", "add_bundle_split", "write_continuous_numeric"])
def test_a_file_placed_with_its_row_has_its_folder_synced_before_the_commit(work, operation):
    calls = traced_calls(work, operation)
    proj = os.path.realpath(work / "proj")
    database = {os.path.join(proj, "corpus.db"), os.path.join(proj, "corpus.db-journal")}
    placed = [(i, paths[-1]) for i, (call, paths) in enumerate(calls)
              if call == "rename" and paths[-1].startswith(os.path.join(proj, "signals"))]
    assert placed
    for at, path in placed:
        folder = os.path.dirname(path)
        folder_synced = first(calls, at, lambda call, paths: call == "fsync" and paths == [folder])
        committed = first(calls, at, lambda call, paths: call in ("fsync", "fdatasync") and paths[0] in database)
        assert folder_synced < committed < len(calls), calls


@pytest.mark.parametrize("operation", ["export_textgrid", "export_eaf", "export_annotator_package"])
def test_an_export_has_its_folder_synced_after_its_rename(work, operation):
    calls = traced_calls(work, operation)
    out = os.path.realpath(work / "out")
    [at] = [i for i, (call, paths) in enumerate(calls) if call == "rename" and os.path.dirname(paths[-1]) == out]
    assert first(calls, at, lambda call, paths: call == "fsync" and paths == [out]) < len(calls), calls
    if operation != "export_annotator_package":  # a file's data goes before its name
        temporary = calls[at][1][0]
        assert any(call == "fdatasync" and paths == [temporary] for call, paths in calls[:at]), calls


def test_a_migration_backup_has_its_folder_synced_before_the_migration_commits(work):
    calls = traced_calls(work, "open an early database")
    early = os.path.realpath(work / "early")
    backup = os.path.join(early, "corpus.db.bak.0")
    [at] = [i for i, (call, paths) in enumerate(calls) if call in ("link", "rename") and paths[-1] == backup]
    temporary = calls[at][1][0]
    assert any(call in ("fsync", "fdatasync") and paths == [temporary] for call, paths in calls[:at]), calls
    database = {os.path.join(early, "corpus.db"), os.path.join(early, "corpus.db-journal")}
    folder_synced = first(calls, at, lambda call, paths: call == "fsync" and paths == [early])
    committed = first(calls, at, lambda call, paths: call in ("fsync", "fdatasync") and paths[0] in database)
    assert folder_synced < committed < len(calls), calls
