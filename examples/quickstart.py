"""Quickstart: import halvex and look at what it offers so far."""

import halvex

print(f"halvex {halvex.version()}")
print("exceptions:", ", ".join(n for n in halvex.__all__ if n.endswith("Error")))

config = halvex.memory_optimized()
print("memory_optimized max_memory:", config["memory"]["max_memory"])
print("valid:", halvex.validate_config(config))
config["memory"]["max_memory"] = 0
try:
    halvex.validate_config(config)
except ValueError as exc:
    print("invalid ->", exc)

print("streaming:", halvex.StreamingConfig(buffer_size=512))
print("decimal from raw parts:", halvex._decimal_from_parts(2, b"\x30\x39"))
