"""The module as Python code meets it: namespace, class, member attributes,
argument binding, introspection and import failures (the type stub: test_typing.py)."""

import copy
import functools
import inspect
import json
import os
import pickle
import pydoc
import re
import sys
import types
import typing
import weakref
from pathlib import Path

import numpy
import numpy as np
import pytest

import Kestrava1
from support import SIDES, names_restored, outcome, plain, run_python

YF = Kestrava1.YAMLFormatter

MODULE_DOC = (
    "Kestrava - 坐标转换格式化库\n"
    "提供统一的外参格式字符串生成接口\n"
    "\n"
    "支持的格式类型:\n"
    "- type1 (rotation_matrix): rotation_matrix + translation\n"
    "- type2 (quaternion): quaternion_xyzw + translation\n"
    "- type3 (standard_euler): standard_euler_rpy + translation\n"
    "- type4 (ostrel_euler): ostrel_euler_rpy + translation\n"
    "- type5 (homogeneous_matrix): homogeneous_matrix_4x4\n"
    "- type6 (axis_angle): axis_angle + translation\n"
)

CLASS_DOC = "YAML格式化器 - 负责将numpy数据格式化为YAML字符串"

EXTRINSIC_DOC = (
    "将外参数据格式化为YAML字符串\n"
    "    \n"
    "    参数:\n"
    "        rotation_matrix: 3x3旋转矩阵\n"
    "        quaternion: 四元数[x, y, z, w]\n"
    "        standard_euler: 标准欧拉角[roll, pitch, yaw](度)\n"
    "        ostrel_euler: Ostrel欧拉角[roll, pitch, yaw](度)\n"
    "        homogeneous_matrix: 4x4齐次变换矩阵\n"
    "        axis_angle: (axis, angle_rad, angle_deg) 轴和角度\n"
    "        translation: 平移向量[x, y, z]\n"
    "        format_type: 格式类型 ('type1'-'type6')\n"
    "        add_comment: 是否添加注释\n"
    "        precision: 数值精度\n"
    "        width: 数值宽度\n"
    "        indent: 缩进空格数\n"
    "    \n"
    "    返回:\n"
    "        格式化的YAML字符串\n"
    "    "
)

REQUIRED = object()  # marks a parameter without a default

ARRAY = numpy.ndarray
LIST_OR_ARRAY = typing.Union[list, numpy.ndarray]
NUMBER_OPTS = [("precision", int, 6), ("width", int, 15)]
BLOCK_OPTS = [("add_comment", bool, True), ("precision", int, 6), ("width", int, 15), ("indent", int, 2)]

# name -> (parameters as (name, annotation, default), docstring); methods in class order
MEMBERS = {
    "format_value": ([("value", typing.Any, REQUIRED)] + NUMBER_OPTS, "格式化单个数值"),
    "format_list": ([("values", LIST_OR_ARRAY, REQUIRED)] + NUMBER_OPTS, "格式化列表为单行"),
    "format_matrix": (
        [("matrix", LIST_OR_ARRAY, REQUIRED)] + NUMBER_OPTS + [("indent", int, 2)],
        "格式化矩阵",
    ),
    "format_rotation_matrix": (
        [("rotation_matrix", ARRAY, REQUIRED), ("translation", ARRAY, REQUIRED)] + BLOCK_OPTS,
        "格式化为旋转矩阵格式 (type1)",
    ),
    "format_quaternion": (
        [("quaternion", ARRAY, REQUIRED), ("translation", ARRAY, REQUIRED)] + BLOCK_OPTS,
        "格式化为四元数格式 (type2)",
    ),
    "format_standard_euler": (
        [("euler", ARRAY, REQUIRED), ("translation", ARRAY, REQUIRED)] + BLOCK_OPTS,
        "格式化为标准欧拉角格式 (type3)",
    ),
    "format_ostrel_euler": (
        [("euler", ARRAY, REQUIRED), ("translation", ARRAY, REQUIRED)] + BLOCK_OPTS,
        "格式化为Ostrel欧拉角格式 (type4)",
    ),
    "format_homogeneous_matrix": ([("matrix_4x4", ARRAY, REQUIRED)] + BLOCK_OPTS, "格式化为齐次矩阵格式 (type5)"),
    "format_axis_angle": (
        [
            ("axis", ARRAY, REQUIRED),
            ("angle_rad", float, REQUIRED),
            ("angle_deg", float, REQUIRED),
            ("translation", ARRAY, REQUIRED),
        ]
        + BLOCK_OPTS,
        "格式化为角轴格式 (type6)",
    ),
    "format_extrinsic_yaml": (
        [
            ("rotation_matrix", ARRAY, None),
            ("quaternion", ARRAY, None),
            ("standard_euler", ARRAY, None),
            ("ostrel_euler", ARRAY, None),
            ("homogeneous_matrix", ARRAY, None),
            ("axis_angle", typing.Tuple[numpy.ndarray, float, float], None),
            ("translation", ARRAY, None),
            ("format_type", str, "type1"),
        ]
        + BLOCK_OPTS,
        EXTRINSIC_DOC,
    ),
}
METHOD_NAMES = [name for name in MEMBERS if name != "format_extrinsic_yaml"]
ALL_NAMES = list(MEMBERS)


def qualname_of(name):
    return name if name == "format_extrinsic_yaml" else "YAMLFormatter." + name


def member(name):
    return Kestrava1.format_extrinsic_yaml if name == "format_extrinsic_yaml" else getattr(YF, name)


def twin(name):
    """The plain Python function with the member's signature and attributes (body does nothing)."""
    params, doc = MEMBERS[name]
    header = ", ".join(p if d is REQUIRED else f"{p}={d!r}" for p, _, d in params)
    ns = {}
    exec(f"def {name}({header}):\n    pass\n", ns)
    func = ns[name]
    func.__qualname__ = qualname_of(name)
    func.__module__ = "Kestrava1"
    func.__doc__ = doc
    func.__annotations__ = {p: a for p, a, _ in params} | {"return": str}
    return func


def twin_class():
    ns = {"__module__": "Kestrava1", "__doc__": CLASS_DOC, "__qualname__": "YAMLFormatter"}
    for name in METHOD_NAMES:
        ns[name] = staticmethod(twin(name))
    return type("YAMLFormatter", (), ns)


@pytest.fixture
def restore_members():
    saved = [(member(n), member(n).__defaults__, member(n).__qualname__) for n in ALL_NAMES]
    yield
    for func, defaults, qualname in saved:
        func.__defaults__ = defaults
        func.__qualname__ = qualname


# ---------------------------------------------------------------- namespace


def test_public_names_and_no_all():
    public = {n for n in vars(Kestrava1) if not n.startswith("_")}
    assert public == {"np", "Dict", "Any", "Tuple", "Union", "YAMLFormatter", "format_extrinsic_yaml"}
    assert not hasattr(Kestrava1, "__all__")


@pytest.mark.parametrize(
    "name, expected",
    [("np", numpy), ("Dict", typing.Dict), ("Any", typing.Any), ("Tuple", typing.Tuple), ("Union", typing.Union)],
)
def test_imported_names_are_the_originals(name, expected):
    assert getattr(Kestrava1, name) is expected


def test_module_dunders():
    assert Kestrava1.__name__ == "Kestrava1"
    assert Kestrava1.__package__ == ""
    assert Kestrava1.__spec__.name == "Kestrava1"
    assert Kestrava1.__file__ == Kestrava1.__spec__.origin
    assert Kestrava1.__loader__ is Kestrava1.__spec__.loader


def test_module_docstring():
    assert Kestrava1.__doc__ == MODULE_DOC


# ---------------------------------------------------------------- class


def test_class_identity():
    assert type(YF) is type
    assert YF.__bases__ == (object,)
    assert YF.__qualname__ == "YAMLFormatter"
    assert YF.__name__ == "YAMLFormatter"
    assert YF.__module__ == Kestrava1.__name__
    assert YF.__doc__ == CLASS_DOC


def test_class_dict_matches_plain_type_call():
    # same keys in the same order as type("YAMLFormatter", (), namespace) gives
    assert list(vars(YF)) == list(vars(twin_class()))


@pytest.mark.parametrize("name", METHOD_NAMES)
def test_methods_are_staticmethods(name):
    entry = vars(YF)[name]
    assert type(entry) is staticmethod
    assert entry.__func__ is getattr(YF, name)
    assert getattr(YF(), name) is getattr(YF, name)


# ---------------------------------------------------------------- member attributes


@pytest.mark.parametrize("name", ALL_NAMES)
def test_member_attributes(name):
    params, doc = MEMBERS[name]
    func = member(name)
    assert func.__name__ == name
    assert func.__qualname__ == qualname_of(name)
    assert func.__module__ == Kestrava1.__name__
    assert func.__doc__ == doc
    assert func.__defaults__ == tuple(d for _, _, d in params if d is not REQUIRED)
    assert type(func.__defaults__) is tuple
    assert func.__kwdefaults__ is None


@pytest.mark.parametrize("name", ALL_NAMES)
def test_member_annotations(name):
    params, _ = MEMBERS[name]
    ann = member(name).__annotations__
    assert type(ann) is dict
    assert list(ann) == [p for p, _, _ in params] + ["return"]
    assert ann == {p: a for p, a, _ in params} | {"return": str}
    assert ann["return"] is str
    for p, expected, _ in params:
        if isinstance(expected, type):
            assert ann[p] is expected, p


def test_extrinsic_docstring_keeps_indentation():
    doc = Kestrava1.format_extrinsic_yaml.__doc__
    assert doc == EXTRINSIC_DOC
    assert doc.endswith("\n    ")


# ---------------------------------------------------------------- binding errors


def bad_calls(name):
    """(label, args, kwargs) calls that cannot bind, for the member's parameter list."""
    params, _ = MEMBERS[name]
    names = [p for p, _, _ in params]
    required = [p for p, _, d in params if d is REQUIRED]
    calls = [
        ("too many positionals", tuple(range(len(params) + 1)), {}),
        ("unexpected keyword", (), {"colour": 1}),
        ("near-miss keyword", tuple(range(len(required))), {"precison": 3}),
        ("multiple values", (0,), {names[0]: 0}),
        ("non-str key", (), {1: 2}),
        ("non-str key after positional", (0,), {1: 2, names[-1]: 0}),
    ]
    if required:
        calls.append(("no arguments", (), {}))
        calls.append(("only last by keyword", (), {names[-1]: 0}))
    if len(required) >= 2:
        calls.append(("first positional only", (0,), {}))
    if len(required) >= 3:
        calls.append(("middle by keyword", (), {required[1]: 0}))
    return calls


BAD_CALLS = [pytest.param(n, a, k, id=f"{n}-{label}") for n in ALL_NAMES for label, a, k in bad_calls(n)]


def type_error_text(func, args, kwargs, via_type_call=False):
    with pytest.raises(TypeError) as info:
        if via_type_call:
            type(func).__call__(func, *args, **kwargs)
        else:
            func(*args, **kwargs)
    assert type(info.value) is TypeError
    return str(info.value)


def call_sites_sharing_keywords(name):
    """A function of call sites that all pass the same keyword names (one
    tuple of names, which the compiler shares between them) after ever more
    positional arguments, first binding, then meeting a positional; it
    returns what binding each call gave: "bound", or the TypeError's text."""
    params, _ = MEMBERS[name]
    names = [p for p, _, _ in params]
    keywords = names[-2:]
    lines = ["def sites(f, a):", "    out = []"]
    for count in [0, 1, len(names) - 2, len(names) - 1, len(names), 0, 2]:
        args = ", ".join(["a"] * count + [f"{k}=a" for k in keywords])
        lines += [
            "    try:",
            f"        f({args})",
            "        out.append('bound')",
            "    except TypeError as e:",
            "        out.append(str(e) if str(e).startswith(f.__qualname__ + '()') else 'bound')",
            "    except Exception:",
            "        out.append('bound')",
        ]
    lines.append("    return out")
    ns = {}
    exec("\n".join(lines), ns)
    return ns["sites"]


@pytest.mark.parametrize("defaults", ["own", "all", "more", "none"])
@pytest.mark.parametrize("name", ALL_NAMES)
def test_calls_with_the_same_keyword_names_bind_as_plain_def(name, defaults, restore_members):
    """The names of a call's keywords, seen before, bind as they did, against
    the positional arguments and the defaults of this call (with more
    defaults than parameters, the last ones)."""
    sites = call_sites_sharing_keywords(name)
    f, plain_def = member(name), twin(name)
    if defaults != "own":
        count = {"all": len(MEMBERS[name][0]), "more": len(MEMBERS[name][0]) + 2, "none": 0}[defaults]
        f.__defaults__ = plain_def.__defaults__ = tuple(range(count)) or None
    for _ in range(2):  # the second time, every site's names have been seen
        assert sites(f, 0) == sites(plain_def, 0)


def test_call_site_whose_keyword_is_no_parameters_own_str_binds_alike_every_time():
    """A call site's names tuple holding an equal str that is not the
    parameter's own object (here put into the code's constants) binds by
    equality at every call, the later ones as the first, its comparison run
    each time."""

    def site(f):
        return f(1.5, precision=3, width=9)

    compared = []

    class Name(str):
        __hash__ = str.__hash__

        def __eq__(self, other):
            compared.append(other)
            return str.__eq__(self, other)

    built = Name("width")  # a code object keeps its exact strs interned, not a subclass's
    consts = tuple(
        tuple(built if k == "width" else k for k in c) if isinstance(c, tuple) and "width" in c else c
        for c in site.__code__.co_consts
    )
    site.__code__ = site.__code__.replace(co_consts=consts)
    names = next(c for c in site.__code__.co_consts if isinstance(c, tuple) and built in c)
    assert names[1] is built
    plain_def = twin("format_value")
    compared.clear()
    for _ in range(3):
        site(plain_def)  # binds
        by_plain_def = compared[:]
        compared.clear()
        assert site(YF.format_value) == "      1.5"
        assert compared == by_plain_def  # the keyword compared again, as a def compares it
        compared.clear()


@pytest.mark.parametrize("via_type_call", [False, True], ids=["call", "type-call"])
@pytest.mark.parametrize("name, args, kwargs", BAD_CALLS)
def test_binding_errors_match_plain_def(name, args, kwargs, via_type_call):
    expected = type_error_text(twin(name), args, kwargs, via_type_call)
    assert type_error_text(member(name), args, kwargs, via_type_call) == expected
    if name in METHOD_NAMES:
        assert type_error_text(getattr(YF(), name), args, kwargs) == expected


def test_binding_error_examples():
    # the texts a plain def gives, written out for the cases the error wording matters most
    with pytest.raises(TypeError, match=r"^YAMLFormatter\.format_value\(\) missing 1 required positional argument: 'value'$"):
        YF.format_value()
    with pytest.raises(TypeError, match=r"got an unexpected keyword argument 'precison'\. Did you mean 'precision'\?$"):
        YF.format_value(1.5, precison=3)
    with pytest.raises(
        TypeError,
        match=r"^YAMLFormatter\.format_axis_angle\(\) missing 3 required positional arguments: "
        r"'angle_rad', 'angle_deg', and 'translation'$",
    ):
        YF.format_axis_angle(0)
    with pytest.raises(TypeError, match=r"^format_extrinsic_yaml\(\) takes from 0 to 12 positional arguments but 13 were given$"):
        Kestrava1.format_extrinsic_yaml(*range(13))


@pytest.mark.parametrize(
    "call",
    [
        lambda f: f(*1),
        lambda f: f(**[1]),
        lambda f: f(value=1, **{"value": 2}),
    ],
    ids=["star-not-iterable", "starstar-not-mapping", "keyword-repeated-by-starstar"],
)
def test_call_site_errors_name_the_member(call):
    # these texts are made at the call site from __module__ and __qualname__
    plain = twin("format_value")
    with pytest.raises(TypeError) as expected:
        call(plain)
    with pytest.raises(TypeError) as actual:
        call(YF.format_value)
    assert str(actual.value) == str(expected.value)


def defaults_variants(name):
    params, _ = MEMBERS[name]
    defaults = tuple(d for _, _, d in params if d is not REQUIRED)
    return [None, defaults[1:], ()]


@pytest.mark.parametrize("name", ALL_NAMES)
def test_binding_uses_live_defaults(name, restore_members):
    params, _ = MEMBERS[name]
    required = tuple(range(sum(d is REQUIRED for _, _, d in params)))
    func, plain = member(name), twin(name)
    for defaults in defaults_variants(name):
        func.__defaults__ = defaults
        plain.__defaults__ = defaults
        assert func.__defaults__ == plain.__defaults__
        for args in [(), required]:
            assert type_error_text(func, args, {}) == type_error_text(plain, args, {})


# Defaults of a subclass of the type a function asks for, accepted as a function accepts them.
class TupleSubclass(tuple):
    pass


class DictSubclass(dict):
    pass


@pytest.mark.parametrize("defaults", [None, (), (4,), (3, 8), (2, 3, 8), (1, 2, 3, 8, 9), TupleSubclass((3, 8))])
def test_positional_calls_bind_live_defaults_of_any_length(defaults, restore_members):
    reference = plain.YAMLFormatter.format_value
    saved = reference.__defaults__
    YF.format_value.__defaults__ = reference.__defaults__ = defaults
    try:
        for args in [(), (1.5,), (1.5, 2), (1.5, 2, 9), (1.5, 2, 9, 1)]:
            assert outcome(YF.format_value, *args) == outcome(reference, *args), args
    finally:
        reference.__defaults__ = saved


def test_live_defaults_change_results(restore_members):
    YF.format_value.__defaults__ = (3, 8)
    assert YF.format_value(1.5) == "     1.5"
    assert YF().format_value(1.23456789, 3, 3) == "1.235"


@pytest.mark.parametrize(
    "change",
    [
        lambda f: setattr(f, "__defaults__", [6, 15]),
        lambda f: setattr(f, "__qualname__", 5),
        lambda f: delattr(f, "__qualname__"),
    ],
    ids=["defaults-list", "qualname-int", "del-qualname"],
)
def test_bad_attribute_assignment_matches_plain_def(change, restore_members):
    plain = twin("format_value")
    with pytest.raises(TypeError) as expected:
        change(plain)
    with pytest.raises(TypeError) as actual:
        change(YF.format_value)
    assert str(actual.value) == str(expected.value)
    assert YF.format_value.__defaults__ == (6, 15)
    assert YF.format_value.__qualname__ == "YAMLFormatter.format_value"


def test_deleting_defaults_leaves_none(restore_members):
    plain = twin("format_value")
    del plain.__defaults__
    del YF.format_value.__defaults__
    assert YF.format_value.__defaults__ is plain.__defaults__ is None
    assert type_error_text(YF.format_value, (0,), {}) == type_error_text(plain, (0,), {})


@pytest.mark.parametrize("name", ["format_value", "format_axis_angle", "format_extrinsic_yaml"])
def test_qualname_change_renames_errors_and_repr(name, restore_members):
    func, plain = member(name), twin(name)
    func.__qualname__ = plain.__qualname__ = "Renamed.thing"
    args = tuple(range(len(MEMBERS[name][0]) + 1))
    assert type_error_text(func, args, {}) == type_error_text(plain, args, {})
    assert type_error_text(func, (), {"colour": 1}).startswith("Renamed.thing() ")
    assert repr(func).startswith("<function Renamed.thing at 0x")


# ---------------------------------------------------------------- introspection


@pytest.mark.parametrize("name", ALL_NAMES)
def test_signature_matches_plain_def(name):
    assert inspect.signature(member(name)) == inspect.signature(twin(name))
    assert str(inspect.signature(member(name))) == str(inspect.signature(twin(name)))


@pytest.mark.parametrize("name", ALL_NAMES)
def test_pydoc_of_member_matches_plain_def(name):
    # everything below the title: signature line and docstring
    expected = pydoc.render_doc(twin(name), renderer=pydoc.plaintext).splitlines()[1:]
    assert pydoc.render_doc(member(name), renderer=pydoc.plaintext).splitlines()[1:] == expected


def test_pydoc_signature_line_example():
    text = pydoc.render_doc(YF.format_value, renderer=pydoc.plaintext)
    assert text.splitlines()[2] == "format_value(value: Any, precision: int = 6, width: int = 15) -> str"


def test_pydoc_of_class_matches_plain_class():
    expected = pydoc.render_doc(twin_class(), renderer=pydoc.plaintext)
    assert pydoc.render_doc(YF, renderer=pydoc.plaintext) == expected


def test_pydoc_of_module_matches_plain_module(monkeypatch):
    plain = types.ModuleType("Kestrava1", MODULE_DOC)
    plain.__file__ = Kestrava1.__file__
    for n in ("np", "Dict", "Any", "Tuple", "Union"):
        setattr(plain, n, getattr(Kestrava1, n))
    plain.YAMLFormatter = twin_class()
    plain.format_extrinsic_yaml = twin("format_extrinsic_yaml")
    monkeypatch.setitem(sys.modules, "Kestrava1", plain)
    expected = pydoc.render_doc(plain, renderer=pydoc.plaintext)
    monkeypatch.setitem(sys.modules, "Kestrava1", Kestrava1)
    actual = pydoc.render_doc(Kestrava1, renderer=pydoc.plaintext)
    for name in ALL_NAMES:
        line = pydoc.render_doc(twin(name), renderer=pydoc.plaintext).splitlines()[2]
        assert line in actual, name
    assert actual == expected


@pytest.mark.parametrize("name", ALL_NAMES)
def test_repr_like_a_function(name):
    func = member(name)
    assert repr(func) == f"<function {qualname_of(name)} at {id(func):#x}>"
    assert re.fullmatch(r"<function [\w.]+ at 0x[0-9a-f]+>", repr(twin(name)))


@pytest.mark.parametrize("name", ALL_NAMES)
def test_pickle_and_copy_round_trip(name):
    func = member(name)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(func, protocol)) is func
    assert copy.copy(func) is func
    assert copy.deepcopy(func) is func


# ---------------------------------------------------------------- function protocol
# A member is a function in these protocols; what differs because it is not a
# Python function object (no __code__, a type of its own) is pinned in
# test_accepted.py. Each case below is run on a member and on a plain def with
# the same signature and attributes, and must give the same result or the
# same error.

ATTRIBUTES = (
    "__name__", "__qualname__", "__doc__", "__module__", "__defaults__", "__kwdefaults__", "__annotations__",
    "__dict__", "__globals__", "__builtins__", "__closure__", "__type_params__", "colour",
)
VALUES = ("text", 5, None, (), (1, 2), {}, {"precision": 3})


def described(value, func):
    """`value` in a form two functions can be compared by."""
    if value is func:
        return "<the function>"
    if isinstance(value, tuple):
        return tuple(described(item, func) for item in value)
    if isinstance(value, types.MethodType):
        bound_to = value.__self__
        return ("bound method", described(value.__func__, func), type(bound_to).__name__,
                bound_to if isinstance(bound_to, (int, float, str)) else None)
    if isinstance(value, dict) and value is func.__globals__:
        return "<its globals>"
    return value


def protocol_outcome(func, action):
    try:
        return ("ok", described(action(func), func))
    except Exception as exc:  # the error is what is compared
        return ("raise", type(exc), str(exc))


def set_then_get(name, value):
    def action(f):
        setattr(f, name, value)
        return getattr(f, name)
    return action


def delete_then_get(name):
    def action(f):
        delattr(f, name)
        return getattr(f, name)
    return action


def delete_unset_signature(f):
    """del f.__signature__ where none was set: the error, its name and its object."""
    try:
        del f.__signature__
    except AttributeError as exc:
        return str(exc), exc.name, exc.obj is f
    return "deleted"


PROTOCOL = (
    [pytest.param(lambda f, n=n: getattr(f, n), id=f"get-{n}") for n in ATTRIBUTES]
    + [pytest.param(set_then_get(n, v), id=f"set-{n}-{v!r}") for n in ATTRIBUTES for v in VALUES]
    + [pytest.param(delete_then_get(n), id=f"del-{n}") for n in ATTRIBUTES]
    + [
        pytest.param(lambda f: f.__get__(None, YF), id="get-through-class"),
        pytest.param(lambda f: f.__get__(YF(), YF), id="get-through-instance"),
        pytest.param(lambda f: f.__get__(1.25), id="get-instance-only"),
        pytest.param(lambda f: f.__get__(None), id="get-none-none"),
        pytest.param(lambda f: f.__get__(), id="get-no-arguments"),
        pytest.param(lambda f: type("K", (), {"m": f}).m, id="stored-bare-read-on-class"),
        pytest.param(lambda f: type("K", (), {"m": f})().m, id="stored-bare-read-on-instance"),
        pytest.param(lambda f: (hash(f) == hash(f), f == f, f != f, f == YF.format_list), id="hash-and-equality"),
        pytest.param(lambda f: weakref.ref(f)(), id="weak-reference"),
        pytest.param(lambda f: (copy.copy(f), copy.deepcopy(f)), id="copy"),
        pytest.param(lambda f: (setattr(f, "__type_params__", (int,)), f.__type_params__)[1], id="type-params-set"),
        pytest.param(lambda f: (setattr(f, "__signature__", "s"), f.__signature__, f.__dict__)[1:],
                     id="own-signature"),
        pytest.param(delete_unset_signature, id="del-signature-never-set"),
        pytest.param(set_then_get("__kwdefaults__", DictSubclass(precision=3)), id="set-__kwdefaults__-dict-subclass"),
        # inspect.signature follows __wrapped__ from an object without a __signature__
        pytest.param(lambda f: (setattr(f, "__wrapped__", wrapped_target), hasattr(f, "__signature__"),
                                str(inspect.signature(f)))[1:], id="wrapped-signature"),
        pytest.param(lambda f: str(inspect.signature(functools.update_wrapper(f, wrapped_target))),
                     id="update-wrapper-signature"),
        pytest.param(lambda f: (setattr(f, "__signature__", inspect.Signature()), setattr(f, "__wrapped__", f),
                                str(inspect.signature(f)))[2], id="own-signature-over-wrapped"),
    ]
)


def wrapped_target(a, b=1):
    """What the function of a protocol case wraps."""


@pytest.fixture
def restore_format_value():
    func = YF.format_value
    saved = {n: getattr(func, n) for n in ATTRIBUTES[:-1] if n not in ("__globals__", "__builtins__", "__closure__")}
    own = dict(func.__dict__)
    yield
    for name, value in saved.items():
        if name != "__dict__":
            setattr(func, name, value)
    func.__dict__ = own


@pytest.mark.parametrize("action", PROTOCOL)
def test_member_is_a_function_in_every_protocol(action, restore_format_value):
    expected = protocol_outcome(twin("format_value"), action)
    actual = protocol_outcome(YF.format_value, action)
    assert actual == expected


def test_member_has_no_code_and_a_function_s_type_name():
    with pytest.raises(AttributeError, match="^'function' object has no attribute '__code__'$"):
        YF.format_value.__code__
    assert type(YF.format_value).__name__ == "function"
    assert YF.format_value.__globals__ is vars(Kestrava1)
    assert YF.format_value.__builtins__ is vars(__builtins__) if isinstance(__builtins__, types.ModuleType) else True


# What the audit hook below reports: (function watched, events seen). Audit
# hooks cannot be removed, so one is added for the session and then watches nothing.
AUDITED = [None, []]


def audit_hook(event, args):
    if AUDITED[0] is not None and event.startswith("object.") and args and args[0] is AUDITED[0]:
        AUDITED[1].append((event, args[1:]))


def test_defaults_are_audited_as_a_function_s(restore_format_value):
    def events(func):
        AUDITED[:] = [func, []]
        try:
            func.__defaults__
            func.__defaults__ = (3, 8)
            del func.__defaults__
            func.__kwdefaults__ = {"width": 1}
            func.__kwdefaults__ = None
            func.__kwdefaults__
        finally:
            AUDITED[0] = None
        return AUDITED[1]

    sys.addaudithook(audit_hook)
    expected = events(twin("format_value"))
    assert expected and events(YF.format_value) == expected


CALLS_THROUGH_BINDING = {
    # the member read through __get__ with an instance is bound to it, as a function is
    "get-bound-call": lambda cls: cls.format_value.__get__(1.25, float)(),
    "get-bound-call-with-arguments": lambda cls: cls.format_value.__get__(1.25, float)(2, 8),
    "class-attribute-on-other-class": lambda cls: type("K", (), {"fv": cls.format_value, "__str__": lambda s: "K"})().fv(1.5),
    "class-attribute-read-on-class": lambda cls: type("K", (), {"fv": cls.format_value}).fv(1.5),
    "partial": lambda cls: functools.partial(cls.format_value, precision=2)(1.25),
    "partial-of-bound": lambda cls: functools.partial(cls.format_value.__get__(2.5), 1)(),
    "method-type": lambda cls: types.MethodType(cls.format_list, [1.5, 2])(),
    # a keyword equal to a parameter's name but another object than its interned name
    "keyword-built-at-run-time": lambda cls: cls.format_value(1.25, **{"".join(["preci", "sion"]): 1}),
}


@pytest.mark.parametrize("call", CALLS_THROUGH_BINDING.values(), ids=CALLS_THROUGH_BINDING.keys())
def test_calls_through_binding_match_plain(call):
    assert outcome(call, YF) == outcome(call, plain.YAMLFormatter)


@pytest.mark.parametrize("name", METHOD_NAMES)
def test_member_stored_bare_on_its_class_binds_to_the_instance(name):
    """YAMLFormatter.<name> = YAMLFormatter.<name>: the bare function on the
    class is bound to the entry point's instance, as plain Python binds it."""
    results = []
    for side, cls in (("module", YF), ("plain", plain.YAMLFormatter)):
        with names_restored():
            setattr(cls, name, getattr(cls, name))
            calls = [outcome(getattr(cls(), name), 1.5), outcome(getattr(cls, name), 1.5)]
            calls[0] = calls[0][:2] + (re.sub(r"<\w+\.YAMLFormatter object at 0x\w+>", "<instance>", calls[0][2]),)
            calls += [outcome(SIDES[side]["format_extrinsic_yaml"], rotation_matrix=np.eye(3), quaternion=[0, 0, 0, 1],
                              standard_euler=[1, 2, 3], ostrel_euler=[1, 2, 3], homogeneous_matrix=np.eye(4),
                              axis_angle=([1, 0, 0], 0.5, 28.6), translation=[1, 2, 3], format_type=t)
                      for t in ("type1", "type2", "type3", "type4", "type5", "type6")]
            results.append(calls)
    assert results[0] == results[1]
    assert results[0][2:].count(results[0][2]) < 6  # only the rebound method's row differs


def test_bare_block_method_example():
    with names_restored():
        YF.format_quaternion = YF.format_quaternion
        with pytest.raises(TypeError) as info:
            Kestrava1.format_extrinsic_yaml(quaternion=[0, 0, 0, 1], translation=[1, 2, 3], format_type="type2")
    assert str(info.value) == (
        "YAMLFormatter.format_quaternion() takes from 2 to 6 positional arguments but 7 were given")


def test_wraps_copies_what_it_copies_from_a_function():
    def wrapped_attrs(func):
        @functools.wraps(func)
        def wrapper(*args, **kwargs):
            return func(*args, **kwargs)
        keep = ("__module__", "__name__", "__qualname__", "__doc__", "__annotations__", "__type_params__")
        return [getattr(wrapper, n) for n in keep] + [wrapper.__wrapped__ is func, str(inspect.signature(wrapper))]

    assert wrapped_attrs(YF.format_value) == wrapped_attrs(twin("format_value"))


# ---------------------------------------------------------------- interpreters

# Imports the module in a second interpreter, before or after the main one,
# with a stand-in for NumPy there (NumPy loads in one interpreter only), and
# prints what the format types select in each.
INTERPRETERS_SCRIPT = r'''
import _interpreters, sys
SUB = """
import sys, types
if "numpy" not in sys.modules:
    np = types.ModuleType("numpy")
    np.ndarray, np.integer, np.floating = (type(n, (), {}) for n in ("ndarray", "integer", "floating"))
    sys.modules["numpy"] = np
import Kestrava1
for ft in ["type2", "".join(["ty", "pe2"]), sys.intern("".join(["ty", "pe2"])), "quaternion", "type7"]:
    try:
        print(repr(Kestrava1.format_extrinsic_yaml(quaternion=[0, 1], translation=[2], format_type=ft)[-13:]))
    except ValueError as exc:
        print(exc)
"""
def in_sub():
    interp = _interpreters.create("legacy")
    assert _interpreters.exec(interp, SUB) is None
    _interpreters.destroy(interp)
if sys.argv[1] == "sub-first":
    in_sub()
exec(SUB)
if sys.argv[1] == "main-first":
    in_sub()
'''


@pytest.mark.parametrize("order", ["main-first", "sub-first"])
def test_format_types_select_in_every_interpreter(order):
    env = dict(os.environ, PYTHONMALLOC="malloc_debug")
    proc = run_python([sys.executable, "-c", INTERPRETERS_SCRIPT, order], env=env, timeout=120)
    assert proc.returncode == 0, proc.stderr[-3000:]
    selected = ["'nslation: [2]'"] * 4 + ["不支持的格式类型: type7"]
    assert proc.stdout.splitlines() == selected + selected


# A stand-in imported as numpy in a process where NumPy never loads, which
# loses its ndarray after the import: no type is trusted, and every name is
# looked up in it at each use, as the plain code looks it up.
STAND_IN_SCRIPT = r"""
import sys, types
np = types.ModuleType("numpy")
np.ndarray = type("ndarray", (), {})  # the annotations read it at import
sys.modules["numpy"] = np
sys.path.insert(0, sys.argv[1])
import Kestrava1, plain
del np.ndarray
for mod in (Kestrava1, plain):
    for call in (lambda: mod.YAMLFormatter.format_value(1.5), lambda: mod.YAMLFormatter.format_list([1.5])):
        try:
            print(repr(call()))
        except Exception as exc:
            print(type(exc).__name__, exc)
"""


def test_stand_in_for_numpy_without_its_types():
    proc = run_python([sys.executable, "-c", STAND_IN_SCRIPT, os.path.dirname(plain.__file__)], timeout=120)
    assert proc.returncode == 0, proc.stderr[-3000:]
    expected = ["AttributeError module 'numpy' has no attribute 'integer'",
                "AttributeError module 'numpy' has no attribute 'ndarray'"]
    assert proc.stdout.splitlines() == expected + expected


# ---------------------------------------------------------------- failed import

IMPORT_SCRIPT = r"""
import importlib.abc, importlib.util, json, sys, types

assert "numpy" not in sys.modules and "Kestrava1" not in sys.modules
FAULT = sys.argv[1]

class Loader(importlib.abc.Loader):
    def create_module(self, spec):
        return None
    def exec_module(self, module):
        if FAULT == "broken":
            raise RuntimeError("numpy failed to start")

class Finder(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path=None, target=None):
        if name != "numpy" and not name.startswith("numpy."):
            return None
        if FAULT == "missing":
            raise ModuleNotFoundError("No module named 'numpy'", name="numpy")
        return importlib.util.spec_from_loader(name, Loader())

finder = Finder()
sys.meta_path.insert(0, finder)
try:
    import Kestrava1
except BaseException as exc:
    first = {"type": type(exc).__name__, "text": str(exc), "name": getattr(exc, "name", None)}
else:
    first = None
first_left = "Kestrava1" in sys.modules
expected_text = None
if FAULT == "no-ndarray":
    try:
        sys.modules["numpy"].ndarray
    except AttributeError as exc:
        expected_text = str(exc)

sys.meta_path.remove(finder)
sys.modules.pop("numpy", None)
import Kestrava1
import numpy, typing
second = {
    "np": Kestrava1.np is numpy,
    "any": Kestrava1.Any is typing.Any,
    "doc": Kestrava1.__doc__.startswith("Kestrava - "),
    "names": sorted(n for n in vars(Kestrava1) if not n.startswith("_")),
    "call": Kestrava1.YAMLFormatter.format_value(1.5, 6, 0),
}
print(json.dumps({"first": first, "left": first_left, "expected_text": expected_text, "second": second}))
"""


@pytest.mark.parametrize(
    "fault, exc_type, text, exc_name",
    [
        ("missing", "ModuleNotFoundError", "No module named 'numpy'", "numpy"),
        ("broken", "RuntimeError", "numpy failed to start", None),
        ("no-ndarray", "AttributeError", None, "ndarray"),
    ],
)
def test_failed_import_leaves_no_module_and_retry_succeeds(tmp_path, fault, exc_type, text, exc_name):
    script = tmp_path / "import_check.py"
    script.write_text(IMPORT_SCRIPT, encoding="utf-8")
    proc = run_python([sys.executable, str(script), fault], cwd=tmp_path, encoding="utf-8")
    assert proc.returncode == 0, proc.stderr
    result = json.loads(proc.stdout)
    first = result["first"]
    assert first is not None, "import succeeded"
    assert first["type"] == exc_type
    assert first["text"] == (text if text is not None else result["expected_text"])
    assert first["name"] == exc_name
    assert result["left"] is False
    second = result["second"]
    assert second["np"] and second["any"] and second["doc"]
    assert second["names"] == sorted(["Any", "Dict", "Tuple", "Union", "YAMLFormatter", "format_extrinsic_yaml", "np"])
    assert second["call"] == "1.5"

