"""Replays the checked-in fuzz inputs (tools/fuzz/corpus) on the module under
test: the seeds, and one input for every fault the fuzzer has found.

Each input runs in a child process, so that a crash is a failed test (under
`./dev sanitize` the child inherits the sanitizer, which reports any use of
freed memory; on a plain build the inputs kept for faults found so far crash
outright). After the input a full collection empties the free lists and
checks that everything the input made is gone.
"""

import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
HARNESS = ROOT / "tools" / "fuzz" / "harness.py"
CORPUS = sorted((ROOT / "tools" / "fuzz" / "corpus").iterdir())


def test_corpus_is_not_empty():
    assert len(CORPUS) >= 5


@pytest.mark.parametrize("path", CORPUS, ids=lambda p: p.name)
def test_fuzz_input_replays_cleanly(path):
    env = dict(os.environ, PYTHONHASHSEED="0")
    proc = subprocess.run(
        [sys.executable, "-W", "ignore", str(HARNESS), "--replay", str(path)],
        capture_output=True, text=True, timeout=120, env=env, check=False,
    )
    assert proc.returncode == 0, proc.stderr[-4000:]
    assert "replayed 1 inputs" in proc.stderr
