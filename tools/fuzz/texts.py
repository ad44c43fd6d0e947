"""How the logs show what happened: text that does not depend on the side.

No address, no path, and no text that caller code made: describing an object
must not call it (`desc` looks only at exact built-in types and at types).
The differences between the two sides that are accepted, and how the logs
normalise them, are listed in `ACCEPTED` (harness.py).
"""

import re
import traceback

import numpy as np

NDARRAY, GENERIC = np.ndarray, np.generic  # NumPy's own types, whatever an input rebinds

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

