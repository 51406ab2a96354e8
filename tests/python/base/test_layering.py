"""The include layering of engine/ and bindings/, held to the table in engine/layers.txt."""
import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
ENGINE = ROOT / "engine"
BINDINGS = ROOT / "bindings"
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
PYTHON_HEADERS = re.compile(r"^(Python\.h|numpy/|structmember\.h|kit/)")
# The kit converts between Python and the engine's value types and maps EngineError.
KIT_MAY_USE = {"base", "error"}


def read_layers(text):
    """{folder: folders it may include, its own and the transitive ones included}."""
    direct = {}
    for line in text.splitlines():
        words = line.split("#", 1)[0].split()
        if words:
            direct[words[0]] = set(words[1:])
    allowed = {}

    def closure(folder, seen=()):
        if folder in seen:
            raise ValueError(f"layers.txt: cycle through {folder}")
        if folder not in allowed:
            out = {folder}
            for dep in direct[folder]:
                out |= closure(dep, seen + (folder,))
            allowed[folder] = out
        return allowed[folder]

    for folder in direct:
        closure(folder)
    return allowed


def sources(top):
    return sorted(p for p in top.rglob("*") if p.suffix in {".hpp", ".cpp", ".h", ".inc"})


def violations(allowed):
    """Every include that the table forbids, as "file: include (reason)"."""
    found = []
    for path in sources(ENGINE):
        folder = path.relative_to(ENGINE).parts[0]
        for kind, name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            where = f"{path.relative_to(ROOT)}: {name}"
            if PYTHON_HEADERS.match(name):
                found.append(f"{where} (Python in the engine)")
            elif kind == '"':
                target = name.split("/", 1)[0]
                if folder not in allowed:
                    found.append(f"{where} (engine/{folder} is not in layers.txt)")
                elif "/" in name and target not in allowed[folder]:
                    found.append(f"{where} ({folder} may not use {target})")
    for path in sources(BINDINGS):
        in_kit = path.relative_to(BINDINGS).parts[0] == "kit"
        for kind, name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if kind != '"' or (path.parent / name).exists() or (BINDINGS / name).exists():
                continue
            where = f"{path.relative_to(ROOT)}: {name}"
            target = name.split("/", 1)[0]
            if not (ENGINE / target).is_dir():
                found.append(f"{where} (no such header)")
            elif in_kit and target not in KIT_MAY_USE:
                found.append(f"{where} (the kit may not use {target})")
    return found


def test_every_include_follows_the_layers():
    allowed = read_layers((ENGINE / "layers.txt").read_text(encoding="utf-8"))
    assert violations(allowed) == []


def test_every_engine_folder_has_a_layer():
    allowed = read_layers((ENGINE / "layers.txt").read_text(encoding="utf-8"))
    assert sorted(p.name for p in ENGINE.iterdir() if p.is_dir() and p.name not in allowed) == []


def test_a_layer_reaches_what_its_layers_reach():
    allowed = read_layers("base\nerror base\naudio error\ncorpus audio\nio corpus\n")
    assert allowed["io"] == {"io", "corpus", "audio", "error", "base"}
    assert allowed["base"] == {"base"}
    with pytest.raises(ValueError, match="cycle"):
        read_layers("a b\nb a\n")
