"""What the test files share: the plain-Python rendering (bench/plain.py), loaded
once as the module `plain`, and outcomes that two implementations can be
compared by.
"""

import sys
from pathlib import Path

# The plain rendering is found beside the tests folder, in the checkout and in
# a copy of the suite made elsewhere. It is imported once, as the module
# `plain`: its late-bound names `np` and `YAMLFormatter` live there, so a test
# can rebind either of them there in the same way it rebinds it in Kestrava1.
BENCH = Path(__file__).resolve().parents[1] / "bench"
if str(BENCH) not in sys.path:
    sys.path.insert(0, str(BENCH))
import plain  # noqa: E402


def outcome(func, *args, **kwargs):
    """What a call gives, in a form two implementations can be compared by:
    ("ok", result type, result) or ("raise", exception type, message)."""
    try:
        result = func(*args, **kwargs)
    except Exception as exc:  # every failure is part of the behaviour compared
        return ("raise", type(exc), str(exc))
    return ("ok", type(result), result)
