"""Pins of reference distributions in project.toml, and the citations of a bundle's analyses."""
import os
import re
import subprocess
import sys
import textwrap
import tomllib
from pathlib import Path

import pytest

from corpus_support import add_bundle, bundle, project  # noqa: F401

PREFIX = "reference-distribution error: "


def toml_path(project):
    return Path(project.root) / "project.toml"


# ---- pins ------------------------------------------------------------------------------------

def test_pins_are_added_in_id_order_beside_the_project_settings(project):
    path = toml_path(project)
    project.pin_refdist("vowels", "1.0")
    assert path.read_text() == ('name = "p"\nprofile = "phonetician"\nschema_version = 14\n\n'
                                '[refdist]\nvowels = "1.0"\n')
    project.pin_refdist("f0.norms", "2")    # a dotted id is a quoted key
    project.pin_refdist("vowels", "1.1")    # pinned again: replaced
    assert path.read_text().endswith('[refdist]\n"f0.norms" = "2"\nvowels = "1.1"\n')
    assert project.refdist_pins() == {"vowels": "1.1", "f0.norms": "2"}
    assert tomllib.loads(path.read_text())["refdist"] == {"vowels": "1.1", "f0.norms": "2"}


def test_pins_keep_every_value_of_the_file_but_not_its_comments(project):
    path = toml_path(project)
    path.write_text(textwrap.dedent("""\
        # settings
        name = "p"
        when = 1979-05-27T07:32:00Z
        ratio = 0.1
        big = 1e300
        odd = "tab\\there \\"q\\" \\u00e9"
        [tool.sub]
        list = [1, [2, "x"], { k = true }]
        [[runs]]
        n = 1
        [refdist]
        old = 3
        """))
    before = tomllib.loads(path.read_text())
    project.pin_refdist("new", "1")
    after = tomllib.loads(path.read_text())
    assert "#" not in path.read_text()
    assert after == {**before, "refdist": {"old": 3, "new": "1"}}
    assert project.refdist_pins() == {"new": "1"}            # the integer entry is not a pin
    assert project.remove_refdist_pin("old") is True          # but it is removed like one
    assert tomllib.loads(path.read_text())["refdist"] == {"new": "1"}


def test_pinning_without_a_project_file_creates_it(project):
    toml_path(project).unlink()
    assert project.refdist_pins() == {}
    assert project.remove_refdist_pin("a") is False
    assert not toml_path(project).exists()
    project.pin_refdist("a", "")
    assert toml_path(project).read_text() == '[refdist]\na = ""\n'


def test_removing_pins(project):
    path = toml_path(project)
    project.pin_refdist("a", "1")
    project.pin_refdist("b", "2")
    path.write_text("# keep me\n" + path.read_text())
    before = path.read_bytes()
    assert project.remove_refdist_pin("c") is False
    assert path.read_bytes() == before                        # not rewritten at all
    assert project.remove_refdist_pin("a") is True
    assert project.refdist_pins() == {"b": "2"}
    assert project.remove_refdist_pin("b") is True
    assert path.read_text().endswith("schema_version = 14\n\n[refdist]\n")   # the table stays, empty
    assert project.refdist_pins() == {}


def test_a_refdist_key_that_is_not_a_table(project):
    path = toml_path(project)
    path.write_text('name = "p"\nrefdist = "vowels"\n')
    before = path.read_bytes()
    with pytest.raises(ValueError, match="^" + PREFIX + r"project.toml \[refdist\] is not a table$"):
        project.pin_refdist("a", "1")
    assert project.refdist_pins() == {}
    assert project.remove_refdist_pin("refdist") is False
    assert path.read_bytes() == before


def test_an_unreadable_project_file_is_an_os_error_and_an_invalid_one_a_value_error(project):
    path = toml_path(project)
    path.unlink()
    path.mkdir()   # read() fails on a directory, whoever runs the test
    for call in (lambda: project.pin_refdist("a", "1"), project.refdist_pins,
                 lambda: project.remove_refdist_pin("a")):
        with pytest.raises(OSError, match=f"^{re.escape(str(path))} is a directory, not a regular file$"):
            call()
    path.rmdir()
    path.write_text("name = \n")
    for call in (lambda: project.pin_refdist("a", "1"), project.refdist_pins,
                 lambda: project.remove_refdist_pin("a")):
        with pytest.raises(ValueError, match="^" + PREFIX + "invalid project.toml: "):
            call()
    assert path.read_text() == "name = \n"


def test_the_project_file_is_replaced_whole_never_rewritten_in_place(project, tmp_path):
    path = toml_path(project)
    old = path.read_text()
    os.link(path, tmp_path / "old.toml")   # a second name of the file as it was
    project.pin_refdist("a", "1")
    assert (tmp_path / "old.toml").read_text() == old
    assert path.read_text() != old
    assert not [n for n in os.listdir(project.root) if ".tmp-" in n]


@pytest.mark.parametrize("mode", [0o600, 0o640, 0o444])
def test_the_replaced_project_file_keeps_its_permissions(project, mode):
    # Replacing the file must not widen (or narrow) what its owner allowed, as a write in place
    # would not: a private project file stays private after a pin and after a removal.
    path = toml_path(project)
    os.chmod(path, mode)
    project.pin_refdist("a", "1")
    assert os.stat(path).st_mode & 0o7777 == mode
    assert project.remove_refdist_pin("a")
    assert os.stat(path).st_mode & 0o7777 == mode


def test_a_failed_write_leaves_the_project_file_as_it_was(tmp_path):
    """The write is cut short by a file-size limit: the old file must survive it whole."""
    root = tmp_path / "proj"
    script = textwrap.dedent(f"""
        import resource, signal, vonel
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        p = vonel.new_project({str(root)!r}, "p")
        p.pin_refdist("keep", "1")
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.RLIM_INFINITY))
        try:
            p.pin_refdist("big", "x" * 10000)
        except OSError as e:
            print("refused:", e)
    """)
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    assert out.startswith("refused: File too large")
    assert (root / "project.toml").read_text() == ('name = "p"\nprofile = "phonetician"\nschema_version = 14\n\n'
                                                   '[refdist]\nkeep = "1"\n')
    assert not [n for n in os.listdir(root) if ".tmp-" in n]


# ---- citations -------------------------------------------------------------------------------

STFT = ("Allen, J. B. (1977). Short term spectral analysis, synthesis, and modification by discrete Fourier "
        "transform. IEEE Trans. Acoust. Speech Signal Process. 25(3): 235\u2013238.")
MFCC = ("Davis, S. B. & Mermelstein, P. (1980). Comparison of parametric representations for monosyllabic "
        "word recognition in continuously spoken sentences. IEEE Trans. Acoust. Speech Signal Process. "
        "28(4): 357\u2013366.")
PITCH = ("Boersma, P. (1993). Accurate short-term analysis of the fundamental frequency and the "
         "harmonics-to-noise ratio of a sampled sound. Proceedings of the Institute of Phonetic Sciences 17: "
         "97\u2013110.")

# processor id -> (reference, or the processor id of the same work; DOI)
CITED = {
    "vonel.dsp.stft": (STFT, "10.1109/TASSP.1977.1162950"),
    "vonel.dsp.spectrogram": ("vonel.dsp.stft", "10.1109/TASSP.1977.1162950"),
    "vonel.dsp.mfcc": (MFCC, "10.1109/TASSP.1980.1163420"),
    "vonel.dsp.lpc.burg": ("Makhoul, J. (1975). Linear prediction: A tutorial review. Proc. IEEE 63(4): "
                           "561\u2013580.", "10.1109/PROC.1975.9792"),
    "vonel.dsp.formants.burg": ("McCandless, S. S. (1974). An algorithm for automatic formant extraction "
                                "using linear prediction spectra. IEEE Trans. Acoust. Speech Signal Process. "
                                "22(2): 135\u2013141.", "10.1109/TASSP.1974.1162572"),
    "vonel.dsp.formants.autocorrelation": ("Markel, J. D. (1972). Digital inverse filtering \u2014 a new tool "
                                           "for formant trajectory estimation. IEEE Trans. Audio Electroacoust. "
                                           "20(2): 129\u2013137.", "10.1109/TAU.1972.1162366"),
    "vonel.dsp.pitch.autocorrelation": (PITCH, None),
    "vonel.dsp.pitch.windowed_autocorrelation": ("vonel.dsp.pitch.autocorrelation", None),
}
UNCITED = ["vonel.live", "VONEL.DSP.STFT", "vonel.dsp.stft ", "vonel.dsp", "vonel.io.eaf.import",
           "vonel.criteria.structured", "silero-vad"]


def record(project, bundle_id, processor_ids):
    for pid in processor_ids:
        project.record_processing_run(bundle_id, "dsp_algorithm", pid)


def test_every_cited_processor_and_none_other(project, bundle):
    record(project, bundle, UNCITED + list(CITED))
    got = project.citations(bundle)
    assert [c.processor_id for c in got] == list(CITED)
    # The method's docstring names the ids it cites, and says that analyses record no runs.
    doc = type(project).citations.__doc__
    assert re.findall(r"^(vonel\.[\w.]+): ", doc, re.M) == list(CITED) and "record no runs" in doc
    for c in got:
        reference, doi = CITED[c.processor_id]
        assert c.reference == CITED.get(reference, (reference,))[0]
        assert c.doi == doi
        assert "\n" not in c.reference and c.reference.endswith(".")


def test_one_citation_per_processor_in_order_of_first_use(project, bundle, tmp_path):
    other = add_bundle(project, tmp_path, "other")
    record(project, other, ["vonel.dsp.lpc.burg"])
    record(project, bundle, ["vonel.live", "vonel.dsp.mfcc", "vonel.dsp.stft", "vonel.dsp.mfcc"])
    got = project.citations(bundle)
    assert [(c.processor_id, c.reference) for c in got] == [("vonel.dsp.mfcc", MFCC), ("vonel.dsp.stft", STFT)]
    assert repr(got[1]) == 'Citation(processor_id="vonel.dsp.stft", doi=Some("10.1109/TASSP.1977.1162950"))'


def test_bundles_without_cited_runs(project, bundle):
    assert project.citations(bundle) == []
    assert project.citations(9999) == []
    record(project, bundle, ["vonel.dsp.pitch.autocorrelation"])
    (c,) = project.citations(bundle)
    assert repr(c) == 'Citation(processor_id="vonel.dsp.pitch.autocorrelation", doi=None)'


def test_citations_refuses_a_bundle_id_that_is_no_int(project):
    with pytest.raises(TypeError, match="argument 'bundle_id'"):
        project.citations("1")
