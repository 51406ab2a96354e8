"""Dense tiers: Parquet sidecars written and read through Project, checked against pyarrow and
pandas, the NumPy intake rules, and writes that fail without leaving a row or a file behind."""
import math
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import vonel
from corpus_support import add_bundle, bundle, connect, project  # noqa: F401

NOT_CONTIGUOUS = "The given array is not contiguous or is misaligned."


def tier(project, bundle, kind, name=None):
    return project.add_tier(bundle, name or kind, kind)


def sidecar_dir(project, bundle):
    return Path(project.root) / "signals" / "derived" / f"bundle_{bundle}"


def rows(project):
    with connect(project) as con:
        return con.execute("SELECT tier_id, relative_path FROM derived_signal ORDER BY id").fetchall()


# ---- what we write --------------------------------------------------------------------------

MATRIX = np.arange(12.0).reshape(3, 4) / 8

# kind, writer, data, the Arrow type of "value", the Parquet schema's fields, n_dims
KINDS = [
    ("continuous_numeric", "write_continuous_numeric", np.array([1.5, -2.0, math.inf]),
     pa.float64(), ["required double value"], 1),
    ("continuous_vector", "write_continuous_vector", MATRIX,
     pa.list_(pa.field("item", pa.float64(), nullable=False), 4),
     ["required group value (List) {", "repeated group list {", "required double item"], 4),
    ("categorical_sampled", "write_categorical_sampled", ["a", "", "é b"],
     pa.string(), ["required binary value (String)"], 1),
]


@pytest.mark.parametrize("kind,writer,data,arrow_type,parquet_fields,n_dims", KINDS)
def test_sidecars_are_plain_parquet_that_pyarrow_and_pandas_read(
        project, bundle, kind, writer, data, arrow_type, parquet_fields, n_dims):
    t = tier(project, bundle, kind)
    assert project.derived_signal(t) is None and project.dense_path(t) is None
    signal_id = getattr(project, writer)(t, data, 25.0)

    d = project.derived_signal(t)
    relative = f"signals/derived/bundle_{bundle}/{kind}.parquet"
    assert (d.id, d.tier_id, d.relative_path, d.n_frames, d.n_dims, d.sample_rate_hz, d.extra) == (
        signal_id, t, relative, len(data), n_dims, 25.0, None)
    assert d.dtype == ("utf8" if kind == "categorical_sampled" else "f64")
    assert repr(d) == (f'DerivedSignal(id={signal_id}, tier_id={t}, relative_path="{relative}", '
                       f'n_frames={len(data)}, n_dims={n_dims}, dtype="{d.dtype}")')
    path = project.dense_path(t)
    assert path == os.path.join(project.root, relative)

    f = pq.ParquetFile(path)
    assert f.schema_arrow == pa.schema([pa.field("value", arrow_type, nullable=False)])
    lines = [line.strip().replace("field_id=-1 ", "").rstrip(";") for line in str(f.schema).splitlines()]
    fields = lines[lines.index("required group schema {") + 1:]
    assert fields == parquet_fields + ["}"] * len(parquet_fields)  # every group closed, root last
    assert list(f.metadata.metadata) == [b"ARROW:schema"]
    assert {f.metadata.row_group(g).column(0).compression for g in range(f.num_row_groups)} == {"SNAPPY"}

    back = pd.read_parquet(path)["value"].tolist()
    if kind == "continuous_vector":
        assert [list(v) for v in back] == MATRIX.tolist()
        got = project.read_continuous_vector(t)
        assert got.dtype == np.float64 and got.flags.c_contiguous
        np.testing.assert_array_equal(got, MATRIX)
    elif kind == "continuous_numeric":
        assert back == data.tolist()
        got = project.read_continuous_numeric(t)
        assert got.dtype == np.float64 and got.ndim == 1
        np.testing.assert_array_equal(got, data)
    else:
        assert back == data == project.read_categorical_sampled(t)


def test_sidecar_name_and_a_second_write(project, bundle):
    t = tier(project, bundle, "continuous_numeric", "f0 (Hz)")
    project.write_continuous_numeric(t, np.arange(4.0), 100.0)
    assert project.derived_signal(t).relative_path == f"signals/derived/bundle_{bundle}/f0__Hz_.parquet"
    with pytest.raises(RuntimeError) as e:
        project.write_continuous_numeric(t, np.ones(2), 50.0)
    assert str(e.value) == (f"corpus error: tier {t} already has a derived_signal sidecar; "
                            "rewrites land in a follow-up slice")
    np.testing.assert_array_equal(project.read_continuous_numeric(t), np.arange(4.0))
    assert project.derived_signal(t).sample_rate_hz == 100.0


def test_tiers_whose_names_meet_on_one_path_keep_their_own_files(project, bundle):
    first = tier(project, bundle, "continuous_numeric", "a b")
    project.write_continuous_numeric(first, np.array([1.0]), 10.0)
    # renamed after its write; a new tier takes the old name and would land on the same file
    project.rename_tier(first, "pitch")
    again = tier(project, bundle, "continuous_numeric", "a_b")
    project.write_continuous_numeric(again, np.array([2.0, 3.0]), 10.0)
    assert project.derived_signal(first).relative_path.endswith("/a_b.parquet")
    assert project.derived_signal(again).relative_path.endswith(f"/a_b.tier-{again}.parquet")
    assert project.read_continuous_numeric(first).tolist() == [1.0]
    assert project.read_continuous_numeric(again).tolist() == [2.0, 3.0]


def test_lookups_without_a_row_give_none(project, bundle):
    sparse = tier(project, bundle, "interval")
    dense = tier(project, bundle, "continuous_vector")
    for t in (sparse, dense, 9999):
        assert project.derived_signal(t) is None and project.dense_path(t) is None


def test_project_methods_and_value_class():
    with pytest.raises(TypeError):
        vonel.DerivedSignal()


# ---- refusals of the tier operations --------------------------------------------------------

def test_type_and_order_refusals(project, bundle):
    numeric = tier(project, bundle, "continuous_numeric")
    vector = tier(project, bundle, "continuous_vector")
    labels = tier(project, bundle, "categorical_sampled")
    interval = tier(project, bundle, "interval")
    cases = [
        (lambda: project.write_continuous_numeric(vector, np.ones(2), 1.0),
         f"corpus error: tier {vector} is type ContinuousVector; expected ContinuousNumeric"),
        (lambda: project.write_continuous_vector(labels, np.ones((2, 2)), 1.0),
         f"corpus error: tier {labels} is type CategoricalSampled; expected ContinuousVector"),
        (lambda: project.write_categorical_sampled(interval, ["a"], 1.0),
         f"corpus error: tier {interval} is type Interval; expected CategoricalSampled"),
        (lambda: project.read_continuous_numeric(interval),
         f"corpus error: tier {interval} is type Interval; expected ContinuousNumeric"),
        (lambda: project.read_categorical_sampled(labels),
         f"corpus error: no derived_signal sidecar for tier {labels}; call write_* first"),
        (lambda: project.read_continuous_vector(9999), "corpus database error: Query returned no rows"),
        (lambda: project.write_continuous_numeric(9999, np.ones(1), 1.0),
         "corpus database error: Query returned no rows"),
    ]
    for call, message in cases:
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == message
    assert rows(project) == []
    with pytest.raises(RuntimeError, match="no derived_signal sidecar"):
        project.read_continuous_numeric(numeric)


# ---- NumPy intake ---------------------------------------------------------------------------

def misaligned(shape):
    """A float64 array whose data starts one byte past an 8-byte boundary."""
    n = int(np.prod(shape))
    raw = np.frombuffer(bytearray(8 * n + 1), dtype=np.uint8)[1:]
    a = raw.view(np.float64).reshape(shape)
    a[...] = np.arange(n, dtype=np.float64).reshape(shape)
    assert not a.flags.aligned
    return a


M = np.arange(35.0).reshape(5, 7)

# writer, argument, expected exception, message prefix (TypeError: the argument's name only)
INTAKE_REFUSALS = [
    ("write_continuous_numeric", np.arange(4, dtype=np.float32), TypeError, "argument 'samples': "),
    ("write_continuous_numeric", np.arange(4), TypeError, "argument 'samples': "),
    ("write_continuous_numeric", np.array([1.0], dtype=object), TypeError, "argument 'samples': "),
    ("write_continuous_numeric", [0.0, 1.0], TypeError, "argument 'samples': "),
    ("write_continuous_numeric", np.zeros((2, 2)), TypeError, "argument 'samples': "),
    ("write_continuous_numeric", np.arange(8.0)[::2], ValueError,
     f"samples must be contiguous: {NOT_CONTIGUOUS}"),
    ("write_continuous_numeric", misaligned((4,)), ValueError,
     f"samples must be contiguous: {NOT_CONTIGUOUS}"),
    ("write_continuous_numeric", np.zeros(0), RuntimeError,
     "corpus error: write_continuous_numeric: empty input"),
    ("write_continuous_vector", np.zeros(3), TypeError, "argument 'frames': "),
    ("write_continuous_vector", np.zeros((2, 2, 2)), TypeError, "argument 'frames': "),
    ("write_continuous_vector", np.zeros((2, 2), dtype=np.float32), TypeError, "argument 'frames': "),
    ("write_continuous_vector", [[1.0, 2.0]], TypeError, "argument 'frames': "),
    ("write_continuous_vector", np.zeros((0, 3)), RuntimeError,
     "corpus error: write_continuous_vector: empty input"),
    ("write_continuous_vector", np.zeros((5, 0)), RuntimeError,
     "corpus error: write_continuous_vector: empty input"),
    ("write_categorical_sampled", "abc", TypeError, "argument 'labels': Can't extract `str` to `Vec`"),
    ("write_categorical_sampled", ["a", 1], TypeError, "argument 'labels': "),
    ("write_categorical_sampled", [], RuntimeError, "corpus error: write_categorical_sampled: empty input"),
]
KIND_OF = {"write_continuous_numeric": "continuous_numeric", "write_continuous_vector": "continuous_vector",
           "write_categorical_sampled": "categorical_sampled"}


@pytest.mark.parametrize("writer,value,error,message", INTAKE_REFUSALS)
def test_intake_refusals_write_nothing(project, bundle, writer, value, error, message):
    t = tier(project, bundle, KIND_OF[writer])
    with pytest.raises(error) as e:
        getattr(project, writer)(t, value, 10.0)
    assert type(e.value) is error
    assert str(e.value).startswith(message) if error is TypeError else str(e.value) == message
    assert project.derived_signal(t) is None
    folder = sidecar_dir(project, bundle)
    assert not folder.exists() or list(folder.iterdir()) == []


@pytest.mark.parametrize("frames", [
    M.T,                      # column-major
    M[::2, ::3],              # strided both ways
    M[::-1, ::-1],            # reversed
    np.asfortranarray(M),
    misaligned((5, 7)),
    np.broadcast_to(np.arange(3.0), (4, 3)),  # a zero row stride: every frame the same memory
], ids=["transposed", "strided", "reversed", "fortran", "misaligned", "broadcast"])
def test_vectors_are_stored_in_logical_order_whatever_the_layout(project, bundle, frames):
    t = tier(project, bundle, "continuous_vector")
    project.write_continuous_vector(t, frames, 50.0)
    d = project.derived_signal(t)
    assert (d.n_frames, d.n_dims) == frames.shape
    np.testing.assert_array_equal(project.read_continuous_vector(t), frames)
    np.testing.assert_array_equal(np.stack(pq.read_table(project.dense_path(t))["value"].to_pylist()),
                                  frames)


# ---- files written by others ----------------------------------------------------------------

def replace_sidecar(project, bundle, kind, table, **options):
    """A tier of `kind` whose registered sidecar is replaced by `table` written with pyarrow."""
    t = tier(project, bundle, kind)
    seed = {"continuous_numeric": ("write_continuous_numeric", np.ones(1)),
            "continuous_vector": ("write_continuous_vector", np.ones((1, 1))),
            "categorical_sampled": ("write_categorical_sampled", ["x"])}[kind]
    getattr(project, seed[0])(t, seed[1], 10.0)
    pq.write_table(table, project.dense_path(t), **options)
    # The tool that rewrote the file registered its new shape too.
    value_type = table.schema.field("value").type if "value" in table.column_names else None
    width = value_type.list_size if isinstance(value_type, pa.FixedSizeListType) else 1
    with connect(project) as con:
        con.execute("UPDATE derived_signal SET n_frames = ?, n_dims = ? WHERE tier_id = ?",
                    (table.num_rows, width, t))
    return t


def fixed(values, width, item=pa.float64()):
    return pa.FixedSizeListArray.from_arrays(pa.array(np.ravel(values), type=item), width)


ZSTD = {"compression": "zstd", "row_group_size": 3}
# kind, table, options, what the reader returns
FOREIGN_FILES = [
    ("continuous_numeric", pa.table({"value": np.arange(10.0)}), ZSTD, np.arange(10.0).tolist()),
    ("continuous_vector", pa.table({"value": fixed(np.arange(20.0), 2)}), ZSTD,
     np.arange(20.0).reshape(10, 2).tolist()),
    ("categorical_sampled", pa.table({"value": [f"l{i}" for i in range(8)]}), ZSTD,
     [f"l{i}" for i in range(8)]),
    ("continuous_numeric", pa.table({"f0": [1.0, 2.0], "other": ["a", "b"]}), {}, [1.0, 2.0]),
    ("continuous_numeric", pa.table({"value": pa.array([], pa.float64())}), {}, []),
    ("categorical_sampled", pa.table({"value": pa.array([], pa.string())}), {}, []),
]


@pytest.mark.parametrize("kind,table,options,expected", FOREIGN_FILES)
def test_files_that_pyarrow_writes_read_back(project, bundle, kind, table, options, expected):
    t = replace_sidecar(project, bundle, kind, table, **options)
    if options:
        assert pq.ParquetFile(project.dense_path(t)).num_row_groups > 1
    got = getattr(project, f"read_{kind}")(t)
    assert (got.tolist() if isinstance(got, np.ndarray) else got) == expected


labels_with_null = pa.array([f"l{i}" if i != 7 else None for i in range(10)], pa.string())
FOREIGN_REFUSALS = [
    ("continuous_numeric", pa.table({"value": pa.array([1.0], pa.float32())}),
     "expected Float64 column for continuous_numeric"),
    ("continuous_numeric", pa.table({"value": pa.array([1], pa.int64())}),
     "expected Float64 column for continuous_numeric"),
    ("categorical_sampled", pa.table({"value": pa.array(["a"], pa.large_string())}),
     "expected Utf8 column for categorical_sampled"),
    ("categorical_sampled", pa.table({"value": labels_with_null}), "null label in categorical_sampled column"),
    ("continuous_vector", pa.table({"value": pa.array([[1.0, 2.0]], pa.list_(pa.float64()))}),
     "expected FixedSizeList column for continuous_vector"),
    ("continuous_vector", pa.table({"value": fixed([1.0, 2.0], 2, pa.float32())}),
     "FixedSizeList values must be Float64"),
    ("continuous_vector", pa.table({"value": fixed([], 2)}), "read_continuous_vector: empty Parquet file"),
    ("categorical_sampled", pa.table({"value": ["a"]}).drop_columns(["value"]), "Parquet file has no column"),
]


@pytest.mark.parametrize("kind,table,message", FOREIGN_REFUSALS)
def test_files_of_other_types_are_refused(project, bundle, kind, table, message):
    t = replace_sidecar(project, bundle, kind, table)
    with pytest.raises(RuntimeError) as e:
        getattr(project, f"read_{kind}")(t)
    assert str(e.value) == f"corpus error: {message}"


def test_nulls_written_by_pandas_read_as_nan_never_as_numbers(project, bundle):
    # pandas writes NaN back as a Parquet null.
    t = tier(project, bundle, "continuous_numeric")
    project.write_continuous_numeric(t, np.array([100.0, 110.0, 120.0]), 10.0)
    frame = pd.read_parquet(project.dense_path(t))
    frame.loc[1, "value"] = np.nan
    frame.to_parquet(project.dense_path(t))
    assert pq.read_table(project.dense_path(t)).column("value").null_count == 1
    got = project.read_continuous_numeric(t)
    assert got[0] == 100.0 and math.isnan(got[1]) and got[2] == 120.0

    # A null frame of a vector reads as a frame of NaN, a null element as NaN.
    items = pa.array([1.0, None, 3.0, 4.0, 5.0, 6.0], pa.float64())
    frames = pa.FixedSizeListArray.from_arrays(items, 2, mask=pa.array([False, True, False]))
    v = replace_sidecar(project, bundle, "continuous_vector", pa.table({"value": frames}))
    got = project.read_continuous_vector(v)
    assert got[0, 0] == 1.0 and math.isnan(got[0, 1])
    assert np.isnan(got[1]).all()
    assert got[2].tolist() == [5.0, 6.0]


@pytest.mark.parametrize("kind,table,message", [
    ("continuous_numeric", pa.table({"value": np.arange(5.0)}), "holds 5 frames of 1 values, but its "
     "derived_signal row says 3 frames of 1"),
    ("continuous_vector", pa.table({"value": fixed(np.arange(6.0), 2)}), "holds 3 frames of 2 values, but its "
     "derived_signal row says 3 frames of 3"),
    ("categorical_sampled", pa.table({"value": ["a", "b"]}), "holds 2 frames of 1 values, but its "
     "derived_signal row says 3 frames of 1"),
])
def test_a_file_of_another_shape_than_its_row_is_refused(project, bundle, kind, table, message):
    t = tier(project, bundle, kind)
    writer, data = {"continuous_numeric": ("write_continuous_numeric", np.ones(3)),
                    "continuous_vector": ("write_continuous_vector", np.ones((3, 3))),
                    "categorical_sampled": ("write_categorical_sampled", ["x", "y", "z"])}[kind]
    getattr(project, writer)(t, data, 10.0)
    pq.write_table(table, project.dense_path(t))
    relative = rows(project)[-1][1]
    with pytest.raises(RuntimeError) as e:
        getattr(project, f"read_{kind}")(t)
    assert str(e.value) == f"corpus error: sidecar {relative} {message}"


def test_vector_file_without_the_embedded_schema_reads_as_a_plain_list(project, bundle):
    table = pa.table({"value": fixed(np.arange(4.0), 2)})
    t = replace_sidecar(project, bundle, "continuous_vector", table, store_schema=False)
    with pytest.raises(RuntimeError, match="^corpus error: expected FixedSizeList column for continuous_vector$"):
        project.read_continuous_vector(t)


def test_unreadable_and_missing_files(project, bundle):
    t = tier(project, bundle, "continuous_numeric")
    project.write_continuous_numeric(t, np.ones(3), 10.0)
    path = Path(project.dense_path(t))
    path.write_text("not parquet at all")
    with pytest.raises(RuntimeError, match="^corpus error: parquet error: "):
        project.read_continuous_numeric(t)
    path.unlink()
    with pytest.raises(OSError, match=r"^No such file or directory \(os error 2\)$"):
        project.read_continuous_numeric(t)


def test_a_stored_path_outside_the_project_is_not_used(project, bundle):
    t = tier(project, bundle, "continuous_numeric")
    project.write_continuous_numeric(t, np.ones(3), 10.0)
    with connect(project) as con:
        con.execute("UPDATE derived_signal SET relative_path = '../../elsewhere.parquet'")
    for call in (project.read_continuous_numeric, project.dense_path):
        with pytest.raises(RuntimeError, match="outside the project"):
            call(t)


# ---- failed writes leave nothing behind -----------------------------------------------------

def assert_nothing_left(project, bundle, t):
    assert project.derived_signal(t) is None
    assert rows(project) == []
    assert [p.name for p in sidecar_dir(project, bundle).iterdir()] == []


WRITES = {
    "continuous_numeric": lambda p, t, rate: p.write_continuous_numeric(t, np.ones(3), rate),
    "continuous_vector": lambda p, t, rate: p.write_continuous_vector(t, np.ones((3, 2)), rate),
    "categorical_sampled": lambda p, t, rate: p.write_categorical_sampled(t, ["a", "b"], rate),
}


@pytest.mark.parametrize("kind", WRITES)
@pytest.mark.parametrize("rate, shown", [
    (math.nan, None), (0.0, "0"), (-0.0, "-0"), (-5.0, "-5"), (math.inf, "inf"), (-math.inf, "-inf")])
def test_a_rate_that_is_not_positive_and_finite_is_refused(project, bundle, kind, rate, shown):
    t = tier(project, bundle, kind)
    message = (f"corpus error: tier {t}: sample_rate_hz must be a number, not NaN" if shown is None else
               f"corpus error: tier {t}: sample_rate_hz must be positive and finite, got {shown}")
    with pytest.raises(RuntimeError) as e:
        WRITES[kind](project, t, rate)
    assert str(e.value) == message
    assert project.derived_signal(t) is None and rows(project) == []
    assert not sidecar_dir(project, bundle).exists() or list(sidecar_dir(project, bundle).iterdir()) == []
    # Samples are placed in time by the rate, however small.
    WRITES[kind](project, t, 5e-324)
    assert project.derived_signal(t).sample_rate_hz == 5e-324


FULL_DISK = """
import resource, signal, sys
import numpy as np
import vonel
project = vonel.open_project(sys.argv[1])
tier = int(sys.argv[2])
# Files may not grow past 256 kB from here on: the write fails as on a full disk (EFBIG) instead
# of the process being stopped by SIGXFSZ.
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 18, resource.RLIM_INFINITY))
try:
    project.write_continuous_vector(tier, np.random.default_rng(0).random((1000, 64)), 100.0)
except RuntimeError as e:
    print(e)
"""


def test_a_full_disk_leaves_no_row_and_no_file(tmp_path):
    project = vonel.new_project(tmp_path / "proj", "p")
    b = add_bundle(project, tmp_path)
    t = tier(project, b, "continuous_vector", "emb")
    root = project.root
    del project  # releases the lock: the child process opens the project
    out = subprocess.run([sys.executable, "-c", FULL_DISK, root, str(t)], capture_output=True, text=True)
    assert out.returncode == 0 and out.stdout.startswith("corpus error: parquet error: "), out
    project = vonel.open_project(root)
    assert_nothing_left(project, b, t)
    project.write_continuous_vector(t, np.ones((2, 2)), 100.0)
    assert [p.name for p in sidecar_dir(project, b).iterdir()] == ["emb.parquet"]


def test_a_failed_row_insert_leaves_no_file(project, bundle):
    t = tier(project, bundle, "categorical_sampled")
    with connect(project) as con:
        con.execute("CREATE TRIGGER refuse BEFORE INSERT ON derived_signal "
                    "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END")
    with pytest.raises(RuntimeError, match="refused for the test"):
        project.write_categorical_sampled(t, ["a", "b"], 10.0)
    assert_nothing_left(project, bundle, t)
    with connect(project) as con:
        con.execute("DROP TRIGGER refuse")
    project.write_categorical_sampled(t, ["a", "b"], 10.0)
    assert project.read_categorical_sampled(t) == ["a", "b"]


def test_a_folder_where_the_sidecar_must_go_is_refused_and_nothing_is_written(project, bundle):
    t = tier(project, bundle, "continuous_numeric", "f0")
    blocker = sidecar_dir(project, bundle) / "f0.parquet"
    (blocker / "inside").mkdir(parents=True)  # a non-empty directory where the file must go
    with pytest.raises(RuntimeError, match="^corpus error: path of a project file names no file of "
                                           'signals/derived/: "signals/derived/bundle_1/f0.parquet"$'):
        project.write_continuous_numeric(t, np.ones(3), 10.0)
    assert project.derived_signal(t) is None and rows(project) == []
    assert sorted(p.name for p in sidecar_dir(project, bundle).iterdir()) == ["f0.parquet"]
