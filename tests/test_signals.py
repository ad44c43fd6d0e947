"""Signal handlers run inside every loop of the module, as they run between
the steps of plain Python code: between items and rows, inside long calls on
arrays, and between many short calls made by a C loop. The handler's
exception ends the call; a handler that changes an array being written does
not change the text."""

import contextlib
import gc
import itertools
import operator
import signal
import sys
import threading
import time

import numpy as np
import pytest

import Kestrava1
from support import plain

pytestmark = pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs interval timers")


class Alarm(Exception):
    pass


@pytest.fixture
def alarm():
    """Installs a SIGALRM handler that raises Alarm; gives a function that
    arms the timer."""

    def handler(signum, frame):
        raise Alarm

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        yield lambda delay: signal.setitimer(signal.ITIMER_REAL, delay)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


# ---------------------------------------------------------------------------
# Between items and rows: a loop over a long list or iterator ends at once.

LONG = 5_000_000


@pytest.mark.parametrize(
    ("method", "make"),
    [
        ("format_list", lambda: [0.25] * LONG),
        ("format_list", lambda: [7] * LONG),
        ("format_list", lambda: itertools.repeat(1e-12, LONG)),
        ("format_matrix", lambda: [[]] * LONG),
        ("format_matrix", lambda: itertools.repeat((), LONG)),
    ],
    ids=["floats", "ints", "repeat-floats", "empty-rows", "repeat-empty-rows"],
)
def test_signal_handler_exception_ends_the_call(alarm, method, make):
    values = make()
    returned = []
    alarm(0.005)
    with pytest.raises(Alarm):
        returned.append(getattr(Kestrava1.YAMLFormatter, method)(values))
    assert returned == []


# ---------------------------------------------------------------------------
# Inside long calls on arrays: the exception comes from inside the call.


@contextlib.contextmanager
def raises_from_inside(func):
    """Runs the body with a SIGALRM handler that raises Alarm, and records
    (through sys.monitoring) whether `func` itself ended with an exception."""
    mon = sys.monitoring
    tool = next(i for i in (3, 4, 2) if mon.get_tool(i) is None)
    ended = []

    def on_raise(code, offset, callable_, arg0):
        if callable_ is func:
            ended.append("raised")

    def on_return(code, offset, callable_, arg0):
        if callable_ is func:
            ended.append("returned")

    def handler(signum, frame):
        raise Alarm

    mon.use_tool_id(tool, "kestrava-signal-test")
    previous = signal.signal(signal.SIGALRM, handler)
    # A garbage collection run by tolist() would let the handler raise inside
    # a gc callback (another library's), where its exception is only reported.
    callbacks = gc.callbacks[:]
    gc.callbacks.clear()
    try:
        mon.register_callback(tool, mon.events.CALL, lambda *args: None)
        mon.register_callback(tool, mon.events.C_RAISE, on_raise)
        mon.register_callback(tool, mon.events.C_RETURN, on_return)
        mon.set_events(tool, mon.events.CALL | mon.events.C_RAISE | mon.events.C_RETURN)
        yield ended
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        gc.callbacks[:] = callbacks
        mon.set_events(tool, 0)
        mon.free_tool_id(tool)


SIGNAL_CALLS = {
    "matrix_of_lists": lambda: ("format_matrix", ([[i, i / 3, -1e-12] for i in range(1_500_000)],)),
    "matrix_array": lambda: ("format_matrix", (np.linspace(0.0, 1.0, 6_000_000).reshape(-1, 3),)),
    "matrix_int_array": lambda: ("format_matrix", (np.arange(6_000_000, dtype=np.int32).reshape(-1, 2), 6, 15, 0)),
    "list_array": lambda: ("format_list", (np.linspace(-1.0, 1.0, 6_000_000),)),
    "list_bool_array": lambda: ("format_list", (np.ones(20_000_000, dtype=bool),)),
}


@pytest.mark.parametrize("case", sorted(SIGNAL_CALLS))
def test_signal_handler_exception_ends_long_call(case):
    member, args = SIGNAL_CALLS[case]()
    func = getattr(Kestrava1.YAMLFormatter, member)
    with raises_from_inside(func) as ended:
        with pytest.raises(Alarm):
            signal.setitimer(signal.ITIMER_REAL, 0.01)
            func(*args)
    assert ended == ["raised"]


# ---------------------------------------------------------------------------
# Between short calls made by a C loop: each job would take several seconds;
# the handler's exception must stop it within its first part, as it stops
# plain Python code.


def _short_calls(member, args, count):
    func = getattr(Kestrava1.YAMLFormatter, member, None) or getattr(Kestrava1, member)
    source = itertools.repeat(args, count)
    return source, lambda: list(itertools.starmap(func, source))


SHORT_CALL_LOOPS = {
    "format_value": ("format_value", (1.5,), 30_000_000),
    "format_list_of_three": ("format_list", ([1.5, 2.5, 3.5],), 10_000_000),
    "format_list_of_one_array": ("format_list", (np.array([0.5]),), 10_000_000),
    "format_matrix_of_one_row": ("format_matrix", ([[1, 2]],), 10_000_000),
    "format_quaternion": ("format_quaternion", ([0.5], [1], False), 5_000_000),
    "format_extrinsic_yaml": ("format_extrinsic_yaml", (None, [1], None, None, None, None, [2], "type2"), 5_000_000),
}


@pytest.mark.parametrize("case", sorted(SHORT_CALL_LOOPS))
def test_signal_handler_runs_between_short_calls(alarm, case):
    member, args, count = SHORT_CALL_LOOPS[case]
    source, job = _short_calls(member, args, count)
    alarm(0.01)
    with pytest.raises(Alarm):
        job()
    assert operator.length_hint(source) > count // 2


def test_array_changed_by_a_signal_handler_mid_call():
    """A handler that rewrites the array while it is being written does not
    change the text: the call reads the array as it was when it began."""
    a = np.arange(3_000_000, dtype=float) / 8
    m = a.reshape(-1, 2)
    expected = [Kestrava1.YAMLFormatter.format_list(a), Kestrava1.YAMLFormatter.format_matrix(m)]
    ran = []

    def handler(signum, frame):
        a[:] = -1.0
        ran.append(signum)

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        got = []
        for func, data in ((Kestrava1.YAMLFormatter.format_list, a), (Kestrava1.YAMLFormatter.format_matrix, m)):
            a[:] = np.arange(a.size, dtype=float) / 8
            ran.clear()
            signal.setitimer(signal.ITIMER_REAL, 0.002)
            got.append(func(data))
            assert ran, "the handler did not run during the call"
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert got == expected


def test_list_changed_by_a_signal_handler_mid_call():
    """A list is read as its iterator reads it: a handler that rewrites it
    mid-call shows from the next item on, and a handler that empties it ends
    the text there."""
    n = 3_000_000
    values = [0.25] * n
    ran = []

    def handler(signum, frame):
        if ran:
            values.clear()
        else:
            values[:] = [9.5] * len(values)
            signal.setitimer(signal.ITIMER_REAL, 0.005)
        ran.append(signum)

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.002)
        text = Kestrava1.YAMLFormatter.format_list(values)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert len(ran) >= 2, "the handler did not run twice during the call"
    items = text[1:-1].split(", ")
    switched = items.index("9.5")
    emptied = switched + items[switched:].count("9.5")
    assert items == ["0.25"] * switched + ["9.5"] * (emptied - switched)
    assert 0 < switched < emptied < n


# ---------------------------------------------------------------------------
# Short pieces under a stream of pending events: a list, a block or a matrix
# short enough to be written in one go is written whole, whatever becomes
# pending while it is written.

_ROW = [0.5 + i / 7 for i in range(64)]
SHORT_PIECES = {
    "list": lambda YF: YF.format_list(_ROW),
    "tuple": lambda YF: YF.format_list(tuple(_ROW[:5])),
    "block-lists": lambda YF: YF.format_quaternion(_ROW, _ROW[:3]),
    "matrix": lambda YF: YF.format_matrix([_ROW[i : i + 3] for i in range(0, 63, 3)]),
    "block-matrix": lambda YF: YF.format_rotation_matrix([_ROW[:16]] * 64, _ROW[-3:]),
    "array-rows": lambda YF: YF.format_matrix(np.array(_ROW).reshape(16, 4)),
}


@contextlib.contextmanager
def pending_events(kind):
    """A signal handler run every 20 microseconds, or another thread that asks
    for the GIL every microsecond; gives the count of events so far."""
    ran = [0]
    if kind == "signal":

        def handler(signum, frame):
            ran[0] += 1

        previous = signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, 20e-6, 20e-6)
        try:
            yield ran
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)
        return
    interval, stop = sys.getswitchinterval(), threading.Event()

    def spin():
        while not stop.is_set():
            ran[0] += 1

    sys.setswitchinterval(1e-6)
    spinner = threading.Thread(target=spin)
    spinner.start()
    try:
        yield ran
    finally:
        stop.set()
        spinner.join()
        sys.setswitchinterval(interval)


@pytest.mark.parametrize("kind", ["signal", "thread"])
@pytest.mark.parametrize("piece", list(SHORT_PIECES))
def test_short_pieces_are_written_whole_under_pending_events(piece, kind):
    write = SHORT_PIECES[piece]
    expected = write(plain.YAMLFormatter)
    assert write(Kestrava1.YAMLFormatter) == expected
    texts, until = [], time.monotonic() + 0.5  # the build without fast paths takes far longer a call
    with pending_events(kind) as ran:
        while len(texts) < 20_000 and time.monotonic() < until:
            texts.append(write(Kestrava1.YAMLFormatter))
    assert ran[0] > 10
    assert [i for i, text in enumerate(texts) if text != expected] == []
