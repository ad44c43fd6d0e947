"""The layout check: the tree passes, and an include that looks up is caught."""

import subprocess
import sys
from pathlib import Path

import pytest

TOOL = Path(__file__).resolve().parents[1] / "tools" / "check_layout.py"
SRC = TOOL.parents[1] / "src"
# The check belongs to the source tree; a suite run against an installed
# module from elsewhere has neither.
pytestmark = pytest.mark.skipif(not (TOOL.exists() and SRC.exists()), reason="needs the source tree")


def run(src):
    return subprocess.run([sys.executable, str(TOOL), str(src)], capture_output=True, text=True)


def test_the_tree_includes_only_downwards():
    done = run(SRC)
    assert done.returncode == 0, done.stdout


def test_an_include_that_looks_up_is_reported(tmp_path):
    (tmp_path / "core").mkdir()
    (tmp_path / "format").mkdir()
    (tmp_path / "format" / "ok.hpp").write_text('#include "core/ref.hpp"\n')
    (tmp_path / "core" / "bad.hpp").write_text('#include "core/ref.hpp"\n#include "format/ok.hpp"\n')
    done = run(tmp_path)
    assert done.returncode == 1
    assert done.stdout.splitlines()[0] == "core/bad.hpp: core includes format, a layer above it"


@pytest.mark.parametrize(
    "path, text, reported",
    [
        ("format/snapshot.cpp", "#include <numpy/ndarraytypes.h>\n", None),
        ("format/snapshot.cpp", "#include <numpy/arrayobject.h>\n", "numpy/arrayobject.h"),
        ("format/sequence.cpp", '#include "numpy/ndarraytypes.h"\n', "numpy/ndarraytypes.h"),
    ],
)
def test_numpy_headers_are_read_in_one_place(tmp_path, path, text, reported):
    (tmp_path / path).parent.mkdir()
    (tmp_path / path).write_text(text)
    done = run(tmp_path)
    if reported is None:
        assert done.returncode == 0, done.stdout
    else:
        assert done.returncode == 1
        assert done.stdout.splitlines()[0].startswith(f"{path}: includes {reported}; only ")
