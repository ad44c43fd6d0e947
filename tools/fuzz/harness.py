"""Coverage-guided fuzz harness for the Kestrava1 module.

Each input is a short program for a hostile caller, read from the bytes: a few
steps, each a call of one of the ten members (through the class, an instance
or a rebound name; by position and keyword; with wrong arguments too) or a
change such a caller can make to the module's world (rebinding or deleting
`np` and `YAMLFormatter`, class attributes set or deleted, static-method
wrappers re-initialised, `__defaults__` replaced, namespace keys whose hash
collides with the names the module looks up, `gc.collect()`, re-entrant
calls). The values passed are built from the bytes as well: floats from raw
bits, ints of any size, NumPy arrays of every dtype, layout and stride, nested
and self-containing sequences, generators, and objects whose dunders make one
more change when the module calls them.

Every input runs twice, on two sides: once against a fresh module object, made
as the import system makes one, and once against a fresh copy of the plain
rendering (bench/plain.py, compiled anew and run as a module of the same name).
Each side reads the same decisions from the same bytes, so it runs the same
program on equal values with the same changes, and writes a log: every step
with its outcome (the text returned, or the exception's type and message) and
every call of caller code the input's objects saw (their dunders, overrides,
__init__, __del__, the comparisons of colliding keys...), with what it was
given. The two logs must be equal once normalised (see `norm` and
`ACCEPTED`); the first difference is a fault, reported with both sides. Each
side gets its own copy of NumPy's namespace; changes to the real NumPy module
are undone when its run ends. Exceptions raised by the calls are ordinary
outcomes; SystemError (a result with an exception set, or none without one) is
a fault, and so is the module being much slower than the plain rendering
(`SLOW_FACTOR`, `SLOW_FLOOR`).

An input whose first byte is 0xFF is read as the harness read inputs before
it had the changes that came with the second side (the kept inputs of faults
found then start so): the rest of its bytes give the same program as then.

    python harness.py [libFuzzer flags] [CORPUS_DIR ...]   fuzz (needs atheris)
    python harness.py --replay FILE ...                     run inputs once, no atheris
    python harness.py --replay --side plain FILE ...        one side only, no comparison

Replaying runs a full collection after every input, which also empties
CPython's free lists, so that an object the module freed too early is
really freed and a sanitizer (or PYTHONMALLOC=malloc_debug) sees the use.
"""

import abc
import array
import faulthandler
import gc
import hashlib
import importlib.util
import itertools
import os
import re
import signal
import struct
import sys
import time
import traceback
import typing
import types
import weakref
from pathlib import Path

import numpy as np

import Kestrava1

FOUND = Kestrava1.__spec__  # where the import system found the extension
REAL_NUMPY = np
NDARRAY, GENERIC = np.ndarray, np.generic  # NumPy's own types, whatever an input rebinds
# The plain rendering, read once; each input runs a fresh compilation of it,
# so that no specialisation or cache of its code outlives the input.
# (KESTRAVA_FUZZ_PLAIN=FILE puts another file in its place: the test that
# the harness sees a difference gives it a changed copy.)
PLAIN_PATH = Path(os.environ.get("KESTRAVA_FUZZ_PLAIN") or Path(__file__).resolve().parents[2] / "bench" / "plain.py")
PLAIN_SOURCE = PLAIN_PATH.read_text(encoding="utf-8")
SIDES = ("plain", "module")

# CPython 3.13.0 does not check the recursion limit in a call that fills in
# default arguments once the call is specialised: plain code that calls
# itself that way without end (format_list rebound to format_matrix, then
# given a one-character string, whose only row is itself) never meets
# RecursionError, and fills the memory or overflows the C stack. So the
# plain rendering's functions get a guard: entering one deeper than the
# recursion limit raises RecursionError, as the interpreter should.
MONITOR = sys.monitoring
GUARD = next((tool for tool in (3, 4) if MONITOR.get_tool(tool) is None), None)


def guard_start(code, offset):
    try:
        sys._getframe(sys.getrecursionlimit())
    except ValueError:  # the stack is not that deep
        return None
    raise RecursionError("maximum recursion depth exceeded")


if GUARD is not None:
    MONITOR.use_tool_id(GUARD, "plain rendering recursion guard")
    MONITOR.register_callback(GUARD, MONITOR.events.PY_START, guard_start)


_names = []


def namespace_names():
    """The names of both sides' namespaces, sorted."""
    if not _names:
        names = set()
        for side in SIDES:
            names |= set(vars(Run.fresh_module(types.SimpleNamespace(side=side))))
        _names.extend(sorted(names))
    return _names


def guarded(code):
    """`code` and the code of every function in it, guarded (see GUARD)."""
    if GUARD is not None:
        MONITOR.set_local_events(GUARD, code, MONITOR.events.PY_START)
    for const in code.co_consts:
        if isinstance(const, types.CodeType):
            guarded(const)
    return code
HEAPTYPE = 1 << 9  # in a type's __flags__: made by a class statement or type(), not built in
LEGACY = 0xFF  # first byte of an input read as before the second side existed

# The class's static methods, in namespace order.
METHODS = tuple(name for name, v in vars(Kestrava1.YAMLFormatter).items() if isinstance(v, staticmethod))
MEMBERS = METHODS + ("format_extrinsic_yaml",)
# Parameter names of every member, in order; "data" parameters take any value,
# the others are options.
PARAMS = {
    "format_value": ("value", "precision", "width"),
    "format_list": ("values", "precision", "width"),
    "format_matrix": ("matrix", "precision", "width", "indent"),
    "format_rotation_matrix": ("rotation_matrix", "translation", "add_comment", "precision", "width", "indent"),
    "format_quaternion": ("quaternion", "translation", "add_comment", "precision", "width", "indent"),
    "format_standard_euler": ("euler", "translation", "add_comment", "precision", "width", "indent"),
    "format_ostrel_euler": ("euler", "translation", "add_comment", "precision", "width", "indent"),
    "format_homogeneous_matrix": ("matrix_4x4", "add_comment", "precision", "width", "indent"),
    "format_axis_angle": (
        "axis", "angle_rad", "angle_deg", "translation", "add_comment", "precision", "width", "indent"),
    "format_extrinsic_yaml": (
        "rotation_matrix", "quaternion", "standard_euler", "ostrel_euler", "homogeneous_matrix", "axis_angle",
        "translation", "format_type", "add_comment", "precision", "width", "indent"),
}
OPTIONS = ("precision", "width", "indent")
FORMAT_TYPES = (
    "type1", "type2", "type3", "type4", "type5", "type6", "rotation_matrix", "quaternion", "standard_euler",
    "ostrel_euler", "homogeneous_matrix", "axis_angle", "type7", "", "Type1", "type1 ",
)
# Names the module looks up, in its namespace, in NumPy's and in the class.
LOOKED_UP = ("np", "YAMLFormatter", "ndarray", "integer", "floating", "tolist", "Any", "Union", "Tuple") + MEMBERS
NUMPY_TYPES = ("ndarray", "integer", "floating")

# Option values: the ordinary ones, the edges of the native paths, and sizes
# so large that any allocation for them is refused at once. None of them may
# make an honest call allocate gigabytes (a width of 2**31 would, and so would
# -2**31: in a format string the minus is the sign option): running
# out of memory must mean a fault of the module.
OPTION_INTS = (
    0, 1, 2, 3, 6, 15, -1, -2, -15, 17, 20, 99, 100, 101, 4095, 4096, 4097,
    2**63 - 1, 2**63, 2**64, -(2**63), -(2**63) - 1, 10**12, 10**30, sys.maxsize, -sys.maxsize - 1,
)
DTYPES = (
    "?", "b", "B", "h", "H", "i", "I", "l", "L", "q", "Q", "e", "f", "d", "g", "F", "D", "G",
    ">i4", "<i4", ">f8", ">u2", "<f2", ">c8", "O", "U3", "S2", "M8[s]", "m8[ms]", "V4", "i4,f4",
)
FLOATS = (
    0.0, -0.0, 1.0, -1.5, 0.5, 2.5, 1e-10, -1e-10, 9.999999e-11, 1e-11, 1e-12, 5e-324, 2.2250738585072014e-308,
    1e16, 1e22, 1.7976931348623157e308, float("inf"), float("-inf"), float("nan"), 0.1, 123456.789, 1 - 2**-53,
)
MAX_ITEMS = 48
MAX_DEPTH = 3  # nesting of calls and changes made from inside dunders


class Stop(Exception):
    """Ends an input early (its step budget is spent)."""


class RecursionStop(Stop):
    """Ends an input whose step met the recursion limit. How deep each side
    got, and so what the levels on the way logged and read from the bytes,
    differs (see ACCEPTED): the logs are compared up to that step's start."""


class Boom(Exception):
    """Raised by the hostile objects."""


# ---------------------------------------------------------------------------
# The logs. What goes into them is text that does not depend on the side: no
# address, no path, and no text that caller code made (describing an object
# must not call it: `desc` looks only at exact built-in types and at types).

# Differences between the two sides that are inherent, and accepted:
ACCEPTED = """
- Addresses (0x...) in texts are written 0x?: the two sides' objects are
  different objects.
- A module object's repr names its file: `<module 'Kestrava1' from PATH>` is
  written `<module 'Kestrava1'>`.
- A step that meets the recursion limit (an override passing the call on to
  itself, endlessly) ends the input: the logs are compared up to that
  step's start, and it is logged as that alone. A member of the module runs
  in no Python frame and meets the limit in another place, after another
  number of rounds, so what the levels on the way log, and read from the
  bytes, differs. (Inside a finaliser, whose exceptions go nowhere, only
  that call's lines are left out.)
- Recursion limits below 400 are not set: a member of the module runs in no
  Python frame, so a low limit met inside plain Python is not met inside the
  module. 400 is well above the deepest the harness goes (about 60 frames).
- Attributes that only a Python function has or that the plain rendering
  spells differently are not read: `__code__` (and what needs it,
  inspect.getsource and getfile), `__globals__` (the plain rendering's
  namespace has its private helpers), `__doc__` and `__annotations__` (the
  plain rendering has no docstrings and fewer annotations) unless the input
  has set or deleted them on that function first.
- Both namespaces hold the names of both (each side's own helpers, and
  `__builtins__`, are None on the other) in one order: where a key whose
  hash collides with a looked-up name lands in a dict depends on the names
  already there, and with it which keys a lookup compares.
- Cyclic garbage is collected only where the input collects: each side runs
  with the automatic collector off, since when it runs depends on how much
  a side allocates, and the harness sees what is freed.
- The finished frames an exception passed through are cleared before its
  outcome is logged (see `release`): a plain Python frame that raised lives
  on in the traceback, with its locals, until the caller lets go of the
  exception; a member of the module lets go of them when it returns. So a
  finaliser runs at the same point on both sides.
"""

ADDRESS = re.compile(r"0x[0-9a-fA-F]+")
MODULE_REPR = re.compile(r"<module '([^']*)' from '[^']*'>")
RECURSION = re.compile(r"maximum recursion depth exceeded[^'\"\n]*")


def norm(text):
    text = ADDRESS.sub("0x?", text)
    text = MODULE_REPR.sub(r"<module '\1'>", text)
    return RECURSION.sub("maximum recursion depth exceeded", text)


def serial_of(obj):
    try:
        return object.__getattribute__(obj, "__dict__").get("_serial")
    except (AttributeError, TypeError):
        return None


def desc(obj, depth=0):
    """A text for an object that calls none of its code."""
    t = type(obj)
    if obj is None or t is bool or t is float or t is type(Ellipsis):
        return repr(obj)
    if t is int:
        return repr(obj) if -(2**64) < obj < 2**64 else f"int<{obj.bit_length()} bits, {obj % 1000003} mod p>"
    if t is str or t is bytes:
        r = repr(obj)
        return r if len(r) <= 80 else f"{r[:60]}...({len(obj)})"
    serial = serial_of(obj)
    name = t.__name__
    if serial is not None:
        name = f"{name}#{serial}"
    if issubclass(t, str):
        return f"{name}({desc(str(str.__str__(obj)))})"
    if issubclass(t, NDARRAY):
        return f"{name}{NDARRAY.shape.__get__(obj)}:{NDARRAY.dtype.__get__(obj).str}"
    if issubclass(t, GENERIC) and t.__module__ == "numpy":
        return f"{name}({obj!r})"
    if t in (list, tuple) or (serial is not None and issubclass(t, (list, tuple))):
        n = list.__len__(obj) if issubclass(t, list) else tuple.__len__(obj)
        if n <= 6 and depth < 2 and t in (list, tuple):
            return f"{name}[{', '.join(desc(x, depth + 1) for x in obj)}]"
        return f"{name}[{n}]"
    if t is dict:
        return f"dict[{len(obj)}]"
    if issubclass(t, type):
        return f"class {type.__dict__['__qualname__'].__get__(obj)}"
    if issubclass(t, BaseException):
        return f"{name}({exc_text(obj)})"
    return name


def release(exc):
    """Lets go of the locals of the finished frames an exception passed
    through, as a member of the module lets go of its own when it returns:
    a plain Python frame that raised keeps them (the formatter of
    format_extrinsic_yaml, say) until the exception is dropped, and a
    finaliser would run later on the plain side than on the module's."""
    traceback.clear_frames(exc.__traceback__)


def arguments(args, kwargs):
    return ", ".join([desc(a) for a in args] + [f"{k}={desc(v)}" for k, v in kwargs.items()])


def exc_text(exc):
    """An exception's message, made without calling caller code: its args are
    shown by `desc` unless they are exact strings and numbers."""
    args = BaseException.args.__get__(exc)
    if all(type(a) in (str, int, float, bool, type(None)) for a in args):
        return norm(str(exc))
    return norm(", ".join(desc(a) for a in args))


# ---------------------------------------------------------------------------
# Reading decisions from the bytes. Past the end every read gives zeros, so
# any byte string is a complete input.


class Bytes:
    def __init__(self, data):
        self.data = bytes(data)
        self.pos = 0

    def take(self, n):
        chunk = self.data[self.pos : self.pos + n]
        self.pos += n
        return chunk.ljust(n, b"\0")

    def byte(self):
        return self.take(1)[0]

    def below(self, n):
        """An int in range(n)."""
        if n <= 1:
            return 0
        if n <= 256:
            return self.byte() % n
        return int.from_bytes(self.take(2), "little") % n

    def pick(self, seq):
        return seq[self.below(len(seq))]

    def chance(self, one_in):
        return self.below(one_in) == 0

    def flag(self):
        return bool(self.byte() & 1)

    def raw_float(self):
        return struct.unpack("<d", self.take(8))[0]

    def big_int(self):
        n = self.below(40)
        if n == 39:  # past the host's limit on digits in int-to-text conversion
            n = 1800 + self.below(200)
        value = int.from_bytes(self.take(n), "little") if n < 64 else (self.byte() | 1) << (8 * n)
        return -value if self.flag() else value

    def text(self, limit=12):
        n = self.below(limit)
        return self.take(n).decode("latin-1")


# ---------------------------------------------------------------------------
# Hostile objects. A Trap class has a chosen subset of dunders; each instance
# says for each of them what it does when called: the ordinary thing, one more
# change (once), raise, return a value of the wrong kind, or a re-entrant call.

TRAP_DUNDERS = (
    "__str__", "__repr__", "__format__", "__float__", "__int__", "__index__", "__abs__", "__lt__", "__ne__",
    "__eq__", "__hash__", "__bool__", "__iter__", "__len__", "__getitem__", "__class__", "__round__", "tolist",
    "strip", "rstrip", "__array__",
)
TRAP_BASES = (object, float, int, str, list, tuple)
_trap_classes = {}

FALLBACK = {
    "__str__": lambda self, *a: "t",
    "__repr__": lambda self, *a: "<t>",
    "__format__": lambda self, how: format(1.25, how) if how else "t",
    "__float__": lambda self: 1.25,
    "__int__": lambda self: 3,
    "__index__": lambda self: 3,
    "__abs__": lambda self: 1.25,
    "__lt__": lambda self, other: NotImplemented,
    "__ne__": lambda self, other: self is not other,
    "__eq__": lambda self, other: self is other,
    "__hash__": lambda self: serial_of(self) or 0,
    "__bool__": lambda self: True,
    "__iter__": lambda self: iter([1.5, 2, -0.0]),
    "__len__": lambda self: 3,
    "__getitem__": lambda self, i: [1.5, 2, -0.0][i],
    "__round__": lambda self, *a: 1,
    "tolist": lambda self: [1.5, 2],
    "strip": lambda self, *a: "t",
    "rstrip": lambda self, *a: "t",
    "__array__": lambda self, *a, **k: np.zeros(3),
}
WRONG = {
    "__str__": 5, "__repr__": 5, "__format__": b"x", "__float__": "1.5", "__int__": 2.5, "__index__": 2**70,
    "__abs__": "abs", "__lt__": "lt", "__ne__": None, "__eq__": [1], "__hash__": 2**80, "__bool__": 2,
    "__iter__": 7, "__len__": -1, "__getitem__": None, "__round__": "r", "tolist": 3, "strip": 3, "rstrip": 4,
    "__array__": [1, 2],
}


def _trap_method(name, base):
    default = getattr(base, name, None)
    if default is getattr(object, name, None) and name not in ("__str__", "__repr__", "__format__"):
        default = None

    def ordinary(self, *args):
        if default is not None and name not in ("tolist",):
            try:
                return default(self, *args)
            except TypeError:
                pass
        return FALLBACK[name](self, *args)

    def method(self, *args, **kwargs):
        own = object.__getattribute__(self, "__dict__")
        plan = own.get("_plan", {})
        run = own.get("_run")
        what = plan.get(name, 0)
        if run is not None:
            run.note(f"{desc(self)}.{name}({', '.join(desc(a) for a in args)}) does {what}")
        if what == 1 and run is not None:
            plan[name] = 0  # one change per dunder and object
            run.nested_change()
        elif what == 2:
            raise Boom(name)
        elif what == 3:
            plan[name] = 0  # once: a __getitem__ giving None forever would never end
            return WRONG[name]
        elif what == 4 and run is not None:
            plan[name] = 0
            run.nested_call()
        return None if name == "__class__" else ordinary(self, *args)

    return method


def trap_class(base, dunders):
    key = (base, dunders)
    cls = _trap_classes.get(key)
    if cls is None:
        ns = {}
        for name in dunders:
            if name == "__class__":
                def get_class(self, _m=_trap_method("__class__", base)):
                    _m(self)
                    return type(self)
                ns["__class__"] = property(get_class)
            else:
                ns[name] = _trap_method(name, base)
        if "__eq__" in ns and "__hash__" not in ns:
            ns["__hash__"] = _trap_method("__hash__", base)
        cls = type(f"Trap_{base.__name__}", (base,), ns)
        _trap_classes[key] = cls
    return cls


class Colliding:
    """A namespace key whose hash equals that of a name the module looks up,
    and whose comparison makes one more change (and may claim equality)."""

    def __init__(self, run, target, answer):
        self.run = run
        self.target = target
        self.answer = answer
        self.fired = True  # armed once it is in place: inserting it compares too

    def __hash__(self):
        return hash(self.target)

    def __eq__(self, other):
        self.run.note(f"Colliding({self.target!r}).__eq__({desc(other)})")
        if not self.fired:
            self.fired = True
            self.run.collision_change()
        if self.answer == 2:
            raise Boom("eq")
        return bool(self.answer) and other == self.target

    def __repr__(self):
        return f"Colliding({self.target!r})"


class CollidingStr(str):
    def __hash__(self):
        return str.__hash__(self)

    def __eq__(self, other):
        log = self.__dict__.get("log")
        if log is not None:
            log.note(f"CollidingStr({str.__str__(self)!r}).__eq__({desc(other)})")
        run = self.__dict__.pop("run", None)
        if run is not None:
            run.collision_change()
        return str.__eq__(self, other)


class HostileModule(types.ModuleType):
    """A module type whose attribute reads make one more change."""

    def __getattribute__(self, name):
        d = types.ModuleType.__getattribute__(self, "__dict__")
        log = d.get("_log")
        if log is not None:
            log.note(f"np.__getattribute__({name!r})")
        run = d.pop("_run", None)
        if run is not None:
            run.nested_change()
        return types.ModuleType.__getattribute__(self, name)


class CheckingMeta(type):
    """A metaclass whose isinstance test makes one more change."""

    def __instancecheck__(cls, obj):
        log = cls.__dict__.get("_log")
        if log is not None:
            log.note(f"Checked.__instancecheck__({desc(obj)})")
        run = cls.__dict__.get("_run")
        if run is not None:
            type.__delattr__(cls, "_run")
            run.nested_change()
        return cls.__dict__.get("_answer", False)

    def __subclasscheck__(cls, sub):
        log = cls.__dict__.get("_log")
        if log is not None:
            log.note(f"Checked.__subclasscheck__({desc(sub)})")
        return cls.__dict__.get("_answer", False)


class ArraySub(np.ndarray):
    def tolist(self):
        log = self.__dict__.get("_log") if hasattr(self, "__dict__") else None
        if log is not None:
            log.note(f"{desc(self)}.tolist()")
        run = self.__dict__.get("_run") if hasattr(self, "__dict__") else None
        if run is not None:
            del self.__dict__["_run"]
            run.nested_change()
        return np.ndarray.tolist(self)


# ---------------------------------------------------------------------------
# One input.


class Run:
    def __init__(self, data, side="module"):
        data = bytes(data)
        self.side = side
        self.legacy = data[:1] == bytes([LEGACY])
        self.b = Bytes(data[1:] if self.legacy else data)
        self.log = []
        self.finalising = 0  # inside a finaliser: its lines are marked
        self.muted = False  # once a step met the recursion limit, nothing more is logged
        self.step_start = 0  # where the current step's lines begin
        self.serials = 0
        self.elapsed = 0.0
        self.touched = []  # (function, attribute) set or deleted by the input
        self.hidden_edits = set()  # names whose wrapper was replaced behind the tag, the type cache kept
        self.depth = 0
        self.budget = 40  # steps, nested ones included
        self.numpy_saved = {}
        self.saved_recursion_limit = sys.getrecursionlimit()
        self.mod = self.fresh_module()
        self.ns = vars(self.mod)
        if not self.legacy:
            self.equalise(self.ns)
        cls = self.mod.YAMLFormatter
        self._cls = weakref.ref(cls)
        # The members a caller keeps in variables, taken before any change. The
        # others (and the class itself, unless kept) live only as long as the
        # module's namespace holds them, so that a change can free them.
        keep = int.from_bytes(self.b.take(2), "little")
        self.kept = {name: getattr(cls, name) for i, name in enumerate(METHODS) if keep >> i & 1}
        if keep >> 9 & 1:
            self.kept["format_extrinsic_yaml"] = self.mod.format_extrinsic_yaml
        self.wrappers = {name: vars(cls)[name] for i, name in enumerate(METHODS) if keep >> (10 + i % 6) & 1}
        self.held = [cls] if keep >> 15 & 1 else []  # what a caller's variables hold
        self.tracked = []  # weak references to what the input made: all must die with it
        # Its own NumPy namespace, so that changes to it need no undoing.
        self.fake_np = self.copy_numpy(types.ModuleType)
        self.fake_np._log = self
        self.track(self.mod, cls, self.fake_np, *self.kept.values())
        del cls
        if self.b.flag():
            self.ns["np"] = self.fake_np

    @property
    def cls(self):
        """The module's own class while it lives, else whatever stands in for it."""
        cls = self._cls()
        if cls is None:
            cls = self.ns.get("YAMLFormatter")
            if not isinstance(cls, type):
                cls = self._stand_in = getattr(self, "_stand_in", None) or type("YAMLFormatter", (), {})
        return cls

    def member(self, name):
        """A member as kept by the caller, or as found now."""
        f = self.kept.get(name)
        if f is not None:
            return f
        if name == "format_extrinsic_yaml":
            return getattr(self.mod, name, None)
        w = self.wrapper(name)
        return w.__func__ if isinstance(w, staticmethod) else getattr(self.cls, name, None)

    def wrapper(self, name):
        w = self.wrappers.get(name)
        return w if w is not None else vars(self.cls).get(name)

    def equalise(self, ns):
        """Gives the namespace the names of both sides, in one order. Where a
        colliding key lands in a dict, and so which keys a lookup compares,
        depends on the names already there: the two sides' namespaces must
        be laid out alike for their comparisons to be the same."""
        names = namespace_names()
        items = [(name, ns.get(name)) for name in names]
        ns.clear()
        ns.update(items)

    def note(self, text):
        if not self.muted:
            self.log.append(("(finaliser) " if self.finalising else "") + norm(text))

    def serial(self):
        self.serials += 1
        return self.serials

    def track(self, *objects):
        for obj in objects:
            try:
                self.tracked.append(weakref.ref(obj))
            except TypeError:
                pass

    def fresh_module(self):
        """A new module object of this run's side."""
        if self.side == "module":
            mod = importlib.util.module_from_spec(FOUND)
            FOUND.loader.exec_module(mod)
            return mod
        spec = importlib.util.spec_from_file_location(FOUND.name, PLAIN_PATH)
        mod = importlib.util.module_from_spec(spec)
        exec(guarded(compile(PLAIN_SOURCE, str(PLAIN_PATH), "exec")), vars(mod))
        return mod

    @staticmethod
    def copy_numpy(kind):
        m = kind("numpy")
        vars(m).update(vars(REAL_NUMPY))
        return m

    # -- the step loop ------------------------------------------------------

    def go(self):
        start = time.perf_counter()
        try:
            for i in range(1 + self.b.below(8)):
                self.step_start = len(self.log)
                self.note(f"step {i} at byte {self.b.pos}")
                try:
                    self.step()
                except (SystemError, Stop):
                    raise
                except RecursionError as exc:  # met in the harness's own part of the step (a change, say)
                    release(exc)
                    del exc
                    self.recursion_met()
                except Exception as exc:  # a hostile object's exception reaching the harness itself
                    release(exc)
                    self.note(f"step raised {type(exc).__name__}: {exc_text(exc)}")
                    del exc
        except RecursionStop as stop:
            release(stop)
            del self.log[self.step_start + 1:]
            self.note("the step met the recursion limit: the input ends here")
            self.muted = True
        except Stop as stop:
            release(stop)
            self.note("budget spent")
        finally:
            self.restore()
            self.budget = 0  # a finaliser or dunder of this input that runs later changes nothing
            self.elapsed = time.perf_counter() - start
            self.note(f"end at byte {self.b.pos}")

    def spend(self):
        self.budget -= 1
        if self.budget < 0:
            raise Stop

    def step(self):
        self.spend()
        if self.b.below(3) == 0:
            self.change()
        else:
            self.call()

    def nested_change(self):
        if self.depth >= MAX_DEPTH or self.budget <= 0:
            return
        self.depth += 1
        try:
            self.spend()
            self.change()
        finally:
            self.depth -= 1

    def collision_change(self):
        """What a colliding key does when compared: most often drops a
        looked-up name and collects, freeing what only the namespace held."""
        if self.depth >= MAX_DEPTH or self.budget <= 0:
            return
        how = self.b.below(4)
        if how == 0:
            self.nested_change()
        else:
            self.ns.pop(("YAMLFormatter", "np", "YAMLFormatter")[how - 1], None)
            gc.collect()

    def nested_call(self):
        if self.depth >= MAX_DEPTH or self.budget <= 0:
            return
        self.depth += 1
        try:
            self.spend()
            self.call()
        finally:
            self.depth -= 1

    def restore(self):
        for name, value in self.numpy_saved.items():
            if value is _MISSING:
                vars(REAL_NUMPY).pop(name, None)
            else:
                vars(REAL_NUMPY)[name] = value
        self.numpy_saved.clear()
        if sys.getrecursionlimit() != self.saved_recursion_limit:
            sys.setrecursionlimit(self.saved_recursion_limit)

    # -- calls ----------------------------------------------------------------

    def callee(self, name):
        how = self.b.below(7 if self.legacy else 11)
        self.note(f"callee {name} by way {how}")
        if how >= 7:
            return self.callee_more(name, how)
        if name == "format_extrinsic_yaml":
            if how < 3:
                return self.member(name)
            if how < 5:
                return self.ns.get(name) or self.member(name)
            return getattr(self.mod, name)
        if how == 0:
            return self.member(name)
        if how == 1:
            return getattr(self.ns.get("YAMLFormatter", self.cls), name)
        if how == 2:
            return getattr(self.ns.get("YAMLFormatter", self.cls)(), name)
        if how == 3:
            return self.wrapper(name).__func__
        if how == 4:
            return getattr(self.cls, name)
        if how == 5:
            return self.member(self.b.pick(METHODS))  # a name rebound to another member
        return getattr(self.cls(), name)

    def callee_more(self, name, how):
        """A member as it binds: through __get__, stored bare on another
        class, or found in another instance of the module."""
        if how == 9:  # another module instance's member
            self.restore()  # (its annotations are made from NumPy's own names)
            other = self.fresh_module()
            self.held.append(other)
            self.track(other, other.YAMLFormatter)
            return getattr(other if name == "format_extrinsic_yaml" else other.YAMLFormatter, name)
        func = self.member(name)
        if how == 7:  # func.__get__(instance, type), func.__get__(None, type)
            cls = self.class_now()
            inst = cls() if self.b.flag() and "bind" not in WITHOUT else None
            self.note(f"{name}.__get__({desc(inst)}, {desc(cls)})")
            return func.__get__(inst, cls)
        if how == 8:  # stored bare on another class, read through an instance
            holder = type("K", (), {"fv": func})
            self.track(holder)
            return holder().fv if self.b.flag() and "bind" not in WITHOUT else holder.fv
        # stored bare on this class (C.format_value = C.format_value), read through an instance
        cls = self.class_now()
        setattr(cls, name, bare(func))
        return getattr(cls if "bind" in WITHOUT else cls(), name)

    def call(self):
        name = self.b.pick(MEMBERS)
        try:
            func = self.callee(name)
        except RecursionError as exc:
            release(exc)
            del exc
            self.recursion_met()
            return
        except Exception as exc:
            self.note(f"callee raised {type(exc).__name__}: {exc_text(exc)}")
            return
        params = PARAMS[name]
        values = [self.argument(name, p) for p in params]
        shape = self.b.below(8)
        if shape == 0:  # some positional, the rest by keyword
            k = self.b.below(len(params) + 1)
            args, kwargs = values[:k], dict(zip(params[k:], values[k:]))
        elif shape == 1:  # required ones only
            k = self.b.below(len(params) + 1)
            args, kwargs = values[:k], {}
        elif shape == 2:  # too many
            args, kwargs = values + [self.value()], {}
        elif shape == 3:  # an unknown or duplicated keyword
            k = self.b.below(len(params) + 1)
            args, kwargs = values[:k], dict(zip(params[k:], values[k:]))
            kwargs[self.b.pick(params + ("valeu", "precison", "", "self"))] = self.value()
        elif shape == 4:  # all by keyword, in a shuffled order
            pairs = list(zip(params, values))
            order = sorted(range(len(pairs)), key=lambda i: self.b.byte())
            args, kwargs = [], {params[i]: values[i] for i in order}
        else:
            args, kwargs = values, {}
        self.note(f"call {desc(func)} shape {shape}: ({arguments(args, kwargs)})")
        self.outcome(func, args, kwargs)

    def recursion_met(self, start=None):
        """A call or lookup ended in RecursionError: the input ends (inside a
        finaliser, whose exceptions go nowhere, only the call's lines go)."""
        if not self.finalising:
            raise RecursionStop
        if start is not None:
            del self.log[start:]
        self.note("raised RecursionError (what the call logged is left out)")

    def outcome(self, func, args, kwargs):
        start = len(self.log)
        try:
            result = func(*args, **kwargs)
        except SystemError:
            raise
        except Stop:
            raise
        except RecursionError as exc:
            release(exc)
            del exc
            self.recursion_met(start)
            return
        except Exception as exc:
            release(exc)
            self.note(f"raised {type(exc).__name__}: {exc_text(exc)}")
            del exc
            return
        if isinstance(result, str):
            # Reads every character: a text built from freed memory shows here.
            result.encode("utf-8", "surrogatepass")
            hash(result)
        if type(result) is str:
            self.note(f"returned {result!r}")
        else:
            self.note(f"returned {desc(result)}")

    def argument(self, member, param):
        if param in OPTIONS:
            return self.option()
        if param == "add_comment":
            return self.b.pick((True, False, 0, 1, None, "", "x", np.bool_(False))) if self.b.below(6) else self.value()
        if param == "format_type":
            return self.b.pick(FORMAT_TYPES) if self.b.below(5) else self.value()
        if param in ("angle_rad", "angle_deg"):
            return self.number()
        if param == "axis_angle" and self.b.below(3):
            return (self.vector(3), self.number(), self.number())
        if param in ("rotation_matrix", "homogeneous_matrix", "matrix_4x4", "matrix") and self.b.below(3):
            n = 3 if param == "rotation_matrix" else 4
            return self.matrix(n, n)
        if self.b.below(3) == 0:
            return None if member == "format_extrinsic_yaml" else self.vector(self.b.below(5))
        return self.value()

    def option(self):
        how = self.b.below(8)
        if how < 5:
            return self.b.pick(OPTION_INTS)
        if how == 5:
            return self.b.pick((True, False, None, 2.0, "3", np.int64(2), np.uint8(3), -0.0))
        if how == 6:
            return self.trap(self.b.pick((object, int)))
        return self.b.pick((self.b.raw_float(), self.b.text(4), np.float64(2.0), [], np.array(3), np.array([3])))

    # -- values ---------------------------------------------------------------

    def number(self):
        how = self.b.below(10)
        if how < 3:
            return self.b.raw_float()
        if how < 5:
            return self.b.pick(FLOATS)
        if how == 5:
            return self.b.big_int()
        if how == 6:
            return self.b.below(256) - 128
        if how == 7:
            return self.numpy_scalar()
        if how == 8:
            return self.b.pick((True, False))
        return self.trap(self.b.pick((float, int, object)))

    def numpy_scalar(self):
        dtype = np.dtype(self.b.pick(DTYPES[:18]))
        raw = self.b.take(dtype.itemsize)
        return np.frombuffer(raw, dtype=dtype)[0]

    def vector(self, n):
        return self.sequence(n) if self.b.flag() else self.array((n,))

    def matrix(self, rows, cols):
        if self.b.flag():
            return self.array((rows, cols))
        return [self.sequence(cols) for _ in range(rows)]

    def sequence(self, n):
        items = [self.value(depth=2) for _ in range(n)]
        return tuple(items) if self.b.chance(4) else items

    def value(self, depth=0):
        how = self.b.below(16)
        if depth >= 3 and how >= 8:
            how %= 8
        if how < 5:
            return self.number()
        if how == 5:
            return self.b.pick((None, "", "1.5", "x" * 3, b"1", "type1", [], (), {}, Ellipsis))
        if how == 6:
            return self.b.text()
        if how == 7:
            return self.trap(self.b.pick(TRAP_BASES))
        if how in (8, 9, 10):
            shape = tuple(self.b.below(6) for _ in range(self.b.below(4)))
            return self.array(shape)
        if how == 11:
            return self.sequence(self.b.below(6)) if depth < 3 else []
        if how == 12:
            return [self.sequence(self.b.below(4)) for _ in range(self.b.below(4))] if depth < 2 else []
        if how == 13:
            return self.strange_sequence(depth)
        if how == 14:
            return self.nested(self.b.pick((1, 2, 5, 50, 300)))
        return self.b.pick((range(3), {1.5, 2}, {"a": 1}, memoryview(b"ab"), array.array("d", [1.5, 2.5]),
                            np.float64, int, iter([])))

    def strange_sequence(self, depth):
        how = self.b.below(5)
        items = [self.value(depth + 1) for _ in range(self.b.below(4))]
        if how == 0:  # contains itself
            items.append(items)
            return items
        if how == 1:  # a generator, which may change things while it runs
            run = self if self.b.flag() else None

            log = self

            def gen():
                for i, item in enumerate(items):
                    log.note(f"generator item {i}")
                    if run is not None and i == 1:
                        run.nested_change()
                    yield item
            return gen()
        if how == 2:  # a list that grows or shrinks while it is read
            grow = self.b.flag()
            log = self

            class Shifty:
                def __format__(self, how):
                    log.note(f"Shifty.__format__({how!r})")
                    if grow:
                        items.extend([1.5] * 3 if len(items) < 30 else [])
                    else:
                        items.clear()
                    return "s"

                __str__ = lambda self: self.__format__("")  # noqa: E731
            items.insert(0, Shifty())
            return items
        if how == 3:
            return itertools.repeat(1.5, self.b.below(MAX_ITEMS))
        return self.trap(self.b.pick((list, tuple)), items)

    def nested(self, depth):
        v = [self.number()]
        for _ in range(depth):
            v = [v]
        return v

    def trap(self, base, items=None):
        chosen = []
        for _ in range(1 + self.b.below(3)):
            name = self.b.pick(TRAP_DUNDERS)
            if name not in chosen:
                chosen.append(name)
        cls = trap_class(base, tuple(sorted(chosen)))
        if base in (list, tuple):
            obj = cls(items if items is not None else [self.number() for _ in range(self.b.below(4))])
        elif base is object:
            obj = cls()
        elif base is str:
            obj = cls(self.b.pick(("1.5", "t", "", "type1", "  x  ")))
        elif base is int:
            obj = cls(self.b.pick((0, 1, 6, 2**64, -5)))
        else:
            obj = cls(self.number() if self.b.chance(3) else self.b.pick(FLOATS))
        obj.__dict__["_plan"] = {name: self.b.below(5) for name in chosen}
        obj.__dict__["_serial"] = self.serial()
        obj.__dict__["_run"] = self
        self.track(obj)
        return obj

    def array(self, shape):
        n = 1
        for d in shape:
            n *= d
        if n > MAX_ITEMS:
            shape, n = (n % MAX_ITEMS,), n % MAX_ITEMS
        code = self.b.pick(DTYPES)
        dtype = np.dtype(code)
        try:
            if dtype.kind == "O":
                a = np.empty(n, dtype=object)
                for i in range(n):
                    a[i] = self.value(depth=3)
            elif dtype.kind == "U":  # code points the host can hold
                raw = np.frombuffer(self.b.take(n * dtype.itemsize), dtype="<u4") % 0x110000
                a = raw.astype("<u4").view(dtype)
            else:
                a = np.frombuffer(self.b.take(n * dtype.itemsize), dtype=dtype).copy()
            a = a.reshape(shape)
        except (ValueError, TypeError):
            return np.zeros(shape)
        layout = self.b.below(12 if self.legacy else 13)
        try:
            if layout == 1:
                a = np.asfortranarray(a)
            elif layout == 2:
                a = a.T
            elif layout == 3 and a.ndim:
                a = a[::-1]
            elif layout == 4 and a.ndim:
                a = np.repeat(a, 2, axis=0)[::2]
            elif layout == 5 and a.ndim:
                a = np.broadcast_to(a[:1] if len(a) else a, (self.b.below(MAX_ITEMS),) + a.shape[1:])
            elif layout == 6 and a.dtype.kind not in "OV":
                buf = bytearray(1 + a.nbytes)  # unaligned
                b = np.frombuffer(buf, dtype=a.dtype, offset=1, count=a.size).reshape(a.shape)
                b[...] = a
                a = b
            elif layout == 7:
                a = a.view(ArraySub)
                a.__dict__["_log"] = self
                if self.b.flag():
                    a.__dict__["_run"] = self
            elif layout == 8:
                a.flags.writeable = False
            elif layout == 9:
                a = a[np.newaxis] if self.b.flag() else a.reshape(-1)
            elif layout == 10 and a.dtype.kind in "iufc":
                a = a.astype(a.dtype.newbyteorder())
            elif layout == 12:
                # Empty, with a first axis too long for any list of its rows:
                # its tolist() fails at once, whatever the system's overcommit
                # (a list of 2**59 items is larger than the address space).
                a = np.empty((2**60, 0) if self.b.flag() else (2**59, 0, 3), dtype="i1")
                if "huge_empty" in WITHOUT:
                    a = np.empty((2, 0), dtype="i1")
        except (ValueError, TypeError):
            pass
        self.track(a)
        return a

    # -- changes --------------------------------------------------------------

    def change(self):
        name = CHANGES[self.b.below(16 if self.legacy else len(CHANGES))]
        self.note(f"change {name}")
        if name not in WITHOUT:
            getattr(self, name)()

    def class_now(self):
        c = self.ns.get("YAMLFormatter")
        return c if isinstance(c, type) and self.b.flag() else self.cls

    def change_np(self):
        how = self.b.below(10)
        if how == 0:
            self.ns.pop("np", None)
        elif how == 1:
            self.ns["np"] = REAL_NUMPY
        elif how == 2:
            self.ns["np"] = self.fake_np
        elif how == 3:
            m = self.copy_numpy(HostileModule)
            vars(m)["_log"] = self  # (first: once _run is in, reading vars(m) makes the change)
            vars(m)["_run"] = self
            self.ns["np"] = m
        elif how == 4:
            self.ns["np"] = self.b.pick((None, 0, "numpy", types.SimpleNamespace(ndarray=list)))
        elif how == 5:  # NumPy's module, now of another module type
            self.fake_np.__class__ = HostileModule
            vars(self.fake_np)["_run"] = self
            self.ns["np"] = self.fake_np
        else:
            self.change_numpy_names(self.fake_np if how < 9 else REAL_NUMPY)

    def change_numpy_names(self, target):
        name = self.b.pick(NUMPY_TYPES + ("bool_", "float64"))
        ns = vars(target)
        if target is REAL_NUMPY and name not in self.numpy_saved:
            self.numpy_saved[name] = ns.get(name, _MISSING)
        how = self.b.below(6)
        if how == 0:
            ns.pop(name, None)
        elif how == 1:
            ns[name] = self.b.pick((list, tuple, float, int, object, str, None, ArraySub))
        elif how == 2:
            meta = CheckingMeta("Checked", (), {"_answer": self.b.flag()})
            type.__setattr__(meta, "_run", self)
            type.__setattr__(meta, "_log", self)
            ns[name] = meta
        elif how == 3:
            ns[name] = self.b.pick((np.ndarray, np.integer, np.floating, np.generic, np.number))
        elif how == 4:
            ns[name] = (list, np.ndarray)
        else:
            ns[name] = getattr(REAL_NUMPY, name)

    def change_class_name(self):
        how = self.b.below(9)
        if how == 0:
            self.ns.pop("YAMLFormatter", None)
        elif how == 8:  # dropped, and freed now if nothing else holds it
            self.ns.pop("YAMLFormatter", None)
            gc.collect()
        elif how == 1:
            self.ns["YAMLFormatter"] = self.cls
        elif how in (2, 3):
            self.ns["YAMLFormatter"] = self.subclass()
        elif how == 4:
            self.ns["YAMLFormatter"] = self.b.pick((None, 0, "YAMLFormatter", object, types.SimpleNamespace()))
        elif how == 5:
            self.ns["YAMLFormatter"] = self.cls()
        elif how == 6:  # another module's class, whose members have another namespace
            self.restore()  # (its annotations are made from NumPy's own names)
            other = self.fresh_module()
            self.held.append(other)
            self.track(other, other.YAMLFormatter)
            self.ns["YAMLFormatter"] = other.YAMLFormatter
        else:
            self.ns["YAMLFormatter"] = self.fresh_module  # a callable, not a class

    def override(self, name):
        base = self.cls
        how = self.b.below(6 if self.legacy else 8)
        run = self

        def seen(kind, a, k):
            run.note(f"override {name} ({kind}) called: ({arguments(a, k)})")

        if how == 0:
            def passing(*a, **k):
                seen("passes on", a, k)
                return getattr(base, name)(*a, **k)
            return staticmethod(passing)
        if how == 1:
            def changing(*a, **k):
                seen("changes", a, k)
                run.nested_change()
                return getattr(base, name)(*a, **k)
            return staticmethod(changing)
        if how == 2:
            def wrong(*a, **k):
                seen("wrong result", a, k)
                return self.b.pick(("X", "  y  ", 3, None, b"z", CollidingStr("w")))
            return staticmethod(wrong)
        if how == 3:
            def raising(*a, **k):
                seen("raises", a, k)
                raise Boom(name)
            return staticmethod(raising)
        if how == 4:
            def cm(cls, *a, **k):
                seen("class method", a, k)
                return "c"
            return classmethod(cm)
        if how == 6:  # a plain function, which binds to an instance
            def method(*a, **k):
                seen("plain function", a, k)
                return getattr(base, name)(*a[1:], **k)
            return method
        if how == 7:  # abstract, for an abstract class
            @abc.abstractmethod
            def abstract(*a, **k):
                seen("abstract", a, k)
                return "a"
            return abstract
        return bare(self.member(self.b.pick(METHODS)))

    def subclass(self):
        ns = {}
        for _ in range(self.b.below(4)):
            name = self.b.pick(METHODS)
            ns[name] = self.override(name)
        if self.b.chance(4):
            def init(inner_self, *a):
                self.note(f"Sub.__init__({arguments(a, {})})")
                self.nested_change()
            ns["__init__"] = init
        if self.b.chance(5):
            def getattribute(s, n):
                self.note(f"Sub.__getattribute__({n!r})")
                return object.__getattribute__(s, n)
            ns["__getattribute__"] = getattribute
        meta = type
        if not self.legacy:
            extra = self.b.below(4)
            if extra & 1:  # a finaliser, which may make one more change
                changes = self.b.flag()

                def finaliser(inner_self):
                    self.finalising += 1
                    try:
                        self.note("Sub.__del__")
                        if changes:
                            self.nested_change()
                    finally:
                        self.finalising -= 1
                ns["__del__"] = finaliser
            if extra & 2:  # an abstract class: instances cannot be made while it has abstract methods
                meta = abc.ABCMeta
                if self.b.flag():
                    ns["extra"] = abc.abstractmethod(lambda s: None)
        sub = meta("Sub", (self.cls,), ns)
        self.track(sub)
        return sub

    def change_class_attr(self):
        cls = self.class_now()
        name = self.b.pick(METHODS + ("__init__", "__new__", "__getattr__", "__class_getitem__"))
        how = self.b.below(5)
        try:
            if how == 0:
                delattr(cls, name)
            elif how == 1:
                setattr(cls, name, self.override(name))
            elif how == 2:
                setattr(cls, name, self.b.pick((None, 0, property(lambda s: "p"), bare(self.member(self.b.pick(MEMBERS))))))
            elif how == 3:
                setattr(cls, name, self.wrapper(self.b.pick(METHODS)))
            else:  # C.format_value = C.format_value stores the member bare
                got = getattr(self.cls, name, None)
                setattr(cls, name, bare(got) if name in METHODS else got)
        except (AttributeError, TypeError):
            pass

    def reinit_wrapper(self):
        """vars(YAMLFormatter)[name].__init__(...) on a static-method wrapper."""
        name = self.b.pick(METHODS)
        wrapper = self.wrapper(name) if self.b.below(3) else vars(self.class_now()).get(name)
        if not isinstance(wrapper, (staticmethod, classmethod)):
            return
        how = self.b.below(4)
        if name in self.hidden_edits:
            # Plain Python may still read the old wrapper (its type cache and
            # specialised code), the module reads the dict's: only while the
            # two behave alike can the sides be compared.
            return
        if how == 0:
            new = lambda *a, **k: "X"  # noqa: E731
        elif how == 1:
            new = self.member(self.b.pick(MEMBERS))
        elif how == 2:
            def new(*a, **k):
                self.nested_change()
                return "r"
        else:
            new = self.trap(object)
        try:
            wrapper.__init__(new)
        except TypeError:
            pass

    def change_defaults(self):
        func = self.member(self.b.pick(MEMBERS))
        how = self.b.below(4)
        try:
            if how == 0:
                func.__defaults__ = tuple(self.option() for _ in range(self.b.below(14)))
            elif how == 1:
                func.__defaults__ = None
            elif how == 2:
                func.__kwdefaults__ = {self.b.pick(PARAMS["format_extrinsic_yaml"]): self.option()}
            else:
                setattr(func, self.b.pick(("__name__", "__qualname__", "__doc__", "__annotations__", "x")),
                        self.b.pick(("n", None, {}, 3)))
        except (TypeError, AttributeError):
            pass

    def colliding_key(self):
        target = self.b.pick(LOOKED_UP) if self.b.flag() else self.b.pick(("np", "YAMLFormatter"))
        where = self.b.below(4)
        key = Colliding(self, target, self.b.below(3))
        self.track(key)
        value = self.b.pick((None, 0, self.cls, REAL_NUMPY, self.fake_np))
        ns = vars(self.fake_np) if where == 2 else self.ns
        if where == 3:
            key = CollidingStr(target)
            key.log = self
        # Inserted ahead of the name itself on its probe sequence when the name
        # is taken out and put back after it, so that looking it up meets it first.
        ahead = self.b.flag() and target in ns
        old = ns.pop(target) if ahead else None
        ns[key] = value
        if ahead:
            ns[target] = old
        if where == 3:
            key.run = self
        else:
            key.fired = False

    def collect(self):
        gc.collect()

    def reentrant(self):
        self.nested_call()

    def recursion_limit(self):
        if self.legacy:  # as it was then: the name was shadowed by an int
            raise TypeError("'int' object is not callable")
        sys.setrecursionlimit(self.b.pick((400, 600, 1000, 2000, 3000, 5000)))

    def reset_names(self):
        self.ns["np"] = REAL_NUMPY
        self.ns["YAMLFormatter"] = self.cls

    # -- changes that came with the second side --------------------------------

    def bare_member(self):
        """A member stored bare (not as a static method) on the class, on a
        subclass or on another class bound as YAMLFormatter: read through an
        instance, a function binds to it."""
        name = self.b.pick(METHODS)
        func = self.member(self.b.pick(MEMBERS))
        how = self.b.below(3)
        func = bare(func)
        if how == 0:  # C.format_value = C.format_value
            setattr(self.class_now(), name, func)
        else:
            base = (self.cls,) if how == 1 else ()
            holder = type("K", base, {name: func})
            self.track(holder)
            self.ns["YAMLFormatter"] = holder

    FUNCTION_ATTRS = ("__name__", "__qualname__", "__doc__", "__module__", "__defaults__", "__kwdefaults__",
                      "__annotations__", "__dict__", "__type_params__", "x", "__closure__", "__wrapped__")

    def function_attr(self):
        """A member's function attribute read, set or deleted."""
        func = self.member(self.b.pick(MEMBERS))
        attr = self.b.pick(self.FUNCTION_ATTRS)
        how = self.b.below(3)
        if attr in ("__closure__", "__type_params__") and "closure_attrs" in WITHOUT:
            attr = "x"
        if how == 0:
            value = self.b.pick({
                "__defaults__": (None, (), (3,), (1, 2, 3, 4), [3], "d"),
                "__kwdefaults__": (None, {}, {"precision": 2}, {"width": 3, "x": 1}, [1], {1: 2}),
                "__annotations__": (None, {}, {"value": int}, [1], {"return": str}),
                "__dict__": (None, {}, {"a": 1}, [], {"__name__": "n"}),
                "__type_params__": (None, (), (typing.TypeVar("T"),), [1], (1,)),
            }.get(attr, ("n", "Q.r", "", None, 3, b"b", CollidingStr("format_value"))))
            what = f"set {attr} = {desc(value)}"
            act = lambda: setattr(func, attr, value)  # noqa: E731
        elif how == 1:
            what = f"del {attr}"
            act = lambda: delattr(func, attr)  # noqa: E731
        else:
            what = f"read {attr}"
            unread = attr in ("__doc__", "__annotations__") and not any(
                f is func and a == attr for f, a in self.touched)
            if unread:  # the two sides' texts differ here (see ACCEPTED)
                return
            act = lambda: desc(getattr(func, attr))  # noqa: E731
        try:
            got = act()
        except Exception as exc:
            self.note(f"{desc(func)} {what}: raised {type(exc).__name__}: {exc_text(exc)}")
        else:
            if how < 2:  # (a refused change leaves the attribute as the two sides differ in it)
                self.touched.append((func, attr))
            self.note(f"{desc(func)} {what}: {got if how == 2 else 'done'}")

    def edit_behind_tag(self):
        """An entry of the class's dict replaced or deleted through the dict
        itself, which does not tell the type (its version tag stays). The
        type cache is then cleared, or, when it is not, the old value is
        kept alive and the new one behaves as it did: plain Python itself
        goes on reading the old value then, and uses it freed if it is."""
        if self.b.flag():  # a call first, which may leave the member's lookups remembered
            self.nested_call()
        cls = self.class_now()
        if not cls.__flags__ & HEAPTYPE:  # a built-in type (YAMLFormatter bound to object): its dict outlives the input
            cls = self.cls
        # (mostly the names the members themselves look up on the class)
        name = self.b.pick(("format_value", "format_list", "format_matrix") + METHODS)
        d = gc.get_referents(cls.__dict__)[0]
        old = d.get(name)
        how = self.b.below(4)
        clear = self.b.below(3) != 0
        if not clear:
            self.hidden_edits.add(name)
            self.held.append(old)
            if isinstance(old, staticmethod):
                d[name] = staticmethod(old.__func__)
            return
        if how == 0:
            run = self

            def edited(*a, **k):
                run.note(f"edited {name} called: ({arguments(a, k)})")
                return "e"
            d[name] = staticmethod(edited)
        elif how == 1:
            d[name] = staticmethod(self.member(self.b.pick(MEMBERS)))
        elif how == 2:
            d[name] = bare(self.member(self.b.pick(MEMBERS)))  # bare: binds to an instance
        else:
            d.pop(name, None)
        del old
        sys._clear_type_cache()

    def change_bases(self):
        sub = self.ns.get("YAMLFormatter")
        if isinstance(sub, type) and sub is not self.cls:
            try:
                sub.__bases__ = (self.b.pick((object, self.cls)),)
            except TypeError:
                pass


CHANGES = (
    "change_np", "change_np", "change_class_name", "change_class_name", "change_class_attr", "change_class_attr",
    "reinit_wrapper", "reinit_wrapper", "change_defaults", "colliding_key", "colliding_key", "collect",
    "reentrant", "recursion_limit", "reset_names", "change_bases",
    # (inputs read as before the second side existed choose among the first 16 only)
    "bare_member", "function_attr", "function_attr", "edit_behind_tag", "edit_behind_tag",
)
_MISSING = object()
# KESTRAVA_FUZZ_WITHOUT=reinit_wrapper,... leaves out kinds of change (each
# then does nothing, so inputs still read the same), to look past a fault
# already found.
# Besides the names of changes, these leave out a kind of fault wherever it
# shows: `bind` (no member stored bare where an instance reads it, no __get__
# with an instance: each becomes its static method, or is read through the
# class), `closure_attrs` (__closure__ and __type_params__ are not touched),
# `huge_empty` (no empty array with 2**59 rows or more).
WITHOUT = set(filter(None, os.environ.get("KESTRAVA_FUZZ_WITHOUT", "").split(",")))


def bare(func):
    """A member to store bare on a class: itself, or (with `bind` left out)
    its static method."""
    return staticmethod(func) if "bind" in WITHOUT and func is not None else func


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


class PlainTooSlow(BaseException):
    """Raised into the plain side past PLAIN_LIMIT (a BaseException, so that
    no handler of the harness or of the input takes it for an outcome)."""


# An input on which the plain rendering itself spends this much processor
# time (iterating an array of 2**60 empty rows because NumPy's ndarray was
# rebound, say) is passed over, unjudged: whatever the module does with it,
# the two sides cannot be compared on it in reasonable time. The alarm repeats
# each second in case code that swallows exceptions (a finaliser) meets the first.
PLAIN_LIMIT = 10.0


def _plain_too_slow(signum, frame):
    raise PlainTooSlow


def run_plain(data):
    """The plain side of an input, or None when it ran past PLAIN_LIMIT of
    processor time. (The timer is the virtual one: libFuzzer's -timeout has
    the real one and SIGALRM.)"""
    previous = signal.signal(signal.SIGVTALRM, _plain_too_slow)
    signal.setitimer(signal.ITIMER_VIRTUAL, PLAIN_LIMIT, 1.0)
    try:
        return run_side(data, "plain")
    except PlainTooSlow:
        return None
    finally:
        signal.setitimer(signal.ITIMER_VIRTUAL, 0)
        signal.signal(signal.SIGVTALRM, previous if previous is not None else signal.SIG_DFL)


def run_pair(data, watchdog=False):
    """Runs one input on both sides, plain first, and compares them. Returns
    weak references to the objects both sides made.

    With `watchdog`, a process that spends longer than the slow limit in the
    module's side is stopped by faulthandler (which prints where it was): a
    member stuck in native code never comes back to be timed."""
    plain = run_plain(data)
    if plain is None:
        print(f"the plain rendering ran past {PLAIN_LIMIT:.0f} s: input passed over", file=sys.stderr, flush=True)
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
    if plain.log != module.log:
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
            raise LeakError(f"{len(alive)} objects outlived their input on the {side} side, "
                            f"first {desc(alive[0])}")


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
                print(f"leaking input written to {name}", file=sys.stderr)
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
    import atheris

    atheris.Setup(sys.argv, test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
