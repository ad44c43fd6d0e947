"""The conditions of the fast paths. The module skips steps of the plain
rendering (bench/plain.py) only where skipping them cannot be seen: a run of
exact floats written without a call per item, a block method remembered
without making the per-call instance, a member remembered instead of looked up.
Each case here lies just outside one such condition, where the plain steps
must be taken, and must give what the plain rendering gives: the same text or
exception, and the same caller code run in the same order."""

import abc
import importlib.util
import math
import os
import signal
import types

import numpy as np
import pytest

import Kestrava1
from support import (
    AXIS,
    NAMESPACES,
    ORIGINAL_CLASSES,
    SIDES,
    H,
    Q,
    R,
    T,
    UNDER_ASAN,
    bind,
    both,
    builtin_numpy,
    child_output,
    names_restored,
    outcome,
    override_class,
    plain,
    swapped_numpy,
)

# ---------------------------------------------------------------------------
# Runs of exact floats: a float subclass with its own text ends the run.


class OwnText(float):
    """A float whose __format__ marks its text."""

    def __format__(self, format_spec):
        return "<" + float.__format__(self, format_spec) + ">"


FLOAT_SUBCLASS_AMID_FLOATS = {
    "middle": ("format_list", ([1.0, OwnText(2.0), 3.0],)),
    "first": ("format_list", ([OwnText(-0.5), 1.5, 2.5],)),
    "last": ("format_list", ([1.5, 2.5, OwnText(-0.0)],)),
    "tuple": ("format_list", ((0.25, OwnText(1e-12), 0.5),)),
    "after-a-chunk": ("format_list", ([0.5] * 70 + [OwnText(7.0)] + [0.25] * 3,)),
    "precision-0": ("format_list", ([1.25, OwnText(2.75), 3.5], 0)),
    "precision-15": ("format_list", ([1.25, OwnText(2.75), 3.5], 15)),
    "matrix-rows": ("format_matrix", ([[1.0, OwnText(2.0)], (OwnText(3.0), 4.0)],)),
    "block": ("format_quaternion", ([0.5, OwnText(0.25), 1.0], [OwnText(1.0), 2.0])),
}


@pytest.mark.parametrize("case", list(FLOAT_SUBCLASS_AMID_FLOATS))
def test_float_subclass_amid_exact_floats_keeps_its_own_text(case):
    member, args = FLOAT_SUBCLASS_AMID_FLOATS[case]
    got, expected = both(member, lambda side: (args, {}))
    assert got == expected
    assert "<" in got[2]


# ---------------------------------------------------------------------------
# Short lists and matrices of exact floats, written in one piece where the
# list, value and matrix members are the module's own: a list field of a
# block, a value field, a block's matrix, format_list and format_matrix. Each
# case lies just outside one condition, where the plain steps must be taken.


class OwnIter(list):
    """A list whose iteration gives every item doubled."""

    def __iter__(self):
        return iter([2 * v for v in list.__iter__(self)])


class OwnIterTuple(tuple):
    """A tuple whose iteration gives every item doubled."""

    def __iter__(self):
        return iter([2 * v for v in tuple.__iter__(self)])


class OwnFormat(int):
    """An int whose text, and whose sum with 2, are its own."""

    def __format__(self, format_spec):
        return "3"

    def __add__(self, other):
        return OwnFormat(int(self) + other + 1)


class MarkedText(str):
    def __format__(self, format_spec):
        return "|" + str.__format__(self, format_spec)


class OwnIndent:
    """An indent whose spaces are a str subclass with its own text."""

    def __rmul__(self, other):
        return MarkedText(other * 2)


def _members_overridden(base, names):
    """A subclass of `base` whose named members mark the text they give."""
    namespace = {}
    for name in names:
        inherited = getattr(base, name)
        namespace[name] = staticmethod(lambda *args, _f=inherited: "~" + _f(*args))
    return type("Marked", (base,), namespace)


SHORT_SEQUENCE_CASES = {
    # (member, arguments, names overridden on a subclass bound as YAMLFormatter)
    "list-field-own-iteration": ("format_quaternion", ([0.5, 0.25], OwnIter([1.0, 2.0])), ()),
    "list-field-float-subclass": ("format_quaternion", ([0.5, OwnText(0.25)], [1.0]), ()),
    "list-field-precision-subclass": ("format_quaternion", ([0.5, 0.25], [1.0], True, OwnFormat(2)), ()),
    "list-field-precision-16": ("format_quaternion", ([0.1, 1 / 3], [1.0], True, 16), ()),
    "list-field-int": ("format_quaternion", ([0.5, 7, True], (1.0,)), ()),
    "list-field-format-list": ("format_quaternion", ([0.5, 0.25], [1.0]), ("format_list",)),
    "list-field-format-value": ("format_quaternion", ([0.5, 0.25], [1.0]), ("format_value",)),
    "value-field-float-subclass": ("format_axis_angle", ([0.0, 1.0], OwnText(0.5), 28.6, [1.0]), ()),
    "value-field-format-value": ("format_axis_angle", ([0.0, 1.0], 0.5, 28.6, [1.0]), ("format_value",)),
    "matrix-own-iteration-row": ("format_rotation_matrix", ([[1.0, 0.5], OwnIter([2.0])], [1.0]), ()),
    "matrix-own-iteration": ("format_rotation_matrix", (OwnIter([[1.0, 0.5], [2.0]]), [1.0]), ()),
    "matrix-float-subclass": ("format_rotation_matrix", (((1.0, OwnText(0.5)), (2.0,)), [1.0]), ()),
    "matrix-precision-16": ("format_rotation_matrix", ([[0.1, 1 / 3]], [1.0], True, 16), ()),
    "matrix-indent-subclass": ("format_homogeneous_matrix", ([[1.0, 0.5]], True, 6, 15, OwnFormat(1)), ()),
    "matrix-indent-negative": ("format_homogeneous_matrix", ([[1.0, 0.5], []], True, 6, 15, -5), ()),
    "matrix-indent-bool": ("format_homogeneous_matrix", ([[1.0, 0.5]], False, 6, 15, True), ()),
    "matrix-format-matrix": ("format_rotation_matrix", ([[1.0, 0.5]], [1.0]), ("format_matrix",)),
    "matrix-format-list": ("format_rotation_matrix", ([[1.0, 0.5]], [1.0]), ("format_list",)),
    "matrix-format-value": ("format_rotation_matrix", ([[1.0, 0.5]], [1.0]), ("format_value",)),
    "format-list-format-value": ("format_list", ([0.5, 0.25],), ("format_value",)),
    "format-list-float-subclass": ("format_list", ((0.5, OwnText(0.25)),), ()),
    "format-matrix-format-list": ("format_matrix", ([[0.5], (0.25, 1.5)],), ("format_list",)),
    "format-matrix-indent-subclass": ("format_matrix", ([[0.5]], 6, 15, OwnFormat(1)), ()),
    "format-matrix-empty-rows": ("format_matrix", ([[], ()], 6, 15, 3), ()),
    "array-format-list": ("format_matrix", (np.eye(2),), ("format_list",)),
    "array-format-value": ("format_matrix", (np.eye(2),), ("format_value",)),
    "array-precision-subclass": ("format_matrix", (np.eye(2), OwnFormat(2)), ()),
    "array-indent-own-text": ("format_matrix", (np.eye(2), 6, 15, OwnIndent()), ()),
    "array-ints": ("format_matrix", (np.arange(4).reshape(2, 2),), ("format_value",)),
    "array-block": ("format_homogeneous_matrix", (np.eye(4),), ("format_list",)),
    # A whole block written in one piece: its options, every number of it,
    # its indent and the members it would call.
    "block-width-subclass": ("format_quaternion", ([0.5, 0.25], [1.0], True, 6, OwnFormat(15)), ()),
    "block-width-beyond-native": ("format_quaternion", ([0.5, 0.25], [1.0], True, 6, 5000), ()),
    "block-tuple-own-iteration": ("format_quaternion", (OwnIterTuple((0.5, 0.25)), (1.0,)), ()),
    "block-matrix-tuple-row-own-iteration": ("format_rotation_matrix", ([OwnIterTuple((0.5,))], [1.0]), ()),
    "block-matrix-tuple-own-iteration": ("format_rotation_matrix", (OwnIterTuple(((0.5,), (1.0,))), [1.0]), ()),
    "block-list-complex": ("format_quaternion", ([1.5 + 2j], [2.5 - 1j]), ()),
    "block-value-complex": ("format_axis_angle", ([0.5], 1.5 + 2j, 3 - 1j, [1.0]), ()),
    "block-list-65-items": ("format_quaternion", ([0.5] * 65, [1.0]), ()),
    "block-value-int": ("format_axis_angle", ([0.0, 1.0], 0.5, 45, [1.0]), ()),
    "block-value-format-list": ("format_axis_angle", ([0.0, 1.0], 0.5, 28.6, [1.0]), ("format_list",)),
    "block-matrix-65-rows": ("format_homogeneous_matrix", ([[0.5, 1.0]] * 65,), ()),
    "block-indent-own-text": ("format_quaternion", ([0.5], [1.0], True, 6, 15, OwnIndent()), ()),
    "block-indent-subclass": ("format_axis_angle", ([0.5], 0.5, 1.5, [1.0], False, 6, 15, OwnFormat(1)), ()),
    "block-indent-minus-one": ("format_rotation_matrix", ([[1.0, 0.5]], [1.0], True, 6, 15, -1), ()),
    "block-indent-64": ("format_rotation_matrix", ([[1.0, 0.5]], [1.0], True, 6, 15, 64), ()),
    "block-indent-65": ("format_rotation_matrix", ([[1.0, 0.5]], [1.0], True, 6, 15, 65), ()),
    # One past a piece, with texts that fill far more than the room of a piece
    # not counted: the block twin must decline them.
    "block-array-65-items": ("format_quaternion", (np.full(65, -1 / 3), [1.0], True, 15), ()),
    "block-array-65-rows": ("format_homogeneous_matrix", (np.full((65, 64), -1 / 3), True, 15, 15, 64), ()),
    "block-array-65-columns": ("format_homogeneous_matrix", (np.full((64, 65), -1 / 3), True, 15, 15, 64), ()),
    "block-array-of-rows-as-a-list": ("format_quaternion", (np.eye(2), [1.0]), ()),
    "block-array-3d": ("format_rotation_matrix", (np.ones((2, 2, 1)), [1.0]), ()),
    "block-array-complex": ("format_quaternion", (np.array([1 + 2j, 0.5]), [1.0]), ()),
    "block-array-big-endian": ("format_quaternion", (np.array([0.5, 1.5], dtype=">f8"), [1.0]), ()),
    "block-array-float16": ("format_quaternion", (np.array([0.5, 1.5], dtype=np.float16), [1.0]), ()),
    "block-array-subclass": ("format_rotation_matrix", (np.eye(2).view(np.matrix), [1.0]), ()),
    "block-array-list-of-arrays": ("format_rotation_matrix", ([np.ones(2), np.zeros(2)], [1.0]), ()),
    "block-array-format-list": ("format_quaternion", (np.ones(4), np.zeros(3)), ("format_list",)),
    "block-array-format-matrix": ("format_rotation_matrix", (np.eye(3), np.zeros(3)), ("format_matrix",)),
}


@pytest.mark.parametrize("case", list(SHORT_SEQUENCE_CASES))
def test_short_sequence_outside_a_condition_takes_the_plain_steps(case):
    member, args, overridden = SHORT_SEQUENCE_CASES[case]

    def make(side):
        if overridden:
            bind(side, "YAMLFormatter", _members_overridden(ORIGINAL_CLASSES[side], overridden))
        return args, {}

    got, expected = both(member, make)
    assert got == expected
    assert got[0] == "ok"


# Blocks the whole-block twin takes, at its edges: each gives the plain text.
WHOLE_BLOCK_CASES = {
    "zeros": ("format_axis_angle", ([-0.0, 0.0], -0.0, 0.0, (0.0, -0.0))),
    "no-comment": ("format_quaternion", ([0.5, -1.25], [1.0], False)),
    "comment-by-truth": ("format_quaternion", ([0.5], [1.0], "yes", 6, 15, 0)),
    "empty-lists": ("format_standard_euler", ([], ())),
    "empty-matrix": ("format_rotation_matrix", ([], [1.0])),
    "empty-matrix-last": ("format_homogeneous_matrix", ((),)),
    "empty-rows": ("format_homogeneous_matrix", ([[], [0.5]], True, 6, 15, 0)),
    # 64 rows with no number to leave room over, each under 66 spaces: the
    # room reserved is the text's own, past the writer's inline buffer.
    "empty-rows-deep": ("format_homogeneous_matrix", ([[]] * 64, True, 6, 15, 64)),
    "tuples": ("format_rotation_matrix", (((0.5, 1.0), (2.0, -3.5)), (1.0, 2.0, 3.0))),
    "indent-bool": ("format_ostrel_euler", ([0.5], [1.0], True, 6, 15, True)),
    "precision-0": ("format_rotation_matrix", ([[0.5, 1.5, 2.5, -0.5]], [1 / 3], True, 0)),
    "precision-15": ("format_axis_angle", ([1 / 3], 2 / 3, 0.1, [1e-10], True, 15)),
    "a-4x4": ("format_homogeneous_matrix", ([[1 / 3 + i + j for j in range(4)] for i in range(4)],)),
    # Numbers the short digits do not take (tiny, huge, not finite): the twin
    # writes them with the exact digits, in room for any number text.
    "long-texts-list-tiny": ("format_quaternion", ([0.5, 1e-11], [1.0])),
    "long-texts-list-large": ("format_quaternion", ([0.5, 0.25], [4503599627.370497])),
    "long-texts-list-nan-inf": ("format_standard_euler", ([float("nan"), float("-inf")], [1.0])),
    "long-texts-value-tiny": ("format_axis_angle", ([0.0, 1.0], 1e-12, 0.5, [1.0])),
    "long-texts-value-large": ("format_axis_angle", ([0.0, 1.0], 0.5, 1e300, [1.0])),
    "long-texts-values-both-outside": ("format_axis_angle", ([0.0], 1e-12, 1e300, [1.0])),
    "long-texts-matrix-row-tiny": ("format_rotation_matrix", ([[0.5], [1e-11]], [1.0])),
    "long-texts-every-field": ("format_axis_angle", ([1e300, float("inf")], -1e-300, float("nan"), [5e-324, -1e-11],
                                                     True, 15)),
    # NumPy's own arrays of the plain numeric dtypes, read in place: every kind
    # of element, layouts other than one row after another, no rows, no
    # columns, the longest texts and the largest piece at the deepest indent.
    "array-rotation": ("format_rotation_matrix", (np.eye(3), np.array([0.1, -0.2, 0.3]))),
    "array-homogeneous": ("format_homogeneous_matrix", (np.arange(16.0).reshape(4, 4) / 7,)),
    "array-float32": ("format_quaternion", (np.array([0.1, -0.5, 1 / 3, 1.0], dtype=np.float32), [1.0])),
    "array-ints": ("format_quaternion", (np.array([-128, 0, 7, 127], dtype=np.int8), np.arange(3, dtype=np.int64))),
    "array-int-extremes": ("format_standard_euler", (np.array([-(2**63), 2**63 - 1], dtype=np.int64),
                                                     np.array([2**64 - 1, 0], dtype=np.uint64))),
    "array-bools": ("format_axis_angle", (np.array([True, False]), 0.5, 1.5, np.array([False]))),
    "array-int-matrix": ("format_rotation_matrix", (np.array([[1, 0], [0, -1]], dtype=np.int16), (1.0,))),
    "array-bool-matrix": ("format_homogeneous_matrix", (np.eye(2, dtype=bool), True, 3, 15, 0)),
    "array-strided": ("format_rotation_matrix", (np.arange(24.0).reshape(4, 6)[::2, ::-3], np.arange(6.0)[::2])),
    "array-column-order": ("format_homogeneous_matrix", (np.asfortranarray(np.arange(6.0).reshape(2, 3) / 3),)),
    "array-empty": ("format_ostrel_euler", (np.array([]), np.empty(0, dtype=np.int32))),
    "array-no-rows": ("format_rotation_matrix", (np.empty((0, 3)), [1.0])),
    "array-no-columns": ("format_homogeneous_matrix", (np.empty((3, 0)),)),
    "array-long-texts": ("format_axis_angle", (np.array([1e300, np.nan, -np.inf, 1e-12]), 0.5, 1.5,
                                               np.array([5e-324, -0.0]), True, 15)),
    "array-mixed-with-lists": ("format_rotation_matrix", ([[0.5, 1.0]], np.array([1.0, 2.0]), False, 2, 15, 3)),
    "array-largest-piece": ("format_homogeneous_matrix", (np.full((64, 64), -1 / 3), True, 15, 15, 64)),
    # The longest text of each kind of element in the largest piece, and pieces
    # of one element: the room counted for each is all the text has.
    "array-largest-float32-piece": ("format_homogeneous_matrix",
                                    (np.full((64, 64), -1 / 3, dtype=np.float32), True, 15, 15, 64)),
    "array-largest-int-piece": ("format_homogeneous_matrix",
                                (np.full((64, 64), -(2**63), dtype=np.int64), True, 6, 15, 64)),
    "array-largest-bool-piece": ("format_homogeneous_matrix", (np.ones((64, 64), dtype=bool), True, 6, 15, 64)),
    "array-one-element-pieces": ("format_quaternion", (np.array([-1 / 3]), np.array([-2 / 3]), False, 15, 15, 0)),
    # A full piece of the longest texts, at the deepest indent.
    "long-texts-matrix": ("format_homogeneous_matrix", ([[-1.7e308, -0.0], [float("-inf"), 1e-12]] * 32, True, 15, 15, 64)),
}


@pytest.mark.parametrize("case", list(WHOLE_BLOCK_CASES))
def test_whole_block_at_the_edges_of_its_twin(case):
    member, args = WHOLE_BLOCK_CASES[case]
    got, expected = both(member, lambda side: (args, {}))
    assert got == expected
    assert got[0] == "ok"


@pytest.mark.parametrize("precision", range(16))
def test_whole_block_of_the_longest_short_numbers(precision):
    """The largest magnitudes the short path writes at each precision, both
    signs, in every kind of field of a block."""
    top = math.nextafter(2.0**52 / 10**precision, 0.0)
    values = [-top, top, -math.nextafter(1e-10, 1.0), 1e-10]
    for member, args in [
        ("format_rotation_matrix", ([values, values[::-1]], values, True, precision)),
        ("format_axis_angle", (values, -top, top, values, True, precision)),
    ]:
        got, expected = both(member, lambda side: (args, {}))
        assert got == expected
        assert got[0] == "ok"


@pytest.mark.parametrize("precision", range(1, 16))
def test_whole_block_of_numbers_just_past_the_short_path(precision):
    """The largest numbers the short path writes at one precision less: past
    its reach at this precision, where the exact digits write them."""
    beyond = math.nextafter(2.0**52 / 10 ** (precision - 1), 0.0)
    limit = 2.0**52 / 10**precision  # the first magnitude the short path does not take
    args = ([beyond, -beyond / 3, limit], [beyond / 7, -limit], True, precision)
    got, expected = both("format_quaternion", lambda side: (args, {}))
    assert got == expected
    assert got[0] == "ok"


# A list or matrix too long to be written in one piece is written as the
# plain steps write it: a signal handler that rewrites it mid-call shows.
LONG_SEQUENCE_CASES = {
    "format-list": ("format_list", lambda v: (v,)),
    "list-field": ("format_quaternion", lambda v: ([0.5], v)),
    "matrix-long-row": ("format_rotation_matrix", lambda v: ([[0.5], v], [1.0])),
    "format-matrix-long-row": ("format_matrix", lambda v: ([v],)),
}


@pytest.mark.parametrize("case", list(LONG_SEQUENCE_CASES))
def test_long_list_changed_by_a_signal_handler_mid_call(case):
    member, make_args = LONG_SEQUENCE_CASES[case]
    values = [0.25] * 3_000_000
    ran = []

    def handler(signum, frame):
        values[:] = [9.5] * len(values)
        ran.append(signum)

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.002)
        text = getattr(Kestrava1.YAMLFormatter, member)(*make_args(values))
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert ran, "the handler did not run during the call"
    assert "0.25" in text and "9.5" in text


# Items the run twin does not take (ints), or the items of an iterator, with a
# signal handler that replaces format_value mid-call: the items after it go
# through the replacement, as the plain steps look it up for every item.
FORMAT_VALUE_REPLACED_CASES = {
    "list-of-ints": lambda: [7] * 1_000_000,
    "iterator": lambda: iter([7] * 1_000_000),
}


@pytest.mark.parametrize("case", list(FORMAT_VALUE_REPLACED_CASES))
def test_format_value_replaced_by_a_signal_handler_mid_call_is_used_after_it(case):
    values = FORMAT_VALUE_REPLACED_CASES[case]()
    cls = Kestrava1.YAMLFormatter
    original = vars(cls)["format_value"]
    ran = []

    def handler(signum, frame):
        cls.format_value = staticmethod(lambda value, precision=6, width=15: "X")
        ran.append(signum)

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.002)
        text = cls.format_list(values)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        cls.format_value = original
    assert ran, "the handler did not run during the call"
    items = text[1:-1].split(", ")
    first_x = items.index("X")
    assert 0 < first_x and set(items[:first_x]) == {"7"} and set(items[first_x:]) == {"X"}


class Stop(Exception):
    pass


def test_signal_handler_runs_twice_within_a_long_array_row():
    """A long row of an array is written with looks at the thread's pending
    events on the way: a handler runs twice within one row, and raising ends
    the call."""
    array = np.zeros((1, 3_000_000)) + 0.25
    ran = []

    def handler(signum, frame):
        ran.append(signum)
        if len(ran) == 2:
            raise Stop
        signal.setitimer(signal.ITIMER_REAL, 0.002)

    previous = signal.signal(signal.SIGALRM, handler)
    text = None
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.002)
        with pytest.raises(Stop):
            text = Kestrava1.YAMLFormatter.format_matrix(array)
            signal.setitimer(signal.ITIMER_REAL, 0)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert text is None, "the handler ran only after the call"


def test_indent_text_that_changes_the_array_comes_after_its_reading():
    """An indent whose text runs code: the array is read before it is
    formatted, and format_list is looked up again for every row."""

    def make(side):
        array = np.eye(2)
        marked = _members_overridden(ORIGINAL_CLASSES[side], ("format_list",))

        class Changing(str):
            def __format__(self, format_spec):
                array[:] = 7.0
                bind(side, "YAMLFormatter", marked)
                return str.__format__(self, format_spec)

        class Indent:
            def __rmul__(self, other):
                return Changing(other * 2)

        return (array, 6, 15, Indent()), {}

    got, expected = both("format_matrix", make)
    assert got == expected
    assert got[0] == "ok" and "7" not in got[2] and "~" in got[2]


def test_many_rows_changed_by_a_signal_handler_mid_call():
    rows = [[0.25] for _ in range(1_000_000)]
    ran = []

    def handler(signum, frame):
        rows[:] = [[9.5]] * len(rows)
        ran.append(signum)

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.002)
        texts = [Kestrava1.YAMLFormatter.format_rotation_matrix(rows, [1.0])]
        rows[:] = [[0.25]] * len(rows)
        signal.setitimer(signal.ITIMER_REAL, 0.002)
        texts.append(Kestrava1.YAMLFormatter.format_matrix(rows))
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert len(ran) == 2, "the handler did not run during each call"
    for text in texts:
        assert "0.25" in text and "9.5" in text


# ---------------------------------------------------------------------------
# The block method of format_extrinsic_yaml: looked up on the per-call
# instance, after axis_angle is unpacked, when the unpacking may run code.


def _iter_changes_block(container, side, change):
    cls = ORIGINAL_CLASSES[side]

    class Parts(container):
        def __iter__(self):
            # (Replaced, never deleted: put back, a deleted name would move
            # to the end of the class's dict.)
            if change == "replace":
                cls.format_axis_angle = staticmethod(lambda *args: f"replaced block, {len(args)} arguments")
            else:
                cls.format_axis_angle = None
            return container.__iter__(self)

    return Parts(AXIS)


@pytest.mark.parametrize("format_type", ["type6", "axis_angle"])
@pytest.mark.parametrize("change", ["replace", "none"])
@pytest.mark.parametrize("container", [tuple, list])
def test_axis_angle_subclass_iteration_changing_the_block_method_is_seen(container, change, format_type):
    def make(side):
        parts = _iter_changes_block(container, side, change)
        return (), {"axis_angle": parts, "translation": T, "format_type": format_type}

    got, expected = both("format_extrinsic_yaml", make)
    assert got == expected
    if change == "replace":
        assert got == ("ok", str, "replaced block, 8 arguments")
    else:
        assert got == ("raise", TypeError, "'NoneType' object is not callable")


# ---------------------------------------------------------------------------
# The per-call instance YAMLFormatter(): made, and dropped, on every call when
# making or dropping it runs code.

EXTRINSIC_CALLS = [
    {"rotation_matrix": R, "translation": T},
    {"axis_angle": AXIS, "translation": T, "format_type": "type6"},
    {"homogeneous_matrix": H, "format_type": "homogeneous_matrix"},
    {"quaternion": Q, "translation": None, "format_type": "type2"},
    {"quaternion": Q, "translation": T, "format_type": "type9"},
]


# The class's block method for a format type replaced by another of the
# class's own block methods: run only when the arguments fill its parameters.
SWAPPED_BLOCKS = {
    "fewer-parameters": ("format_axis_angle", "format_quaternion", {"axis_angle": AXIS, "translation": T},
                         "type6"),
    "more-parameters": ("format_quaternion", "format_axis_angle", {"quaternion": Q, "translation": T}, "type2"),
    "as-many": ("format_standard_euler", "format_ostrel_euler", {"standard_euler": T, "translation": T}, "type3"),
}


@pytest.mark.parametrize("case", list(SWAPPED_BLOCKS))
def test_block_method_replaced_by_another_block_method(case):
    name, other, kwargs, format_type = SWAPPED_BLOCKS[case]

    def make(side):
        cls = ORIGINAL_CLASSES[side]
        setattr(cls, name, vars(cls)[other])
        return (), dict(kwargs, format_type=format_type)

    got, expected = both("format_extrinsic_yaml", make)
    assert got == expected


def test_finaliser_of_the_per_call_instance_runs_once_per_call():
    def calls(side):
        log = []

        class Finalised(ORIGINAL_CLASSES[side]):
            def __del__(self):
                log.append("finalised")

        seen = []
        with names_restored():
            bind(side, "YAMLFormatter", Finalised)
            for kwargs in EXTRINSIC_CALLS:
                seen.append((outcome(SIDES[side]["format_extrinsic_yaml"], **kwargs), len(log)))
        return seen

    got, expected = calls("module"), calls("plain")
    assert got == expected
    assert [count for _, count in got] == list(range(1, len(EXTRINSIC_CALLS) + 1))


# An axis-angle triple taken from an iterator the call makes: the instance,
# the parts and the iterator are let go of in the plain rendering's order, when
# the block returns and when the unpacking fails (the host's unpacking lets go
# of a surplus item, then the others last first, then the iterator).
AXIS_ANGLE_ITEMS = {"unpacked": 3, "too-few": 2, "too-many": 4}


@pytest.mark.parametrize("count", AXIS_ANGLE_ITEMS.values(), ids=AXIS_ANGLE_ITEMS.keys())
def test_instance_and_unpacked_parts_are_let_go_of_in_plain_order(count):
    def calls(side):
        log = []

        class Part(float):
            def __del__(self):
                log.append(f"part {self:g}")

        class Axis(list):
            def __del__(self):
                log.append("axis")

        class Items:
            def __init__(self):
                self.made = 0

            def __next__(self):
                self.made += 1
                if self.made > count:
                    raise StopIteration
                return Axis([0.0, 1.0]) if self.made == 1 else Part(self.made)

            def __del__(self):
                log.append("iterator")

        class Triple:
            def __iter__(self):
                return Items()

        class Finalised(ORIGINAL_CLASSES[side]):
            def __del__(self):
                log.append("instance")

        with names_restored():
            bind(side, "YAMLFormatter", Finalised)
            got = outcome(SIDES[side]["format_extrinsic_yaml"], axis_angle=Triple(), translation=T, format_type="type6")
        return got[:2], log

    got, expected = calls("module"), calls("plain")
    assert got == expected
    assert len(expected[1]) == count + 2

def _abstract_subclass(base, how):
    if how == "abcmeta":

        class Abstract(base, metaclass=abc.ABCMeta):
            @abc.abstractmethod
            def still_to_write(self):
                pass

    else:
        # The abstract flag set on a class of the plain metaclass.
        class Abstract(base):
            pass

        Abstract.__abstractmethods__ = frozenset({"still_to_write"})
    return Abstract


@pytest.mark.parametrize("kwargs", EXTRINSIC_CALLS[:3], ids=["type1", "type6", "type5"])
@pytest.mark.parametrize("how", ["abcmeta", "abstractmethods-assigned"])
def test_abstract_class_cannot_be_instantiated_per_call(how, kwargs):
    def make(side):
        bind(side, "YAMLFormatter", _abstract_subclass(ORIGINAL_CLASSES[side], how))
        return (), kwargs

    got, expected = both("format_extrinsic_yaml", make)
    assert got == expected
    assert got[:2] == ("raise", TypeError)
    assert got[2].startswith("Can't instantiate abstract class Abstract")


# ---------------------------------------------------------------------------
# format_value overridden by a subclass with a plain function, or wrapped on
# the class itself by a staticmethod subclass that binds in its own way: the
# items of a list, however they come, go through the override.


def _deeper(cls):
    class Deeper(cls):
        pass

    return Deeper


class BindsItsOwnWay(staticmethod):
    """A staticmethod whose binding marks the text of what it wraps."""

    def __get__(self, obj, owner=None):
        func = self.__func__
        return lambda *args: "~" + func(*args)


OVERRIDDEN_VALUE_CALLS = {
    "floats": ("format_list", lambda: ([1.5, 2.25, -0.0],)),
    "ints-and-floats": ("format_list", lambda: ((3, 1.5, True),)),
    "float-array": ("format_list", lambda: (np.array([0.5, 1e-12, 2.0]),)),
    "int-array": ("format_list", lambda: (np.array([7, -2], dtype=np.int16),)),
    "generator": ("format_list", lambda: ((v for v in [0.5, 2]),)),
    "matrix": ("format_matrix", lambda: ([[1.5, 2], (0.5,)],)),
    "matrix-array": ("format_matrix", lambda: (np.eye(2),)),
    "block": ("format_rotation_matrix", lambda: (R, T)),
}


@pytest.mark.parametrize("how", ["subclass", "base-of-subclass", "staticmethod-subclass"])
@pytest.mark.parametrize("case", list(OVERRIDDEN_VALUE_CALLS))
def test_format_value_override_is_used_for_every_item(case, how):
    member, make_args = OVERRIDDEN_VALUE_CALLS[case]

    def make(side):
        cls = ORIGINAL_CLASSES[side]
        if how == "staticmethod-subclass":
            cls.format_value = BindsItsOwnWay(cls.format_value)
        else:
            cls = override_class(cls, "~")
            bind(side, "YAMLFormatter", cls if how == "subclass" else _deeper(cls))
        return make_args(), {}

    got, expected = both(member, make)
    assert got == expected
    assert got[0] == "ok" and "~" in got[2]


# ---------------------------------------------------------------------------
# A member of another instance of the module, stored on this module's class,
# runs with its own module's names.


@pytest.fixture(scope="module")
def other_instances():
    """A second instance of the module and of the plain rendering, whose `np`
    is a copy of NumPy's namespace where ndarray is list."""
    spec = Kestrava1.__spec__
    other_module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(other_module)
    plain_spec = importlib.util.spec_from_file_location("plain_again", plain.__file__)
    other_plain = importlib.util.module_from_spec(plain_spec)
    plain_spec.loader.exec_module(other_plain)
    lists_as_arrays = types.ModuleType("numpy_copy")
    vars(lists_as_arrays).update({k: v for k, v in vars(np).items() if not k.startswith("__")})
    lists_as_arrays.ndarray = list
    for instance in (other_module, other_plain):
        assert instance.YAMLFormatter is not ORIGINAL_CLASSES["module"]
        instance.np = lists_as_arrays
    return {"module": other_module, "plain": other_plain}


@pytest.mark.parametrize(
    ("member", "args"),
    [
        ("format_matrix", ([[1.0, 2.0]],)),
        ("format_matrix", (np.eye(2),)),
        ("format_rotation_matrix", (R, T)),
        ("format_quaternion", ([0.5, 1], [2.0])),
        ("format_extrinsic_yaml", (None, [0.5, 1.0], None, None, None, None, [2.0], "type2")),
    ],
    ids=["matrix", "matrix-array", "rotation-block", "quaternion-block", "extrinsic"],
)
def test_member_of_another_instance_reads_its_own_namespace(other_instances, member, args):
    def make(side):
        ORIGINAL_CLASSES[side].format_list = staticmethod(other_instances[side].YAMLFormatter.format_list)
        return args, {}

    got, expected = both(member, make)
    assert got == expected
    # its np.ndarray is list: each row, a list, is "converted" with .tolist()
    assert got == ("raise", AttributeError, "'list' object has no attribute 'tolist'")


# ---------------------------------------------------------------------------
# A namespace key that is no str and collides with the class's name (or with
# a name of the module bound to np): every lookup of the name compares with
# it, as often as the plain lookups do.


class CollidingKey:
    def __init__(self, name, log):
        self.name, self.log = name, log

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        self.log.append("eq")
        return False


class LoggedFloat(float):
    """A float that notes when it is formatted."""

    def __format__(self, format_spec):
        self.log.append(f"format {float(self)}")
        return float.__format__(self, format_spec)


COLLIDING_NAMES = {
    "class": (lambda side: vars(NAMESPACES[side]), "YAMLFormatter"),
    "numpy": (lambda side: vars(np), "integer"),
}


def _with_colliding_key(side, member, make_args, where):
    """The outcome of one call with a colliding key in the namespace `where`
    names, and the log of what ran during the call, each lookup of the name
    shown as one "lookup"."""
    log = []
    namespace, name = COLLIDING_NAMES[where][0](side), COLLIDING_NAMES[where][1]
    key = CollidingKey(name, log)
    order = list(namespace)
    with names_restored():
        # The key takes the name's first slot; the name, put back, comes after it.
        value = namespace.pop(name)
        namespace[key] = None
        namespace[name] = value
        try:
            # How often one lookup compares the key depends on this dict's
            # layout: a probe sequence can pass the key's slot twice.
            log.clear()
            namespace[name]
            per_lookup = len(log)
            args = make_args(log)
            log.clear()
            result = outcome(SIDES[side][member], *args)
        finally:
            del namespace[key]
            for kept in order:
                namespace[kept] = namespace.pop(kept)
    return result, _as_lookups(log, per_lookup)


def _as_lookups(log, per_lookup):
    """The log with each run of `per_lookup` comparisons as one lookup."""
    out, run = [], 0
    for event in [*log, None]:
        if event == "eq":
            run += 1
            continue
        if run:
            assert run % per_lookup == 0, f"{run} comparisons, {per_lookup} a lookup"
            out += ["lookup"] * (run // per_lookup)
            run = 0
        if event is not None:
            out.append(event)
    return out


def _logged_float(log, value):
    logged = LoggedFloat(value)
    logged.log = log
    return logged


COLLIDING_KEY_CALLS = {
    "list": ("format_list", lambda log: ([1.5, _logged_float(log, 2.5), 3],)),
    "matrix": ("format_matrix", lambda log: ([[1.5], [_logged_float(log, 2.0), 3]],)),
    "array-matrix": ("format_matrix", lambda log: (np.eye(2),)),
    "block": ("format_quaternion", lambda log: ([0.5, _logged_float(log, 0.25)], T)),
    "extrinsic": ("format_extrinsic_yaml", lambda log: (None, [_logged_float(log, 1.0)], None, None, None, None, T, "type2")),
    "extrinsic-error": ("format_extrinsic_yaml", lambda log: (None, None, None, None, None, None, T, "type3")),
    "list-numpy": ("format_list", lambda log: ([1.5, _logged_float(log, 2.5), 3],), "numpy"),
}


@pytest.mark.parametrize("case", list(COLLIDING_KEY_CALLS))
def test_colliding_namespace_key_is_compared_as_in_plain_lookups(case):
    member, make_args, where = (*COLLIDING_KEY_CALLS[case], "class")[:3]
    got = _with_colliding_key("module", member, make_args, where)
    expected = _with_colliding_key("plain", member, make_args, where)
    assert got == expected
    assert "lookup" in got[1]


# ---------------------------------------------------------------------------
# An array of NumPy's own type is read where it lies: no tolist() copy of
# host objects, which would take four times the array's size and more. (The
# build without fast paths reads every array through tolist(); AddressSanitizer
# keeps freed memory aside.)

PEAK_GROWTH = """
values = np.full(2**22, 0.5)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
text = YF.format_list(values)
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024 / values.nbytes)
"""


@pytest.mark.skipif(os.environ.get("KESTRAVA_NATIVE") == "OFF" or UNDER_ASAN, reason="fast paths, plain memory")
def test_array_is_formatted_without_a_tolist_copy():
    # tolist() alone would add a float and a list slot (32 bytes) for every 8-byte element.
    assert float(child_output(PEAK_GROWTH)) < 2


# ---------------------------------------------------------------------------
# An iterator whose __next__ runs code that changes what the items go
# through: the items it gives after the change go through the new one.


class ChangesOnNext:
    """Gives `items`; before the one at `at`, calls `change`."""

    def __init__(self, items, at, change):
        self.items, self.at, self.change, self.given = items, at, change, 0

    def __iter__(self):
        return self

    def __next__(self):
        if self.given == self.at:
            self.change()
        if self.given == len(self.items):
            raise StopIteration
        self.given += 1
        return self.items[self.given - 1]


NEXT_CHANGES = {
    "class-format-value": lambda side: setattr(
        ORIGINAL_CLASSES[side], "format_value", staticmethod(lambda v, p=6, w=15: f"#{v}")),
    "class-format-list": lambda side: setattr(
        ORIGINAL_CLASSES[side], "format_list", staticmethod(lambda v, p=6, w=15: f"L{list(v)}")),
    "rebind-class": lambda side: bind(side, "YAMLFormatter", override_class(ORIGINAL_CLASSES[side], "~")),
    "rebind-np-swapped": lambda side: bind(side, "np", swapped_numpy()),
    "rebind-np-builtin": lambda side: bind(side, "np", builtin_numpy()),
    "numpy-integer": lambda side: setattr(np, "integer", np.floating),
    "rebind-np-empty": lambda side: bind(side, "np", types.ModuleType("empty")),
}

# Numbers of each kind, NumPy's scalars among them, whose texts show which category they were put in.
_ITEMS = [0.5, 1.25, 2, 3.75, 1e-12, np.float64(2e-11), np.int64(7), 4.5, -0.0]
NEXT_CALLS = {
    "list": ("format_list", lambda it: (it,), _ITEMS),
    "matrix": ("format_matrix", lambda it: (it,), [[v, 0.25] for v in _ITEMS]),
    "block-list": ("format_quaternion", lambda it: (it, [1.5, 2.5]), _ITEMS),
    "block-matrix": ("format_rotation_matrix", lambda it: (it, [1.5]), [[v, 0.25] for v in _ITEMS]),
}


@pytest.mark.parametrize("at", [1, 3])
@pytest.mark.parametrize("change", list(NEXT_CHANGES))
@pytest.mark.parametrize("call", list(NEXT_CALLS))
def test_changes_made_by_next_reach_the_items_after_them(call, change, at):
    member, args, items = NEXT_CALLS[call]
    outcomes = both(member, lambda side: (args(ChangesOnNext(items, at, lambda: NEXT_CHANGES[change](side))), {}))
    assert outcomes[0] == outcomes[1]
