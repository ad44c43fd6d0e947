"""The mutation operators: the one-line slips people make in C++.

Each operator reads one source line (with its comments and the insides of its
string and character literals blanked out, so that nothing there is touched)
and gives the mutants of that line as (operator, start, end, replacement): the
columns [start, end) of the line are replaced by the text. An operator may
give a mutant that does not compile; the runner leaves those out.

    rel      ==  !=  <  <=  >  >=  turned into its neighbour (== and != swapped,
             < and <= swapped, > and >= swapped): a flipped or shifted test
    logic    && and || swapped
    not      a ! dropped
    const    an integer literal one more or one less
    check    Py<Type>_CheckExact and Py<Type>_Check swapped: an exact type test
             loosened, or a subclass test made exact
    ternary  the two arms of `c ? a : b` swapped
    term     one operand of && or || removed: a condition term dropped
    stmt     a statement removed (a call, an assignment, a break, an early return
             under an if): the missing line
    bool     true and false swapped
"""

import re

# Operators that change a decision; sampling weighs them more.
CONDITIONS = {"rel", "logic", "not", "check", "ternary", "term", "bool"}

RELATIONS = {" == ": " != ", " != ": " == ", " < ": " <= ", " <= ": " < ", " > ": " >= ", " >= ": " > "}
RELATION = re.compile(r" (==|!=|<=|>=|<|>) ")
LOGIC = re.compile(r" (&&|\|\|) ")
NOT = re.compile(r"!(?!=)")
INTEGER = re.compile(r"(?<![\w.])(\d+)([uUlL]*)(?![\w.'])")
CHECK = re.compile(r"\b(Py[A-Z][A-Za-z]*)_Check(Exact)?\(")
CHECKED_TYPES = {"PyLong", "PyFloat", "PyUnicode", "PyTuple", "PyList", "PyDict", "PyBytes", "PyComplex", "PySet",
                 "PyModule", "PyFrozenSet"}
BOOL = re.compile(r"\b(true|false)\b")
OPEN, CLOSE = "([{", ")]}"
NOT_A_STATEMENT = re.compile(r"^(return\b|case\b|default\b|using\b|typedef\b|template\b|static_assert\b|namespace\b"
                             r"|struct\b|class\b|enum\b|public:|private:|protected:|\}|\{|#)")


def blank(lines):
    """The lines with comments and the insides of literals replaced by spaces."""
    out, in_block = [], False
    for line in lines:
        chars, i, n = list(line), 0, len(line)
        while i < n:
            if in_block:
                if line.startswith("*/", i):
                    chars[i] = chars[i + 1] = " "
                    in_block = False
                    i += 2
                    continue
                chars[i] = " "
                i += 1
            elif line.startswith("//", i):
                for j in range(i, n):
                    chars[j] = " "
                break
            elif line.startswith("/*", i):
                chars[i] = chars[i + 1] = " "
                in_block = True
                i += 2
            elif line[i] in "\"'" and not (line[i] == "'" and i > 0 and line[i - 1].isalnum()):
                quote, j = line[i], i + 1
                while j < n and line[j] != quote:
                    j += 2 if line[j] == "\\" else 1
                for k in range(i + 1, min(j, n)):
                    chars[k] = " "
                i = j + 1
            else:
                i += 1
        out.append("".join(chars))
    return out


def _depth_scan(text, start, step):
    """From `start` going by `step` (1 or -1): where the operand there ends, at
    an unmatched bracket, a top-level separator or the line's end."""
    depth, i = 0, start
    stops = ("&&", "||", "?", ":", ";", ",", "return ")
    while 0 <= i < len(text):
        c = text[i]
        if c in (OPEN if step > 0 else CLOSE):
            depth += 1
        elif c in (CLOSE if step > 0 else OPEN):
            if depth == 0:
                return i if step > 0 else i + 1
            depth -= 1
        elif depth == 0:
            probe = text[i:] if step > 0 else text[: i + 1]
            for stop in stops:
                hit = probe.startswith(stop) if step > 0 else probe.endswith(stop)
                if hit and not (stop == ":" and ("::" in text[max(0, i - 1): i + 2])):
                    return i if step > 0 else i + 1
            if c == "=" and step < 0 and text[i - 1: i] not in "=!<>" and text[i + 1: i + 2] != "=":
                return i + 1
            if c == "{" or c == "}":
                return i if step > 0 else i + 1
        i += step
    return len(text) if step > 0 else 0


def _terms(text):
    for m in LOGIC.finditer(text):
        op_start, op_end = m.start(), m.end()
        right_end = _depth_scan(text, op_end, 1)
        while right_end > op_end and text[right_end - 1] == " ":
            right_end -= 1
        left_start = _depth_scan(text, op_start - 1, -1)
        while left_start < op_start and text[left_start] == " ":
            left_start += 1
        if right_end > op_end:
            yield "term", op_start, right_end, ""  # the right operand dropped
        if left_start < op_start:
            yield "term", left_start, op_end, ""  # the left operand dropped


def _ternaries(text, line):
    for i, c in enumerate(text):
        if c != "?":
            continue
        depth, colon = 0, None
        for j in range(i + 1, len(text)):
            d = text[j]
            if d in OPEN:
                depth += 1
            elif d in CLOSE:
                if depth == 0:
                    break
                depth -= 1
            elif depth == 0 and d == ":" and text[j - 1] != ":" and text[j + 1: j + 2] != ":":
                colon = j
                break
            elif depth == 0 and d in ";,?":
                break
        if colon is None:
            continue
        end = _depth_scan(text, colon + 1, 1)
        first, second = line[i + 1: colon].strip(), line[colon + 1: end].strip()
        if first and second:
            yield "ternary", i, end, f"? {second} : {first}" + (" " if line[end - 1: end] == " " else "")


def mutants(line, text):
    """The mutants of one line: `line` as written, `text` the same blanked."""
    stripped = text.strip()
    if not stripped or stripped.startswith("#"):
        return []
    found = []
    for m in RELATION.finditer(text):
        found.append(("rel", m.start(), m.end(), RELATIONS[m.group(0)]))
    for m in LOGIC.finditer(text):
        found.append(("logic", m.start(), m.end(), " || " if m.group(1) == "&&" else " && "))
    for m in NOT.finditer(text):
        found.append(("not", m.start(), m.end(), ""))
    for m in INTEGER.finditer(text):
        value = int(m.group(1))
        if "[" in text[: m.start()] and "]" in text[m.end():] and text.lstrip().startswith(("constexpr", "static")):
            continue  # the size of an array: off by one does not compile or changes nothing
        found.append(("const", m.start(1), m.end(1), str(value + 1)))
        if value > 0:
            found.append(("const", m.start(1), m.end(1), str(value - 1)))
    for m in CHECK.finditer(text):
        if m.group(1) in CHECKED_TYPES:
            found.append(("check", m.start(), m.end(), f"{m.group(1)}_Check{'' if m.group(2) else 'Exact'}("))
    for m in BOOL.finditer(text):
        found.append(("bool", m.start(), m.end(), "false" if m.group(1) == "true" else "true"))
    found.extend(_ternaries(text, line))
    found.extend(_terms(text))
    body = stripped
    balanced = all(body.count(o) == body.count(c) for o, c in zip(OPEN, CLOSE))
    if body.endswith(";") and balanced and not NOT_A_STATEMENT.match(body) and not body.startswith("else"):
        start = len(line) - len(line.lstrip())
        found.append(("stmt", start, len(line.rstrip()), "{}"))
    seen, unique = set(), []
    for op, start, end, new in found:
        mutated = line[:start] + new + line[end:]
        if mutated != line and mutated not in seen:
            seen.add(mutated)
            unique.append((op, start, end, new))
    return unique
