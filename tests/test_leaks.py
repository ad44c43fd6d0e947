"""No leaked memory blocks or references from any member, on good input and
on every error path, with the late-bound names rebound or not."""

import gc
import importlib.util
import sys
import weakref

import numpy as np
import pytest

import Kestrava1
from support import (
    AXIS,
    MEMBERS,
    MISSING,
    ORIGINAL_CLASSES,
    SIDES,
    AbsRaises,
    AlwaysFails,
    Boom,
    EqRaises,
    FloatStripRaises,
    H,
    Hostile,
    IndentObject,
    IndexRaises,
    IterNonIterator,
    IterRaises,
    Q,
    R,
    StripNonStr,
    StrGives,
    StrRaises,
    T,
    TolistRaises,
    bind,
    both,
    names_restored,
    swapped_numpy,
)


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
    "delete_np": ("np", lambda side: MISSING),
    "delete_class": ("YAMLFormatter", lambda side: MISSING),
    "np_none": ("np", lambda side: None),
    "override_raises": ("YAMLFormatter", lambda side: _override_raising(ORIGINAL_CLASSES[side])),
    "override_non_str": ("YAMLFormatter", lambda side: _override_non_str(ORIGINAL_CLASSES[side])),
    "override_lists_non_str": ("YAMLFormatter", lambda side: _override_list_non_str(ORIGINAL_CLASSES[side])),
    "swapped_numpy": ("np", lambda side: swapped_numpy()),
}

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


MEMBERS_AND_CLASS = [*SIDES["module"].values(), ORIGINAL_CLASSES["module"]]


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
        # Every member and the class: a reference a member took to itself, or
        # to what it called through the class, and never gave back shows here.
        # (Counted once the binding's garbage is gone.)
        member_counts = [sys.getrefcount(m) for m in MEMBERS_AND_CLASS]
        run(2000)
        gc.collect()
        after = sys.getallocatedblocks()
        assert [sys.getrefcount(a) for a in watched] == counts
        assert [sys.getrefcount(m) for m in MEMBERS_AND_CLASS] == member_counts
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


class _Name(str):
    """A str that can refer back to what it names (and be watched by a weakref)."""


def _name_for(f):
    name = _Name("renamed")
    name.func = f
    return name


# A reference back to the function from one of its attributes: the cycle is
# collected, as a plain function's is. (The module's own members live as long
# as it does; a second instance of the module gives members that can go.)
CYCLES = {
    "__name__": lambda f: setattr(f, "__name__", _name_for(f)),
    "__qualname__": lambda f: setattr(f, "__qualname__", _name_for(f)),
    "__type_params__": lambda f: setattr(f, "__type_params__", (f,)),
    "__defaults__": lambda f: setattr(f, "__defaults__", (f, 15)),
    "__kwdefaults__": lambda f: setattr(f, "__kwdefaults__", {"width": f}),
    "__annotations__": lambda f: setattr(f, "__annotations__", {"value": f}),
    "__doc__": lambda f: setattr(f, "__doc__", [f]),
    "__module__": lambda f: setattr(f, "__module__", [f]),
    "__dict__": lambda f: setattr(f, "itself", f),
}


def _fresh_member():
    spec = Kestrava1.__spec__
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.YAMLFormatter.format_value


def _fresh_def():
    namespace = {}
    exec("def format_value(value, precision=6, width=15):\n    pass\n", namespace)  # noqa: S102
    return namespace["format_value"]


@pytest.mark.parametrize("attribute", list(CYCLES))
def test_cycle_through_an_attribute_is_collected(attribute):
    collected = []
    for make in (_fresh_member, _fresh_def):
        func = make()
        CYCLES[attribute](func)
        ref = weakref.ref(func)
        del func
        gc.collect()
        collected.append(ref() is None)
    assert collected == [True, True]


# What an attribute holds is let go when the function goes, as a plain function's is.
RELEASED = {"__name__": _Name, "__qualname__": _Name, "__doc__": _Name, "__module__": _Name,
            "__annotations__": dict, "__kwdefaults__": dict}  # a fresh value of each


@pytest.mark.parametrize("attribute", list(RELEASED))
def test_attribute_value_is_let_go_with_the_function(attribute):
    held = []
    for make in (_fresh_member, _fresh_def):
        func, value = make(), RELEASED[attribute]()
        before = sys.getrefcount(value)
        setattr(func, attribute, value)
        del func
        gc.collect()
        held.append(sys.getrefcount(value) - before)
    assert held == [0, 0]


def test_keyword_names_held_are_let_go_with_the_function():
    """A member keeps the names tuple of its last keyword call; it goes with the member."""
    capi = pytest.importorskip("_testcapi")
    func = _fresh_member()
    names = tuple(["precision"])  # made now: a tuple of the code's constants is shared
    before = sys.getrefcount(names)
    assert capi.pyobject_vectorcall(func, (1.5, 2), names).strip() == "1.5"
    held = sys.getrefcount(names) - before
    ref = weakref.ref(func)
    del func
    gc.collect()
    assert ref() is None
    assert (held, sys.getrefcount(names) - before) == (1, 0)
