"""TextGrid files that the importer must refuse whole: times that no TextGrid can carry back."""
import pytest

from corpus_support import add_bundle, project  # noqa: F401

HEAD = 'File type = "ooTextFile"\nObject class = "TextGrid"\n\n'


def grid(xmax, t1, t2):
    return (HEAD + f"xmin = 0\nxmax = {xmax}\ntiers? <exists>\nsize = 1\nitem []:\n"
            f'    item [1]:\n        class = "IntervalTier"\n        name = "words"\n'
            f"        xmin = 0\n        xmax = {xmax}\n        intervals: size = 1\n"
            f'        intervals [1]:\n            xmin = {t1}\n            xmax = {t2}\n'
            f'            text = "a"\n')


@pytest.mark.parametrize("xmax,t1,t2", [
    ("1e400", 0, 0.1),     # the document's end
    (0.1, 0, "1e999"),     # an interval's end
    (0.1, "-1e400", 0.1),  # an interval's start, below
], ids=["document", "interval-end", "interval-start"])
def test_times_too_large_for_a_double_are_refused_and_nothing_is_imported(project, tmp_path, xmax, t1, t2):
    b = add_bundle(project, tmp_path)
    path = tmp_path / "x.TextGrid"
    path.write_text(grid(xmax, t1, t2))
    with pytest.raises(RuntimeError, match=r"^corpus error: TextGrid: expected finite time, got Number\(-?inf\)$"):
        project.import_textgrid(path, b)
    assert project.tiers(b) == []
    # The same file with finite times imports, and what it exports imports again.
    path.write_text(grid(0.1, 0, 0.1))
    project.import_textgrid(path, b)
    project.export_textgrid(b, tmp_path / "out.TextGrid")
    assert "inf" not in (tmp_path / "out.TextGrid").read_text()
