"""Small helpers for tests that need a project with a bundle and a look at its database.

The fixtures `project` (a new project) and `bundle` (one bundle in it) are used by importing them
into a test module."""
import os
import random
import sqlite3
import wave

import pytest

import vonel
from conftest import wav_bytes


@pytest.fixture
def project(tmp_path):
    return vonel.new_project(tmp_path / "proj", "p")


@pytest.fixture
def bundle(project, tmp_path):
    return add_bundle(project, tmp_path)


def connect(project):
    return sqlite3.connect(os.path.join(project.root, "corpus.db"), isolation_level=None)


def execute(root, sql, *args):
    """Runs one statement on the database of the project at `root` (open or not), as another
    program would; returns its rows."""
    con = sqlite3.connect(os.path.join(root, "corpus.db"), isolation_level=None)
    try:
        return con.execute(sql, args).fetchall()
    finally:
        con.close()


def phase0_database(root, n_bundles):
    """A database from before the first migration: the project and bundle tables only."""
    os.makedirs(root)
    con = sqlite3.connect(os.path.join(root, "corpus.db"), isolation_level=None)
    con.executescript("""
        CREATE TABLE project (id INTEGER PRIMARY KEY CHECK (id = 1), name TEXT NOT NULL,
          profile TEXT NOT NULL DEFAULT 'phonetician',
          created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);
        CREATE TABLE bundle (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
          audio_relative_path TEXT NOT NULL UNIQUE, sample_rate INTEGER NOT NULL,
          channels INTEGER NOT NULL, n_frames INTEGER NOT NULL,
          created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);
        INSERT INTO project (id, name) VALUES (1, 'early');
    """)
    con.executemany(
        "INSERT INTO bundle (name, audio_relative_path, sample_rate, channels, n_frames) "
        "VALUES (?, ?, 16000, 1, ?)", [(f"b{i}", f"signals/original/{i}.wav", i) for i in range(n_bundles)])
    con.close()


def write_wav(path, sample=1):
    """A mono 16 kHz WAV of 800 frames, each holding `sample`; returns the path."""
    path.write_bytes(wav_bytes(1, 1, 16000, 16, bytes([sample, 0]) * 800))
    return path


def files_under(folder):
    """Every file and folder under `folder`, with the bytes of each file (None for a folder)."""
    out = {}
    for at, dirs, names in os.walk(folder):
        for name in dirs + names:
            path = os.path.join(at, name)
            out[os.path.relpath(path, folder)] = None if os.path.isdir(path) else open(path, "rb").read()
    return out


def add_bundle(project, directory, name="b"):
    """A bundle of 0.1 s of silence; returns its id."""
    source = directory / f"{name}.wav"
    with wave.open(str(source), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(b"\0\0" * 1600)
    return project.add_bundle(name, source)


def project_state(project):
    """Everything an import may touch: every tier with its annotations, every run, the audit log."""
    rows_of = {"interval": project.intervals, "point": project.points, "reference": project.references_for}
    tiers = []
    for t in project.tiers():
        rows = rows_of[t.type](t.id) if t.type in rows_of else []
        tiers.append((t.id, t.bundle_id, t.name, t.type, t.parent_id,
                      [(repr(a), a.label, a.extra) for a in rows]))
    runs = [repr(r) + str(r.parameters) for b in project.bundles() for r in project.processing_runs(b.id)]
    return tiers, runs, audit_rows(project)


def refused_import(project, bundle, path, content, do_import, error):
    """Writes `content` (text or bytes) to `path` and imports it with `do_import(path, bundle)` into
    a project whose rubric closes the vocabulary of tier "closed" to "ok", whose bundle has a tier
    "taken" and an earlier run; the import must raise `error` and change nothing. Returns the
    error's text."""
    project.set_rubric("r")
    project.set_controlled_vocabulary("closed", [("ok", None, 0)])
    project.set_rubric_tier("closed", closed=True)
    project.add_interval(project.add_tier(bundle, "taken", "interval"), 0, 1, label="keep")
    project.record_processing_run(bundle, "plugin", "earlier")
    (path.write_bytes if isinstance(content, bytes) else path.write_text)(content)
    before = project_state(project)
    with pytest.raises(error) as e:
        do_import(path, bundle)
    assert project_state(project) == before
    return str(e.value)


def mutated_imports(project, bundle, path, base, do_import, alphabet, rounds=300, seed=1234):
    """Imports `rounds` random mutations of the file `base` (bytes: characters from `alphabet`
    written over it, runs deleted, pieces of it copied elsewhere) with `do_import(path, bundle)`.
    Each one either imports whole, and its tiers are removed again, or is refused and changes
    nothing. Returns how many imported."""
    rng = random.Random(seed)
    imported = 0
    for _ in range(rounds):
        data = bytearray(base)
        for _ in range(rng.randint(1, 6)):
            at = rng.randrange(len(data))
            choice = rng.random()
            if choice < 0.4:
                data[at] = rng.choice(alphabet)
            elif choice < 0.7:
                del data[at:at + rng.randint(1, 20)]
            else:
                data[at:at] = data[rng.randrange(len(data)):][:rng.randint(1, 30)]
        path.write_bytes(bytes(data))
        before = project_state(project)
        try:
            ids = do_import(path, bundle)
        except (RuntimeError, OSError):
            assert project_state(project) == before
            continue
        imported += 1
        for tid in reversed(ids):  # children before their parents
            project.delete_tier(tid)
    return imported


def audit_rows(project, after=0):
    """(table_name, op, row_id) of every audit row with an id above `after`, in order."""
    with connect(project) as con:
        return con.execute("SELECT table_name, op, row_id FROM audit_log WHERE id > ? ORDER BY id",
                           (after,)).fetchall()


def last_audit_id(project):
    with connect(project) as con:
        return con.execute("SELECT COALESCE(MAX(id), 0) FROM audit_log").fetchone()[0]


def snapshot(project, bundle_id):
    """Every tier of the bundle with its annotations, as plain values."""
    out = {}
    for t in project.tiers(bundle_id):
        rows = project.intervals(t.id) if t.type == "interval" else project.points(t.id)
        out[t.name] = (t.id, t.type, [
            (getattr(a, "start_seconds", None), getattr(a, "end_seconds", None),
             getattr(a, "time_seconds", None), a.id, a.label, a.status, a.note) for a in rows])
    return out


def add_tier_with(project, bundle_id, name, kind, units):
    """A new tier with its annotations: (start, end, label) for an interval tier, (time, label)
    for a point tier; returns its id."""
    tier_id = project.add_tier(bundle_id, name, kind)
    for u in units:
        if kind == "interval":
            project.add_interval(tier_id, u[0], u[1], label=u[2])
        else:
            project.add_point(tier_id, u[0], label=u[1])
    return tier_id
