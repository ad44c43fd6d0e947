"""Pending events a call can be made under: a stream of signals from a
timer, or another thread asking for the GIL over and over.

A member looks at the thread's pending events at its checkpoints and
handles them there; the plain rendering handles them between any two of its
bytecodes. The two sides meet an event at different points, so what an event
runs must change nothing that either side can see, and only what the calls
give is compared, never how many events came:

- The signal handler is a C function that does nothing (`operator.is_`). A
  Python function would be a frame one deeper wherever it runs, and could
  meet the recursion limit at one side's point and not at the other's.
- The thread that asks for the GIL touches nothing of the input's; it only
  spins until the call is over.

The signals come from a POSIX timer on the monotonic clock (through ctypes):
the process's interval timers are taken (libFuzzer keeps the real one and
SIGALRM for its time-out, the harness the profiling one for the plain side's
limit), and a timer of processor time ticks only with the scheduler, far
too seldom to land inside a short list. The signal is a real-time one, which
nothing else here uses; its handler, once installed, stays, so that a signal
still on its way when the timer is deleted finds it.

Not instrumented while fuzzing: this module runs in the spinning thread too.
"""

import contextlib
import ctypes
import operator
import signal
import sys
import threading

SIGNAL = getattr(signal, "SIGRTMIN", None)
CLOCK_MONOTONIC = 1  # <time.h>
SIGEV_SIGNAL = 0  # <signal.h>: notify by sending sigev_signo


class _SigEvent(ctypes.Structure):
    # struct sigevent as glibc lays it out (64 bytes), the thread fields unused.
    _fields_ = [("value", ctypes.c_void_p), ("signo", ctypes.c_int), ("notify", ctypes.c_int),
                ("rest", ctypes.c_int * 12)]


class _TimeSpec(ctypes.Structure):
    _fields_ = [("sec", ctypes.c_long), ("nsec", ctypes.c_long)]


class _ITimerSpec(ctypes.Structure):
    _fields_ = [("interval", _TimeSpec), ("value", _TimeSpec)]


def _libc():
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.timer_create.argtypes = [ctypes.c_int, ctypes.POINTER(_SigEvent), ctypes.POINTER(ctypes.c_void_p)]
        libc.timer_settime.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(_ITimerSpec), ctypes.c_void_p]
        libc.timer_delete.argtypes = [ctypes.c_void_p]
    except (OSError, AttributeError):
        return None
    return libc


LIBC = _libc() if SIGNAL is not None else None
_state = {"installed": False, "active": False}


@contextlib.contextmanager
def signals(interval):
    """A signal every `interval` seconds (of the monotonic clock) while the
    block runs; nothing where the system has no such timer."""
    if LIBC is None:
        yield
        return
    if not _state["installed"]:
        signal.signal(SIGNAL, operator.is_)
        _state["installed"] = True
    event = _SigEvent(None, SIGNAL, SIGEV_SIGNAL)
    timer = ctypes.c_void_p()
    if LIBC.timer_create(CLOCK_MONOTONIC, ctypes.byref(event), ctypes.byref(timer)) != 0:
        yield
        return
    every = _TimeSpec(0, int(interval * 1e9))
    try:
        LIBC.timer_settime(timer, 0, ctypes.byref(_ITimerSpec(every, every)), None)
        yield
    finally:
        LIBC.timer_delete(timer)


def _spin(stop):
    while not stop.is_set():
        pass


@contextlib.contextmanager
def gil_requests():
    """Another thread that asks for the GIL a microsecond after it gave it
    up, while the block runs."""
    interval = sys.getswitchinterval()
    stop = threading.Event()
    spinner = threading.Thread(target=_spin, args=(stop,), daemon=True)
    sys.setswitchinterval(1e-6)
    spinner.start()
    try:
        yield
    finally:
        stop.set()
        spinner.join()
        sys.setswitchinterval(interval)


# The kinds of stream, as an input names them. (A signal costs this machine
# some microseconds of the kernel's time: one every 10 us leaves a call
# almost no time of its own, and fewer under load, so none comes more often
# than every 50 us. Another thread's requests, a microsecond apart, are what
# lands inside nearly every short piece.)
KINDS = {"signals every 50 us": 50e-6, "signals every 200 us": 200e-6, "GIL requests": None}


@contextlib.contextmanager
def stream(kind):
    """Pending events of `kind` (a key of KINDS) while the block runs. A call
    made inside one (a re-entrant call from a dunder) adds no second stream."""
    if _state["active"]:
        yield
        return
    _state["active"] = True
    interval = KINDS[kind]
    try:
        with gil_requests() if interval is None else signals(interval):
            yield
    finally:
        _state["active"] = False
