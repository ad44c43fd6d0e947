"""YAMLFormatter.format_list and format_matrix: list and matrix text, and the
late-bound names they look up for every item and row (signal handlers between
items: test_signals.py; deep recursion through the members: test_limits.py)."""

import builtins
import os
import sys
import tracemalloc
import types
import warnings

import numpy as np
import pytest

import Kestrava1
from support import outcome, plain

# The classes as created; tests may rebind the modules' names.
Formatter = Kestrava1.YAMLFormatter
REFERENCE_CLASS = plain.YAMLFormatter
format_list = Formatter.format_list
format_matrix = Formatter.format_matrix


def same_as_reference(method, *args):
    """Outcome of the module's method and of the plain rendering's, for one call."""
    return outcome(getattr(Formatter, method), *args), outcome(getattr(REFERENCE_CLASS, method), *args)


def recording(items, log):
    """A generator that notes every item it hands out."""
    for item in items:
        log.append(item)
        yield item


@pytest.mark.parametrize(
    ("args", "expected"),
    [
        (([],), "[]"),
        (([1, 2.5],), "[1, 2.5]"),
        (([0.1, -0.0, 1e-11],), "[0.1, -0, 1.000000e-11]"),
        (([True, False],), "[1, 0]"),
        ((np.array([True, False]),), "[1, 0]"),
        (([1.23456789, 2], 2, 1), "[1.23, 2]"),
        (([[1, 2], [3.0, 4]],), "[[1, 2], [3.0, 4]]"),
        ((np.array([[1.0, 0.0], [0.0, 1.0]]),), "[[1.0, 0.0], [0.0, 1.0]]"),
        (("ab",), "[a, b]"),
        (([" x ", "\ty\n"],), "[x, y]"),
        ((["\u3000a\x1c", "\x85b\xa0"],), "[a, b]"),
        (((1, -2.5, None),), "[1, -2.5, None]"),
        ((range(3),), "[0, 1, 2]"),
        (((v / 4 for v in range(3)),), "[0, 0.25, 0.5]"),
        (({"k": 1},), "[k]"),
        ((b"ab",), "[97, 98]"),
        (([1e20, -1e-300, float("nan")], 0, 0), "[100000000000000000000, -1e-300, nan]"),
        (([7, 2], -1, 15), "[7, 2]"),
    ],
)
def test_list_edge_cases(args, expected):
    assert outcome(format_list, *args) == ("ok", str, expected)


def test_blank_items_strip_to_nothing():
    # The strip of an all-blank text stops at its first character, whatever
    # the memory before it holds: here, likely, the blanks of a freed bytes
    # object of the same size, whose text reached into the str's header.
    items = []
    for n in range(2, 40):
        freed = b" " * (n + 8)
        del freed
        items.append(" " * n)
    assert format_list(items) == "[" + ", " * (len(items) - 1) + "]"


def test_list_keywords():
    assert format_list(width=1, precision=2, values=[1.23456789, 2]) == "[1.23, 2]"


IDENTITY = "  - [1, 0, 0]\n  - [0, 1, 0]\n  - [0, 0, 1]"


@pytest.mark.parametrize(
    ("args", "expected"),
    [
        (([[1, 0, 0], [0, 1, 0], [0, 0, 1]],), IDENTITY),
        (([[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]],), IDENTITY),
        ((np.eye(3),), IDENTITY),
        ((np.eye(3, dtype=np.int8),), IDENTITY),
        ((list(np.eye(3)),), IDENTITY),
        (([[0.7071067811865476, -0.7071067811865475, 0], [1e-12, 12.5, -3]], 3),
         "  - [0.707, -0.707, 0]\n  - [1.000e-12, 12.5, -3]"),
        (([],), ""),
        (([[]],), "  - []"),
        ((np.zeros((0, 3)),), ""),
        ((np.zeros((2, 0)),), "  - []\n  - []"),
        (([[1, 2]], 6, 15, 0), "- [1, 2]"),
        (([[1, 2]], 6, 15, -3), "- [1, 2]"),
        (([[1, 2]], 6, 15, 4), "    - [1, 2]"),
        (([[1, 2]], 6, 15, True), " - [1, 2]"),
        (([[1, 2], [3]], 6, 15, 1), " - [1, 2]\n - [3]"),
        ((((1.5,), range(2), "ab"),), "  - [1.5]\n  - [0, 1]\n  - [a, b]"),
        ((np.arange(8).reshape(2, 2, 2),), "  - [[0, 1], [2, 3]]\n  - [[4, 5], [6, 7]]"),
    ],
)
def test_matrix_edge_cases(args, expected):
    assert outcome(format_matrix, *args) == ("ok", str, expected)


def test_matrix_keywords():
    text = format_matrix(indent=1, width=0, precision=1, matrix=[[0.25, 2]])
    assert text == " - [0.2, 2]"


def test_flat_matrix_fails_at_its_first_row():
    seen = []
    with pytest.raises(TypeError, match="'int' object is not iterable"):
        format_matrix(recording([1, 2, 3], seen))
    assert seen == [1]


@pytest.mark.parametrize("indent", [2.0, "2", None, [2], 1j])
def test_non_integer_indent_fails_before_any_row(indent):
    seen = []
    rows = recording([[1], [2]], seen)
    got, expected = same_as_reference("format_matrix", rows, 6, 15, indent)
    assert got[:2] == ("raise", TypeError)
    assert got == expected
    assert seen == []
    assert next(rows) == [1]  # the generator was never started


def test_array_is_converted_before_the_indent_is_made():
    converted = []

    class Logged(np.ndarray):
        def tolist(self):
            converted.append(True)
            return [[1]]

    with pytest.raises(TypeError, match="can't multiply sequence by non-int of type 'float'"):
        format_matrix(np.zeros(1).view(Logged), 6, 15, 2.0)
    assert converted == [True]


class Three:
    def __repr__(self):
        return "Three()"

    def __index__(self):
        return 3


class Steps:
    """An indent whose text comes from __rmul__ and logs when it is placed."""

    log = []

    def __rmul__(self, other):
        Steps.log.append(("repeat", other))
        return Placed("> ")


class Placed(str):
    def __format__(self, spec):
        Steps.log.append(("place", spec))
        return "|" + str.__format__(self, spec)


def test_indent_text_from_rmul_is_placed_per_row(monkeypatch):
    def make(base):
        class Logging(base):
            @staticmethod
            def format_list(values, precision=6, width=15):
                Steps.log.append(("row", values))
                return base.format_list(values, precision, width)

        return Logging

    monkeypatch.setattr(Kestrava1, "YAMLFormatter", make(Formatter))
    monkeypatch.setattr(plain, "YAMLFormatter", make(REFERENCE_CLASS))
    Steps.log = []
    got = outcome(format_matrix, [[1], [2.5]], 6, 15, Steps())
    got_log, Steps.log = Steps.log, []
    expected = outcome(REFERENCE_CLASS.format_matrix, [[1], [2.5]], 6, 15, Steps())
    assert got == expected == ("ok", str, "|> - [1]\n|> - [2.5]")
    assert got_log == Steps.log
    assert got_log == [("repeat", " "), ("row", [1]), ("place", ""), ("row", [2.5]), ("place", "")]


@pytest.mark.parametrize(
    "indent", [0, -3, 4, True, False, Three(), np.int64(3), np.uint8(2), 2**20, 2**20 + 1, -(2**70)],
    ids=repr,
)
def test_indents_match_reference(indent):
    got, expected = same_as_reference("format_matrix", [[1, 2.5], []], 6, 15, indent)
    assert got == expected


def test_indent_object_text():
    assert format_matrix([[1]], 6, 15, Three()) == "   - [1]"


BIG = 10**12


@pytest.mark.parametrize(
    ("matrix", "indent", "error"),
    [
        ([[1]], BIG, MemoryError),
        ([], BIG, MemoryError),
        ([[1]], sys.maxsize, MemoryError),
        ([[1]], sys.maxsize + 1, OverflowError),
        ([], -(sys.maxsize) - 2, OverflowError),
    ],
    ids=["1e12", "1e12-no-rows", "maxsize", "maxsize+1", "below-min"],
)
def test_absurd_indent(matrix, indent, error):
    # The text " " * indent is made before any row: no text this big can exist.
    got, expected = same_as_reference("format_matrix", matrix, 6, 15, indent)
    assert got[:2] == ("raise", error)
    assert got == expected


@pytest.mark.parametrize(
    ("values", "width", "error"),
    [
        ([1.5], BIG, MemoryError),
        ([7], BIG, MemoryError),
        ([1e-12], sys.maxsize, MemoryError),
        ([7], sys.maxsize + 1, ValueError),
        ([1.5], sys.maxsize + 1, ValueError),
    ],
    ids=["float-1e12", "int-1e12", "tiny-maxsize", "int-maxsize+1", "float-maxsize+1"],
)
def test_absurd_width(values, width, error):
    got, expected = same_as_reference("format_list", values, 6, width)
    assert got[:2] == ("raise", error)
    assert got == expected
    assert same_as_reference("format_matrix", [values], 6, width, 2) == (expected, expected)
    # Without items the width is never used.
    assert format_list([], 6, width) == "[]"
    assert format_list(["text"], 6, width) == "[text]"


def test_unusable_precision_fails_at_the_first_float():
    seen, ref_seen = [], []
    got = outcome(format_list, recording([1, "a", 2.5, 3], seen), -1, 15)
    expected = outcome(REFERENCE_CLASS.format_list, recording([1, "a", 2.5, 3], ref_seen), -1, 15)
    assert got == expected == ("raise", ValueError, "Format specifier missing precision")
    assert seen == ref_seen == [1, "a", 2.5]
    assert format_list([1, "a", True], -1) == "[1, a, 1]"


@pytest.mark.parametrize(
    "value", [None, 5, 1.5, object(), np.float64(2.0), np.array(1.5), np.array(3), np.array(True)],
    ids=lambda v: type(v).__name__ + ("0d" if isinstance(v, np.ndarray) else ""),
)
def test_non_iterables(value):
    for method, args in (("format_list", (value,)), ("format_matrix", (value,)), ("format_matrix", ([value],))):
        got, expected = same_as_reference(method, *args)
        assert got[:2] == ("raise", TypeError)
        assert got == expected


def test_failing_iteration_passes_through():
    def broken():
        yield [1.0]
        raise LookupError("source gone")

    for method in ("format_list", "format_matrix"):
        with pytest.raises(LookupError, match="source gone"):
            getattr(Formatter, method)(broken())


def test_one_shot_iterable_is_consumed():
    rows = iter([[1], [2]])
    assert format_matrix(rows) == "  - [1]\n  - [2]"
    assert format_matrix(rows) == ""


def _arrays():
    values = {
        "f": [0.0, -0.0, 0.5, 1 / 3, -2.5, 1e-11, 1e-5, 123.456, np.inf, -np.inf, np.nan],
        "i": [0, 1, -1, 7, -128, 100],
        "u": [0, 1, 7, 200, 255],
        "c": [1 + 2j, -0.5j, 0],
    }
    out = {}
    with np.errstate(all="ignore"):
        for dtype in ("float64", "float32", "float16", "longdouble"):
            out[dtype] = np.array(values["f"], dtype=dtype)
        # Each integer dtype at its own extremes, beyond those of the narrower
        # ones, and an unsigned one with its top bit set.
        for dtype in ("int8", "int16", "int32", "int64"):
            info = np.iinfo(dtype)
            out[dtype] = np.array(values["i"] + [info.min, info.max], dtype=dtype)
        for dtype in ("uint8", "uint16", "uint32", "uint64"):
            info = np.iinfo(dtype)
            out[dtype] = np.array(values["u"] + [info.max, 2 ** (info.bits - 1)], dtype=dtype)
    out["int64-extremes"] = np.array([-(2**63), 2**63 - 1], dtype=np.int64)
    out["uint64-max"] = np.array([2**64 - 1], dtype=np.uint64)
    # long long: the size of int64 here, under its own buffer code.
    out["longlong"] = np.array([-(2**63), -1, 2**63 - 1], dtype=np.longlong)
    out["ulonglong"] = np.array([2**64 - 1, 2**63, 1], dtype=np.ulonglong)
    out["bool"] = np.array([True, False, True])
    out["complex128"] = np.array(values["c"], dtype=np.complex128)
    out["complex64"] = np.array(values["c"], dtype=np.complex64)
    objects = np.empty(6, dtype=object)
    objects[:] = [1, 2.5, "x ", None, [1.0, 2], np.float32(1e-12)]
    out["object"] = objects
    out["str"] = np.array(["a", " b "])
    out["datetime64"] = np.array(["2024-01-02", "2024-03-04"], dtype="M8[D]")
    out[">f8"] = np.array([0.1, -2.5, 1e-12], dtype=">f8")
    out[">i4"] = np.array([1, -2, 3], dtype=">i4")
    return out


ARRAYS = _arrays()


@pytest.mark.parametrize("name", list(ARRAYS))
def test_array_dtypes_match_reference(name):
    flat = ARRAYS[name]
    square = np.resize(flat, (3, 4))
    cube = np.resize(flat, (2, 2, 3))
    calls = [
        ("format_list", (flat,)),
        ("format_list", (flat, 2, 0)),
        ("format_list", (square,)),
        ("format_list", (flat[::2],)),
        ("format_list", (flat[::-1],)),
        ("format_list", (flat[:0],)),
        ("format_matrix", (square,)),
        ("format_matrix", (square, 3, 1, 4)),
        ("format_matrix", (square.T,)),
        ("format_matrix", (square[::2, ::-1],)),
        ("format_matrix", (np.asfortranarray(square),)),
        ("format_matrix", (cube,)),
        ("format_matrix", (list(square),)),
        ("format_matrix", (flat.reshape(1, -1),)),
        ("format_matrix", (flat[:0].reshape(0, 2),)),
    ]
    with np.errstate(all="ignore"):
        for method, args in calls:
            got, expected = same_as_reference(method, *args)
            assert got == expected, (method, args)
            assert got[0] == "ok"


# The dtypes whose arrays are read in place: their text is written without the
# lists and element objects tolist() makes, so a call takes far less memory
# than tolist() alone would (a column takes a list per element). The column
# makes at most 4096 objects: for a larger array the module first tries one
# allocation as large as tolist()'s, which traced memory would count.
IN_PLACE_DTYPES = ["bool", "int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64",
                   "longlong", "ulonglong", "float32", "float64"]


def traced_peak(call):
    """The most memory traced at once while call() runs."""
    tracemalloc.start()
    try:
        call()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


@pytest.mark.skipif(os.environ.get("KESTRAVA_NATIVE") == "OFF", reason="without native paths, arrays go through tolist()")
@pytest.mark.parametrize("dtype", IN_PLACE_DTYPES)
def test_numeric_array_is_written_without_its_list(dtype):
    column = np.full((2000, 1), 3, dtype=dtype)
    as_list = traced_peak(column.tolist)
    assert traced_peak(lambda: format_matrix(column)) < as_list / 4


def test_long_text_is_written_in_place_in_the_str_returned():
    """A text longer than the writer's own buffer is written into the str that
    is returned and never copied: a call's traced peak, the str's room as it
    grows (at most half as much again as the text), stays short of twice the
    text."""
    values = [0.5 + k / 7 for k in range(200_000)]
    text = []
    peak = traced_peak(lambda: text.append(format_list(values)))
    assert peak < 1.9 * len(text[0])


def test_array_rows_and_nested_lists_give_one_text():
    matrix = [[0.5, -1.0, 1e-12], [2.0, 3.25, 0.0]]
    as_arrays = [np.array(row) for row in matrix]
    assert format_matrix(as_arrays, 3, 0, 1) == format_matrix(matrix, 3, 0, 1) == " - [0.5, -1, 1.000e-12]\n - [2, 3.25, 0]"
    assert format_matrix(np.array(matrix, dtype=">f8"), 3, 0, 1) == format_matrix(matrix, 3, 0, 1)


class ListingArray(np.ndarray):
    def tolist(self):
        return ["listed", 2.5]


class NotAnArray(list):
    def tolist(self):
        raise AssertionError("only arrays are converted")


class PosingAsArray:
    """Claims to be an array through __class__, as isinstance allows."""

    @property
    def __class__(self):
        return np.ndarray

    def tolist(self):
        return [[1, 0.5]]


class ListPosingAsArray(list):
    """A list that claims to be an array: it is converted, not iterated."""

    @property
    def __class__(self):
        return np.ndarray

    def tolist(self):
        return ["listed"]


@pytest.mark.parametrize(
    ("method", "value", "expected"),
    [
        ("format_list", np.arange(3.0).view(ListingArray), ("ok", str, "[listed, 2.5]")),
        # The second row of ["listed", 2.5] is a bare number.
        ("format_matrix", np.arange(3.0).view(ListingArray), ("raise", TypeError, "'float' object is not iterable")),
        ("format_list", NotAnArray([1.5, 2]), ("ok", str, "[1.5, 2]")),
        ("format_matrix", [NotAnArray([1.5, 2])], ("ok", str, "  - [1.5, 2]")),
        ("format_matrix", NotAnArray([[1.5, 2]]), ("ok", str, "  - [1.5, 2]")),
        ("format_list", PosingAsArray(), ("ok", str, "[[1, 0.5]]")),
        ("format_matrix", PosingAsArray(), ("ok", str, "  - [1, 0.5]")),
        ("format_list", ListPosingAsArray([1.5]), ("ok", str, "[listed]")),
    ],
)
def test_array_test_and_conversion(method, value, expected):
    got, ref = same_as_reference(method, value)
    assert got == ref == expected


def test_matrix_subclass():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", PendingDeprecationWarning)
        m = np.matrix([[1.5, 2.0], [0.0, -1e-12]])
    assert format_list(m) == "[[1.5, 2.0], [0.0, -1e-12]]"
    assert format_matrix(m) == "  - [1.5, 2]\n  - [0, -1.000000e-12]"
    got, expected = same_as_reference("format_matrix", m[0])
    assert got == expected == ("ok", str, "  - [1.5, 2]")


def test_surrogates_and_wide_characters_pass_through():
    values = ["\ud800", "é", "\U0001f600", "\udc00x", "中"]
    got, expected = same_as_reference("format_list", values)
    assert got == expected == ("ok", str, "[\ud800, é, \U0001f600, \udc00x, 中]")
    got, expected = same_as_reference("format_matrix", [["\ud83d"], ["\ude00"]], 6, 15, 0)
    assert got == expected == ("ok", str, "- [\ud83d]\n- [\ude00]")


# Late-bound names: YAMLFormatter per item and per row, np at every type test.


def make_spy(base):
    """A subclass that records every format_value and format_list call."""

    class Spy(base):
        values = []
        rows = []

        @staticmethod
        def format_value(*args, **kwargs):
            Spy.values.append((args, kwargs))
            return f" <{args[0]!r}|{args[1]}|{args[2]}>\n"

        @staticmethod
        def format_list(*args, **kwargs):
            Spy.rows.append((args, kwargs))
            return base.format_list(*args, **kwargs)

    return Spy


@pytest.fixture
def spies(monkeypatch):
    """Rebinds YAMLFormatter to a spy in the module and in the plain."""
    spy = make_spy(Formatter)
    ref_spy = make_spy(plain.YAMLFormatter)
    monkeypatch.setattr(Kestrava1, "YAMLFormatter", spy)
    monkeypatch.setattr(plain, "YAMLFormatter", ref_spy)
    return spy, ref_spy


def test_spy_sees_every_item_and_row(spies):
    spy, ref_spy = spies
    matrix = np.array([[1.0, 2.5], [3.0, -4.0]])
    text = format_matrix(matrix, 3, 9, 1)
    assert text == " - [<1.0|3|9>, <2.5|3|9>]\n - [<3.0|3|9>, <-4.0|3|9>]"
    assert spy.rows == [(([1.0, 2.5], 3, 9), {}), (([3.0, -4.0], 3, 9), {})]
    assert [type(args[0]) for args, _ in spy.rows] == [list, list]
    assert spy.values == [((v, 3, 9), {}) for v in (1.0, 2.5, 3.0, -4.0)]
    assert outcome(plain.YAMLFormatter.format_matrix, matrix, 3, 9, 1) == ("ok", str, text)
    assert ref_spy.rows == spy.rows and ref_spy.values == spy.values


def test_spy_sees_items_of_a_list_once(spies):
    spy, _ = spies
    assert format_list((x for x in ["a", 2, None]), "p", "w") == "[<'a'|p|w>, <2|p|w>, <None|p|w>]"
    assert [args for args, _ in spy.values] == [("a", "p", "w"), (2, "p", "w"), (None, "p", "w")]


def test_class_is_looked_up_for_every_item(monkeypatch):
    class Second(Formatter):
        @staticmethod
        def format_value(value, precision=6, width=15):
            return f"second:{value}"

    class First(Formatter):
        @staticmethod
        def format_value(value, precision=6, width=15):
            Kestrava1.YAMLFormatter = Second
            return f"first:{value}"

    monkeypatch.setattr(Kestrava1, "YAMLFormatter", First)
    assert format_list([1, 2, 3]) == "[first:1, second:2, second:3]"


def test_class_is_looked_up_for_every_row(monkeypatch):
    class Second(Formatter):
        @staticmethod
        def format_list(values, precision=6, width=15):
            return "second"

    class First(Formatter):
        @staticmethod
        def format_list(values, precision=6, width=15):
            Kestrava1.YAMLFormatter = Second
            return "first"

    monkeypatch.setattr(Kestrava1, "YAMLFormatter", First)
    assert format_matrix([[1], [2], [3]]) == "  - first\n  - second\n  - second"


def test_class_is_found_in_builtins(monkeypatch):
    spy = make_spy(Formatter)
    monkeypatch.delattr(Kestrava1, "YAMLFormatter")
    monkeypatch.setattr(builtins, "YAMLFormatter", spy, raising=False)
    assert format_list([1]) == "[<1|6|15>]"
    assert format_matrix([[1]], 2, 3, 0) == "- [<1|2|3>]"


@pytest.mark.parametrize(
    ("method", "args", "expected"),
    [
        ("format_list", ([1],), ("raise", NameError, "name 'YAMLFormatter' is not defined")),
        ("format_list", ([],), ("ok", str, "[]")),
        ("format_matrix", ([[]],), ("raise", NameError, "name 'YAMLFormatter' is not defined")),
        ("format_matrix", ([],), ("ok", str, "")),
        ("format_value", (1.5,), ("ok", str, "            1.5")),
    ],
)
def test_class_name_unbound(monkeypatch, method, args, expected):
    monkeypatch.delattr(Kestrava1, "YAMLFormatter")
    monkeypatch.delattr(plain, "YAMLFormatter")
    assert outcome(getattr(Formatter, method), *args) == expected
    assert outcome(getattr(REFERENCE_CLASS, method), *args) == expected


class Shout(str):
    def strip(self, *args):
        return Plain(self.upper().strip())


class Plain(str):
    def __str__(self):
        return "never used"

    def __format__(self, spec):
        return "never used"


class StripsToInt:
    def strip(self):
        return 5


class Raising:
    pass


def make_returning(base, results):
    class Returning(base):
        @staticmethod
        def format_value(value, precision=6, width=15):
            if value is Raising:
                raise KeyError("item failed")
            return results(value)

    return Returning


@pytest.mark.parametrize(
    ("results", "items", "expected"),
    [
        (lambda v: Shout(f" {v} "), ["a", 1.5], ("ok", str, "[A, 1.5]")),
        (lambda v: 5, [1], ("raise", AttributeError, "'int' object has no attribute 'strip'")),
        (lambda v: StripsToInt() if v == 2 else f"{v}", [1, 2, 3],
         ("raise", TypeError, "sequence item 1: expected str instance, int found")),
        (lambda v: StripsToInt(), [0], ("raise", TypeError, "sequence item 0: expected str instance, int found")),
        # The first item that is no str is the one named.
        (lambda v: f"{v}" if v == 1 else StripsToInt(), [1, 2, 3],
         ("raise", TypeError, "sequence item 1: expected str instance, int found")),
        # Every item is formatted before the texts are joined: a later failure wins.
        (lambda v: StripsToInt() if v == 2 else f"{v}", [1, 2, Raising], ("raise", KeyError, "'item failed'")),
    ],
)
def test_format_value_results_are_stripped_and_joined(monkeypatch, results, items, expected):
    monkeypatch.setattr(Kestrava1, "YAMLFormatter", make_returning(Formatter, results))
    monkeypatch.setattr(plain, "YAMLFormatter", make_returning(REFERENCE_CLASS, results))
    assert outcome(format_list, items) == expected
    assert outcome(REFERENCE_CLASS.format_list, items) == expected


class RowText:
    def __format__(self, spec):
        return f"row({spec!r})"


@pytest.mark.parametrize(
    ("row_text", "expected"),
    [
        (lambda row: 7, "  - 7\n  - 7"),
        (lambda row: RowText(), "  - row('')\n  - row('')"),
        # The row text is placed by format(text, ""), which a str subclass may override.
        (lambda row: Plain(str(len(row))), "  - never used\n  - never used"),
        (lambda row: Shout(str(len(row))), "  - 1\n  - 2"),
    ],
)
def test_format_list_results_are_placed_with_format(monkeypatch, row_text, expected):
    def make(base):
        class Rows(base):
            @staticmethod
            def format_list(values, precision=6, width=15):
                return row_text(values)

        return Rows

    monkeypatch.setattr(Kestrava1, "YAMLFormatter", make(Formatter))
    monkeypatch.setattr(plain, "YAMLFormatter", make(REFERENCE_CLASS))
    assert outcome(format_matrix, [[1], [1, 2]]) == ("ok", str, expected)
    assert outcome(REFERENCE_CLASS.format_matrix, [[1], [1, 2]]) == ("ok", str, expected)


@pytest.mark.parametrize(
    ("method", "args"),
    [
        ("format_value", (3,)),
        ("format_value", (True,)),
        ("format_value", ("text",)),
        ("format_list", ([],)),
        ("format_matrix", ([],)),
        ("format_matrix", ([[1]], 6, 15, 2.0)),
    ],
)
def test_numpy_name_unbound(monkeypatch, method, args):
    monkeypatch.delattr(Kestrava1, "np")
    monkeypatch.delattr(plain, "np")
    for cls in (Formatter, REFERENCE_CLASS):
        with pytest.raises(NameError, match="^name 'np' is not defined$") as excinfo:
            getattr(cls, method)(*args)
        assert excinfo.value.name == "np"


class Everything(type):
    checks = []

    def __instancecheck__(cls, instance):
        Everything.checks.append(type(instance).__name__)
        return True


class Claims(metaclass=Everything):
    pass


NAMESPACES = {
    "swapped": types.SimpleNamespace(integer=float, floating=int, ndarray=tuple),
    "objects": types.SimpleNamespace(integer=bool, floating=complex, ndarray=object),
    "lists": types.SimpleNamespace(integer=np.integer, floating=np.floating, ndarray=list),
    "nested": types.SimpleNamespace(integer=(bool, (str,)), floating=(), ndarray=(set, np.ndarray)),
    "not-types": types.SimpleNamespace(integer="int", floating=3, ndarray=None),
    "claims": types.SimpleNamespace(integer=Claims, floating=Claims, ndarray=Claims),
    "empty": types.SimpleNamespace(),
}
PROBE_CALLS = [
    ("format_value", (3,)),
    ("format_value", (1.5,)),
    ("format_value", (1e-12,)),
    ("format_value", ("ab",)),
    ("format_value", (np.float64(2.5),)),
    ("format_value", (np.int8(4),)),
    ("format_value", (None,)),
    ("format_list", ([1, 2.5, "x"],)),
    ("format_list", ((1, 2.5),)),
    ("format_list", (np.array([0.5, 1.0]),)),
    ("format_list", ({4, 5},)),
    ("format_matrix", ([[1], (2.5,)],)),
    ("format_matrix", (np.eye(2),)),
]


@pytest.mark.parametrize("name", list(NAMESPACES))
def test_numpy_name_rebound(monkeypatch, name):
    monkeypatch.setattr(Kestrava1, "np", NAMESPACES[name])
    monkeypatch.setattr(plain, "np", NAMESPACES[name])
    for method, args in PROBE_CALLS:
        Everything.checks = []
        got = outcome(getattr(Formatter, method), *args)
        got_checks, Everything.checks = Everything.checks, []
        expected = outcome(getattr(REFERENCE_CLASS, method), *args)
        assert (got, got_checks) == (expected, Everything.checks), (method, args)


def test_numpy_name_rebound_texts(monkeypatch):
    monkeypatch.setattr(Kestrava1, "np", NAMESPACES["swapped"])
    # 1.5 is now an integer: formatted with the width alone.
    assert Formatter.format_value(1.5, 2, 6) == "   1.5"
    with pytest.raises(AttributeError, match="'tuple' object has no attribute 'tolist'"):
        format_list((1, 2))
    # A real array is no longer converted: its items are numpy scalars.
    assert format_list(np.array([0.5, 1.0]), 2, 0) == "[0.5, 1.0]"


def spy_value(value, precision=6, width=15):
    return f"spy:{value}"


def spy_list(values, precision=6, width=15):
    return "spy-row"


@pytest.mark.parametrize("warm", [True, False], ids=["after-a-call", "first-call"])
def test_changes_to_the_bound_class_are_seen(monkeypatch, warm):
    class Sub(Formatter):
        pass

    monkeypatch.setattr(Kestrava1, "YAMLFormatter", Sub)
    if warm:
        assert format_list([1.5]) == "[1.5]"
        assert format_matrix(np.eye(1)) == "  - [1]"
    Sub.format_value = staticmethod(spy_value)
    assert format_list([1.5]) == "[spy:1.5]"
    assert format_list(np.array([2.0])) == "[spy:2.0]"
    Sub.format_list = staticmethod(spy_list)
    assert format_matrix(np.eye(1)) == "  - spy-row"
    del Sub.format_value, Sub.format_list
    assert format_list([1.5]) == "[1.5]"
    assert format_matrix(np.eye(1)) == "  - [1]"


@pytest.mark.parametrize("tags", ["fresh", "used-up"])
def test_changes_to_a_base_of_the_bound_class_are_seen(monkeypatch, tags):
    class Middle(Formatter):
        pass

    class Spied(Formatter):
        format_value = staticmethod(spy_value)

    class Sub(Middle):
        pass

    if tags == "used-up":
        # Changed more often than the host gives one class new version tags:
        # from then on it has none, and its own changes notify no watcher.
        for i in range(1100):
            Sub.changes = i
            assert Sub.changes == i
    monkeypatch.setattr(Kestrava1, "YAMLFormatter", Sub)
    assert format_list([1.5, 2]) == "[1.5, 2]"
    Sub.__bases__ = (Spied,)
    assert format_list([1.5, 2]) == "[spy:1.5, spy:2]"
    Sub.__bases__ = (Middle,)
    assert format_list([1.5, 2]) == "[1.5, 2]"
    Middle.format_value = staticmethod(spy_value)
    assert format_list([1.5, 2]) == "[spy:1.5, spy:2]"
    Sub.__bases__ = (Formatter,)
    assert format_list([1.5, 2]) == "[1.5, 2]"


def _swapped(base, **members):
    """base with members bound under other members' names (a str names the
    member), or with a name bound to any other value as it is."""
    return type("Swapped", (base,), {name: staticmethod(getattr(base, source)) if isinstance(source, str) else source
                                     for name, source in members.items()})


@pytest.mark.parametrize(
    "members",
    [
        {"format_value": "format_list"},
        {"format_value": "format_matrix"},
        {"format_list": "format_value"},
        {"format_list": "format_matrix"},
        {"format_value": "format_list", "format_list": "format_value"},
        # Names bound to what is no member, nor even callable.
        {"format_value": 5},
        {"format_list": None},
    ],
    ids=repr,
)
def test_own_members_are_told_apart(monkeypatch, members):
    # A class may bind one of the module's members under another member's name;
    # the call is then that member's, with its own result. Anything else bound
    # to the name is called as the plain code calls it.
    monkeypatch.setattr(Kestrava1, "YAMLFormatter", _swapped(Formatter, **members))
    monkeypatch.setattr(plain, "YAMLFormatter", _swapped(REFERENCE_CLASS, **members))
    calls = [
        ("format_list", ([1.5, 2],)),
        ("format_list", (np.array([1.5, 2.0]),)),
        ("format_matrix", ([[1.5, 2.0]],)),
        ("format_matrix", (np.array([[1.5, 2.0]]),)),
        ("format_matrix", ([[[1.5], [2.0]]],)),
    ]
    for method, args in calls:
        got, expected = same_as_reference(method, *args)
        assert got == expected, (method, args)


def test_member_swap_texts(monkeypatch):
    monkeypatch.setattr(Kestrava1, "YAMLFormatter", _swapped(Formatter, format_list="format_value"))
    # Each row is then an "other" value of format_value: its str text, not reformatted.
    assert format_matrix(np.array([[1.5, 2.0]])) == "  - [1.5, 2.0]"
    monkeypatch.setattr(Kestrava1, "YAMLFormatter", _swapped(Formatter, format_value="format_list"))
    with pytest.raises(TypeError, match="'float' object is not iterable"):
        format_list([1.5])


def _numpy_like_module():
    module = types.ModuleType("numpy_like")
    module.integer, module.floating, module.ndarray = np.integer, np.floating, np.ndarray
    return module


def test_changes_to_the_module_bound_to_np_are_seen(monkeypatch):
    module = _numpy_like_module()
    monkeypatch.setattr(Kestrava1, "np", module)
    monkeypatch.setattr(plain, "np", module)
    assert Formatter.format_value(2.0, 6, 0) == "2"
    assert format_list([2.0, 1e-12]) == "[2, 1.000000e-12]"
    module.integer = float
    for method, args in (("format_value", (2.0, 6, 0)), ("format_list", ([2.0, 1e-12],)),
                         ("format_list", (np.array([2.0, 1e-12]),)), ("format_matrix", (np.array([[2.0, 1e-12]]),))):
        got, expected = same_as_reference(method, *args)
        assert got == expected, (method, args)
    assert format_list([2.0, 1e-12]) == "[2.0, 1e-12]"


def test_module_bound_to_np_changing_its_class_is_seen(monkeypatch):
    # A module may turn into an instance of a ModuleType subclass (as lazy
    # modules do); its attributes then come from that class.
    class Swapped(types.ModuleType):
        @property
        def integer(self):
            return float

    module = _numpy_like_module()
    monkeypatch.setattr(Kestrava1, "np", module)
    monkeypatch.setattr(plain, "np", module)
    assert Formatter.format_value(2.0, 6, 0) == "2"
    assert format_list([2.0, 1e-12]) == "[2, 1.000000e-12]"
    assert format_matrix(np.array([[2.0]])) == "  - [2]"
    module.__class__ = Swapped
    assert module.integer is float
    for method, args in (("format_value", (2.0, 6, 0)), ("format_list", ([2.0, 1e-12],)),
                         ("format_list", (np.array([2.0, 1e-12]),)), ("format_matrix", (np.array([[2.0]]),))):
        got, expected = same_as_reference(method, *args)
        assert got == expected, (method, args)


def test_changes_to_builtins_binding_are_seen(monkeypatch):
    class A(Formatter):
        format_value = staticmethod(lambda value, precision=6, width=15: "A")

    monkeypatch.delattr(Kestrava1, "YAMLFormatter")
    monkeypatch.setattr(builtins, "YAMLFormatter", A, raising=False)
    assert format_list([1]) == "[A]"
    builtins.YAMLFormatter = Formatter
    assert format_list([1.5]) == "[1.5]"
    monkeypatch.setattr(Kestrava1, "YAMLFormatter", A, raising=False)
    assert format_list([1.5]) == "[A]"


def test_arrays_are_read_when_the_call_starts(monkeypatch):
    # tolist() copies the array: changes made while its items are formatted do not show.
    array = np.array([[1.0, 2.0], [3.0, 4.0]])

    class Mutating(Formatter):
        @staticmethod
        def format_value(value, precision=6, width=15):
            array[:] = -1.0
            Kestrava1.YAMLFormatter = Formatter
            return str(value)

    monkeypatch.setattr(Kestrava1, "YAMLFormatter", Mutating)
    assert format_list(array[0]) == "[1.0, 2]"
    array[:] = [[1.0, 2.0], [3.0, 4.0]]
    monkeypatch.setattr(Kestrava1, "YAMLFormatter", Mutating)
    assert format_matrix(array) == "  - [1.0, 2]\n  - [3, 4]"


@pytest.mark.parametrize("container", [list, tuple])
@pytest.mark.parametrize("change", ["append", "pop", "clear"])
def test_list_changed_while_it_is_read(monkeypatch, container, change):
    # A list is read as its iterator reads it: by index, against its length at each step.
    def make(side):
        base = side.YAMLFormatter
        values = container([1.5, 2, 3.25, 4])

        class Changing(base):
            @staticmethod
            def format_value(value, precision=6, width=15):
                if isinstance(values, list) and value == 2:
                    getattr(values, change)(*([7.5] if change == "append" else []))
                return base.format_value(value, precision, width)

        monkeypatch.setattr(side, "YAMLFormatter", Changing)
        return values

    got = outcome(Kestrava1.YAMLFormatter.format_list, make(Kestrava1))
    expected = outcome(plain.YAMLFormatter.format_list, make(plain))
    assert got == expected
    assert got[0] == "ok"


def _run_values():
    """Floats that exercise every branch of the array fast path: ties at each
    precision, their neighbours, magnitudes at the edges of the short
    fixed-point range, the scientific range, zeros, NaN and infinities."""
    rng = np.random.default_rng(20261214)
    ties = [(2 * k + 1) / 2 ** (p + 1) for p in range(0, 17) for k in range(4)]
    near = [np.nextafter(t, s) for t in ties for s in (0.0, 1.0)]
    edges = [4503599627370496.0 / 10.0**p for p in range(16)]
    edges += [np.nextafter(e, 0.0) for e in edges]
    specials = [0.0, -0.0, 1e-10, np.nextafter(1e-10, 0), -1e-10, 1e-11, 5e-324, 1e308, -1e300,
                float("nan"), float("inf"), float("-inf"), 0.5, 1.5, 2.5, -2.5, 9.9999995, 99.9999995]
    mixed = rng.standard_normal(400) * 10.0 ** rng.integers(-12, 16, 400)
    values = np.array(ties + near + edges + specials + mixed.tolist(), dtype=np.float64)
    return np.concatenate([values, -values])


RUN_VALUES = _run_values()


@pytest.mark.parametrize("precision", list(range(0, 18)) + [30])
def test_float_arrays_match_reference_at_every_precision(precision):
    """The array fast path writes runs of floats into the writer directly; its
    text equals the plain rendering of the same values for every precision,
    in one line, as matrix rows, strided and as float32."""
    a = RUN_VALUES
    m = a[: a.size // 4 * 4].reshape(-1, 4)
    with np.errstate(over="ignore"):
        as_float32 = a.astype(np.float32)
    for values in (a, a[::3], as_float32):
        assert format_list(values, precision) == plain.YAMLFormatter.format_list(values.tolist(), precision)
    assert format_matrix(m, precision, 15, 3) == plain.YAMLFormatter.format_matrix(m.tolist(), precision, 15, 3)


# ---------------------------------------------------------------------------
# A caller's text beyond ASCII is copied into the result and left as it was:
# the host keeps a UTF-8 copy inside a str once something asks for its UTF-8.

TEXTS_BEYOND_ASCII = {
    "latin-1": "é" * 500,
    "cjk": "外参标定" * 250,
    "astral": "\U0001F916" * 300,
    "lone-surrogates": "a\udcff\ud800" * 100,
    "every-kind": "aé外\U0001F916\udcff" * 50,
}


class Label:
    def __init__(self, text):
        self.text = text

    def __str__(self):
        return self.text


class IndentText:
    def __init__(self, text):
        self.text = text

    def __rmul__(self, other):
        return self.text


@pytest.mark.parametrize("name", list(TEXTS_BEYOND_ASCII))
def test_a_callers_text_beyond_ascii_is_written_and_left_as_it_was(name):
    text = "".join(list(TEXTS_BEYOND_ASCII[name]))  # a new str, never encoded
    size = sys.getsizeof(text)
    got = {}
    for side, cls in (("module", Kestrava1.YAMLFormatter), ("plain", plain.YAMLFormatter)):
        got[side] = [
            outcome(cls.format_list, [1.5, Label(text), -2]),
            outcome(cls.format_matrix, [[Label(text)], [0.5]]),
            outcome(cls.format_quaternion, [0.5], [Label(text)], True, 6, 15, IndentText(text)),
        ]
        assert sys.getsizeof(text) == size
    assert got["module"] == got["plain"]
    assert text in got["module"][0][2]


# ---------------------------------------------------------------------------
# Every layout of an array a caller passes: views of a 4x4 homogeneous
# matrix, as users take them every day, each read along its own strides.

ARRAY_LAYOUTS = {
    "whole": lambda T: T,
    "transposed": lambda T: T.T,
    "rotation-block": lambda T: T[:3, :3],
    "rotation-transposed": lambda T: T[:3, :3].T,
    "translation-column": lambda T: T[:3, 3],
    "first-column": lambda T: T[:, :1],
    "inner-column": lambda T: T[1:3, 2:3],
    "one-row": lambda T: T[2:3, :],
    "row": lambda T: T[1],
    "reversed-rows": lambda T: T[::-1],
    "reversed-both": lambda T: T[::-1, ::-1],
    "every-other": lambda T: T[::2, ::2],
    "every-other-flat": lambda T: T.ravel()[::2],
    "reversed-flat": lambda T: T.ravel()[::-1],
    "fortran": lambda T: np.asfortranarray(T),
    "diagonal": lambda T: np.diagonal(T),
    "broadcast-row": lambda T: np.broadcast_to(T[0], (3, 4)),
}


@pytest.mark.parametrize("dtype", ["float64", "float32", "int64"])
@pytest.mark.parametrize("layout", list(ARRAY_LAYOUTS))
def test_every_layout_of_an_array_matches_reference(layout, dtype):
    T = (np.arange(16).reshape(4, 4) * 0.37 - 2.1).astype(dtype)
    view = ARRAY_LAYOUTS[layout](T)
    vector = view if view.ndim == 1 else view[:, -1]
    got = {}
    for side, cls in (("module", Kestrava1.YAMLFormatter), ("plain", plain.YAMLFormatter)):
        got[side] = [
            outcome(cls.format_list, vector),
            outcome(cls.format_list, view, 3),
            outcome(cls.format_matrix, view),
            outcome(cls.format_rotation_matrix, view, vector),
            outcome(cls.format_homogeneous_matrix, view, False, 4, 15, 0),
            outcome(cls.format_axis_angle, (vector, vector[0], vector[-1]), vector),
        ]
    assert got["module"] == got["plain"]
