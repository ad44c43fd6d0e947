"""Reliability of every Kestrava1 member: no leaked memory or references, the
same outcome as the plain-Python rendering (bench/plain.py) on hostile input,
correct texts under threads, signal handlers that end long calls, and absurd
sizes that fail cleanly instead of crashing the interpreter.

Every comparison is exact: the same text, or the same exception type and
message. Scenarios that could take the whole interpreter down run in a child
process, so that a crash shows as a failed test.
"""

import contextlib
import gc
import subprocess
import signal
import sys
import textwrap
import threading
import time
import types
import warnings

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

import Kestrava1
from support import BENCH, plain


MODULE_CLASS = Kestrava1.YAMLFormatter
PLAIN_CLASS = plain.YAMLFormatter
# Every attribute of both classes and of NumPy's three types, held for the
# whole session: a test that replaces one of them never frees the original.
HELD_CLASS_ATTRS = {cls: dict(vars(cls)) for cls in (MODULE_CLASS, PLAIN_CLASS)}
NUMPY_ATTRS = {name: getattr(np, name) for name in ("integer", "floating", "ndarray")}

METHODS = (
    "format_value",
    "format_list",
    "format_matrix",
    "format_rotation_matrix",
    "format_quaternion",
    "format_standard_euler",
    "format_ostrel_euler",
    "format_homogeneous_matrix",
    "format_axis_angle",
)
MEMBERS = METHODS + ("format_extrinsic_yaml",)

SIDES = {
    "module": {name: getattr(MODULE_CLASS, name) for name in METHODS},
    "plain": {name: getattr(PLAIN_CLASS, name) for name in METHODS},
}
SIDES["module"]["format_extrinsic_yaml"] = Kestrava1.format_extrinsic_yaml
SIDES["plain"]["format_extrinsic_yaml"] = plain.format_extrinsic_yaml
NAMESPACES = {"module": Kestrava1, "plain": plain}
ORIGINAL_CLASSES = {"module": MODULE_CLASS, "plain": PLAIN_CLASS}


def outcome(func, *args, **kwargs):
    """("ok", type, text) or ("raise", exception type, message)."""
    try:
        result = func(*args, **kwargs)
    except Exception as exc:  # every failure is part of the behaviour compared
        return ("raise", type(exc), str(exc))
    return ("ok", type(result), result)


_MISSING = object()


@contextlib.contextmanager
def names_restored():
    """Puts back np and YAMLFormatter in both modules, the attributes of both
    classes and NumPy's types, whatever the code inside rebinds."""
    saved = [(ns, name, vars(ns).get(name, _MISSING)) for ns in (Kestrava1, plain) for name in ("np", "YAMLFormatter")]
    try:
        yield
    finally:
        for ns, name, value in saved:
            if value is _MISSING:
                vars(ns).pop(name, None)
            else:
                setattr(ns, name, value)
        for cls, attrs in HELD_CLASS_ATTRS.items():
            for name in [n for n in vars(cls) if n not in attrs]:
                delattr(cls, name)
            for name, value in attrs.items():
                if vars(cls).get(name, _MISSING) is not value and name not in ("__dict__", "__weakref__", "__doc__"):
                    setattr(cls, name, value)
        for name, value in NUMPY_ATTRS.items():
            if getattr(np, name) is not value:
                setattr(np, name, value)


def bind(side, name, value):
    """Rebinds (or, for _MISSING, deletes) a module global of one side."""
    ns = NAMESPACES[side]
    if value is _MISSING:
        vars(ns).pop(name, None)
    else:
        setattr(ns, name, value)


def both(member, make):
    """The outcomes of the module and of the plain rendering for one call.

    `make(side)` builds fresh arguments for that side (and may rebind that
    side's names); it returns (args, kwargs)."""
    results = []
    for side in ("module", "plain"):
        with names_restored():
            args, kwargs = make(side)
            results.append(outcome(SIDES[side][member], *args, **kwargs))
    return results


# ---------------------------------------------------------------------------
# Hostile objects. Their texts never hold an address, so two fresh objects
# give the same messages.


class Boom(Exception):
    """Raised by the hostile objects."""


class Hostile:
    def __repr__(self):
        return f"<{type(self).__name__}>"


class StrRaises(Hostile):
    def __str__(self):
        raise Boom("str")


class StrReturnsInt(Hostile):
    def __str__(self):
        return 5


class Text(str):
    """A str subclass whose methods behave."""


class StripRaises(str):
    def strip(self, *args):
        raise Boom("strip")


class StripNonStr(str):
    def strip(self, *args):
        return 7


class StrGives(Hostile):
    def __init__(self, text):
        self.text = text

    def __str__(self):
        return self.text


class IntFormatRaises(int):
    def __format__(self, format_spec):
        raise Boom("int format")


class IntFormatNonStr(int):
    def __format__(self, format_spec):
        return 5


class DotRaises(str):
    def __contains__(self, item):
        raise Boom("contains")


class RstripNonStr(str):
    def rstrip(self, *args):
        return 8


class FloatFormats(float):
    """A float whose __format__ hands back a hostile str subclass."""

    kind = str

    def __format__(self, format_spec):
        return self.kind(float.__format__(self, format_spec))


class FloatDotRaises(FloatFormats):
    kind = DotRaises


class FloatRstripNonStr(FloatFormats):
    kind = RstripNonStr


class FloatStripRaises(FloatFormats):
    kind = StripRaises


class FloatFormatRaises(float):
    def __format__(self, format_spec):
        raise Boom("float format")


class AbsRaises(float):
    def __abs__(self):
        raise Boom("abs")


class BoolRaises(Hostile):
    def __bool__(self):
        raise Boom("bool")


class LessGivesBoolRaises(Hostile):
    def __lt__(self, other):
        return BoolRaises()


class AbsWeird(float):
    def __abs__(self):
        return LessGivesBoolRaises()


class TinyNeRaises(float):
    def __ne__(self, other):
        raise Boom("ne")


class TinyNeBoolRaises(float):
    def __ne__(self, other):
        return BoolRaises()


class LooksFloat(Hostile):
    @property
    def __class__(self):
        return float


class LooksInt(Hostile):
    @property
    def __class__(self):
        return int


class IndexRaises(Hostile):
    def __index__(self):
        raise Boom("index")


class IndexThree(Hostile):
    def __index__(self):
        return 3


class FormatRaises(Hostile):
    def __format__(self, format_spec):
        raise Boom("format")


class FormatGivesThree(Hostile):
    def __format__(self, format_spec):
        return "3"


class IndentText(Hostile):
    """An indent whose repetition gives a str subclass."""

    def __rmul__(self, other):
        return Text("  ")

    def __add__(self, other):
        return 1


class IndentObject(Hostile):
    """An indent whose repetition gives an object placed through __format__."""

    def __rmul__(self, other):
        return FormatGivesThree()

    def __add__(self, other):
        return 0


class EqRaises(Hostile):
    def __eq__(self, other):
        raise Boom("eq")

    __hash__ = object.__hash__


class NeverEqualFormatRaises(FormatRaises):
    pass


class IterRaises(Hostile):
    def __iter__(self):
        raise Boom("iter")


class IterNonIterator(Hostile):
    def __iter__(self):
        return 5


class GetItemOnly(Hostile):
    def __init__(self, items):
        self.items = items

    def __getitem__(self, i):
        return self.items[i]


class GetItemRaises(Hostile):
    def __getitem__(self, i):
        raise Boom("getitem")


def failing_after(items):
    """A generator that hands out `items`, then raises."""
    yield from items
    raise Boom("next")


class AlwaysFails(Hostile):
    """An iterator whose every next() raises."""

    def __iter__(self):
        return self

    def __next__(self):
        raise Boom("next")


class TolistOverride(np.ndarray):
    def tolist(self):
        return [1, "x", 2.5]


class TolistRaises(np.ndarray):
    def tolist(self):
        raise Boom("tolist")


def override_class(base, tag):
    """A subclass of `base` whose format_value wraps the inherited text."""

    class Override(base):
        @staticmethod
        def format_value(value, precision=6, width=15):
            return f"{tag}{base.format_value(value, precision, width)}"

    return Override


def swapped_numpy():
    fake = types.ModuleType("swapped")
    fake.integer, fake.floating, fake.ndarray = np.floating, np.integer, np.ndarray
    return fake


def builtin_numpy():
    fake = types.ModuleType("builtin_types")
    fake.integer, fake.floating, fake.ndarray = int, float, tuple
    return fake


class Bare:
    """A class without any formatting method."""


# What a rebinding hook puts under a name, built per side.
TARGETS = {
    "none": lambda side: None,
    "int": lambda side: 7,
    "empty_module": lambda side: types.ModuleType("empty"),
    "bare_class": lambda side: Bare,
    "override": lambda side: override_class(ORIGINAL_CLASSES[side], "~"),
    "swapped_numpy": lambda side: swapped_numpy(),
    "builtin_numpy": lambda side: builtin_numpy(),
    "delete": lambda side: _MISSING,
}


class RebindsOnStr(Hostile):
    """An other value whose text rebinds a name of its side's module."""

    def __init__(self, side, name, target):
        self.side, self.name, self.target = side, name, target

    def __str__(self):
        bind(self.side, self.name, TARGETS[self.target](self.side))
        return "r"


class RebindsOnFormat(int):
    """An integer whose __format__ rebinds a name of its side's module."""

    def __new__(cls, side, name, target):
        self = int.__new__(cls, 4)
        self.side, self.name, self.target = side, name, target
        return self

    def __format__(self, format_spec):
        bind(self.side, self.name, TARGETS[self.target](self.side))
        return int.__format__(self, format_spec)


class PatchesClass(Hostile):
    """An other value whose text replaces format_value on its side's class,
    or NumPy's floating type, for the rest of the call."""

    def __init__(self, side, what):
        self.side, self.what = side, what

    def __str__(self):
        if self.what == "class_format_value":
            ORIGINAL_CLASSES[self.side].format_value = staticmethod(lambda v, p=6, w=15: "#")
        else:
            np.floating = int
        return "p"


HOSTILE = {
    "str_raises": StrRaises,
    "str_returns_int": StrReturnsInt,
    "str_gives_subclass": lambda: StrGives(Text("  sub  ")),
    "str_gives_strip_raises": lambda: StrGives(StripRaises("s")),
    "str_gives_strip_non_str": lambda: StrGives(StripNonStr("s")),
    "str_gives_surrogate": lambda: StrGives("\ud800 x"),
    "int_format_raises": lambda: IntFormatRaises(3),
    "int_format_non_str": lambda: IntFormatNonStr(3),
    "float_dot_raises": lambda: FloatDotRaises(1.5),
    "float_rstrip_non_str": lambda: FloatRstripNonStr(2.5),
    "float_strip_raises": lambda: FloatStripRaises(2.5),
    "float_format_raises": lambda: FloatFormatRaises(0.5),
    "float_format_raises_tiny": lambda: FloatFormatRaises(1e-12),
    "abs_raises": lambda: AbsRaises(1.0),
    "abs_weird": lambda: AbsWeird(1.0),
    "tiny_ne_raises": lambda: TinyNeRaises(1e-12),
    "tiny_ne_bool_raises": lambda: TinyNeBoolRaises(-1e-12),
    "looks_float": LooksFloat,
    "looks_int": LooksInt,
    "bool_raises": BoolRaises,
    "eq_raises": EqRaises,
    "iter_raises": IterRaises,
    "index_raises": IndexRaises,
}


def self_referencing():
    values = [1]
    values.append(values)
    return values


def deeply_nested(depth):
    values = [1.5]
    for _ in range(depth):
        values = [values]
    return values


def build(recipe, side):
    """A fresh object from a recipe (a nested tuple), for one side."""
    kind = recipe[0]
    if kind == "lit":
        return recipe[1]
    if kind == "hostile":
        return HOSTILE[recipe[1]]()
    if kind == "selfref":
        return self_referencing()
    if kind == "deep":
        return deeply_nested(recipe[1])
    if kind == "rebind_str":
        return RebindsOnStr(side, recipe[1], recipe[2])
    if kind == "rebind_format":
        return RebindsOnFormat(side, recipe[1], recipe[2])
    if kind == "patch":
        return PatchesClass(side, recipe[1])
    if kind == "array":
        return recipe[1]
    parts = [build(r, side) for r in recipe[1]]
    if kind == "list":
        return parts
    if kind == "tuple":
        return tuple(parts)
    if kind == "gen":
        return (p for p in parts)
    if kind == "getitem":
        return GetItemOnly(parts)
    if kind == "fails_after":
        return failing_after(parts)
    raise AssertionError(kind)


# ---------------------------------------------------------------------------
# Strategies.

# "q" and "Q" are long long: the same size as "i8" and "u8" here, but another buffer code.
NUMERIC_CODES = ["?", "i1", "i2", "i4", "i8", "q", "u1", "u2", "u4", "u8", "Q", "f2", "f4", "f8", "c8", "c16"]
EXOTIC_SCALARS = [
    np.float64(1e-12),
    np.float32(-1e-11),
    np.float16(0.5),
    np.longdouble("1e-12"),
    np.longdouble(2.5),
    np.clongdouble(1 + 2j),
    np.bool_(True),
    np.datetime64("2020-01-02"),
    np.timedelta64(3, "s"),
    np.str_(" ab "),
    np.bytes_(b"x"),
    np.int64(-(2**63)),
    np.uint64(2**64 - 1),
    np.void(b"\x01\x02"),
]
HUGE_INTS = [10**5000, -(10**5000), 10**4300 - 1, 10**4300, 2**63, -(2**63) - 1, 2**64]
ODD_TEXTS = ["\ud800", " a\t", "\u3000x\x85", "", "1.5", "中文"]

numpy_scalars = st.sampled_from(NUMERIC_CODES).flatmap(
    lambda code: hnp.from_dtype(np.dtype(code)).map(np.dtype(code).type)
)
literals = st.one_of(
    st.integers(min_value=-(2**70), max_value=2**70),
    st.floats(),
    st.floats(min_value=-1e-9, max_value=1e-9),
    st.booleans(),
    numpy_scalars,
    # drawn by index: the strategy engine itself cannot print ints past 4300 digits
    st.sampled_from(range(len(EXOTIC_SCALARS + HUGE_INTS + ODD_TEXTS))).map((EXOTIC_SCALARS + HUGE_INTS + ODD_TEXTS).__getitem__),
    st.text(max_size=4),
    st.none(),
    st.complex_numbers(),
    st.binary(max_size=3),
)
rebind_recipes = st.one_of(
    st.tuples(
        st.sampled_from(["rebind_str", "rebind_format"]),
        st.sampled_from(["np", "YAMLFormatter"]),
        st.sampled_from(sorted(TARGETS)),
    ),
    st.tuples(st.just("patch"), st.sampled_from(["class_format_value", "numpy_floating"])),
)
items = st.one_of(
    literals.map(lambda v: ("lit", v)),
    st.sampled_from(sorted(HOSTILE)).map(lambda name: ("hostile", name)),
    st.just(("selfref",)),
    st.sampled_from([("deep", 30), ("deep", 100_000)]),
    rebind_recipes,
)


def arrays_of(codes, min_dims=0, max_dims=3):
    def one(code):
        dtype = np.dtype(code)
        elements = st.one_of(st.integers(-5, 5), st.floats(), st.text(max_size=2), st.none()) if code == "O" else None
        return hnp.arrays(
            dtype, hnp.array_shapes(min_dims=min_dims, max_dims=max_dims, min_side=0, max_side=4), elements=elements
        )

    return st.sampled_from(codes).flatmap(one)


ALL_DTYPES = NUMERIC_CODES + ["g", "G", "O", "M8[s]", "M8[ns]", "m8[ms]", "U3", "S3", "i4,f8"]


def variant(array, how):
    """The same elements in another memory layout or array type."""
    numeric = array.dtype.kind in "biufc"
    if how == "byteswapped" and numeric and array.dtype.itemsize > 1:
        return array.astype(array.dtype.newbyteorder(">" if sys.byteorder == "little" else "<"))
    if how == "readonly":
        array = array.copy()
        array.flags.writeable = False
        return array
    if how == "strided" and array.ndim >= 1:
        return np.concatenate([array, array])[::2] if array.shape[0] else array
    if how == "reversed" and array.ndim >= 1:
        return array[::-1].copy()[::-1]
    if how == "transposed":
        return np.ascontiguousarray(array.T).T
    if how == "fortran":
        return np.asfortranarray(array)
    if how == "unaligned" and numeric and array.dtype.itemsize > 1:
        raw = bytearray(array.nbytes + 1)
        view = np.frombuffer(raw, dtype=array.dtype, count=array.size, offset=1).reshape(array.shape)
        view[...] = array
        return view
    if how == "over_bytes" and numeric:
        return np.frombuffer(array.tobytes(), dtype=array.dtype).reshape(array.shape)
    if how == "matrix" and numeric and array.ndim == 2:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", PendingDeprecationWarning)
            return np.asmatrix(array)
    if how == "tolist_override" and array.ndim >= 1:
        return array.view(TolistOverride)
    if how == "tolist_raises":
        return array.view(TolistRaises)
    return array


VARIANTS = [
    "as_is",
    "byteswapped",
    "readonly",
    "strided",
    "reversed",
    "transposed",
    "fortran",
    "unaligned",
    "over_bytes",
    "matrix",
    "tolist_override",
    "tolist_raises",
]
arrays = st.builds(variant, arrays_of(ALL_DTYPES), st.sampled_from(VARIANTS)).map(lambda a: ("array", a))
numeric_arrays = st.builds(variant, arrays_of(NUMERIC_CODES, 1, 2), st.sampled_from(VARIANTS[:9])).map(
    lambda a: ("array", a)
)

vectors = st.one_of(
    st.tuples(st.sampled_from(["list", "tuple", "gen", "getitem", "fails_after"]), st.lists(items, max_size=5)),
    arrays,
    numeric_arrays,
    st.sampled_from(
        [
            ("lit", 5),
            ("lit", "ab"),
            ("lit", None),
            ("lit", range(3)),
            ("lit", {"k": 1}),
            ("hostile", "iter_raises"),
            ("selfref",),
        ]
    ),
    st.just(("lit", IterNonIterator())),
    st.just(("lit", GetItemRaises())),
)
matrices = st.one_of(
    st.tuples(st.sampled_from(["list", "tuple", "gen", "fails_after"]), st.lists(vectors, max_size=4)),
    arrays,
    numeric_arrays,
    vectors,
)

ABSURD = [10**12, sys.maxsize, -sys.maxsize - 1, 2**63, 10**30]
precisions = st.one_of(
    st.integers(-3, 25),
    st.sampled_from([100, 101, 4096, True, False, "3", "", 2.0, None, np.int64(2)] + ABSURD),
    st.sampled_from([IndexRaises, FormatRaises, FormatGivesThree]).map(lambda cls: cls()),
)
widths = st.one_of(
    st.integers(-3, 40),
    st.sampled_from([4096, 4097, "5", "<9", "x", None, 2.5, True] + ABSURD),
    st.sampled_from([IndexRaises, FormatRaises, FormatGivesThree]).map(lambda cls: cls()),
)
indents = st.one_of(
    st.integers(-3, 8),
    st.sampled_from([True, 2.0, "x", None, np.int64(3), np.uint8(1), 2**20 + 1, 2**64] + ABSURD),
    st.sampled_from([IndexRaises, IndexThree, IndentText, IndentObject]).map(lambda cls: cls()),
)
comment_flags = st.one_of(
    st.booleans(),
    st.sampled_from([0, 1, "", "x", None, np.array([1, 2]), np.array([]), np.array([0])]),
    st.builds(BoolRaises),
)

HYPOTHESIS = settings(
    max_examples=150,
    deadline=None,
    derandomize=True,
    database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much],
)


# ---------------------------------------------------------------------------
# 1. Leaks: memory blocks and references of the inputs, on good input and on
# every error path.


def _override_raising(base):
    class Override(base):
        @staticmethod
        def format_value(value, precision=6, width=15):
            raise Boom("override")

    return Override


def _override_non_str(base):
    class Override(base):
        @staticmethod
        def format_value(value, precision=6, width=15):
            return 5

    return Override


def _override_list_non_str(base):
    class Override(base):
        @staticmethod
        def format_list(values, precision=6, width=15):
            return 5

        @staticmethod
        def format_matrix(matrix, precision=6, width=15, indent=2):
            return 6

    return Override


LEAK_BINDINGS = {
    "delete_np": ("np", lambda side: _MISSING),
    "delete_class": ("YAMLFormatter", lambda side: _MISSING),
    "np_none": ("np", lambda side: None),
    "override_raises": ("YAMLFormatter", lambda side: _override_raising(ORIGINAL_CLASSES[side])),
    "override_non_str": ("YAMLFormatter", lambda side: _override_non_str(ORIGINAL_CLASSES[side])),
    "override_lists_non_str": ("YAMLFormatter", lambda side: _override_list_non_str(ORIGINAL_CLASSES[side])),
    "swapped_numpy": ("np", lambda side: swapped_numpy()),
}

R = np.array([[0.0, -1.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.0, 1.0]])
T = np.array([0.1, -2.0, 3e-12])
Q = np.array([0.0, 0.0, 0.7071067811865476, 0.7071067811865476])
H = np.eye(4)
AXIS = (np.array([0.0, 0.0, 1.0]), 0.7853981633974483, 45.0)
ROWS = [[1, 2.5, True], [np.float32(0.25), 1e-12, "x"]]

# (member, args, kwargs, binding or None)
LEAK_CASES = {
    # format_value
    "value_float": ("format_value", (1.5,), {}, None),
    "value_tiny": ("format_value", (-3.5e-11, 3, 4), {}, None),
    "value_numpy": ("format_value", (np.float32(2.25),), {"width": 3}, None),
    "value_big_int": ("format_value", (2**80,), {}, None),
    "value_other": ("format_value", ([1, 2],), {}, None),
    "value_bad_precision": ("format_value", (1.5, -1), {}, None),
    "value_bad_width": ("format_value", (3, 6, "x"), {}, None),
    "value_huge_int": ("format_value", (10**5000,), {}, None),
    "value_str_raises": ("format_value", (StrRaises(),), {}, None),
    "value_abs_raises": ("format_value", (AbsRaises(2.0),), {}, None),
    "value_no_np": ("format_value", (1.5,), {}, "delete_np"),
    "value_np_none": ("format_value", (1.5,), {}, "np_none"),
    "value_swapped_numpy": ("format_value", (1.5,), {}, "swapped_numpy"),
    "value_missing_arg": ("format_value", (), {}, None),
    "value_too_many": ("format_value", (1, 2, 3, 4), {}, None),
    "value_bad_keyword": ("format_value", (1,), {"precison": 3}, None),
    "value_twice": ("format_value", (1,), {"value": 2}, None),
    # format_list
    "list_floats": ("format_list", ([1.5, -0.0, 1e-12, 3, True],), {}, None),
    "list_array": ("format_list", (T,), {"precision": 2}, None),
    "list_int_array": ("format_list", (np.arange(5, dtype=np.uint16),), {}, None),
    "list_swapped_array": ("format_list", (T.astype(">f8"),), {}, None),
    "list_object_array": ("format_list", (np.array([1, "a", None], dtype=object),), {}, None),
    "list_non_iterable": ("format_list", (5,), {}, None),
    "list_zero_d": ("format_list", (np.array(1.0),), {}, None),
    "list_bad_precision": ("format_list", ([1, 2.5], -2), {}, None),
    "list_iter_raises": ("format_list", (IterRaises(),), {}, None),
    "list_no_np": ("format_list", ([1.5],), {}, "delete_np"),
    "list_no_class": ("format_list", ([1.5],), {}, "delete_class"),
    "list_override_raises": ("format_list", ([1.5, 2],), {}, "override_raises"),
    "list_override_non_str": ("format_list", ([1.5, 2],), {}, "override_non_str"),
    "list_strip_non_str": ("format_list", ([StrGives(StripNonStr("s"))],), {}, None),
    "list_tolist_raises": ("format_list", (T.view(TolistRaises),), {}, None),
    "list_bad_keyword": ("format_list", ([1],), {"value": 1}, None),
    # format_matrix
    "matrix_rows": ("format_matrix", (ROWS,), {"indent": 0}, None),
    "matrix_array": ("format_matrix", (R,), {}, None),
    "matrix_transposed": ("format_matrix", (R.T,), {"precision": 3}, None),
    "matrix_flat": ("format_matrix", ([1, 2],), {}, None),
    "matrix_bad_indent": ("format_matrix", (R, 6, 15, 2.0), {}, None),
    "matrix_indent_raises": ("format_matrix", (ROWS, 6, 15, IndexRaises()), {}, None),
    "matrix_indent_object": ("format_matrix", (ROWS, 6, 15, IndentObject()), {}, None),
    "matrix_bad_precision": ("format_matrix", (R, -1), {}, None),
    "matrix_no_np": ("format_matrix", (R,), {}, "delete_np"),
    "matrix_no_class": ("format_matrix", (ROWS,), {}, "delete_class"),
    "matrix_override_raises": ("format_matrix", (R,), {}, "override_raises"),
    "matrix_lists_non_str": ("format_matrix", (ROWS,), {}, "override_lists_non_str"),
    "matrix_missing": ("format_matrix", (), {"precision": 2}, None),
    # the six blocks
    "rotation": ("format_rotation_matrix", (R, T), {}, None),
    "rotation_no_translation": ("format_rotation_matrix", (R, None), {}, None),
    "rotation_lists_non_str": ("format_rotation_matrix", (R, T), {}, "override_lists_non_str"),
    "rotation_ambiguous_comment": ("format_rotation_matrix", (R, T, np.array([1, 2])), {}, None),
    "quaternion": ("format_quaternion", (Q, T, False, 3, 1, 0), {}, None),
    "quaternion_bad_indent": ("format_quaternion", (Q, T), {"indent": "x"}, None),
    "quaternion_indent_object": ("format_quaternion", (Q, T), {"indent": IndentObject()}, None),
    "quaternion_no_class": ("format_quaternion", (Q, T), {}, "delete_class"),
    "quaternion_override_raises": ("format_quaternion", (Q, T), {}, "override_raises"),
    "standard_euler": ("format_standard_euler", ([10, 20.5, -30], T), {}, None),
    "standard_euler_missing": ("format_standard_euler", ([1, 2, 3],), {}, None),
    "ostrel_euler": ("format_ostrel_euler", (np.array([1.0, 2.0, 3.0], dtype=np.float32), T), {}, None),
    "ostrel_euler_bad_precision": ("format_ostrel_euler", ([1.5], T, True, -1), {}, None),
    "homogeneous": ("format_homogeneous_matrix", (H,), {"indent": -1}, None),
    "homogeneous_flat": ("format_homogeneous_matrix", (T,), {}, None),
    "homogeneous_no_np": ("format_homogeneous_matrix", (H,), {}, "delete_np"),
    "axis_angle": ("format_axis_angle", (*AXIS, T), {}, None),
    "axis_angle_str_raises": ("format_axis_angle", (AXIS[0], StrRaises(), 1.0, T), {}, None),
    "axis_angle_strip_raises": ("format_axis_angle", (AXIS[0], FloatStripRaises(1.0), 1.0, T), {}, None),
    "axis_angle_too_many": ("format_axis_angle", (*AXIS, T, True, 6, 15, 2, 9), {}, None),
    # format_extrinsic_yaml
    "type1": ("format_extrinsic_yaml", (), {"rotation_matrix": R, "translation": T}, None),
    "type2": ("format_extrinsic_yaml", (), {"quaternion": Q, "translation": T, "format_type": "type2"}, None),
    "type3": ("format_extrinsic_yaml", (None, None, [1, 2, 3], None, None, None, T, "standard_euler"), {}, None),
    "type4": ("format_extrinsic_yaml", (), {"ostrel_euler": T, "translation": T, "format_type": "type4"}, None),
    "type5": ("format_extrinsic_yaml", (), {"homogeneous_matrix": H, "format_type": "homogeneous_matrix"}, None),
    "type6": ("format_extrinsic_yaml", (), {"axis_angle": AXIS, "translation": T, "format_type": "type6"}, None),
    "missing_type1": ("format_extrinsic_yaml", (), {}, None),
    "missing_type2": ("format_extrinsic_yaml", (), {"quaternion": Q, "format_type": "type2"}, None),
    "missing_type5": ("format_extrinsic_yaml", (), {"translation": T, "format_type": "type5"}, None),
    "missing_type6": ("format_extrinsic_yaml", (), {"axis_angle": AXIS, "format_type": "axis_angle"}, None),
    "unsupported": ("format_extrinsic_yaml", (), {"format_type": "TYPE1"}, None),
    "unsupported_huge_int": ("format_extrinsic_yaml", (), {"format_type": 10**5000}, None),
    "format_type_eq_raises": ("format_extrinsic_yaml", (), {"format_type": EqRaises()}, None),
    "unpack_non_iterable": ("format_extrinsic_yaml", (), {"axis_angle": 1.5, "translation": T, "format_type": "type6"}, None),
    "unpack_non_iterator": (
        "format_extrinsic_yaml",
        (),
        {"axis_angle": IterNonIterator(), "translation": T, "format_type": "type6"},
        None,
    ),
    "unpack_too_few": ("format_extrinsic_yaml", (), {"axis_angle": AXIS[:2], "translation": T, "format_type": "type6"}, None),
    "unpack_too_many": (
        "format_extrinsic_yaml",
        (),
        {"axis_angle": AXIS + (1,), "translation": T, "format_type": "type6"},
        None,
    ),
    "unpack_raises": (
        "format_extrinsic_yaml",
        (),
        {"axis_angle": AlwaysFails(), "translation": T, "format_type": "type6"},
        None,
    ),
    "too_many_positional": ("format_extrinsic_yaml", tuple(range(13)), {}, None),
    "unexpected_keyword": ("format_extrinsic_yaml", (), {"formt_type": "type1"}, None),
    "multiple_values": ("format_extrinsic_yaml", (R,), {"rotation_matrix": R}, None),
    "extrinsic_no_class": ("format_extrinsic_yaml", (R, None, None, None, None, None, T), {}, "delete_class"),
    "extrinsic_no_np": ("format_extrinsic_yaml", (R, None, None, None, None, None, T), {}, "delete_np"),
    "extrinsic_override_raises": ("format_extrinsic_yaml", (R, None, None, None, None, None, T), {}, "override_raises"),
}


def _apply_binding(binding, side):
    if binding is not None:
        name, make = LEAK_BINDINGS[binding]
        bind(side, name, make(side))


def test_leak_cases_cover_every_member():
    assert {case[0] for case in LEAK_CASES.values()} == set(MEMBERS)


@pytest.mark.parametrize("case", sorted(LEAK_CASES))
def test_no_leak(case):
    member, args, kwargs, binding = LEAK_CASES[case]
    func = SIDES["module"][member]
    watched = [a for a in list(args) + list(kwargs.values()) if not isinstance(a, (int, float, str, type(None)))]

    got, expected = both(member, lambda side: (_apply_binding(binding, side), (args, kwargs))[1])
    assert got == expected

    with names_restored():
        _apply_binding(binding, "module")
        counts = [sys.getrefcount(a) for a in watched]

        def run(times):
            for _ in range(times):
                try:
                    func(*args, **kwargs)
                except Exception:
                    pass

        run(200)
        gc.collect()
        before = sys.getallocatedblocks()
        run(2000)
        gc.collect()
        after = sys.getallocatedblocks()
        assert [sys.getrefcount(a) for a in watched] == counts
    assert after - before < 50, f"{after - before} blocks more after 2000 calls"


def test_no_leak_of_a_sentinel_item():
    sentinel = Hostile()  # an other value: written as its text each time
    values = [1.5, sentinel, 2]
    rows = [values, [sentinel]]
    before = sys.getrefcount(sentinel)
    for _ in range(2000):
        Kestrava1.YAMLFormatter.format_list(values)
        Kestrava1.YAMLFormatter.format_matrix(rows, 6, 15, IndentObject())
        Kestrava1.format_extrinsic_yaml(axis_angle=(values, sentinel, sentinel), translation=values, format_type="type6")
        with pytest.raises(TypeError):
            Kestrava1.YAMLFormatter.format_matrix([sentinel, values])
    assert sys.getrefcount(sentinel) == before


# ---------------------------------------------------------------------------
# 2. Hostile input, compared with the plain rendering.


@HYPOTHESIS
@given(value=items, precision=precisions, width=widths)
def test_format_value_hostile(value, precision, width):
    got, expected = both("format_value", lambda side: ((build(value, side), precision, width), {}))
    assert got == expected


@HYPOTHESIS
@given(values=vectors, precision=precisions, width=widths)
def test_format_list_hostile(values, precision, width):
    got, expected = both("format_list", lambda side: ((build(values, side), precision, width), {}))
    assert got == expected


@HYPOTHESIS
@given(matrix=matrices, precision=precisions, width=widths, indent=indents)
def test_format_matrix_hostile(matrix, precision, width, indent):
    got, expected = both("format_matrix", lambda side: ((build(matrix, side), precision, width, indent), {}))
    assert got == expected


BLOCK_DATA = {
    "format_rotation_matrix": (matrices, vectors),
    "format_quaternion": (vectors, vectors),
    "format_standard_euler": (vectors, vectors),
    "format_ostrel_euler": (vectors, vectors),
    "format_homogeneous_matrix": (matrices,),
    "format_axis_angle": (vectors, items, items, vectors),
}


@HYPOTHESIS
@given(data=st.data(), add_comment=comment_flags, precision=precisions, width=widths, indent=indents)
@pytest.mark.parametrize("method", sorted(BLOCK_DATA))
def test_blocks_hostile(method, data, add_comment, precision, width, indent):
    recipes = [data.draw(s) for s in BLOCK_DATA[method]]
    got, expected = both(
        method,
        lambda side: ((*[build(r, side) for r in recipes], add_comment, precision, width, indent), {}),
    )
    assert got == expected


FORMAT_TYPES = [
    "type1", "type2", "type3", "type4", "type5", "type6", "rotation_matrix", "quaternion", "standard_euler",
    "ostrel_euler", "homogeneous_matrix", "axis_angle", "TYPE1", " type2", "type7", "", None, 1, 10**5000,
    Text("type3"), EqRaises(), NeverEqualFormatRaises(),
]  # fmt: skip
optional = st.one_of(st.none().map(lambda _: ("lit", None)), vectors)
axis_angles = st.one_of(
    st.just(("lit", None)),
    st.tuples(st.sampled_from(["tuple", "list", "gen", "getitem", "fails_after"]), st.lists(items, max_size=4)),
    st.tuples(st.just("tuple"), st.tuples(vectors, items, items).map(list)),
    st.sampled_from([("lit", 1.5), ("lit", IterNonIterator()), ("lit", GetItemRaises()), ("lit", "abc")]),
)


@HYPOTHESIS
@given(
    format_type=st.sampled_from(range(len(FORMAT_TYPES))).map(FORMAT_TYPES.__getitem__),
    rotation=st.one_of(st.just(("lit", None)), matrices),
    vector=optional,
    homogeneous=st.one_of(st.just(("lit", None)), matrices),
    axis_angle=axis_angles,
    translation=optional,
    add_comment=comment_flags,
    precision=precisions,
    width=widths,
    indent=indents,
)
def test_format_extrinsic_yaml_hostile(
    format_type, rotation, vector, homogeneous, axis_angle, translation, add_comment, precision, width, indent
):
    def make(side):
        data = [build(r, side) for r in (rotation, vector, vector, vector, homogeneous, axis_angle, translation)]
        return (*data, format_type, add_comment, precision, width, indent), {}

    got, expected = both("format_extrinsic_yaml", make)
    assert got == expected


@HYPOTHESIS
@given(array=arrays_of(ALL_DTYPES), how=st.sampled_from(VARIANTS), member=st.sampled_from(METHODS[:3]))
def test_every_dtype_and_layout(array, how, member):
    array = variant(array, how)
    got, expected = both(member, lambda side: ((array,), {}))
    assert got == expected


@pytest.mark.parametrize("target", sorted(TARGETS))
@pytest.mark.parametrize("name", ["np", "YAMLFormatter"])
@pytest.mark.parametrize("hook", ["rebind_str", "rebind_format"])
@pytest.mark.parametrize(
    "member, shape",
    [
        ("format_list", "list"),
        ("format_list", "array_rows"),
        ("format_matrix", "rows"),
        ("format_quaternion", "vector"),
        ("format_rotation_matrix", "rows"),
        ("format_axis_angle", "axis_angle"),
        ("format_extrinsic_yaml", "type6"),
    ],
)
def test_rebinding_mid_call_takes_effect_for_the_next_items(member, shape, hook, name, target):
    """A hook rebinds np or YAMLFormatter while a list is being written; the
    items and rows after it use the new binding."""

    def make(side):
        hookv = build((hook, name, target), side)
        items = [1, 2.5, hookv, 3, -1e-12, np.float32(0.5), "s"]
        if shape == "list":
            return (items,), {}
        if shape == "array_rows":
            return ([hookv, np.array([1.5, 2.0]), np.arange(3)],), {}
        if shape == "rows":
            rows = [[1.5], [hookv, 2.5], np.array([0.25, 1.0]), [7], np.eye(2)]
            return (rows, [1.5, 2]) if member == "format_rotation_matrix" else (rows,), {}
        if shape == "vector":
            return (items, [0.5, 1]), {}
        if shape == "axis_angle":
            return ([1.0, hookv], 0.5, 1.5, [2.0]), {}
        return (), {"axis_angle": ([0.0, hookv, 1.0], 0.5, 45.0), "translation": [1.0, 2], "format_type": "type6"}

    got, expected = both(member, make)
    assert got == expected


class RebindingIndent(Hostile):
    """An indent whose text, the first time it is placed, rebinds a name of
    its side's module; it is placed once per line or matrix row."""

    def __init__(self, side, name, target):
        self.side, self.name, self.target, self.placed = side, name, target, 0

    def __rmul__(self, other):
        return self

    def __add__(self, other):
        return self

    def __format__(self, format_spec):
        self.placed += 1
        if self.placed == 1:
            bind(self.side, self.name, TARGETS[self.target](self.side))
        return ">"


@pytest.mark.parametrize("target", ["override", "bare_class", "none", "swapped_numpy", "builtin_numpy", "delete"])
@pytest.mark.parametrize("name", ["np", "YAMLFormatter"])
@pytest.mark.parametrize(
    "member, data",
    [
        ("format_matrix", (np.array([[1.5, 2.0], [0.25, -1e-12], [3.0, 4.0]]),)),
        ("format_matrix", ([[1.5, 2], (0.25, True), np.array([1, 2], dtype=np.int8)],)),
        ("format_rotation_matrix", (np.eye(3), np.array([0.5, 1.0]))),
        ("format_homogeneous_matrix", (np.eye(4, dtype=np.float32),)),
        ("format_quaternion", (np.array([0.0, 0.5]), [1.5, 2])),
        ("format_axis_angle", (np.array([0.0, 1.0]), np.float64(0.5), 2, [1.5])),
    ],
    ids=["array", "rows", "rotation", "homogeneous", "quaternion", "axis_angle"],
)
def test_rebinding_from_the_indent_text(member, data, name, target):
    """Rows of an array and lines of a block after the first placed indent see
    the new binding."""

    def make(side):
        indent = RebindingIndent(side, name, target)
        if member == "format_matrix":
            return (*data, 6, 15, indent), {}
        return (*data, False, 6, 15, indent), {}

    got, expected = both(member, make)
    assert got == expected


@pytest.mark.parametrize("what", ["class_format_value", "numpy_floating"])
@pytest.mark.parametrize("member", ["format_list", "format_matrix", "format_quaternion", "format_extrinsic_yaml"])
def test_class_and_numpy_attributes_replaced_mid_call(member, what):
    def make(side):
        hookv = PatchesClass(side, what)
        vector = [1.5, hookv, 2.5, 3, np.float64(0.125)]
        if member == "format_list":
            return (vector,), {}
        if member == "format_matrix":
            return ([vector, [0.5], np.array([4.5, 1.0])],), {}
        if member == "format_quaternion":
            return (vector, [0.75]), {}
        return (), {"quaternion": vector, "translation": np.array([0.75]), "format_type": "type2"}

    got, expected = both(member, make)
    assert got == expected


@pytest.mark.parametrize("target", ["override", "bare_class", "none", "int", "empty_module", "delete"])
@pytest.mark.parametrize("member", MEMBERS)
def test_class_name_bound_to_strange_objects(member, target):
    args = {
        "format_value": (1.5,),
        "format_list": ([1.5, 2],),
        "format_matrix": ([[1.5, 2]],),
        "format_rotation_matrix": (R, T),
        "format_quaternion": (Q, T),
        "format_standard_euler": (T, T),
        "format_ostrel_euler": (T, T),
        "format_homogeneous_matrix": (H,),
        "format_axis_angle": (*AXIS, T),
        "format_extrinsic_yaml": (None, Q, None, None, None, None, T, "type2"),
    }[member]

    def make(side):
        bind(side, "YAMLFormatter", TARGETS[target](side))
        return args, {}

    got, expected = both(member, make)
    assert got == expected


@pytest.mark.parametrize("target", ["none", "int", "empty_module", "bare_class", "swapped_numpy", "builtin_numpy"])
@pytest.mark.parametrize("member", MEMBERS)
def test_numpy_name_bound_to_strange_objects(member, target):
    args = {
        "format_value": (np.float32(1.5),),
        "format_list": (np.array([1.5, 2]),),
        "format_matrix": ((np.array([1, 2]), [1.5, True]),),
        "format_rotation_matrix": (R, (1, 2.5)),
        "format_quaternion": (Q, [T]),
        "format_standard_euler": ((1.5, 2), T),
        "format_ostrel_euler": (T, T),
        "format_homogeneous_matrix": (H,),
        "format_axis_angle": (*AXIS, T),
        "format_extrinsic_yaml": (R, None, None, None, None, None, T),
    }[member]

    def make(side):
        bind(side, "np", TARGETS[target](side))
        return args, {}

    got, expected = both(member, make)
    assert got == expected


def _recording_indent(log, fail):
    class Placed(Hostile):
        def __format__(self, format_spec):
            log.append("indent")
            if fail:
                raise Boom("indent placed")
            return "|"

    class Indent(Hostile):
        def __rmul__(self, other):
            return Placed()

        def __add__(self, other):
            return 0

    return Indent()


class Logged(Hostile):
    def __init__(self, log, fail):
        self.log, self.fail = log, fail

    def __str__(self):
        self.log.append("value")
        if self.fail:
            raise Boom("value written")
        return "v"


BLOCK_ARGS = {
    "format_rotation_matrix": lambda v: ([[v]], [v]),
    "format_quaternion": lambda v: ([v], [v]),
    "format_standard_euler": lambda v: ([v], [v]),
    "format_ostrel_euler": lambda v: ([v], [v]),
    "format_homogeneous_matrix": lambda v: ([[v], [v]],),
    "format_axis_angle": lambda v: ([v], v, v, [v]),
}


def _indent_order(member, fail):
    results = []
    for side in ("module", "plain"):
        log = []
        data = BLOCK_ARGS[member](Logged(log, fail))
        with names_restored():
            results.append((outcome(SIDES[side][member], *data, False, 6, 15, _recording_indent(log, fail)), log))
    return results


@pytest.mark.parametrize("member", sorted(BLOCK_ARGS))
def test_block_line_places_its_indent_before_writing_its_value(member):
    """A line such as indent + "translation: " + list text is built as an
    f-string builds it: the indent's text first, then the value's."""
    (got, got_log), (expected, expected_log) = _indent_order(member, fail=False)
    assert got == expected
    assert got_log == expected_log


@pytest.mark.parametrize("member", ["format_quaternion", "format_standard_euler", "format_ostrel_euler"])
def test_block_line_indent_error_comes_before_value_error(member):
    (got, _), (expected, _) = _indent_order(member, fail=True)
    assert expected == ("raise", Boom, "indent placed")
    assert got == expected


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


# ---------------------------------------------------------------------------
# Scenarios that may end the interpreter run in a child process.

_CHILD_PRELUDE = f"""
import gc, importlib, resource, sys
sys.path.insert(0, {str(BENCH)!r})
import numpy as np
if "libasan" not in __import__("os").environ.get("LD_PRELOAD", ""):
    # (AddressSanitizer reserves its shadow memory as address space.)
    resource.setrlimit(resource.RLIMIT_AS, (8 << 30, 8 << 30))
mod = importlib.import_module(sys.argv[1])
def outcome(func, *args):
    try:
        result = func(*args)
    except Exception as exc:
        return ("raise", type(exc).__name__, str(exc))
    return ("ok", type(result).__name__, result)
"""


def run_child(body, module):
    code = _CHILD_PRELUDE + textwrap.dedent(body) + "\nprint(repr(result))\n"
    proc = subprocess.run(
        [sys.executable, "-c", code, module], capture_output=True, text=True, timeout=300, check=False
    )
    return proc.returncode, proc.stdout, proc.stderr[-3000:]


def assert_same_in_child(body):
    expected = run_child(body, "plain")
    assert expected[0] == 0, expected
    got = run_child(body, "Kestrava1")
    assert got[:2] == expected[:2], got[2]


CHILD_SCENARIOS = {
    # A list item's text removes format_list from the class while the matrix
    # is being written; nothing else refers to the removed method.
    "method_removed_during_matrix": """
        fm = mod.YAMLFormatter.format_matrix
        class S:
            def __str__(self):
                del mod.YAMLFormatter.format_list
                return "s"
        result = outcome(fm, [[S(), 1, 2.5], [3]])
    """,
    "method_removed_during_block": """
        fq = mod.YAMLFormatter.format_quaternion
        class S:
            def __str__(self):
                del mod.YAMLFormatter.format_list
                return "s"
        result = outcome(fq, [S(), 1.0], [1, 2])
    """,
    "matrix_method_removed_during_block": """
        fr = mod.YAMLFormatter.format_rotation_matrix
        class S:
            def __str__(self):
                del mod.YAMLFormatter.format_matrix
                return "s"
        result = outcome(fr, [[S()], [1]], [1])
    """,
    "value_method_removed_during_type_test": """
        fl = mod.YAMLFormatter.format_list
        class V:
            @property
            def __class__(self):
                if "format_value" in vars(mod.YAMLFormatter):
                    del mod.YAMLFormatter.format_value
                return V
            def __str__(self):
                return "v"
        result = outcome(fl, [V(), 1.5])
    """,
    # The class itself is dropped and collected while its members run.
    "class_collected_during_matrix": """
        fm = mod.YAMLFormatter.format_matrix
        class S:
            def __str__(self):
                mod.YAMLFormatter = None
                gc.collect()
                return "s"
        result = outcome(fm, [[S(), 1, 2.5], [3]])
    """,
    "class_collected_during_list": """
        fl = mod.YAMLFormatter.format_list
        class S:
            def __str__(self):
                mod.YAMLFormatter = None
                gc.collect()
                return "s"
        result = outcome(fl, [S(), 1, 2.5])
    """,
    # Read-only views that claim far more elements than memory holds.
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
    "raised_recursion_limit": """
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
    """,
}


@pytest.mark.parametrize("scenario", sorted(CHILD_SCENARIOS))
def test_isolated_scenario(scenario):
    body = CHILD_SCENARIOS[scenario]
    if scenario == "raised_recursion_limit":
        rc, out, err = run_child(body, "Kestrava1")
        assert rc == 0, err
        assert out.strip() in ("'recursion'", "('ok', 'str')"), err
        return
    assert_same_in_child(body)


# ---------------------------------------------------------------------------
# 3. Threads.


def _thread_jobs():
    rng = np.random.default_rng(20240611)
    n = 200_000
    floats = rng.standard_normal(n) * 10.0 ** rng.integers(-14, 8, n)
    ints = rng.integers(-(2**62), 2**62, n)
    mixed = [v for pair in zip(floats[: n // 2].tolist(), ints[: n // 2].tolist()) for v in pair]
    mixed[::7] = [True] * len(mixed[::7])
    extrinsic = [
        {"rotation_matrix": rng.standard_normal((3, 3)), "translation": floats[:3]},
        {"quaternion": floats[3:7].tolist(), "translation": floats[7:10], "format_type": "type2"},
        {"standard_euler": ints[:3], "translation": floats[10:13], "format_type": "standard_euler"},
        {"ostrel_euler": floats[13:16], "translation": ints[3:6].tolist(), "format_type": "type4"},
        {"homogeneous_matrix": rng.standard_normal((4, 4)), "format_type": "type5", "precision": 3},
        {"axis_angle": (floats[16:19], 0.5, 28.6), "translation": floats[19:22], "format_type": "type6"},
    ]

    def extrinsic_all(side):
        func = SIDES[side]["format_extrinsic_yaml"]
        return "\n".join(func(**kwargs) for kwargs in extrinsic)

    def job(member, *args):
        return lambda side: SIDES[side][member](*args)

    return [
        job("format_list", floats),
        job("format_list", floats.tolist()),
        job("format_list", ints),
        job("format_matrix", floats.reshape(-1, 4), 3, 15, 1),
        job("format_matrix", [mixed[i : i + 3] for i in range(0, n, 3)]),
        extrinsic_all,
        job("format_list", floats.astype(np.float32), 3),
        job("format_list", mixed, 9),
    ]


def test_threads_get_the_single_threaded_texts():
    jobs = _thread_jobs()
    expected = [job("plain") for job in jobs]
    assert [job("module") for job in jobs] == expected

    barrier = threading.Barrier(len(jobs))
    results = [[] for _ in jobs]
    errors = []

    def work(i):
        try:
            barrier.wait()
            for _ in range(3):
                results[i].append(jobs[i]("module"))
        except BaseException as exc:  # reported below
            errors.append(exc)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-4)
    try:
        threads = [threading.Thread(target=work, args=(i,)) for i in range(len(jobs))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(interval)
    assert errors == []
    for got, want in zip(results, expected):
        assert len(got) == 3
        assert all(text == want for text in got)


def _big_ints():
    sys.set_int_max_str_digits(0)
    return [10**8000 + i for i in range(1_100)]


LONG_CALLS = {
    "list_of_floats": lambda: ("format_list", [i / 7 for i in range(3_000_000)]),
    # Arrays small enough that their tolist() (one host call that lets no
    # thread in) is short; the calls are repeated.
    "float_array": lambda: ("format_list", np.linspace(-1.0, 1.0, 200_000)),
    "matrix_of_rows": lambda: ("format_matrix", [[i, 0.5] for i in range(1_000_000)]),
    "matrix_array": lambda: ("format_matrix", np.linspace(0.0, 1.0, 300_000).reshape(-1, 3)),
    # Few items, each slow: every item must be a chance to hand over.
    "slow_items": lambda: ("format_list", _big_ints()),
}
# The longest a waiting thread may wait inside a call: a few switch intervals
# with room for a loaded machine (a module that never lets go makes it wait
# for the whole call).
LONGEST_WAIT = 0.25
# Calls are repeated until they have run this long in all.
OBSERVED = 1.0


@pytest.mark.parametrize("case", sorted(LONG_CALLS))
def test_long_call_lets_other_threads_run(case):
    """While long calls run on this thread, a second thread keeps taking the
    GIL: no gap between its steps inside a call is long."""
    member, data = LONG_CALLS[case]()
    func = getattr(Kestrava1.YAMLFormatter, member)
    go, stop = threading.Event(), threading.Event()
    stamps = []

    def short_steps():
        go.wait()
        while not stop.is_set():
            stamps.append(time.perf_counter())
            time.sleep(0)

    helper = threading.Thread(target=short_steps)
    helper.start()
    max_digits = sys.get_int_max_str_digits()
    windows = []
    try:
        go.set()
        while not stamps:
            time.sleep(0.001)
        while sum(end - start for start, end in windows) < OBSERVED and len(windows) < 200:
            start = time.perf_counter()
            text = func(data)
            windows.append((start, time.perf_counter()))
    finally:
        stop.set()
        helper.join()
        sys.set_int_max_str_digits(max_digits)
    assert text.startswith("[" if member == "format_list" else "  - [")
    longest = 0.0
    for start, end in windows:
        inside = [start] + [t for t in stamps if start < t < end] + [end]
        longest = max(longest, max(b - a for a, b in zip(inside, inside[1:])))
    assert longest < LONGEST_WAIT


# ---------------------------------------------------------------------------
# 4. Signals: a handler's exception ends a long call, from inside the call.


class Alarm(Exception):
    pass


@contextlib.contextmanager
def raises_from_inside(func):
    """Runs the body with a SIGALRM handler that raises Alarm, and records
    (through sys.monitoring) whether `func` itself ended with an exception."""
    mon = sys.monitoring
    tool = next(i for i in (3, 4, 2) if mon.get_tool(i) is None)
    ended = []

    def on_raise(code, offset, callable_, arg0):
        if callable_ is func:
            ended.append("raised")

    def on_return(code, offset, callable_, arg0):
        if callable_ is func:
            ended.append("returned")

    def handler(signum, frame):
        raise Alarm

    mon.use_tool_id(tool, "kestrava-signal-test")
    previous = signal.signal(signal.SIGALRM, handler)
    # A garbage collection run by tolist() would let the handler raise inside
    # a gc callback (another library's), where its exception is only reported.
    callbacks = gc.callbacks[:]
    gc.callbacks.clear()
    try:
        mon.register_callback(tool, mon.events.CALL, lambda *args: None)
        mon.register_callback(tool, mon.events.C_RAISE, on_raise)
        mon.register_callback(tool, mon.events.C_RETURN, on_return)
        mon.set_events(tool, mon.events.CALL | mon.events.C_RAISE | mon.events.C_RETURN)
        yield ended
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        gc.callbacks[:] = callbacks
        mon.set_events(tool, 0)
        mon.free_tool_id(tool)


SIGNAL_CALLS = {
    "matrix_of_lists": lambda: ("format_matrix", ([[i, i / 3, -1e-12] for i in range(1_500_000)],)),
    "matrix_array": lambda: ("format_matrix", (np.linspace(0.0, 1.0, 6_000_000).reshape(-1, 3),)),
    "matrix_int_array": lambda: ("format_matrix", (np.arange(6_000_000, dtype=np.int32).reshape(-1, 2), 6, 15, 0)),
    "list_array": lambda: ("format_list", (np.linspace(-1.0, 1.0, 6_000_000),)),
    "list_bool_array": lambda: ("format_list", (np.ones(20_000_000, dtype=bool),)),
}


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs interval timers")
@pytest.mark.parametrize("case", sorted(SIGNAL_CALLS))
def test_signal_handler_exception_ends_long_call(case):
    member, args = SIGNAL_CALLS[case]()
    func = getattr(Kestrava1.YAMLFormatter, member)
    with raises_from_inside(func) as ended:
        with pytest.raises(Alarm):
            signal.setitimer(signal.ITIMER_REAL, 0.01)
            func(*args)
    assert ended == ["raised"]


# ---------------------------------------------------------------------------
# 5. Absurd sizes: the same exception as the plain rendering, never a crash.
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
