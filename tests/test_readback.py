"""Blocks read back with a YAML parser to the values that were written."""

import numpy as np
import pytest
import yaml
from hypothesis import given, settings, strategies as st

from Kestrava1 import format_extrinsic_yaml

SETTINGS = settings(max_examples=60, deadline=None, database=None)


def rounded(v, p):
    """The value a number reads back as when written at precision p."""
    if isinstance(v, int):
        return v
    if v != 0 and abs(v) < 1e-10:
        return float(format(v, f".{p}e"))
    return float(format(v, f".{p}f"))


def same(parsed, v, p):
    assert isinstance(parsed, (int, float)) and not isinstance(parsed, bool), parsed
    assert parsed == rounded(v, p)


finite = st.floats(allow_nan=False, allow_infinity=False)
tiny = st.floats(min_value=-1e-10, max_value=1e-10, allow_nan=False, exclude_min=True,
                 exclude_max=True)
number = st.one_of(finite, tiny, st.floats(-1e4, 1e4), st.integers(-10**30, 10**30))
vector = st.lists(number, min_size=1, max_size=6)
precision = st.integers(1, 10)
indent = st.integers(-1, 6)


def matrix(rows, cols):
    return st.lists(st.lists(number, min_size=cols, max_size=cols), min_size=rows, max_size=rows)


# ---------------------------------------------------------------------------
# Specific values
# ---------------------------------------------------------------------------

@pytest.mark.parametrize(
    "text, value",
    [("1.0e-12", 1e-12), ("1.000000e-12", 1e-12), ("-3.50e-11", -3.5e-11), ("1.0000000000e-100", 1e-100)],
)
def test_scientific_text_with_a_point_is_a_float(text, value):
    # Tiny values are written with at least one digit after the point at precision >= 1,
    # which the YAML 1.1 float form needs.
    assert yaml.safe_load(text) == value
    assert type(yaml.safe_load(text)) is float


@pytest.mark.parametrize("p", [1, 6, 10])
@pytest.mark.parametrize(
    "v, want, kind",
    [(2.0, 2, int), (-0.0, 0, int), (1e-12, 1e-12, float), (-3.5e-11, -3.5e-11, float),
     (1e20, 10**20, int), (7, 7, int), (True, 1, int), (0.5, 0.5, float)],
)
def test_specific_values(p, v, want, kind):
    doc = yaml.safe_load(format_extrinsic_yaml(quaternion=[v], translation=[v], format_type="type2",
                                               precision=p))
    for parsed in (doc["quaternion_xyzw"][0], doc["translation"][0]):
        assert type(parsed) is kind
        assert parsed == want


# ---------------------------------------------------------------------------
# Random blocks of every kind
# ---------------------------------------------------------------------------

@SETTINGS
@given(rot=matrix(3, 3), trans=vector, p=precision, ind=indent, comment=st.booleans(),
       as_array=st.booleans())
def test_type1(rot, trans, p, ind, comment, as_array):
    if as_array:
        rot, trans = np.array(rot, dtype=float), np.array(trans, dtype=float)
    doc = yaml.safe_load(format_extrinsic_yaml(rotation_matrix=rot, translation=trans, format_type="type1",
                                               add_comment=comment, precision=p, indent=ind))
    assert list(doc) == ["rotation_matrix", "translation"]
    assert len(doc["rotation_matrix"]) == 3
    for got_row, row in zip(doc["rotation_matrix"], rot):
        assert len(got_row) == len(row)
        for got, v in zip(got_row, list(row)):
            same(got, v.item() if isinstance(v, np.generic) else v, p)
    assert len(doc["translation"]) == len(trans)
    for got, v in zip(doc["translation"], list(trans)):
        same(got, v.item() if isinstance(v, np.generic) else v, p)


@pytest.mark.parametrize(
    "format_type, param, key",
    [("type2", "quaternion", "quaternion_xyzw"),
     ("type3", "standard_euler", "standard_euler_rpy"),
     ("type4", "ostrel_euler", "ostrel_euler_rpy")],
)
@SETTINGS
@given(values=vector, trans=vector, p=precision, ind=indent, comment=st.booleans())
def test_vector_blocks(format_type, param, key, values, trans, p, ind, comment):
    text = format_extrinsic_yaml(**{param: values}, translation=trans, format_type=format_type,
                                 add_comment=comment, precision=p, indent=ind)
    doc = yaml.safe_load(text)
    assert list(doc) == [key, "translation"]
    for got_list, want_list in ((doc[key], values), (doc["translation"], trans)):
        assert len(got_list) == len(want_list)
        for got, v in zip(got_list, want_list):
            same(got, v, p)


@SETTINGS
@given(hom=matrix(4, 4), p=precision, ind=indent, comment=st.booleans())
def test_type5(hom, p, ind, comment):
    doc = yaml.safe_load(format_extrinsic_yaml(homogeneous_matrix=hom, format_type="type5",
                                               add_comment=comment, precision=p, indent=ind))
    assert list(doc) == ["homogeneous_matrix_4x4"]
    assert [len(r) for r in doc["homogeneous_matrix_4x4"]] == [4, 4, 4, 4]
    for got_row, row in zip(doc["homogeneous_matrix_4x4"], hom):
        for got, v in zip(got_row, row):
            same(got, v, p)


@SETTINGS
@given(axis=vector, rad=number, deg=number, trans=vector, p=precision, ind=indent,
       comment=st.booleans())
def test_type6(axis, rad, deg, trans, p, ind, comment):
    doc = yaml.safe_load(format_extrinsic_yaml(axis_angle=(axis, rad, deg), translation=trans,
                                               format_type="type6", add_comment=comment,
                                               precision=p, indent=ind))
    assert list(doc) == ["axis_angle", "translation"]
    assert list(doc["axis_angle"]) == ["axis", "angle_rad", "angle_deg"]
    same(doc["axis_angle"]["angle_rad"], rad, p)
    same(doc["axis_angle"]["angle_deg"], deg, p)
    for got_list, want_list in ((doc["axis_angle"]["axis"], axis), (doc["translation"], trans)):
        assert len(got_list) == len(want_list)
        for got, v in zip(got_list, want_list):
            same(got, v, p)

