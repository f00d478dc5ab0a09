#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The acquisition thread's figures at band B's rate, as a table.

Runs the benchmarks of bench/wake_figures.h pinned to the given cores, for
one or more builds in alternation (A B, then B A, ...), round after round,
and prints for each figure the median over the rounds with its range and
limit, as Markdown. Each build is NAME=DIR, DIR a native build directory
(its bench/ holds the programs, plugin/libraries/ the Linux library):

  bench/wake_table.py before=build/before after=build/release --rounds 5
  bench/wake_table.py after=build/release --usbfs      # adds the libusb path

The usbfs rows run one vqr_usbfs_bench (the first build's that has one)
under umockdev-wrapper with each build's libvqr2710.so
(VQR_USBFS_BENCH_PLUGIN); each run downloads the FPGA image through the
emulation first (about 15 s).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

# (counter, what it is, the counter of its limit or None)
FIGURES = [
    ("acq_cpu_s_per_s", "acquisition thread CPU s per s of stream", "acq_cpu_limit"),
    ("notice_p50_us", "completion to noticed, median (us)", "notice_p50_limit_us"),
    ("notice_p99_us", "completion to noticed, p99 (us)", "notice_p99_limit_us"),
    ("requeue_p50_us", "completion to the slot's next read, median (us)", None),
    ("acq_switches_per_s", "acquisition thread context switches per s", None),
    ("wait_cpu_s_per_s", "a thread that only waits: CPU s per s", None),
    ("wakes_per_s", "a thread that only waits: wake-ups per s", None),
]


def run(command, env=None):
    """One benchmark run: its JSON report's benchmarks by name."""
    result = subprocess.run(command, capture_output=True, text=True, env=env)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} failed:\n{result.stderr}")
    report = json.loads(result.stdout)
    return {b["run_name"]: b for b in report["benchmarks"] if b.get("run_type") == "iteration"}


def streaming(directory, cores):
    program = os.path.join(directory, "bench", "vqr_streaming_bench")
    return run(["taskset", "-c", cores, program, r"--benchmark_filter=Acquisition|Floor", "--benchmark_format=json"])


def usbfs(directory, program, cores):
    env = dict(os.environ, VQR_USBFS_BENCH_PLUGIN=os.path.join(directory, "plugin", "libraries", "libvqr2710.so"))
    return run(["taskset", "-c", cores, "umockdev-wrapper", program, "--benchmark_filter=RealTime",
                "--benchmark_format=json"], env)


def fmt(value):
    if value >= 100:
        return f"{value:,.0f}"
    if value >= 1:
        return f"{value:.1f}"
    return f"{value:.4f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("builds", nargs="+", help="NAME=DIR")
    parser.add_argument("--cores", default="6,7", help="the cores to pin to (taskset -c), default 6,7")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--usbfs", action="store_true", help="also the libusb path through umockdev")
    args = parser.parse_args()
    builds = [tuple(b.split("=", 1)) for b in args.builds]

    usbfs_program = next((os.path.join(d, "bench", "vqr_usbfs_bench") for _, d in builds
                          if os.path.exists(os.path.join(d, "bench", "vqr_usbfs_bench"))), None)
    if args.usbfs and usbfs_program is None:
        sys.exit("no build has bench/vqr_usbfs_bench")
    load_before = os.getloadavg()
    samples = {}  # (build, benchmark, counter) -> values
    limits = {}   # (benchmark, counter) -> limit
    for r in range(args.rounds):
        order = builds if r % 2 == 0 else list(reversed(builds))
        for name, directory in order:
            runs = [streaming(directory, args.cores)]
            if args.usbfs:
                runs.append(usbfs(directory, usbfs_program, args.cores))
            for results in runs:
                for benchmark, b in results.items():
                    for counter, _, limit in FIGURES:
                        if counter in b:
                            samples.setdefault((name, benchmark, counter), []).append(b[counter])
                            if limit and limit in b:
                                limits[(benchmark, counter)] = b[limit]
        print(f"round {r + 1} of {args.rounds} done", file=sys.stderr)
    load_after = os.getloadavg()

    names = [n for n, _ in builds]
    benchmarks = sorted({k[1] for k in samples}, key=lambda s: (s.startswith("BM_RealTimeBandBThrough"), s))
    print(f"Pinned to cores {args.cores}; {args.rounds} rounds, builds alternating; median (min-max) of the rounds.")
    print(f"Load average before {load_before[0]:.1f}, after {load_after[0]:.1f}.\n")
    print("| Benchmark | Figure | " + " | ".join(names) + " | Limit |")
    print("|---|---|" + "---|" * len(names) + "---|")
    for benchmark in benchmarks:
        for counter, what, _ in FIGURES:
            cells = []
            for name in names:
                values = samples.get((name, benchmark, counter))
                cells.append(f"{fmt(statistics.median(values))} ({fmt(min(values))}-{fmt(max(values))})"
                             if values else "")
            if not any(cells):
                continue
            limit = limits.get((benchmark, counter))
            short = "/".join(p for p in benchmark.split("/") if not p.startswith("iterations:") and p != "manual_time")
            print(f"| `{short}` | {what} | " + " | ".join(cells) + f" | {fmt(limit) if limit else ''} |")


if __name__ == "__main__":
    main()
