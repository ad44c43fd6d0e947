"""The six representation blocks of YAMLFormatter."""

import ctypes
import itertools
import sys

import numpy as np
import pytest

import Kestrava1
from support import ORIGINAL_CLASSES, bind, both, plain

ORIG = Kestrava1.YAMLFormatter
F = Kestrava1.YAMLFormatter


def lines(*rows):
    """Join (leading spaces, text) pairs the way a block lays out its lines."""
    return "\n".join(" " * n + text for n, text in rows)


# ---------------------------------------------------------------------------
# Worked examples
# ---------------------------------------------------------------------------

IDENTITY = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]
HOMOGENEOUS = [
    [1.0, 0.0, 0.0, 0.5],
    [0.0, 1.0, 0.0, -1.25],
    [0.0, 0.0, 1.0, 2.0],
    [0.0, 0.0, 0.0, 1.0],
]

WORKED = [
    pytest.param(
        "format_rotation_matrix",
        (IDENTITY, [0.1, 0.2, 0.3]),
        {},
        lines(
            (2, "# Type1: Rotation Matrix Format"),
            (2, "# 旋转矩阵格式"),
            (2, "rotation_matrix:"),
            (4, "- [1, 0, 0]"),
            (4, "- [0, 1, 0]"),
            (4, "- [0, 0, 1]"),
            (2, "translation: [0.1, 0.2, 0.3]"),
        ),
        id="rotation",
    ),
    pytest.param(
        "format_axis_angle",
        ([0.0, 0.0, 1.0], 0.7853981633974483, 45.0, [1.0, 2.0, 3.0]),
        {},
        lines(
            (2, "# Type6: Axis-Angle Representation"),
            (2, "# 角轴表示格式"),
            (2, "axis_angle:"),
            (4, "axis: [0, 0, 1]"),
            (4, "angle_rad: 0.785398"),
            (4, "angle_deg: 45"),
            (2, "translation: [1, 2, 3]"),
        ),
        id="axis-angle",
    ),
    pytest.param(
        "format_quaternion",
        ([0.0, 0.0, 0.7071067811865476, 0.7071067811865476], [1.5, -2.0, 0.25]),
        {"add_comment": False},
        lines(
            (2, "quaternion_xyzw: [0, 0, 0.707107, 0.707107]"),
            (2, "translation: [1.5, -2, 0.25]"),
        ),
        id="quaternion",
    ),
    # Text beyond ASCII from an item, in a block whose comment is beyond ASCII too.
    pytest.param(
        "format_quaternion",
        ([0.0, 0.0, 0.7071067811865476, 0.7071067811865476], ["é", "中", 1.5]),
        {},
        lines(
            (2, "# Type2: Quaternion Format [x, y, z, w]"),
            (2, "# 四元数格式"),
            (2, "quaternion_xyzw: [0, 0, 0.707107, 0.707107]"),
            (2, "translation: [é, 中, 1.5]"),
        ),
        id="quaternion-item-beyond-ascii",
    ),
    pytest.param(
        "format_homogeneous_matrix",
        (HOMOGENEOUS,),
        {"add_comment": False, "indent": 0},
        lines(
            (0, "homogeneous_matrix_4x4:"),
            (2, "- [1, 0, 0, 0.5]"),
            (2, "- [0, 1, 0, -1.25]"),
            (2, "- [0, 0, 1, 2]"),
            (2, "- [0, 0, 0, 1]"),
        ),
        id="homogeneous",
    ),
]


@pytest.mark.parametrize("method, args, kwargs, expected", WORKED)
def test_worked_examples(method, args, kwargs, expected):
    assert getattr(F, method)(*args, **kwargs) == expected


# ---------------------------------------------------------------------------
# Layout of every block: comments on/off, indents
# ---------------------------------------------------------------------------

ROT = [[0.5, -0.25, 1e-12], [2.0, 0.7071067811865476, -0.0], [3, 1.0, 0.1]]
ROT_ROWS = ["- [0.5, -0.25, 1.000000e-12]", "- [2, 0.707107, -0]", "- [3, 1, 0.1]"]
TRANS = [0.1, -2.0, 3.5]
TRANS_LINE = "translation: [0.1, -2, 3.5]"
QUAT = [0.0, 0.0, 0.7071067811865476, 0.7071067811865476]
EULER_STD = [10.0, -45.5, 180.0]
EULER_OST = [1 / 3, 90.0, -1e-7]
AXIS = [0.0, 0.6, 0.8]
ANGLE_RAD = 0.7853981633974483
ANGLE_DEG = 45.0

# method -> (data arguments, comment lines, body lines as (level, text)).
# level "own": indent_str; "row": indent + 2 spaces (matrix rows);
# "sub": indent_str plus the two spaces of the axis-angle keys.
BLOCKS = {
    "format_rotation_matrix": (
        (ROT, TRANS),
        ("# Type1: Rotation Matrix Format", "# 旋转矩阵格式"),
        [("own", "rotation_matrix:")] + [("row", r) for r in ROT_ROWS] + [("own", TRANS_LINE)],
    ),
    "format_quaternion": (
        (QUAT, TRANS),
        ("# Type2: Quaternion Format [x, y, z, w]", "# 四元数格式"),
        [("own", "quaternion_xyzw: [0, 0, 0.707107, 0.707107]"), ("own", TRANS_LINE)],
    ),
    "format_standard_euler": (
        (EULER_STD, TRANS),
        ("# Type3: Standard Euler Angles (ZYX) [roll, pitch, yaw] in degrees", "# 标准欧拉角格式"),
        [("own", "standard_euler_rpy: [10, -45.5, 180]"), ("own", TRANS_LINE)],
    ),
    "format_ostrel_euler": (
        (EULER_OST, TRANS),
        ("# Type4: Ostrel Euler Angles [roll, pitch, yaw] in degrees", "# Ostrel欧拉角格式"),
        [("own", "ostrel_euler_rpy: [0.333333, 90, -0]"), ("own", TRANS_LINE)],
    ),
    "format_homogeneous_matrix": (
        (HOMOGENEOUS,),
        ("# Type5: 4x4 Homogeneous Transformation Matrix", "# 4x4齐次变换矩阵格式"),
        [("own", "homogeneous_matrix_4x4:")]
        + [
            ("row", r)
            for r in ("- [1, 0, 0, 0.5]", "- [0, 1, 0, -1.25]", "- [0, 0, 1, 2]", "- [0, 0, 0, 1]")
        ],
    ),
    "format_axis_angle": (
        (AXIS, ANGLE_RAD, ANGLE_DEG, TRANS),
        ("# Type6: Axis-Angle Representation", "# 角轴表示格式"),
        [
            ("own", "axis_angle:"),
            ("sub", "axis: [0, 0.6, 0.8]"),
            ("sub", "angle_rad: 0.785398"),
            ("sub", "angle_deg: 45"),
            ("own", TRANS_LINE),
        ],
    ),
}
METHODS = list(BLOCKS)


def expected_block(method, add_comment=True, indent=2):
    _, comments, body = BLOCKS[method]
    prefix = {
        "own": " " * indent,
        "row": " " * (indent + 2),
        "sub": " " * indent + "  ",
    }
    rows = [("own", c) for c in comments] if add_comment else []
    return "\n".join(prefix[level] + text for level, text in rows + body)


@pytest.mark.parametrize(
    "method, add_comment, indent",
    list(itertools.product(METHODS, [True, False], [0, 2, 4, -1])),
)
def test_block_layout(method, add_comment, indent):
    args = BLOCKS[method][0]
    out = getattr(F, method)(*args, add_comment=add_comment, indent=indent)
    assert out == expected_block(method, add_comment, indent)


def test_layout_positions_at_indent_4_and_minus_1():
    # Explicit positions, independent of the helper above.
    rot = F.format_rotation_matrix(IDENTITY, [1, 2, 3], False, indent=4).split("\n")
    assert rot == ["    rotation_matrix:", "      - [1, 0, 0]", "      - [0, 1, 0]",
                   "      - [0, 0, 1]", "    translation: [1, 2, 3]"]
    rot = F.format_rotation_matrix(IDENTITY, [1, 2, 3], False, indent=-1).split("\n")
    assert rot == ["rotation_matrix:", " - [1, 0, 0]", " - [0, 1, 0]",
                   " - [0, 0, 1]", "translation: [1, 2, 3]"]
    aa = F.format_axis_angle([0, 0, 1], 1, 2, [3], False, indent=-1).split("\n")
    assert aa == ["axis_angle:", "  axis: [0, 0, 1]", "  angle_rad: 1", "  angle_deg: 2",
                  "translation: [3]"]


@pytest.mark.parametrize("method", METHODS)
def test_defaults_are_comment_and_indent_2(method):
    args = BLOCKS[method][0]
    fn = getattr(F, method)
    assert fn(*args) == fn(*args, True, 6, 15, 2) == expected_block(method)


# ---------------------------------------------------------------------------
# Empty matrices
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("empty", [[], np.empty((0, 3))], ids=["list", "ndarray"])
@pytest.mark.parametrize("add_comment", [True, False])
def test_rotation_matrix_without_rows(empty, add_comment):
    comments = [(2, "# Type1: Rotation Matrix Format"), (2, "# 旋转矩阵格式")] if add_comment else []
    expected = lines(*comments, (2, "rotation_matrix:"), (0, ""), (2, TRANS_LINE))
    assert F.format_rotation_matrix(empty, TRANS, add_comment) == expected
    assert "rotation_matrix:\n\n  translation" in expected


@pytest.mark.parametrize("empty", [[], np.empty((0, 4))], ids=["list", "ndarray"])
@pytest.mark.parametrize("add_comment", [True, False])
def test_homogeneous_matrix_without_rows(empty, add_comment):
    comments = (
        "  # Type5: 4x4 Homogeneous Transformation Matrix\n  # 4x4齐次变换矩阵格式\n"
        if add_comment else ""
    )
    assert F.format_homogeneous_matrix(empty, add_comment) == comments + "  homogeneous_matrix_4x4:\n"


# ---------------------------------------------------------------------------
# add_comment truth value
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize(
    "flag, shows",
    [(0, False), (None, False), ("", False), (1, True), ("x", True), (np.array([0]), False)],
    ids=["0", "None", "empty-str", "1", "x", "ndarray-1-elem"],
)
def test_add_comment_truth_value(method, flag, shows):
    args = BLOCKS[method][0]
    assert getattr(F, method)(*args, flag) == expected_block(method, add_comment=shows)


@pytest.mark.parametrize("method", METHODS)
def test_add_comment_ambiguous_array_raises(method):
    args = BLOCKS[method][0]
    with pytest.raises(ValueError, match="truth value of an array with more than one element"):
        getattr(F, method)(*args, np.array([1, 1, 1]))


# ---------------------------------------------------------------------------
# width and precision
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("width", [0, 1, 30])
def test_a_whole_number_width_never_changes_a_block(method, width):
    args = BLOCKS[method][0]
    assert getattr(F, method)(*args, width=width) == expected_block(method)


# width goes, as its text, into a format specification: other widths change a block
# or raise, in the module as in the plain rendering (the README shows these).
@pytest.mark.parametrize(
    "width, values, expected",
    [
        (2.5, [12.3456789, 0.5], ("ok", str, "  quaternion_xyzw: [12.34, 0.5]\n  translation: [1]")),
        (15.0, [12.3456789, 0.5], ("ok", str, "  quaternion_xyzw: [, ]\n  translation: []")),
        (2.5, [12.3456789, 7], ("raise", ValueError, "Precision not allowed in integer format specifier")),
        (2.5, [1e-12], ("raise", ValueError, "Invalid format specifier '2.5.6e' for object of type 'float'")),
        (-1, [12.3456789], ("raise", ValueError, "Sign not allowed in string format specifier")),
        (-1, [7, 1e-12], ("raise", ValueError, "Sign not allowed in string format specifier")),
        ("3", [7, 0.5], ("ok", str, "  quaternion_xyzw: [7, 0.5]\n  translation: [1]")),
    ],
    ids=["fraction-cuts", "fraction-zero-empties", "fraction-on-int", "fraction-on-tiny", "negative-on-float",
         "negative-translation", "text"],
)
def test_a_width_of_another_kind_goes_into_the_format_specification(width, values, expected):
    module, plain_side = both("format_quaternion", lambda side: ((values, [1.0]), {"add_comment": False, "width": width}))
    assert module == plain_side == expected


@pytest.mark.parametrize(
    "method, args, expected",
    [
        ("format_quaternion", (QUAT, TRANS),
         lines((2, "quaternion_xyzw: [0, 0, 0.707, 0.707]"), (2, TRANS_LINE))),
        ("format_axis_angle", (AXIS, ANGLE_RAD, ANGLE_DEG, [1 / 3]),
         lines((2, "axis_angle:"), (4, "axis: [0, 0.6, 0.8]"), (4, "angle_rad: 0.785"),
               (4, "angle_deg: 45"), (2, "translation: [0.333]"))),
        ("format_rotation_matrix", (ROT, TRANS),
         lines((2, "rotation_matrix:"), (4, "- [0.5, -0.25, 1.000e-12]"), (4, "- [2, 0.707, -0]"),
               (4, "- [3, 1, 0.1]"), (2, TRANS_LINE))),
        ("format_homogeneous_matrix", ([[0.7071067811865476, 1e-11]],),
         lines((2, "homogeneous_matrix_4x4:"), (4, "- [0.707, 1.000e-11]"))),
    ],
    ids=["quaternion", "axis-angle", "rotation", "homogeneous"],
)
def test_precision_3(method, args, expected):
    assert getattr(F, method)(*args, add_comment=False, precision=3) == expected


# ---------------------------------------------------------------------------
# Inputs
# ---------------------------------------------------------------------------

def _as_numpy(method, args):
    if method == "format_axis_angle":
        axis, rad, deg, trans = args
        return (np.array(axis), np.float64(rad), np.float64(deg), np.array(trans))
    return tuple(np.array(a) for a in args)


@pytest.mark.parametrize("method", METHODS)
def test_ndarray_and_list_inputs_give_same_text(method):
    args = BLOCKS[method][0]
    fn = getattr(F, method)
    assert fn(*_as_numpy(method, args)) == fn(*args) == expected_block(method)


def test_lengths_and_order_are_not_checked():
    assert F.format_quaternion([0.5, 1], [], False) == lines(
        (2, "quaternion_xyzw: [0.5, 1]"), (2, "translation: []"))
    assert F.format_standard_euler([4, 3, 2, 1], (5,), False) == lines(
        (2, "standard_euler_rpy: [4, 3, 2, 1]"), (2, "translation: [5]"))
    assert F.format_rotation_matrix([[1, 2, 3]] * 4, [0], False) == lines(
        (2, "rotation_matrix:"), *[(4, "- [1, 2, 3]")] * 4, (2, "translation: [0]"))


def test_axis_angle_values_are_independent():
    out = F.format_axis_angle([1], 45, "  a quarter turn ", [0], False)
    assert out == lines((2, "axis_angle:"), (4, "axis: [1]"), (4, "angle_rad: 45"),
                        (4, "angle_deg: a quarter turn"), (2, "translation: [0]"))


# ---------------------------------------------------------------------------
# Failures and their order
# ---------------------------------------------------------------------------

class Boom(Exception):
    pass


class Probe:
    """Stands for any argument; records each use in `log` and fails if asked."""

    def __init__(self, name, log, fail=False, items=(1.0,)):
        self.name, self.log, self.fail, self.items = name, log, fail, items

    def _touch(self):
        self.log.append(self.name)
        if self.fail:
            raise Boom(self.name)

    def __bool__(self):
        self._touch()
        return True

    def __iter__(self):
        self._touch()
        return iter(self.items)

    def __str__(self):
        self._touch()
        return "v"


# Data parameters in line order, with the kind of value each one is.
PARAMS = {
    "format_rotation_matrix": [("rotation_matrix", "matrix"), ("translation", "vector")],
    "format_quaternion": [("quaternion", "vector"), ("translation", "vector")],
    "format_standard_euler": [("euler", "vector"), ("translation", "vector")],
    "format_ostrel_euler": [("euler", "vector"), ("translation", "vector")],
    "format_homogeneous_matrix": [("matrix_4x4", "matrix")],
    "format_axis_angle": [("axis", "vector"), ("angle_rad", "number"), ("angle_deg", "number"),
                          ("translation", "vector")],
}


def probes(method, log, failing=()):
    out = []
    for name, kind in PARAMS[method]:
        items = ([1.0],) if kind == "matrix" else (1.0,)
        out.append(Probe(name, log, fail=name in failing, items=items))
    return out


@pytest.mark.parametrize("method", METHODS)
@pytest.mark.parametrize("flag_kind", ["probe", "ndarray"])
def test_indent_fails_first(method, flag_kind):
    log = []
    names = [n for n, _ in PARAMS[method]]
    data = probes(method, log, failing=names)
    flag = Probe("add_comment", log, fail=True) if flag_kind == "probe" else np.array([1, 2])
    with pytest.raises(TypeError) as info:
        getattr(F, method)(*data, flag, 6, 15, 2.0)
    assert str(info.value) == "can't multiply sequence by non-int of type 'float'"
    assert log == []


@pytest.mark.parametrize("method", METHODS)
def test_add_comment_fails_before_values(method):
    log = []
    names = [n for n, _ in PARAMS[method]]
    data = probes(method, log, failing=names)
    with pytest.raises(Boom, match="^add_comment$"):
        getattr(F, method)(*data, Probe("add_comment", log, fail=True))
    assert log == ["add_comment"]


VALUE_ORDER_CASES = [
    (method, k) for method in METHODS for k in range(len(PARAMS[method]))
]


@pytest.mark.parametrize("method, k", VALUE_ORDER_CASES)
def test_values_are_read_in_line_order(method, k):
    log = []
    names = [n for n, _ in PARAMS[method]]
    data = probes(method, log, failing=[names[k]])
    with pytest.raises(Boom, match=f"^{names[k]}$"):
        getattr(F, method)(*data, Probe("add_comment", log))
    # add_comment is tested once, then each value in line order up to the failing one.
    assert log == ["add_comment"] + names[: k + 1]


@pytest.mark.parametrize("method", METHODS)
def test_each_value_is_read_once(method):
    log = []
    names = [n for n, _ in PARAMS[method]]
    out = getattr(F, method)(*probes(method, log), Probe("add_comment", log))
    assert isinstance(out, str)
    assert log == ["add_comment"] + names


@pytest.mark.parametrize("method", [m for m in METHODS if m != "format_homogeneous_matrix"])
def test_translation_none(method):
    args = list(BLOCKS[method][0])
    args[-1] = None
    with pytest.raises(TypeError) as info:
        getattr(F, method)(*args)
    assert str(info.value) == "'NoneType' object is not iterable"


# ---------------------------------------------------------------------------
# Primitives are reached through the module-global name at call time
# ---------------------------------------------------------------------------

R, T, A, Q, E, H, RAD, DEG = (object() for _ in range(8))


@pytest.fixture
def spy(monkeypatch):
    """Bind a recording subclass as Kestrava1.YAMLFormatter; primitives return markers."""
    calls = []

    class Spy(ORIG):
        @staticmethod
        def format_matrix(*args, **kwargs):
            calls.append(("format_matrix", args, kwargs))
            return "<matrix>"

        @staticmethod
        def format_list(*args, **kwargs):
            calls.append(("format_list", args, kwargs))
            return f"<list{len(calls)}>"

        @staticmethod
        def format_value(*args, **kwargs):
            calls.append(("format_value", args, kwargs))
            return f"  <value{len(calls)}>  "

    monkeypatch.setattr(Kestrava1, "YAMLFormatter", Spy)
    Spy.calls = calls
    return Spy


SPY_CASES = [
    ("format_rotation_matrix", (R, T),
     [("format_matrix", (R, 4, 9, 5)), ("format_list", (T, 4, 9))],
     ["   # Type1: Rotation Matrix Format", "   # 旋转矩阵格式", "   rotation_matrix:", "<matrix>",
      "   translation: <list2>"]),
    ("format_quaternion", (Q, T),
     [("format_list", (Q, 4, 9)), ("format_list", (T, 4, 9))],
     ["   # Type2: Quaternion Format [x, y, z, w]", "   # 四元数格式", "   quaternion_xyzw: <list1>",
      "   translation: <list2>"]),
    ("format_standard_euler", (E, T),
     [("format_list", (E, 4, 9)), ("format_list", (T, 4, 9))],
     ["   # Type3: Standard Euler Angles (ZYX) [roll, pitch, yaw] in degrees", "   # 标准欧拉角格式",
      "   standard_euler_rpy: <list1>", "   translation: <list2>"]),
    ("format_ostrel_euler", (E, T),
     [("format_list", (E, 4, 9)), ("format_list", (T, 4, 9))],
     ["   # Type4: Ostrel Euler Angles [roll, pitch, yaw] in degrees", "   # Ostrel欧拉角格式",
      "   ostrel_euler_rpy: <list1>", "   translation: <list2>"]),
    ("format_homogeneous_matrix", (H,),
     [("format_matrix", (H, 4, 9, 5))],
     ["   # Type5: 4x4 Homogeneous Transformation Matrix", "   # 4x4齐次变换矩阵格式",
      "   homogeneous_matrix_4x4:", "<matrix>"]),
    ("format_axis_angle", (A, RAD, DEG, T),
     [("format_list", (A, 4, 9)), ("format_value", (RAD, 4, 9)), ("format_value", (DEG, 4, 9)),
      ("format_list", (T, 4, 9))],
     ["   # Type6: Axis-Angle Representation", "   # 角轴表示格式", "   axis_angle:",
      "     axis: <list1>", "     angle_rad: <value2>", "     angle_deg: <value3>",
      "   translation: <list4>"]),
]


@pytest.mark.parametrize("method, data, calls, text", SPY_CASES, ids=[c[0] for c in SPY_CASES])
def test_primitives_resolved_at_call_time(spy, method, data, calls, text):
    # Called through the original class: the primitives still come from the rebound name.
    out = getattr(ORIG, method)(*data, True, 4, 9, 3)
    assert out == "\n".join(text)
    assert [(name, args) for name, args, _ in spy.calls] == calls
    assert all(kwargs == {} for _, _, kwargs in spy.calls)
    for (_, got, _), (_, want) in zip(spy.calls, calls):
        assert got[0] is want[0]


@pytest.mark.parametrize("primitive", ["format_matrix", "format_list", "format_value"])
@pytest.mark.parametrize("method, calls", [(c[0], c[2]) for c in SPY_CASES], ids=[c[0] for c in SPY_CASES])
def test_primitive_that_raises_ends_the_block(method, calls, primitive):
    # A rebound primitive's exception is the block's, as in the plain rendering.
    def make(side):
        def fail(*args):
            raise LookupError(f"{primitive} of {len(args)}")

        bind(side, "YAMLFormatter", type("Failing", (ORIGINAL_CLASSES[side],), {primitive: staticmethod(fail)}))
        return BLOCKS[method][0], {}

    module, plain = both(method, make)
    assert module == plain
    if primitive in {name for name, _ in calls}:
        assert module[0] == "raise"


class Indent(int):
    """An indent whose sum with 2 is a marker, to see how the matrix indent is made."""

    def __add__(self, other):
        return ("sum", int(self), other)


@pytest.mark.parametrize("method, data", [("format_rotation_matrix", (R, T)),
                                          ("format_homogeneous_matrix", (H,))])
def test_matrix_indent_is_host_addition(spy, method, data):
    out = getattr(ORIG, method)(*data, False, 6, 15, Indent(1))
    assert spy.calls[0][0] == "format_matrix"
    assert spy.calls[0][1][3] == ("sum", 1, 2)
    assert out.split("\n")[0] == " " + ("rotation_matrix:" if data[0] is R else "homogeneous_matrix_4x4:")


class Fmt:
    def __format__(self, format_spec):
        assert format_spec == ""
        return "F"

    def __str__(self):
        return "S"


@pytest.mark.parametrize("value, shown", [(7, "7"), (Fmt(), "F")], ids=["int", "custom-format"])
def test_non_str_list_text_goes_through_format(monkeypatch, value, shown):
    class Other(ORIG):
        @staticmethod
        def format_list(*args):
            return value

    monkeypatch.setattr(Kestrava1, "YAMLFormatter", Other)
    out = ORIG.format_quaternion(Q, T, False)
    assert out == f"  quaternion_xyzw: {shown}\n  translation: {shown}"
    out = ORIG.format_axis_angle(A, 1, 2, T, False)
    assert out.split("\n")[1] == f"    axis: {shown}"


@pytest.mark.parametrize(
    "method, data, add_comment, item",
    [
        ("format_rotation_matrix", (R, [1]), True, 3),
        ("format_rotation_matrix", (R, [1]), False, 1),
        ("format_homogeneous_matrix", (H,), True, 3),
        ("format_homogeneous_matrix", (H,), False, 1),
    ],
)
def test_non_str_matrix_text_fails_at_join(monkeypatch, method, data, add_comment, item):
    translations = []

    class Other(ORIG):
        @staticmethod
        def format_matrix(*args):
            return 5

        @staticmethod
        def format_list(values, precision, width):
            translations.append(values)
            return "[]"

    monkeypatch.setattr(Kestrava1, "YAMLFormatter", Other)
    with pytest.raises(TypeError) as info:
        getattr(ORIG, method)(*data, add_comment)
    assert str(info.value) == f"sequence item {item}: expected str instance, int found"
    # The translation line is formed before the lines are joined.
    assert translations == ([data[1]] if len(data) == 2 else [])


def test_unbound_class_name(monkeypatch):
    monkeypatch.delattr(Kestrava1, "YAMLFormatter")
    with pytest.raises(NameError) as info:
        ORIG.format_quaternion([1], [2])
    assert str(info.value) == "name 'YAMLFormatter' is not defined"


def test_angle_text_is_stripped_as_a_string(monkeypatch):
    class Other(ORIG):
        @staticmethod
        def format_value(*args):
            return 0

    monkeypatch.setattr(Kestrava1, "YAMLFormatter", Other)
    with pytest.raises(AttributeError) as info:
        ORIG.format_axis_angle([1], 1.0, 2.0, [0])
    assert str(info.value) == "'int' object has no attribute 'strip'"


class RaisingIndent(int):
    def __add__(self, other):
        raise Boom("indent + 2")


def test_format_matrix_is_fetched_before_the_indent_sum(monkeypatch):
    class NoMatrix:
        pass

    monkeypatch.setattr(Kestrava1, "YAMLFormatter", NoMatrix)
    with pytest.raises(AttributeError, match="format_matrix"):
        ORIG.format_homogeneous_matrix([[1]], False, 6, 15, RaisingIndent(2))
    monkeypatch.setattr(Kestrava1, "YAMLFormatter", ORIG)
    with pytest.raises(Boom, match="indent"):
        ORIG.format_homogeneous_matrix([[1]], False, 6, 15, RaisingIndent(2))


def _terminator(text):
    """The character stored after the last one of a compact str: the host
    keeps a zero there."""
    top = max(map(ord, text), default=0)
    width = ctypes.c_uint8 if top < 256 else ctypes.c_uint16 if top < 65536 else ctypes.c_uint32
    return width.from_address(id(text) + sys.getsizeof(text) - ctypes.sizeof(width)).value


@pytest.mark.parametrize("comment", [True, False])
def test_block_text_of_every_length_ends_as_a_host_str(comment):
    """Blocks whose text takes every length over a range of widths: each is a
    str whose characters end where the host's do (the text is widened to
    two-byte characters sixteen at a time, the last sixteen overlapping)."""
    for items in range(40):
        values = [0.5 + k for k in range(items)]
        text = Kestrava1.YAMLFormatter.format_quaternion(values, [1.0], comment)
        assert text == plain.YAMLFormatter.format_quaternion(values, [1.0], comment)
        assert _terminator(text) == 0
