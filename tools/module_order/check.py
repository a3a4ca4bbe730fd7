#!/usr/bin/env python3
"""Fails when a module under src/ includes a header of a module above it.

The order is the module table of ARCHITECTURE.md, read top to bottom: a
module may include its own headers and those of the modules listed below it.
A module folder missing from the table is an error too, so the map stays
true when a module is added.

Usage: check.py <source root>
"""
import pathlib
import re
import sys

TABLE_ROW = re.compile(r"^\|\s*`([a-z_]+)/`")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([a-z_]+)/[^"]+"', re.MULTILINE)


def module_order(architecture: pathlib.Path) -> list[str]:
    rows = [TABLE_ROW.match(line) for line in architecture.read_text(encoding="utf-8").splitlines()]
    return [row.group(1) for row in rows if row]


def violations(root: pathlib.Path, order: list[str]) -> list[str]:
    rank = {module: len(order) - index for index, module in enumerate(order)}
    found = []
    for folder in sorted(p for p in (root / "src").iterdir() if p.is_dir()):
        module = folder.name
        if module not in rank:
            found.append(f"src/{module}/ is missing from the module table of ARCHITECTURE.md")
            continue
        for source in sorted(folder.rglob("*")):
            if source.suffix not in (".h", ".cc"):
                continue
            text = source.read_text(encoding="utf-8", errors="replace")
            for included in INCLUDE.findall(text):
                if included == module or included not in rank:
                    continue
                if rank[included] >= rank[module]:
                    found.append(f"{source.relative_to(root)} includes {included}/, "
                                 f"which is not below {module}/ in the module table")
    return found


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    order = module_order(root / "ARCHITECTURE.md")
    if not order:
        print("ARCHITECTURE.md has no module table", file=sys.stderr)
        return 1
    found = violations(root, order)
    for line in found:
        print(line, file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
