"""Test ids are the same in every process, so that parallel workers collect the same suite."""

import subprocess
import sys


def test_another_process_collects_the_same_ids(request):
    here = {item.nodeid for item in request.session.items}
    done = subprocess.run(
        [sys.executable, "-P", "-m", "pytest", "--collect-only", "-q", "-p", "no:cacheprovider"],
        cwd=request.config.rootpath, capture_output=True, text=True, check=True,
    )
    there = {line for line in done.stdout.splitlines() if "::" in line}
    assert here - there == set()
