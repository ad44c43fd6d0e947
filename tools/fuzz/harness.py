"""Coverage-guided fuzz harness for the Kestrava1 module: the entry point.

Each input is a short program for a hostile caller, read from the bytes: a few
steps, each a call of one of the ten members (through the class, an instance
or a rebound name; by position and keyword; with wrong arguments too) or a
change such a caller can make to the module's world (rebinding or deleting
`np` and `YAMLFormatter`, class attributes set or deleted, static-method
wrappers re-initialised, `__defaults__` replaced, namespace keys whose hash
collides with the names the module looks up, `gc.collect()`, re-entrant
calls). The values passed are built from the bytes as well: floats from raw
bits, ints of any size, NumPy arrays of every dtype, layout and stride (strided
views too), short lists of exact floats, nested and self-containing sequences,
generators, iterators whose __next__ makes a change, and objects whose dunders
make one more change when the module calls them. A call may be made a few
times over under a stream of pending events.

Every input runs twice, on two sides: once against a fresh module object and
once against a fresh copy of the plain rendering (bench/plain.py). Each side
runs the same program on equal values with the same changes and writes a
log; the two logs must be equal once normalised (see `ACCEPTED`). The parts,
each of which reads alone:

    reader.py    the input's bytes as a stream of decisions, and the older
                 readings kept for the inputs saved then
    members.py   the module and its members, and what KESTRAVA_FUZZ_WITHOUT
                 leaves out
    values.py    the value grammar: numbers, arrays, sequences, hostile objects
    changes.py   the changes a caller makes to the module's world
    events.py    the pending events a call can be made under (signals,
                 another thread's requests for the GIL)
    texts.py     how the logs show a value or an exception
    sides.py     the two sides: a run of one input, its steps and calls, its log
    compare.py   both sides of an input run and compared, the report of a
                 difference, the time and leak checks

    python harness.py [libFuzzer flags] [CORPUS_DIR ...]   fuzz (needs atheris)
    python harness.py --replay FILE ...                     run inputs once, no atheris
    python harness.py --replay --side plain FILE ...        one side only, no comparison

Replaying runs a full collection after every input, which also empties
CPython's free lists, so that an object the module freed too early is
really freed and a sanitizer (or PYTHONMALLOC=malloc_debug) sees the use.
"""

import base64
import hashlib
import os
import sys
from pathlib import Path

# While fuzzing, the grammar's own parts are instrumented too: libFuzzer then
# keeps an input that takes a new branch of the grammar (a new kind of value,
# call or change), not only one that reaches new code of the module, and
# builds on it. (Replaying needs no atheris.)
GRAMMAR = ("values", "changes", "sides")
if sys.argv[1:2] != ["--replay"]:
    import atheris

    with atheris.instrument_imports(include=GRAMMAR):
        import sides  # noqa: F401
from compare import LeakError, check_dead, collect, run_one  # noqa: E402
from reader import LEGACY  # noqa: E402
from sides import SIDES  # noqa: E402

# ---------------------------------------------------------------------------
# What the logs leave out or normalise (texts.py, sides.Run, compare.run_side).

# Differences between the two sides that are inherent, and accepted: the rows
# of CONTRIBUTING.md's "Accepted differences", under the same names, in the same
# order (tests/test_accepted.py checks that the two agree with its own table).
ACCEPTED = (Path(__file__).with_name("ACCEPTED.txt")).read_text(encoding="utf-8")

# ---------------------------------------------------------------------------


def replay(paths, side=None):
    for path in paths:
        print(f"replaying {path}", file=sys.stderr, flush=True)
        with open(path, "rb") as f:
            tracked = run_one(f.read(), side, watchdog=True)
        collect()
        check_dead(tracked)
    print(f"replayed {len(paths)} inputs", file=sys.stderr)


# Inputs between full collections while fuzzing (KESTRAVA_FUZZ_COLLECT=1 when
# replaying saved inputs, so that each one shows its own fault). A collection
# also empties CPython's free lists, and then checks that the inputs since the
# last one left nothing alive.
COLLECT_EVERY = int(os.environ.get("KESTRAVA_FUZZ_COLLECT", "128"))
_recent = []


def artifact_prefix():
    for arg in sys.argv:
        if arg.startswith("-artifact_prefix="):
            return arg.split("=", 1)[1]
    return "./"


def test_one_input(data):
    # The old reading is kept for the inputs saved when it was the only one;
    # it lays the two namespaces out differently, so while fuzzing an input
    # read that way is passed over: the fuzzer explores new inputs only.
    if COLLECT_EVERY != 1 and data[:1] == bytes([LEGACY]):
        return
    # Replaying saved inputs (one at a time), a module stuck in native code
    # is stopped by the watchdog; while fuzzing, libFuzzer's -timeout is the
    # backstop and tools/fuzz/run judges the input it saves.
    _recent.append((bytes(data), run_one(data, watchdog=COLLECT_EVERY == 1)))
    if len(_recent) < COLLECT_EVERY:
        return
    collect()
    batch, _recent[:] = list(_recent), []
    try:
        for _, tracked in batch:
            check_dead(tracked)
    except LeakError:
        # Find the input that leaks on its own and save it beside the crashes.
        for old, _ in batch:
            tracked = run_one(old)
            collect()
            try:
                check_dead(tracked)
            except LeakError:
                name = artifact_prefix() + "leak-" + hashlib.sha1(old).hexdigest()
                with open(name, "wb") as f:
                    f.write(old)
                # (and shown, for a run whose files are not kept: CI's)
                print(f"leaking input written to {name}; base64: {base64.b64encode(old).decode()}", file=sys.stderr)
                raise
        raise


def main():
    if sys.argv[1:2] == ["--replay"]:
        args = sys.argv[2:]
        side = None
        if args[:1] == ["--side"]:
            side, args = args[1], args[2:]
            if side not in SIDES:
                sys.exit(f"--side takes one of {', '.join(SIDES)}")
        replay(args, side)
        return
    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()