"""The pytest plugin of tools/mutate/mutate.py, loaded with `-p pytest_mutate`.

KESTRAVA_COVERAGE_DIR=DIR (on the coverage build): the line counters are reset
before each test and written out after it; its .gcda files are then moved to
DIR/<n>/, and DIR/tests.json lists the tests by n, with their durations.

KESTRAVA_MUTATE_TESTS=FILE: only the tests whose node ids FILE lists (one a
line) run, fastest first, so that a mutant is caught as early as it can be.
"""

import ctypes
import json
import os
import time
from pathlib import Path

import pytest

_coverage = os.environ.get("KESTRAVA_COVERAGE_DIR")
_selection = os.environ.get("KESTRAVA_MUTATE_TESTS")


def pytest_collection_modifyitems(session, config, items):
    if not _selection:
        return
    wanted = {}
    for rank, line in enumerate(Path(_selection).read_text().splitlines()):
        wanted.setdefault(line, rank)
    keep = [item for item in items if item.nodeid in wanted]
    config.hook.pytest_deselected(items=[item for item in items if item.nodeid not in wanted])
    keep.sort(key=lambda item: wanted[item.nodeid])
    items[:] = keep


class _PerTest:
    def __init__(self, out):
        import Kestrava1

        self.lib = ctypes.CDLL(Kestrava1.__file__)
        self.objects = Path(os.environ["KESTRAVA_COVERAGE_OBJECTS"])
        self.out = Path(out)
        self.tests = []

    @pytest.hookimpl(hookwrapper=True)
    def pytest_runtest_protocol(self, item, nextitem):
        self.lib.kestrava_coverage_reset()
        start = time.perf_counter()
        yield
        seconds = time.perf_counter() - start
        self.lib.kestrava_coverage_dump()
        where = self.out / str(len(self.tests))
        for gcda in self.objects.rglob("*.gcda"):
            target = where / gcda.relative_to(self.objects)
            target.parent.mkdir(parents=True, exist_ok=True)
            os.replace(gcda, target)
        self.tests.append([item.nodeid, seconds])

    def pytest_sessionfinish(self, session):
        (self.out / "tests.json").write_text(json.dumps(self.tests))


def pytest_configure(config):
    if _coverage:
        config.pluginmanager.register(_PerTest(_coverage), "kestrava-per-test-coverage")
