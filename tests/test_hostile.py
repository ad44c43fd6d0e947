"""Callers that interfere with a call while it runs: code run in the middle of
a lookup, a staticmethod re-initialised in place, host state replaced, and
the module's start-up seen through the host's own import hooks.

Each scenario runs in a child process, against the module and against the
plain-Python rendering (bench/plain.py) where one exists, so that a crash
shows as a failed test and the module's outcome is compared with the host's.
"""

import ctypes
import inspect
import sys
import textwrap

import pytest

import Kestrava1
from support import FREED_MEMORY_SHOWS, SIDES, child_output, run_python

# Each prints what its calls give; the module must print what the plain
# rendering prints. Several of these crashed the interpreter, or read freed
# memory, before the module stopped remembering what it could not keep alive.
SAME_AS_PLAIN = {
    # A staticmethod re-initialised in place: no watcher sees it, and the
    # function it wrapped may be freed on the spot.
    "reinit_format_value": """
        YF.format_list([1.5])
        YF.__dict__["format_value"].__init__(lambda v, p=6, w=15: "X")
        gc.collect()
        print(YF.format_value(1.5), YF.format_list([1.5]), outcome(YF.format_list, ["a"]))
        print(YF.format_matrix([[1, 2]]), YF.format_quaternion([1], [2], False))
    """,
    "reinit_format_list": """
        YF.format_matrix([[1.5]])
        YF.__dict__["format_list"].__init__(lambda v, p=6, w=15: "L" + str(len(v)))
        gc.collect()
        print(repr(YF.format_matrix([[1.5, 2], [3]])), repr(YF.format_matrix(numpy.eye(2))))
        print(repr(YF.format_quaternion([1, 2], [3], False)))
    """,
    "reinit_format_matrix": """
        YF.format_rotation_matrix([[1.5]], [1], False)
        YF.__dict__["format_matrix"].__init__(lambda m, p=6, w=15, i=2: "M" * i)
        gc.collect()
        print(repr(YF.format_rotation_matrix([[1.5]], [1], False)), repr(YF.format_homogeneous_matrix(numpy.eye(4))))
    """,
    "reinit_block_method": """
        kw = dict(quaternion=[1, 2], translation=[3], format_type="type2")
        mod.format_extrinsic_yaml(**kw)
        YF.__dict__["format_quaternion"].__init__(lambda *a: "Q%d" % len(a))
        gc.collect()
        print(mod.format_extrinsic_yaml(**kw))
    """,
    "reinit_from_inside_an_item": """
        class Swap:
            def __str__(self):
                YF.__dict__["format_value"].__init__(lambda v, p=6, w=15: "S")
                gc.collect()
                return "swap"
        print(outcome(YF.format_list, [1.5, Swap(), 2.5, "x"]))
        print(outcome(YF.format_matrix, [[Swap()], [1.5]]))
    """,
    # A namespace key whose __eq__ runs while `np` is looked up deletes the class.
    "class_deleted_during_namespace_lookup": """
        fl = YF.format_list
        class Evil:
            armed = False
            def __hash__(self): return hash("np")
            def __eq__(self, o):
                if Evil.armed:
                    Evil.armed = False
                    del mod.YAMLFormatter
                    gc.collect()
                return False
        n = mod.np; del mod.np; mod.__dict__[Evil()] = 1; mod.np = n
        Evil.armed = True
        print(outcome(fl, [1.5]))
        gc.collect()
    """,
    # ... or the class's name lookup rebinds np to a module collected at once.
    "numpy_module_freed_during_its_own_lookup": """
        ns, armed = mod.__dict__, [False]
        class Evil(str):
            def __hash__(self): return hash("integer")
            def __eq__(self, o):
                if armed[0]:
                    armed[0] = False
                    ns["np"] = numpy
                return False
        fake = types.ModuleType("np"); vars(fake)[Evil("integer")] = 0
        fake.integer, fake.floating, fake.ndarray = (int, float), numpy.floating, numpy.ndarray
        ns["np"] = fake; del fake; armed[0] = True
        print(outcome(YF.format_list, [1.5]))
        gc.collect()
        print(outcome(YF.format_list, [2.5, 3]))
    """,
    # A subclass bound as the class, whose own dict holds a key that collides
    # with a member's name and replaces the subclass while it is searched.
    "subclass_replaced_during_member_lookup": """
        base = YF
        armed = [False]
        class Evil(str):
            def __hash__(self): return hash("format_value")
            def __eq__(self, o):
                if armed[0]:
                    armed[0] = False
                    mod.YAMLFormatter = base
                    gc.collect()
                return False
        Sub = type("Sub", (base,), {Evil("format_value"): 1})
        mod.YAMLFormatter = Sub; del Sub
        armed[0] = True
        print(outcome(base.format_list, [1.5, 2]))
        gc.collect()
        print(outcome(base.format_matrix, [[1.5], [2]]))
    """,
    # The class's bases replaced while its MRO is walked.
    "bases_replaced_during_member_lookup": """
        base = YF
        class Other: pass
        armed = [False]
        class Evil(str):
            def __hash__(self): return hash("format_list")
            def __eq__(self, o):
                if armed[0]:
                    armed[0] = False
                    Mid.__bases__ = (Other,)
                    gc.collect()
                return False
        Mid = type("Mid", (base,), {})
        Sub = type("Sub", (Mid,), {Evil("format_list"): 1})
        mod.YAMLFormatter = Sub; del Sub
        armed[0] = True
        print(outcome(base.format_matrix, [[1.5]]))
        print(outcome(base.format_list, [1.5]))
    """,
    # Made abstract by code that runs after the instance of the call was made.
    "class_made_abstract_by_format_type": """
        class FT(str):
            __hash__ = str.__hash__
            def __eq__(self, o):
                YF.__abstractmethods__ = frozenset({"x"})
                return str.__eq__(self, o)
        print(outcome(mod.format_extrinsic_yaml, quaternion=[1], translation=[2], format_type=FT("type2")))
    """,
    "class_made_abstract_by_axis_angle": """
        class AA:
            def __iter__(self):
                YF.__abstractmethods__ = frozenset({"x"})
                return iter(([0, 0, 1], 0.5, 45.0))
        print(outcome(mod.format_extrinsic_yaml, axis_angle=AA(), translation=[1], format_type="type6"))
    """,
    # The call's instance is made, read and dropped through whatever hooks
    # the class has at the time, or fails to be made at all.
    "instance_hooks_of_the_class": """
        log = []
        hooks = {
            "__new__": lambda cls: (log.append("new"), object.__new__(cls))[1],
            "__init__": lambda self: log.append("init"),
            "__getattribute__": lambda self, name: (log.append(name), object.__getattribute__(self, name))[1],
            "__getattr__": lambda self, name: log.append(name),
            "__del__": lambda self: log.append("del"),
        }
        fy = mod.format_extrinsic_yaml
        for hook, fn in hooks.items():
            setattr(YF, hook, fn)
            for kw in (dict(quaternion=[1], translation=[2], format_type="type2"),
                       dict(axis_angle=([1], 2, 3), translation=[4], format_type="type6", add_comment=False)):
                print(hook, repr(fy(**kw)), log)
                log.clear()
            delattr(YF, hook)
        YF.__abstractmethods__ = frozenset({"x"})
        print(outcome(fy, homogeneous_matrix=[[1]], format_type="type5"))
        YF.__abstractmethods__ = frozenset()
        print(outcome(fy, homogeneous_matrix=[[1]], format_type="type5"))
    """,
    # Members bound to a plain function (a method of the call's instance) or
    # to a descriptor of the caller's, whose __get__ runs at every lookup.
    "members_bound_to_functions_and_descriptors": """
        YF.format_quaternion = lambda self, *a: "Q%d" % len(a)
        print(mod.format_extrinsic_yaml(quaternion=[1], translation=[2], format_type="type2"))
        print(YF.format_list([1.5, 2]), YF.format_matrix(numpy.eye(2)))
        class Desc:
            def __get__(self, obj, owner):
                print("get", obj is None, owner.__name__)
                return lambda v, p=6, w=15: "D"
        YF.format_value = Desc()
        print(YF.format_list([1.5, 2]), YF.format_matrix([[1.5]]), YF.format_list(numpy.ones(2)))
        print(mod.format_extrinsic_yaml(axis_angle=([1], 2.0, 3), translation=[4], format_type="type6"))
    """,
    # An instance attribute set on the call's own instance cannot be reached
    # by the caller; a class attribute set mid-call is seen by the lookup.
    "block_method_replaced_by_format_type": """
        class FT(str):
            __hash__ = str.__hash__
            def __eq__(self, o):
                YF.format_quaternion = staticmethod(lambda *a: "replaced")
                return str.__eq__(self, o)
        print(outcome(mod.format_extrinsic_yaml, quaternion=[1], translation=[2], format_type=FT("type2")))
    """,
    # An array is read as tolist() reads it when the call begins, whatever
    # code run later in the call does to it.
    "array_changed_by_an_overridden_member": """
        a = numpy.arange(6000, dtype=float) / 8
        m = a.reshape(-1, 3).copy()
        base = YF
        class Sub(base):
            @staticmethod
            def format_value(value, precision=6, width=15):
                a[:] = -1.0
                m[:] = -2.0
                return base.format_value(value, precision, width)
        mod.YAMLFormatter = Sub
        print(base.format_list(a)[-40:], base.format_matrix(m)[-40:])
    """,
    "array_changed_by_the_indent": """
        m = numpy.arange(3000, dtype=numpy.int32).reshape(-1, 3)
        class Indent(int):
            def __rmul__(self, other):
                m[:] = 9
                return other * int(self)
        print(YF.format_matrix(m, 6, 15, Indent(1))[-40:], YF.format_homogeneous_matrix(m, False, 6, 15, Indent(0))[-40:])
    """,
    "array_changed_by_a_row_of_a_list_of_arrays": """
        rows = [numpy.arange(3, dtype=float) + i for i in range(2000)]
        class Sub(YF):
            @staticmethod
            def format_list(values, precision=6, width=15):
                for r in rows:
                    r[:] = 5
                return "L" + YF.format_list(values, precision, width)
        base = YF
        mod.YAMLFormatter = Sub
        print(base.format_matrix(rows)[:60])
    """,
    "array_options_beyond_the_native_range": """
        b = numpy.array([False, True])
        print(YF.format_list(b, 6, 5000).count(" "), YF.format_list(numpy.arange(5.0), 200, 3)[-30:])
    """,
    # The class's dict edited behind its back: no version tag moves, and the
    # wrapper the module found first is freed on the spot. (Plain Python reads
    # the freed wrapper too until its type cache is cleared.)
    "class_dict_edited_behind_the_version_tag": """
        YF.format_list([1.5])
        gc.get_referents(YF.__dict__)[0]["format_value"] = staticmethod(lambda *a: "X")
        gc.collect()
        sys._clear_type_cache()
        print(YF.format_list([1.5]), YF.format_matrix([[2.5]]), mod.format_extrinsic_yaml(quaternion=[1], translation=[2], format_type="type2"))
    """,
    "base_class_dict_edited_behind_the_version_tag": """
        class Sub(YF):
            pass
        mod.YAMLFormatter = Sub
        print(YF.format_list([1.5]))
        gc.get_referents(YF.__dict__)[0]["format_list"] = staticmethod(lambda *a: "[L]")
        gc.collect()
        sys._clear_type_cache()
        print(YF.format_matrix([[2.5]]), mod.format_extrinsic_yaml(quaternion=[1], translation=[2], format_type="type2"))
    """,
    # Host state reached through names a caller can rebind.
    "switch_interval_function_replaced": """
        sys.getswitchinterval = None
        print(outcome(YF.format_list, [0.5] * 5000)[0], outcome(YF.format_matrix, numpy.ones((3000, 2)))[0])
    """,
    # A key of the function's __dict__ compared while __signature__ is looked
    # up there replaces the dict: the lookup goes on in the old one.
    "signature_lookup_replaces_dict": """
        f = YF.format_value
        class Key(str):
            def __hash__(self):
                return hash("__signature__")
            def __eq__(self, other):
                f.__dict__ = {}
                return [0] * 1000 == [1]
        f.__dict__ = {Key("k"): 1}
        try:
            f.__signature__
        except AttributeError:
            pass
        print(f.__dict__)
    """,
    # A keyword's own comparison raises while the binder looks for its parameter.
    "keyword_comparison_raises": """
        class Name(str):
            __hash__ = str.__hash__
            def __eq__(self, other):
                raise ValueError("no comparing " + str.__str__(self))
        print(outcome(lambda: YF.format_value(1.5, **{Name("width"): 3})))
        print(outcome(lambda: mod.format_extrinsic_yaml(quaternion=[1], **{Name("indent"): 0})))
    """,
    # The call replaces __defaults__ while it runs, freeing the tuple whose
    # default it was given: by position, by keywords seen before, by equality.
    "defaults_replaced_during_the_call": """
        class Width(int):
            pass
        class Replaces(float):
            def __abs__(self):
                YF.format_value.__defaults__ = (6, 15)
                return float.__abs__(self)
        class Name(str):
            __hash__ = str.__hash__
        for call in [lambda: YF.format_value(Replaces(1.5)), lambda: YF.format_value(Replaces(1.5), precision=3),
                     lambda: YF.format_value(Replaces(1.5), **{Name("precision"): 3})] * 2:
            YF.format_value.__defaults__ = (6, Width(12))
            print(outcome(call))
            gc.collect()
    """,
    "suggestions_module_replaced": """
        for replacement in (None, types.SimpleNamespace(_generate_suggestions=lambda *a: "nonsense")):
            sys.modules["_suggestions"] = replacement
            print(outcome(YF.format_value, 1, precison=2))
            print(outcome(mod.format_extrinsic_yaml, add_coment=False))
    """,
}


@pytest.mark.parametrize("scenario", sorted(SAME_AS_PLAIN))
def test_same_as_plain_when_callers_interfere(scenario):
    body = SAME_AS_PLAIN[scenario]
    assert child_output(body, "Kestrava1", FREED_MEMORY_SHOWS) == child_output(body, "plain", FREED_MEMORY_SHOWS)


# ---------------------------------------------------------------------------
# Start-up through the host's own hooks.


def test_imports_go_through_the_host_import_function():
    code = """
        import builtins, sys
        seen = []
        original = builtins.__import__
        def logged(name, globals=None, locals=None, fromlist=(), level=0):
            if globals is not None and globals.get("__name__") == "Kestrava1":
                seen.append((name, locals, fromlist, level, globals is vars(sys.modules["Kestrava1"])))
            return original(name, globals, locals, fromlist, level)
        builtins.__import__ = logged
        sys.modules.pop("Kestrava1", None)
        import Kestrava1
        builtins.__import__ = original
        print(seen)
    """
    proc = run_python([sys.executable, "-c", textwrap.dedent(code)], timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == str(
        [("numpy", None, None, 0, True), ("typing", None, ("Dict", "Any", "Tuple", "Union"), 0, True)]
    )


# What changes in typing besides the deleted name: nothing; its spec and file,
# so that it has no location (has_location false, whatever the origin says);
# the name put in sys.modules as "typing.<name>", where a from-import looks
# when the attribute is missing. Then the text that says where the name was
# looked for, or None where the import succeeds.
TYPING_CHANGES = {
    "deleted": ("", "typing.py"),
    "no-location": (
        "typing.__spec__ = types.SimpleNamespace(has_location=False, origin='built-in'); del typing.__file__",
        "(unknown location)",
    ),
    "in-sys-modules": ("sys.modules['typing.' + NAME] = 'found'", None),
}


@pytest.mark.parametrize(
    ("missing", "change"),
    [(name, "deleted") for name in ("Dict", "Any", "Tuple", "Union")]
    + [("Union", "no-location"), ("Dict", "in-sys-modules")],
)
def test_missing_typing_name_fails_as_a_from_import(missing, change):
    setup, place = TYPING_CHANGES[change]
    code = f"""
        import sys, types, typing
        import numpy  # imported whole first: only the module's own import of the name is under test
        NAME = {missing!r}
        del typing.{missing}
        {setup}
        def caught(action):
            try:
                return repr(action())
            except ImportError as exc:
                return (type(exc).__name__, str(exc), exc.name, exc.path, exc.name_from)
        def from_import():
            from typing import {missing}
            return {missing}
        print(caught(lambda: __import__("Kestrava1").{missing}))
        print(caught(from_import))
        print("Kestrava1" in sys.modules)
    """
    proc = run_python([sys.executable, "-c", textwrap.dedent(code)], timeout=120)
    assert proc.returncode == 0, proc.stderr
    module_line, host_line, left = proc.stdout.splitlines()
    assert module_line == host_line
    if place is None:
        assert (module_line, left) == ("'found'", "True")
    else:
        assert "cannot import name" in module_line and place in module_line
        assert left == "False"


def test_wrappers_are_what_staticmethod_makes():
    for name, sm in vars(Kestrava1.YAMLFormatter).items():
        if not isinstance(sm, staticmethod):
            continue
        f = sm.__func__
        made = staticmethod(f)
        for attr in ("__doc__", "__name__", "__qualname__", "__module__", "__annotations__", "__wrapped__"):
            assert getattr(sm, attr) == getattr(made, attr), (name, attr)
        assert vars(sm) == vars(made)
        assert sm.__doc__ == f.__doc__ and sm.__name__ == name


# ---------------------------------------------------------------------------
# Binding errors: the host's texts, computed without consulting sys.modules.


def _plain_twin(member):
    names = list(inspect.signature(member).parameters)
    namespace = {}
    exec(f"def {member.__name__}({', '.join(names)}): pass", namespace)  # noqa: S102
    twin = namespace[member.__name__]
    twin.__qualname__ = member.__qualname__
    return twin, names


KEYWORDS = ["precison", "widht", "valeu", "Precision", "PRECISION", "xyz", "precision_", "idnent", "p",
            "rotation", "format_typ", "formattype", "translatoin", "\u00e9width", "w\u00eddth", "a" * 41,
            "quaternoin", "axis_angel", "\udcff",
            # a character below "A" that is no letter, where a parameter has "_"; a NUL after a
            # whole parameter name (UTF-8 texts are compared by their lengths, not to a NUL)
            "form?9ype", "width\x00",
            # as much shorter than a parameter as the most a suggestion may change, all of it deletions
            "qternon",
            # only the case differs, in more letters than full-cost changes would allow
            "PRECision", "WIDth", "INDent", "TRANSlation", "FORMAT_type",
            # as far from "width" as the cut-off allows: (4 + 5 + 3) * 2 // 6 changes, not one fewer
            "wwdt"]


@pytest.mark.parametrize("keyword", KEYWORDS, ids=ascii)
def test_unexpected_keyword_texts_match_a_plain_function(keyword):
    members = [getattr(Kestrava1.YAMLFormatter, n) for n in ("format_value", "format_matrix", "format_axis_angle")]
    for member in members + [Kestrava1.format_extrinsic_yaml]:
        twin, names = _plain_twin(member)
        args = [0] * (len(names) - len(member.__defaults__ or ()))
        got = expected = None
        try:
            member(*args, **{keyword: 1})
        except TypeError as exc:
            got = str(exc)
        try:
            twin(*args, **{keyword: 1})
        except TypeError as exc:
            expected = str(exc)
        assert got == expected


class KeywordName(str):
    """A str subclass used as a keyword's name."""


def test_keyword_named_by_a_str_subclass_binds_by_equality():
    member = Kestrava1.YAMLFormatter.format_value
    twin, _ = _plain_twin(member)
    kwargs = {KeywordName("precision"): 2, KeywordName("width"): 8}
    assert member(1.2345, **kwargs) == member(1.2345, precision=2, width=8)
    twin(1.2345, **kwargs)  # binds as well


@pytest.mark.parametrize("replacement", [(9, 15), (15,), None], ids=["two", "one", "none"])
def test_defaults_replaced_while_a_keyword_is_compared_are_the_ones_bound(replacement):
    """A def fills missing parameters from __defaults__ as it stands once every
    keyword is matched; a keyword's own comparison may have replaced it."""
    got = {}
    for side in ("module", "plain"):
        f = SIDES[side]["format_value"]

        class Replaces(str):
            __hash__ = str.__hash__

            def __eq__(self, other):
                f.__defaults__ = replacement
                return str.__eq__(self, other)

        saved = f.__defaults__
        try:  # called here: a helper's own binding would compare the keyword first
            got[side] = ("ok", f(1.23456789, **{Replaces("width"): 12}))
        except TypeError as exc:
            got[side] = ("raise", str(exc))
        finally:
            f.__defaults__ = saved
    assert got["module"] == got["plain"]
    assert got["module"][0] == ("ok" if replacement == (9, 15) else "raise")


def test_an_empty_tuple_of_keyword_names_binds_as_no_keywords_every_time():
    """A C caller may pass () as a vectorcall's keyword names: each call binds
    as one without keywords, as a def binds it, whatever the calls before."""
    vectorcall = ctypes.pythonapi.PyObject_Vectorcall
    vectorcall.restype = ctypes.py_object
    vectorcall.argtypes = [ctypes.py_object, ctypes.POINTER(ctypes.py_object), ctypes.c_size_t, ctypes.py_object]

    def call(f, args):
        try:
            return "ok", vectorcall(f, (ctypes.py_object * len(args))(*args), len(args), ())
        except TypeError as exc:
            return "raise", str(exc)

    for args in [(1.5,), (1.5, 2, 3, 4, 5), (1.5, 2), (), (1.5, 2, 3, 4)]:
        assert call(SIDES["module"]["format_value"], args) == call(SIDES["plain"]["format_value"], args)


@pytest.mark.parametrize("count", [0, 1, 7, 8, 9, 14, 16, 17, 30])
def test_signature_with_any_number_of_defaults(count):
    member = Kestrava1.YAMLFormatter.format_axis_angle
    twin, _ = _plain_twin(member)
    twin.__annotations__ = dict(member.__annotations__)
    saved = member.__defaults__
    try:
        member.__defaults__ = twin.__defaults__ = tuple(range(100, 100 + count)) or None
        assert str(inspect.signature(member)) == str(inspect.signature(twin))
    finally:
        member.__defaults__ = saved
