"""The accepted differences between the module and the plain rendering, one
row per row of CONTRIBUTING.md's table (and per entry of the fuzz campaign's
ACCEPTED list): each row pins what a caller sees of the module today and what
the plain rendering (a plain `def`, for the function protocol) gives, so that
a change to either side is noticed and the table is kept true."""

import builtins
import functools
import gc
import inspect
import platform
import pydoc
import re
import sys
from pathlib import Path
from unittest import mock

import pytest

from support import (
    GENERAL_BUILD,
    NAMESPACES,
    ORIGINAL_CLASSES,
    SIDES,
    T,
    bind,
    flush_to_zero,
    names_restored,
    outcome,
    rounding_mode,
)

ROOT = Path(__file__).resolve().parents[1]
CONTRIBUTING = ROOT / "CONTRIBUTING.md"
ACCEPTED_FILE = ROOT / "tools" / "fuzz" / "ACCEPTED.txt"


def wrapped_target(a, b=1):
    pass


def raised(func, *args, **kwargs):
    """The exception type's name a call raises, or "ok"."""
    got = outcome(func, *args, **kwargs)
    return got[1].__name__ if got[0] == "raise" else "ok"


def frame_depth():
    frame, depth = sys._getframe(1), 0
    while frame:
        frame, depth = frame.f_back, depth + 1
    return depth


# ---------------------------------------------------------------- the probes
# Each takes a side ("module" or "plain") and gives what that side shows.


def no_code(side):
    f = SIDES[side]["format_value"]
    return hasattr(f, "__code__"), raised(inspect.getsource, f), raised(inspect.getfile, f)


def not_a_function_type(side):
    f = SIDES[side]["format_value"]
    title = pydoc.render_doc(f, renderer=pydoc.plaintext).splitlines()[0]
    return (
        inspect.isfunction(f),
        title.replace(NAMESPACES[side].__name__, "<module>"),
        raised(mock.create_autospec(f), 1, 2, 3, 4),
        len(inspect.getmembers(ORIGINAL_CLASSES[side], inspect.isfunction)),
    )


def signature_computed(side):
    f = SIDES[side]["format_value"]
    return hasattr(f, "__signature__"), str(inspect.signature(f))


def signature_none(side):
    f = SIDES[side]["format_value"]
    f.__signature__ = None
    try:
        return f.__signature__, outcome(inspect.signature, f)[:2]
    finally:
        del f.__signature__


def wrapped_unfollowed(side):
    f = SIDES[side]["format_value"]
    f.__wrapped__ = wrapped_target
    try:
        return (
            str(inspect.signature(f)),
            raised(inspect.signature, f, follow_wrapped=False),
            raised(inspect.getfullargspec, f),
        )
    finally:
        del f.__wrapped__


HOST_NAMES = ("isinstance", "abs", "str", "getattr", "ValueError")


def host_builtins(side):
    """The host's names rebound in the side's namespace to ones that log their use."""
    ns, used = NAMESPACES[side], set()

    def logging(name):
        original = getattr(builtins, name)
        return lambda *a: (used.add(name), original(*a))[1]

    for name in HOST_NAMES:
        setattr(ns, name, logging(name))
    try:
        members = SIDES[side]
        results = [
            members["format_value"](1e-12),
            members["format_value"](None),
            members["format_extrinsic_yaml"](quaternion=[1.5], translation=[2], format_type="type2"),
            raised(members["format_extrinsic_yaml"], format_type="type9"),
        ]
    finally:
        for name in HOST_NAMES:
            delattr(ns, name)
    return sorted(used), results[0], results[3]


def release_order(side):
    """When the texts and rows a call is done with are let go of, seen through
    finalisers: of the item texts of format_list and of the iterator made for
    the call that gave the items, of rows an iterator makes for format_matrix,
    and of a block's matrix text."""
    log = []

    class Letters:
        def __init__(self):
            self.left = ["a", "b"]

        def __iter__(self):
            return self

        def __next__(self):
            if not self.left:
                raise StopIteration
            return self.left.pop(0)

        def __del__(self):
            log.append("free iterator")

    class Text(str):
        def strip(self):
            return self

        def __del__(self):
            log.append(f"free {str.__str__(self)}")

    class Row(list):
        def __del__(self):
            log.append(f"free row {self[0]}")

    def rows():
        for n in (1, 2):
            log.append(f"row {n}")
            yield Row([n])

    base = ORIGINAL_CLASSES[side]

    class Texts(base):
        @staticmethod
        def format_value(value, precision=6, width=15):
            return Text(value)

    class Block(base):
        @staticmethod
        def format_matrix(matrix, precision=6, width=15, indent=2):
            return Text("matrix")

        @staticmethod
        def format_list(values, precision=6, width=15):
            log.append("translation")
            return "[]"

    members = SIDES[side]
    with names_restored():
        bind(side, "YAMLFormatter", Texts)
        members["format_list"](Letters())
        log.append("|")
        bind(side, "YAMLFormatter", base)
        members["format_matrix"](rows())
        log.append("|")
        bind(side, "YAMLFormatter", Block)
        members["format_rotation_matrix"]([[1]], T)
    return log


def frames_cleared(side):
    """Whether the per-call instance is gone by the time the caller handles the error."""
    log = []

    class Finalised(ORIGINAL_CLASSES[side]):
        def __del__(self):
            log.append("instance freed")

    with names_restored():
        bind(side, "YAMLFormatter", Finalised)
        try:
            SIDES[side]["format_extrinsic_yaml"](format_type="type9")
        except ValueError:
            log.append("handled")
    return log


def recursion_depth(side):
    """Rounds of format_value -> format_list, through an override, before RecursionError."""
    rounds = [0]
    base = ORIGINAL_CLASSES[side]

    class Deep(base):
        @staticmethod
        def format_value(value, precision=6, width=15):
            rounds[0] += 1
            return NAMESPACES[side].YAMLFormatter.format_list(value, precision, width)

    endless = []
    endless.append(endless)
    with names_restored():
        bind(side, "YAMLFormatter", Deep)
        got = raised(SIDES[side]["format_list"], endless)
    return got, rounds[0]


def low_recursion_limit(side):
    """A block called with the recursion limit a few frames above the caller's."""
    call = functools.partial(SIDES[side]["format_extrinsic_yaml"], quaternion=[1], translation=[2], format_type="type2")
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(frame_depth() + 3)
    try:
        return raised(call)
    finally:
        sys.setrecursionlimit(limit)


def gc_timing(side):
    """Collections the automatic collector makes during calls, at its lowest threshold."""
    members, starts = SIDES[side], []
    values, callback = [1.5] * 50, lambda phase, info: starts.append(phase)
    threshold = gc.get_threshold()
    gc.collect()
    gc.set_threshold(1)
    gc.callbacks.append(callback)
    try:
        members["format_list"](values)
        members["format_quaternion"](values, values)
    finally:
        gc.callbacks.remove(callback)
        gc.set_threshold(*threshold)
    return starts.count("start")


def profile_events(side):
    """What a profiler sees of one format_value call."""
    log = []

    def profiler(frame, event, arg):
        log.append((event, arg.__name__ if event.startswith("c_") else frame.f_code.co_name))

    sys.setprofile(profiler)
    try:
        SIDES[side]["format_value"](1.5)
    finally:
        sys.setprofile(None)
    return log[:-1]  # less the call of setprofile that ends it


def fp_environment(side):
    """Texts written under another rounding mode and (on x86-64) under flush-to-zero."""
    format_value = SIDES[side]["format_value"]
    with rounding_mode("upward"):
        upward = format_value(9.999999999999997e-25, 0, 0), format_value(9.999999999999999e-10, 20, 0)
    if platform.machine() != "x86_64":
        return upward
    with flush_to_zero():
        return upward + (format_value(5e-324, 0, 0),)


def namespace_layout(side):
    """The names of the side's namespace that the other side's lacks."""
    other = NAMESPACES["plain" if side == "module" else "module"]
    return sorted(set(vars(NAMESPACES[side])) - set(vars(other)) - {"__cached__"})


def plain_docs(side):
    f = SIDES[side]["format_quaternion"]
    return f.__doc__, len(f.__annotations__), "_vector_block" in f.__globals__


def addresses(side):
    """A member's repr, with its own address and with any address written 0x?,
    and whether it differs from the other side's."""
    f, other = SIDES[side]["format_value"], SIDES["plain" if side == "module" else "module"]["format_value"]
    text = repr(f)
    return text.replace(f"{id(f):#x}", "ADDRESS"), re.sub(r"0x[0-9a-f]+", "0x?", text), text != repr(other)


def module_repr(side):
    ns = NAMESPACES[side]
    return repr(ns) == f"<module {ns.__name__!r} from {ns.__file__!r}>", Path(ns.__file__).suffix


SIGNATURE = "(value: Any, precision: int = 6, width: int = 15) -> str"


def correct_digits(got, plain):
    """The correctly rounded texts, or, without the native paths, the host's own."""
    return got == ("1e-24", "0.000000001", "5e-324")[: len(got)] or (GENERAL_BUILD and got == plain)


def host_digits(got, module):
    return got == ("nan", "nan", "0e-325")[: len(got)]


# name -> (probe, what the module gives, what the plain rendering gives); a
# callable expectation tests the value and the other side's, for counts the
# host decides.
ACCEPTED = {
    "no-code": (no_code, (False, "TypeError", "TypeError"), (True, "ok", "ok")),
    "not-a-function-type": (
        not_a_function_type,
        (False, "Python Library Documentation: function in module <module>", "ok", 0),
        (True, "Python Library Documentation: function format_value in module <module>", "TypeError", 9),
    ),
    "signature-computed": (signature_computed, (True, SIGNATURE), (False, SIGNATURE)),
    "signature-none": (
        signature_none, (None, ("raise", ValueError)), (None, ("ok", inspect.Signature)),
    ),
    "wrapped-unfollowed": (
        wrapped_unfollowed, ("(a, b=1)", "ValueError", "TypeError"), ("(a, b=1)", "ok", "ok"),
    ),
    "host-builtins": (
        host_builtins,
        ([], "   1.000000e-12", "ValueError"),
        (sorted(HOST_NAMES), "   1.000000e-12", "ValueError"),
    ),
    "release-order": (
        release_order,
        ["free a", "free b", "free iterator", "|", "row 1", "free row 1", "row 2", "free row 2", "|", "free matrix", "translation"],
        ["free iterator", "free b", "free a", "|", "row 1", "row 2", "free row 1", "free row 2", "|", "translation", "free matrix"],
    ),
    "frames-cleared": (frames_cleared, ["instance freed", "handled"], ["handled", "instance freed"]),
    "recursion-depth": (
        recursion_depth,
        lambda got, plain: got[0] == "RecursionError" and got[1] > 1.5 * plain[1],
        lambda got, module: got[0] == "RecursionError" and got[1] > 100,
    ),
    "low-recursion-limit": (low_recursion_limit, "ok", "RecursionError"),
    "gc-timing": (gc_timing, lambda starts, plain: starts < plain, lambda starts, module: starts > 0),
    "profile-events": (
        profile_events,
        [],
        [("call", "format_value"), ("c_call", "isinstance"), ("c_return", "isinstance"), ("c_call", "isinstance"),
         ("c_return", "isinstance"), ("c_call", "abs"), ("c_return", "abs"), ("c_call", "rstrip"),
         ("c_return", "rstrip"), ("c_call", "rstrip"), ("c_return", "rstrip"), ("return", "format_value")],
    ),
    "fp-environment": (fp_environment, correct_digits, host_digits),
    "namespace-layout": (
        namespace_layout, ["Dict"], ["_FORMAT_TYPES", "__builtins__", "_vector_block"],
    ),
    "plain-docs": (plain_docs, ("格式化为四元数格式 (type2)", 7, False), (None, 0, True)),
    "addresses": (
        addresses,
        ("<function YAMLFormatter.format_value at ADDRESS>", "<function YAMLFormatter.format_value at 0x?>", True),
        ("<function YAMLFormatter.format_value at ADDRESS>", "<function YAMLFormatter.format_value at 0x?>", True),
    ),
    "module-repr": (module_repr, (True, ".so"), (True, ".py")),
}


def matches(expected, got, other):
    return expected(got, other) if callable(expected) else got == expected


@pytest.mark.parametrize("name", list(ACCEPTED))
def test_accepted_difference_is_as_documented(name):
    probe, module_gives, plain_gives = ACCEPTED[name]
    got = {side: probe(side) for side in ("module", "plain")}
    assert matches(module_gives, got["module"], got["plain"]), got
    assert matches(plain_gives, got["plain"], got["module"]), got


def table_names():
    text = CONTRIBUTING.read_text(encoding="utf-8")
    start = text.index("\n## Accepted differences\n")
    end = text.index("\n## ", start + 1)
    return re.findall(r"^\| `([a-z-]+)` \|", text[start:end], re.M)


def test_contributing_table_lists_the_accepted_differences():
    assert table_names() == list(ACCEPTED)


@pytest.mark.skipif(not ACCEPTED_FILE.exists(), reason="a copy of the suite without the fuzz campaign")
def test_fuzz_campaign_accepts_the_same_list():
    names = re.findall(r"^- ([a-z-]+):", ACCEPTED_FILE.read_text(encoding="utf-8"), re.M)
    assert names == list(ACCEPTED)
