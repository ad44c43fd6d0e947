"""Replays the checked-in fuzz inputs (tools/fuzz/corpus) on the module under
test: the seeds, and one input for every fault the fuzzer has found.

Each input runs in a child process, so that a crash is a failed test (under
`./dev sanitize` the child inherits the sanitizer, which reports any use of
freed memory; elsewhere the child runs the host's debug allocator, which
overwrites freed memory, so that a read of it shows or crashes). Each input runs twice, on the module and on the plain rendering
(bench/plain.py), and the two logs of what happened must be the same. After
the input a full collection empties the free lists and checks that
everything the input made is gone.
"""

import os
import sys
from pathlib import Path

import pytest

from support import FREED_MEMORY_SHOWS, run_python

ROOT = Path(__file__).resolve().parents[1]
HARNESS = ROOT / "tools" / "fuzz" / "harness.py"
CORPUS = sorted((ROOT / "tools" / "fuzz" / "corpus").iterdir())
PLAIN = ROOT / "bench" / "plain.py"


def replay(*args, **env):
    return run_python(
        [sys.executable, "-W", "ignore", str(HARNESS), "--replay", *map(str, args)],
        timeout=120, env=dict(os.environ, PYTHONHASHSEED="0", **env),
    )


def test_corpus_is_not_empty():
    assert len(CORPUS) >= 5


@pytest.mark.parametrize("path", CORPUS, ids=lambda p: p.name)
def test_fuzz_input_replays_cleanly(path):
    proc = replay(path, **FREED_MEMORY_SHOWS)
    assert proc.returncode == 0, proc.stderr[-4000:]
    assert "replayed 1 inputs" in proc.stderr


# (the input, a text of the plain rendering it meets, that text one character
# off, and what the plain side's line of the report then shows)
CHANGED_TEXTS = [
    ("crash-reinit-wrapper-matrix-element", "# Type5: 4x4 Homogeneous Transformation Matrix",
     "# Type5: 4x4 Homogeneous Transformation Matrlx", "Matrlx"),
    ("crash-reinit-wrapper-block-value", 'f"{indent_str}  axis: ', 'f"{indent_str}  axes: ', "axes: "),
    ("crash-reinit-wrapper-list-item", '"ostrel_euler_rpy: "', '"ostrel_euler_rpY: "', "rpY: "),
]


@pytest.mark.parametrize("name, text, changed, shown", CHANGED_TEXTS, ids=[c[0] for c in CHANGED_TEXTS])
def test_a_changed_plain_rendering_is_a_reported_difference(tmp_path, name, text, changed, shown):
    source = PLAIN.read_text(encoding="utf-8")
    assert source.count(text) == 1
    copy = tmp_path / "plain.py"
    copy.write_text(source.replace(text, changed), encoding="utf-8")
    proc = replay(ROOT / "tools" / "fuzz" / "corpus" / name, KESTRAVA_FUZZ_PLAIN=str(copy))
    assert proc.returncode != 0
    assert "Difference: the module differs from the plain rendering at log line" in proc.stderr
    plain_line = next(line for line in proc.stderr.splitlines() if line.startswith("  > plain   "))
    module_line = next(line for line in proc.stderr.splitlines() if line.startswith("  > module  "))
    assert plain_line.startswith("  > plain   returned '") and module_line.startswith("  > module  returned '")
    assert shown in plain_line and shown not in module_line


def test_one_side_alone_runs_and_is_timed():
    for side in ("plain", "module"):
        proc = replay("--side", side, CORPUS[0])
        assert proc.returncode == 0, proc.stderr[-4000:]
        assert f"{side}: " in proc.stderr and "replayed 1 inputs" in proc.stderr


def test_an_input_the_plain_rendering_cannot_finish_in_memory_is_passed_over():
    # 2**59 empty rows at an indent of 4095: the plain rendering appends a
    # 4 KiB line per row, a gigabyte a second, long before its time runs out.
    proc = replay(ROOT / "tools" / "fuzz" / "corpus" / "seed-plain-rendering-past-its-memory")
    assert proc.returncode == 0, proc.stderr[-4000:]
    assert "the plain rendering needed more than 512 MiB: input passed over" in proc.stderr


# A member of a fresh module object that one reference too many keeps alive,
# as a member that took a reference and never gave it back would.
KEPT_ONE_TOO_MANY = """
import ctypes, gc, importlib.util, sys, weakref
sys.path.insert(0, sys.argv[1])
from compare import LeakError, check_dead
import Kestrava1
mod = importlib.util.module_from_spec(Kestrava1.__spec__)
Kestrava1.__spec__.loader.exec_module(mod)
f = mod.YAMLFormatter.format_list
refs = [weakref.ref(f)]
if sys.argv[2] == "kept":
    ctypes.pythonapi.Py_IncRef(ctypes.py_object(f))
del f, mod
gc.collect()
try:
    check_dead({"module": refs})
except LeakError as exc:
    print(exc)
"""


@pytest.mark.parametrize("how, report", [
    ("kept", "1 objects outlived their input on the module side, first function (YAMLFormatter.format_list); "
             "held by 1 containers the collector sees (staticmethod), and 1 references more\n"),
    ("let go", ""),
])
def test_a_leak_report_names_the_function_and_the_reference_no_container_holds(how, report):
    proc = run_python([sys.executable, "-c", KEPT_ONE_TOO_MANY, str(HARNESS.parent), how])
    assert proc.returncode == 0, proc.stderr[-4000:]
    assert proc.stdout == report
