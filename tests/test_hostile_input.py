"""Hostile input, compared with the plain rendering (bench/plain.py): odd
values, containers, arrays of every dtype and layout and option values drawn
by Hypothesis; late-bound names rebound and class or NumPy attributes replaced
in the middle of a call; members removed or the class collected while a call
runs, in a child process.

Every comparison is exact: the same text, or the same exception type and
message.
"""

import sys
import warnings

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

from support import (
    ABSURD,
    AXIS,
    HOSTILE,
    MEMBERS,
    METHODS,
    SIDES,
    TARGETS,
    BoolRaises,
    Boom,
    EqRaises,
    FormatGivesThree,
    FormatRaises,
    GetItemRaises,
    H,
    Hostile,
    IndentObject,
    IndentText,
    IndexRaises,
    IndexThree,
    IterNonIterator,
    NeverEqualFormatRaises,
    PatchesClass,
    Q,
    R,
    T,
    Text,
    TolistOverride,
    TolistRaises,
    assert_same_in_child,
    bind,
    both,
    build,
    names_restored,
    outcome,
)

# ---------------------------------------------------------------------------
# Strategies.

# "q" and "Q" are long long: the same size as "i8" and "u8" here, but another buffer code.
NUMERIC_CODES = ["?", "i1", "i2", "i4", "i8", "q", "u1", "u2", "u4", "u8", "Q", "f2", "f4", "f8", "c8", "c16"]
EXOTIC_SCALARS = [
    np.float64(1e-12),
    np.float32(-1e-11),
    np.float16(0.5),
    np.longdouble("1e-12"),
    np.longdouble(2.5),
    np.clongdouble(1 + 2j),
    np.bool_(True),
    np.datetime64("2020-01-02"),
    np.timedelta64(3, "s"),
    np.str_(" ab "),
    np.bytes_(b"x"),
    np.int64(-(2**63)),
    np.uint64(2**64 - 1),
    np.void(b"\x01\x02"),
]
HUGE_INTS = [10**5000, -(10**5000), 10**4300 - 1, 10**4300, 2**63, -(2**63) - 1, 2**64]
ODD_TEXTS = ["\ud800", " a\t", "\u3000x\x85", "", "1.5", "中文"]

numpy_scalars = st.sampled_from(NUMERIC_CODES).flatmap(
    lambda code: hnp.from_dtype(np.dtype(code)).map(np.dtype(code).type)
)
literals = st.one_of(
    st.integers(min_value=-(2**70), max_value=2**70),
    st.floats(),
    st.floats(min_value=-1e-9, max_value=1e-9),
    st.booleans(),
    numpy_scalars,
    # drawn by index: the strategy engine itself cannot print ints past 4300 digits
    st.sampled_from(range(len(EXOTIC_SCALARS + HUGE_INTS + ODD_TEXTS))).map((EXOTIC_SCALARS + HUGE_INTS + ODD_TEXTS).__getitem__),
    st.text(max_size=4),
    st.none(),
    st.complex_numbers(),
    st.binary(max_size=3),
)
rebind_recipes = st.one_of(
    st.tuples(
        st.sampled_from(["rebind_str", "rebind_format"]),
        st.sampled_from(["np", "YAMLFormatter"]),
        st.sampled_from(sorted(TARGETS)),
    ),
    st.tuples(st.just("patch"), st.sampled_from(["class_format_value", "numpy_floating"])),
)
items = st.one_of(
    literals.map(lambda v: ("lit", v)),
    st.sampled_from(sorted(HOSTILE)).map(lambda name: ("hostile", name)),
    st.just(("selfref",)),
    st.sampled_from([("deep", 30), ("deep", 100_000)]),
    rebind_recipes,
)


def arrays_of(codes, min_dims=0, max_dims=3):
    def one(code):
        dtype = np.dtype(code)
        elements = st.one_of(st.integers(-5, 5), st.floats(), st.text(max_size=2), st.none()) if code == "O" else None
        return hnp.arrays(
            dtype, hnp.array_shapes(min_dims=min_dims, max_dims=max_dims, min_side=0, max_side=4), elements=elements
        )

    return st.sampled_from(codes).flatmap(one)


ALL_DTYPES = NUMERIC_CODES + ["g", "G", "O", "M8[s]", "M8[ns]", "m8[ms]", "U3", "S3", "i4,f8"]


def variant(array, how):
    """The same elements in another memory layout or array type."""
    numeric = array.dtype.kind in "biufc"
    if how == "byteswapped" and numeric and array.dtype.itemsize > 1:
        return array.astype(array.dtype.newbyteorder(">" if sys.byteorder == "little" else "<"))
    if how == "readonly":
        array = array.copy()
        array.flags.writeable = False
        return array
    if how == "strided" and array.ndim >= 1:
        return np.concatenate([array, array])[::2] if array.shape[0] else array
    if how == "reversed" and array.ndim >= 1:
        return array[::-1].copy()[::-1]
    if how == "transposed":
        return np.ascontiguousarray(array.T).T
    if how == "fortran":
        return np.asfortranarray(array)
    if how == "unaligned" and numeric and array.dtype.itemsize > 1:
        raw = bytearray(array.nbytes + 1)
        view = np.frombuffer(raw, dtype=array.dtype, count=array.size, offset=1).reshape(array.shape)
        view[...] = array
        return view
    if how == "over_bytes" and numeric:
        return np.frombuffer(array.tobytes(), dtype=array.dtype).reshape(array.shape)
    if how == "matrix" and numeric and array.ndim == 2:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", PendingDeprecationWarning)
            return np.asmatrix(array)
    if how == "tolist_override" and array.ndim >= 1:
        return array.view(TolistOverride)
    if how == "tolist_raises":
        return array.view(TolistRaises)
    return array


VARIANTS = [
    "as_is",
    "byteswapped",
    "readonly",
    "strided",
    "reversed",
    "transposed",
    "fortran",
    "unaligned",
    "over_bytes",
    "matrix",
    "tolist_override",
    "tolist_raises",
]
arrays = st.builds(variant, arrays_of(ALL_DTYPES), st.sampled_from(VARIANTS)).map(lambda a: ("array", a))
numeric_arrays = st.builds(variant, arrays_of(NUMERIC_CODES, 1, 2), st.sampled_from(VARIANTS[:9])).map(
    lambda a: ("array", a)
)

vectors = st.one_of(
    st.tuples(st.sampled_from(["list", "tuple", "gen", "getitem", "fails_after"]), st.lists(items, max_size=5)),
    arrays,
    numeric_arrays,
    st.sampled_from(
        [
            ("lit", 5),
            ("lit", "ab"),
            ("lit", None),
            ("lit", range(3)),
            ("lit", {"k": 1}),
            ("hostile", "iter_raises"),
            ("selfref",),
        ]
    ),
    st.just(("lit", IterNonIterator())),
    st.just(("lit", GetItemRaises())),
)
matrices = st.one_of(
    st.tuples(st.sampled_from(["list", "tuple", "gen", "fails_after"]), st.lists(vectors, max_size=4)),
    arrays,
    numeric_arrays,
    vectors,
)

precisions = st.one_of(
    st.integers(-3, 25),
    st.sampled_from([100, 101, 4096, True, False, "3", "", 2.0, None, np.int64(2)] + ABSURD),
    st.sampled_from([IndexRaises, FormatRaises, FormatGivesThree]).map(lambda cls: cls()),
)
widths = st.one_of(
    st.integers(-3, 40),
    st.sampled_from([4096, 4097, "5", "<9", "x", None, 2.5, True] + ABSURD),
    st.sampled_from([IndexRaises, FormatRaises, FormatGivesThree]).map(lambda cls: cls()),
)
indents = st.one_of(
    st.integers(-3, 8),
    st.sampled_from([True, 2.0, "x", None, np.int64(3), np.uint8(1), 2**20 + 1, 2**64] + ABSURD),
    st.sampled_from([IndexRaises, IndexThree, IndentText, IndentObject]).map(lambda cls: cls()),
)
comment_flags = st.one_of(
    st.booleans(),
    st.sampled_from([0, 1, "", "x", None, np.array([1, 2]), np.array([]), np.array([0])]),
    st.builds(BoolRaises),
)

HYPOTHESIS = settings(
    max_examples=150,
    deadline=None,
    derandomize=True,
    database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large, HealthCheck.filter_too_much],
)


# ---------------------------------------------------------------------------
# Drawn input: every member against the plain rendering.


@HYPOTHESIS
@given(value=items, precision=precisions, width=widths)
def test_format_value_hostile(value, precision, width):
    got, expected = both("format_value", lambda side: ((build(value, side), precision, width), {}))
    assert got == expected


@HYPOTHESIS
@given(values=vectors, precision=precisions, width=widths)
def test_format_list_hostile(values, precision, width):
    got, expected = both("format_list", lambda side: ((build(values, side), precision, width), {}))
    assert got == expected


@HYPOTHESIS
@given(matrix=matrices, precision=precisions, width=widths, indent=indents)
def test_format_matrix_hostile(matrix, precision, width, indent):
    got, expected = both("format_matrix", lambda side: ((build(matrix, side), precision, width, indent), {}))
    assert got == expected


BLOCK_DATA = {
    "format_rotation_matrix": (matrices, vectors),
    "format_quaternion": (vectors, vectors),
    "format_standard_euler": (vectors, vectors),
    "format_ostrel_euler": (vectors, vectors),
    "format_homogeneous_matrix": (matrices,),
    "format_axis_angle": (vectors, items, items, vectors),
}


@HYPOTHESIS
@given(data=st.data(), add_comment=comment_flags, precision=precisions, width=widths, indent=indents)
@pytest.mark.parametrize("method", sorted(BLOCK_DATA))
def test_blocks_hostile(method, data, add_comment, precision, width, indent):
    recipes = [data.draw(s) for s in BLOCK_DATA[method]]
    got, expected = both(
        method,
        lambda side: ((*[build(r, side) for r in recipes], add_comment, precision, width, indent), {}),
    )
    assert got == expected


FORMAT_TYPES = [
    "type1", "type2", "type3", "type4", "type5", "type6", "rotation_matrix", "quaternion", "standard_euler",
    "ostrel_euler", "homogeneous_matrix", "axis_angle", "TYPE1", " type2", "type7", "", None, 1, 10**5000,
    Text("type3"), EqRaises(), NeverEqualFormatRaises(),
]  # fmt: skip
optional = st.one_of(st.none().map(lambda _: ("lit", None)), vectors)
axis_angles = st.one_of(
    st.just(("lit", None)),
    st.tuples(st.sampled_from(["tuple", "list", "gen", "getitem", "fails_after"]), st.lists(items, max_size=4)),
    st.tuples(st.just("tuple"), st.tuples(vectors, items, items).map(list)),
    st.sampled_from([("lit", 1.5), ("lit", IterNonIterator()), ("lit", GetItemRaises()), ("lit", "abc")]),
)


@HYPOTHESIS
@given(
    format_type=st.sampled_from(range(len(FORMAT_TYPES))).map(FORMAT_TYPES.__getitem__),
    rotation=st.one_of(st.just(("lit", None)), matrices),
    vector=optional,
    homogeneous=st.one_of(st.just(("lit", None)), matrices),
    axis_angle=axis_angles,
    translation=optional,
    add_comment=comment_flags,
    precision=precisions,
    width=widths,
    indent=indents,
)
def test_format_extrinsic_yaml_hostile(
    format_type, rotation, vector, homogeneous, axis_angle, translation, add_comment, precision, width, indent
):
    def make(side):
        data = [build(r, side) for r in (rotation, vector, vector, vector, homogeneous, axis_angle, translation)]
        return (*data, format_type, add_comment, precision, width, indent), {}

    got, expected = both("format_extrinsic_yaml", make)
    assert got == expected


@HYPOTHESIS
@given(array=arrays_of(ALL_DTYPES), how=st.sampled_from(VARIANTS), member=st.sampled_from(METHODS[:3]))
def test_every_dtype_and_layout(array, how, member):
    array = variant(array, how)
    got, expected = both(member, lambda side: ((array,), {}))
    assert got == expected


# ---------------------------------------------------------------------------
# Late-bound names rebound, and class or NumPy attributes replaced, before or
# in the middle of a call.


@pytest.mark.parametrize("target", sorted(TARGETS))
@pytest.mark.parametrize("name", ["np", "YAMLFormatter"])
@pytest.mark.parametrize("hook", ["rebind_str", "rebind_format"])
@pytest.mark.parametrize(
    "member, shape",
    [
        ("format_list", "list"),
        ("format_list", "array_rows"),
        ("format_matrix", "rows"),
        ("format_quaternion", "vector"),
        ("format_rotation_matrix", "rows"),
        ("format_axis_angle", "axis_angle"),
        ("format_extrinsic_yaml", "type6"),
    ],
)
def test_rebinding_mid_call_takes_effect_for_the_next_items(member, shape, hook, name, target):
    """A hook rebinds np or YAMLFormatter while a list is being written; the
    items and rows after it use the new binding."""

    def make(side):
        hookv = build((hook, name, target), side)
        items = [1, 2.5, hookv, 3, -1e-12, np.float32(0.5), "s"]
        if shape == "list":
            return (items,), {}
        if shape == "array_rows":
            return ([hookv, np.array([1.5, 2.0]), np.arange(3)],), {}
        if shape == "rows":
            rows = [[1.5], [hookv, 2.5], np.array([0.25, 1.0]), [7], np.eye(2)]
            return (rows, [1.5, 2]) if member == "format_rotation_matrix" else (rows,), {}
        if shape == "vector":
            return (items, [0.5, 1]), {}
        if shape == "axis_angle":
            return ([1.0, hookv], 0.5, 1.5, [2.0]), {}
        return (), {"axis_angle": ([0.0, hookv, 1.0], 0.5, 45.0), "translation": [1.0, 2], "format_type": "type6"}

    got, expected = both(member, make)
    assert got == expected


class RebindingIndent(Hostile):
    """An indent whose text, the first time it is placed, rebinds a name of
    its side's module; it is placed once per line or matrix row."""

    def __init__(self, side, name, target):
        self.side, self.name, self.target, self.placed = side, name, target, 0

    def __rmul__(self, other):
        return self

    def __add__(self, other):
        return self

    def __format__(self, format_spec):
        self.placed += 1
        if self.placed == 1:
            bind(self.side, self.name, TARGETS[self.target](self.side))
        return ">"


@pytest.mark.parametrize("target", ["override", "bare_class", "none", "swapped_numpy", "builtin_numpy", "delete"])
@pytest.mark.parametrize("name", ["np", "YAMLFormatter"])
@pytest.mark.parametrize(
    "member, data",
    [
        ("format_matrix", (np.array([[1.5, 2.0], [0.25, -1e-12], [3.0, 4.0]]),)),
        ("format_matrix", ([[1.5, 2], (0.25, True), np.array([1, 2], dtype=np.int8)],)),
        ("format_rotation_matrix", (np.eye(3), np.array([0.5, 1.0]))),
        ("format_homogeneous_matrix", (np.eye(4, dtype=np.float32),)),
        ("format_quaternion", (np.array([0.0, 0.5]), [1.5, 2])),
        ("format_axis_angle", (np.array([0.0, 1.0]), np.float64(0.5), 2, [1.5])),
    ],
    ids=["array", "rows", "rotation", "homogeneous", "quaternion", "axis_angle"],
)
def test_rebinding_from_the_indent_text(member, data, name, target):
    """Rows of an array and lines of a block after the first placed indent see
    the new binding."""

    def make(side):
        indent = RebindingIndent(side, name, target)
        if member == "format_matrix":
            return (*data, 6, 15, indent), {}
        return (*data, False, 6, 15, indent), {}

    got, expected = both(member, make)
    assert got == expected


@pytest.mark.parametrize("what", ["class_format_value", "numpy_floating"])
@pytest.mark.parametrize("member", ["format_list", "format_matrix", "format_quaternion", "format_extrinsic_yaml"])
def test_class_and_numpy_attributes_replaced_mid_call(member, what):
    def make(side):
        hookv = PatchesClass(side, what)
        vector = [1.5, hookv, 2.5, 3, np.float64(0.125)]
        if member == "format_list":
            return (vector,), {}
        if member == "format_matrix":
            return ([vector, [0.5], np.array([4.5, 1.0])],), {}
        if member == "format_quaternion":
            return (vector, [0.75]), {}
        return (), {"quaternion": vector, "translation": np.array([0.75]), "format_type": "type2"}

    got, expected = both(member, make)
    assert got == expected


@pytest.mark.parametrize("target", ["override", "bare_class", "none", "int", "empty_module", "delete"])
@pytest.mark.parametrize("member", MEMBERS)
def test_class_name_bound_to_strange_objects(member, target):
    args = {
        "format_value": (1.5,),
        "format_list": ([1.5, 2],),
        "format_matrix": ([[1.5, 2]],),
        "format_rotation_matrix": (R, T),
        "format_quaternion": (Q, T),
        "format_standard_euler": (T, T),
        "format_ostrel_euler": (T, T),
        "format_homogeneous_matrix": (H,),
        "format_axis_angle": (*AXIS, T),
        "format_extrinsic_yaml": (None, Q, None, None, None, None, T, "type2"),
    }[member]

    def make(side):
        bind(side, "YAMLFormatter", TARGETS[target](side))
        return args, {}

    got, expected = both(member, make)
    assert got == expected


@pytest.mark.parametrize("target", ["none", "int", "empty_module", "bare_class", "swapped_numpy", "builtin_numpy"])
@pytest.mark.parametrize("member", MEMBERS)
def test_numpy_name_bound_to_strange_objects(member, target):
    args = {
        "format_value": (np.float32(1.5),),
        "format_list": (np.array([1.5, 2]),),
        "format_matrix": ((np.array([1, 2]), [1.5, True]),),
        "format_rotation_matrix": (R, (1, 2.5)),
        "format_quaternion": (Q, [T]),
        "format_standard_euler": ((1.5, 2), T),
        "format_ostrel_euler": (T, T),
        "format_homogeneous_matrix": (H,),
        "format_axis_angle": (*AXIS, T),
        "format_extrinsic_yaml": (R, None, None, None, None, None, T),
    }[member]

    def make(side):
        bind(side, "np", TARGETS[target](side))
        return args, {}

    got, expected = both(member, make)
    assert got == expected


# ---------------------------------------------------------------------------
# The order in which a block line runs caller code: its indent, then its value.


def _recording_indent(log, fail):
    class Placed(Hostile):
        def __format__(self, format_spec):
            log.append("indent")
            if fail:
                raise Boom("indent placed")
            return "|"

    class Indent(Hostile):
        def __rmul__(self, other):
            return Placed()

        def __add__(self, other):
            return 0

    return Indent()


class Logged(Hostile):
    def __init__(self, log, fail):
        self.log, self.fail = log, fail

    def __str__(self):
        self.log.append("value")
        if self.fail:
            raise Boom("value written")
        return "v"


BLOCK_ARGS = {
    "format_rotation_matrix": lambda v: ([[v]], [v]),
    "format_quaternion": lambda v: ([v], [v]),
    "format_standard_euler": lambda v: ([v], [v]),
    "format_ostrel_euler": lambda v: ([v], [v]),
    "format_homogeneous_matrix": lambda v: ([[v], [v]],),
    "format_axis_angle": lambda v: ([v], v, v, [v]),
}


def _indent_order(member, fail):
    results = []
    for side in ("module", "plain"):
        log = []
        data = BLOCK_ARGS[member](Logged(log, fail))
        with names_restored():
            results.append((outcome(SIDES[side][member], *data, False, 6, 15, _recording_indent(log, fail)), log))
    return results


@pytest.mark.parametrize("member", sorted(BLOCK_ARGS))
def test_block_line_places_its_indent_before_writing_its_value(member):
    """A line such as indent + "translation: " + list text is built as an
    f-string builds it: the indent's text first, then the value's."""
    (got, got_log), (expected, expected_log) = _indent_order(member, fail=False)
    assert got == expected
    assert got_log == expected_log


@pytest.mark.parametrize("member", ["format_quaternion", "format_standard_euler", "format_ostrel_euler"])
def test_block_line_indent_error_comes_before_value_error(member):
    (got, _), (expected, _) = _indent_order(member, fail=True)
    assert expected == ("raise", Boom, "indent placed")
    assert got == expected



# ---------------------------------------------------------------------------
# Members removed or the class collected while a call runs: in a child
# process, so that a crash shows as a failed test.

CHILD_SCENARIOS = {
    # A list item's text removes format_list from the class while the matrix
    # is being written; nothing else refers to the removed method.
    "method_removed_during_matrix": """
        fm = mod.YAMLFormatter.format_matrix
        class S:
            def __str__(self):
                del mod.YAMLFormatter.format_list
                return "s"
        result = outcome(fm, [[S(), 1, 2.5], [3]])
    """,
    "method_removed_during_block": """
        fq = mod.YAMLFormatter.format_quaternion
        class S:
            def __str__(self):
                del mod.YAMLFormatter.format_list
                return "s"
        result = outcome(fq, [S(), 1.0], [1, 2])
    """,
    "matrix_method_removed_during_block": """
        fr = mod.YAMLFormatter.format_rotation_matrix
        class S:
            def __str__(self):
                del mod.YAMLFormatter.format_matrix
                return "s"
        result = outcome(fr, [[S()], [1]], [1])
    """,
    "value_method_removed_during_type_test": """
        fl = mod.YAMLFormatter.format_list
        class V:
            @property
            def __class__(self):
                if "format_value" in vars(mod.YAMLFormatter):
                    del mod.YAMLFormatter.format_value
                return V
            def __str__(self):
                return "v"
        result = outcome(fl, [V(), 1.5])
    """,
    # The class itself is dropped and collected while its members run.
    "class_collected_during_matrix": """
        fm = mod.YAMLFormatter.format_matrix
        class S:
            def __str__(self):
                mod.YAMLFormatter = None
                gc.collect()
                return "s"
        result = outcome(fm, [[S(), 1, 2.5], [3]])
    """,
    "class_collected_during_list": """
        fl = mod.YAMLFormatter.format_list
        class S:
            def __str__(self):
                mod.YAMLFormatter = None
                gc.collect()
                return "s"
        result = outcome(fl, [S(), 1, 2.5])
    """,
}


@pytest.mark.parametrize("scenario", sorted(CHILD_SCENARIOS))
def test_isolated_scenario(scenario):
    assert_same_in_child(CHILD_SCENARIOS[scenario])
