"""What the test files share: the plain-Python rendering (bench/plain.py), loaded
once as the module `plain`; outcomes that two implementations can be compared
by; the module and the plain rendering side by side, with their late-bound
names put back after a test rebinds them; hostile objects built per side; a few
fixed calibration inputs; and the runner for scenarios that need a child process.
"""

import contextlib
import ctypes
import os
import platform
import subprocess
import sys
import textwrap
import types
from pathlib import Path

import numpy as np

import Kestrava1

# The plain rendering is found beside the tests folder, in the checkout and in
# a copy of the suite made elsewhere. It is imported once, as the module
# `plain`: its late-bound names `np` and `YAMLFormatter` live there, so a test
# can rebind either of them there in the same way it rebinds it in Kestrava1.
BENCH = Path(__file__).resolve().parents[1] / "bench"
if str(BENCH) not in sys.path:
    sys.path.insert(0, str(BENCH))
import plain  # noqa: E402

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
    """What a call gives, in a form two implementations can be compared by:
    ("ok", result type, result) or ("raise", exception type, message)."""
    try:
        result = func(*args, **kwargs)
    except Exception as exc:  # every failure is part of the behaviour compared
        return ("raise", type(exc), str(exc))
    return ("ok", type(result), result)


MISSING = object()


@contextlib.contextmanager
def names_restored():
    """Puts back np and YAMLFormatter in both modules, the attributes of both
    classes and NumPy's types, whatever the code inside rebinds."""
    saved = [(ns, name, vars(ns).get(name, MISSING)) for ns in (Kestrava1, plain) for name in ("np", "YAMLFormatter")]
    try:
        yield
    finally:
        for ns, name, value in saved:
            if value is MISSING:
                vars(ns).pop(name, None)
            else:
                setattr(ns, name, value)
        for cls, attrs in HELD_CLASS_ATTRS.items():
            for name in [n for n in vars(cls) if n not in attrs]:
                delattr(cls, name)
            for name, value in attrs.items():
                if vars(cls).get(name, MISSING) is not value and name not in ("__dict__", "__weakref__", "__doc__"):
                    setattr(cls, name, value)
        for name, value in NUMPY_ATTRS.items():
            if getattr(np, name) is not value:
                setattr(np, name, value)


def bind(side, name, value):
    """Rebinds (or, for MISSING, deletes) a module global of one side."""
    ns = NAMESPACES[side]
    if value is MISSING:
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
    "delete": lambda side: MISSING,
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
# The floating-point environment, as a native library a caller loads may leave it.

# Whether the module was built without its native paths (KESTRAVA_NATIVE=OFF):
# then it writes every number through the host's format(), as the plain rendering does.
GENERAL_BUILD = os.environ.get("KESTRAVA_NATIVE") == "OFF"

# <fenv.h>'s rounding modes, which differ by architecture.
ROUNDING_MODES = {
    "x86_64": {"nearest": 0, "downward": 0x400, "upward": 0x800, "towardzero": 0xC00},
    "aarch64": {"nearest": 0, "upward": 0x400000, "downward": 0x800000, "towardzero": 0xC00000},
}[platform.machine()]
LIBM = ctypes.CDLL("libm.so.6")


@contextlib.contextmanager
def rounding_mode(name):
    """Every floating-point operation of the process rounds `name`-wards inside."""
    assert LIBM.fesetround(ROUNDING_MODES[name]) == 0
    try:
        yield
    finally:
        LIBM.fesetround(ROUNDING_MODES["nearest"])


@contextlib.contextmanager
def flush_to_zero():
    """x86-64: SSE results too small to be normal are flushed to zero inside
    (MXCSR's flush-to-zero bit, the last word of glibc's fenv_t), inputs read as they are."""
    env = (ctypes.c_uint32 * 8)()
    assert LIBM.fegetenv(env) == 0
    saved = (ctypes.c_uint32 * 8)(*env)
    env[7] |= 0x8000
    assert LIBM.fesetenv(env) == 0
    try:
        yield
    finally:
        LIBM.fesetenv(saved)


# ---------------------------------------------------------------------------
# Sizes no call can honour, and a calibration to call the members with.

ABSURD = [10**12, sys.maxsize, -sys.maxsize - 1, 2**63, 10**30]

R = np.array([[0.0, -1.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.0, 1.0]])
T = np.array([0.1, -2.0, 3e-12])
Q = np.array([0.0, 0.0, 0.7071067811865476, 0.7071067811865476])
H = np.eye(4)
AXIS = (np.array([0.0, 0.0, 1.0]), 0.7853981633974483, 45.0)


# ---------------------------------------------------------------------------
def run_python(args, **kwargs):
    """subprocess.run for a child interpreter, its output captured as text."""
    return subprocess.run(args, capture_output=True, text=True, check=False, **kwargs)


# Scenarios that may end the interpreter run in a child process, against the
# module ("Kestrava1") or the plain rendering ("plain"), imported as `mod`.

CHILD_PRELUDE = f"""
import gc, importlib, resource, sys, types
sys.path.insert(0, {str(BENCH)!r})
import numpy
import numpy as np
if "libasan" not in __import__("os").environ.get("LD_PRELOAD", ""):
    # (AddressSanitizer reserves its shadow memory as address space.)
    resource.setrlimit(resource.RLIMIT_AS, (8 << 30, 8 << 30))
mod = importlib.import_module(sys.argv[1])
YF = mod.YAMLFormatter
def outcome(func, *args, **kwargs):
    try:
        result = func(*args, **kwargs)
    except Exception as exc:
        return ("raise", type(exc).__name__, str(exc))
    return ("ok", type(result).__name__, result)
"""


def run_child(body, module="Kestrava1", env=None):
    """Runs `body` after CHILD_PRELUDE in a fresh interpreter, with `env`
    added to the environment; returns (exit status, what it printed, the end
    of its error output)."""
    code = CHILD_PRELUDE + textwrap.dedent(body)
    proc = run_python(
        [sys.executable, "-c", code, module], timeout=300, env=dict(os.environ, **(env or {})),
    )
    return proc.returncode, proc.stdout, proc.stderr[-3000:]


# Where no sanitizer runs, the host's debug allocator overwrites freed memory,
# so that a read of it shows in the child's output, or crashes it.
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")
FREED_MEMORY_SHOWS = {} if UNDER_ASAN else {"PYTHONMALLOC": "malloc_debug"}


def child_output(body, module="Kestrava1", env=None):
    """What `body` prints in a child process that must end cleanly."""
    status, out, err = run_child(body, module, env)
    assert status == 0, err
    return out


def printing_result(body):
    """`body`, followed by printing the repr of the `result` it sets."""
    return textwrap.dedent(body) + "\nprint(repr(result))\n"


def assert_same_in_child(body):
    """`body` sets `result`: the plain rendering's run must end cleanly, and the
    module's must end the same way and print the same result."""
    expected = run_child(printing_result(body), "plain")
    assert expected[0] == 0, expected
    got = run_child(printing_result(body), "Kestrava1")
    assert got[:2] == expected[:2], got[2]
