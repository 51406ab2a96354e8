"""Distribution directories for the refdist tests: a manifest written as TOML text (so that the
reader meets the forms people write by hand) and, when asked, a data file written by pyarrow.
The fixtures `store` and `dist` are used by importing them into a test module."""
import json
import textwrap

import pyarrow as pa
import pyarrow.parquet as pq
import pytest


def write_dist(directory, id="a", version="1", *, body="", data=None, data_file="data.parquet",
               row_group_size=None, use_dictionary=True):
    """A distribution directory with refdist.toml (`body` after the id and version lines) and,
    when `data` (a pyarrow table or a dict of columns) is given, its Parquet data file (strings
    in dictionary pages unless `use_dictionary` is false)."""
    directory.mkdir(parents=True, exist_ok=True)
    head = f"id = {json.dumps(id)}\nversion = {json.dumps(version)}\n"
    if data is not None:
        head += f'schema = {{ data_file = "{data_file}" }}\n'
    (directory / "refdist.toml").write_text(head + textwrap.dedent(body))
    if data is not None:
        table = data if isinstance(data, pa.Table) else pa.table(data)
        pq.write_table(table, directory / data_file, row_group_size=row_group_size,
                       use_dictionary=use_dictionary)
    return directory


@pytest.fixture
def store(tmp_path):
    """The root of an empty store (not yet created)."""
    return tmp_path / "store"


@pytest.fixture
def dist(tmp_path, store):
    """Installs a distribution with the given data into `store` and returns it."""
    from vonel._native import refdist

    counter = [0]

    def make(data=None, *, body="", id=None, version="1", **kwargs):
        counter[0] += 1
        source = write_dist(tmp_path / f"src{counter[0]}", id or f"d{counter[0]}", version, body=body,
                            data=data, **kwargs)
        return refdist.install(str(source), root=str(store))

    return make
