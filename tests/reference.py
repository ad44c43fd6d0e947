"""The plain-Python rendering the tests compare Kestrava1 against.

Its code is the benchmark's baseline, bench/plain.py, run in this module's own
namespace: the late-bound names `np` and `YAMLFormatter` live here, so a test
can rebind either name here in the same way it rebinds it in Kestrava1.
"""

from pathlib import Path

_PLAIN = Path(__file__).resolve().parent.parent / "bench" / "plain.py"
exec(compile(_PLAIN.read_text(encoding="utf-8"), str(_PLAIN), "exec"))


def outcome(func, *args, **kwargs):
    """What a call gives, in a form two implementations can be compared by:
    ("ok", result type, result) or ("raise", exception type, message)."""
    try:
        result = func(*args, **kwargs)
    except Exception as exc:  # every failure is part of the behaviour under test
        return ("raise", type(exc), str(exc))
    return ("ok", type(result), result)
