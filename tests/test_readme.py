"""The README's examples run as written and give what their comments show; its
tables and figures agree with the module and with pyproject.toml."""

import ast
import contextlib
import io
import re
import tomllib
from pathlib import Path

import numpy as np
import pytest

from Kestrava1 import format_extrinsic_yaml
from test_typing import FORMAT_TYPES

ROOT = Path(__file__).resolve().parents[1]
README = ROOT / "README.md"


def section(title):
    text = README.read_text(encoding="utf-8")
    start = text.index(f"\n## {title}\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end != -1 else None]


def python_blocks():
    """(title of its section, code) for every Python example of the README."""
    text = README.read_text(encoding="utf-8")
    blocks, title = [], "introduction"
    for match in re.finditer(r"^## ([^\n]*)$|^```python\n(.*?)^```", text, re.M | re.S):
        if match[1]:
            title = match[1]
        else:
            blocks.append((title, match[2]))
    return blocks


RESULT = re.compile(r"#\s+(?P<error>\w+Error): (?P<message>.*)$|#\s+(?P<repr>['\"\[(].*|array\(.*)$")


def is_print(statement):
    return isinstance(statement, ast.Expr) and isinstance(statement.value, ast.Call) \
        and getattr(statement.value.func, "id", None) == "print"


def run(code, namespace):
    """Runs an example statement by statement. An expression whose line ends in a
    comment of a repr (`# '[0.5]'`) or an error (`# ValueError: text`) must give
    it; a print followed by comment lines (`#   text`) must print them."""
    lines = code.splitlines()
    statements = ast.parse(code).body
    for n, statement in enumerate(statements):
        last = lines[statement.end_lineno - 1]
        tail = last[statement.end_col_offset:]
        result = RESULT.search(tail) if isinstance(statement, ast.Expr) else None
        source = compile(ast.Module([statement], []), str(README), "exec")
        if result and result["error"]:
            with pytest.raises(Exception) as raised:
                exec(source, namespace)
            assert (type(raised.value).__name__, str(raised.value)) == (result["error"], result["message"])
            continue
        if result:
            value = eval(compile(ast.Expression(statement.value), str(README), "eval"), namespace)
            assert repr(value) == result["repr"].strip(), ast.unparse(statement)
            continue
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            exec(source, namespace)
        following = statements[n + 1].lineno - 1 if n + 1 < len(statements) else len(lines)
        shown = [line[2:] if line.startswith("# ") else "" for line in lines[statement.end_lineno:following]
                 if line.startswith("#")]
        if is_print(statement):
            assert shown, ast.unparse(statement)
            assert printed.getvalue() == "".join(line + "\n" for line in shown), ast.unparse(statement)
    return namespace


@pytest.mark.parametrize("title, code", python_blocks(), ids=[f"{i}-{t}" for i, (t, _) in enumerate(python_blocks())])
def test_example_runs_as_written(title, code, tmp_path, monkeypatch):
    if "scipy" in code:
        pytest.importorskip("scipy")
    monkeypatch.chdir(tmp_path)
    run(code, {"__name__": "readme_example"})


def test_several_representations_example(tmp_path, monkeypatch):
    part = section("Several representations in one file")
    code = re.search(r"```python\n(.*?)```", part, re.S).group(1)
    shown = re.search(r"```yaml\n(.*?)```", part, re.S).group(1)
    monkeypatch.chdir(tmp_path)
    run(code, {"__name__": "readme_example"})
    written = (tmp_path / "calibration.yaml").read_text(encoding="utf-8")
    assert written.startswith(shown)
    assert written.count("\n\n") == 2  # three blocks under their own keys


def elementary(axis, degrees):
    c, s = np.cos(np.radians(degrees)), np.sin(np.radians(degrees))
    i, j = [(1, 2), (2, 0), (0, 1)][axis]
    m = np.eye(3)
    m[i, i], m[i, j], m[j, i], m[j, j] = c, -s, s, c
    return m


def test_opencv_scipy_conversions_follow_the_conventions(tmp_path, monkeypatch):
    """The SciPy values the example passes are what the Conventions table asks for."""
    pytest.importorskip("scipy")
    code = next(code for title, code in python_blocks()
                if title == "Coming from OpenCV and SciPy" and "Rotation.from_rotvec" in code)
    monkeypatch.chdir(tmp_path)
    ns = run(code, {"__name__": "readme_example"})
    R, c = ns["R"], ns["calibration"]
    roll, pitch, yaw = c["standard_euler"]
    assert np.allclose(elementary(2, yaw) @ elementary(1, pitch) @ elementary(0, roll), R, atol=1e-12)
    x, y, z, w = c["quaternion"]
    assert np.isclose(np.linalg.norm([x, y, z, w]), 1.0)
    assert np.allclose(R[2, 1] - R[1, 2], 4 * w * x) and np.allclose(R[0, 2] - R[2, 0], 4 * w * y)
    assert np.allclose(R[1, 0] - R[0, 1], 4 * w * z)
    axis, angle_rad, angle_deg = c["axis_angle"]
    k = np.cross(np.eye(3), axis)  # k @ v is axis x v
    rodrigues = np.eye(3) + np.sin(angle_rad) * k + (1 - np.cos(angle_rad)) * k @ k
    assert np.allclose(rodrigues, R) and np.isclose(np.degrees(angle_rad), angle_deg)
    assert np.array_equal(c["homogeneous_matrix"][:3, 3], ns["tvec"][:, 0])


def test_spellings_are_the_module_s():
    listed = re.findall(r'`"(\w+)"`', section("Format types").split("- `format_type` takes", 1)[1].split("\n- ", 1)[0])
    assert listed == ["type1", "type6", *FORMAT_TYPES[6:]]
    rows = re.findall(r'^\| `"(type\d)"` \| `"(\w+)"` \|', section("Format types"), re.M)
    assert [spelling for row in rows for spelling in row] == [s for pair in zip(FORMAT_TYPES[:6], FORMAT_TYPES[6:]) for s in pair]


# The calls that give the README's messages, one per row of its table, in order.
MESSAGE_CALLS = [
    dict(format_type="Type1"),
    dict(format_type="rotation_matrix", rotation_matrix=np.eye(3)),
    dict(format_type="type5"),
]


def test_messages_are_the_module_s():
    rows = re.findall(r"^  \| `([^`]*)` \| ([^|]*) \|", section("Format types"), re.M)
    got = []
    for call in MESSAGE_CALLS:
        with pytest.raises(ValueError) as raised:
            format_extrinsic_yaml(**call)
        got.append(str(raised.value))
    assert [message for message, _ in rows] == got
    # the English names what the message names
    names = re.compile(r"[A-Za-z]\w*", re.ASCII)
    for message, english in rows:
        assert set(names.findall(message)) <= set(names.findall(english)), (message, english)


def test_numpy_pin_keeps_the_declared_minimum():
    declared = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))["project"]["dependencies"]
    pin = re.search(r"pip install '(numpy>=([\d.]+),<([\d.]+))' ", section("Use it in your project"))
    assert f"numpy>={pin[2]}" in declared
    # 2.2.6, the newest NumPy with a wheel for glibc 2.17 (tools/read_back), is inside the pin
    assert tuple(map(int, pin[2].split("."))) <= (2, 2, 6) < tuple(map(int, pin[3].split(".")))


def test_sections_keep_the_user_s_order():
    titles = re.findall(r"^## (.*)$", README.read_text(encoding="utf-8"), re.M)
    assert titles == ["Use it in your project", "Several representations in one file", "Output", "Format types",
                      "Conventions", "Coming from OpenCV and SciPy", "Reading the text back", "The two commands"]
