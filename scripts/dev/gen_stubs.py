"""Writes python/vonel/_native/*.pyi, the type stubs of the native module, as the binding kit's
registry prints them (vonel._native.__stubs__()). tests/python/test_module.py fails while the
committed stubs differ from that text.

Run after a change to a binding declaration, with the module built and installed:
    scripts/setup && .venv/bin/python scripts/dev/gen_stubs.py
"""
import sys
from pathlib import Path

import vonel._native as native

STUBS = Path(__file__).resolve().parents[2] / "python" / "vonel" / "_native"


def main() -> int:
    printed = native.__stubs__()
    for stem, text in printed.items():
        path = STUBS / f"{stem}.pyi"
        if not path.exists() or path.read_text() != text:
            path.write_text(text)
            print(f"wrote {path}")
    stale = {p.stem for p in STUBS.glob("*.pyi")} - set(printed)
    for stem in sorted(stale):
        print(f"{STUBS / stem}.pyi: no module prints it", file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
