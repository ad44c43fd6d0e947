#!/usr/bin/env python3
"""Checks that the module in each wheel exports exactly the symbols that
tools/release/exports.map makes global (the init function), whatever machine
the wheel is for: the defined symbols of its dynamic symbol table are read
with pyelftools (which auditwheel installs). Prints them; exits with 1 if a
wheel's differ.

    python tools/release/check_exports.py WHEEL...
"""

import io
import re
import sys
import zipfile
from pathlib import Path

from elftools.elf.elffile import ELFFile

EXPORTS_MAP = Path(__file__).resolve().with_name("exports.map")


def wanted():
    text = re.sub(r"/\*.*?\*/", "", EXPORTS_MAP.read_text(), flags=re.DOTALL)
    block = re.search(r"global:(.*?)local:", text, flags=re.DOTALL).group(1)
    return {name.strip() for name in block.split(";") if name.strip()}


def exported(data):
    table = ELFFile(io.BytesIO(data)).get_section_by_name(".dynsym")
    return {sym.name for sym in table.iter_symbols()
            if sym.name and sym["st_shndx"] != "SHN_UNDEF"
            and sym["st_info"]["bind"] in ("STB_GLOBAL", "STB_WEAK")}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    want, failed = wanted(), False
    for wheel in sys.argv[1:]:
        with zipfile.ZipFile(wheel) as zf:
            modules = [name for name in zf.namelist() if name.endswith(".so")]
            for name in modules:
                got = exported(zf.read(name))
                print(f"{Path(wheel).name}: {name} exports {', '.join(sorted(got)) or 'nothing'}")
                failed |= got != want
        if not modules:
            print(f"{Path(wheel).name}: no module")
            failed = True
    if failed:
        sys.exit(f"the module must export {', '.join(sorted(want))} and nothing else")


if __name__ == "__main__":
    main()
