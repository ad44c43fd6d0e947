#!/usr/bin/env python3
"""Checks that each folder of src/ includes only folders below it.

The layers, bottom first: core (owning handle, writer, host operations, the
function type, argument binding and suggestions, recursion accounting, the
pending-event checkpoint, late binding), format (number, list and matrix
text), blocks (the representation table and its layout), extrinsic (the entry
point), module (initialisation and the member list). A file may include its own
folder and any folder below it. NumPy's headers are read in one place only,
for the layout of arrays and dtypes: format/snapshot.cpp, and only
numpy/ndarraytypes.h. Prints every include that breaks these rules and exits
with 1 if there is one.

    python tools/check_layout.py [SRC]
"""

import re
import sys
from pathlib import Path

LAYERS = ["core", "format", "blocks", "extrinsic", "module"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^/"]+)/[^"]+"', re.MULTILINE)
NUMPY_INCLUDE = re.compile(r'^\s*#\s*include\s+[<"](numpy/[^>"]+)[>"]', re.MULTILINE)
NUMPY_READER = ("format/snapshot.cpp", "numpy/ndarraytypes.h")


def violations(src):
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".cpp", ".hpp") or path.parent == src:
            continue
        folder = path.parent.relative_to(src).parts[0]
        if folder not in LAYERS:
            found.append(f"{path.relative_to(src)}: folder {folder!r} is no layer")
            continue
        text = path.read_text(encoding="utf-8")
        for header in NUMPY_INCLUDE.findall(text):
            if (path.relative_to(src).as_posix(), header) != NUMPY_READER:
                found.append(f"{path.relative_to(src)}: includes {header}; only {' reads '.join(NUMPY_READER)}")
        for included in INCLUDE.findall(text):
            if included not in LAYERS:
                found.append(f"{path.relative_to(src)}: includes {included!r}, which is no layer")
            elif LAYERS.index(included) > LAYERS.index(folder):
                found.append(f"{path.relative_to(src)}: {folder} includes {included}, a layer above it")
    return found


def main():
    src = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[1] / "src"
    found = violations(src)
    for line in found:
        print(line)
    print(f"layout: {len(found)} include(s) out of place" if found else "layout: every include looks down")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
