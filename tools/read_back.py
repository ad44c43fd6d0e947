"""How YAML readers take Kestrava1's text back: run by tools/read_back, which
sets up the readers. Prints one table row per kind of number text (in a list,
and as a mapping value where a reader reads that otherwise), then whether each
reader loads a whole calibration file of six blocks under each first line, then
the shapes of what OpenCV's calibration functions return, then which NumPy pip
takes for CPython 3.13 on a glibc 2.17 host.

    build/read-back/bin/python tools/read_back.py YAML_CPP_READER
"""

import math
import re
import subprocess
import sys
import tempfile
import warnings
from pathlib import Path

import cv2
import numpy as np
import ruamel.yaml
import yaml
from ruamel.yaml import YAML
from scipy.spatial.transform import Rotation

from Kestrava1 import YAMLFormatter, format_extrinsic_yaml

HEADER = "%YAML 1.2\n---\n"
ROOT = Path(__file__).resolve().parents[1]

# The Python readers: name -> load(text)
PYTHON_READERS = {
    "PyYAML": yaml.safe_load,
    "ruamel.yaml safe": lambda text: YAML(typ="safe", pure=True).load(text),
    "ruamel.yaml rt": lambda text: YAML(typ="rt").load(text),
}

# (value, precision): one of each kind of number text the module writes
PROBES = [
    (0.5, 6), (-0.026177, 6), (2.0, 6), (-0.0, 6), (-0.4, 0), (7, 6), (True, 6), (2.0**31, 6),
    (1e20, 6), (1e-12, 6), (5e-324, 6), (1e-12, 0), (math.nan, 6), (math.inf, 6), (-math.inf, 6),
]


def exact(text):
    """The number the text means, or None for nan and inf (no number compares equal)."""
    try:
        return int(text)
    except ValueError:
        value = float(text)
        return None if math.isnan(value) or math.isinf(value) else value


def python_cell(value, text):
    kind = next(k.__name__ for k in (bool, float, int, str, object) if isinstance(value, k))
    shown = f"{kind} {value!r}" if len(repr(value)) < 24 else f"{kind}"
    if kind != "str" and exact(text) is not None and value != exact(text):
        shown += " (wrong)"
    return shown


def read_python(load, doc):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return load(doc)


def read_opencv(path):
    storage = cv2.FileStorage(str(path), cv2.FILE_STORAGE_READ)
    if not storage.isOpened():
        raise RuntimeError("not opened")
    return storage


def opencv_cell(node, text):
    if node.isInt() or node.isReal():
        value = node.real()
        shown = f"{'int' if node.isInt() else 'real'} {value:.17g}"
        if exact(text) is not None and value != exact(text):
            shown += " (wrong)"
        return shown
    if node.isString():
        return f"string {node.string()!r}"
    if node.isSeq():
        return f"sequence of {node.size()}: [{', '.join(opencv_cell(node.at(i), text) for i in range(node.size()))}]"
    return f"type {node.type()}"


def read_yaml_cpp(reader, path):
    proc = subprocess.run([reader, str(path)], capture_output=True, text=True)
    if proc.returncode:
        raise RuntimeError(proc.stdout.strip())
    return {line.split("\t")[0]: line.split("\t")[1:] for line in proc.stdout.splitlines()}


def yaml_cpp_cell(row, text):
    as_double, as_long, as_int = row[:3]
    marks = []
    for name, got in (("double", as_double), ("long long", as_long), ("int", as_int)):
        ok = got != "error" and (exact(text) is None or float(got) == float(exact(text)))
        marks.append(f"{name} {'ok' if ok else 'throws' if got == 'error' else 'wrong'}")
    if as_double != "error" and float(as_double) == 0:
        marks[0] += f" ({as_double})"  # the sign of a zero
    return ", ".join(marks)


def both(in_list, as_value):
    """One cell for a probe read in a list and as a mapping value."""
    return in_list if in_list == as_value else f"in a list {in_list}; as a value {as_value}"


def probe_table(reader, tmp):
    texts = [YAMLFormatter.format_list([v], p)[1:-1] for v, p in PROBES]
    # each probe twice: as the item of a flow list, and as a mapping value (axis_angle's angles)
    doc = HEADER + "".join(f"p{i}: [{t}]\nm{i}: {t}\n" for i, t in enumerate(texts))
    path = tmp / "probes.yaml"
    path.write_text(doc, encoding="utf-8")
    python = {name: read_python(load, doc) for name, load in PYTHON_READERS.items()}
    storage = read_opencv(path)
    cpp = read_yaml_cpp(reader, path)
    print("| written (value, precision) | " + " | ".join(PYTHON_READERS) + " | OpenCV FileStorage | yaml-cpp as<...> |")
    print("|---|---|---|---|---|---|")
    for i, ((v, p), text) in enumerate(zip(PROBES, texts)):
        cells = [both(python_cell(tree[f"p{i}"][0], text), python_cell(tree[f"m{i}"], text)) for tree in python.values()]
        cells.append(both(opencv_cell(storage.getNode(f"p{i}").at(0), text), opencv_cell(storage.getNode(f"m{i}"), text)))
        cells.append(both(yaml_cpp_cell(cpp[f"/p{i}/0"], text), yaml_cpp_cell(cpp[f"/m{i}"], text)))
        print(f"| `{text}` ({v!r}, {p}) | " + " | ".join(cells) + " |")


def calibration_file():
    """Six blocks under parent keys, as a caller writes a calibration file."""
    rotation = np.array([[0.0, -1.0, 0.0], [0.0, 0.0, -1.0], [1.0, 0.0, 0.0]])
    homogeneous = np.eye(4)
    homogeneous[:3, :3] = rotation
    homogeneous[:3, 3] = [0.12, -0.08, -0.25]
    data = dict(rotation_matrix=rotation, quaternion=[0.5, -0.5, 0.5, 0.5], standard_euler=[-90.0, 0.0, -90.0],
                ostrel_euler=[-90.0, 0.0, -90.0], homogeneous_matrix=homogeneous,
                axis_angle=([0.57735, -0.57735, 0.57735], 2.094395, 120.0), translation=[0.12, -0.08, -0.25])
    blocks = [f"lidar_to_camera_type{n}:\n" + format_extrinsic_yaml(format_type=f"type{n}", **data) for n in range(1, 7)]
    return "\n\n".join(blocks) + "\n"


def numbers_of(tree):
    """The numbers of a loaded file, depth first, in file order."""
    if isinstance(tree, dict):
        return [n for value in tree.values() for n in numbers_of(value)]
    if isinstance(tree, list):
        return [n for value in tree for n in numbers_of(value)]
    return [] if tree is None else [float(tree)]


def opencv_file_numbers(path):
    storage = read_opencv(path)  # its nodes live as long as it does
    return opencv_numbers(storage.root())


def opencv_numbers(node):
    if node.isMap():
        return [n for key in node.keys() for n in opencv_numbers(node.getNode(key))]
    if node.isSeq():
        return [n for i in range(node.size()) for n in opencv_numbers(node.at(i))]
    return [] if node.isNone() else [node.real()]


def opencv_header(tmp):
    """The first lines of a file OpenCV's FileStorage writes."""
    path = tmp / "written.yaml"
    storage = cv2.FileStorage(str(path), cv2.FILE_STORAGE_WRITE)
    storage.write("a", 1.0)
    storage.release()
    return "".join(path.read_text(encoding="utf-8").splitlines(keepends=True)[:2])


def file_checks(reader, tmp):
    written = opencv_header(tmp)
    headers = {"none": "", "`%YAML 1.2` + `---`": HEADER, "`%YAML:1.0` + `---`": "%YAML:1.0\n---\n"}
    print(f"\nOpenCV {cv2.__version__} writes its files with the first lines {written!r}")
    files = [("a file of six blocks", calibration_file()),
             ("a block whose matrix has no rows", "empty:\n" + format_extrinsic_yaml(rotation_matrix=[], translation=[0.1, 0.2, 0.3]) + "\n")]
    for what, body in files:
        want = numbers_of(yaml.safe_load(body))
        print(f"\n{what} ({len(want)} numbers), by its first lines:")
        for header_name, header in headers.items():
            path = tmp / "calibration.yaml"
            path.write_text(header + body, encoding="utf-8")
            readers = {name: (lambda load=load: numbers_of(read_python(load, header + body)))
                       for name, load in PYTHON_READERS.items()}
            readers["OpenCV"] = lambda: opencv_file_numbers(path)
            readers["yaml-cpp"] = lambda: [float(row[0]) for row in read_yaml_cpp(reader, path).values() if row != ["null"]]
            results = {}
            for name, read in readers.items():
                try:
                    results[name] = "all numbers" if read() == want else "wrong numbers"
                except Exception as error:  # a reader that refuses the file is a result here
                    results[name] = f"fails ({type(error).__name__})"
            print(f"  {header_name}: " + "; ".join(f"{k}: {v}" for k, v in results.items()))


def opencv_outputs():
    """The shapes and dtypes of what OpenCV's calibration functions return (the
    README's section for users coming from OpenCV), and cv2.Rodrigues against SciPy."""
    rng = np.random.default_rng(1)
    K = np.array([[500.0, 0.0, 320.0], [0.0, 500.0, 240.0], [0.0, 0.0, 1.0]])
    board = np.array([[x * 0.1, y * 0.1, 0.0] for x in range(6) for y in range(5)], np.float32)
    rvec0, tvec0 = np.array([0.1, -0.2, 0.3]), np.array([-0.25, -0.2, 2.0])
    left, _ = cv2.projectPoints(board, rvec0, tvec0, K, None)
    right, _ = cv2.projectPoints(board, rvec0, tvec0 + [-0.1, 0.0, 0.0], K, None)
    _, rvec, tvec = cv2.solvePnP(board, left, K, None)
    stereo = cv2.stereoCalibrate([board], [left.astype(np.float32)], [right.astype(np.float32)], K, np.zeros(5), K,
                                 np.zeros(5), (640, 480), flags=cv2.CALIB_FIX_INTRINSIC)
    motions = [[cv2.Rodrigues(rng.normal(size=(3, 1)))[0], rng.normal(size=(3, 1))] for _ in range(10)]
    hand_eye = cv2.calibrateHandEye(*zip(*motions[:5]), *zip(*motions[5:]))
    shown = lambda a: f"{a.shape} {a.dtype}"  # noqa: E731
    print(f"\nOpenCV {cv2.__version__} returns:")
    print(f"  solvePnP: rvec {shown(rvec)}, tvec {shown(tvec)}")
    print(f"  stereoCalibrate: R {shown(stereo[5])}, T {shown(stereo[6])}")
    print(f"  calibrateHandEye: R {shown(hand_eye[0])}, t {shown(hand_eye[1])}")
    print(f"  Rodrigues: of a float64 rvec {shown(cv2.Rodrigues(rvec)[0])}, of a float32 one "
          f"{shown(cv2.Rodrigues(rvec.astype(np.float32))[0])}; largest difference from SciPy's "
          f"Rotation.from_rotvec(rvec.ravel()).as_matrix(): "
          f"{np.abs(cv2.Rodrigues(rvec)[0] - Rotation.from_rotvec(rvec.ravel()).as_matrix()).max():.1e}")


def numpy_for_glibc_217():
    """The NumPy pip takes for CPython 3.13 on a glibc 2.17 host (manylinux2014),
    against the newest it takes where any manylinux wheel fits, and the project's minimum."""
    declared = re.search(r'dependencies = \["numpy>=([0-9.]+)"\]', (ROOT / "pyproject.toml").read_text(encoding="utf-8"))
    print(f"\nNumPy wheels for CPython 3.13 (`pip download --only-binary=:all:`; the project declares numpy>={declared[1]}):")
    for platform in ("manylinux2014_x86_64", "manylinux_2_28_x86_64", "manylinux2014_aarch64", "manylinux_2_28_aarch64"):
        with tempfile.TemporaryDirectory() as where:
            proc = subprocess.run(
                [sys.executable, "-m", "pip", "download", "-q", "--disable-pip-version-check", "--no-deps",
                 "--only-binary=:all:", "--platform", platform, "--python-version", "3.13", "-d", where, "numpy"],
                capture_output=True, text=True)
            got = [p.name for p in Path(where).glob("*.whl")]
        print(f"  {platform}: {got[0] if got else 'none: ' + proc.stderr.strip().splitlines()[-1]}")


def main():
    reader = sys.argv[1]
    print(f"PyYAML {yaml.__version__}, ruamel.yaml {ruamel.yaml.__version__} (safe: pure; rt: round-trip), "
          f"OpenCV {cv2.__version__}, NumPy {np.__version__}\n")
    with tempfile.TemporaryDirectory() as tmp:
        probe_table(reader, Path(tmp))
        file_checks(reader, Path(tmp))
    opencv_outputs()
    numpy_for_glibc_217()


if __name__ == "__main__":
    main()
