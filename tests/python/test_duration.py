"""halvex.Duration: exact components, repr, equality and a hash fixed across processes."""

import subprocess
import sys

import pytest

import halvex
from halvex import Duration

# (months, days, nanos, repr, hash): the hash is SipHash-1-3 with zero keys
# over the little-endian image of the three fields, as Python itself hashes
# those 16 bytes with hash randomisation off.
VECTORS = [
    (1, 2, 3, "Duration(months=1, days=2, nanos=3)", -2429933674617073703),
    (1, 2, 4, "Duration(months=1, days=2, nanos=4)", 3687417035317831773),
    (0, 0, 0, "Duration(months=0, days=0, nanos=0)", 8556445246977061536),
    (-1, 0, -5, "Duration(months=-1, days=0, nanos=-5)", 5980784910399280163),
    (1, 2, 3000000000, "Duration(months=1, days=2, nanos=3000000000)", -4725930588727103394),
    (0, 30, 0, "Duration(months=0, days=30, nanos=0)", -3187978955730922295),
    (1, 0, 0, "Duration(months=1, days=0, nanos=0)", -8559946577813192710),
]


@pytest.mark.parametrize("months,days,nanos,text,hashed", VECTORS)
def test_repr_and_hash(months, days, nanos, text, hashed):
    d = Duration(months, days, nanos)
    assert repr(d) == text
    assert hash(d) == hashed
    assert (d.months, d.days, d.nanos) == (months, days, nanos)


def test_hash_matches_python_over_the_same_bytes():
    code = (
        "import struct\n"
        "for a in [(1, 2, 3), (-2**31, 2**31 - 1, -2**63), (7, -7, 2**63 - 1)]:\n"
        "    print(hash(struct.pack('<iiq', *a)))\n"
    )
    env = {"PYTHONHASHSEED": "0"}
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=60)
    if sys.hash_info.algorithm != "siphash13":
        pytest.skip("this interpreter hashes bytes with another algorithm")
    expected = [int(x) for x in out.stdout.split()]
    got = [hash(Duration(*a)) for a in [(1, 2, 3), (-2**31, 2**31 - 1, -2**63), (7, -7, 2**63 - 1)]]
    assert got == expected


def test_equality():
    assert Duration(1, 2, 3) == Duration(1, 2, 3)
    assert Duration(1, 2, 3) != Duration(1, 2, 4)
    assert Duration(0, 30, 0) != Duration(1, 0, 0)
    assert (Duration(1, 2, 3) == (1, 2, 3)) is False
    assert Duration(1, 2, 3) != (1, 2, 3)
    with pytest.raises(TypeError):
        Duration(1, 2, 3) < Duration(1, 2, 4)
    assert {Duration(1, 2, 3): "a"}[Duration(1, 2, 3)] == "a"
    assert len({Duration(1, 2, 3), Duration(1, 2, 3), Duration(0, 0, 0)}) == 2


def test_construction_by_keyword_and_extremes():
    d = Duration(nanos=2**63 - 1, days=-(2**31), months=2**31 - 1)
    assert d.nanos == 9223372036854775807
    assert d.days == -(2**31)
    assert Duration(True, 0, 0).months == 1


@pytest.mark.parametrize(
    "args,exc,name",
    [
        ((2**31, 0, 0), OverflowError, "months"),
        ((0, -(2**31) - 1, 0), OverflowError, "days"),
        ((0, 0, 2**63), OverflowError, "nanos"),
        (("1", 0, 0), TypeError, "months"),
        ((0, 1.5, 0), TypeError, "days"),
        ((0, 0, None), TypeError, "nanos"),
    ],
)
def test_argument_errors_name_the_parameter(args, exc, name):
    with pytest.raises(exc, match=f"'{name}'"):
        Duration(*args)


def test_missing_argument():
    with pytest.raises(TypeError):
        Duration(1, 2)


def test_read_only_and_documented():
    d = Duration(1, 2, 3)
    with pytest.raises(AttributeError):
        d.months = 5
    assert Duration.__module__ == "halvex" and Duration.__name__ == "Duration"
    assert Duration.__text_signature__ == "(months, days, nanos)"
    assert Duration.__doc__.startswith("Exact CQL `duration` value.")
    assert Duration.months.__doc__ == "Whole months (may be negative)."
    assert Duration.days.__doc__ == "Whole days (may be negative)."
    assert Duration.nanos.__doc__ == "Sub-day component in nanoseconds (may be negative)."


def test_duration_cell_reads_back_exactly(testing):
    d = testing.to_py(("Duration", 1, 2, 3000000000))
    assert type(d) is halvex.Duration
    assert repr(d) == "Duration(months=1, days=2, nanos=3000000000)"
    assert d == Duration(1, 2, 3000000000)
    # As a set member it keeps its own type.
    assert testing.to_py(("Set", [("Duration", 1, 2, 3)])) == {Duration(1, 2, 3)}
