"""Creating and opening projects from Python: the files on disk, the database at the newest
schema, the lock against other processes, and the Project class with its owning-thread rule."""
import gc
import inspect
import os
import re
import signal
import sqlite3
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import vonel
from corpus_support import phase0_database, write_wav

HOST = "lab-host"

AUDITED = [
    "speaker", "instrument", "protocol", "session", "entity", "entity_ref", "bundle", "tier",
    "processing_run", "annotation_interval", "annotation_point", "annotation_reference",
    "derived_signal", "recipe_run", "rubric", "rubric_status", "rubric_tier",
    "controlled_vocabulary", "criterion", "target", "assignment", "rubric_version",
    "notebook_entry",
]
TABLES = sorted(AUDITED + ["schema_migrations", "project", "_audit_context", "audit_log"])
INDEXES = sorted([
    "idx_bundle_session", "idx_bundle_speaker", "idx_session_instrument", "idx_session_protocol",
    "idx_entity_kind", "idx_entity_ref_entity", "idx_entity_ref_target", "idx_tier_bundle",
    "idx_tier_parent", "idx_processing_run_bundle", "idx_audit_log_table_row",
    "idx_audit_log_timestamp", "idx_annotation_interval_tier", "idx_annotation_interval_parent",
    "idx_annotation_point_tier", "idx_annotation_point_parent", "idx_annotation_reference_tier",
    "idx_annotation_reference_parent", "idx_annotation_reference_target",
    "idx_derived_signal_tier", "idx_recipe_run_name", "idx_controlled_vocabulary_tier",
    "idx_target_bundle", "idx_target_criterion", "idx_assignment_target",
    "idx_notebook_entry_target_type",
    # Beside the migrations: the final names of the rows' paths, the paths themselves, and the final
    # names of the rows outside the engine's own layout (made on every opening).
    *(f"idx_{table}_{index}" for table in ("bundle", "derived_signal")
      for index in ("file_name", "path_nocase", "other_file_name")),
])
ROW_FILE_INDEXES = [name for name in INDEXES if name.endswith(("file_name", "path_nocase"))]
MIGRATION_NAMES = [
    "phase0_baseline", "schema_migrations_provenance", "entity_schema", "sparse_annotations",
    "derived_signal", "processing_run_kind_live_recording", "recipe_run", "annotation_rubric",
    "criteria", "criterion_run_provenance", "target", "assignment", "rubric_version",
    "notebook_entry",
]
UNSENDABLE = re.compile(
    r"assertion `left == right` failed: vonel_python::PyProject is unsendable, but sent to "
    r"another thread\n  left: ThreadId\((\d+)\)\n right: ThreadId\((\d+)\)")


@pytest.fixture(autouse=True)
def fixed_host(monkeypatch):
    # The lock compares host names; children inherit the same one.
    monkeypatch.setenv("HOSTNAME", HOST)


def connect(root):
    return sqlite3.connect(os.path.join(root, "corpus.db"), isolation_level=None)


def names(con, kind):
    rows = con.execute(
        "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' ORDER BY name",
        (kind,))
    return [r[0] for r in rows]


def child(code, *args):
    """A second Python process running `code` with `args` as sys.argv[1:]."""
    return subprocess.Popen([sys.executable, "-c", code, *map(str, args)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


HOLD = """
import sys, vonel
p = vonel.open_project(sys.argv[1])
print("ready", flush=True)
sys.stdin.read()
del p
"""


def bundles(root):
    con = connect(root)
    rows = con.execute("SELECT id, name, n_frames FROM bundle ORDER BY id").fetchall()
    con.close()
    return rows


# ---- creating -----------------------------------------------------------------------------------

def test_new_project_lays_out_directory_database_and_files(tmp_path):
    root = tmp_path / "study"
    before = int(time.time())
    p = vonel.new_project(root, 'Vowels "A\\B"')
    for sub in ["signals/original", "signals/derived", "attachments", "exports"]:
        assert (root / sub).is_dir()
    assert (root / "project.toml").read_bytes() == (
        b'name = "Vowels \\"A\\\\B\\""\nschema_version = 14\nprofile = "phonetician"\n')
    lock = (root / ".vonel-lock").read_text()
    m = re.fullmatch(r'pid = (\d+)\nhostname = "lab-host"\nacquired_at = "epoch\+(\d+)s"\n', lock)
    assert m and int(m[1]) == os.getpid() and before <= int(m[2]) <= time.time() + 1

    con = connect(root)
    rows = con.execute("SELECT version, name, checksum FROM schema_migrations ORDER BY version").fetchall()
    assert [r[0] for r in rows] == list(range(1, 15))
    assert [r[1] for r in rows] == MIGRATION_NAMES
    assert all(re.fullmatch(r"[0-9a-f]{64}", r[2]) for r in rows)
    assert con.execute("SELECT id, name, profile FROM project").fetchall() == [(1, 'Vowels "A\\B"', "phonetician")]
    assert names(con, "table") == TABLES
    assert names(con, "index") == INDEXES
    assert names(con, "trigger") == sorted(f"{t}_audit_{op}" for t in AUDITED for op in ("insert", "update", "delete"))
    assert con.execute("SELECT id, user FROM _audit_context").fetchall() == [(1, "local")]
    con.close()

    assert p.name == 'Vowels "A\\B"'
    assert vonel.schema_version() == 14
    del p
    assert not (root / ".vonel-lock").exists()


@pytest.mark.parametrize("occupant", ["file_inside", "plain_file"])
def test_new_project_refuses_an_occupied_path(tmp_path, occupant):
    target = tmp_path / "t"
    if occupant == "file_inside":
        target.mkdir()
        (target / "notes.txt").write_text("keep")
    else:
        target.write_text("keep")
    with pytest.raises(RuntimeError) as e:
        vonel.new_project(str(target), "n")
    assert str(e.value) == f"corpus error: project path already exists and is not empty: {target}"
    assert sorted(os.listdir(tmp_path)) == ["t"]
    assert (target / "notes.txt" if occupant == "file_inside" else target).read_text() == "keep"


def test_new_project_arguments(tmp_path):
    (tmp_path / "empty").mkdir()
    assert vonel.new_project(path=tmp_path / "empty", name="ok").name == "ok"  # existing empty dir, keywords
    with pytest.raises(TypeError, match="argument 'path'"):
        vonel.new_project(bytes(tmp_path / "b"), "n")
    with pytest.raises(TypeError, match="argument 'name'"):
        vonel.new_project(tmp_path / "c", None)
    assert not (tmp_path / "c").exists()
    # Not a path that stops at the NUL: nothing may be made at tmp_path / "d".
    with pytest.raises(ValueError, match="^argument 'path': embedded null byte$"):
        vonel.new_project(f"{tmp_path / 'd'}\0/x", "n")
    assert not (tmp_path / "d").exists()


# ---- opening ------------------------------------------------------------------------------------

def test_open_project_refusals(tmp_path):
    with pytest.raises(RuntimeError) as e:
        vonel.open_project(tmp_path)
    assert str(e.value) == f"corpus error: not a vonel project (no corpus.db): {tmp_path}"

    root = tmp_path / "future"
    vonel.new_project(root, "n")  # released at once
    con = connect(root)
    con.execute("INSERT INTO schema_migrations (version, name) VALUES (15, 'future')")
    con.close()
    before = sorted(os.listdir(root))
    db_before = (root / "corpus.db").read_bytes()
    with pytest.raises(RuntimeError) as e:
        vonel.open_project(root)
    assert str(e.value) == ("corpus database schema (v15) is newer than this engine (max v14); "
                            "upgrade vonel or restore an older backup")
    assert sorted(os.listdir(root)) == before  # no backup, no lock
    assert (root / "corpus.db").read_bytes() == db_before


def test_open_project_backs_up_and_migrates_an_early_database(tmp_path):
    root = tmp_path / "early"
    phase0_database(root, 3)
    rows = bundles(root)
    p = vonel.open_project(root)
    assert p.name == "early"
    assert bundles(root) == rows
    backup = sqlite3.connect(root / "corpus.db.bak.0")
    assert backup.execute("SELECT COUNT(*) FROM sqlite_master WHERE name = 'schema_migrations'").fetchone() == (0,)
    backup.close()
    con = connect(root)
    assert con.execute("SELECT MAX(version) FROM schema_migrations").fetchone() == (14,)
    assert names(con, "index") == INDEXES  # those beside the migrations too
    # The bundle rows came through migration 3's new columns without audit rows.
    assert con.execute("SELECT COUNT(*) FROM audit_log").fetchone() == (0,)
    con.close()
    del p
    mtime = os.stat(root / "corpus.db.bak.0").st_mtime_ns
    vonel.open_project(root)
    assert os.stat(root / "corpus.db.bak.0").st_mtime_ns == mtime  # current: no new backup
    assert sorted(f for f in os.listdir(root) if ".bak." in f) == ["corpus.db.bak.0"]


def test_the_file_name_indexes_come_with_the_first_opening_that_can_make_them(tmp_path):
    root = tmp_path / "p"
    p = vonel.new_project(root, "p")
    bid = p.add_bundle("b", write_wav(tmp_path / "b.wav"))
    del p
    con = connect(root)  # as an earlier vonel left the database
    for index in ROW_FILE_INDEXES:
        con.execute(f"DROP INDEX {index}")
    # Another program writing meanwhile: the project opens and works without them.
    con.execute("BEGIN IMMEDIATE")
    try:
        p = vonel.open_project(root)
    finally:
        con.execute("ROLLBACK")
    assert [b.id for b in p.bundles()] == [bid]
    p.delete_bundle(bid)
    assert not (root / "signals" / "original" / "b.wav").exists()
    del p
    vonel.open_project(root)
    assert names(con, "index") == INDEXES
    con.close()


def occupy_with_link(path, outside):
    outside.write_bytes(b"outside, not the project's")
    os.symlink(outside, path)


def occupy_with_dangling_link(path, outside):
    os.symlink(outside, path)


def occupy_with_earlier_backup(path, outside):
    path.write_bytes(b"an earlier backup")


def occupy_with_directory(path, outside):
    path.mkdir()
    (path / "kept").write_text("x")


@pytest.mark.parametrize("occupy", [occupy_with_link, occupy_with_dangling_link, occupy_with_earlier_backup,
                                    occupy_with_directory, lambda path, outside: os.mkfifo(path)],
                         ids=["link", "dangling link", "earlier backup", "directory", "fifo"])
def test_a_backup_is_a_new_file_and_what_held_its_name_is_set_aside(tmp_path, occupy):
    root = tmp_path / "early"
    phase0_database(root, 2)
    original = (root / "corpus.db").read_bytes()
    backup, aside, outside = root / "corpus.db.bak.0", root / "corpus.db.bak.0.earlier-1", tmp_path / "outside"
    occupy(backup, outside)
    outside_before = outside.read_bytes() if outside.exists() else None
    held = os.lstat(backup)

    # In a child, so that a backup stuck on a FIFO fails the test rather than hanging it.
    opened = subprocess.run([sys.executable, "-c", "import sys, vonel; vonel.open_project(sys.argv[1])", str(root)],
                            capture_output=True, text=True, timeout=60)
    assert opened.returncode == 0, opened.stderr
    # Nothing written through a link: the outside file is as it was, or still not there.
    assert (outside.read_bytes() if outside.exists() else None) == outside_before
    assert not backup.is_symlink() and backup.read_bytes() == original
    # What held the name is kept beside it, itself (a link stays a link), and nothing else came.
    assert (os.lstat(aside).st_ino, os.lstat(aside).st_mode) == (held.st_ino, held.st_mode)
    assert sorted(f for f in os.listdir(root) if ".bak." in f) == ["corpus.db.bak.0", "corpus.db.bak.0.earlier-1"]


# ---- the lock between processes -----------------------------------------------------------------

@pytest.mark.parametrize("host", [HOST, 'lab "7" \\ west'])
def test_second_process_is_refused_while_the_first_holds_the_project(tmp_path, monkeypatch, host):
    monkeypatch.setenv("HOSTNAME", host)
    root = tmp_path / "shared"
    vonel.new_project(root, "n")  # released at once
    holder = child(HOLD, root)
    try:
        assert holder.stdout.readline() == "ready\n", holder.stderr.read()
        lock_before = (root / ".vonel-lock").read_bytes()
        with pytest.raises(RuntimeError) as e:
            vonel.open_project(root)
        assert str(e.value) == f"project locked by PID {holder.pid} on {host}; lockfile at {root}/.vonel-lock"
        assert (root / ".vonel-lock").read_bytes() == lock_before
    finally:
        holder.communicate("", timeout=30)
    assert holder.returncode == 0
    assert not (root / ".vonel-lock").exists()  # the holder released it
    vonel.open_project(root)


def test_a_held_project_is_neither_backed_up_nor_migrated_by_a_second_process(tmp_path):
    root = tmp_path / "early"
    phase0_database(root, 2)
    db_before = (root / "corpus.db").read_bytes()
    # A live process of this user on this host holds the lock of the old database.
    holder = child("import sys; sys.stdin.read()")
    try:
        lock = f'pid = {holder.pid}\nhostname = "{HOST}"\nacquired_at = "epoch+1764000000s"\n'
        (root / ".vonel-lock").write_text(lock)
        with pytest.raises(RuntimeError) as e:
            vonel.open_project(root)
        assert str(e.value) == f"project locked by PID {holder.pid} on {HOST}; lockfile at {root}/.vonel-lock"
        assert sorted(os.listdir(root)) == [".vonel-lock", "corpus.db"]  # no backup
        assert (root / "corpus.db").read_bytes() == db_before
        assert (root / ".vonel-lock").read_text() == lock
    finally:
        holder.communicate("", timeout=30)


def test_lock_of_a_killed_process_is_taken_over(tmp_path, capfd):
    root = tmp_path / "p"
    vonel.new_project(root, "n")  # released at once
    holder = child(HOLD, root)
    assert holder.stdout.readline() == "ready\n", holder.stderr.read()
    holder.send_signal(signal.SIGKILL)
    holder.communicate(timeout=30)
    capfd.readouterr()
    p = vonel.open_project(root)
    assert capfd.readouterr().err == (
        f"vonel: clearing stale lockfile at {root}/.vonel-lock (was PID {holder.pid} on {HOST})\n")
    assert f"pid = {os.getpid()}\n" in (root / ".vonel-lock").read_text()
    del p


def test_killed_in_the_middle_of_a_migration_nothing_is_lost(tmp_path, capfd):
    root = tmp_path / "early"
    phase0_database(root, 200)
    rows = bundles(root)
    # A reader holds the database, so the child's first migration waits at its COMMIT with its
    # rollback journal written: that is when it is killed.
    reader = connect(root)
    reader.execute("BEGIN")
    reader.execute("SELECT COUNT(*) FROM bundle").fetchall()
    migrating = child("import sys, vonel; vonel.open_project(sys.argv[1])", root)
    journal = root / "corpus.db-journal"
    deadline = time.monotonic() + 4  # the child gives up after its 5 s busy timeout
    while not journal.exists() and time.monotonic() < deadline and migrating.poll() is None:
        time.sleep(0.001)
    assert journal.exists(), migrating.communicate()[1]
    migrating.send_signal(signal.SIGKILL)
    migrating.communicate(timeout=30)
    assert migrating.returncode == -signal.SIGKILL
    reader.execute("COMMIT")
    reader.close()

    capfd.readouterr()
    p = vonel.open_project(root)
    assert f"(was PID {migrating.pid} on {HOST})" in capfd.readouterr().err
    assert p.name == "early"
    assert bundles(root) == rows
    con = connect(root)
    assert con.execute("SELECT COUNT(*), MAX(version) FROM schema_migrations").fetchone() == (14, 14)
    assert con.execute("PRAGMA integrity_check").fetchone() == ("ok",)
    con.close()


# ---- the Project class --------------------------------------------------------------------------

def test_properties_repr_and_audit_user(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    p = vonel.new_project("rel/dir", "n")
    assert p.root == "rel/dir"
    assert repr(p) == 'Project(root="rel/dir")'
    assert p.audit_user == "local"
    assert p.set_audit_user("ann") is None
    assert p.audit_user == "ann"
    for attr in ["root", "name", "audit_user"]:
        with pytest.raises(AttributeError):
            setattr(p, attr, "x")
    with pytest.raises(TypeError):
        vonel.Project()
    with pytest.raises(TypeError):
        type("Sub", (vonel.Project,), {})
    with pytest.raises(TypeError, match="argument 'user'"):
        p.set_audit_user(3)
    assert all(getattr(vonel.Project, m).__doc__ for m in ["root", "name", "audit_user", "set_audit_user"])
    assert vonel.Project.__doc__ and vonel.Project.__module__ == "vonel._native"

    # Audit rows written through any connection carry the stored user, the op and the row's
    # columns as JSON in table order.
    con = connect("rel/dir")
    con.execute("INSERT INTO speaker (name, birth_year) VALUES ('s1', 1990)")
    con.execute("UPDATE speaker SET notes = 'n' WHERE id = 1")
    audit = con.execute("SELECT user, table_name, row_id, op, before, after FROM audit_log ORDER BY id").fetchall()
    keys = '"id":1,"name":"s1","sex":null,"birth_year":1990,"notes":'
    assert [a[:4] for a in audit] == [("ann", "speaker", 1, "insert"), ("ann", "speaker", 1, "update")]
    assert audit[0][4] is None and audit[0][5].startswith('{' + keys + 'null,"extra":null,"created_at":"')
    assert audit[1][4] == audit[0][5] and audit[1][5].startswith('{' + keys + '"n","extra":null,"created_at":"')
    con.close()
    del p
    assert vonel.open_project("rel/dir").audit_user == "ann"

    q = vonel.new_project(tmp_path / 'odd "dir"\n', "n")
    assert repr(q) == f'Project(root="{tmp_path}/odd \\"dir\\"\\n")'
    # A root that is not UTF-8 (a character cut short, then a stray byte) comes back as Python
    # gives paths back, each bad byte a lone surrogate, so that it names the same bytes; the repr,
    # text for display, shows one U+FFFD for each bad sequence.
    r = vonel.new_project(os.fsdecode(os.fsencode(tmp_path) + b"/cut\xf0\x9f\x8e-\xff"), "n")
    assert r.root == os.fsdecode(os.fsencode(tmp_path) + b"/cut\xf0\x9f\x8e-\xff")
    assert repr(r) == f'Project(root="{tmp_path}/cut\ufffd-\ufffd")'


# ---- a change of directory -----------------------------------------------------------------------

# Opens the project "pm" by its relative path, changes directory and uses it, then exits without
# releasing it: the lock goes at the interpreter's exit all the same.
OPEN_THEN_CHDIR = """
import os, sys, vonel
p = vonel.open_project("pm")
os.chdir("elsewhere")
print(p.load_audio(1).n_frames, flush=True)
"""


def test_a_project_opened_by_a_relative_path_survives_a_change_of_directory(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    write_wav(tmp_path / "a.wav", 3)
    write_wav(tmp_path / "b.wav", 4)
    write_wav(elsewhere / "c.wav", 5)
    p = vonel.new_project("pm", "n")
    first = p.add_bundle("a", "a.wav")
    os.chdir(elsewhere)
    # The project's own files are where they were; it keeps the path it was given.
    assert p.load_audio(first).n_frames == 800
    second = p.add_bundle("b", str(tmp_path / "b.wav"))
    # The caller's paths stay the caller's: a source and an export destination are taken from the
    # current directory.
    third = p.add_bundle("c", "c.wav")
    assert [round(p.load_audio(i).samples[0] * 32767) for i in (second, third)] == [4, 5]
    assert sorted(os.listdir(tmp_path / "pm" / "signals" / "original")) == ["a.wav", "b.wav", "c.wav"]
    p.export_textgrid(first, "x.TextGrid")
    assert (elsewhere / "x.TextGrid").is_file() and not (tmp_path / "pm" / "x.TextGrid").exists()
    assert p.root == "pm" and repr(p) == 'Project(root="pm")'
    del p
    assert not (tmp_path / "pm" / ".vonel-lock").exists()

    # A process that exits without releasing the project leaves no lock, and the next opening
    # finds none to clear.
    for code in [OPEN_THEN_CHDIR, "import vonel; vonel.open_project('pm')"]:
        done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True,
                              timeout=120)
        assert done.returncode == 0, done.stderr
        assert done.stderr == ""
        assert not (tmp_path / "pm" / ".vonel-lock").exists()
    assert subprocess.run([sys.executable, "-c", OPEN_THEN_CHDIR], cwd=tmp_path, capture_output=True,
                          text=True, timeout=120).stdout == "800\n"


def run_in_thread(fn):
    outcome = []

    def worker():
        try:
            try:
                outcome.append(("returned", fn()))
            except Exception as e:  # must not see the refusal
                outcome.append(("Exception", e.with_traceback(None)))
        except BaseException as e:
            # Without its traceback the exception keeps no frame (nor the project) alive in a
            # cycle that the collector might later free on some other thread.
            outcome.append(("BaseException", e.with_traceback(None)))

    t = threading.Thread(target=worker)
    t.start()
    t.join()
    return outcome[0]


def test_use_from_another_thread_is_refused(tmp_path, capfd):
    p = vonel.new_project(tmp_path / "p", "n")
    owners = set()
    for use in [lambda: p.name, lambda: p.root, lambda: p.audit_user, lambda: repr(p),
                lambda: p.set_audit_user("intruder")]:
        how, e = run_in_thread(use)
        assert how == "BaseException" and not isinstance(e, Exception)
        m = UNSENDABLE.fullmatch(str(e))
        assert m, str(e)
        assert m[1] != m[2]
        owners.add(m[2])
        assert str(e) in capfd.readouterr().err
    assert len(owners) == 1
    assert p.audit_user == "local"  # unchanged
    # Matching the arguments comes before the thread check.
    how, e = run_in_thread(lambda: p.set_audit_user())
    assert how == "Exception" and isinstance(e, TypeError)


# A process that makes a project on one thread and drops it on another, then reports what the
# unraisable-exception hook was told and waits, still running, until its standard input closes.
DROP_ELSEWHERE = r"""
import sys, threading
from concurrent.futures import ThreadPoolExecutor
import vonel
root, direction = sys.argv[1:3]
reports = []
sys.unraisablehook = lambda u: reports.append(str(u.exc_value))
if direction == "made on a worker":
    with ThreadPoolExecutor(1) as pool:
        holder = [pool.submit(vonel.new_project, root, "n").result()]
    holder.pop()  # the last reference goes here, on the main thread
else:
    holder = [vonel.new_project(root, "n")]
    worker = threading.Thread(target=holder.pop)  # the last reference goes on the worker
    worker.start()
    worker.join()
print(reports, flush=True)
sys.stdin.read()
"""


@pytest.mark.parametrize("direction", ["made on a worker", "made on the main thread"])
def test_a_project_dropped_on_another_thread_gives_its_lock_back_at_once(tmp_path, direction):
    root = tmp_path / "p"
    holder = subprocess.Popen([sys.executable, "-c", DROP_ELSEWHERE, str(root), direction],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == str(
            ["vonel_python::PyProject is unsendable, but is being dropped on another thread"])
        # The first process runs on; its lock is gone and its database closed, and another
        # process opens the project.
        assert not (root / ".vonel-lock").exists()
        assert not [fd for fd in os.listdir(f"/proc/{holder.pid}/fd")
                    if os.path.realpath(f"/proc/{holder.pid}/fd/{fd}").startswith(str(root))]
        other = subprocess.run([sys.executable, "-c", "import sys, vonel; vonel.open_project(sys.argv[1])",
                                str(root)], capture_output=True, text=True, timeout=60)
        assert other.returncode == 0, other.stderr
        assert holder.poll() is None
    finally:
        holder.stdin.close()
        holder.wait(timeout=30)


def test_paths_returned_for_a_project_at_a_path_that_is_not_utf8_name_the_same_bytes(tmp_path):
    """Returned as os.fsdecode returns them: each byte that is not UTF-8 a lone surrogate, so that
    handing a returned path back reaches the same file."""
    raw = os.fsencode(tmp_path) + b"/caf\xe9-\xff"
    p = vonel.new_project(os.fsdecode(raw), "n")
    assert os.fsencode(p.root) == raw
    bundle = p.add_bundle("b", write_wav(tmp_path / "b.wav"))
    t = p.add_tier(bundle, "f0", "continuous_numeric")
    p.write_continuous_numeric(t, __import__("numpy").ones(3), 10.0)
    assert os.fsencode(p.dense_path(t)) == raw + b"/signals/derived/bundle_1/f0.parquet"
    assert os.path.isfile(p.dense_path(t))
    p.add_assignment(p.add_target(bundle, 0.0, 0.05, "words"), "ana")
    package = os.fsdecode(raw + b"-pkg\xfe")
    assert os.fsencode(p.export_annotator_package("ana", package).path) == raw + b"-pkg\xfe"
    assert os.fsencode(vonel.recipe.script_path(p, "r")) == raw + b"/recipes/r.py"
    root = p.root
    del p
    assert vonel.open_project(root).name == "n"
    assert vonel.open_project(package).bundles()[0].name == "b"
