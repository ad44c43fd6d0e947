"""YAMLFormatter.format_value: number text, checked against fixed expectations
and against the plain-Python rendering (bench/plain.py)."""

import decimal
import enum
import importlib.util
import math
import sys
from decimal import Decimal
from fractions import Fraction
from pathlib import Path

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from Kestrava1 import YAMLFormatter, format_extrinsic_yaml
from support import GENERAL_BUILD, outcome, plain, rounding_mode

format_value = YAMLFormatter.format_value
ref_value = plain.YAMLFormatter.format_value


def sp(n, text):
    return " " * n + text


@pytest.mark.parametrize(
    ("args", "kwargs", "expected"),
    [
        ((1.5,), {}, sp(12, "1.5")),
        ((3,), {}, sp(14, "3")),
        ((-2,), {}, sp(13, "-2")),
        ((True,), {}, sp(14, "1")),
        ((False,), {}, sp(14, "0")),
        ((2.0,), {}, sp(14, "2")),
        ((1 / 3,), {}, sp(7, "0.333333")),
        ((123456.789,), {}, sp(5, "123456.789")),
        ((0.0,), {}, sp(14, "0")),
        ((-0.0,), {}, sp(13, "-0")),
        ((1e-12,), {}, sp(3, "1.000000e-12")),
        ((-3.5e-11,), {}, sp(2, "-3.500000e-11")),
        ((1e-100,), {}, sp(2, "1.000000e-100")),
        ((1e-10,), {}, sp(14, "0")),
        ((1e-7,), {}, sp(14, "0")),
        ((-1e-7,), {}, sp(13, "-0")),
        ((math.inf,), {}, sp(12, "inf")),
        ((-math.inf,), {}, sp(11, "-inf")),
        ((math.nan,), {}, sp(12, "nan")),
        ((-math.nan,), {}, sp(12, "nan")),
        ((1e20,), {}, "100000000000000000000"),
        ((12345678901234567890,), {}, "12345678901234567890"),
        ((1.5, 3, 8), {}, sp(5, "1.5")),
        ((1.23456789, 3, 3), {}, "1.235"),
        ((3, 2, 4), {}, sp(3, "3")),
        ((10.0, 0), {}, sp(13, "10")),
        ((2.5, 0), {}, sp(14, "2")),
        ((0.4, 0), {}, sp(14, "0")),
        ((1e-12, 2, 0), {}, "1.00e-12"),
        (("abc",), {}, "abc"),
        ((None,), {}, "None"),
        (([1, 2],), {}, "[1, 2]"),
        ((3, -1), {}, sp(14, "3")),
        # Every parameter by keyword.
        ((), {"value": 1.5, "precision": 3, "width": 8}, sp(5, "1.5")),
        ((), {"width": 0, "value": 1e-12, "precision": 2}, "1.00e-12"),
        # Next to the threshold: the largest double below 1e-10 is scientific.
        ((math.nextafter(1e-10, 0),), {}, sp(3, "1.000000e-10")),
        ((-math.nextafter(1e-10, 0), 2, 0), {}, "-1.00e-10"),
        ((1e-10, 12, 0), {}, "0.0000000001"),
        ((5e-324, 3, 0), {}, "4.941e-324"),
        # Ties go to the even digit, from the exact stored value.
        ((0.125, 2, 0), {}, "0.12"),
        ((0.375, 2, 0), {}, "0.38"),
        ((2.675, 2, 0), {}, "2.67"),  # stored just below 2.675
        ((0.5, 0, 0), {}, "0"),
        ((1.5, 0, 0), {}, "2"),
        ((-0.5, 0, 0), {}, "-0"),
        ((9.5, 0, 0), {}, "10"),
        # Fixed-point never turns into exponent notation.
        ((1e300, 0, 0), {}, str(int(1e300))),
        ((-sys.float_info.max, 2, 0), {}, "-" + str(int(sys.float_info.max))),
        ((2.0**53 + 2, 0, 0), {}, "9007199254740994"),
        ((-(2**63), 6, 0), {}, "-9223372036854775808"),
        ((2**64, 6, 0), {}, "18446744073709551616"),
        ((1.5, 6, 4096), {}, sp(4093, "1.5")),
        ((1.5, 6, 4097), {}, sp(4094, "1.5")),
        ((7, 6, 5000), {}, sp(4999, "7")),
        ((0.1, 101, 0), {}, format(Fraction(0.1), ".101f").rstrip("0")),
    ],
)
def test_edge_cases(args, kwargs, expected):
    assert format_value(*args, **kwargs) == expected


def decimal_text(value, precision):
    """Fixed-point text of the exact stored value, ties to even, trailing zeros dropped."""
    with decimal.localcontext() as context:
        context.prec = 2000
        text = format(Decimal(value).quantize(Decimal(1).scaleb(-precision), rounding=decimal.ROUND_HALF_EVEN), "f")
    return text.rstrip("0").rstrip(".") if "." in text else text


HALFWAY = [
    0.5, 1.5, 2.5, 3.5, -2.5, 0.125, 0.375, -0.625, 2.675, 1.0000005, 9.9999995, 0.9999995, 99.5, 0.05, 0.15,
    0.25, 0.35, 1e-7, 5e-7, 1.5e-6, 123456.7890625, 2.0**-20, 3 * 2.0**-21, 2.0**52 + 0.5, 1e22, 1e300,
    sys.float_info.max, 1e-10, 1.2345678901234567e-5,
]


@pytest.mark.parametrize("precision", [0, 1, 2, 3, 6, 9, 12, 17, 20])
def test_fixed_point_is_exactly_rounded(precision):
    got = {value: format_value(value, precision, 0) for value in HALFWAY}
    assert got == {value: decimal_text(value, precision) for value in HALFWAY}


@pytest.mark.parametrize(
    ("value", "precision", "width"),
    [
        (1.5, -1, 15),
        (1e-12, -1, 15),
        (1.5, -1, 0),
        (0.0, -5, 15),
        (math.nan, -1, 15),
    ],
)
def test_negative_precision_with_float_raises(value, precision, width):
    with pytest.raises(ValueError) as excinfo:
        format_value(value, precision, width)
    assert outcome(ref_value, value, precision, width) == ("raise", ValueError, str(excinfo.value))


def test_negative_precision_with_int_is_ignored():
    assert format_value(3, -1) == sp(14, "3")
    assert format_value(np.int16(-4), -7, 3) == " -4"
    assert format_value(True, -1, 2) == " 1"


BIG = 10**12


OPTION_PROBES = [7, -7, True, 2**70, 1.5, -0.0, 1e-12, math.inf, np.float32(0.25), np.int8(-3), "x"]


def mismatches_with_reference(values, precision, width):
    found = []
    for value in values:
        got = outcome(format_value, value, precision, width)
        expected = outcome(ref_value, value, precision, width)
        if got != expected:
            found.append((value, got, expected))
    return found


@pytest.mark.parametrize(
    ("precision", "width"),
    [
        (True, True), (False, False), (True, 15), (6, True),
        ("3", "3"), ("3", 15), (6, "8"), ("", ""), (" 3", 15),
        (3.0, 15), (6, 3.0), (6, 8.5),
        (-1, 15), (6, -1), (-1, -1), (6, -20),
        (BIG, 15), (sys.maxsize, 15), (sys.maxsize + 1, 15), (2**31, 15), (1000, 0),
        (6, BIG), (6, sys.maxsize), (6, sys.maxsize + 1),
        (None, 15), (6, None), ([2], 15),
        (100, 4096), (101, 4096), (100, 4097), (0, 0),
    ],
    ids=repr,
)
def test_unusual_options_match_reference(precision, width):
    # bool, str, float, negative and huge options: the host's format decides.
    assert mismatches_with_reference(OPTION_PROBES, precision, width) == []


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        (np.float64(2.5), sp(12, "2.5")),
        (np.float32(1.5), sp(12, "1.5")),
        (np.float32(0.1), sp(12, "0.1")),  # widens to 0.100000001490116..., six decimals
        (np.float16(-0.5), sp(11, "-0.5")),
        (np.longdouble("1.5"), sp(12, "1.5")),
        (np.float32(1e-12), sp(3, "1.000000e-12")),
        (np.float64(-0.0), sp(13, "-0")),
        (np.float32("nan"), sp(12, "nan")),
        (np.int8(-5), sp(13, "-5")),
        (np.int8(-128), sp(11, "-128")),
        (np.uint8(255), sp(12, "255")),
        (np.int64(-(2**63)), "-9223372036854775808"),
        (np.uint64(2**64 - 1), "18446744073709551615"),
        (np.bool_(True), "True"),
        (np.bool_(False), "False"),
        (np.complex128(1 + 2j), "(1+2j)"),
        (np.str_("x "), "x "),
    ],
)
def test_numpy_scalars(value, expected):
    assert format_value(value) == expected
    assert outcome(format_value, value) == outcome(ref_value, value)


def _numpy_scalars():
    with np.errstate(over="ignore"):
        return [
            t(v)
            for t in (np.float16, np.float32, np.float64, np.longdouble)
            for v in (0.1, -2.5, 1e-11, 1e-300, 3e38, 0.0, -0.0, math.inf, math.nan, 65504.0)
        ] + [
            t(v)
            for t in (np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64)
            for v in (0, 1, 7, 100)
        ] + [np.int64(-(2**63)), np.uint64(2**64 - 1), np.bool_(True), np.complex64(1j), np.datetime64("2024-01-02"),
             np.longdouble(2) ** -16000, np.timedelta64(3, "s")]


NUMPY_SCALARS = _numpy_scalars()


@pytest.mark.parametrize(("precision", "width"), [(6, 15), (0, 0), (20, 30), (3, 4097), (-1, 15)])
def test_numpy_scalars_match_reference(precision, width):
    with np.errstate(all="ignore"):
        assert mismatches_with_reference(NUMPY_SCALARS, precision, width) == []


class PlainInt(int):
    pass


class PlainFloat(float):
    pass


class Colour(enum.IntEnum):
    RED = 3


class Ratio(float):
    """A float subclass whose text carries the format spec it was asked for."""

    def __format__(self, spec):
        return f"{spec}|{float(self)}.000"


class Tag(int):
    def __format__(self, spec):
        return f"<{spec}>"


class Shout(str):
    def strip(self, *args):
        return Shout(self.upper())


class Loud:
    def __str__(self):
        return Shout(" loud ")


class NoText:
    def __str__(self):
        raise RuntimeError("no text for this value")


class BadFormat(float):
    def __format__(self, spec):
        return 42


class BadAbs(float):
    def __abs__(self):
        raise ArithmeticError("no magnitude")


class ClaimsInt(float):
    """A float that claims to be an int through __class__, as isinstance allows."""

    @property
    def __class__(self):
        return int


class Width:
    """An option object whose text is chosen by its __format__."""

    def __init__(self, text):
        self.text = text

    def __format__(self, spec):
        if isinstance(self.text, Exception):
            raise self.text
        return self.text


SUBCLASS_VALUES = [
    PlainInt(5), PlainInt(-(2**70)), PlainFloat(2.5), PlainFloat(1e-12), PlainFloat(-0.0), Colour.RED,
    Ratio(1.0), Ratio(1e-11), Tag(3), Loud(), NoText(), BadFormat(1.0), BadAbs(1.0), ClaimsInt(1e-12),
    Fraction(1, 3), 1 + 2j, b"ab", "  padded  ", "\ud800", object, [1.0, 2], (), {}, range(3),
]


@pytest.mark.parametrize(("precision", "width"), [(6, 15), (0, 0), (2, 1), (-1, 15), (3, 5000)])
def test_subclasses_and_odd_objects_match_reference(precision, width):
    assert mismatches_with_reference(SUBCLASS_VALUES, precision, width) == []


@pytest.mark.parametrize(
    ("value", "expected"),
    [
        (PlainInt(5), sp(14, "5")),
        (Colour.RED, sp(14, "3")),
        (PlainFloat(2.5), sp(12, "2.5")),
        (Tag(3), "<15>"),
        # ".6f|1.0.000" loses its trailing zeros, then one trailing point.
        (Ratio(1.0), sp(8, ".6f|1.0")),
        (Ratio(1e-11), "15.6e|1e-11.000"),
    ],
)
def test_subclass_texts(value, expected):
    assert format_value(value) == expected


def test_other_value_text_is_returned_as_produced():
    # A str subclass from __str__ comes back as it is: not padded, not stripped, not copied.
    result = format_value(Loud())
    assert type(result) is Shout and result == " loud "
    with pytest.raises(RuntimeError, match="no text for this value"):
        format_value(NoText())
    with pytest.raises(TypeError, match="__format__ must return a str, not int"):
        format_value(BadFormat(1.0))


@pytest.mark.parametrize(
    ("value", "precision", "width", "expected"),
    [
        (1.5, Width("3"), Width("8"), sp(5, "1.5")),
        (1e-12, Width("2"), Width("0"), "1.00e-12"),
        (4, Width(ValueError("bad precision")), Width("3"), "  4"),
        (1.5, "2", "6", sp(3, "1.5")),
    ],
)
def test_options_are_used_through_their_text(value, precision, width, expected):
    assert format_value(value, precision, width) == expected


@pytest.mark.parametrize(
    ("value", "precision", "width"),
    [
        (1.5, Width(ValueError("bad precision")), Width("8")),
        (1.5, Width("3"), Width(KeyError("bad width"))),
        (1e-12, Width(ValueError("bad precision")), Width(KeyError("bad width"))),
        (4, 3, Width(LookupError("bad width"))),
    ],
)
def test_option_errors_pass_through(value, precision, width):
    assert outcome(format_value, value, precision, width) == outcome(
        ref_value, value, precision, width)
    assert outcome(format_value, value, precision, width)[0] == "raise"


class Probe(float):
    """A float subclass that logs every operation format_value applies to it."""

    log: list = []

    def __abs__(self):
        Probe.log.append("abs")
        return Magnitude(abs(float(self)))

    def __ne__(self, other):
        Probe.log.append(("ne", other, type(other).__name__))
        return Truth(float(self) != other)

    def __format__(self, spec):
        Probe.log.append(("format", spec))
        return FormattedText(format(float(self), spec))


class Magnitude(float):
    def __lt__(self, other):
        Probe.log.append(("lt", other))
        return Truth(float(self) < other)


class Truth:
    def __init__(self, value):
        self.value = value

    def __bool__(self):
        Probe.log.append(("bool", self.value))
        return self.value


class FormattedText(str):
    def __contains__(self, item):
        Probe.log.append(("contains", item))
        return str.__contains__(self, item)

    def rstrip(self, chars=None):
        Probe.log.append(("rstrip", chars))
        return FormattedText(str.rstrip(self, chars))

    def __format__(self, spec):
        Probe.log.append(("align", spec))
        return str.__format__(self, spec)


@pytest.mark.parametrize("number", [1.5, 2.0, 1e-12, -3e-11, 0.0, -0.0, math.nan, math.inf, 1e-10])
def test_float_branch_steps_match_reference(number):
    # The same operations, in the same order, with the same operands.
    Probe.log = []
    got = outcome(format_value, Probe(number), 3, 9)
    got_log, Probe.log = Probe.log, []
    expected = outcome(ref_value, Probe(number), 3, 9)
    assert (got, got_log) == (expected, Probe.log)


@pytest.mark.parametrize(
    "value",
    [10**4300, -(10**4300), 10**5000, PlainInt(10**4400), 10**4301],
    ids=["1e4300", "-1e4300", "1e5000", "subclass-1e4400", "1e4301"],
)
def test_integer_over_the_digit_limit_raises_value_error(value):
    with pytest.raises(ValueError, match="Exceeds the limit \\(4300 digits\\)") as excinfo:
        format_value(value)
    assert outcome(ref_value, value) == ("raise", ValueError, str(excinfo.value))


def test_integer_at_the_digit_limit():
    value = 10**4299  # 4300 digits
    assert format_value(value, 6, 0) == "1" + "0" * 4299
    assert format_value(-value, 6, 4303) == "  -1" + "0" * 4299


def test_integer_digit_limit_follows_the_interpreter_setting():
    old = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(5000)
    try:
        assert format_value(10**4500, 0, 0) == "1" + "0" * 4500
    finally:
        sys.set_int_max_str_digits(old)


VALUES = [
    0, 1, -1, 7, 2**31, -(2**63), 2**63 - 1, 2**63, -(2**63) - 1, 2**64, 10**30, True, False,
    0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.125, 1 / 3, 2 / 3, 0.1, 0.7, 123456.789, 1e15, 1e16, 1e22, 1e23,
    1e-5, 1e-7, -1e-7, 1e-10, 9.999999999999999e-11, 1e-11, -3.5e-11, 1e-100, 5e-324, -5e-324,
    2.2250738585072014e-308, sys.float_info.max, -sys.float_info.max, math.inf, -math.inf, math.nan, -math.nan,
    9.9999995, 0.9999999999, 99.5, 0.05, 0.15, 0.25, 0.35, 2.0**-20, 2.0**-30,
    np.float64(0.1), np.float32(0.1), np.int32(-9), np.uint64(2**64 - 1), np.bool_(True),
    PlainInt(12), PlainFloat(0.3), "abc", " abc ", "", None, [1, 2], (1.5,), 1 + 1j, b"x",
]
OPTIONS = [(6, 15), (0, 0), (0, 15), (1, 3), (2, 4), (3, 8), (3, 3), (10, 1), (17, 0), (20, 30),
           (50, 15), (100, 4096), (101, 4097), (30, 200), (-1, 15), (6, -1), (True, 15), (6, False), ("4", "9")]


@pytest.mark.parametrize(("precision", "width"), OPTIONS, ids=repr)
def test_values_by_options_match_reference(precision, width):
    assert mismatches_with_reference(VALUES, precision, width) == []


@settings(max_examples=1500, deadline=None)
@given(
    st.floats(allow_nan=True, allow_infinity=True, allow_subnormal=True),
    st.integers(0, 20),
    st.integers(0, 30),
)
def test_floats_match_reference(value, precision, width):
    assert outcome(format_value, value, precision, width) == outcome(
        ref_value, value, precision, width)
    assert YAMLFormatter.format_list([value, -value], precision, width) == plain.YAMLFormatter.format_list(
        [value, -value], precision, width)


@settings(max_examples=500, deadline=None)
@given(st.integers(-(2**80), 2**80) | st.booleans(), st.integers(-3, 20), st.integers(0, 30))
def test_integers_match_reference(value, precision, width):
    assert outcome(format_value, value, precision, width) == outcome(
        ref_value, value, precision, width)


def _load_check_numbers():
    path = Path(__file__).resolve().parents[1] / "tools" / "check_numbers.py"
    spec = importlib.util.spec_from_file_location("check_numbers", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_many_doubles_match_reference():
    # The sampled check of tools/check_numbers.py: halfway cases, threshold
    # neighbours, subnormals, huge values and random patterns at precisions 0..20.
    check_numbers = _load_check_numbers()
    total, problems = check_numbers.run(200_000, seed=7, jobs=1)
    assert total >= 200_000
    assert problems == []


def _every_kind_of_text(jobs):
    """The texts of the doubles of `jobs` as every path writes them: one
    value, lists of floats and of mixed numbers, arrays, array rows and short
    blocks of exact floats."""
    texts = []
    for _, p, width, values in jobs:
        floats = [v for v in values if type(v) is float]
        array = np.array(floats)
        texts.append([format_value(v, p, width) for v in values[:500]])
        texts.append(YAMLFormatter.format_list(values, p, width))
        texts.append(YAMLFormatter.format_list(floats, p, width))
        texts.append(YAMLFormatter.format_list(array, p, width))
        texts.append(YAMLFormatter.format_matrix(array[: len(array) // 4 * 4].reshape(-1, 4), p, width))
        texts.append([
            format_extrinsic_yaml(quaternion=floats[i : i + 4], translation=floats[i + 4 : i + 7],
                                  format_type="type2", precision=p)
            for i in range(0, 700, 7)
        ])
    return texts


@pytest.mark.parametrize("mode", ["downward", "upward", "towardzero"])
def test_digits_are_the_same_in_every_rounding_mode(mode):
    # A native library a caller loads may leave another rounding mode set; the
    # text is still the correctly rounded one.
    if GENERAL_BUILD and mode == "upward":
        pytest.skip("the host's own format() writes some numbers wrongly rounding upward (fp-environment)")
    jobs = [job for job in _load_check_numbers().batches(200_000, seed=11) if job[0] == "list"]
    expected = _every_kind_of_text(jobs)
    with rounding_mode(mode):
        got = _every_kind_of_text(jobs)
    assert got == expected


@pytest.mark.parametrize(
    ("mode", "value", "precision", "text"),
    [
        ("downward", 2.5146486499067597, 0, "3"),
        ("downward", 0.1234567, 6, "0.123457"),
        ("towardzero", 0.1234567, 6, "0.123457"),
        ("upward", -7.1850441006303285e-09, 0, "-0"),
        ("upward", 0.1234564, 6, "0.123456"),
    ],
)
def test_rounding_mode_cases_match_reference(mode, value, precision, text):
    with rounding_mode(mode):
        got = [YAMLFormatter.format_list([value], precision), format_value(value, precision, 0)]
        expected = [plain.YAMLFormatter.format_list([value], precision), ref_value(value, precision, 0)]
    assert got == expected == [f"[{text}]", text]
