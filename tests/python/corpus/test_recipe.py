"""Provenance from Python: processing runs, recipe runs (the recipe submodule), and replay scripts,
which must read exactly as specified for ordinary values and stay inert Python for hostile ones."""
import ast
import subprocess
import sys
import threading
import weakref

import pytest

import vonel
from vonel import recipe
from corpus_support import add_bundle, audit_rows, bundle, connect, project  # noqa: F401

KINDS = ["dsp_algorithm", "ml_model", "clinical_measure", "plugin", "live_recording"]


def stamped(project, run_id):
    with connect(project) as con:
        return con.execute("SELECT recipe_run_id FROM processing_run WHERE id = ?", (run_id,)).fetchone()[0]


def test_submodule_holds_its_functions_then_the_recipe_class():
    expected = ["start", "end", "list_recipes", "get", "generate_script", "script_path"]
    assert [n for n in vars(recipe) if not n.startswith("__")] == expected + ["Recipe"]
    assert recipe.Recipe.__module__ == "vonel._native.recipe"
    assert recipe.Recipe.status.__doc__ == "`'in_progress'` | `'ok'` | `'error'`."


def test_record_processing_run(project, bundle):
    assert project.processing_runs(bundle) == []
    assert project.get_processing_run(1) is None
    ids = [project.record_processing_run(bundle, k, f"my.{k}") for k in KINDS]
    full = project.record_processing_run(
        bundle, "plugin", "my.tool", parameters='{ "b": 1,"a":2 }', input_tier_ids=[1],
        output_tier_ids=[7, 9], output_signal_ids=(3,), weights_checksum="sha")
    runs = project.processing_runs(bundle)
    assert [r.id for r in runs] == ids + [full]
    assert [r.kind for r in runs] == KINDS + ["plugin"]
    first = runs[0]
    assert (first.bundle_id, first.processor_id, first.processor_version, first.parameters,
            first.output_tier_ids, first.status) == (bundle, "my.dsp_algorithm", "0.4.0", None, None, "ok")
    assert first.finished_at == first.started_at
    r = project.get_processing_run(full)
    assert (r.parameters, r.output_tier_ids) == ('{ "b": 1,"a":2 }', "[7,9]")
    assert repr(r) == f'ProcessingRun(id={full}, kind="plugin", processor_id="my.tool", status="ok")'
    with connect(project) as con:
        assert con.execute("SELECT input_tier_ids, output_signal_ids, weights_checksum, error_message, "
                           "recipe_run_id FROM processing_run WHERE id = ?", (full,)).fetchone() == (
            "[1]", "[3]", "sha", None, None)
    assert [op for t, op, _ in audit_rows(project) if t == "processing_run"] == ["insert"] * 6


@pytest.mark.parametrize("kind", ["criterion_run", "DSP_ALGORITHM", " plugin", "plugin ", "", 'pl"ug'])
def test_record_processing_run_refuses_other_kinds(project, bundle, kind):
    with pytest.raises(ValueError) as e:
        project.record_processing_run(bundle, kind, "x")
    quoted = '"' + kind.replace('"', '\\"') + '"'
    assert str(e.value) == (f"invalid processing-run kind {quoted}; expected one of dsp_algorithm, "
                            "ml_model, clinical_measure, plugin, live_recording")
    assert project.processing_runs(bundle) == []


def test_record_processing_run_argument_errors(project, bundle):
    with pytest.raises(TypeError, match="^argument 'output_tier_ids': Can't extract `str` to `Vec`$"):
        project.record_processing_run(bundle, "plugin", "x", output_tier_ids="12")
    with pytest.raises(TypeError, match="^argument 'input_tier_ids': 'set' object cannot be converted to 'Sequence'$"):
        project.record_processing_run(bundle, "plugin", "x", input_tier_ids={3, 4})
    assert project.processing_runs(bundle) == []
    with pytest.raises(RuntimeError, match="^corpus database error: FOREIGN KEY constraint failed$"):
        project.record_processing_run(bundle + 100, "plugin", "x")


def test_recipe_runs_open_close_and_stamp(project, bundle):
    before = project.record_processing_run(bundle, "plugin", "before")
    r = recipe.start(project, "trial", '{"n": 1}')
    with pytest.raises(RuntimeError) as e:
        recipe.start(project, "second")
    assert str(e.value) == "corpus error: start_recipe: another recipe is already active for this project"
    inside = project.record_processing_run(bundle, "plugin", "inside")
    recipe.end(project, r, "ok")
    after = project.record_processing_run(bundle, "plugin", "after")
    assert [stamped(project, i) for i in (before, inside, after)] == [None, r, None]

    # The name stays taken; a new name opens a new run.
    with pytest.raises(RuntimeError, match="^corpus database error: UNIQUE constraint failed: recipe_run.name$"):
        recipe.start(project, "trial")
    r2 = recipe.start(project, "again")
    # Ending another run closes that row and leaves the open one open.
    recipe.end(project, r, "error", "late failure")
    assert stamped(project, project.record_processing_run(bundle, "plugin", "x")) == r2
    recipe.end(project, 999, "ok")  # an unknown id changes nothing
    recipe.end(project, r2, "ok")

    rows = recipe.list_recipes(project)
    assert [(x.id, x.name, x.status, x.error_message) for x in rows] == [
        (r, "trial", "error", "late failure"), (r2, "again", "ok", None)]
    got = recipe.get(project, "trial")
    assert (got.id, got.vonel_version, got.parameters) == (r, "0.4.0", '{"n": 1}')
    assert got.started_at.endswith("Z") and got.completed_at >= got.started_at
    assert repr(got) == f'Recipe(id={r}, name="trial", status="error")'
    with pytest.raises(RuntimeError) as e:
        recipe.get(project, "Trial")
    assert str(e.value) == "corpus database error: Query returned no rows"
    ops = [(t, op) for t, op, _ in audit_rows(project) if t == "recipe_run"]
    assert ops == [("recipe_run", "insert"), ("recipe_run", "update"), ("recipe_run", "insert"),
                   ("recipe_run", "update"), ("recipe_run", "update")]


@pytest.mark.parametrize("status", ["OK", "done", "in_progress", "", 'o"k'])
def test_end_accepts_only_ok_or_error(project, status):
    r = recipe.start(project, "trial")
    with pytest.raises(ValueError) as e:
        recipe.end(project, r, status)
    quoted = '"' + status.replace('"', '\\"') + '"'
    assert str(e.value) == "recipe.end: status must be 'ok' or 'error', got " + quoted
    assert recipe.get(project, "trial").status == "in_progress"
    with pytest.raises(RuntimeError, match="already active"):
        recipe.start(project, "other")


def test_project_argument_and_owning_thread(project):
    with pytest.raises(TypeError, match="^argument 'project': "):
        recipe.start("not a project", "x")
    r = recipe.start(project, "trial")
    outcome = {}

    def worker():
        for status in ("OK", "ok"):
            try:
                recipe.end(project, r, status)
            except BaseException as e:  # noqa: B036 - the refusal is not an Exception
                # Without its traceback: the traceback holds this frame, whose closure holds
                # `outcome`, a cycle that would keep `project` until a collection, which may run on
                # any thread and drop the project there.
                outcome[status] = e.with_traceback(None)

    t = threading.Thread(target=worker)
    t.start()
    t.join()
    finished = weakref.ref(worker)
    del worker, t
    assert finished() is None  # nothing keeps the worker, nor `project` through it, for a collection
    assert isinstance(outcome["OK"], ValueError)  # the status is checked before the thread
    assert not isinstance(outcome["ok"], Exception)
    assert "is unsendable, but sent to another thread" in str(outcome["ok"])
    assert recipe.get(project, "trial").status == "in_progress"


def test_script_path(project):
    for name, tail in [("a/b c", "recipes/a_b_c.py"), ("", "recipes/_.py"), ("été", "recipes/_t_.py"),
                       ("trial-1.v2", "recipes/trial-1.v2.py")]:
        assert recipe.script_path(project, name) == f"{project.root}/{tail}"
    assert not (project_root := __import__("pathlib").Path(project.root) / "recipes").exists(), project_root


def expected_script(name, stem, root, body):
    return (
        "#!/usr/bin/env python3\n"
        "# Auto-generated by vonel.recipe.\n"
        f"# Recipe name: {name}\n"
        "# Vonel version at record time: 0.4.0\n"
        f"# Source project: {root}\n"
        "#\n"
        f"# Run with: python {stem}.py [project_path]\n"
        "# Default target is the same project this recipe was recorded from.\n"
        "\n"
        "from __future__ import annotations\n"
        "import sys\n"
        "from pathlib import Path\n"
        "\n"
        "import vonel\n"
        "\n"
        "\n"
        "def main() -> None:\n"
        f'    project_path = Path(sys.argv[1]) if len(sys.argv) > 1 else Path("{root}")\n'
        "    proj = vonel.open_project(project_path)\n"
        "\n"
        + body +
        "\n"
        "\n"
        'if __name__ == "__main__":\n'
        "    main()\n")


def test_replay_script_reads_as_the_template(project, bundle):
    project.record_processing_run(bundle, "dsp_algorithm", "vonel.io.eaf.import",
                                  parameters='{"path": "/data/not-in-recipe.eaf"}')
    r = recipe.start(project, "trial run")
    runs = [
        project.record_processing_run(bundle, "dsp_algorithm", "vonel.io.eaf.import",
                                      parameters='{"tiers": [1, 2], "path": "/data/a.eaf"}'),
        project.record_processing_run(bundle, "dsp_algorithm", "vonel.io.textgrid.import",
                                      parameters='{"path":  "C:\\\\corpora\\\\x \\"1\\".TextGrid"}'),
        project.record_processing_run(bundle, "live_recording", "vonel.live", parameters='{"device": "mic"}'),
        project.record_processing_run(bundle, "plugin", "vonel.io.EAF.import"),
        project.record_processing_run(bundle, "dsp_algorithm", "vonel.io.eaf.import", parameters='{"path": 42}'),
    ]
    recipe.end(project, r, "error", "stopped")  # the status plays no part
    path = recipe.generate_script(project, r)
    assert path == f"{project.root}/recipes/trial_run.py"
    b, dash = bundle, "\u2014"
    body = (
        f"    # processing_run #{runs[0]} {dash} vonel.io.eaf.import on bundle {b} (ok)\n"
        f'    proj.import_eaf(Path("/data/a.eaf"), {b})\n'
        f"    # processing_run #{runs[1]} {dash} vonel.io.textgrid.import on bundle {b} (ok)\n"
        f'    proj.import_textgrid(Path("C:\\\\corpora\\\\x \\"1\\".TextGrid"), {b})\n'
        f"    # processing_run #{runs[2]} {dash} vonel.live on bundle {b} (ok)\n"
        "    # Live recordings cannot be replayed from a script (they\n"
        "    # require physical audio input). The bundle exists; this is\n"
        "    # a provenance breadcrumb only.\n"
        f'    pass  # bundle_id was {b}, params were "{{\\"device\\": \\"mic\\"}}"\n'
        f"    # processing_run #{runs[3]} {dash} vonel.io.EAF.import on bundle {b} (ok)\n"
        '    # Unknown processor_id "vonel.io.EAF.import"; parameters: ""\n'
        "    pass\n"
        f"    # processing_run #{runs[4]} {dash} vonel.io.eaf.import on bundle {b} (ok)\n"
        f'    proj.import_eaf(Path(""), {b})\n')
    with open(path, "rb") as f:
        assert f.read().decode("utf-8") == expected_script("trial run", "trial_run", project.root, body)
    # The extracted path reads back exactly as it was stored.
    calls = [n for n in ast.walk(ast.parse(open(path).read())) if isinstance(n, ast.Call)
             and getattr(n.func, "attr", None) == "import_textgrid"]
    assert calls[0].args[0].args[0].value == 'C:\\corpora\\x "1".TextGrid'

    # Regenerating overwrites the file.
    assert recipe.generate_script(project, r) == path


def test_replay_script_of_an_empty_recipe_runs(tmp_path):
    project = vonel.new_project(tmp_path / "proj", "p")  # held here alone, so that it can be let go
    r = recipe.start(project, "nothing")
    recipe.end(project, r, "ok")
    path = recipe.generate_script(project, r)
    body = "    # No captured operations.\n    pass\n"
    assert open(path).read() == expected_script("nothing", "nothing", project.root, body)
    with pytest.raises(ValueError) as e:
        recipe.generate_script(project, 999)
    assert str(e.value) == "recipe id 999 not found"
    assert sorted(p.name for p in (tmp_path / "proj" / "recipes").iterdir()) == ["nothing.py"]
    del project  # releases the lock, so that the script can open the project
    subprocess.run([sys.executable, path], check=True)


HOSTILE = 'x"\n__import__("os").system("echo injected")  # \\\r\0\x1b\u2028'


def test_hostile_values_stay_inside_literals_and_comments(tmp_path):
    root = tmp_path / ('we"ird\nroot\\' + "\u2028")
    project = vonel.new_project(root, "p")
    bundle = add_bundle(project, tmp_path)
    r = recipe.start(project, "name " + HOSTILE)
    params = '{"path": "a\\"\\n' + HOSTILE.replace('"', '\\"') + '", "more": "' + HOSTILE + '"}'
    for processor in ("vonel.io.eaf.import", "vonel.live", "proc " + HOSTILE):
        project.record_processing_run(bundle, "plugin", processor, parameters=params)
    recipe.end(project, r, "ok")
    path = recipe.generate_script(project, r)
    assert path == recipe.script_path(project, "name " + HOSTILE)
    source = open(path, encoding="utf-8").read()
    code = compile(source, path, "exec")
    assert code is not None and "\0" not in source

    tree = ast.parse(source)
    assert [type(n).__name__ for n in tree.body] == ["ImportFrom", "Import", "ImportFrom", "Import",
                                                     "FunctionDef", "If"]
    main = tree.body[4]
    assert [type(n).__name__ for n in main.body] == ["Assign", "Assign", "Expr", "Pass", "Pass"]
    # The literals carry the values exactly (the path's JSON escapes decoded).
    assert main.body[0].value.orelse.args[0].value == str(root)
    assert main.body[2].value.args[0].args[0].value == 'a"\n' + HOSTILE.replace("\\\r", "\r")
    for line in source.splitlines():
        assert line == "" or line.startswith(("#", "    ", "from ", "import ", "def ", "if __name__"))


def test_hostile_empty_recipe_replays_against_its_root(tmp_path):
    root = tmp_path / ('q"uote\nline\\slash')
    project = vonel.new_project(root, "p")
    r = recipe.start(project, HOSTILE)
    recipe.end(project, r, "ok")
    path = recipe.generate_script(project, r)
    del project
    out = subprocess.run([sys.executable, path], capture_output=True, text=True, cwd=tmp_path)
    assert out.returncode == 0, out.stderr  # Path(ROOTQ) named the real project
    assert "injected" not in out.stdout + out.stderr
