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
    assert "the plain rendering needed more than 1024 MiB: input passed over" in proc.stderr
