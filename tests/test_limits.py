"""Limits: absurd sizes and views that claim more elements than memory holds
fail cleanly, and deep recursion through the members ends in RecursionError,
never in a crash."""

import textwrap

import numpy as np
import pytest

from support import (
    ABSURD,
    AXIS,
    NAMESPACES,
    ORIGINAL_CLASSES,
    H,
    Q,
    R,
    T,
    assert_same_in_child,
    bind,
    both,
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
}


# Whether the child's memory never passed 1 GiB.
SMALL_SO_FAR = """
def small_so_far():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss < 2**20
"""


@pytest.mark.parametrize("scenario", sorted(HUGE_VIEWS))
def test_huge_view_fails_as_plain_python_does(scenario):
    assert_same_in_child(SMALL_SO_FAR + textwrap.dedent(HUGE_VIEWS[scenario]))


# ---------------------------------------------------------------------------
# Deep recursion: members that reach themselves again through the late-bound
# class end in RecursionError, as the same plain-Python calls do.


def test_recursion_through_an_override_ends_in_recursion_error():
    """A format_value that formats nested lists through format_list again."""

    def make(side):
        base = ORIGINAL_CLASSES[side]

        class Deep(base):
            @staticmethod
            def format_value(value, precision=6, width=15):
                if isinstance(value, list):
                    return NAMESPACES[side].YAMLFormatter.format_list(value, precision, width)
                return base.format_value(value, precision, width)

        bind(side, "YAMLFormatter", Deep)
        return (deeply_nested(5000),), {}

    got, expected = both("format_list", make)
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
