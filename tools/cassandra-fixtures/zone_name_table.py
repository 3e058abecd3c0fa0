#!/usr/bin/env python3
"""Writes src/base/zone_name_table.inc from the zone-names command's listing (names.tsv of the zone-names set):
   zone_name_table.py NAMES_TSV OUT_INC
The region ids a timestamp's text may name as themselves, and the other names with the region each stands for, as
Cassandra's JVM resolves them. A name beginning with UT or GMT is left out: the JVM reads those as a prefix and an
offset before it looks a name up (UTC, UT+01:00, GMT0)."""

import sys


def main(listing, out):
    header = ""
    regions, aliases = [], []
    with open(listing, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                header = line[1:].strip()
                continue
            name, zone = line.rstrip("\n").split("\t")[:2]
            if not zone or name.startswith(("UT", "GMT")):
                continue
            (regions if zone == name else aliases).append((name, zone))
    # Sorted by their UTF-8 bytes, the order std::string_view compares in.
    regions.sort(key=lambda p: p[0].encode("utf-8"))
    aliases.sort(key=lambda p: p[0].encode("utf-8"))

    def quoted(s):
        return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'

    lines = [
        "// Written by tools/cassandra-fixtures/zone_name_table.py from the zone-names listing",
        f"// ({header}): do not edit.",
        "",
        "// Region ids that name themselves, sorted by their bytes.",
        "constexpr std::string_view kRegionIds[] = {",
    ]
    lines += [f"    {quoted(name)}," for name, _ in regions]
    lines += [
        "};",
        "",
        "// Other names and the region each stands for, sorted by name.",
        "constexpr ZoneAlias kZoneAliases[] = {",
    ]
    lines += [f"    {{{quoted(name)}, {quoted(zone)}}}," for name, zone in aliases]
    lines += ["};", ""]
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
