"""Plain-Python rendering of YAMLFormatter.format_value, format_list and format_matrix.

The tests compare Kestrava1 against this module: results, and the type and
message of every exception. It mirrors the module's observable behaviour step
by step, including the late-bound module-global names: `np` is looked up at
every type test and `YAMLFormatter` for every list item and matrix row, so a
test can rebind either name here in the same way it rebinds it in Kestrava1.
"""

import numpy as np


class YAMLFormatter:
    @staticmethod
    def format_value(value, precision=6, width=15):
        if isinstance(value, (int, np.integer)):
            return f"{value:{width}}"
        elif isinstance(value, (float, np.floating)):
            if abs(value) < 1e-10 and value != 0:
                return f"{value:{width}.{precision}e}"
            formatted = f"{value:.{precision}f}"
            if "." in formatted:
                formatted = formatted.rstrip("0").rstrip(".")
            return f"{formatted:>{width}}"
        else:
            return str(value)

    @staticmethod
    def format_list(values, precision=6, width=15):
        if isinstance(values, np.ndarray):
            values = values.tolist()
        formatted_values = []
        for v in values:
            formatted_values.append(YAMLFormatter.format_value(v, precision, width).strip())
        return f"[{', '.join(formatted_values)}]"

    @staticmethod
    def format_matrix(matrix, precision=6, width=15, indent=2):
        if isinstance(matrix, np.ndarray):
            matrix = matrix.tolist()
        lines = []
        indent_str = " " * indent
        for row in matrix:
            formatted_row = YAMLFormatter.format_list(row, precision, width)
            lines.append(f"{indent_str}- {formatted_row}")
        return "\n".join(lines)


def outcome(func, *args, **kwargs):
    """What a call gives, in a form two implementations can be compared by:
    ("ok", result type, result) or ("raise", exception type, message)."""
    try:
        result = func(*args, **kwargs)
    except Exception as exc:  # every failure is part of the behaviour under test
        return ("raise", type(exc), str(exc))
    return ("ok", type(result), result)
