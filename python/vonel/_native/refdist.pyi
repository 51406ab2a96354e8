"""Type stubs of vonel._native.refdist: the store of reference distributions and their statistics."""
from __future__ import annotations

from typing import Sequence, final

from . import Citation

def query(
    *,
    parameter: str | None = None,
    language: str | None = None,
    variety: str | None = None,
    sex: str | None = None,
    age_band: str | None = None,
    phone: str | None = None,
    kind: str | None = None,
    root: str | None = None,
) -> list[RefDist]:
    """Distributions matching the given facets (any omitted facet matches
    anything; string matches are case-insensitive)."""
def get(id: str, version: str, *, root: str | None = None) -> RefDist | None:
    """The distribution with this `id` and `version`, or `None`."""
def list_all(*, root: str | None = None) -> list[RefDist]:
    """All distributions in the store."""
def install(src_dir: str, *, root: str | None = None) -> RefDist:
    """Installs a distribution directory (a `refdist.toml` + its data file)
    into the store by copying it in. Returns the installed distribution.

    No distribution comes with vonel: the store is empty until one is
    installed (or scaffolded and filled)."""
def scaffold(
    dest_dir: str,
    *,
    id: str,
    version: str,
    kind: str,
    columns: Sequence[str],
    parameters: Sequence[str] | None = None,
    data_file: str | None = None,
    title: str | None = None,
    doi: str | None = None,
    license: str | None = None,
    language: str | None = None,
    variety: str | None = None,
    sex: Sequence[str] | None = None,
    age_band: Sequence[str] | None = None,
    n_speakers: int | None = None,
    units: str | None = None,
    phones: Sequence[str] | None = None,
    shareability: str | None = None,
    min_n_per_subgroup: int | None = None,
    authors: Sequence[str] | None = None,
    year: int | None = None,
    provenance: str | None = None,
) -> RefDist:
    """Scaffolds a distribution directory (C9 publishing): writes
    `refdist.toml`, `provenance.md`, and a `LICENSE` stub from the given
    metadata. The caller writes the data file separately. `columns` should
    match the data file's columns. Returns the scaffolded distribution."""
def store_root(*, root: str | None = None) -> str:
    """Filesystem path of the active reference-distribution store. With
    `root=None`, the per-user default (`~/.local/share/vonel/refdist/` or
    the platform equivalent), created if missing."""

@final
class RefDist:
    """One resolved reference distribution (its parsed manifest + on-disk
    location)."""
    @property
    def id(self) -> str:
        """Stable distribution id."""
    @property
    def version(self) -> str:
        """Semantic version."""
    @property
    def title(self) -> str:
        """Human-readable title."""
    @property
    def doi(self) -> str | None:
        """DOI, if any."""
    @property
    def kind(self) -> str:
        """Measure kind: `observed_distribution` | `summary_normative_range`
        | `target_zone`."""
    @property
    def parameters(self) -> list[str]:
        """Measured parameters (e.g. `["F1", "F2"]`)."""
    @property
    def units(self) -> str | None:
        """Parameter units (e.g. `"Hz"`), if declared."""
    @property
    def phones(self) -> list[str]:
        """Phones covered, if applicable."""
    @property
    def language(self) -> str | None:
        """ISO 639-3 language code, if declared."""
    @property
    def variety(self) -> str | None:
        """Variety / dialect, if declared."""
    @property
    def sex(self) -> list[str]:
        """Sexes represented."""
    @property
    def age_band(self) -> list[str]:
        """Age bands represented."""
    @property
    def n_speakers(self) -> int | None:
        """Number of speakers, if declared."""
    @property
    def authors(self) -> list[str]:
        """Citation authors."""
    @property
    def year(self) -> int | None:
        """Publication year, if declared."""
    @property
    def bibtex(self) -> str | None:
        """BibTeX entry, if declared."""
    @property
    def shareability(self) -> str | None:
        """Shareability declaration (`raw_samples` | `summary_only`)."""
    def column(self, name: str, *, filter: dict[str, str] | None = None) -> list[float]:
        """Reads a numeric data-file column as a list of floats, keeping only
        rows where every `filter` entry matches (string columns,
        case-insensitive). E.g. `column("F1", filter={"phone": "iy"})`.
        (D10, provisional.)"""
    def summary(self, parameter: str, *, filter: dict[str, str] | None = None) -> Summary:
        """Distribution summary (mean / SD / percentiles) of a 1-D parameter.
        Empirical for an observed distribution; a normal model of the
        published mean/SD for a `summary_normative_range`. `filter` subsets
        by subgroup (e.g. `filter={"sex": "m"}`). (D10, provisional.)"""
    def histogram(self, parameter: str, *, bins: int = 20, filter: dict[str, str] | None = None) -> Histogram:
        """Equal-width histogram of a parameter's raw samples. Errors on a
        `summary_normative_range` (no raw samples). (D10, provisional.)"""
    def points2d(
        self, x_param: str, y_param: str, *, filter: dict[str, str] | None = None
    ) -> tuple[list[float], list[float]]:
        """Reads two numeric columns as aligned `(xs, ys)` lists — e.g.
        `points2d("F1", "F2", filter={"phone": "iy"})` for a vowel-space
        scatter. (D10, provisional.)"""
    def data_path(self) -> str | None:
        """Absolute path to the data file, if the manifest declares one."""

@final
class Summary:
    """Distribution summary of a 1-D measure (D10): mean, SD, and
    percentiles. Returned by [`PyRefDist::summary`]."""
    @property
    def n(self) -> int:
        """Number of underlying values (raw samples, or declared speakers)."""
    @property
    def mean(self) -> float:
        """Arithmetic mean."""
    @property
    def sd(self) -> float:
        """Sample standard deviation (divisor n - 1); NaN for a single sample, as pandas gives."""
    @property
    def min(self) -> float:
        """Minimum (observed) / `mean − 2·SD` (normative range)."""
    @property
    def p5(self) -> float:
        """5th percentile."""
    @property
    def p25(self) -> float:
        """25th percentile."""
    @property
    def median(self) -> float:
        """Median."""
    @property
    def p75(self) -> float:
        """75th percentile."""
    @property
    def p95(self) -> float:
        """95th percentile."""
    @property
    def max(self) -> float:
        """Maximum (observed) / `mean + 2·SD` (normative range)."""

@final
class Histogram:
    """Equal-width histogram of a 1-D measure (D10). Returned by
    [`PyRefDist::histogram`]; `len(edges) == len(counts) + 1`."""
    @property
    def edges(self) -> list[float]:
        """Bin boundaries, ascending."""
    @property
    def counts(self) -> list[int]:
        """Per-bin sample counts."""
