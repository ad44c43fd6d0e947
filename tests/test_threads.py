"""Threads: texts written concurrently are the single-threaded texts, a long
call lets other threads run, and an exception another thread sends ends it."""

import ctypes
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import Kestrava1
from support import CHILD_PRELUDE, SIDES


def _thread_jobs():
    rng = np.random.default_rng(20240611)
    n = 200_000
    floats = rng.standard_normal(n) * 10.0 ** rng.integers(-14, 8, n)
    ints = rng.integers(-(2**62), 2**62, n)
    mixed = [v for pair in zip(floats[: n // 2].tolist(), ints[: n // 2].tolist()) for v in pair]
    mixed[::7] = [True] * len(mixed[::7])
    extrinsic = [
        {"rotation_matrix": rng.standard_normal((3, 3)), "translation": floats[:3]},
        {"quaternion": floats[3:7].tolist(), "translation": floats[7:10], "format_type": "type2"},
        {"standard_euler": ints[:3], "translation": floats[10:13], "format_type": "standard_euler"},
        {"ostrel_euler": floats[13:16], "translation": ints[3:6].tolist(), "format_type": "type4"},
        {"homogeneous_matrix": rng.standard_normal((4, 4)), "format_type": "type5", "precision": 3},
        {"axis_angle": (floats[16:19], 0.5, 28.6), "translation": floats[19:22], "format_type": "type6"},
    ]

    def extrinsic_all(side):
        func = SIDES[side]["format_extrinsic_yaml"]
        return "\n".join(func(**kwargs) for kwargs in extrinsic)

    def job(member, *args):
        return lambda side: SIDES[side][member](*args)

    return [
        job("format_list", floats),
        job("format_list", floats.tolist()),
        job("format_list", ints),
        job("format_matrix", floats.reshape(-1, 4), 3, 15, 1),
        job("format_matrix", [mixed[i : i + 3] for i in range(0, n, 3)]),
        extrinsic_all,
        job("format_list", floats.astype(np.float32), 3),
        job("format_list", mixed, 9),
    ]


def test_threads_get_the_single_threaded_texts():
    jobs = _thread_jobs()
    expected = [job("plain") for job in jobs]
    assert [job("module") for job in jobs] == expected

    barrier = threading.Barrier(len(jobs))
    results = [[] for _ in jobs]
    errors = []

    def work(i):
        try:
            barrier.wait()
            for _ in range(3):
                results[i].append(jobs[i]("module"))
        except BaseException as exc:  # reported below
            errors.append(exc)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-4)
    try:
        threads = [threading.Thread(target=work, args=(i,)) for i in range(len(jobs))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(interval)
    assert errors == []
    for got, want in zip(results, expected):
        assert len(got) == 3
        assert all(text == want for text in got)


def _big_ints():
    sys.set_int_max_str_digits(0)
    return [10**8000 + i for i in range(1_100)]


LONG_CALLS = {
    "list_of_floats": lambda: ("format_list", [i / 7 for i in range(3_000_000)]),
    # Arrays small enough that their tolist() (one host call that lets no
    # thread in) is short; the calls are repeated.
    "float_array": lambda: ("format_list", np.linspace(-1.0, 1.0, 200_000)),
    "matrix_of_rows": lambda: ("format_matrix", [[i, 0.5] for i in range(1_000_000)]),
    "matrix_array": lambda: ("format_matrix", np.linspace(0.0, 1.0, 300_000).reshape(-1, 3)),
    # Few items, each slow: every item must be a chance to hand over.
    "slow_items": lambda: ("format_list", _big_ints()),
}
# The longest a waiting thread may wait inside a call: a few switch intervals
# with room for a loaded machine (a module that never lets go makes it wait
# for the whole call).
LONGEST_WAIT = 0.25
# Calls are repeated until they have run this long in all.
OBSERVED = 1.0


@pytest.mark.parametrize("case", sorted(LONG_CALLS))
def test_long_call_lets_other_threads_run(case):
    """While long calls run on this thread, a second thread keeps taking the
    GIL: no gap between its steps inside a call is long."""
    member, data = LONG_CALLS[case]()
    func = getattr(Kestrava1.YAMLFormatter, member)
    go, stop = threading.Event(), threading.Event()
    stamps = []

    def short_steps():
        go.wait()
        while not stop.is_set():
            stamps.append(time.perf_counter())
            time.sleep(0)

    helper = threading.Thread(target=short_steps)
    helper.start()
    max_digits = sys.get_int_max_str_digits()
    windows = []
    try:
        go.set()
        while not stamps:
            time.sleep(0.001)
        while sum(end - start for start, end in windows) < OBSERVED and len(windows) < 200:
            start = time.perf_counter()
            text = func(data)
            windows.append((start, time.perf_counter()))
    finally:
        stop.set()
        helper.join()
        sys.set_int_max_str_digits(max_digits)
    assert text.startswith("[" if member == "format_list" else "  - [")
    longest = 0.0
    for start, end in windows:
        inside = [start] + [t for t in stamps if start < t < end] + [end]
        longest = max(longest, max(b - a for a, b in zip(inside, inside[1:])))
    assert longest < LONGEST_WAIT


class Stop(Exception):
    pass


class OpensTheGate:
    """An item whose text lets a waiting thread go, from inside the call."""

    def __init__(self, gate):
        self.gate = gate

    def __str__(self):
        self.gate.release()
        return "gate"


def test_exception_sent_by_another_thread_ends_a_long_call():
    """An exception another thread sends to this one (PyThreadState_SetAsyncExc)
    ends a long call at one of its next steps, as it ends a Python loop."""
    gate = threading.Lock()
    gate.acquire()
    target = threading.get_ident()

    def send():
        with gate:  # the sender gets the GIL when the call hands it over
            ctypes.pythonapi.PyThreadState_SetAsyncExc(ctypes.c_ulong(target), ctypes.py_object(Stop))

    helper = threading.Thread(target=send)
    helper.start()
    values = [OpensTheGate(gate)] + [0.25] * 5_000_000
    returned = []
    try:
        with pytest.raises(Stop):
            # Kept by extend() even if the exception came only after the call.
            returned.extend(map(Kestrava1.YAMLFormatter.format_list, [values]))
    finally:
        helper.join()
    assert returned == []


# A daemon thread still inside a call when the interpreter finalises is ended
# by the host as it asks for the GIL again: the call hands the GIL over in its
# loops, and caller code it runs may (a __str__ or an override that sleeps).
DAEMON_AT_EXIT = """
import threading, time
kind = sys.argv[2]
class Sleeps:
    def __str__(self):
        time.sleep(0.001)
        return "slept"
class Sleepy(YF):
    @staticmethod
    def format_value(value, precision=6, width=15):
        time.sleep(0.001)
        return YF.format_value(value, precision, width)
floats = np.linspace(-1.0, 1.0, 200_000)
calls = {
    "long list": lambda: YF.format_list(floats.tolist()),
    "long array": lambda: YF.format_matrix(floats.reshape(-1, 4)),
    "block": lambda: mod.format_extrinsic_yaml(
        rotation_matrix=floats.reshape(-1, 8).tolist(), translation=floats[:3], format_type="rotation_matrix"),
    "str that sleeps": lambda: YF.format_list([1.5, Sleeps()]),
    "override that sleeps": lambda: mod.format_extrinsic_yaml(quaternion=[0.5] * 4, translation=[1, 2, 3],
                                                              format_type="type2"),
}
if kind == "override that sleeps":
    mod.YAMLFormatter = Sleepy
inside = threading.Barrier(4)
def work():
    inside.wait()
    while True:
        calls[kind]()
for _ in range(3):
    threading.Thread(target=work, daemon=True).start()
inside.wait()
time.sleep(0.005)
"""


@pytest.mark.parametrize("kind", ["long list", "long array", "block", "str that sleeps", "override that sleeps"])
def test_daemon_threads_in_a_call_at_exit_end_cleanly(kind):
    code = CHILD_PRELUDE + textwrap.dedent(DAEMON_AT_EXIT)
    children = [
        subprocess.Popen([sys.executable, "-c", code, "Kestrava1", kind], stderr=subprocess.PIPE, text=True)
        for _ in range(8)
    ]
    ended = [(child.wait(timeout=120), child.stderr.read()) for child in children]
    assert ended == [(0, "")] * len(children)
