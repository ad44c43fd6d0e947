"""Limits: absurd sizes, views that claim more elements than memory holds and
an allocation that fails anywhere in a call fail cleanly, and deep recursion
through the members ends in RecursionError, never in a crash; members calling
members give back the recursion budget they take, and still nest in a thread
with a small stack."""

import threading

import textwrap

import numpy as np
import pytest

from support import (
    ABSURD,
    AXIS,
    NAMESPACES,
    ORIGINAL_CLASSES,
    SIDES,
    H,
    Q,
    R,
    T,
    assert_same_in_child,
    bind,
    both,
    child_output,
    deeply_nested,
    printing_result,
    run_child,
)

# ---------------------------------------------------------------------------
# Absurd sizes: the same exception as the plain rendering, never a crash.
# Each of these fails at once in both (the allocation is refused or the
# format specification is rejected); none really allocates.

ABSURD_CASES = []
for _big in ABSURD:
    ABSURD_CASES += [
        ("format_value", (3, 6, _big)),
        ("format_value", (1.5, 6, _big)),
        ("format_value", (-1e-12, 6, _big)),
        ("format_value", (1.5, _big, 15)),
        ("format_value", (1e-12, _big, 15)),
        ("format_value", (np.float32(0.5), _big, 3)),
        ("format_list", ([1, 1.5], _big, 15)),
        ("format_list", ([1, 1.5], 6, _big)),
        ("format_list", (np.array([2.5, 1e-12]), _big, 15)),
        ("format_list", (np.array([2.5]), 6, _big)),
        ("format_list", (np.array([7], dtype=np.int16), 6, _big)),
        ("format_matrix", ([[1.5]], 6, 15, _big)),
        ("format_matrix", (np.eye(2), 6, 15, _big)),
        ("format_matrix", (np.eye(2), _big, 15, 2)),
        ("format_matrix", ([], 6, 15, _big)),
        ("format_rotation_matrix", (R, T, False, 6, 15, _big)),
        ("format_rotation_matrix", (R, T, True, _big, 15, 2)),
        ("format_quaternion", (Q, T, True, 6, 15, _big)),
        ("format_standard_euler", (T, T, True, 6, _big, 2)),
        ("format_ostrel_euler", ([1.5], [2], False, _big, 15, 0)),
        ("format_homogeneous_matrix", (H, True, 6, 15, _big)),
        ("format_homogeneous_matrix", ([[1.25]], False, _big, 15, 2)),
        ("format_axis_angle", (*AXIS, T, False, 6, _big, 2)),
        ("format_axis_angle", (*AXIS, T, True, 6, 15, _big)),
        ("format_extrinsic_yaml", (None, Q, None, None, None, None, T, "type2", True, _big)),
        ("format_extrinsic_yaml", (R, None, None, None, None, None, T, "type1", True, 6, 15, _big)),
        ("format_extrinsic_yaml", (None, None, None, None, None, AXIS, T, "type6", True, 6, _big)),
    ]


@pytest.mark.parametrize(("member", "args"), ABSURD_CASES, ids=lambda v: v if isinstance(v, str) else None)
def test_absurd_sizes(member, args):
    got, expected = both(member, lambda side: (args, {}))
    assert got == expected


# Read-only views that claim far more elements than memory holds; run in a
# child process, so that a crash shows as a failed test.
HUGE_VIEWS = {
    "broadcast_list_2_62": """
        result = outcome(mod.YAMLFormatter.format_list, np.broadcast_to(np.int8(1), (2**62,)))
    """,
    "broadcast_list_2_60_bool": """
        result = outcome(mod.YAMLFormatter.format_list, np.broadcast_to(np.bool_(True), (2**60,)))
    """,
    "broadcast_list_2_40_bool": """
        result = outcome(mod.YAMLFormatter.format_list, np.broadcast_to(np.bool_(True), (2**40,)))
    """,
    "broadcast_matrix_2_62": """
        result = outcome(mod.YAMLFormatter.format_matrix, np.broadcast_to(np.uint8(1), (2**40, 2**22)))
    """,
    "broadcast_block_2_62": """
        result = outcome(mod.YAMLFormatter.format_homogeneous_matrix, np.broadcast_to(np.int8(1), (2**40, 2**22)))
    """,
    # No elements, but tolist() must still make every row list: it fails at
    # once, before a line is written (so the child never grows large).
    "rows_of_zero_width_2_40": """
        result = outcome(mod.YAMLFormatter.format_matrix, np.empty((2**40, 0))), small_so_far()
    """,
    "rows_of_zero_width_block_2_40": """
        result = outcome(mod.format_extrinsic_yaml, homogeneous_matrix=np.empty((2**40, 0), dtype=np.int32),
                         format_type="type5"), small_so_far()
    """,
    "rows_of_zero_width_list_2_40": """
        result = outcome(mod.YAMLFormatter.format_list, np.zeros((2**40, 0), dtype=bool)), small_so_far()
    """,
    "rows_of_one_2_33": """
        result = outcome(mod.YAMLFormatter.format_matrix, np.broadcast_to(np.float32(1), (2**33, 1)))
    """,
    # Address space left for 24 bytes an element: room for the text, and for
    # the slots of the lists tolist() makes, but not for their floats too.
    "elements_beyond_a_memory_limit": """
        import os
        values = np.full(2**22, 0.5)
        def limited(call, array):
            if "libasan" in os.environ.get("LD_PRELOAD", ""):
                return "no limit under AddressSanitizer"
            with open("/proc/self/statm") as statm:
                used = int(statm.read().split()[0]) * resource.getpagesize()
            soft, hard = resource.getrlimit(resource.RLIMIT_AS)
            resource.setrlimit(resource.RLIMIT_AS, (used + 24 * array.size, hard))
            try:
                got = outcome(call, array)
            finally:
                resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
            return got[:2] + (got[2][:20],)
        result = [limited(YF.format_list, values), limited(YF.format_matrix, values.reshape(-1, 2))]
    """,
}


# Whether the child's memory never passed 1 GiB.
SMALL_SO_FAR = """
def small_so_far():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss < 2**20
"""


@pytest.mark.parametrize("scenario", sorted(HUGE_VIEWS))
def test_huge_view_fails_as_plain_python_does(scenario):
    assert_same_in_child(SMALL_SO_FAR + textwrap.dedent(HUGE_VIEWS[scenario]))


# Each of the first allocations of a call made to fail, one at a time (with
# the host's own test hook): the call raises MemoryError, never another error,
# or gives its text when it needed no more room than it had.
FAILED_ALLOCATION_CALLS = {
    "padded-float": ("format_value", (1.5, 6, 4000)),
    "list": ("format_list", ([1.5, 2, "x"] * 100,)),
    "array-matrix": ("format_matrix", (np.eye(30),)),
    "block": ("format_rotation_matrix", (R, T)),
    "texts-beyond-ascii": ("format_list", ([1.5, "é" * 3000, "外" * 1000, "\U0001F916" * 500],)),
}


@pytest.mark.parametrize("case", list(FAILED_ALLOCATION_CALLS))
def test_failed_allocation_raises_memory_error(case):
    testcapi = pytest.importorskip("_testcapi")
    member, args = FAILED_ALLOCATION_CALLS[case]
    func = SIDES["module"][member]
    text = func(*args)
    failed = 0
    for start in range(40):
        testcapi.set_nomemory(start, start + 1)
        try:
            got = func(*args)
        except MemoryError:
            got = MemoryError
        finally:
            testcapi.remove_mem_hooks()
        assert got in (MemoryError, text)
        failed += got is MemoryError
    assert failed


# ---------------------------------------------------------------------------
# Deep recursion: members that reach themselves again through the late-bound
# class end in RecursionError, as the same plain-Python calls do.


def recursing_class(side):
    """A subclass of the side's class whose format_value formats a nested list
    through the late-bound format_list again."""
    base = ORIGINAL_CLASSES[side]

    class Deep(base):
        @staticmethod
        def format_value(value, precision=6, width=15):
            if isinstance(value, list):
                return NAMESPACES[side].YAMLFormatter.format_list(value, precision, width)
            return base.format_value(value, precision, width)

    return Deep


def nested_list_through_override(depth):
    """The `make` of both(): format_list of `depth` nested lists, each level
    formatted through the rebound class's format_value."""

    def make(side):
        bind(side, "YAMLFormatter", recursing_class(side))
        return (deeply_nested(depth),), {}

    return make


def test_recursion_through_an_override_ends_in_recursion_error():
    """A format_value that formats nested lists through format_list again."""
    got, expected = both("format_list", nested_list_through_override(5000))
    assert got == expected
    assert got[:2] == ("raise", RecursionError)


# The same through the module's own namespace, with the recursion limit raised
# far above what the stack can hold.
RAISED_RECURSION_LIMIT = """
        sys.setrecursionlimit(1_000_000)
        base = mod.YAMLFormatter
        class Deep(base):
            @staticmethod
            def format_value(value, precision=6, width=15):
                if isinstance(value, list):
                    return mod.YAMLFormatter.format_list(value, precision, width)
                return base.format_value(value, precision, width)
        mod.YAMLFormatter = Deep
        v = [1.5]
        for _ in range(100_000):
            v = [v]
        got = outcome(base.format_list, v)
        # Deep recursion through a native member may stop earlier than pure
        # Python code does; it must stop with RecursionError, not a crash.
        result = "recursion" if got[:2] == ("raise", "RecursionError") else got[:2]
"""


def test_raised_recursion_limit_never_crashes():
    rc, out, err = run_child(printing_result(RAISED_RECURSION_LIMIT), "Kestrava1")
    assert rc == 0, err
    assert out.strip() in ("'recursion'", "('ok', 'str')"), err


DEEP = """
import sys, types
import Kestrava1
cls = Kestrava1.YAMLFormatter
nested = []
for _ in range(100_000):
    nested = [nested]
Kestrava1.YAMLFormatter = types.SimpleNamespace(format_value=cls.{value}, format_list=cls.{row})
try:
    cls.{call}(nested)
except RecursionError:
    print("RecursionError")
"""


@pytest.mark.parametrize(
    ("value", "row", "call"),
    [("format_list", "format_list", "format_list"), ("format_value", "format_matrix", "format_matrix")],
    ids=["items-through-format_list", "rows-through-format_matrix"],
)
def test_deep_recursion_through_members_raises_recursion_error(value, row, call):
    # Members calling members through the rebound name on a deeply nested list:
    # the host's recursion limit ends it, as it ends the same plain-Python calls.
    code = DEEP.format(value=value, row=row, call=call)
    status, out, err = run_child(code)
    assert (status, out.strip()) == (0, "RecursionError"), err[-2000:]


DEEP_IN_THREADS = """
import sys, threading, types
import Kestrava1
sys.setrecursionlimit(1_000_000)
cls = Kestrava1.YAMLFormatter
nested = []
for _ in range(100_000):
    nested = [nested]
Kestrava1.YAMLFormatter = types.SimpleNamespace(format_value=cls.format_list, format_list=cls.format_list)
results = []
def run():
    try:
        cls.format_list(nested)
        results.append("ok")
    except RecursionError:
        results.append("RecursionError")
for size in (256 << 10, 1 << 20, 256 << 10, 0):
    threading.stack_size(size)
    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
run()
print(" ".join(results))
"""


def test_deep_recursion_in_threads_of_every_stack_size_raises_recursion_error():
    # Each thread, in turn, has its own stack: a deep native recursion stops
    # short of the end of the stack it runs on, whichever thread ran before.
    status, out, err = run_child(DEEP_IN_THREADS)
    assert (status, out.split()) == (0, ["RecursionError"] * 5), err[-2000:]


# ---------------------------------------------------------------------------
# The recursion budget: a member called from another member counts one level
# of the host's recursion limit while it runs, and gives it back.


# Run in a child process: a budget that leaks ends every later call in
# RecursionError, the test runner's own included.
BUDGET_AFTER_MANY_CALLS = """
    def failing_repr_depth():
        # the least nesting of lists whose repr raises RecursionError
        def fails(depth):
            nested = []
            for _ in range(depth):
                nested = [nested]
            try:
                repr(nested)
            except RecursionError:
                return True
            return False
        low, high = 0, 64
        while not fails(high):
            low, high = high, high * 2
        while high - low > 1:
            middle = (low + high) // 2
            low, high = (low, middle) if fails(middle) else (middle, high)
        return high

    extrinsic = mod.format_extrinsic_yaml
    axis = (numpy.array([0.0, 0.0, 1.0]), 0.5, 28.6)
    calls = [
        # each runs its block as a member called from a member
        lambda: extrinsic(quaternion=[0.5], translation=[1.0], format_type="type2"),
        lambda: extrinsic(axis_angle=axis, translation=[1.0], format_type="type6"),
        # ... which fails inside the block
        lambda: outcome(extrinsic, quaternion=5, translation=[1.0], format_type="type2"),
        lambda: YF.format_matrix([[1.5, 2]]),
    ]
    before = failing_repr_depth()
    for i in range(200_000):
        calls[i % len(calls)]()
    print(before, failing_repr_depth())
"""


def test_many_calls_leave_the_recursion_budget_as_it_was():
    before, after = child_output(BUDGET_AFTER_MANY_CALLS).split()
    assert after == before


# ---------------------------------------------------------------------------
# Members calling members in a thread with a small stack: room for the host's
# own calls is kept, but not so much that a moderate nesting fails.


def in_thread_with_small_stack(func):
    """func() run in a thread whose stack is 256 KiB."""
    results = []
    previous = threading.stack_size(256 * 1024)
    try:
        thread = threading.Thread(target=lambda: results.append(func()))
        thread.start()
    finally:
        threading.stack_size(previous)
    thread.join()
    return results[0]


@pytest.mark.parametrize(
    ("member", "make"),
    [
        ("format_extrinsic_yaml", lambda side: ((), {"axis_angle": AXIS, "translation": T, "format_type": "type6"})),
        ("format_list", nested_list_through_override(2)),
        ("format_list", nested_list_through_override(30)),
        pytest.param(
            "format_list",
            nested_list_through_override(150),
            marks=pytest.mark.xfail(
                strict=True, reason="a native level takes more stack than a Python frame: it gives up far sooner"
            ),
        ),
    ],
    ids=["block", "nested-2", "nested-30", "nested-150"],
)
def test_nested_members_in_a_thread_with_a_small_stack(member, make):
    got, expected = in_thread_with_small_stack(lambda: both(member, make))
    assert expected[0] == "ok"
    assert got == expected
