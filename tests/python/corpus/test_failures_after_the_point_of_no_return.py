"""Failures the system injects after an operation has passed its point of no return (strace turns
one system call of a child process into an I/O error): a call that reports a failure leaves nothing
of itself behind, and one that committed reports success."""
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import vonel
from corpus_support import add_bundle

pytestmark = pytest.mark.skipif(shutil.which("strace") is None, reason="needs strace")

# The child: opens the project, does one thing and prints what became of it.
EXPORT = """
import sys, vonel
p = vonel.open_project(sys.argv[1])
try:
    print("returned", p.export_annotator_package("ana", sys.argv[2]).bundles)
except Exception as e:
    print("raised", type(e).__name__, e)
"""
DELETE_TIER = """
import sys, vonel
p = vonel.open_project(sys.argv[1])
try:
    p.delete_tier(int(sys.argv[2]))
    print("returned")
except Exception as e:
    print("raised", type(e).__name__, e)
"""


def traced(script, args, *options):
    done = subprocess.run(["strace", "-f", "-qq", "-y", *options, sys.executable, "-c", script, *map(str, args)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def calls(script, args, names, tmp_path):
    """The child's calls of `names`, in order, as strace writes them."""
    log = tmp_path / "strace.log"
    traced(script, args, "-o", log, "-e", "trace=" + ",".join(names))
    return [line.split(maxsplit=1)[1] for line in log.read_text().splitlines() if "(" in line]


@pytest.fixture
def project(tmp_path):
    root = tmp_path / "proj"
    p = vonel.new_project(root, "p")
    bundle = add_bundle(p, tmp_path)
    p.add_interval(p.add_tier(bundle, "words", "interval"), 0.0, 0.05, label="a")
    p.add_assignment(p.add_target(bundle, 0.0, 0.05, "words"), "ana")
    dense = p.add_tier(bundle, "f0", "continuous_numeric")
    p.write_continuous_numeric(dense, np.ones(3), 10.0)
    del p
    return root, dense


def test_a_package_whose_folder_sync_fails_after_its_rename_is_not_left_behind(project, tmp_path):
    root, _ = project
    out = tmp_path / "out"
    out.mkdir()
    # The export's last fsync is the one of the destination's folder, after the package was renamed
    # into place: it is made to fail.
    fsyncs = calls(EXPORT, [root, out / "dry"], ["fsync"], tmp_path)
    assert fsyncs[-1].startswith(f"fsync(") and fsyncs[-1].split("<", 1)[1].startswith(f"{out}>")
    shutil.rmtree(out / "dry")
    said = traced(EXPORT, [root, out / "pkg"], "-o", "/dev/null", "-e", f"inject=fsync:error=EIO:when={len(fsyncs)}")
    assert said == "raised OSError Input/output error (os error 5)"
    assert os.listdir(out) == []  # nothing reported as not done is left
    # The retry completes it.
    assert traced(EXPORT, [root, out / "pkg"]) == "returned 1"
    assert vonel.open_project(out / "pkg").bundles()[0].name == "b"


def test_a_tier_delete_whose_reads_fail_after_its_commit_reports_success(project, tmp_path):
    root, dense = project
    sidecar = root / "signals" / "derived" / "bundle_1" / "f0.parquet"
    assert sidecar.is_file()
    # Every read of the database after the delete's commit (the journal's removal) fails.
    dry = tmp_path / "dry"
    shutil.copytree(root, dry)
    seen = calls(DELETE_TIER, [dry, dense], ["pread64", "unlink", "unlinkat"], tmp_path)
    commit = max(k for k, c in enumerate(seen) if "corpus.db-journal" in c and c.startswith("unlink"))
    reads_before = sum(c.startswith("pread64(") for c in seen[:commit])
    said = traced(DELETE_TIER, [root, dense], "-o", "/dev/null", "-e",
                  f"inject=pread64:error=EIO:when={reads_before + 1}+")
    assert said == "returned"
    p = vonel.open_project(root)
    assert [t.name for t in p.tiers(1)] == ["words"]
    assert not sidecar.exists()
