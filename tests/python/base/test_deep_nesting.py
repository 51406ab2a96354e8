"""Every reader of outside documents (JSON, XML, TOML) at 100,000 levels of nesting: each runs in a
child process, which must survive and report the reader's own error (or, for the reference
sentinel, read the document back whole)."""
import os
import re
import subprocess
import sys
import textwrap

import pytest

LEVELS = 100_000

SETUP = f"""
import os, sqlite3, sys, wave
from pathlib import Path
import vonel
from vonel._native import ml, refdist

N = {LEVELS}
tmp = Path(sys.argv[1])
deep_json = '{{"a":' * N + '1' + '}}' * N
deep_dotted = "a" + ".a" * N + " = 1\\n"

def bundle(project):
    with wave.open(str(tmp / "b.wav"), "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000); w.writeframes(b"\\0\\0" * 1600)
    return project.add_bundle("b", str(tmp / "b.wav"))

def show(call):
    try:
        result = call()
    except Exception as e:
        print(f"{{type(e).__name__}}: {{e}}")
    else:
        print(f"returned: {{result!r}}")
"""

CASES = {
    "criterion rule": ("""
        p = vonel.new_project(tmp / "p", "p")
        show(lambda: p.set_criterion("c", "structured", '{"select":' + deep_json + ',"emit":{"kind":"span"}}', "T"))
        """, r"RuntimeError: corpus error: invalid criterion rule: the document nests deeper than 256 levels "
             r"at line 1 column 1286"),
    "stored criterion rule": ("""
        p = vonel.new_project(tmp / "p", "p")
        c = p.set_criterion("c", "structured", '{"select":{"tier":"t"},"emit":{"kind":"span"}}', "T")
        with sqlite3.connect(tmp / "p" / "corpus.db") as con:
            con.execute("UPDATE criterion SET body = ?", ('{"select":' + deep_json + '}',))
        show(lambda: p.run_criterion(c.id, bundle(p)))
        """, r"RuntimeError: corpus error: invalid criterion rule: the document nests deeper than 256 levels at line 1 column \d+"),
    "rubric snapshot": ("""
        p = vonel.new_project(tmp / "p", "p")
        p.set_rubric("r")
        p.publish_rubric_version()
        with sqlite3.connect(tmp / "p" / "corpus.db") as con:
            con.execute("UPDATE rubric_version SET snapshot = ?", ('{"statuses":[],"tiers":[],"x":' + deep_json + '}',))
        show(lambda: p.get_rubric_version(1))
        """, r"RuntimeError: corpus error: rubric snapshot parse: the document nests deeper than 256 levels at line 1 column \d+"),
    "package manifest": ("""
        p = vonel.new_project(tmp / "p", "p")
        (tmp / "pkg").mkdir()
        (tmp / "pkg" / "vonel_export.json").write_text('{"annotator":"ana","x":' + deep_json + '}')
        show(lambda: p.import_annotator_package(tmp / "pkg"))
        """, r"RuntimeError: corpus error: bad manifest: the document nests deeper than 256 levels at line 1 column \d+"),
    "calibration": ("""
        p = vonel.new_project(tmp / "p", "p")
        i = p.add_instrument("mic")
        with sqlite3.connect(tmp / "p" / "corpus.db") as con:
            con.execute("UPDATE instrument SET calibration = ?", (deep_json,))
        show(lambda: p.get_instrument(i).calibration)
        """, r"returned: None"),
    "EAF elements": ("""
        p = vonel.new_project(tmp / "p", "p")
        (tmp / "x.eaf").write_text("<ANNOTATION_DOCUMENT>" + "<X>" * N + "</X>" * N + "</ANNOTATION_DOCUMENT>")
        show(lambda: p.import_eaf(tmp / "x.eaf", bundle(p)))
        """, r"RuntimeError: corpus error: EAF XML error: elements nest deeper than 256 levels"),
    "EAF reference sentinel": ("""
        p = vonel.new_project(tmp / "p", "p")
        b = bundle(p)
        refs = p.add_tier(b, "refs", "reference")
        p.add_reference(refs, "speaker", 5, label="r", extra=deep_json)
        p.export_eaf(b, tmp / "x.eaf")
        with wave.open(str(tmp / "c.wav"), "wb") as w:
            w.setnchannels(1); w.setsampwidth(2); w.setframerate(16000); w.writeframes(b"\\0\\0" * 16)
        other = p.add_bundle("c", str(tmp / "c.wav"))
        [tier] = p.import_eaf(tmp / "x.eaf", other)
        [r] = p.references_for(tier)
        show(lambda: (r.target_kind, r.target_id, r.label, r.extra == deep_json))
        """, r"returned: \('speaker', 5, 'r', True\)"),
    "project.toml": ("""
        p = vonel.new_project(tmp / "p", "p")
        (tmp / "p" / "project.toml").write_text(deep_dotted)
        show(p.refdist_pins)
        """, r"ValueError: reference-distribution error: invalid project.toml: tables nest deeper than 256 levels"),
    "model.toml": ("""
        (tmp / "m").mkdir()
        (tmp / "m" / "model.toml").write_text('id = "x"\\nversion = "1"\\n' + deep_dotted)
        show(lambda: ml.install_model(str(tmp / "m")))
        """, r"RuntimeError: ml error: invalid model.toml: .*tables nest deeper than 256 levels"),
    "model.toml, after escaped quotes": ("""
        (tmp / "m").mkdir()
        # the description ends at the last three quotes: the escaped quote before them ends nothing
        q3 = '"' * 3
        (tmp / "m" / "model.toml").write_text('id = "x"\\ndescription = ' + q3 + 'q\\\\' + q3 + 'r' + q3 + '\\n'
                                              + deep_dotted)
        show(lambda: ml.install_model(str(tmp / "m")))
        """, r"RuntimeError: ml error: invalid model.toml: .*tables nest deeper than 256 levels"),
    "refdist.toml": ("""
        (tmp / "d").mkdir()
        (tmp / "d" / "refdist.toml").write_text("[x" + ".a" * N + "]\\n")
        show(lambda: refdist.install(str(tmp / "d"), root=str(tmp / "store")))
        """, r"ValueError: reference-distribution error: invalid refdist.toml: TOML parse error at line 1, "
             r"column 513\n.*tables nest deeper than 256 levels"),
}


@pytest.mark.parametrize("case", list(CASES))
def test_a_reader_refuses_deep_nesting_and_the_process_survives(tmp_path, case):
    body, expected = CASES[case]
    script = SETUP + textwrap.dedent(body)
    # HOME is the test's own, for the per-user model store.
    out = subprocess.run([sys.executable, "-c", script, str(tmp_path)], capture_output=True, text=True,
                         timeout=300, env={**os.environ, "HOME": str(tmp_path)})
    assert out.returncode == 0, out.stderr[-2000:]
    assert re.fullmatch(expected, out.stdout.strip(), re.S), out.stdout[-2000:]
