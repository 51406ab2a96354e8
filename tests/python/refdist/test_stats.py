"""Statistics of a distribution's data file, written by pyarrow: filtered columns of every numeric
type, summaries and histograms against NumPy, normal models of published statistics, point
pairs, and the failures of each."""
import math
import os
import re
import sys

import numpy as np
import pyarrow as pa
import pytest

from refdist_support import dist, store  # noqa: F401
from vonel._native import refdist

PREFIX = "reference-distribution error: "


def refused(match):
    return pytest.raises(ValueError, match="^" + re.escape(PREFIX + match))


# ---- columns ---------------------------------------------------------------------------------

TYPED = pa.table({
    "f64": pa.array([0.1, -2.5, None, 1e300], pa.float64()),
    "f32": pa.array([0.1, 1.5, 2.0, None], pa.float32()),
    "i64": pa.array([2**53 + 1, -3, None, 7], pa.int64()),
    "i32": pa.array([1, 2, None, 4], pa.int32()),
    "text": pa.array(["1", "2", "3", "4"], pa.string()),
    "group": pa.array(["Aa", "aA", None, "b"], pa.string()),
    "wide": pa.array(["aa", "AA", "bb", "aa"], pa.large_string()),
    "i16": pa.array([1, 2, 3, 4], pa.int16()),
})


@pytest.mark.parametrize("column, filter, expected", [
    ("f32", {"group": "aa"}, [float(np.float32(0.1)), 1.5]),
    ("f64", {"group": "AA"}, [0.1, -2.5]),
    ("i64", {"group": "aa"}, [float(2**53), -3.0]),   # to the nearest float
    ("i32", {"group": "aa"}, [1.0, 2.0]),             # the null in a row the filter drops
    ("i32", {"group": "aa", "wide": "Aa"}, [1.0, 2.0]),
    ("i32", {"wide": "aa"}, [1.0, 2.0, 4.0]),         # 64-bit-offset strings filter too
    ("i32", {"group": "b"}, [4.0]),
    ("f64", {"group": "b"}, [1e300]),
    ("text", {"group": "c"}, []),                      # never read when no row passes
    ("i16", {"group": "c"}, []),
])
def test_filtered_columns_of_every_numeric_type(dist, column, filter, expected):
    d = dist(TYPED)
    got = d.column(column, filter=filter)
    assert got == expected and all(type(v) is float for v in got)
    assert float(np.float32(0.1)) == 0.10000000149011612


@pytest.mark.parametrize("column, filter, error", [
    ("f64", {}, 'column "f64" is not numeric'),                 # the null in row 3
    ("f32", None, 'column "f32" is not numeric'),
    ("text", {"group": "b"}, 'column "text" is not numeric'),
    ("i16", {}, 'column "i16" is not numeric'),                 # narrower integers are not read
    ("i32", {"i32": "1"}, 'filter column "i32" is not a string'),
    ("i32", {"Group": "b"}, 'no filter column "Group"'),         # column names match exactly
    ("F64", {}, 'no column "F64" in '),
])
def test_column_failures(dist, column, filter, error):
    d = dist(TYPED)
    with refused(error) as e:
        d.column(column, filter=filter)
    if error.startswith("no column"):
        assert str(e.value) == PREFIX + error + d.data_path()


def test_a_nan_written_by_pandas_is_a_null_unless_the_table_comes_from_numpy(dist):
    # the README's advice: pandas turns NaN into null, which a read refuses; a table built from
    # the NumPy arrays keeps the NaN, which the statistics leave out
    pd = pytest.importorskip("pandas")
    df = pd.DataFrame({"x": [1.0, math.nan, 3.0], "g": ["a", "a", "b"]})
    with refused('column "x" is not numeric'):
        dist(pa.Table.from_pandas(df)).column("x")
    d = dist(pa.table({name: df[name].to_numpy() for name in df.columns}))
    got = d.column("x")
    assert got[0::2] == [1.0, 3.0] and math.isnan(got[1])
    assert (d.summary("x").n, d.column("x", filter={"g": "b"})) == (2, [3.0])


def test_a_file_without_rows_reads_empty_whatever_the_names(dist):
    d = dist(pa.table({"x": pa.array([], pa.float64())}))
    assert d.column("nothing", filter={"nor": "this"}) == []


def test_data_file_failures(tmp_path, dist):
    no_data = dist()
    assert no_data.data_path() is None
    for read in (lambda d: d.column("x"), lambda d: d.summary("x"), lambda d: d.histogram("x"),
                 lambda d: d.points2d("x", "y")):
        with refused("distribution has no data file"):
            read(no_data)

    d = dist({"x": [1.0]})
    path = d.data_path()
    with open(path, "wb") as f:
        f.write(b"not parquet at all")
    with refused("parquet error: "):
        d.column("x")
    os.remove(path)
    with refused(f"cannot open {path}: No such file or directory (os error 2)"):
        d.column("x")


def test_every_row_group_is_read_in_order(dist):
    values = np.arange(10_000, dtype=np.float64)
    d = dist({"x": values, "g": ["a", "b"] * 5000}, row_group_size=999)
    assert d.column("x") == values.tolist()
    assert d.column("x", filter={"g": "B"}) == values[1::2].tolist()


@pytest.mark.parametrize("use_dictionary", [True, False], ids=["dictionary pages", "plain pages"])
def test_string_filters_read_alike_from_dictionary_and_plain_pages(dist, use_dictionary):
    # Each row group has its own dictionary; nulls, case-folded and unfolded letters among them.
    groups = (["Aa", None, "b", "aA", "AA", "\u00e9", "\u00c9", "a"] * 700)[:5555]
    sexes = (["m", "M", "f"] * 1852)[:5555]
    x = np.arange(len(groups), dtype=np.float64)
    d = dist({"x": x, "g": groups, "h": sexes}, row_group_size=1000, use_dictionary=use_dictionary)

    def fold(text):  # A to Z only
        return text.encode().lower().decode()

    def rows(g_folded, h_folded=None):
        return [v for v, g, h in zip(x, groups, sexes)
                if g is not None and fold(g) == g_folded and (h_folded is None or fold(h) == h_folded)]

    # only A to Z fold: "\u00c9" is not "\u00e9"
    for value, g_folded in [("aa", "aa"), ("\u00e9", "\u00e9"), ("A", "a"), ("c", "c")]:
        assert d.column("x", filter={"g": value}) == rows(g_folded)
    assert d.column("x", filter={"g": "AA", "h": "m"}) == rows("aa", "m")


def test_a_column_stored_as_a_dictionary_is_not_a_string_filter(dist):
    d = dist(pa.table({"x": [1.0, 2.0], "g": pa.array(["a", "b"]).dictionary_encode(), "h": ["a", "b"]}))
    with refused('filter column "g" is not a string'):
        d.column("x", filter={"g": "a"})
    assert d.column("x", filter={"h": "A"}) == [1.0]


def test_filter_argument_must_be_a_dict_of_texts(dist):
    d = dist({"x": [1.0], "g": ["a"]})
    with pytest.raises(TypeError, match="argument 'filter': 'list' object cannot be converted to 'PyDict'"):
        d.column("x", filter=[("g", "a")])
    with pytest.raises(TypeError, match="argument 'filter': 'int' object cannot be converted to 'PyString'"):
        d.column("x", filter={"g": 1})


# ---- summaries and histograms against NumPy --------------------------------------------------

def oracle_table(arrow_type, n=501, seed=7):
    """A value column of the given type with nulls only in rows the filter drops, and a group
    column in mixed case with nulls."""
    rng = np.random.default_rng(seed)
    if pa.types.is_integer(arrow_type):
        values = rng.integers(-10_000, 10_000, n)
    else:
        values = rng.normal(120.0, 35.0, n)
    groups = rng.choice(["m", "M", "f", None], n)
    value_list = [None if g is None else v.item() for v, g in zip(values, groups)]
    table = pa.table({"v": pa.array(value_list, arrow_type), "g": pa.array(groups.tolist(), pa.string())})
    kept = np.array([v for v, g in zip(table["v"].to_pylist(), groups) if g in ("m", "M")], dtype=np.float64)
    return table, kept


NUMERIC_TYPES = [pa.float64(), pa.float32(), pa.int64(), pa.int32()]


@pytest.mark.parametrize("arrow_type", NUMERIC_TYPES, ids=str)
@pytest.mark.parametrize("n", [501, 30_001])  # short lists sort by comparison, long ones in buckets
def test_summary_equals_numpy(dist, arrow_type, n):
    table, kept = oracle_table(arrow_type, n=n)
    s = dist(table).summary("v", filter={"g": "m"})
    assert s.n == len(kept)
    assert (s.min, s.max) == (kept.min(), kept.max())
    assert s.mean == pytest.approx(np.mean(kept), rel=1e-13)
    assert s.sd == pytest.approx(np.std(kept, ddof=1), rel=1e-12)
    for got, q in [(s.p5, 5), (s.p25, 25), (s.median, 50), (s.p75, 75), (s.p95, 95)]:
        assert got == pytest.approx(np.percentile(kept, q, method="linear"), rel=1e-13, abs=1e-9), q


@pytest.mark.parametrize("arrow_type", NUMERIC_TYPES, ids=str)
@pytest.mark.parametrize("bins", [1, 7, 20])
def test_histogram_equals_numpy(dist, arrow_type, bins):
    table, kept = oracle_table(arrow_type, seed=bins)
    h = dist(table).histogram("v", bins=bins, filter={"g": "M"})
    counts, edges = np.histogram(kept, bins=bins, range=(kept.min(), kept.max()))
    assert h.counts == counts.tolist()
    assert h.edges[:-1] == edges[:-1].tolist()   # min + i * width, as NumPy spaces them
    assert h.edges[-1] == pytest.approx(kept.max(), rel=1e-15)
    assert repr(h) == f"Histogram(bins={bins})"


@pytest.mark.parametrize("samples, expected", [
    ([1, 2, 3, 4], (4, 2.5, 1.2909944487358056, 1, 1.15, 1.75, 2.5, 3.25, 3.8499999999999996, 4)),
    ([7], (1, 7, math.nan, 7, 7, 7, 7, 7, 7, 7)),  # one sample has no spread (pandas: NaN)
    ([4, 1, 3, 2], (4, 2.5, 1.2909944487358056, 1, 1.15, 1.75, 2.5, 3.25, 3.8499999999999996, 4)),
])
def test_summary_of_small_samples(dist, samples, expected):
    s = dist({"x": pa.array(samples, pa.int32())}).summary("x")
    got = (s.n, s.mean, s.sd, s.min, s.p5, s.p25, s.median, s.p75, s.p95, s.max)
    assert all(a == b or (math.isnan(a) and math.isnan(b)) for a, b in zip(got, expected)), got


@pytest.mark.parametrize("samples, bins, edges, counts", [
    ([0, 1, 2, 3, 4], 4, [0, 1, 2, 3, 4], [1, 1, 1, 2]),        # the maximum joins the last bin
    ([3, 3, 3, 3, 3], 20, [2.5, 3.5], [5]),                       # one value: one bin around it
    ([4, 0], 2, [0, 2, 4], [1, 1]),
])
def test_histogram_of_small_samples(dist, samples, bins, edges, counts):
    h = dist({"x": pa.array(samples, pa.float64())}).histogram("x", bins=bins)
    assert (h.edges, h.counts) == (edges, counts)


MAX = sys.float_info.max


@pytest.mark.parametrize("samples, bins, edges, counts", [
    ([-1e308, 0.0, 1e308], 4, [-1e308, -5e307, 0.0, 5e307, 1e308], [1, 0, 1, 1]),
    ([1e308, -1e308, 3e307], 1, [-1e308, 1e308], [3]),
    ([-MAX, MAX], 2, [-MAX, 0.0, MAX], [1, 1]),
    ([-MAX, MAX, 0.0], 3, [-MAX, -MAX / 3, MAX / 3, MAX], [1, 1, 1]),
])
def test_histogram_of_samples_whose_range_overflows_has_finite_edges(dist, samples, bins, edges, counts):
    # max - min is beyond the largest double here; the edges must still be the finite, evenly
    # spaced values from min to max
    h = dist({"x": pa.array(samples, pa.float64())}).histogram("x", bins=bins)
    assert h.edges == pytest.approx(edges, rel=1e-15, abs=MAX * 1e-15)
    assert all(math.isfinite(e) for e in h.edges) and h.edges == sorted(h.edges)
    assert (h.edges[0], h.counts) == (min(samples), counts)


def test_nan_samples_are_left_out_of_summaries_and_histograms(dist):
    d = dist({"x": [1.0, math.nan, 3.0, 2.0, math.nan], "g": ["a", "a", "a", "a", "b"]})
    s = d.summary("x")
    assert (s.n, s.mean, s.min, s.median, s.max) == (3, 2.0, 1.0, 2.0, 3.0)
    h = d.histogram("x", bins=2)
    assert (h.edges, h.counts) == ([1.0, 2.0, 3.0], [1, 2])
    assert len(d.column("x")) == 5   # the column itself is read as it is
    with refused('no values for "x" in "' + d.id + '"'):
        d.summary("x", filter={"g": "b"})
    with refused('no samples for "x" in "' + d.id + '"'):
        d.histogram("x", filter={"g": "b"})


def test_summary_and_histogram_failures(dist):
    d = dist({"x": [1.0, 2.0], "g": ["a", "a"]}, id='say "hi"')
    with refused('no values for "x" in "say \\"hi\\""'):
        d.summary("x", filter={"g": "z"})
    with refused('no samples for "x" in "say \\"hi\\""'):
        d.histogram("x", bins=0)
    with refused('no samples for "x"'):
        d.histogram("x", filter={"g": "z"})
    with pytest.raises(OverflowError):
        d.histogram("x", bins=-1)


@pytest.mark.parametrize("bins", [2**64 - 1, 2**62, 2**50, 10**9, 2**24 + 1])
def test_a_bin_count_above_the_limit_is_refused_before_anything_grows(dist, bins):
    # 2**64 - 1 edges would wrap to none at all, 2**62 exceeds any list's length, 10**9 would
    # take 16 GB: each is refused up front with a clear error, never a panic nor a memory error.
    d = dist({"x": [1.0, 2.0]})
    with refused(f"histogram: {bins} bins exceed the limit of 16777216"):
        d.histogram("x", bins=bins)
    h = dist({"x": [3.0, 3.0]}).histogram("x", bins=bins)   # one value: one bin, whatever is asked
    assert (h.edges, h.counts) == ([2.5, 3.5], [2])


def test_target_zones_are_histogrammed_like_observations(dist):
    d = dist({"x": [0.0, 1.0, 2.0, 3.0, 4.0]}, body='measure = { kind = "target_zone" }\n')
    assert d.kind == "target_zone"
    assert d.histogram("x", bins=4).counts == [1, 1, 1, 2]
    assert d.summary("x").median == 2.0


# ---- normal model of published statistics ----------------------------------------------------

NORMATIVE = {"F0": pa.array([100, 110, 10, 50], pa.int64()),
             "stat": ["mean", "MEAN", "sd", "median"],
             "sex": ["f", "f", "f", "m"]}


def normative(dist, data=NORMATIVE, n_speakers="n_speakers = 40\n"):
    return dist(data, body=f'measure = {{ kind = "summary_normative_range" }}\n'
                           f'population = {{ {n_speakers.strip()} }}\n')


def test_normal_model_of_mean_and_sd_rows(dist):
    s = normative(dist).summary("F0")
    assert (s.n, s.mean, s.sd, s.min, s.median, s.max) == (40, 105, 10, 85, 105, 125)
    assert (s.p5, s.p25, s.p75, s.p95) == pytest.approx((88.551, 98.255, 111.745, 121.449), abs=1e-12)
    assert repr(s) == "Summary(n=40, mean=105.0000, sd=10.0000, median=105.0000)"


def test_normal_model_without_sd_rows_or_speaker_count(dist):
    data = {"F0": [100.0, 110.0], "stat": ["mean", "mean"]}
    s = normative(dist, data, n_speakers="").summary("F0")
    assert (s.n, s.sd) == (0, 0)
    assert {s.min, s.p5, s.p25, s.median, s.p75, s.p95, s.max} == {105}


def test_normal_model_failures(dist):
    d = normative(dist)
    with refused(f'normative distribution "{d.id}" has no `mean` row for "F0"'):
        d.summary("F0", filter={"sex": "m"})
    with refused(f'normative distribution "{d.id}" has no `mean` row for "F0"'):
        d.summary("F0", filter={"stat": "sd"})   # combined with the model's own "stat" filter
    with refused("cannot histogram a summary_normative_range distribution (no raw samples)"):
        d.histogram("F0")
    with refused("cannot histogram a summary_normative_range distribution (no raw samples)"):
        d.histogram("no such column", bins=0)    # refused before anything is read


# ---- point pairs -----------------------------------------------------------------------------

def test_points2d_pairs_the_kept_rows(dist):
    d = dist({"F1": [300.0, 700.0, 310.0, 290.0], "F2": pa.array([2300, 1200, 2200, 2250], pa.int32()),
              "phone": ["iy", "aa", "IY", "iy"]})
    assert d.points2d("F1", "F2", filter={"phone": "iy"}) == ([300.0, 310.0, 290.0], [2300.0, 2200.0, 2250.0])
    xs, ys = d.points2d("F1", "F1")
    assert xs == ys == [300.0, 700.0, 310.0, 290.0]
    with refused('no column "F3"'):
        d.points2d("F1", "F3")
