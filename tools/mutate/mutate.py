#!/usr/bin/env python3
"""Mutation testing of the C++ in src/: which one-line slips the suite misses.

    ./dev mutate [REF] [--all] [--budget N] [--seed S] [--only PATH ...]
    ./dev coverage

`./dev mutate` mutates the lines of src/ that differ from REF (default HEAD~1:
the last commit and whatever is not committed on top of it, the change just
made; name the commit a change started from to take in all of it), or every
line with --all. Each mutant is one slip of operators.py on one line. For
each: the file is changed, the one translation unit rebuilt (a mutant that
does not compile is left out), the tests that run that line (a per-test
line-coverage map, made once per run on a gcov build, kept while src/ and
tests/ stay the same) run fastest first with -x, and where none of them fails
the whole suite runs to confirm; then the file is put back. A mutant the suite
lets pass is a survivor: printed with its file, line and text. `killed K of N`
comes last. More mutants than --budget (default 150) are sampled, seeded,
conditions and the native gates weighed more, and the output says so.

`./dev coverage` runs the suite once on the coverage build and has gcovr list
the lines of src/ that no test runs.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import operators

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build" / "mutate"
PYTHON = Path(sys.executable)
BIN = PYTHON.parent
PENDING = BUILD / "restore.json"  # the file being mutated, to put back after a hard stop
HUNK = re.compile(r"^@@ -\S+ \+(\d+)(?:,(\d+))? @@", re.MULTILINE)
GATE = re.compile(r"kNative|native|_CheckExact|Py_IS_TYPE|trusted|fast")


def log(*args):
    print(*args, flush=True)


# ---------------------------------------------------------------------------
# The two builds: `cov` (gcov counters, -O0) for the map, `run` (as released)
# for the mutants.

def configure(name, *defines):
    where = BUILD / name
    # Configured every time, so that a build kept from an older run gets the defines of this one.
    subprocess.run([BIN / "cmake", "-S", ROOT, "-B", where, "-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={BIN / 'ninja'}",
                    "-DCMAKE_BUILD_TYPE=Release", f"-DPython_EXECUTABLE={PYTHON}", *defines],
                   check=True, stdout=subprocess.DEVNULL)
    return where


def build(where):
    proc = subprocess.run([BIN / "ninja", "-C", where], capture_output=True, text=True)
    return proc.returncode == 0, proc.stdout + proc.stderr


def pytest(where, args, env=None, timeout=None):
    """Runs pytest with the module built in `where` first on the path."""
    full = dict(os.environ, PYTHONPATH=os.pathsep.join([str(where), str(ROOT / "tools" / "mutate")]),
                PYTHONDONTWRITEBYTECODE="1", **(env or {}))
    cmd = [PYTHON, "-m", "pytest", "-p", "pytest_mutate", "-p", "no:cacheprovider", "-q", *args]
    try:
        # A mutant may print bytes that are no UTF-8 (a text built wrong, say).
        proc = subprocess.run(cmd, cwd=ROOT, env=full, capture_output=True, text=True, errors="replace",
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        return "timeout", f"pytest ran past {timeout:.0f} s"
    return proc.returncode, proc.stdout[-4000:] + proc.stderr[-2000:]


# ---------------------------------------------------------------------------
# The per-test coverage map.

def tree_key():
    digest = hashlib.sha256()
    for folder in ("src", "tests", "bench", "tools/fuzz"):
        for path in sorted((ROOT / folder).rglob("*")):
            if path.is_file() and "__pycache__" not in path.parts:
                digest.update(str(path.relative_to(ROOT)).encode() + b"\0" + path.read_bytes())
    for name in ("CMakeLists.txt", "tools/mutate/pytest_mutate.py", "tools/mutate/gcov_control.cpp"):
        digest.update((ROOT / name).read_bytes())
    return digest.hexdigest()


def gcov_lines(folder):
    """{relative source path: {line: count}} from the .gcda files below `folder`."""
    objects = BUILD / "cov" / "CMakeFiles"
    gcdas = list(folder.rglob("*.gcda"))
    for gcda in gcdas:
        gcno = gcda.with_suffix(".gcno")
        if not gcno.exists():
            gcno.symlink_to(objects / gcda.relative_to(folder).with_suffix(".gcno"))
    found = {}
    if not gcdas:
        return found
    proc = subprocess.run(["gcov", "--json-format", "--stdout", *gcdas], cwd=folder, capture_output=True, text=True)
    for doc in proc.stdout.splitlines():
        for entry in json.loads(doc)["files"]:
            path = Path(entry["file"])
            if not path.is_absolute() or not path.is_relative_to(ROOT / "src"):
                continue
            lines = found.setdefault(str(path.relative_to(ROOT)), {})
            for line in entry["lines"]:
                lines[line["line_number"]] = lines.get(line["line_number"], 0) + line["count"]
    return found


def coverage_map():
    """{"tests": [[node id, seconds]], "lines": {path: {line: [test index]}}, "executable": {path: [line]}}"""
    key = tree_key()
    cached = BUILD / "coverage.json"
    if cached.exists():
        data = json.loads(cached.read_text())
        if data.get("key") == key:
            log(f"coverage map: reused (src/ and tests/ unchanged), {len(data['tests'])} tests")
            return data
    where = configure("cov", "-DKESTRAVA_COVERAGE=ON")
    ok, out = build(where)
    if not ok:
        sys.exit(f"the coverage build failed:\n{out}")
    per_test = BUILD / "per-test"
    shutil.rmtree(per_test, ignore_errors=True)
    per_test.mkdir(parents=True)
    for stale in (where / "CMakeFiles").rglob("*.gcda"):
        stale.unlink()
    log("coverage map: running the suite once on the coverage build, each test's lines apart ...")
    start = time.monotonic()
    code, out = pytest(where, [], env={"KESTRAVA_COVERAGE_DIR": str(per_test),
                                       "KESTRAVA_COVERAGE_OBJECTS": str(where / "CMakeFiles")})
    if not (per_test / "tests.json").exists():
        sys.exit(f"the coverage run did not finish (pytest exit {code}):\n{out}")
    tests = json.loads((per_test / "tests.json").read_text())
    lines, executable = {}, {}
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        results = pool.map(lambda i: (i, gcov_lines(per_test / str(i))), range(len(tests)))
        for index, found in results:
            for path, counts in found.items():
                executable.setdefault(path, set()).update(counts)
                ran = lines.setdefault(path, {})
                for line, count in counts.items():
                    if count:
                        ran.setdefault(str(line), []).append(index)
    data = {"key": key, "tests": tests, "lines": lines,
            "executable": {path: sorted(found) for path, found in executable.items()}}
    cached.write_text(json.dumps(data))
    shutil.rmtree(per_test, ignore_errors=True)
    log(f"coverage map: {len(tests)} tests in {time.monotonic() - start:.0f} s (pytest exit {code})")
    return data


# ---------------------------------------------------------------------------
# Mutants.

def changed_lines(ref, everything, only):
    """{path: set of line numbers} of the C++ of src/ to mutate."""
    files = sorted(p for p in (ROOT / "src").rglob("*") if p.suffix in (".cpp", ".hpp"))
    if only:
        files = [p for p in files if any(str(p.relative_to(ROOT)).startswith(o) for o in only)]
    if everything:
        return {str(p.relative_to(ROOT)): set(range(1, len(p.read_text().splitlines()) + 1)) for p in files}
    wanted = {str(p.relative_to(ROOT)) for p in files}
    diff = subprocess.run(["git", "diff", "-U0", "--no-color", ref, "--", "src"], cwd=ROOT, capture_output=True,
                          text=True, check=True).stdout
    found = {}
    for chunk in re.split(r"^diff --git ", diff, flags=re.MULTILINE)[1:]:
        target = re.search(r"^\+\+\+ b/(\S+)", chunk, re.MULTILINE)
        if not target or target.group(1) not in wanted:
            continue
        for m in HUNK.finditer(chunk):
            first, count = int(m.group(1)), int(m.group(2) or 1)
            found.setdefault(target.group(1), set()).update(range(first, first + count))
    return found


def all_mutants(lines):
    out = []
    for path, numbers in sorted(lines.items()):
        source = (ROOT / path).read_text().splitlines()
        blanked = operators.blank(source)
        for number in sorted(numbers):
            if number > len(source):
                continue
            line = source[number - 1]
            for op, start, end, new in operators.mutants(line, blanked[number - 1]):
                out.append({"path": path, "line": number, "op": op, "before": line,
                            "after": line[:start] + new + line[end:]})
    return out


def weight(m):
    w = 2 if m["op"] in operators.CONDITIONS else 1
    return w * 2 if GATE.search(m["before"]) else w


def sample(mutants, budget, seed):
    """At most `budget` of the mutants, drawn with weights (seeded), at least
    one from each file while the budget allows, in the order of the source."""
    if len(mutants) <= budget:
        return mutants
    rng = random.Random(seed)
    keyed = sorted(mutants, key=lambda m: rng.random() ** (1.0 / weight(m)), reverse=True)  # weighted, no repeats
    chosen, files = [], set()
    for m in keyed:
        if m["path"] not in files and len(chosen) < budget:
            files.add(m["path"])
            chosen.append(m)
    picked = {id(m) for m in chosen}
    chosen += [m for m in keyed if id(m) not in picked][: budget - len(chosen)]
    order = {id(m): i for i, m in enumerate(mutants)}
    return sorted(chosen, key=lambda m: order[id(m)])


class Mutated:
    """The file changed for one mutant, put back however the block ends."""

    def __init__(self, m):
        self.path = ROOT / m["path"]
        self.m = m

    def __enter__(self):
        self.original = self.path.read_bytes()
        PENDING.write_text(json.dumps({"path": str(self.path), "text": self.original.decode()}))
        lines = self.original.decode().split("\n")
        assert lines[self.m["line"] - 1] == self.m["before"]
        lines[self.m["line"] - 1] = self.m["after"]
        self.path.write_text("\n".join(lines))
        return self

    def __exit__(self, *exc):
        self.path.write_bytes(self.original)
        PENDING.unlink(missing_ok=True)


def restore_pending():
    if PENDING.exists():
        pending = json.loads(PENDING.read_text())
        Path(pending["path"]).write_text(pending["text"])
        PENDING.unlink()
        log(f"put back {pending['path']}, left mutated by a run that was stopped")


def covering(data, m):
    """The node ids of the tests that run the line, fastest first; None where
    the map knows nothing of the line (the whole suite then runs)."""
    if m["line"] not in set(data["executable"].get(m["path"], [])):
        return None
    indices = data["lines"].get(m["path"], {}).get(str(m["line"]), [])
    return [data["tests"][i][0] for i in sorted(indices, key=lambda i: data["tests"][i][1])]


def judge(where, data, m, full_seconds, confirm):
    """'killed', 'survived', 'unrun' (no test runs the line) or 'uncompiled'."""
    ok, _ = build(where)
    if not ok:
        return "uncompiled", ""
    tests = covering(data, m)
    if tests == []:
        return "unrun", ""
    if tests:
        listing = BUILD / "selected.txt"
        listing.write_text("\n".join(tests))
        seconds = sum(t for n, t in data["tests"] if n in set(tests))
        files = sorted({t.split("::")[0] for t in tests})
        code, out = pytest(where, ["-x", *files], env={"KESTRAVA_MUTATE_TESTS": str(listing)},
                           timeout=60 + 3 * seconds)
        if code not in (0, 5):  # 5: none of them was collected (renamed since the map was made)
            return "killed", out
        if not confirm:
            return "survived", out
    code, out = pytest(where, ["-x"], timeout=120 + 3 * full_seconds)
    return ("killed", out) if code != 0 else ("survived", out)


def survivors_of(report):
    """The survivors of an earlier report, found again in today's source by
    their text (the nearest line that reads the same); lines gone are dropped."""
    found = []
    for line in Path(report).read_text().splitlines():
        m = json.loads(line)
        if m["verdict"] not in ("survived", "unrun") or not (ROOT / m["path"]).exists():
            continue
        source = (ROOT / m["path"]).read_text().splitlines()
        places = [i + 1 for i, text in enumerate(source) if text == m["before"]]
        if places:
            m = dict(m, line=min(places, key=lambda n: abs(n - m["line"])))
            found.append({k: m[k] for k in ("path", "line", "op", "before", "after")})
    return found


def run(args):
    restore_pending()
    if args.again:
        mutants = survivors_of(args.again)
        log(f"{len(mutants)} survivors of {args.again} judged again on today's source and tests")
    else:
        lines = changed_lines(args.ref, args.all, args.only)
        mutants = all_mutants(lines)
        scope = "every line of src/" if args.all else f"the lines of src/ changed since {args.ref}"
        log(f"{len(mutants)} mutants on {sum(map(len, lines.values()))} lines ({scope})")
    if not mutants:
        log("killed 0 of 0")
        return 0
    data = coverage_map()
    # The room check on: a twin's room count made too small stops the mutant's test.
    where = configure("run", "-DKESTRAVA_CHECKED=ON")
    ok, out = build(where)
    if not ok:
        sys.exit(f"the build failed before any mutant:\n{out}")
    start = time.monotonic()
    code, out = pytest(where, ["-x"])
    full_seconds = time.monotonic() - start
    if code != 0:
        sys.exit(f"the suite fails without any mutant; mend that first:\n{out}")
    chosen = sample(mutants, args.budget, args.seed)
    if len(chosen) < len(mutants):
        log(f"sampled {len(chosen)} of {len(mutants)} mutants (--budget {args.budget}, --seed {args.seed}; "
            "conditions and native gates weighed more)")
    results = []
    report = BUILD / "report.jsonl"
    earlier = {}
    if args.resume and report.exists():
        for line in report.read_text().splitlines():
            m = json.loads(line)
            earlier[(m["path"], m["line"], m["after"])] = m
    else:
        report.write_text("")
    # In a seeded random order, so that a run stopped early has judged a sample spread over every file.
    random.Random(args.seed).shuffle(chosen)
    for i, m in enumerate(chosen, 1):
        t0 = time.monotonic()
        if (m["path"], m["line"], m["after"]) in earlier:
            m = earlier[(m["path"], m["line"], m["after"])]
        else:
            with Mutated(m):
                verdict, out = judge(where, data, m, full_seconds, args.confirm)
            m.update(verdict=verdict, seconds=round(time.monotonic() - t0, 1))
            with report.open("a") as f:
                f.write(json.dumps(m) + "\n")
        results.append(m)
        if args.verbose or m["verdict"] in ("survived", "unrun"):
            log(f"[{i}/{len(chosen)}] {m['verdict'].upper()} {m['path']}:{m['line']} ({m['op']}): {m['after'].strip()}")
    build(where)  # back to the unmutated module
    return summary(results, args.confirm)


def summary(results, confirmed=True):
    counted = [m for m in results if m["verdict"] != "uncompiled"]
    survivors = [m for m in counted if m["verdict"] in ("survived", "unrun")]
    log("")
    survivors.sort(key=lambda m: (m["path"], m["line"]))
    if survivors:
        log("Survivors (a missing test, or a mutant no caller can tell apart: name it so):")
        for m in survivors:
            note = "  (no test runs this line)" if m["verdict"] == "unrun" else ""
            log(f"  {m['path']}:{m['line']} [{m['op']}]{note}")
            log(f"    - {m['before'].strip()}")
            log(f"    + {m['after'].strip()}")
    if survivors and not confirmed:
        log("(--no-confirm: the survivors passed the tests that run their lines; the whole suite did not run)")
    left_out = len(results) - len(counted)
    if left_out:
        log(f"{left_out} mutant(s) did not compile and are not counted")
    log(f"killed {len(counted) - len(survivors)} of {len(counted)}")
    return 1 if survivors else 0


def coverage(args):
    where = configure("cov", "-DKESTRAVA_COVERAGE=ON")
    ok, out = build(where)
    if not ok:
        sys.exit(f"the coverage build failed:\n{out}")
    for stale in (where / "CMakeFiles").rglob("*.gcda"):
        stale.unlink()
    code, out = pytest(where, list(args.pytest))
    log(out.strip().splitlines()[-1] if out.strip() else f"pytest exit {code}")
    subprocess.run([BIN / "gcovr", "--root", ROOT, "--filter", str(ROOT / "src") + "/", "--object-directory", where,
                    "--merge-lines", "--txt", "--sort", "uncovered-number", "--sort-reverse"], cwd=ROOT, check=True)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    m = sub.add_parser("run")
    m.add_argument("ref", nargs="?", default="HEAD~1")
    m.add_argument("--all", action="store_true", help="every line of src/, not only the changed ones")
    m.add_argument("--budget", type=int, default=150, help="at most this many mutants (sampled beyond it)")
    m.add_argument("--seed", type=int, default=1)
    m.add_argument("--only", nargs="*", default=[], help="only files whose path (from the root) starts so")
    m.add_argument("--no-confirm", dest="confirm", action="store_false",
                   help="a mutant that the tests running its line let pass survives without the whole suite")
    m.add_argument("--again", metavar="REPORT", help="judge again the survivors of an earlier report.jsonl "
                   "(copy it out of build/mutate first), after tests were added")
    m.add_argument("--resume", action="store_true",
                   help="keep the verdicts of build/mutate/report.jsonl, and add the new ones to it")
    m.add_argument("-v", "--verbose", action="store_true", help="print every mutant's verdict as it comes")
    sub.add_parser("coverage", help="the lines of src/ no test runs (other arguments go to pytest)")
    args, extra = parser.parse_known_args()
    if args.command == "run" and extra:
        parser.error(f"unrecognized arguments: {' '.join(extra)}")
    args.pytest = extra
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    BUILD.mkdir(parents=True, exist_ok=True)
    return run(args) if args.command == "run" else coverage(args)


if __name__ == "__main__":
    sys.exit(main())
