#!/usr/bin/env python3
"""Prints the requirements of the named dependency groups of pyproject.toml,
one a line, each group's includes first: the one place where the lists of
what each project command installs from PyPI are kept.

    python tools/requirements.py GROUP...

Groups: build (NumPy and the build tools, for ./dev demo), test (the test
tools), release (the release tools, for ./dev wheel), bench (the benchmark's
peers), fuzz (the campaign's build tools).
"""

import sys
import tomllib
from pathlib import Path

PYPROJECT = Path(__file__).resolve().parents[1] / "pyproject.toml"


def requirements(groups, table):
    out = []

    def add(name, seen):
        if name in seen:
            sys.exit(f"dependency group {name!r} includes itself")
        if name not in table:
            sys.exit(f"no dependency group {name!r} in {PYPROJECT.name}")
        for item in table[name]:
            if isinstance(item, dict):
                add(item["include-group"], seen | {name})
            elif item not in out:
                out.append(item)

    for name in groups:
        add(name, frozenset())
    return out


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    with PYPROJECT.open("rb") as f:
        table = tomllib.load(f).get("dependency-groups", {})
    print("\n".join(requirements(sys.argv[1:], table)))


if __name__ == "__main__":
    main()
