"""format_extrinsic_yaml: selecting a block, missing data, unsupported types."""

import builtins
import sys

import numpy as np
import pytest

import Kestrava1
from Kestrava1 import format_extrinsic_yaml
from support import ORIGINAL_CLASSES, SIDES, bind, names_restored, outcome, override_class

ORIG = Kestrava1.YAMLFormatter

ROT = np.array([[0.0, -1.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.0, 1.0]])
QUAT = np.array([0.0, 0.0, 0.7071067811865476, 0.7071067811865476])
STD = np.array([10.0, -20.5, 30.0])
OST = np.array([-1.0, 2.0, 1 / 3])
HOM = np.array([[1.0, 0.0, 0.0, 0.5], [0.0, 1.0, 0.0, -1.25], [0.0, 0.0, 1.0, 2.0], [0.0, 0.0, 0.0, 1.0]])
AXIS = np.array([0.0, 0.6, 0.8])
RAD = np.float64(0.7853981633974483)
DEG = np.float64(45.0)
TRANS = np.array([0.1, -2.0, 3.5])

DATA = {
    "rotation_matrix": ROT,
    "quaternion": QUAT,
    "standard_euler": STD,
    "ostrel_euler": OST,
    "homogeneous_matrix": HOM,
    "axis_angle": (AXIS, RAD, DEG),
}

# code, alias (= data parameter), block method, message when data is missing
ROWS = [
    ("type1", "rotation_matrix", "format_rotation_matrix", "type1格式需要rotation_matrix和translation"),
    ("type2", "quaternion", "format_quaternion", "type2格式需要quaternion和translation"),
    ("type3", "standard_euler", "format_standard_euler", "type3格式需要standard_euler和translation"),
    ("type4", "ostrel_euler", "format_ostrel_euler", "type4格式需要ostrel_euler和translation"),
    ("type5", "homogeneous_matrix", "format_homogeneous_matrix", "type5格式需要homogeneous_matrix"),
    ("type6", "axis_angle", "format_axis_angle", "type6格式需要axis_angle和translation"),
]
SELECTORS = [(sel, row) for row in ROWS for sel in row[:2]]
SEL_IDS = [sel for sel, _ in SELECTORS]


def block_args(row, translation=TRANS):
    code, name = row[0], row[1]
    if code == "type5":
        return (DATA[name],)
    if code == "type6":
        return (*DATA[name], translation)
    return (DATA[name], translation)


OPTIONS = [(), (False, 3, 9, 4), (True, 10, 1, -1), (0, 2, 30, 0)]


@pytest.mark.parametrize("selector, row", SELECTORS, ids=SEL_IDS)
@pytest.mark.parametrize("options", OPTIONS, ids=["defaults", "opt1", "opt2", "opt3"])
def test_every_selector_gives_the_block_text(selector, row, options):
    method = getattr(ORIG, row[2])
    kwargs = dict(zip(["add_comment", "precision", "width", "indent"], options))
    expected = method(*block_args(row), *options)
    assert format_extrinsic_yaml(**{row[1]: DATA[row[1]]}, translation=TRANS,
                                 format_type=selector, **kwargs) == expected


@pytest.mark.parametrize("selector, row", SELECTORS, ids=SEL_IDS)
def test_data_of_other_rows_is_ignored(selector, row):
    expected = getattr(ORIG, row[2])(*block_args(row))
    # Every row's data present at once.
    assert format_extrinsic_yaml(**DATA, translation=TRANS, format_type=selector) == expected
    # Other rows' data of any kind is never looked at.
    junk = {name: object() for name in DATA if name != row[1]}
    assert format_extrinsic_yaml(**junk, **{row[1]: DATA[row[1]]}, translation=TRANS,
                                 format_type=selector) == expected


def test_worked_call_text():
    # Independent of the block methods: the default type with the default options.
    out = format_extrinsic_yaml(rotation_matrix=[[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]],
                                translation=[0.1, 0.2, 0.3])
    assert out == (
        "  # Type1: Rotation Matrix Format\n  # 旋转矩阵格式\n  rotation_matrix:\n"
        "    - [1, 0, 0]\n    - [0, 1, 0]\n    - [0, 0, 1]\n  translation: [0.1, 0.2, 0.3]"
    )


# ---------------------------------------------------------------------------
# Missing data
# ---------------------------------------------------------------------------

def test_no_arguments():
    with pytest.raises(ValueError) as info:
        format_extrinsic_yaml()
    assert str(info.value) == "type1格式需要rotation_matrix和translation"


MISSING = []
for _sel, _row in SELECTORS:
    if _row[0] == "type5":
        MISSING += [(_sel, _row, False, t) for t in (False, True)]
    else:
        MISSING += [(_sel, _row, d, t) for d, t in ((False, True), (True, False), (False, False))]


@pytest.mark.parametrize(
    "selector, row, with_data, with_translation", MISSING,
    ids=[f"{s}-data{int(d)}-trans{int(t)}" for s, _, d, t in MISSING],
)
def test_missing_data(selector, row, with_data, with_translation):
    kwargs = {"format_type": selector}
    if with_data:
        kwargs[row[1]] = DATA[row[1]]
    if with_translation:
        kwargs["translation"] = TRANS
    # Data of the other rows does not stand in for the missing one.
    kwargs.update({n: v for n, v in DATA.items() if n != row[1]})
    with pytest.raises(ValueError) as info:
        format_extrinsic_yaml(**kwargs)
    assert str(info.value) == row[3]


@pytest.mark.parametrize("translation", [None, object(), 5, "not a vector", TRANS])
def test_type5_ignores_translation(translation):
    expected = ORIG.format_homogeneous_matrix(HOM)
    assert format_extrinsic_yaml(homogeneous_matrix=HOM, translation=translation,
                                 format_type="type5") == expected


class Recorder:
    """An axis_angle that records any attempt to unpack it."""

    def __init__(self):
        self.touched = []

    def __iter__(self):
        self.touched.append("__iter__")
        return iter((AXIS, RAD, DEG))

    def __getitem__(self, i):
        self.touched.append(("__getitem__", i))
        raise IndexError


@pytest.mark.parametrize("axis_angle, translation", [(None, TRANS), ("rec", None), (None, None)])
def test_type6_checks_before_unpacking(axis_angle, translation):
    rec = Recorder()
    with pytest.raises(ValueError) as info:
        format_extrinsic_yaml(axis_angle=rec if axis_angle == "rec" else axis_angle,
                              translation=translation, format_type="type6")
    assert str(info.value) == "type6格式需要axis_angle和translation"
    assert rec.touched == []


@pytest.mark.parametrize("value", [[], 0, False, "", np.array([])], ids=repr)
def test_only_none_counts_as_missing(value, monkeypatch):
    seen = []

    class Spy(ORIG):
        @staticmethod
        def format_quaternion(*args):
            seen.append(args)
            return "ok"

    monkeypatch.setattr(Kestrava1, "YAMLFormatter", Spy)
    assert format_extrinsic_yaml(quaternion=value, translation=value, format_type="type2") == "ok"
    assert seen[0][0] is value and seen[0][1] is value


def test_empty_translation_is_passed_on():
    out = format_extrinsic_yaml(quaternion=[1.0], translation=[], format_type="type2", add_comment=False)
    assert out == "  quaternion_xyzw: [1]\n  translation: []"


# ---------------------------------------------------------------------------
# Unsupported format types and matching
# ---------------------------------------------------------------------------

class CustomFormat:
    def __repr__(self):
        return "CustomFormat()"

    def __format__(self, format_spec):
        return f"custom<{format_spec}>"

    def __str__(self):
        return "plain str"


class FormatsItself(str):
    def __format__(self, format_spec):
        return f"own<{format_spec}>"


# Five characters of two bytes each, the first five bytes of which are those of
# "type1": the same length and the same leading bytes, another text.
UTF16 = "utf-16-le" if sys.byteorder == "little" else "utf-16-be"
SAME_BYTES_AS_TYPE1 = (b"type1\x01" + "ab".encode(UTF16)).decode(UTF16)


UNSUPPORTED = [
    ("TYPE1", "TYPE1"),
    ("Type1", "Type1"),
    (" type1", " type1"),
    ("type1 ", "type1 "),
    ("Rotation_Matrix", "Rotation_Matrix"),
    ("type7", "type7"),
    ("", ""),
    (None, "None"),
    (1, "1"),
    (b"type1", "b'type1'"),
    (CustomFormat(), "custom<>"),
    (FormatsItself("type9"), "own<>"),
    (SAME_BYTES_AS_TYPE1, SAME_BYTES_AS_TYPE1),
]


@pytest.mark.parametrize("with_data", [False, True], ids=["no-data", "all-data"])
@pytest.mark.parametrize("format_type, shown", UNSUPPORTED, ids=[repr(u[0]) for u in UNSUPPORTED])
def test_unsupported_format_type(format_type, shown, with_data):
    kwargs = dict(DATA, translation=TRANS) if with_data else {}
    with pytest.raises(ValueError) as info:
        format_extrinsic_yaml(**kwargs, format_type=format_type)
    assert str(info.value) == "不支持的格式类型: " + shown


class Type3(str):
    pass


class EqualsType2:
    def __init__(self):
        self.compared = []

    def __eq__(self, other):
        self.compared.append(other)
        return other == "type2"

    __hash__ = None


class Boom(Exception):
    pass


class EqRaises:
    def __eq__(self, other):
        raise Boom(other)

    __hash__ = None


class StrEqualsType2(str):
    """A str subclass whose own __eq__ decides, whatever its text."""

    def __eq__(self, other):
        return other == "type2"

    __hash__ = str.__hash__


@pytest.mark.parametrize(
    ("format_type", "row"),
    [(Type3("type3"), "format_standard_euler"), (StrEqualsType2("type1"), "format_quaternion")],
    ids=["plain-subclass", "own-eq"],
)
def test_str_subclass_selects_its_row(format_type, row):
    data = {"format_standard_euler": STD, "format_quaternion": QUAT}[row]
    expected = getattr(ORIG, row)(data, TRANS)
    assert format_extrinsic_yaml(**DATA, translation=TRANS, format_type=format_type) == expected


def test_object_equal_by_eq_selects_its_row():
    ft = EqualsType2()
    expected = ORIG.format_quaternion(QUAT, TRANS)
    assert format_extrinsic_yaml(**DATA, translation=TRANS, format_type=ft) == expected
    # Rows are tried in order and the first match ends the search.
    assert ft.compared == ["type1", "rotation_matrix", "type2"]


def test_comparison_error_passes_through():
    with pytest.raises(Boom) as info:
        format_extrinsic_yaml(**DATA, translation=TRANS, format_type=EqRaises())
    assert info.value.args == ("type1",)


def test_positional_arguments():
    expected = format_extrinsic_yaml(quaternion=QUAT, translation=TRANS, format_type="type2")
    assert format_extrinsic_yaml(None, QUAT, None, None, None, None, TRANS, "type2") == expected
    expected = format_extrinsic_yaml(quaternion=QUAT, translation=TRANS, format_type="type2",
                                     add_comment=False, precision=3, width=9, indent=4)
    assert format_extrinsic_yaml(None, QUAT, None, None, None, None, TRANS, "type2",
                                 False, 3, 9, 4) == expected
    assert expected == "    quaternion_xyzw: [0, 0, 0.707, 0.707]\n    translation: [0.1, -2, 3.5]"


# ---------------------------------------------------------------------------
# Unpacking axis_angle
# ---------------------------------------------------------------------------

class ByIndex:
    """Offers only item access; records the indices asked for."""

    def __init__(self, items):
        self.items, self.asked = items, []

    def __getitem__(self, i):
        self.asked.append(i)
        return self.items[i]


class X:
    pass


class BadIter:
    def __iter__(self):
        return X()


def _gen(items):
    yield from items


TRIPLE = (AXIS, RAD, DEG)
EXPECTED_TYPE6 = ORIG.format_axis_angle(AXIS, RAD, DEG, TRANS)


@pytest.mark.parametrize(
    "make",
    [tuple, list, _gen, iter, ByIndex, lambda t: np.array(t, dtype=object)],
    ids=["tuple", "list", "generator", "iterator", "getitem-only", "object-ndarray"],
)
def test_axis_angle_unpacks_any_iterable_of_three(make):
    assert format_extrinsic_yaml(axis_angle=make(TRIPLE), translation=TRANS,
                                 format_type="axis_angle") == EXPECTED_TYPE6


def test_getitem_only_is_read_by_index():
    obj = ByIndex(TRIPLE)
    format_extrinsic_yaml(axis_angle=obj, translation=TRANS, format_type="type6")
    assert obj.asked == [0, 1, 2, 3]


@pytest.mark.parametrize(
    "axis_angle, exc, message",
    [
        ((AXIS, RAD), ValueError, "not enough values to unpack (expected 3, got 2)"),
        (_gen([AXIS]), ValueError, "not enough values to unpack (expected 3, got 1)"),
        ([], ValueError, "not enough values to unpack (expected 3, got 0)"),
        ((AXIS, RAD, DEG, 1.0), ValueError, "too many values to unpack (expected 3)"),
        (_gen([AXIS, RAD, DEG, 1.0, 2.0]), ValueError, "too many values to unpack (expected 3)"),
        (1.5, TypeError, "cannot unpack non-iterable float object"),
        (object(), TypeError, "cannot unpack non-iterable object object"),
        (BadIter(), TypeError, "iter() returned non-iterator of type 'X'"),
    ],
    ids=["two", "one", "zero", "four", "gen-five", "float", "object", "bad-iter"],
)
def test_axis_angle_unpacking_errors(axis_angle, exc, message):
    with pytest.raises(exc) as info:
        format_extrinsic_yaml(axis_angle=axis_angle, translation=TRANS, format_type="type6")
    assert type(info.value) is exc
    assert str(info.value) == message


def test_axis_angle_asks_for_exactly_one_extra_item():
    it = iter([AXIS, RAD, DEG, "fourth", "fifth"])
    with pytest.raises(ValueError, match="too many values"):
        format_extrinsic_yaml(axis_angle=it, translation=TRANS, format_type="type6")
    assert next(it) == "fifth"


def test_axis_angle_iteration_error_passes_through():
    def failing():
        yield AXIS
        raise Boom("mid-way")

    with pytest.raises(Boom, match="mid-way"):
        format_extrinsic_yaml(axis_angle=failing(), translation=TRANS, format_type="type6")


# ---------------------------------------------------------------------------
# The class under the module-global name
# ---------------------------------------------------------------------------

class InitFails(Exception):
    pass


# What the own __init__ of a YAMLFormatter subclass does, besides logging, and
# how many of the four calls below make an instance of it.
OWN_INITS = {
    "logs": (lambda self, side: None, 4),
    "raises": (lambda self, side: (_ for _ in ()).throw(InitFails("init")), 4),
    "rebinds-the-class": (
        lambda self, side: bind(side, "YAMLFormatter", override_class(type(self).__base__, "~")), 1),
    "sets-an-attribute": (lambda self, side: setattr(self, "format_list", staticmethod(lambda *a: "own")), 4),
}


@pytest.mark.parametrize("init", list(OWN_INITS))
def test_subclass_with_only_its_own_init_runs_it_once_per_call(init):
    got = {}
    for side in ("module", "plain"):
        log = []
        with names_restored():

            class OwnInit(ORIGINAL_CLASSES[side]):
                def __init__(self):
                    log.append("init")
                    OWN_INITS[init][0](self, side)

            bind(side, "YAMLFormatter", OwnInit)
            call = SIDES[side]["format_extrinsic_yaml"]
            outcomes = [outcome(call, quaternion=[0.5, 1.5], translation=[2.5], format_type="type2")
                        for _ in range(3)]
            outcomes.append(outcome(call, rotation_matrix=[[1.5]], translation=[2.5]))
        got[side] = outcomes, log
    assert got["module"] == got["plain"]
    assert got["module"][1] == ["init"] * OWN_INITS[init][1]


@pytest.fixture
def counting(monkeypatch):
    """Bind a subclass that counts instances and records block calls."""

    class Counting(ORIG):
        made = []
        calls = []

        def __init__(self, *args, **kwargs):
            Counting.made.append((args, kwargs))

    def recorder(name):
        def block(*args, **kwargs):
            Counting.calls.append((name, args, kwargs))
            return Counting.result

        return staticmethod(block)

    for row in ROWS:
        setattr(Counting, row[2], recorder(row[2]))
    Counting.result = object()
    monkeypatch.setattr(Kestrava1, "YAMLFormatter", Counting)
    return Counting


@pytest.mark.parametrize("selector, row", SELECTORS, ids=SEL_IDS)
def test_block_called_positionally_and_result_returned(counting, selector, row):
    data = DATA[row[1]]
    out = format_extrinsic_yaml(**{row[1]: data}, translation=TRANS, format_type=selector,
                                add_comment="c", precision="p", width="w", indent="i")
    assert out is counting.result
    assert counting.made == [((), {})]
    [(name, args, kwargs)] = counting.calls
    assert name == row[2] and kwargs == {}
    if row[0] == "type5":
        expected = (data,)
    elif row[0] == "type6":
        expected = (*data, TRANS)
    else:
        expected = (data, TRANS)
    expected += ("c", "p", "w", "i")
    assert len(args) == len(expected)
    assert all(a is b for a, b in zip(args, expected))


def test_new_instance_for_every_call(counting):
    format_extrinsic_yaml(quaternion=QUAT, translation=TRANS, format_type="type2")
    format_extrinsic_yaml(homogeneous_matrix=HOM, format_type="type5")
    # The instance is made first, also for calls that then fail.
    with pytest.raises(ValueError):
        format_extrinsic_yaml(format_type="type7")
    with pytest.raises(ValueError):
        format_extrinsic_yaml()
    assert len(counting.made) == 4


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((None,) * 13, {}, "format_extrinsic_yaml() takes from 0 to 12 positional arguments but 13 were given"),
        ((), {"typ": "type1"}, "format_extrinsic_yaml() got an unexpected keyword argument 'typ'"),
        ((ROT,), {"rotation_matrix": ROT}, "format_extrinsic_yaml() got multiple values for argument 'rotation_matrix'"),
    ],
)
def test_bad_call_fails_before_anything(counting, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        format_extrinsic_yaml(*args, **kwargs)
    assert str(info.value) == message
    assert counting.made == []


def test_unbound_class_name(monkeypatch):
    monkeypatch.delattr(Kestrava1, "YAMLFormatter")
    with pytest.raises(NameError) as info:
        format_extrinsic_yaml(quaternion=QUAT, translation=TRANS, format_type="type2")
    assert str(info.value) == "name 'YAMLFormatter' is not defined"


def test_class_name_falls_back_to_builtins(monkeypatch):
    made = []

    class FromBuiltins(ORIG):
        def __init__(self):
            made.append(self)

    monkeypatch.delattr(Kestrava1, "YAMLFormatter")
    monkeypatch.setattr(builtins, "YAMLFormatter", FromBuiltins, raising=False)
    out = format_extrinsic_yaml(quaternion=QUAT, translation=TRANS, format_type="type2")
    assert out == ORIG.format_quaternion(QUAT, TRANS)
    assert len(made) == 1


# ---------------------------------------------------------------------------
# numpy arrays are never tested for truth
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("selector, row", SELECTORS, ids=SEL_IDS)
def test_arrays_are_never_truth_tested(selector, row):
    class NoTruth(np.ndarray):
        def __bool__(self):
            raise AssertionError("truth-tested")

    def guard(value):
        return value.view(NoTruth) if isinstance(value, np.ndarray) else value

    data = DATA[row[1]]
    data = tuple(guard(v) for v in data) if isinstance(data, tuple) else guard(data)
    expected = getattr(ORIG, row[2])(*block_args(row))
    assert format_extrinsic_yaml(**{row[1]: data}, translation=guard(TRANS),
                                 format_type=selector) == expected


def test_block_errors_pass_through():
    with pytest.raises(TypeError) as info:
        format_extrinsic_yaml(rotation_matrix=ROT, translation=5)
    assert str(info.value) == "'int' object is not iterable"


class Rebinder:
    """A format_type that changes the class or the module's name while it is
    compared, then equals "type2"."""

    def __init__(self, change):
        self.change = change
        self.done = False

    def __eq__(self, other):
        if not self.done:
            self.done = True
            self.change()
        return other == "type2"

    __hash__ = None


def _own_block(value_text):
    return staticmethod(lambda quaternion, translation, *options: value_text)


@pytest.mark.parametrize(
    ("change", "expected"),
    [
        # the method is looked up on the class the call began with, as it is when fetched
        ("replace_method", "replaced"),
        # a method set on the class and removed again: the inherited one serves
        ("delete_method", None),
        # the instance was made before the name was rebound: the old class still serves
        ("rebind_name", "first"),
    ],
)
def test_changes_while_the_type_is_compared(monkeypatch, change, expected):
    class First(ORIG):
        pass

    class Second(ORIG):
        format_quaternion = _own_block("second")

    monkeypatch.setattr(Kestrava1, "YAMLFormatter", First)
    First.format_quaternion  # the class is resolved and remembered before the call
    format_extrinsic_yaml(quaternion=QUAT, translation=TRANS, format_type="type2")
    changes = {
        "replace_method": lambda: setattr(First, "format_quaternion", _own_block("replaced")),
        "delete_method": lambda: setattr(First, "format_quaternion", None) or delattr(First, "format_quaternion"),
        "rebind_name": lambda: (setattr(First, "format_quaternion", _own_block("first")),
                                setattr(Kestrava1, "YAMLFormatter", Second)),
    }
    if change == "rebind_name":
        # First must be plain and remembered with its own method when the call starts
        First.format_quaternion = ORIG.__dict__["format_quaternion"]
    call = lambda: format_extrinsic_yaml(  # noqa: E731
        quaternion=QUAT, translation=TRANS, format_type=Rebinder(changes[change]))
    if expected is None:
        expected = ORIG.format_quaternion(QUAT, TRANS)
    assert call() == expected
