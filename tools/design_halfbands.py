#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Designs the half-band stages of the decimation chain (dsp/halfband_taps.cpp)
# and prints them as the C++ table that file holds. Run once by hand when the
# figures change; the build does not run it, and the unit tests measure the
# tables that it wrote.
#
# A half-band filter of 4K-1 taps is 1/2 at its centre, zero at every other
# even distance from it, and symmetric; its response is
#     H(w) = 1/2 + sum_k c_k cos((2k-1) w),  k = 1..K,
# and H(pi - w) = 1 - H(w), so the ripple in its stopband [pi - wp, pi] is
# the ripple in its passband [0, wp]. The design is the minimax fit of the
# sum to 1/2 over the passband (Remez exchange on K cosines), the smallest
# K whose ripple is below the target.
#
# Stage r from the end of the chain runs at 2^r times the output rate and
# must keep the central 80 % of the output band (+-0.4 of the output rate)
# flat and reject what its decimation folds onto it: passband edge
# 0.4 / 2^r of its input rate, stopband from 0.5 minus that.
#
# Standard library only: the tools run on a bare build machine.
import math
import sys

TARGET_DB = 92.0     # 90 dB asked, 2 dB kept for float32 taps and arithmetic
STAGES = 4           # factors up to 16
GRID = 4000          # points of the dense grid over the passband


def solve(a, b):
    """Gaussian elimination with partial pivoting; a is square."""
    n = len(b)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for col in range(n):
        pivot = max(range(col, n), key=lambda r: abs(m[r][col]))
        m[col], m[pivot] = m[pivot], m[col]
        for r in range(col + 1, n):
            f = m[r][col] / m[col][col]
            for c in range(col, n + 1):
                m[r][c] -= f * m[col][c]
    x = [0.0] * n
    for r in range(n - 1, -1, -1):
        x[r] = (m[r][n] - sum(m[r][c] * x[c] for c in range(r + 1, n))) / m[r][r]
    return x


def response(c, w):
    return sum(ck * math.cos((2 * k + 1) * w) for k, ck in enumerate(c))


def remez(k_count, wp):
    grid = [wp * i / (GRID - 1) for i in range(GRID)]
    ext = [wp * (1 - math.cos(math.pi * i / k_count)) / 2 for i in range(k_count + 1)]
    delta = 0.0
    c = [0.0] * k_count
    for _ in range(100):
        a = [[math.cos((2 * k + 1) * w) for k in range(k_count)] + [(-1) ** i] for i, w in enumerate(ext)]
        sol = solve(a, [0.5] * (k_count + 1))
        c, delta = sol[:k_count], sol[k_count]
        err = [response(c, w) - 0.5 for w in grid]
        # Local extrema of the error, ends included, then the alternating
        # set of K+1 with the largest magnitudes.
        peaks = [0] + [i for i in range(1, GRID - 1)
                       if abs(err[i]) >= abs(err[i - 1]) and abs(err[i]) >= abs(err[i + 1])] + [GRID - 1]
        merged = []
        for i in peaks:
            if merged and (err[i] > 0) == (err[merged[-1]] > 0):
                if abs(err[i]) > abs(err[merged[-1]]):
                    merged[-1] = i
            else:
                merged.append(i)
        while len(merged) > k_count + 1:
            # Drop the smaller end: keeps the alternation.
            if abs(err[merged[0]]) < abs(err[merged[-1]]):
                merged.pop(0)
            else:
                merged.pop()
        new_ext = [grid[i] for i in merged]
        peak = max(abs(e) for e in err)
        if len(new_ext) == k_count + 1 and peak - abs(delta) < 1e-6 * abs(delta):
            break
        if len(new_ext) != k_count + 1:
            raise SystemExit(f"no alternation for K={k_count}")
        ext = new_ext
    return c, max(abs(response(c, w) - 0.5) for w in grid)


def design(r):
    fp = 0.4 / 2 ** r
    wp = 2 * math.pi * fp
    for k_count in range(1, 40):
        c, ripple = remez(k_count, wp)
        if -20 * math.log10(ripple) >= TARGET_DB:
            return fp, c, ripple
    raise SystemExit("no design")


def main():
    out = sys.stdout
    for r in range(1, STAGES + 1):
        fp, c, ripple = design(r)
        taps = 4 * len(c) - 1
        out.write(f"// Stage {r} from the end: passband edge {fp:g}, stopband from {0.5 - fp:g} of its input rate;\n")
        out.write(f"// {taps} taps, ripple {ripple:.3g} ({-20 * math.log10(ripple):.1f} dB).\n")
        out.write(f"constexpr float STAGE_{r}_TAPS[] = {{\n")
        for ck in c:
            out.write(f"    {ck / 2:.9e}f,\n")
        out.write("};\n")


if __name__ == "__main__":
    main()
