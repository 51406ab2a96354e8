"""What the project benchmarks share: a bundle of silence to hang tiers on (an import needs a
bundle of its own each time, since the tier names are taken after the first), and for the
exchange benchmarks the import's floor in the database and the report."""
import shutil
import sqlite3
import time
import wave

from timing import report as report_line, report_floor


def write_silent_wav(path, seconds=1.0):
    """`seconds` of 16 kHz 16-bit mono silence as a WAV file at `path`; returns the path."""
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(b"\0\0" * int(seconds * 16000))
    return path


def add_silent_bundle(project, directory, name="b", seconds=1.0):
    """A bundle of `seconds` of 16 kHz 16-bit mono silence, its WAV written into `directory`;
    returns its id."""
    return project.add_bundle(name, write_silent_wav(directory / f"{name}.wav", seconds))


ROWS_PER_STATEMENT = 100


def insert_floor(project, bundle, tiers, directory, repeats=3):
    """The import's floor: the same rows inserted by Python's sqlite3 module into a copy of the
    project database in one transaction, with nothing but multi-row INSERTs (100 rows per VALUES)
    (the schema's audit trigger still fires for each row, as it must). `tiers` is a list of
    (name, [(start, end, label)]); empty interval tiers of those names are made on `bundle` first.
    Best of `repeats`, seconds."""
    tier_ids = [project.add_tier(bundle, name, "interval") for name, _ in tiers]
    head = "INSERT INTO annotation_interval (tier_id, start_seconds, end_seconds, label) VALUES "

    def statement(n):
        return head + ", ".join(["(?, ?, ?, ?)"] * n)

    full = statement(ROWS_PER_STATEMENT)
    best = float("inf")
    for k in range(repeats):
        copy = directory / f"floor{k}.db"
        shutil.copyfile(directory / "proj" / "corpus.db", copy)
        con = sqlite3.connect(copy, isolation_level=None)
        con.execute("PRAGMA foreign_keys = ON")
        con.execute("PRAGMA temp_store = MEMORY")
        t0 = time.perf_counter()
        con.execute("BEGIN")
        for tier_id, (_, rows) in zip(tier_ids, tiers):
            for at in range(0, len(rows), ROWS_PER_STATEMENT):
                chunk = rows[at:at + ROWS_PER_STATEMENT]
                params = [v for row in chunk for v in (tier_id, *row)]
                con.execute(full if len(chunk) == ROWS_PER_STATEMENT else statement(len(chunk)), params)
        con.execute("COMMIT")
        best = min(best, time.perf_counter() - t0)
        con.close()
    return best


def report(title, peer, t_import, t_export, t_read, t_write, t_floor, import_target):
    """An exchange benchmark's lines: import (target `import_target`), export (target at most 0.2,
    five times faster) and both against the peer (vonel/peer), and the import against its floor
    (target at most 1.3)."""
    print(f"{title}, best of 5 interleaved rounds")
    for name, ours, theirs, target in (("import", t_import, t_read, import_target),
                                       ("export", t_export, t_write, 0.2),
                                       ("both", t_import + t_export, t_read + t_write, None)):
        report_line(name, ours, theirs, peer, target=target)
    report_floor("import", t_import, t_floor,
                 f"sqlite3 INSERTs of {ROWS_PER_STATEMENT} rows in one transaction", target=1.3)
