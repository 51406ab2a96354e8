"""Every file the engine reads whole (the lock, project.toml, a package manifest, model.toml,
refdist.toml, TextGrid and EAF files), put there as a FIFO, as a link to /dev/zero or as a sparse
file beyond what a file of its kind holds: each call runs in a child process limited to 3 GiB of
address space and must answer with the reader's own error, naming the path, well before the
guard's timeout (a hang fails the test instead of holding the suite up). Files read as streams
(recordings, a distribution's data) are held to the same: never a FIFO or a device; and so are the
files that SQLite opens beside the database, and the lock's place, where a directory is refused
too, or a link that leads to no live lock is cleared (itself, never what it leads to)."""
import json
import os
import shutil
import subprocess
import sys
import wave

import pytest

import vonel
from refdist.refdist_support import write_dist

CHILD = """
import json, resource, sys
resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
import vonel
args = sys.argv[2:]
try:
    exec(sys.argv[1])
except Exception as e:
    print(json.dumps([type(e).__name__, str(e)]))
else:
    print(json.dumps(None))
"""

MiB, GiB = 1 << 20, 1 << 30


def answer(code, *args):
    try:
        done = subprocess.run([sys.executable, "-c", CHILD, code, *map(str, args)], capture_output=True,
                              text=True, timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail("the call never answered")
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def released_project(tmp_path):
    root = tmp_path / "proj"
    p = vonel.new_project(root, "n")
    source = tmp_path / "b.wav"
    with wave.open(str(source), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(b"\0\0" * 1600)
    p.add_bundle("b", source)
    del p
    return root


def put(path, how, limit):
    """What stands at `path`, and how the refusal words it."""
    if path.exists():
        path.unlink()
    path.parent.mkdir(parents=True, exist_ok=True)
    if how == "fifo":
        os.mkfifo(path)
        return "a FIFO, not a regular file"
    if how == "zero":
        os.symlink("/dev/zero", path)
        return "a character device, not a regular file"
    if how == "directory":
        path.mkdir()
        (path / "kept").write_text("x")
        return "a directory, not a regular file"
    with open(path, "wb") as f:  # sparse: nothing is written but its length
        f.truncate(limit + 1)
    return "larger than any file of its kind"


def io_text(path, what, limit):
    return f"{path} is {what}" + (f" ({limit} bytes at most)" if what.startswith("larger") else "")


# (case, the file's place under tmp_path, its kind's bound, the call, the expected (type, message))
CASES = [
    ("project.toml", "proj/project.toml", 16 * MiB, "vonel.open_project(args[0]).refdist_pins()",
     lambda path, what, limit: ["OSError", io_text(path, what, limit)]),
    ("manifest", "pkg/vonel_export.json", MiB, "vonel.open_project(args[0]).import_annotator_package(args[1])",
     lambda path, what, limit: ["RuntimeError", "corpus error: not a vonel annotator package (missing "
                                f"vonel_export.json): {io_text(path, what, limit)}"]),
    ("TextGrid", "in.TextGrid", GiB,
     "p = vonel.open_project(args[0]); p.import_textgrid(args[2], p.bundles()[0].id)",
     lambda path, what, limit: ["OSError", io_text(path, what, limit)]),
    ("EAF", "in.eaf", GiB, "p = vonel.open_project(args[0]); p.import_eaf(args[3], p.bundles()[0].id)",
     lambda path, what, limit: ["OSError", io_text(path, what, limit)]),
    ("model.toml", "model/model.toml", 16 * MiB, "vonel.ml.install_model(args[4], root=args[6])",
     lambda path, what, limit: ["RuntimeError", f"ml error: cannot read {path}: {what}"]),
    ("refdist.toml", "dist/refdist.toml", 16 * MiB, "vonel.refdist.install(args[5], root=args[6])",
     lambda path, what, limit: ["ValueError", f"reference-distribution error: cannot read {path}: {what}"]),
]


@pytest.mark.parametrize("how", ["fifo", "zero", "oversize"])
@pytest.mark.parametrize("case, place, limit, code, expected", CASES, ids=[c[0] for c in CASES])
def test_a_file_read_whole_is_refused_for_what_it_is_or_its_size(tmp_path, how, case, place, limit, code,
                                                                  expected):
    root = released_project(tmp_path)
    path = tmp_path / place
    what = put(path, how, limit)
    got = answer(code, root, tmp_path / "pkg", tmp_path / "in.TextGrid", tmp_path / "in.eaf", tmp_path / "model",
                 tmp_path / "dist", tmp_path / "store")
    assert got == expected(path, what, limit)


def what_stands(path):
    st = os.lstat(path)
    return st.st_ino, st.st_mode, sorted(os.listdir(path)) if path.is_dir() and not path.is_symlink() else None


@pytest.mark.parametrize("how", ["fifo", "zero", "directory"])
def test_a_lock_that_is_no_file_refuses_the_opening_and_stays(tmp_path, how):
    root = released_project(tmp_path)
    lock = root / ".vonel-lock"
    what = put(lock, how, 0)
    before = what_stands(lock)
    assert answer("vonel.open_project(args[0])", root) == ["OSError", f"{lock} is {what}"]
    assert what_stands(lock) == before


STALE_LOCK = 'pid = 999999999\nhostname = "elsewhere"\nacquired_at = "epoch+1s"\n'


# A link at the lock's place: what it leads to, if anything, and whether the opening clears it.
LOCK_LINKS = [
    ("dangling", lambda place, target: None),
    ("to a stale lock", lambda place, target: target.write_text(STALE_LOCK)),
    ("to a file that is no lock", lambda place, target: target.write_text("not a lock\n")),
    ("in a loop", lambda place, target: os.symlink(place, target)),
]


@pytest.mark.parametrize("case, lead", LOCK_LINKS, ids=[c[0] for c in LOCK_LINKS])
def test_a_link_at_the_locks_place_leading_to_no_live_lock_is_cleared_itself(tmp_path, case, lead):
    root = released_project(tmp_path)
    lock, target = root / ".vonel-lock", tmp_path / "elsewhere"
    lead(lock, target)
    os.symlink(target, lock)
    before = target.read_bytes() if target.is_file() else None
    # Opened, the lock taken and given back; the link went, and nothing was written where it led.
    assert answer("import os; p = vonel.open_project(args[0]); assert not os.path.islink(args[0] + '/.vonel-lock')",
                  root) is None
    assert not os.path.lexists(lock)
    assert (target.read_bytes() if target.is_file() else None) == before
    assert os.path.islink(target) if case == "in a loop" else target.exists() == (before is not None)


@pytest.mark.parametrize("how", ["fifo", "zero", "directory"])
@pytest.mark.parametrize("name", ["corpus.db-journal", "corpus.db-wal", "corpus.db-shm", "corpus.db"])
def test_what_is_no_file_where_the_database_opens_its_files_refuses_the_opening(tmp_path, name, how):
    # SQLite opens these without looking first: a FIFO as the journal held the opening up for good.
    root = released_project(tmp_path)
    path = root / name
    kept = path.read_bytes() if name == "corpus.db" else None
    what = put(path, how, 0)
    before = what_stands(path)
    assert answer("vonel.open_project(args[0])", root) == ["OSError", f"{path} is {what}"]
    assert what_stands(path) == before
    assert not (root / ".vonel-lock").exists()
    # Once it is gone, the project opens as before.
    shutil.rmtree(path) if how == "directory" else path.unlink()
    if kept is not None:
        path.write_bytes(kept)
    assert answer("vonel.open_project(args[0])", root) is None


def test_a_lock_file_too_large_to_be_one_is_taken_over_unread(tmp_path):
    # A regular file is the lock's place like any lock text that cannot be read as one.
    root = released_project(tmp_path)
    lock = root / ".vonel-lock"
    put(lock, "oversize", GiB)
    assert answer("vonel.open_project(args[0])", root) is None
    assert not lock.exists()  # the child's own lock, given back when it ended


# Files read as streams rather than whole: a recording (loaded, probed, added, split) and the data
# file of a reference distribution. No size bound, but never a FIFO waited on nor a device read.
STREAMS = [
    ("load_wav", "in.wav", "vonel.load_wav(args[1])",
     lambda path, what: ["ValueError", f"WAV decode error: {path} is {what}"]),
    ("probe_wav", "in.wav", "vonel.probe_wav(args[1])",
     lambda path, what: ["ValueError", f"WAV decode error: {path} is {what}"]),
    ("add_bundle", "in.wav", "vonel.open_project(args[0]).add_bundle('c', args[1])",
     lambda path, what: ["ValueError", f"WAV decode error: {path} is {what}"]),
    ("add_bundle_split", "in.wav", "vonel.open_project(args[0]).add_bundle_split('c', args[1], 1.0)",
     lambda path, what: ["ValueError", f"WAV decode error: {path} is {what}"]),
    ("refdist data", "store/d__1/data.parquet", "vonel.refdist.get('d', '1', root=args[2]).column('x')",
     lambda path, what: ["ValueError", f"reference-distribution error: cannot open {path}: {what}"]),
]


@pytest.mark.parametrize("how", ["fifo", "zero"])
@pytest.mark.parametrize("case, place, code, expected", STREAMS, ids=[c[0] for c in STREAMS])
def test_a_file_read_as_a_stream_is_refused_for_what_it_is(tmp_path, how, case, place, code, expected):
    root = released_project(tmp_path)
    write_dist(tmp_path / "dist", "d", "1", data={"x": [1.0]})
    vonel.refdist.install(str(tmp_path / "dist"), root=str(tmp_path / "store"))
    path = tmp_path / place
    what = put(path, how, 0)
    assert answer(code, root, tmp_path / "in.wav", tmp_path / "store") == expected(path, what)


@pytest.mark.parametrize("how", ["fifo", "zero", "directory"])
def test_a_package_is_read_at_once_as_its_database_file_stands(tmp_path, how):
    # The import reads the package's database without its journal or -wal and -shm files, and
    # never opens what stands in their places.
    root = released_project(tmp_path)
    p = vonel.open_project(root)
    p.add_assignment(p.add_target(p.bundles()[0].id, 0.0, 0.05, "phones"), "ana")
    package = tmp_path / "pkg"
    p.export_annotator_package("ana", package)
    del p
    beside = [package / f"corpus.db-{end}" for end in ("journal", "wal", "shm")]
    for path in beside:
        put(path, how, 0)
    before = [what_stands(path) for path in beside]
    assert answer("vonel.open_project(args[0]).import_annotator_package(args[1])", root, package) is None
    assert [what_stands(path) for path in beside] == before
