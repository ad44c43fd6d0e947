"""Times the module against the same text rendered in plain Python, and
against the fastest serializers a user could take instead (orjson, msgspec).

Every workload first asserts that both give identical text. Times are medians
of repeated runs (per call), the module's and the other side's timed in
turns; the ratio is the other side's time over the module's (above 1: the
module is faster), the median of the turns', with the lowest and highest
beside it. The peers write another text (JSON) from the same inputs; the
module's target is to be ahead of each by a third. Also prints the module's time over a
bound, the least work that writes the same text (checked against the module's): for the long
list (bench/bound.cpp), and for format_value, a short format_list and each block from plain
lists and from float64 arrays through C functions with the members' parameters
(bench/bound_calls.cpp), timed in turns with the module; and the peak memory for formatting a
long array.

    ./dev bench              (or: python bench/bench.py [--quick])
"""
import argparse
import importlib.util
import math
import os
import platform
import resource
import shutil
import statistics
import subprocess
import sys
import sysconfig
import tempfile
import timeit
from pathlib import Path

import numpy as np

import Kestrava1

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import plain  # noqa: E402


def calls_for(fn, budget):
    """How many calls of fn take about `budget` seconds."""
    fn()
    number = 1
    while True:
        t = timeit.timeit(fn, number=number)
        if t >= budget / 4 or number >= 1 << 22:
            return max(1, int(number * (budget / max(t, 1e-9))))
        number *= 4


def per_call(fn, repeats, budget):
    """Median seconds per call of fn over `repeats` runs of about `budget` seconds each."""
    number = calls_for(fn, budget)
    return statistics.median(timeit.repeat(fn, number=number, repeat=repeats)) / number


def side_by_side(fn_a, fn_b, repeats, budget):
    """Median seconds per call of two functions, timed in alternating runs so
    that both see the same machine; also the per-pair ratios b/a."""
    na, nb = calls_for(fn_a, budget), calls_for(fn_b, budget)
    ta, tb = [], []
    for _ in range(repeats):
        ta.append(timeit.timeit(fn_a, number=na) / na)
        tb.append(timeit.timeit(fn_b, number=nb) / nb)
    ratios = [b / a for a, b in zip(ta, tb)]
    return statistics.median(ta), statistics.median(tb), ratios


def spread(ratios, spec):
    """The lowest and highest of the per-run ratios, as "[lo, hi]"."""
    return f"[{min(ratios):{spec}}, {max(ratios):{spec}}]".rjust(13)


# The peers' time over the module's on the same inputs: the module is to be
# ahead of each by a third.
PEER_TARGET = 1.33


def fmt_time(seconds):
    for unit, scale in (("s", 1), ("ms", 1e-3), ("us", 1e-6), ("ns", 1e-9)):
        if seconds >= scale:
            return f"{seconds / scale:8.2f} {unit}"
    return f"{seconds / 1e-9:8.2f} ns"


def workloads():
    rng = np.random.default_rng(20261214)
    yaw = math.radians(35.0)
    rotation = np.array([[math.cos(yaw), -math.sin(yaw), 0.0], [math.sin(yaw), math.cos(yaw), 0.0],
                         [0.0, 0.0, 1.0]])
    translation = np.array([0.12, -0.034, 1.25])
    homogeneous = np.eye(4)
    homogeneous[:3, :3] = rotation
    homogeneous[:3, 3] = translation
    quaternion = np.array([0.0, 0.0, math.sin(yaw / 2), math.cos(yaw / 2)])
    euler = np.array([0.5, -1.25, 35.0])
    axis_angle = (np.array([0.0, 0.0, 1.0]), yaw, 35.0)
    long_list = rng.standard_normal(100_000) * 10.0
    long_matrix = rng.standard_normal((10_000, 4)) * 10.0
    # Magnitudes whose digits at the default precision the short path cannot
    # scale into 53 bits: each goes to the exact fixed-point digits
    # (digits::fixed_exact), 36x plain; std::to_chars in their place would
    # make it 20x, below the row's target.
    past_short = rng.uniform(1e10, 1e12, 1000) * rng.choice([-1.0, 1.0], 1000)
    matrix3 = rotation.tolist()
    short_list = [0.12, -0.034, 1.25]

    def calls(side):
        """The workloads as zero-argument calls, written as a caller writes them."""
        fy, fmt = side.format_extrinsic_yaml, side.YAMLFormatter
        fv, fl, fm = fmt.format_value, fmt.format_list, fmt.format_matrix
        return [
            ("format_value float", lambda: fv(1.2345678), 5.0),
            ("format_value int", lambda: fv(42), 5.0),
            ("format_list 3", lambda: fl(short_list), 12.0),
            ("format_matrix 3x3 lists", lambda: fm(matrix3), 12.0),
            ("format_extrinsic_yaml type1",
             lambda: fy(rotation_matrix=rotation, translation=translation, format_type="type1"), 12.0),
            ("format_extrinsic_yaml type2",
             lambda: fy(quaternion=quaternion, translation=translation, format_type="type2"), 12.0),
            # Positional arguments: the binder stores the defaults just before the block reads them.
            ("format_quaternion positional", lambda: fmt.format_quaternion(quaternion, translation), 12.0),
            ("format_extrinsic_yaml type3",
             lambda: fy(standard_euler=euler, translation=translation, format_type="type3"), 12.0),
            ("format_extrinsic_yaml type4",
             lambda: fy(ostrel_euler=euler, translation=translation, format_type="type4"), 12.0),
            ("format_extrinsic_yaml type5", lambda: fy(homogeneous_matrix=homogeneous, format_type="type5"), 12.0),
            ("format_extrinsic_yaml type6",
             lambda: fy(axis_angle=axis_angle, translation=translation, format_type="type6"), 12.0),
            ("format_list 100k float64", lambda: fl(long_list), 12.0),
            ("format_list 1000 past the short path", lambda: fl(past_short), 25.0),
            ("format_matrix 10000x4 float64", lambda: fm(long_matrix), 12.0),
        ]

    rows = [(name, mod, ref, target)
            for (name, mod, target), (_, ref, _) in zip(calls(Kestrava1), calls(plain))]
    data = {"rotation": rotation, "translation": translation, "homogeneous": homogeneous,
            "quaternion": quaternion, "euler": euler, "axis_angle": axis_angle,
            "long_list": long_list, "long_matrix": long_matrix}
    return rows, long_list, data


def random_transform(rng):
    """A rotation, quaternion, axis-angle and translation of random full-precision doubles, as plain lists."""
    q = rng.standard_normal(4)
    q /= np.linalg.norm(q)
    x, y, z, w = q
    rotation = [[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
                [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
                [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]]
    angle = 2 * math.acos(min(1.0, abs(w)))
    axis = (q[:3] / (np.linalg.norm(q[:3]) or 1.0)).tolist()
    # [roll, pitch, yaw] in degrees, R = Rz(yaw) @ Ry(pitch) @ Rx(roll)
    euler = [math.degrees(a) for a in (math.atan2(rotation[2][1], rotation[2][2]), math.asin(-rotation[2][0]),
                                       math.atan2(rotation[1][0], rotation[0][0]))]
    return {"rotation": [[float(v) for v in row] for row in rotation], "quaternion": q.tolist(),
            "euler": [float(a) for a in euler], "axis_angle": (axis, angle, math.degrees(angle)),
            "translation": (rng.standard_normal(3) * 2).tolist()}


def peer_workloads(data):
    """(name, module call, peer call, peer name): the same inputs, to YAML and to JSON."""
    import msgspec
    import orjson

    numpy_json = orjson.OPT_SERIALIZE_NUMPY
    encode = msgspec.json.encode
    fy, fmt = Kestrava1.format_extrinsic_yaml, Kestrava1.YAMLFormatter
    rot, t, h = data["rotation"], data["translation"], data["homogeneous"]
    q, e, (axis, rad, deg) = data["quaternion"], data["euler"], data["axis_angle"]
    long_list, long_matrix = data["long_list"], data["long_matrix"]
    as_list = long_list.tolist()
    # What a calibration tool passes most: plain lists of full-precision doubles, by keyword.
    lists = random_transform(np.random.default_rng(20261215))
    rot_l, q_l, (axis_l, rad_l, deg_l), t_l = (lists[k] for k in ("rotation", "quaternion", "axis_angle",
                                                                    "translation"))
    type1 = {"rotation_matrix": rot_l, "translation": t_l}
    type2 = {"quaternion_xyzw": q_l, "translation": t_l}
    type6 = {"axis_angle": {"axis": axis_l, "angle_rad": rad_l, "angle_deg": deg_l}, "translation": t_l}

    def orjson_of(obj):
        return lambda: orjson.dumps(obj, option=numpy_json)

    def type1_lists():
        return fy(rotation_matrix=rot_l, translation=t_l, format_type="type1")

    def type2_lists():
        return fy(quaternion=q_l, translation=t_l, format_type="type2")

    def type6_lists():
        return fy(axis_angle=(axis_l, rad_l, deg_l), translation=t_l, format_type="type6")

    return [
        ("type1 from plain lists", type1_lists, lambda: orjson.dumps(type1), "orjson"),
        ("type1 from plain lists", type1_lists, lambda: encode(type1), "msgspec"),
        ("type2 from plain lists", type2_lists, lambda: orjson.dumps(type2), "orjson"),
        ("type2 from plain lists", type2_lists, lambda: encode(type2), "msgspec"),
        ("type6 from plain lists", type6_lists, lambda: orjson.dumps(type6), "orjson"),
        ("type6 from plain lists", type6_lists, lambda: encode(type6), "msgspec"),
        ("type1 rotation + translation", lambda: fy(rotation_matrix=rot, translation=t, format_type="type1"),
         orjson_of({"rotation_matrix": rot, "translation": t}), "orjson"),
        ("type2 quaternion + translation", lambda: fy(quaternion=q, translation=t, format_type="type2"),
         orjson_of({"quaternion_xyzw": q, "translation": t}), "orjson"),
        ("type3 standard euler + translation", lambda: fy(standard_euler=e, translation=t, format_type="type3"),
         orjson_of({"standard_euler_rpy": e, "translation": t}), "orjson"),
        ("type4 ostrel euler + translation", lambda: fy(ostrel_euler=e, translation=t, format_type="type4"),
         orjson_of({"ostrel_euler_rpy": e, "translation": t}), "orjson"),
        ("type5 homogeneous matrix", lambda: fy(homogeneous_matrix=h, format_type="type5"),
         orjson_of({"homogeneous_matrix_4x4": h}), "orjson"),
        ("type6 axis-angle + translation",
         lambda: fy(axis_angle=(axis, rad, deg), translation=t, format_type="type6"),
         orjson_of({"axis_angle": {"axis": axis, "angle_rad": rad, "angle_deg": deg}, "translation": t}),
         "orjson"),
        ("100k float64 array to one line", lambda: fmt.format_list(long_list), orjson_of(long_list), "orjson"),
        ("100k floats, msgspec on tolist()", lambda: fmt.format_list(long_list),
         lambda: msgspec.json.encode(as_list), "msgspec"),
        ("10k x 4 float64 matrix", lambda: fmt.format_matrix(long_matrix), orjson_of(long_matrix), "orjson"),
    ]


# The module's time over the bound's, at most.
BOUND_TARGET = 1.25


def bound_compiler():
    """(the C++ compiler for the bounds, None) or (None, why there is none): the bounds are built for
    this machine against the running interpreter's headers, and NumPy's for the arrays."""
    compiler = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    if not compiler:
        return None, "no C++ compiler"
    target = subprocess.run([compiler, "-dumpmachine"], capture_output=True, text=True).stdout.split("-")[0]
    if target != platform.machine():
        return None, f"{compiler} builds for {target}, the interpreter runs on {platform.machine()}"
    include = Path(sysconfig.get_paths()["include"])
    if not (include / "Python.h").exists():
        return None, f"no Python.h in {include}"
    return compiler, None


def bound_time(compiler, values, repeats):
    """Median seconds of the bound on `values`, after checking its text equals the module's."""
    with tempfile.TemporaryDirectory() as tmp:
        exe = Path(tmp) / "bound"
        subprocess.run([compiler, "-O2", "-std=c++20", "-ffp-contract=off", f"-I{HERE.parent / 'src'}",
                        str(HERE / "bound.cpp"), "-o", str(exe)], check=True)
        data = Path(tmp) / "values.f64"
        np.ascontiguousarray(values, dtype=np.float64).tofile(data)
        out = Path(tmp) / "text.txt"
        ns = float(subprocess.run([str(exe), str(data), str(out), str(repeats)], check=True,
                                  capture_output=True, text=True).stdout)
        assert out.read_text() == Kestrava1.YAMLFormatter.format_list(values), "bound text differs"
    return ns * 1e-9


def calls_bound(compiler, tmp):
    """The bound's module for the short calls (bench/bound_calls.cpp), built into `tmp`."""
    so = Path(tmp) / ("bound_calls" + sysconfig.get_config_var("EXT_SUFFIX"))
    subprocess.run([compiler, "-O3", "-std=c++20", "-shared", "-fPIC", "-ffp-contract=off",
                    f"-I{sysconfig.get_paths()['include']}", f"-I{np.get_include()}", f"-I{HERE.parent / 'src'}",
                    str(HERE / "bound_calls.cpp"), "-o", str(so)], check=True)
    spec = importlib.util.spec_from_file_location("bound_calls", so)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def bound_rows(bound):
    """(name, module call, bound call): format_value, a short format_list, and each block from plain
    lists of full-precision doubles and from float64 arrays, by keyword, as a caller writes them."""
    lists = random_transform(np.random.default_rng(20261215))
    rot, q, e, t = (lists[k] for k in ("rotation", "quaternion", "euler", "translation"))
    axis, rad, deg = lists["axis_angle"]
    h = [row + [x] for row, x in zip(rot, t)] + [[0.0, 0.0, 0.0, 1.0]]
    rot_a, q_a, e_a, t_a, h_a, axis_a = map(np.array, (rot, q, e, t, h, axis))
    short_list = [0.12, -0.034, 1.25]

    def calls(fv, fl, fy):
        return [
            ("format_value float", lambda: fv(0.7071067811865476)),
            ("format_list 3", lambda: fl(short_list)),
            ("type1 from plain lists", lambda: fy(rotation_matrix=rot, translation=t, format_type="type1")),
            ("type2 from plain lists", lambda: fy(quaternion=q, translation=t, format_type="type2")),
            ("type3 from plain lists", lambda: fy(standard_euler=e, translation=t, format_type="type3")),
            ("type4 from plain lists", lambda: fy(ostrel_euler=e, translation=t, format_type="type4")),
            ("type5 from plain lists", lambda: fy(homogeneous_matrix=h, format_type="type5")),
            ("type6 from plain lists", lambda: fy(axis_angle=(axis, rad, deg), translation=t, format_type="type6")),
            ("type1 from float64 arrays", lambda: fy(rotation_matrix=rot_a, translation=t_a, format_type="type1")),
            ("type2 from float64 arrays", lambda: fy(quaternion=q_a, translation=t_a, format_type="type2")),
            ("type3 from float64 arrays", lambda: fy(standard_euler=e_a, translation=t_a, format_type="type3")),
            ("type4 from float64 arrays", lambda: fy(ostrel_euler=e_a, translation=t_a, format_type="type4")),
            ("type5 from float64 arrays", lambda: fy(homogeneous_matrix=h_a, format_type="type5")),
            ("type6 from float64 arrays",
             lambda: fy(axis_angle=(axis_a, rad, deg), translation=t_a, format_type="type6")),
        ]

    fmt = Kestrava1.YAMLFormatter
    module = calls(fmt.format_value, fmt.format_list, Kestrava1.format_extrinsic_yaml)
    other = calls(bound.format_value, bound.format_list, bound.format_extrinsic_yaml)
    return [(f"bound, {name}", mod, ref) for (name, mod), (_, ref) in zip(module, other)]


PEAK_SCRIPT = """
import resource, sys, numpy as np, Kestrava1
values = np.random.default_rng(7).standard_normal(1_000_000) * 10.0
Kestrava1.YAMLFormatter.format_list(values[:1000])
def rss_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize() // 1024
before = rss_kib()
text = Kestrava1.YAMLFormatter.format_list(values)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(max(0, peak - before), len(text.encode()) // 1024)
"""


def peak_memory():
    """(extra peak KiB, text KiB) while formatting a 1,000,000-element array, in a fresh process."""
    out = subprocess.run([sys.executable, "-c", PEAK_SCRIPT], check=True, capture_output=True, text=True).stdout
    extra, text = map(int, out.split())
    return extra, text


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="fewer and shorter repeats")
    parser.add_argument("--only", metavar="TEXT", help="just the rows whose name holds TEXT (no memory figure)")
    args = parser.parse_args()
    repeats, budget = (3, 0.05) if args.quick else (11, 0.1)

    rows, long_list, data = workloads()
    rows = [row for row in rows if not args.only or args.only in row[0]]
    print(f"{'workload':34} {'module':>11} {'plain':>11} {'ratio':>7} {'spread':>13} {'target':>7}")
    failures = []
    for name, mod, ref, target in rows:
        assert mod() == ref(), f"{name}: texts differ"
        t_mod, t_ref, ratios = side_by_side(mod, ref, repeats, budget)
        ratio = statistics.median(ratios)
        ok = ratio >= target
        failures += [] if ok else [name]
        print(f"{name:34} {fmt_time(t_mod)} {fmt_time(t_ref)} {ratio:6.1f}x {spread(ratios, '.1f')} "
              f"{target:5.0f}x {'' if ok else '  MISSED'}")

    compiler, why = bound_compiler()
    if why:
        print(f"bounds skipped: {why}")
    name = "bound, format_list 100k"
    if compiler and (not args.only or args.only in name):
        bound = bound_time(compiler, long_list, repeats)
        t_mod = per_call(lambda: Kestrava1.YAMLFormatter.format_list(long_list), repeats, budget)
        ok = t_mod <= BOUND_TARGET * bound
        failures += [] if ok else [name]
        print(f"{name:34} {fmt_time(t_mod)} {fmt_time(bound)} "
              f"{t_mod / bound:6.2f}x  <= {BOUND_TARGET}x{'' if ok else '  MISSED'}   (module / bound)")
    with tempfile.TemporaryDirectory() as tmp:
        rows = bound_rows(calls_bound(compiler, tmp)) if compiler else []
        for name, mod, ref in [row for row in rows if not args.only or args.only in row[0]]:
            assert mod() == ref(), f"{name}: texts differ"
            t_mod, t_ref, ratios = side_by_side(mod, ref, repeats, budget)
            ratio = statistics.median([1 / r for r in ratios])
            ok = ratio <= BOUND_TARGET
            failures += [] if ok else [name]
            print(f"{name:34} {fmt_time(t_mod)} {fmt_time(t_ref)} {ratio:6.2f}x "
                  f"{spread([1 / r for r in ratios], '.2f')} <= {BOUND_TARGET}x{'' if ok else '  MISSED'}")
    if not args.only:
        extra, text = peak_memory()
        ok = extra <= 1.25 * text
        failures += [] if ok else ["memory"]
        print(f"peak extra memory, 1M array: {extra / 1024:.1f} MiB for {text / 1024:.1f} MiB of text "
              f"({extra / max(text, 1):.2f}x, target <= 1.25x){'' if ok else '  MISSED'}")

    try:
        peers = [peer for peer in peer_workloads(data) if not args.only or args.only in peer[0]]
    except ImportError as exc:
        print(f"peers skipped: {exc} (./dev bench installs them: the bench group of pyproject.toml)")
        peers = []
    if peers:
        print()
        print(f"{'same inputs, module (YAML) vs peer (JSON)':36} {'module':>11} {'peer':>11} {'ratio':>7} "
              f"{'spread':>13} target  peer")
    for name, mod, peer, who in peers:
        t_mod, t_peer, ratios = side_by_side(mod, peer, repeats, budget)
        ratio = statistics.median(ratios)
        ok = ratio >= PEER_TARGET
        failures += [] if ok else [f"{name} vs {who}"]
        print(f"{name:36} {fmt_time(t_mod)} {fmt_time(t_peer)} {ratio:6.2f}x {spread(ratios, '.2f')} "
              f"{PEER_TARGET:5.2f}x  {who}{'' if ok else '  MISSED'}")
    if failures:
        print("targets missed:", ", ".join(failures))
    return 0


if __name__ == "__main__":
    sys.exit(main())
