"""Small helpers for tests that need a project with a bundle and a look at its database.

The fixtures `project` (a new project) and `bundle` (one bundle in it) are used by importing them
into a test module."""
import inspect
import os
import sqlite3
import wave

import pytest

import vonel


@pytest.fixture
def project(tmp_path):
    return vonel.new_project(tmp_path / "proj", "p")


@pytest.fixture
def bundle(project, tmp_path):
    return add_bundle(project, tmp_path)


def check_signatures(owner, expected):
    """Each named method of class `owner` (or function of module `owner`) shows the given
    parameters and carries a docstring."""
    for name, params in expected.items():
        fn = getattr(owner, name)
        if isinstance(owner, type):
            assert fn.__text_signature__ == "($self" + (", " + params[1:] if params != "()" else ")"), name
        else:
            assert str(inspect.signature(fn)) == params, name
        assert fn.__doc__, name


def connect(project):
    return sqlite3.connect(os.path.join(project.root, "corpus.db"), isolation_level=None)


def add_bundle(project, directory, name="b"):
    """A bundle of 0.1 s of silence; returns its id."""
    source = directory / f"{name}.wav"
    with wave.open(str(source), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(b"\0\0" * 1600)
    return project.add_bundle(name, source)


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
