"""EAF exchange of a bundle against pympi, on an EAF of 20 tiers x 10,000 annotations written by
pympi.

vonel: Project.import_eaf (read and parse the file, order the tiers, create them and their
annotations with every annotation's checks, and record the run, in one transaction) and
Project.export_eaf (read the tiers back from the database, build the document and write the file).
pympi: Eaf(path) (read and parse the same file) and Elan.to_eaf (write it). pympi's side never
touches a database, so vonel does more work per file; for scale, the script also times the
import's floor (bench_support.insert_floor): the same rows inserted by Python's sqlite3 module,
nothing but multi-row INSERTs, the audit trigger firing for each row.

Run: .venv/bin/python bench/bench_eaf.py [tiers] [annotations]
     .venv/bin/python bench/bench_eaf.py glosses [words]   (words with a gloss each, see `glossed`)
Prints the best-of-5 times of interleaved rounds and vonel/pympi (targets: import at most 0.45,
export at most 0.2), and the import's ratio to its floor (target at most 1.3).
"""
import sys
import tempfile
from pathlib import Path

import pympi

import vonel
from bench_support import add_silent_bundle, insert_floor, report
from timing import compare, report as report_line



def write_eaf(path, n_tiers, n_annotations):
    """Labelled annotations of 10 ms with a gap after every fourth; half the tiers are children
    (Included_In) of the one before."""
    eaf = pympi.Eaf(author="bench")
    eaf.remove_tier("default")
    eaf.add_linguistic_type("inc", constraints="Included_In")
    for t in range(n_tiers):
        name = f"tier{t}"
        if t % 2:
            eaf.add_tier(name, ling="inc", parent=f"tier{t - 1}")
        else:
            eaf.add_tier(name)
        for k in range(n_annotations):
            if k % 5 != 4:
                eaf.add_annotation(name, 10 * k, 10 * k + 10, f"w{t}_{k} é & <x>")
    pympi.Elan.to_eaf(str(path), eaf)
    return n_annotations * 0.01


def write_glossed_eaf(path, n_words, glosses=True):
    """`n_words` words of 10 ms on one tier and, with `glosses`, one gloss per word on a tier of
    type Symbolic_Association under it (ELAN's interlinear layout); returns the seconds covered."""
    eaf = pympi.Eaf(author="bench")
    eaf.remove_tier("default")
    eaf.add_tier("words")
    for k in range(n_words):
        eaf.add_annotation("words", 10 * k, 10 * k + 10, f"w{k}")
    if glosses:
        eaf.add_linguistic_type("gloss", constraints="Symbolic_Association", timealignable=False)
        eaf.add_tier("gloss", ling="gloss", parent="words")
        for k in range(n_words):
            eaf.add_ref_annotation("gloss", "words", 10 * k + 5, f"g{k}")
    pympi.Elan.to_eaf(str(path), eaf)
    return n_words * 0.01


def glossed(n_words):
    """Words with a gloss each (a reference tier whose every row has a parent annotation) against
    pympi's parse of the same file, and a gloss row's cost against a word row's: the import of the
    words alone, and of the words with their glosses."""
    with tempfile.TemporaryDirectory() as d:
        d = Path(d)
        plain, full = d / "words.eaf", d / "glossed.eaf"
        seconds = write_glossed_eaf(plain, n_words, glosses=False)
        write_glossed_eaf(full, n_words)
        project = vonel.new_project(d / "proj", "bench")
        bundles = iter([add_silent_bundle(project, d, f"b{k}", seconds) for k in range(32)])

        def importer(path):
            return lambda: project.import_eaf(path, next(bundles))

        t_full, t_read = compare(importer(full), lambda: pympi.Eaf(str(full)), repeats=9)
        t_plain, t_full2 = compare(importer(plain), importer(full), repeats=9)
        gloss = min(t_full, t_full2) - t_plain
    print(f"EAF of {n_words} words with {n_words} Symbolic_Association glosses, best of 9 interleaved rounds")
    report_line("import", t_full, t_read, "pympi", target=1.0)
    print(f"  per row: word {t_plain / n_words * 1e6:.1f} us, gloss {gloss / n_words * 1e6:.1f} us, "
          f"gloss/word {gloss / t_plain:.2f} (target at most 1.2)")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "glosses":
        glossed(int(sys.argv[2]) if len(sys.argv) > 2 else 10_000)
        return
    n_tiers = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    n_annotations = int(sys.argv[2]) if len(sys.argv) > 2 else 10_000
    with tempfile.TemporaryDirectory() as d:
        d = Path(d)
        eaf_path = d / "bench.eaf"
        seconds = write_eaf(eaf_path, n_tiers, n_annotations)
        project = vonel.new_project(d / "proj", "bench")
        # One bundle for the warm-up run, five timed, and one for the floor.
        bundles = [add_silent_bundle(project, d, f"b{k}", seconds) for k in range(7)]
        pending = iter(bundles)

        def vonel_import():
            project.import_eaf(eaf_path, next(pending))

        def vonel_export():
            project.export_eaf(bundles[0], d / "vonel_out.eaf")

        doc = None

        def pympi_read():
            nonlocal doc
            doc = pympi.Eaf(str(eaf_path))

        def pympi_write():
            pympi.Elan.to_eaf(str(d / "pympi_out.eaf"), doc)

        t_import, t_read = compare(vonel_import, pympi_read)
        t_export, t_write = compare(vonel_export, pympi_write)
        rows = [(name, [(doc.timeslots[a] / 1000, doc.timeslots[b] / 1000, value)
                        for a, b, value, _ in tier[0].values()]) for name, tier in doc.tiers.items()]
        t_floor = insert_floor(project, bundles[-1], rows, d)
        # Both sides read the same document.
        assert len(project.tiers(bundles[0])) == n_tiers == len(doc.tiers)
        size = eaf_path.stat().st_size

    report(f"EAF of {n_tiers} tiers x {n_annotations} annotations ({size / 1e6:.1f} MB)", "pympi",
           t_import, t_export, t_read, t_write, t_floor, import_target=0.45)


if __name__ == "__main__":
    main()
