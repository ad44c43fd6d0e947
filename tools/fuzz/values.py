"""The value grammar: the values an input passes to the members.

Floats from raw bits, ints of any size, NumPy scalars and arrays of every
dtype, layout and stride (empty ones with 2**59 rows too, and any of them as
a strided view into a larger array), views of a 4x4 as users take them,
short lists and matrices of exact floats, nested and self-containing
sequences, generators, iterators whose __next__ makes a change, and hostile
objects ("traps") whose dunders make one more change, raise, answer wrongly
or call again when the module calls them. Option values are bounded so
that no honest call spends long in the host's own formatting; one in three
is one that callers pass.

`Values` is a part of a run (sides.Run): it reads its decisions from
`self.b` (reader.Bytes) and uses the run's `note`, `serial`, `track`,
`nested_change`, `nested_call` and `iterator_change`.
"""

import array
import itertools
import sys

import numpy as np

from members import WITHOUT
from texts import desc, serial_of

OPTIONS = ("precision", "width", "indent")
FORMAT_TYPES = (
    "type1", "type2", "type3", "type4", "type5", "type6", "rotation_matrix", "quaternion", "standard_euler",
    "ostrel_euler", "homogeneous_matrix", "axis_angle", "type7", "", "Type1", "type1 ",
)

# Option values: the ordinary ones, the edges of the native paths, and sizes
# so large that any allocation for them is refused at once. None of them may
# make an honest call allocate gigabytes (a width of 2**31 would, and so would
# -2**31: in a format string the minus is the sign option): running
# out of memory must mean a fault of the module.
OPTION_INTS = (
    0, 1, 2, 3, 6, 15, -1, -2, -15, 17, 20, 99, 100, 101, 4095, 4096, 4097,
    2**63 - 1, 2**63, 2**64, -(2**63), -(2**63) - 1, 10**12, 10**30, sys.maxsize, -sys.maxsize - 1,
)
ORDINARY_OPTIONS = (0, 2, 3, 4, 6, 6, 8, 10, 15)
DTYPES = (
    "?", "b", "B", "h", "H", "i", "I", "l", "L", "q", "Q", "e", "f", "d", "g", "F", "D", "G",
    ">i4", "<i4", ">f8", ">u2", "<f2", ">c8", "O", "U3", "S2", "M8[s]", "m8[ms]", "V4", "i4,f4",
)
FLOATS = (
    0.0, -0.0, 1.0, -1.5, 0.5, 2.5, 1e-10, -1e-10, 9.999999e-11, 1e-11, 1e-12, 5e-324, 2.2250738585072014e-308,
    1e16, 1e22, 1.7976931348623157e308, float("inf"), float("-inf"), float("nan"), 0.1, 123456.789, 1 - 2**-53,
)
MAX_ITEMS = 48
# Lengths of the lists of exact floats: a member writes one of at most 64 in
# one go (65 is one too many).
FLOAT_LIST_LENGTHS = (0, 1, 2, 3, 3, 4, 4, 9, 16, 63, 64, 65)
MATRIX_PARAMS = ("rotation_matrix", "homogeneous_matrix", "matrix_4x4", "matrix")

# Integer dtypes in each byte order, and the ints at the edges of every
# integer type's range: an array of one dtype holds values at its own edges
# and beyond a narrower one's (an int16 past int8's range, a uint32 at or
# above 2**31).
INT_CODES = ("b", "B", "h", "H", "i", "I", "l", "L", "q", "Q")
BYTE_ORDERS = ("=", "<", ">")
EDGES = tuple(sorted({sign * (2**bits + d) for bits in (7, 8, 15, 16, 31, 32, 63, 64)
                      for d in (-1, 0, 1) for sign in (1, -1)} | {0, 1, -1}))


# Views of a 4x4 homogeneous matrix T as callers take them every day: the
# rotation block and the translation column, transposes, column slices,
# reversed and every-other views, each read along strides of its own.
USER_VIEWS = {
    "T": lambda T: T,
    "T.T": lambda T: T.T,
    "T[:3, :3]": lambda T: T[:3, :3],
    "T[:3, :3].T": lambda T: T[:3, :3].T,
    "T[:3, 3]": lambda T: T[:3, 3],
    "T[:3, 3:]": lambda T: T[:3, 3:],
    "T[3, :3]": lambda T: T[3, :3],
    "T[:, :1]": lambda T: T[:, :1],
    "T[1:3, 2:3]": lambda T: T[1:3, 2:3],
    "T[2:3, :]": lambda T: T[2:3, :],
    "T[1]": lambda T: T[1],
    "T[:, 0]": lambda T: T[:, 0],
    "T[::-1]": lambda T: T[::-1],
    "T[:, ::-1]": lambda T: T[:, ::-1],
    "T[::-1, ::-1]": lambda T: T[::-1, ::-1],
    "T[:3, :3][::-1]": lambda T: T[:3, :3][::-1],
    "T[::2, ::2]": lambda T: T[::2, ::2],
    "T[1::2, :3]": lambda T: T[1::2, :3],
    "T.ravel()[::2]": lambda T: T.ravel()[::2],
    "T.ravel()[::-1]": lambda T: T.ravel()[::-1],
    "T.ravel()[::5]": lambda T: T.ravel()[::5],
    "diagonal(T)": lambda T: np.diagonal(T),
    "broadcast_to(T[0], (3, 4))": lambda T: np.broadcast_to(T[0], (3, 4)),
}
# Views of any array the grammar makes: column and row slices, reversed and
# every-other views, a transpose (those of two axes for arrays of two or more).
ARRAY_VIEWS_1D = {
    "a[::-1]": lambda a: a[::-1],
    "a[::2]": lambda a: a[::2],
    "a[1:]": lambda a: a[1:],
}
ARRAY_VIEWS_2D = {
    "a[:, :1]": lambda a: a[:, :1],
    "a[:, -1:]": lambda a: a[:, -1:],
    "a[1:, 1:2]": lambda a: a[1:, 1:2],
    "a[:, 0]": lambda a: a[:, 0],
    "a[:, ::-1]": lambda a: a[:, ::-1],
    "a[::-1, ::2]": lambda a: a[::-1, ::2],
    "a[:, 1::2]": lambda a: a[:, 1::2],
    "a.T": lambda a: a.T,
    "a.T[:, :1]": lambda a: a.T[:, :1],
}
VIEW_DTYPES = ("<f8", "<f8", "<f8", "<f8", "<f4", "<i8", ">f8", "<i4", "<u2", "<f2", "?", "O")
USER_VIEWS_1D = tuple(name for name, view in USER_VIEWS.items() if view(np.zeros((4, 4))).ndim == 1)
USER_VIEWS_2D = tuple(name for name in USER_VIEWS if name not in USER_VIEWS_1D)
COLUMN_VIEWS = ("T[:, :1]", "T[1:3, 2:3]", "T[:3, 3:]")  # (the views of one column, once more for matrices)
VIEW_SCALES = (0.37, -1.25, 1.0, 3e-11, 12345.678)
VIEW_OFFSETS = (-2.1, 0.0, 0.5, 1e6)
# What surrounds a strided view in the array it is taken from: unlike the
# values the bytes give (zeros once they run out), so that an element read
# along the wrong stride shows.
POISON = {"b": True, "i": 99, "u": 99, "f": -7.75, "c": -7.75, "O": -7.75, "U": "ppp", "S": b"pp", "M": 99,
          "m": 99}


def edges_of(dtype):
    info = np.iinfo(dtype)
    return [v for v in EDGES if info.min <= v <= info.max]


class Boom(Exception):
    """Raised by the hostile objects."""


def carry_out_plan(obj, call, name):
    """What the plan an input gave `obj` has its dunder `name` do (the call
    is logged as `call`): 1 makes one more change, once; 2 raises. The plan
    is returned, for the dunder's own cases."""
    own = obj.__dict__
    run, what = own.get("_run"), own.get("_plan", 0)
    if run is not None:
        run.note(f"{call} does {what}")
        if what == 1:
            own["_plan"] = 0
            run.nested_change()
    if what == 2:
        raise Boom(name)
    return what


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


class TupleSub(tuple):
    """A tuple subclass, as a value of a member's attribute."""


class DictSub(dict):
    """A dict subclass, as a value of a member's attribute."""


class StrSub(str):
    """A str subclass with nothing of its own: equal to its text, with its hash."""


class FormatStr(str):
    """A str subclass with a __format__ of its own (what the unsupported
    format type's message shows), which may make one more change, raise or
    give no str."""

    def __format__(self, spec):
        if carry_out_plan(self, f"{desc(self)}.__format__({spec!r})", "__format__") == 3:
            return 5
        return f"<{str.__str__(self)}>"


class FormatStrEq(FormatStr):
    """A FormatStr with its own == (consulted first, as the reflected
    comparison of a subclass) and the hash of its text."""

    def __eq__(self, other):
        run = self.__dict__.get("_run")
        if run is not None:
            run.note(f"{desc(self)}.__eq__({desc(other)})")
        return str.__eq__(self, other)

    __hash__ = str.__hash__


class ChangingIterator:
    """An iterator of a class of its own (its __next__ is Python code, not a
    generator's) that makes a change before it gives item `at`: a member
    must send the items after it through whatever the change put in place
    (a format_value replaced on the class, np or YAMLFormatter rebound)."""

    def __init__(self, run, items, at):
        self._run, self._items, self._at, self._next = run, items, at, 0

    def __iter__(self):
        return self

    def __next__(self):
        i = self._next
        self._run.note(f"{desc(self)}.__next__() at {i}")
        if i >= len(self._items):
            raise StopIteration
        self._next = i + 1
        if i == self._at:
            self._run.iterator_change()
        return self._items[i]


def same_bytes(name, fill):
    """A text as long as `name` whose characters, two bytes wide, hold the
    bytes of `name` (then `fill`): unequal to it, and of another kind."""
    data = name.encode("latin-1")
    if len(data) % 2:
        data += bytes([fill])
    chars = [chr(data[i] | data[i + 1] << 8) for i in range(0, len(data), 2)]
    return "".join(chars + [chr(fill)] * (len(name) - len(chars)))


class Values:
    """The values of a call's arguments, read from the bytes."""

    def argument(self, member, param):
        if param in OPTIONS:
            return self.option()
        if param == "add_comment":
            return self.b.pick((True, False, 0, 1, None, "", "x", np.bool_(False))) if self.b.below(6) else self.value()
        if param == "format_type":
            if self.version >= 3 and self.b.chance(2):
                return self.format_type()
            return self.b.pick(FORMAT_TYPES) if self.b.below(5) else self.value()
        if param in ("angle_rad", "angle_deg"):
            return self.number()
        if self.version >= 4 and self.b.chance(3):
            return self.piece(param)
        if param == "axis_angle" and self.b.below(3):
            return (self.vector(3), self.number(), self.number())
        if param in MATRIX_PARAMS and self.b.below(3):
            n = 3 if param == "rotation_matrix" else 4
            return self.matrix(n, n)
        if self.b.below(3) == 0:
            return None if member == "format_extrinsic_yaml" else self.vector(self.b.below(5))
        return self.value()

    def piece(self, param):
        """A data argument of the kinds callers pass most, each in the forms
        the members have paths of their own for: exact floats in a short
        list or matrix, a view of a 4x4 as users take them, an iterator
        whose __next__ makes a change (the axis of axis_angle as one of these)."""
        if param == "axis_angle":
            return (self.piece("axis"), self.number(), self.number())
        matrix = param in MATRIX_PARAMS
        how = self.b.below(4)
        if how == 0:
            return self.float_rows() if matrix else self.float_list(self.b.pick(FLOAT_LIST_LENGTHS))
        if how == 1:
            return self.user_view(2 if matrix else self.b.pick((1, 1, 2)))
        if how == 2:
            return self.changing_iterator(rows=matrix)
        return self.array((3, 3) if matrix else (3,))

    def option(self):
        if self.version >= 4 and self.b.chance(3):  # what callers pass most: the members' fast paths take these
            return self.b.pick(ORDINARY_OPTIONS)
        how = self.b.below(8)
        if how < 5:
            return self.b.pick(OPTION_INTS)
        if how == 5:
            return self.b.pick((True, False, None, 2.0, "3", np.int64(2), np.uint8(3), -0.0))
        if how == 6:
            return self.trap(self.b.pick((object, int)))
        return self.b.pick((self.b.raw_float(), self.b.text(4), np.float64(2.0), [], np.array(3), np.array([3])))

    def format_type(self):
        """A format type that tests how the module compares and shows it:
        a name's text built anew, in another string kind, with the same
        bytes in a wider kind, or as a str subclass."""
        name = self.b.pick(FORMAT_TYPES)
        how = self.b.below(7)
        if how == 0:  # the same text, another object than the interned name
            return "".join(list(name))
        if how == 1:
            return same_bytes(name, self.b.byte())
        if how == 2 and name:  # one character of another kind in place of one of the name's
            i = self.b.below(len(name))
            return name[:i] + self.b.pick(("\xe9", "\u0131", "\u0100", "\U0001f600", chr(ord(name[i]) + 0x100))) + name[i + 1:]
        if how == 3:  # the name, then a character of another kind
            return name + self.b.pick(("\xe9", "\u0100", "\U0001f600", "\0"))
        wide = self.b.pick(("", "", "\xe9", "\u0100", "\U0001f600"))
        if how == 4:
            obj = StrSub(name + wide)
        else:
            obj = (FormatStrEq if how == 6 else FormatStr)(name + wide)
            obj.__dict__["_plan"] = self.b.below(4)
            obj.__dict__["_run"] = self
        obj.__dict__["_serial"] = self.serial()
        self.track(obj)
        return obj

    def edge_number(self):
        """An int at the edge of an integer type's range: a Python int, or
        a NumPy scalar of a type that holds it."""
        value = self.b.pick(EDGES)
        codes = [c for c in INT_CODES if value in edges_of(np.dtype(c))]
        # (beyond every type's range no scalar holds it: read as before, such
        # a pick failed and ended the step)
        if (codes or self.version < 4) and self.b.flag():
            return np.dtype(self.b.pick(codes)).type(value)
        return value

    # -- values ---------------------------------------------------------------

    def number(self):
        if self.version >= 3 and self.b.chance(8):
            return self.edge_number()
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

    def exact_float(self):
        """A float of the host's own type: from raw bits, a notable one, or
        of the magnitudes calibrations have."""
        how = self.b.below(4)
        if how == 0:
            return self.b.raw_float()
        if how == 1:
            return self.b.pick(FLOATS)
        return int.from_bytes(self.b.take(2), "little", signed=True) / 997

    def float_list(self, n):
        """A list (or tuple) of `n` exact floats, what a member writes in one
        go when it is short."""
        items = [self.exact_float() for _ in range(n)]
        return tuple(items) if self.b.chance(4) else items

    def float_rows(self):
        """A matrix as a list of lists of exact floats: mostly 3x3 or 4x4,
        else up to and past 64 rows or columns."""
        if self.b.below(4):
            n = self.b.pick((3, 4))
            rows, cols = n, n
        else:
            rows, cols = self.b.pick((1, 2, 16, 64, 65)), self.b.pick((1, 3, 64, 65))
        return [self.float_list(cols) for _ in range(rows)]

    def changing_iterator(self, rows=False):
        """A ChangingIterator of numbers (mostly exact floats, the ones a
        member writes without a call), or of rows."""
        n = self.b.pick((1, 2, 3, 4, 8))
        if rows:
            items = [self.row_of_iterator() for _ in range(n)]
        else:
            items = [self.exact_float() if self.b.below(3) else self.number() for _ in range(n)]
        it = ChangingIterator(self, items, self.b.below(n + 1))
        it._serial = self.serial()
        self.track(it)
        return it

    def row_of_iterator(self):
        how = self.b.below(4)
        if how < 2:
            return self.float_list(self.b.pick((3, 4)))
        if how == 2:
            return self.changing_iterator()
        return self.vector(3)

    def user_view(self, ndim=None):
        """A view of a 4x4 homogeneous matrix, as USER_VIEWS takes them (of
        `ndim` axes, if given), of some dtype; its elements all differ
        (unless the dtype cannot hold the difference)."""
        names = USER_VIEWS_2D + COLUMN_VIEWS if ndim == 2 else USER_VIEWS_1D if ndim == 1 else tuple(USER_VIEWS)
        name = self.b.pick(names)
        dtype = np.dtype(self.b.pick(VIEW_DTYPES))
        T = np.arange(16.0).reshape(4, 4) * self.b.pick(VIEW_SCALES) + self.b.pick(VIEW_OFFSETS)
        T = T.astype(dtype)
        if self.b.chance(4):  # laid out column by column
            T = np.asfortranarray(T)
        view = USER_VIEWS[name](T)
        self.note(f"view {name} of a 4x4 {dtype.str}, strides {view.strides}")
        self.track(view)
        return view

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
        how = self.b.below(16 if self.version < 4 else 19)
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
        if how == 16:
            return self.float_list(self.b.pick(FLOAT_LIST_LENGTHS))
        if how == 17:
            return self.changing_iterator(rows=self.b.flag())
        if how == 18:
            return self.user_view()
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
        if self.version >= 3 and self.b.chance(3):  # an integer dtype in some byte order
            code = self.b.pick(BYTE_ORDERS) + self.b.pick(INT_CODES)
        dtype = np.dtype(code)
        try:
            if dtype.kind in "iu" and self.version >= 3 and self.b.flag():  # at the edges
                edges = edges_of(dtype)
                a = np.array([self.b.pick(edges) for _ in range(n)], dtype=dtype)
            elif dtype.kind == "O":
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
        layout = self.b.below(12 if self.legacy else 13 if self.version < 4 else 16)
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
            elif layout == 13 and a.ndim:
                a = self.strided(a)
            elif layout >= 14 and a.ndim:
                a = self.view_of(a)
        except (ValueError, TypeError):
            pass
        self.track(a)
        return a

    def strided(self, a):
        """`a` as a view into a larger array: each axis taken from an offset
        with a step of its own, some reversed, the whole maybe transposed.
        The rest of the larger array holds a POISON value."""
        transpose = a.ndim > 1 and self.b.flag()
        shape = a.shape[::-1] if transpose else a.shape
        axes = [(self.b.below(2), self.b.pick((1, 1, 2, 3)), self.b.below(3), self.b.chance(3)) for _ in shape]
        big = tuple(start + step * (d - 1) + 1 + extra if d else start + extra
                    for d, (start, step, extra, _) in zip(shape, axes))
        base = np.zeros(big, dtype=a.dtype)
        try:
            base[...] = POISON.get(a.dtype.kind, 0)
        except (ValueError, TypeError):
            pass
        view = base[tuple(slice(start, start + step * (d - 1) + 1, step) for d, (start, step, _, _) in zip(shape, axes))]
        for axis, (_, _, _, reverse) in enumerate(axes):
            if reverse:
                view = np.flip(view, axis)
        if transpose:
            view = view.T
        view[...] = a
        self.note(f"a strided view {view.shape}:{view.dtype.str} with strides {view.strides}")
        return view

    def view_of(self, a):
        """A view of `a` from ARRAY_VIEWS_1D and (for two axes or more)
        ARRAY_VIEWS_2D, maybe of `a` as a strided view itself."""
        views = dict(ARRAY_VIEWS_1D, **(ARRAY_VIEWS_2D if a.ndim > 1 else {}))
        name = self.b.pick(tuple(views))
        if self.b.chance(3):
            a = self.strided(a)
        try:
            view = views[name](a)
        except IndexError:  # (a[:, 0] of no columns)
            return a
        self.note(f"view {name} of {desc(a)}, strides {view.strides}")
        return view
