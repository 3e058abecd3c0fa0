"""QueryResult, QueryResultIter, Row and ColumnInfo built from core results."""

import datetime

import pytest

import halvex

ID = ("id", "Integer", True, 0, "ks.users")
NAME = ("name", "Text", True, 1, None)


def result(testing, columns, rows, affected=0, ms=0):
    return testing.query_result(columns, rows, affected, ms)


def test_no_constructors():
    for cls in (halvex.QueryResult, halvex.QueryResultIter, halvex.Row, halvex.ColumnInfo):
        with pytest.raises(TypeError, match=f"^No constructor defined for {cls.__name__}$"):
            cls()
        assert cls.__module__ == "halvex"


def test_registration_order():
    names = halvex._halvex.__all__
    at = names.index("validate_config")
    assert names[at + 1 : at + 10] == ["Database", "open", "QueryResult", "QueryResultIter", "Row", "ColumnInfo",
                                      "StreamingIterator", "Duration", "PreparedStatement"]


# ---------------------------------------------------------------- shapes


# (columns, rows as [(name, value)], expected [(keys, values)])
SHAPE_CASES = [
    # A column the row lacks reads None, with the result's shape.
    ([ID, NAME], [[("id", ("Integer", 1))]], [(["id", "name"], [1, None])]),
    # A row with a name the columns lack gets a shape of its own: the known
    # columns it holds, then the others in byte order.
    (
        [("a", "Integer", True, 0, None), ("b", "Integer", True, 1, None)],
        [[("a", ("Integer", 1)), ("extra", ("Integer", 9))], [("a", ("Integer", 2)), ("b", ("Integer", 3))]],
        [(["a", "extra"], [1, 9]), (["a", "b"], [2, 3])],
    ),
    (
        [("a", "Integer", True, 0, None)],
        [[("a", ("Integer", 1)), ("z", ("Integer", 26)), ("m", ("Integer", 13))]],
        [(["a", "m", "z"], [1, 13, 26])],
    ),
    # Without columns the first row's names, in byte order, serve every row.
    (
        [],
        [[("b", ("Integer", 2)), ("a", ("Integer", 1)), ("C", ("Integer", 3))], [("a", ("Integer", 4))]],
        [(["C", "a", "b"], [3, 1, 2]), (["C", "a", "b"], [None, 4, None])],
    ),
    # Byte order of the UTF-8 text: a proper prefix first, non-ASCII after ASCII.
    (
        [],
        [[("\u00e9", ("Integer", 1)), ("ab", ("Integer", 2)), ("a", ("Integer", 3)), ("z", ("Integer", 4))]],
        [(["a", "ab", "z", "\u00e9"], [3, 2, 4, 1])],
    ),
    ([], [], []),
    # A name given twice: the index points at its last position.
    ([("x", "Integer", True, 0, None), ("x", "Integer", True, 1, None)], [[("x", ("Integer", 5))]],
     [(["x", "x"], [5, 5])]),
]


@pytest.mark.parametrize("columns,rows,expected", SHAPE_CASES)
def test_row_shapes(testing, columns, rows, expected):
    r = result(testing, columns, rows)
    assert [(row.keys(), row.values()) for row in r] == expected


def test_rows_share_their_shape_and_not_their_values(testing):
    r = result(testing, [ID, NAME], [[("id", ("Integer", 1))], [("id", ("Integer", 2)), ("name", ("Text", "b"))]])
    first, second = r.rows
    assert first.keys()[0] is second.keys()[0]  # one str per name per result
    assert second.to_dict() == {"id": 2, "name": "b"}


def test_duplicate_name_row(testing):
    r = result(testing, [("x", "Integer", True, 0, None), ("x", "Integer", True, 1, None)], [[("x", ("Integer", 5))]])
    row = r.rows[0]
    assert row["x"] == 5
    assert row.keys() == ["x", "x"]
    # One value of a name the result holds twice (a, a over one column) is
    # the value of both columns.
    assert row.items() == [("x", 5), ("x", 5)]
    assert row.to_dict() == {"x": 5}


def test_a_failed_conversion_fails_the_whole_result(testing):
    # A JSON document nested past the interpreter's depth guard cannot be converted.
    rows = [[("d", ("Json", "[]"))], [("d", ("Json", "[1]"))], [("d", ("Json", "[" * 5000 + "]" * 5000))]]
    with pytest.raises(RecursionError):
        result(testing, [("d", "Integer", True, 0, None)], rows)


# ---------------------------------------------------------------- Row


ROW_REPRS = [
    ([], "Row({})"),
    (["id", "name"], "Row({id, name})"),
    (list("abcde"), "Row({a, b, c, d, e})"),
    (list("abcdefg"), "Row({a, b, c, d, e, ... and 2 more})"),
    (["caf\u00e9", "it's"], "Row({caf\u00e9, it's})"),
]


@pytest.mark.parametrize("names,text", ROW_REPRS)
def test_row_repr_shows_names_only(testing, names, text):
    columns = [(n, "BigInt", True, i, None) for i, n in enumerate(names)]
    rows = [[(n, ("BigInt", 12345)) for n in names]]
    row = result(testing, columns, rows).rows[0]
    assert repr(row) == text
    assert "12345" not in repr(row)
    assert len(row) == len(names) == len(row.keys()) == len(row.values())
    assert bool(row) is bool(names)


def test_row_access(testing):
    r = result(testing, [ID, NAME], [[("id", ("Integer", 1)), ("name", ("List", [("Text", "x")]))]])
    row = r.rows[0]
    assert row["name"] is row.get("name") is row.values()[1] is row.to_dict()["name"]
    assert "id" in row and "nope" not in row
    assert row.get("nope") is None
    assert row.get("nope", 0) == 0
    assert row.get(key="nope", default="d") == "d"
    with pytest.raises(KeyError) as info:
        row["nope"]
    assert info.value.args == ("nope",)
    assert list(row.to_dict()) == row.keys() == [c.name for c in r.columns]
    assert row.items() == [("id", 1), ("name", ["x"])]

    class Name(str):
        pass

    assert row[Name("id")] == 1


@pytest.mark.parametrize("op", [lambda row: row[0], lambda row: 0 in row, lambda row: row.get(0), list,
                                lambda row: [x for x in row]])
def test_row_refuses_non_str_keys_and_iteration(testing, op):
    row = result(testing, [ID], [[("id", ("Integer", 1))]]).rows[0]
    with pytest.raises(TypeError):
        op(row)


def test_row_unencodable_key(testing):
    row = result(testing, [ID], [[("id", ("Integer", 1))]]).rows[0]
    with pytest.raises(UnicodeEncodeError):
        row["\udc80"]


def test_row_docs():
    assert halvex.Row.__doc__.startswith("A single row from query results with dict-like access.")
    assert halvex.Row.get.__text_signature__ == "($self, key, default=None)"
    assert halvex.Row.keys.__doc__ == "Get all column names, in SELECT order."
    assert halvex.Row.to_dict.__doc__.startswith("Convert to Python dict, in SELECT order.")


# ---------------------------------------------------------------- ColumnInfo


COLUMN_CASES = [
    (("id", "Integer", True, 0, "users"), "ColumnInfo(name='id', data_type='Integer', nullable=true, position=0)",
     {"name": "id", "data_type": "Integer", "nullable": True, "position": 0, "table_name": "users"}),
    (("id", "Integer", True, 0, None), "ColumnInfo(name='id', data_type='Integer', nullable=true, position=0)",
     {"name": "id", "data_type": "Integer", "nullable": True, "position": 0}),
    (("it's", "Text", False, 7, None), "ColumnInfo(name='it's', data_type='Text', nullable=false, position=7)",
     {"name": "it's", "data_type": "Text", "nullable": False, "position": 7}),
    (("m", "Map", True, 2, "ks.t"), "ColumnInfo(name='m', data_type='Map', nullable=true, position=2)",
     {"name": "m", "data_type": "Map", "nullable": True, "position": 2, "table_name": "ks.t"}),
]


@pytest.mark.parametrize("column,text,as_dict", COLUMN_CASES)
def test_column_info(testing, column, text, as_dict):
    info = result(testing, [column], []).columns[0]
    assert type(info) is halvex.ColumnInfo
    assert repr(info) == text
    assert info.to_dict() == as_dict
    assert list(info.to_dict()) == list(as_dict)
    assert (info.name, info.data_type, info.nullable, info.position, info.table_name) == (
        column[0], column[1], column[2], column[3], column[4])


def test_column_info_is_read_only_and_documented(testing):
    info = result(testing, [ID], []).columns[0]
    with pytest.raises(AttributeError):
        info.name = "x"
    docs = {p: getattr(halvex.ColumnInfo, p).__doc__ for p in ("name", "data_type", "nullable", "position", "table_name")}
    assert docs == {
        "name": "Column name",
        "data_type": "CQL data type as string",
        "nullable": "Whether column can be null",
        "position": "Column position in result set",
        "table_name": "Original table name (for joined queries)",
    }


@pytest.mark.parametrize(
    "kind",
    ["Null", "Boolean", "TinyInt", "SmallInt", "Integer", "BigInt", "Float32", "Float", "Text", "Blob", "Timestamp",
     "Uuid", "Json", "List", "Set", "Map", "Tuple", "Udt", "Frozen", "Tombstone"],
)
def test_column_kinds_render_by_name(testing, kind):
    assert result(testing, [("c", kind, True, 0, None)], []).columns[0].data_type == kind


# ---------------------------------------------------------------- QueryResult


def test_query_result(testing):
    r = result(testing, [ID, NAME], [[("id", ("Integer", 1)), ("name", ("Text", "a"))],
                                     [("id", ("Integer", 2)), ("name", ("Timestamp", 0))]], 0, 12)
    assert repr(r) == "QueryResult(rows=2, rows_affected=0, execution_time_ms=12)"
    assert len(r) == 2 and bool(r)
    assert r.execution_time_ms == 12 and r.rows_affected == 0
    rows1, rows2 = r.rows, r.rows
    assert rows1 is not rows2 and rows1[0] is rows2[0]
    assert r.columns[0] is not r.columns[0]
    rows1.clear()
    assert len(r) == 2 and len(r.rows) == 2
    assert list(r) == r.rows
    assert all(a is b for a, b in zip(list(r), r.rows))
    d = r.to_dict()
    assert list(d) == ["rows", "rows_affected", "execution_time_ms", "columns"]
    assert d["rows"] == [{"id": 1, "name": "a"}, {"id": 2, "name": datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)}]
    assert d["rows"][1]["name"] is r.rows[1]["name"]
    assert d["columns"] == [c.to_dict() for c in r.columns]
    with pytest.raises(TypeError):
        r[0]
    assert r != result(testing, [ID, NAME], [[("id", ("Integer", 1)), ("name", ("Text", "a"))]])


def test_write_result_has_no_rows(testing):
    r = result(testing, [], [], 3, 1)
    assert len(r) == 0 and not r
    assert list(r) == []
    assert r.to_dict()["rows"] == []
    assert repr(r) == "QueryResult(rows=0, rows_affected=3, execution_time_ms=1)"


def test_iterators_are_independent_and_stay_exhausted(testing):
    r = result(testing, [ID], [[("id", ("Integer", i))] for i in range(3)])
    a, b = iter(r), iter(r)
    assert type(a) is halvex.QueryResultIter
    assert iter(a) is a
    assert next(a)["id"] == 0
    assert [row["id"] for row in b] == [0, 1, 2]
    assert [row["id"] for row in a] == [1, 2]
    for _ in range(3):
        with pytest.raises(StopIteration):
            next(a)


def test_result_docs():
    assert halvex.QueryResult.__doc__.startswith("Query result from execute().")
    assert halvex.QueryResultIter.__doc__ == "Iterator over QueryResult rows.\n\nEnables Pythonic iteration: `for row in result:`"
    assert halvex.QueryResult.rows.__doc__ == "Get all rows as a list."
    assert halvex.QueryResult.to_dict.__text_signature__ == "($self)"
    assert halvex.ColumnInfo.__doc__.startswith("Column metadata for result set.")


def test_results_of_other_columns_in_turn_describe_their_own(testing):
    # Results listing the same columns share the names and descriptions made
    # for the first of them; a result of other columns never takes those.
    big = ("id", "BigInt", False, 0, "ks.users")
    for columns in ([ID, NAME], [big, NAME], [ID, NAME], [NAME, ID], [ID], [ID, NAME]):
        cells = {"id": ("id", ("Integer", 1)), "name": ("name", ("Text", "a"))}
        r = result(testing, columns, [[cells[c[0]] for c in columns]])
        assert [(c.name, c.data_type, c.nullable, c.position, c.table_name) for c in r.columns] == list(columns)
        assert r.rows[0].keys() == [c[0] for c in columns]
        assert r.rows[0].values() == [{"id": 1, "name": "a"}[c[0]] for c in columns]
