"""The module as Python code meets it: namespace, class, member attributes,
argument binding, introspection and import failures (the type stub: test_typing.py)."""

import copy
import inspect
import json
import pickle
import pydoc
import re
import subprocess
import sys
import types
import typing
from pathlib import Path

import numpy
import pytest

import Kestrava1
from support import outcome, plain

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


@pytest.mark.parametrize("defaults", [None, (), (4,), (3, 8), (2, 3, 8), (1, 2, 3, 8, 9)])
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
    proc = subprocess.run(
        [sys.executable, str(script), fault], cwd=tmp_path, capture_output=True, text=True, encoding="utf-8"
    )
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

