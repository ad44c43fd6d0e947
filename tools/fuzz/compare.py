"""Running an input on both sides, and comparing them.

The two logs must be equal; the first difference is a fault, reported with
both sides around it (`report`). SystemError (a result with an exception
set, or none without one) is a fault too, and so is the module being much
slower than the plain rendering (`SLOW_FACTOR`, `SLOW_FLOOR`), and an object
the input made outliving it (`check_dead`).
"""

import ctypes
import faulthandler
import gc
import os
import signal
import sys
import time
import types
import typing

import Kestrava1

from sides import RECURSION_MET, Run
from texts import desc, release


class LeakError(Exception):
    """Objects an input made outlived it: the module kept references to them."""


class Difference(Exception):
    """The module and the plain rendering did different things on one input."""


class SlowModule(Exception):
    """The module took much longer than the plain rendering on one input."""


# The module is too slow on an input when it takes more than SLOW_FACTOR
# times as long as the plain rendering and more than SLOW_FLOOR seconds. Plain
# Python is the slower side by far on every ordinary input (an instrumented
# build of the module included), so ten times is no noise; below a second, a
# pause of the machine (two cores shared with other work) could make it.
SLOW_FACTOR = 10
SLOW_FLOOR = 1.0


def slow_limit(plain_seconds):
    return max(SLOW_FACTOR * plain_seconds, SLOW_FLOOR)


def run_side(data, side):
    """Runs one side of an input with the collector off but for the input's
    own collections: when an automatic one runs depends on how much a side
    allocates, and what it frees (a class dropped from the namespace, say)
    the harness sees through weak references."""
    enabled = gc.isenabled()
    gc.disable()
    try:
        run = Run(data, side)
        run.go()
    finally:
        if enabled:
            gc.enable()
    return run


def first_difference(a, b):
    """Index of the first line where the two logs differ, or None."""
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return None if len(a) == len(b) else min(len(a), len(b))


def plain_went_no_deeper(plain, module):
    """Whether the plain rendering's log ends where it met the recursion limit
    in a step that the module's side got through, the two alike before it:
    the plain rendering spends Python frames on every level of a recursion
    (a value nested 300 deep, through a member rebound as format_value), a
    member none, so only the plain side meets a limit of a few hundred (see
    ACCEPTED, low-recursion-limit). The other way round is a fault."""
    i = first_difference(plain, module)
    return i == len(plain) - 1 and plain[i] == RECURSION_MET


def clip(line, at, width=160):
    """A long line cut to a window around column `at`."""
    if len(line) <= width:
        return line
    start = max(0, min(at - width // 2, len(line) - width))
    return ("..." if start else "") + line[start : start + width] + ("..." if start + width < len(line) else "")


def report(plain, module):
    """The two logs around their first difference, for a person to read."""
    a, b = plain.log, module.log
    i = first_difference(a, b)
    step = next((line for line in reversed(a[:i]) if line.startswith("step ")), "before the first step")
    x = a[i] if i < len(a) else "(log ends)"
    y = b[i] if i < len(b) else "(log ends)"
    col = next((k for k, (p, q) in enumerate(zip(x, y)) if p != q), min(len(x), len(y)))
    out = [f"the module differs from the plain rendering at log line {i} ({step}, column {col}):"]
    out += [f"    same    {clip(line, 0)}" for line in a[max(0, i - 6) : i]]
    out.append(f"  > plain   {clip(x, col)}")
    out.append(f"  > module  {clip(y, col)}")
    for k in range(i + 1, i + 4):
        if k < len(a):
            out.append(f"    plain   {clip(a[k], 0)}")
        if k < len(b):
            out.append(f"    module  {clip(b[k], 0)}")
    return "\n".join(out)


class PlainTooCostly(BaseException):
    """Raised into the plain side past PLAIN_LIMIT or PLAIN_MEMORY (a
    BaseException, so that no handler of the harness or of the input takes
    it for an outcome)."""


# An input on which the plain rendering itself spends this much processor
# time (iterating an array of 2**60 empty rows because NumPy's ndarray was
# rebound, say), or holds this much more memory than when it began (the same
# rows at an indent of thousands: a gigabyte a second) is passed over,
# unjudged: whatever the module does with it, the two sides cannot be
# compared on it in reasonable time and memory (libFuzzer stops the process
# at -rss_limit_mb, as if the module had used it).
PLAIN_LIMIT = 10.0
PLAIN_MEMORY = 512 << 20
# The checks run from the profiling timer's signal, first after PLAIN_FIRST
# seconds of processor time and then every PLAIN_EVERY, until the side ends.
# (Its handler is Python code, a frame deeper than where it lands: it runs
# only on the rare input that takes that long, where a recursion limit met in
# it, not in the input, is rarer still. Repeating, it also comes back after
# code that swallows exceptions, a finaliser, has met it once.)
PLAIN_FIRST = 0.5
PLAIN_EVERY = 0.05


def _heap_in_use():
    """A function that gives the bytes the allocator has handed out and not
    had back: the sanitizer's count under AddressSanitizer, glibc's where
    every object comes from malloc (PYTHONMALLOC=malloc or malloc_debug).
    Memory freed stays resident, for the next input to reuse: only this
    count says what an input holds now. Elsewhere, the resident size."""
    libc = ctypes.CDLL(None)
    counted = getattr(libc, "__sanitizer_get_current_allocated_bytes", None)
    if counted is not None:
        counted.restype = ctypes.c_size_t
        return counted
    mallinfo2 = getattr(libc, "mallinfo2", None)
    if mallinfo2 is not None and os.environ.get("PYTHONMALLOC", "").startswith("malloc"):
        class MallInfo2(ctypes.Structure):
            _fields_ = [(name, ctypes.c_size_t) for name in (
                "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                "keepcost")]
        mallinfo2.restype = MallInfo2

        def in_use():
            info = mallinfo2()
            return info.uordblks + info.hblkhd  # chunks in use, and those mapped on their own
        return in_use
    page = os.sysconf("SC_PAGE_SIZE")

    def resident():
        with open("/proc/self/statm", "rb") as f:
            return int(f.read().split()[1]) * page
    return resident


heap_in_use = _heap_in_use()


class _PlainCosts:
    def __init__(self):
        self.cpu = time.process_time()
        self.memory = heap_in_use()
        self.why = None
        self.armed = True  # until the side is over: a signal met after that is let go

    def check(self, signum, frame):
        if not self.armed:
            return
        if heap_in_use() - self.memory > PLAIN_MEMORY:
            self.why = f"needed more than {PLAIN_MEMORY >> 20} MiB"
        elif time.process_time() - self.cpu > PLAIN_LIMIT:
            self.why = f"ran past {PLAIN_LIMIT:.0f} s"
        else:
            return
        raise PlainTooCostly


def run_plain(data):
    """The plain side of an input, and None, or None and why it was passed
    over: past PLAIN_LIMIT of processor time or PLAIN_MEMORY. (The timer is
    the profiling one, which counts the kernel's time for the process too:
    under a stream of signals (events.py) that is much of it. libFuzzer's
    -timeout has the real one and SIGALRM.)"""
    costs = _PlainCosts()
    previous = signal.signal(signal.SIGPROF, costs.check)
    signal.setitimer(signal.ITIMER_PROF, PLAIN_FIRST, PLAIN_EVERY)
    try:
        return run_side(data, "plain"), None
    except PlainTooCostly as exc:
        costs.armed = False  # first, before any call: the handler can run at one
        release(exc)  # what the side's frames hold goes now, not with the next batch's collection
        del exc
        return None, costs.why
    finally:
        costs.armed = False  # (as above)
        signal.setitimer(signal.ITIMER_PROF, 0)
        signal.signal(signal.SIGPROF, previous if previous is not None else signal.SIG_DFL)


def run_pair(data, watchdog=False):
    """Runs one input on both sides, plain first, and compares them. Returns
    weak references to the objects both sides made.

    With `watchdog`, a process that spends longer than the slow limit in the
    module's side is stopped by faulthandler (which prints where it was): a
    member stuck in native code never comes back to be timed."""
    plain, why = run_plain(data)
    if plain is None:
        print(f"the plain rendering {why}: input passed over", file=sys.stderr, flush=True)
        gc.collect()  # (and the side's cycles: the next input starts from what this one began with)
        return {}
    if watchdog:
        limit = slow_limit(plain.elapsed)
        print(f"plain: {plain.elapsed:.3f} s; the module's side is stopped past {limit + 1:.1f} s "
              f"(a traceback headed Timeout below: the module was the slow side)", file=sys.stderr, flush=True)
        faulthandler.dump_traceback_later(limit + 1, exit=True)
    try:
        module = run_side(data, "module")
    finally:
        if watchdog:
            faulthandler.cancel_dump_traceback_later()
    if plain.log != module.log and not plain_went_no_deeper(plain.log, module.log):
        raise Difference(report(plain, module))
    if module.elapsed > slow_limit(plain.elapsed):
        # Once more, to tell a slow member from a pause of the machine.
        again_plain = run_side(data, "plain").elapsed
        again = run_side(data, "module").elapsed
        if again > slow_limit(again_plain):
            raise SlowModule(f"the module took {module.elapsed:.3f} s and {again:.3f} s, the plain rendering "
                             f"{plain.elapsed:.3f} s and {again_plain:.3f} s (limit: {SLOW_FACTOR} times, "
                             f"and {SLOW_FLOOR} s)")
    return {"plain": plain.tracked, "module": module.tracked}


def run_one(data, side=None, watchdog=False):
    """Runs one input, on both sides or on one; returns weak references to
    the objects it made, by side."""
    if side is None:
        return run_pair(data, watchdog)
    run = run_side(data, side)
    print(f"{side}: {run.elapsed:.3f} s", file=sys.stderr)
    return {side: run.tracked}


def collect():
    """Full collections until one finds nothing: garbage held by an object
    the collector cannot see into (a NumPy object array) is only found by
    the next one. A full collection also empties CPython's free lists.

    typing's own caches go first: the module's start-up evaluates
    Union[list, np.ndarray] and Tuple[np.ndarray, float, float], and typing
    keeps every such subscription, with whatever an input bound as
    np.ndarray, as plain Python code evaluating them would."""
    for clear in typing._cleanups:
        clear()
    for _ in range(8):
        if not gc.collect():
            break


def check_dead(tracked):
    """After a full collection, every object an input made must be gone."""
    for side, refs in tracked.items():
        alive = [ref() for ref in refs if ref() is not None]
        if alive:
            count, first = len(alive), alive[0]
            del alive
            raise LeakError(f"{count} objects outlived their input on the {side} side, "
                            f"first {desc(first)}{named(first)}; {holders(first)}")


def named(obj):
    """A function's qualified name, in brackets, when it is a plain str."""
    if not isinstance(obj, (types.FunctionType, NATIVE)):
        return ""
    qualname = object.__getattribute__(obj, "__qualname__")
    return f" ({qualname})" if type(qualname) is str else ""


NATIVE = type(Kestrava1.format_extrinsic_yaml)  # the module's functions


def holders(obj):
    """What holds an object that should be gone: the containers the collector
    sees refer to it, and how many of its references none of them accounts
    for (a reference the module took and never gave back shows there)."""
    seen = [r for r in gc.get_referrers(obj) if not isinstance(r, types.FrameType)]
    held = 0
    for r in seen:
        for x in gc.get_referents(r):
            held += x is obj
    # (less the references of `obj` here, of the caller's `first` and of getrefcount's argument)
    unseen = sys.getrefcount(obj) - 3 - held
    shown = ", ".join(desc(r) for r in seen[:6]) + (", ..." if len(seen) > 6 else "")
    return f"held by {len(seen)} containers the collector sees ({shown or 'none'}), and {unseen} references more"

