#!/usr/bin/env python3
"""Prints the requirements of the named dependency groups of pyproject.toml,
one a line. pyproject.toml is the one place where the lists of what each
project command installs from PyPI are kept.

    python tools/requirements.py GROUP...

Groups: build (NumPy and the build tools: ./dev demo, and every build), test
(the test tools), release (the release tools: ./dev wheel), bench (the
benchmark's peers).
"""

import sys
import tomllib
from pathlib import Path

PYPROJECT = Path(__file__).resolve().parents[1] / "pyproject.toml"


def requirements(groups, table):
    out = []
    for name in groups:
        if name not in table:
            sys.exit(f"no dependency group {name!r} in {PYPROJECT.name}")
        out += [item for item in table[name] if item not in out]
    return out


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    with PYPROJECT.open("rb") as f:
        table = tomllib.load(f).get("dependency-groups", {})
    print("\n".join(requirements(sys.argv[1:], table)))


if __name__ == "__main__":
    main()
