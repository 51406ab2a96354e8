"""Paths that a project's database names: a damaged or hostile row cannot make vonel read or remove
a file outside the project, and the refused operation deletes nothing."""
import os
import sqlite3

import pytest

import vonel
from conftest import wav_bytes


def write_wav(path):
    path.write_bytes(wav_bytes(1, 1, 16000, 16, b"\1\0" * 800))
    return path


def execute(root, sql, *args):
    con = sqlite3.connect(os.path.join(root, "corpus.db"), isolation_level=None)
    try:
        return con.execute(sql, args).fetchall()
    finally:
        con.close()


# Each case: the stored path, given the file outside the project that it is made to reach.
HOSTILE = {
    "parent": lambda outside, root: "../" + outside.name,
    "parent-inside": lambda outside, root: "signals/../../" + outside.name,
    "absolute": lambda outside, root: str(outside),
    "symlink": lambda outside, root: os.symlink(outside, root / "signals" / "original" / "link.wav")
    or "signals/original/link.wav",
}


@pytest.fixture
def layout(tmp_path):
    root = tmp_path / "proj"
    project = vonel.new_project(root, "p")
    bid = project.add_bundle("b", write_wav(tmp_path / "b.wav"))
    outside = write_wav(tmp_path / "precious.wav")
    return project, root, bid, outside


@pytest.mark.parametrize("case", HOSTILE, ids=list(HOSTILE))
def test_a_bundle_path_leaving_the_project_is_neither_read_nor_deleted(layout, case):
    project, root, bid, outside = layout
    stored = HOSTILE[case](outside, root)
    execute(root, "UPDATE bundle SET audio_relative_path = ? WHERE id = ?", stored, bid)
    message = f'corpus error: path from the database lies outside the project: "{stored}"'
    for call in (project.load_audio, project.delete_bundle):
        with pytest.raises(RuntimeError) as e:
            call(bid)
        assert str(e.value) == message
    assert outside.exists()
    assert [b.id for b in project.bundles()] == [bid]  # nothing deleted


@pytest.mark.parametrize("case", HOSTILE, ids=list(HOSTILE))
def test_a_sidecar_path_leaving_the_project_is_not_deleted(layout, case):
    project, root, bid, outside = layout
    stored = HOSTILE[case](outside, root)
    tier = project.add_tier(bid, "f0", "continuous_numeric")
    execute(root, "INSERT INTO derived_signal (tier_id, relative_path, n_frames, dtype) VALUES (?, ?, 1, 'f64')",
            tier, stored)
    with pytest.raises(RuntimeError) as e:
        project.delete_tier(tier)
    assert str(e.value) == f'corpus error: path from the database lies outside the project: "{stored}"'
    assert outside.exists()
    assert [t.id for t in project.tiers(bid)] == [tier]
    assert execute(root, "SELECT COUNT(*) FROM derived_signal") == [(1,)]


def test_paths_inside_their_folder_still_work(layout):
    project, root, bid, outside = layout
    os.symlink("b.wav", root / "signals" / "original" / "also.wav")  # a link that stays in the folder
    execute(root, "UPDATE bundle SET audio_relative_path = 'signals/original/also.wav' WHERE id = ?", bid)
    assert project.load_audio(bid).n_frames == 800
    project.delete_bundle(bid)
    assert os.listdir(root / "signals" / "original") == ["b.wav"]
