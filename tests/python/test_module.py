"""The module shell: registration order, functions, exceptions and decimals."""

import decimal
import subprocess
import sys
import textwrap

import pytest

import halvex
from halvex import _halvex


def test_version_and_all_prefix():
    assert halvex.version() == "0.13.0" == _halvex.__version__
    assert _halvex.__all__[:8] == [
        "__version__",
        "version",
        "_built_with_panic_abort",
        "_decimal_from_parts",
        "HalvexError",
        "SchemaError",
        "QueryError",
        "ParseError",
    ]
    for name in _halvex.__all__:
        assert hasattr(_halvex, name)
    assert _halvex.__doc__ == "Python module for Halvex."
    assert _halvex._built_with_panic_abort() is False


def test_docstrings_carry_text_signatures():
    assert _halvex.version.__doc__ == "Returns the version of the halvex library."
    assert _halvex.version.__text_signature__ == "()"
    assert _halvex._decimal_from_parts.__text_signature__ == "(scale, unscaled)"


def test_reimport_returns_same_module():
    before = sys.modules.pop("halvex._halvex")
    try:
        import importlib

        again = importlib.import_module("halvex._halvex")
        assert again is before
        assert again.__all__.count("version") == 1
    finally:
        sys.modules["halvex._halvex"] = before


def test_exception_classes():
    assert halvex.HalvexError.__bases__ == (Exception,)
    for cls in (halvex.SchemaError, halvex.QueryError, halvex.ParseError):
        assert cls.__bases__ == (halvex.HalvexError,)
    for cls in (halvex.HalvexError, halvex.SchemaError, halvex.QueryError, halvex.ParseError):
        assert cls.__module__ == "halvex"
        assert cls.__doc__ is None


# (kind index, expected class, expected text prefix)
KIND_MAPPING = [
    (0, OSError, "I/O error: "),
    (1, halvex.HalvexError, "Serialization error: "),
    (2, halvex.HalvexError, "Data corruption: "),
    (3, halvex.SchemaError, "Schema error: "),
    (4, halvex.ParseError, "CQL parse error: "),
    (5, halvex.HalvexError, "Invalid format: "),
    (6, halvex.HalvexError, "Unsupported format: "),
    (7, halvex.HalvexError, "Unsupported SSTable version "),
    (8, TimeoutError, "Operation timeout: "),
    (9, halvex.HalvexError, "Invalid path: "),
    (10, RuntimeError, "Invalid state: "),
    (11, halvex.QueryError, "Query execution error: "),
    (12, halvex.QueryError, "result set exceeded the "),
    (13, halvex.HalvexError, "Type conversion error: "),
    (14, ValueError, "Configuration error: "),
    (15, halvex.HalvexError, "Storage error: "),
    (16, MemoryError, "Memory error: "),
    (17, halvex.HalvexError, "Concurrency error: "),
    (18, halvex.HalvexError, "write_dir '"),
    (19, halvex.HalvexError, "Not found: "),
    (20, halvex.SchemaError, "Table error: "),
    (21, halvex.HalvexError, "Already exists: "),
    (22, halvex.HalvexError, "Invalid operation: "),
    (23, halvex.HalvexError, "Constraint violation: "),
    (24, halvex.HalvexError, "Transaction error: "),
    (25, halvex.HalvexError, "Index error: "),
    (26, halvex.HalvexError, "Compaction error: "),
    (27, halvex.HalvexError, "Internal error: "),
    (28, halvex.HalvexError, "Parse error: "),
    (29, ValueError, "Invalid input: "),
    (30, halvex.QueryError, "Unsupported query: "),
]


@pytest.mark.parametrize("kind,cls,prefix", KIND_MAPPING)
def test_error_kind_mapping(testing, kind, cls, prefix):
    with pytest.raises(cls) as info:
        testing.raise_core_error(kind, "boom")
    # The class is exactly the mapped one, not a subclass of it.
    assert type(info.value) is cls
    assert str(info.value).startswith(prefix)
    assert len(info.value.args) == 1


def test_error_texts(testing):
    with pytest.raises(halvex.HalvexError, match=r"^Schema error: x$"):
        testing.raise_core_error(3, "x")
    with pytest.raises(OSError) as info:
        testing.raise_core_error(0, "short read")
    assert info.value.errno is None
    with pytest.raises(halvex.HalvexError) as locked:
        testing.raise_core_error(18, "/tmp/w")
    assert str(locked.value).startswith("write_dir '/tmp/w' is already locked by another process.")
    with pytest.raises(halvex.HalvexError) as parse:
        testing.raise_core_error(28, "p")
    assert not isinstance(parse.value, halvex.ParseError)


def test_fault_is_not_an_exception(testing):
    with pytest.raises(BaseException) as info:
        try:
            testing.fault("broken invariant")
        except Exception:  # a fault must not be caught here
            pytest.fail("fault caught as Exception")
    assert str(info.value) == "broken invariant"


DECIMAL_CASES = [
    (7, b"", "0"),
    (2, b"\x00", "0.00"),
    (3, b"\x05", "0.005"),
    (3, b"\xfb", "-0.005"),
    (2, b"\x30\x39", "123.45"),
    (2, [0xCF, 0xC7], "-123.45"),
    (3, b"\x7b", "0.123"),
    (-2, b"\x7b", "1.23E+4"),
    (1, b"\x32", "5.0"),
]


@pytest.mark.parametrize("scale,unscaled,text", DECIMAL_CASES)
def test_decimal_from_parts(scale, unscaled, text):
    value = halvex._decimal_from_parts(scale, unscaled)
    assert isinstance(value, decimal.Decimal)
    assert str(value) == text


def test_decimal_from_parts_keywords_and_big_scale_zero():
    assert halvex._decimal_from_parts(scale=2, unscaled=b"\x30\x39") == decimal.Decimal("123.45")
    big = halvex._decimal_from_parts(0, b"\x01" + bytes(99_999))
    assert big > 0


@pytest.mark.parametrize(
    "args,exc",
    [
        ((2, "ab"), TypeError),
        ((2, [256]), OverflowError),
        ((2, [-1]), OverflowError),
        ((2**31, b"\x01"), OverflowError),
        ((1.5, b"\x01"), TypeError),
        ((2, 5), TypeError),
    ],
)
def test_decimal_from_parts_argument_errors(args, exc):
    with pytest.raises(exc) as info:
        halvex._decimal_from_parts(*args)
    if exc is TypeError:
        assert str(info.value).startswith("argument '")


def test_decimal_has_no_digit_limit():
    # The interpreter's int-to-text digit limit (4300 by default) does not
    # apply: every decimal a cell can hold reads, exactly.
    limit = sys.get_int_max_str_digits()
    try:
        sys.set_int_max_str_digits(4300)
        unscaled = b"\x01" * 1800
        wide = halvex._decimal_from_parts(1, unscaled)
        with decimal.localcontext() as exact_context:
            exact_context.prec = 10_000
            assert wide == decimal.Decimal(int.from_bytes(unscaled, "big")).scaleb(-1)
        assert wide.as_tuple().exponent == -1 and len(wide.as_tuple().digits) > 4300
        exact = halvex._decimal_from_parts(4301, b"\x01")
        assert exact == decimal.Decimal("0." + "0" * 4300 + "1")
        assert exact.as_tuple().exponent == -4301
        assert str(halvex._decimal_from_parts(-4400, b"\x01")) == "1E+4400"
        assert halvex._decimal_from_parts(2**31 - 1, b"\xff").as_tuple() == (1, (1,), -(2**31 - 1))
        assert halvex._decimal_from_parts(-(2**31), b"\x01").as_tuple() == (0, (1,), 2**31)
    finally:
        sys.set_int_max_str_digits(limit)


def test_subinterpreter_refused():
    code = textwrap.dedent(
        """
        import _xxsubinterpreters as interpreters
        import halvex
        sub = interpreters.create()
        try:
            interpreters.run_string(sub, "import halvex._halvex")
        except Exception as e:
            print("refused", type(e).__name__, e)
        else:
            print("accepted")
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert "refused" in out.stdout, out.stdout + out.stderr
    assert "ImportError" in out.stdout or "sub-interpreters" in out.stdout


class _RaisingIndex:
    """An integer-like object whose conversion itself fails."""

    def __index__(self):
        raise RuntimeError("index failed")


@pytest.mark.parametrize("args", [(_RaisingIndex(), b"\x01"), (2, [1, _RaisingIndex()])])
def test_decimal_from_parts_keeps_the_conversion_error(args):
    # Only a value without an integer index is a TypeError; the error an
    # __index__ raises is the caller's and must reach them unchanged.
    with pytest.raises(RuntimeError, match="^index failed$"):
        halvex._decimal_from_parts(*args)
