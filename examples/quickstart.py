"""Quickstart: import halvex and look at what it offers so far."""

import halvex

print(f"halvex {halvex.version()}")
print("exceptions:", ", ".join(n for n in halvex.__all__ if n.endswith("Error")))
print("decimal from raw parts:", halvex._decimal_from_parts(2, b"\x30\x39"))
try:
    halvex._decimal_from_parts(2, "not bytes")
except TypeError as exc:
    print("bad argument ->", type(exc).__name__, exc)
