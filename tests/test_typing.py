"""The type stub as a caller's type checker meets it: mypy --strict on a realistic
caller and on wrong calls, the installed stub's place, and stubtest against the module."""

import ast
import importlib.metadata
import importlib.util
import os
import re
import subprocess
import sys
import typing
from pathlib import Path

import pytest

import Kestrava1

# The spellings format_extrinsic_yaml selects a block by.
FORMAT_TYPES = [
    "type1", "type2", "type3", "type4", "type5", "type6",
    "rotation_matrix", "quaternion", "standard_euler", "ostrel_euler", "homogeneous_matrix", "axis_angle",
]

# A calibration script as a user writes it: arrays, lists, tuples, generators,
# NumPy scalars, None for absent data, positional and keyword arguments.
CALLER = """\
import math
from collections.abc import Iterator

import numpy as np
import numpy.typing as npt

from Kestrava1 import YAMLFormatter, format_extrinsic_yaml

rotation: npt.NDArray[np.float64] = np.eye(3)
rows = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]
int_rows = ((1, 0, 0), (0, 1, 0), (0, 0, 1))
translation = np.array([0.12, -0.08, -0.25])
translation_list = [0.12, -0.08, -0.25]
translation_tuple = (0.12, -0.08, -0.25)
quaternion = (0.0, 0.0, 0.0, 1.0)
euler = np.degrees(np.array([0.0, -0.5, 3.1]))
homogeneous = np.eye(4)
homogeneous[:3, 3] = translation
axis = np.array([0.0, 0.0, 1.0])
angle = np.linalg.norm(axis * 0.5)
missing: npt.NDArray[np.float64] | None = None


def row_stream() -> Iterator[list[float]]:
    yield from rows


f = YAMLFormatter
texts: list[str] = [
    f.format_value(1.5),
    f.format_value(np.float32(2.0), 3, 8),
    f.format_value("text", precision=2, width=0),
    f.format_list([1, 2.5, np.int64(3)]),
    f.format_list(range(3), 4),
    f.format_list((v * 2 for v in translation_list), precision=3),
    f.format_list(translation),
    f.format_matrix(rotation),
    f.format_matrix(rows, 6, 15, 4),
    f.format_matrix(int_rows, indent=0),
    f.format_matrix([translation, translation_list, translation_tuple]),
    f.format_matrix(row_stream()),
    f.format_rotation_matrix(rotation, translation),
    f.format_rotation_matrix(rows, translation_list, False, 6, 15, 2),
    f.format_rotation_matrix(rotation_matrix=int_rows, translation=translation_tuple, add_comment=0),
    f.format_quaternion(quaternion, translation_tuple, add_comment="yes"),
    f.format_quaternion(np.array(quaternion), translation),
    f.format_standard_euler(euler, translation, indent=4),
    f.format_standard_euler([0.0, -88.5, 180.0], [0, 0, 0]),
    f.format_ostrel_euler(euler=(0, 0, 90), translation=translation, add_comment=None),
    f.format_homogeneous_matrix(homogeneous),
    f.format_homogeneous_matrix(homogeneous.tolist(), add_comment=[]),
    f.format_axis_angle(axis, angle, np.degrees(angle), translation),
    f.format_axis_angle([0, 0, 1], 0.5, math.degrees(0.5), (0.1, 0.2, 0.3)),
    f.format_axis_angle(axis=axis, angle_rad=1, angle_deg=np.float32(57.3), translation=translation_list),
    YAMLFormatter().format_value(3.0),
    format_extrinsic_yaml(rotation, None, None, None, None, None, translation),
    format_extrinsic_yaml(rows, None, None, None, None, None, translation_tuple, "type1", True, 6, 15, 2),
    format_extrinsic_yaml(rotation_matrix=missing, quaternion=quaternion, translation=translation,
                          format_type="quaternion", add_comment=False, precision=4, width=10, indent=0),
    format_extrinsic_yaml(axis_angle=([0, 0, 1], 0.5, 28.6), translation=translation, format_type="type6"),
]
calibration = dict(rotation_matrix=rotation, quaternion=quaternion, standard_euler=euler,
                   ostrel_euler=[0.0, 1.0, 2.0], homogeneous_matrix=homogeneous)
""" + "".join(
    f"""texts.append(format_extrinsic_yaml(
    rotation_matrix=rotation, quaternion=quaternion, standard_euler=euler, ostrel_euler=[0.0, 1.0, 2.0],
    homogeneous_matrix=homogeneous, axis_angle=(axis, angle, np.degrees(angle)), translation=translation,
    format_type="{spelling}"))
"""
    for spelling in FORMAT_TYPES
)

# (line of code, mypy error code it must draw): each line draws exactly one error.
WRONG_CALLS = [
    ('format_extrinsic_yaml(rotation_matrix=np.eye(3), translation=np.zeros(3), format_type="type7")', "arg-type"),
    ('format_extrinsic_yaml(format_type="Type1")', "arg-type"),
    ('format_extrinsic_yaml(format_type="rotation matrix")', "arg-type"),
    ('format_extrinsic_yaml(format_type="quaternion_xyzw")', "arg-type"),
    # a str from elsewhere is narrowed to the spellings (a comparison or typing.cast) first
    ("format_extrinsic_yaml(format_type=str(1))", "arg-type"),
    ('YAMLFormatter.format_value(1, precision="x")', "arg-type"),
    ("YAMLFormatter.format_value(1, precison=3)", "call-arg"),
    ("YAMLFormatter.format_list(0.5)", "arg-type"),
    ("YAMLFormatter.format_matrix(1.0)", "arg-type"),
    ("YAMLFormatter.format_axis_angle(np.zeros(3), 0.5)", "call-arg"),
    ('YAMLFormatter.format_axis_angle(np.zeros(3), "0.5", 28.6, np.zeros(3))', "arg-type"),
    ('format_extrinsic_yaml(axis_angle=(np.zeros(3), 0.5), format_type="type6")', "arg-type"),
    ("format_extrinsic_yaml(translation=0.25)", "arg-type"),
    ("n: int = format_extrinsic_yaml()", "assignment"),
]
WRONG_HEAD = "import numpy as np\n\nfrom Kestrava1 import YAMLFormatter, format_extrinsic_yaml\n\n"

# The README's example of a format_type read from a configuration file.
README = Path(__file__).resolve().parents[1] / "README.md"
CONFIG_EXAMPLE = next(block for block in re.findall(r"^```python\n(.*?)^```", README.read_text(encoding="utf-8"), re.M | re.S)
                      if "def format_type_of" in block)


def clean_env():
    # the installed stub package is found in site-packages, as a user's mypy finds it
    return {k: v for k, v in os.environ.items() if k != "MYPYPATH"}


@pytest.fixture(scope="module")
def mypy_output(tmp_path_factory):
    """mypy --strict over the callers, in one run (it reads NumPy's stubs once)."""
    where = tmp_path_factory.mktemp("mypy")
    (where / "caller.py").write_text(CALLER, encoding="utf-8")
    (where / "readme_config.py").write_text(CONFIG_EXAMPLE, encoding="utf-8")
    (where / "wrong.py").write_text(WRONG_HEAD + "".join(line + "\n" for line, _ in WRONG_CALLS),
                                    encoding="utf-8")
    proc = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "caller.py", "readme_config.py", "wrong.py"],
        cwd=where, capture_output=True, text=True, env=clean_env(),
    )
    return proc.stdout + proc.stderr


def test_mypy_accepts_realistic_caller(mypy_output):
    assert "caller.py" not in mypy_output, mypy_output
    assert re.search(r"^Found \d+ errors? in 1 file \(checked 3 source files\)$", mypy_output, re.M), mypy_output


def test_readme_config_example_type_checks_and_lists_the_spellings(mypy_output):
    # format_type from a configuration file: checked against the twelve spellings, then cast
    assert "readme_config.py" not in mypy_output, mypy_output
    namespace: dict = {}
    exec(compile(CONFIG_EXAMPLE.split('format_type_of("Quaternion")')[0], str(README), "exec"), namespace)
    assert list(typing.get_args(namespace["FormatType"])) == FORMAT_TYPES


def test_mypy_rejects_each_wrong_call(mypy_output):
    first_line = WRONG_HEAD.count("\n") + 1
    for offset, (code, err) in enumerate(WRONG_CALLS):
        pattern = rf"^wrong\.py:{first_line + offset}: error: .*\[{err}\]$"
        assert len(re.findall(pattern, mypy_output, re.M)) == 1, (code, mypy_output)
    assert f"Found {len(WRONG_CALLS)} errors in 1 file" in mypy_output, mypy_output


def test_realistic_caller_runs():
    # every call the stub accepts above is one the module accepts
    namespace: dict = {}
    exec(compile(CALLER, "caller.py", "exec"), namespace)
    assert len(namespace["texts"]) == 30 + len(FORMAT_TYPES)
    assert all(isinstance(text, str) and text for text in namespace["texts"])


def installed_stubs():
    return [f for f in importlib.metadata.files("Kestrava1") if f.suffix == ".pyi"]


def test_stub_installed_once_as_stub_package():
    assert [str(f) for f in installed_stubs()] == ["Kestrava1-stubs/__init__.pyi"]


def test_stub_format_types_are_the_module_spellings():
    path = installed_stubs()[0].locate()
    spec = importlib.util.spec_from_loader("Kestrava1_stub", importlib.machinery.SourceFileLoader("Kestrava1_stub", str(path)))
    stub = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(stub)
    assert list(typing.get_args(stub._FormatType)) == FORMAT_TYPES


def test_stubtest_finds_no_difference(tmp_path):
    proc = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "Kestrava1"],
        cwd=tmp_path, capture_output=True, text=True, env=clean_env(),
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert "Success: no issues found in 1 module" in proc.stdout


def stub_definitions():
    tree = ast.parse(installed_stubs()[0].locate().read_text(encoding="utf-8"))
    return [node for node in ast.walk(tree) if isinstance(node, (ast.ClassDef, ast.FunctionDef))]


def test_stub_members_have_english_docstrings():
    definitions = stub_definitions()
    assert sorted(node.name for node in definitions) == sorted(
        ["YAMLFormatter", "format_extrinsic_yaml", *(name for name in dir(Kestrava1.YAMLFormatter)
                                                     if name.startswith("format_"))])
    for node in definitions:
        doc = ast.get_docstring(node)
        assert doc and doc.splitlines()[0].isascii(), node.name


# An example in a docstring: "call(...)  ->  'text'" (the arrow may start the next
# line), the text possibly continued on the next lines as further string literals.
EXAMPLE = re.compile(r"^ *(\w+\(.*\))\s+->  ('.*'(?:\n +'.*')*)", re.M)


def test_stub_docstring_examples_hold():
    members = {name: getattr(Kestrava1.YAMLFormatter, name) for name in dir(Kestrava1.YAMLFormatter)}
    members["format_extrinsic_yaml"] = Kestrava1.format_extrinsic_yaml
    examples = [match for node in stub_definitions() for match in EXAMPLE.finditer(ast.get_docstring(node) or "")]
    assert len(examples) == 4
    for call, text in (example.groups() for example in examples):
        assert eval(call, members) == ast.literal_eval(f"({text})"), call
