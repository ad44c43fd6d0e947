#!/usr/bin/env python3
"""Checks the number text of YAMLFormatter.format_value against the plain-Python
rendering (bench/plain.py, as tests/support.py loads it) on millions of doubles,
at every precision 0..20.

    .venv/bin/python tools/check_numbers.py [--count N] [--seed S] [--jobs J]

The doubles: random 64-bit patterns, values with moderate exponents, exact
halfway cases at each precision (odd k / 2**(p+1)), the doubles nearest to
decimal halfway points and their neighbours, k / 2**m values, the neighbours
of the 1e-10 threshold, subnormals, values near the top of the double range and
a few special values; plus a share of integers on both sides of the 64-bit
range. Most values are checked in batches through format_list, whose text is
"[" + ", ".join(format_value(v).strip() ...) + "]"; a sample is also checked
through direct format_value calls with random widths, where the padding shows.
Prints the number of checks and every mismatch; exits with 1 if there is one.
"""

from __future__ import annotations

import argparse
import math
import os
import sys
from concurrent.futures import ProcessPoolExecutor
from fractions import Fraction
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))

import Kestrava1  # noqa: E402
from support import ROUNDING_MODES, outcome, plain, rounding_mode  # noqa: E402

PRECISIONS = range(21)
# Beyond 20 the module still writes natively up to precision 100; a smaller share.
WIDE_PRECISIONS = (30, 60, 99, 100, 101)
WIDE_SHARE = 0.1
BATCH = 20_000
# Widths for the list batches: the list text does not show the padding, but
# the widths decide between the module's native path and the host's format.
LIST_WIDTHS = (15, 15, 15, 0, 1, 30, 4096)
DBL_MAX = sys.float_info.max

# Shares of the per-precision budget.
SHARES = {
    "random_bits": 0.20,
    "moderate": 0.25,
    "halfway_exact": 0.12,
    "near_halfway": 0.15,
    "k_over_pow2": 0.10,
    "threshold": 0.03,
    "subnormal": 0.05,
    "huge": 0.05,
    "integers": 0.03,
}
DIRECT_SHARE = 0.02


def _from_bits(bits: np.ndarray) -> list[float]:
    return bits.astype(np.uint64).view(np.float64).tolist()


def _signs(rng: np.random.Generator, n: int) -> np.ndarray:
    return rng.integers(0, 2, n, dtype=np.uint64) << np.uint64(63)


def random_bits(rng, n, p):
    return _from_bits(rng.integers(0, 2**64, n, dtype=np.uint64))


def moderate(rng, n, p):
    # Binary exponents -45..80: magnitudes from about 3e-14 to 2e24, where the
    # fixed-point digits at precisions 0..20 carry the rounding.
    exp = rng.integers(-45, 81, n).astype(np.uint64) + np.uint64(1023)
    mant = rng.integers(0, 2**52, n, dtype=np.uint64)
    return _from_bits(_signs(rng, n) | (exp << np.uint64(52)) | mant)


def halfway_exact(rng, n, p):
    # odd k / 2**(p+1) has exactly p+1 decimals, the last one a 5: a tie at precision p.
    bits = rng.integers(1, 54, n)
    k = rng.integers(0, 2**52, n, dtype=np.uint64) * np.uint64(2) + np.uint64(1)
    k = k & ((np.uint64(1) << bits.astype(np.uint64)) - np.uint64(1)) | np.uint64(1)
    sign = rng.integers(0, 2, n)
    return [math.ldexp(-int(v) if s else int(v), -(p + 1)) for v, s in zip(k.tolist(), sign.tolist())]


def near_halfway(rng, n, p):
    # The double nearest to (2N+1)/2 * 10**-p, and its neighbours two steps each way.
    out: list[float] = []
    scale = 2 * 10**p
    while len(out) < n:
        digits = int(rng.integers(1, 18))
        if rng.integers(0, 8) == 0:
            big = 10**digits - 1  # rounding carries into a new leading digit
        else:
            big = int(rng.integers(10 ** (digits - 1), 10**digits, dtype=np.uint64)) if digits > 1 else int(rng.integers(0, 10))
        x = float(Fraction(2 * big + 1, scale))
        if rng.integers(0, 2):
            x = -x
        down = math.nextafter(x, -math.inf)
        up = math.nextafter(x, math.inf)
        out += [math.nextafter(down, -math.inf), down, x, up, math.nextafter(up, math.inf)]
    return out[:n]


def k_over_pow2(rng, n, p):
    k = rng.integers(0, 2**53, n, dtype=np.uint64).tolist()
    m = rng.integers(0, 81, n).tolist()
    sign = rng.integers(0, 2, n).tolist()
    return [math.ldexp(-v if s else v, -e) for v, e, s in zip(k, m, sign)]


def threshold(rng, n, p):
    # 1e-10 and its neighbours: strictly below it switches to scientific notation.
    out: list[float] = []
    steps = max(1, n // 4)
    for start in (1e-10, -1e-10):
        x = y = start
        out += [start]
        for _ in range(steps):
            x = math.nextafter(x, 0.0)
            y = math.nextafter(y, math.copysign(math.inf, start))
            out += [x, y]
    return out[:n]


def subnormal(rng, n, p):
    mant = rng.integers(1, 2**52, n, dtype=np.uint64)
    small = rng.integers(1, 1000, n, dtype=np.uint64)
    pick = rng.integers(0, 4, n) == 0
    mant = np.where(pick, small, mant)
    return _from_bits(_signs(rng, n) | mant)


def huge(rng, n, p):
    exp = rng.integers(2030, 2047, n).astype(np.uint64)
    mant = rng.integers(0, 2**52, n, dtype=np.uint64)
    values = _from_bits(_signs(rng, n) | (exp << np.uint64(52)) | mant)
    x = DBL_MAX
    for i in range(0, min(n, 64)):
        values[i] = x if i % 2 else -x
        x = math.nextafter(x, 0.0)
    return values


def integers(rng, n, p):
    lo = -(2**63)
    edges = [0, 1, -1, lo, lo - 1, lo + 1, 2**63 - 1, 2**63, 2**64 - 1, 2**64, -(2**64), 10**18, -(10**19)]
    rand64 = rng.integers(lo, 2**63 - 1, n, dtype=np.int64, endpoint=True).tolist()
    wide = [int(v) << int(s) for v, s in zip(rng.integers(-(2**40), 2**40, n).tolist(), rng.integers(0, 40, n).tolist())]
    values = edges + [v for pair in zip(rand64, wide) for v in pair] + [True, False]
    return values[:max(n, len(edges))]


GENERATORS = {
    "random_bits": random_bits,
    "moderate": moderate,
    "halfway_exact": halfway_exact,
    "near_halfway": near_halfway,
    "k_over_pow2": k_over_pow2,
    "threshold": threshold,
    "subnormal": subnormal,
    "huge": huge,
    "integers": integers,
}


def specials() -> list[float]:
    nan = math.nan
    values = [0.0, -0.0, math.inf, -math.inf, nan, -nan, 5e-324, -5e-324, 2.2250738585072014e-308,
              2.225073858507201e-308, DBL_MAX, -DBL_MAX, 0.5, 1.5, 2.5, -2.5, 0.125, 1e-10, 1e-11,
              9.999999999999999e-11, 2.0**53, 2.0**53 + 2, 2.0**63, 2.0**64, 1e15, 1e16, 1e17, 1e22, 1e23]
    for e in range(-25, 24):
        x = 10.0**e
        values += [x, -x, math.nextafter(x, 0.0), math.nextafter(x, math.inf)]
        # Just under a power of ten: rounding may carry into a new digit.
        values.append(float(Fraction(10**e) - Fraction(1, 2 * 10**12)) if e > -12 else x)
    values += [float(Fraction(2 * k + 1, 2 * 10**p)) for p in range(21) for k in (0, 4, 9, 99, 999)]
    return values


def batches(count: int, seed: int):
    """Yields (kind, precision, width, values); kind is "list" or "direct"."""
    rng = np.random.default_rng(seed)
    per_precision = max(1, count // len(PRECISIONS))
    widths_rng = np.random.default_rng(seed + 1)
    special = specials()
    plan = [(p, 1.0) for p in PRECISIONS] + [(p, WIDE_SHARE) for p in WIDE_PRECISIONS]
    for p, scale in plan:
        pool: list = list(special)
        for name, share in SHARES.items():
            pool += GENERATORS[name](rng, max(1, int(per_precision * share * scale)), p)
        for i in range(0, len(pool), BATCH):
            width = LIST_WIDTHS[(p + i // BATCH) % len(LIST_WIDTHS)]
            yield "list", p, width, pool[i:i + BATCH]
        n_direct = max(len(special), int(per_precision * DIRECT_SHARE * scale))
        picks = rng.choice(len(pool), size=n_direct - len(special), replace=True).tolist()
        direct = special + [pool[j] for j in picks]
        ws = widths_rng.integers(0, 41, len(direct)).tolist()
        ws[:4] = [4096, 4097, 0, 1]
        yield "direct", p, ws, direct


def _describe(v) -> str:
    return f"{v!r} ({v.hex()})" if isinstance(v, float) else repr(v)


def check_batch(job) -> tuple[int, list[str]]:
    """Compares one batch under the rounding mode `job` names; returns (checks done, mismatch lines)."""
    *job, mode = job
    with rounding_mode(mode):
        return compare_batch(*job)


def compare_batch(kind, p, width, values) -> tuple[int, list[str]]:
    mod, ref = Kestrava1.YAMLFormatter, plain.YAMLFormatter
    problems: list[str] = []
    if kind == "list":
        got = outcome(mod.format_list, values, p, width)
        expected = outcome(
            lambda: "[" + ", ".join([ref.format_value(v, p, width).strip() for v in values]) + "]")
        if got != expected:
            for v in values:
                g = outcome(mod.format_value, v, p, width)
                e = outcome(ref.format_value, v, p, width)
                if g != e:
                    problems.append(f"format_value({_describe(v)}, {p}, {width}): got {g[2]!r}, expected {e[2]!r}")
            if not problems:
                problems.append(f"format_list of {len(values)} values, precision {p}, width {width}: "
                                f"texts differ though every item matches")
        return len(values), problems
    for v, w in zip(values, width):
        g = outcome(mod.format_value, v, p, w)
        e = outcome(ref.format_value, v, p, w)
        if g != e:
            problems.append(f"format_value({_describe(v)}, {p}, {w}): got {g[1:]!r}, expected {e[1:]!r}")
    return len(values), problems


def run(count: int, seed: int = 0, jobs: int = 1, mode: str = "nearest") -> tuple[int, list[str]]:
    """Checks about `count` values spread over the precisions, with every
    floating-point operation rounding as `mode` says; returns (checks, mismatches)."""
    total = 0
    problems: list[str] = []
    work = ((*job, mode) for job in batches(count, seed))
    if jobs > 1:
        with ProcessPoolExecutor(max_workers=jobs) as pool:
            results = pool.map(check_batch, work)
            for n, found in results:
                total += n
                problems += found
    else:
        for job in work:
            n, found = check_batch(job)
            total += n
            problems += found
    return total, problems


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--count", type=int, default=3_000_000, help="values to check in all (default 3000000)")
    parser.add_argument("--seed", type=int, default=20240601)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1, help="worker processes")
    parser.add_argument("--rounding", choices=sorted(ROUNDING_MODES), default="nearest",
                        help="the rounding mode of the checks' floating-point operations (default nearest)")
    args = parser.parse_args(argv)
    total, problems = run(args.count, args.seed, args.jobs, args.rounding)
    wide = ", ".join(map(str, WIDE_PRECISIONS))
    print(f"checked {total} values at precisions 0..20 and {wide}, rounding {args.rounding}: "
          f"{len(problems)} mismatches")
    for line in problems[:200]:
        print("  " + line)
    if len(problems) > 200:
        print(f"  ... and {len(problems) - 200} more")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
