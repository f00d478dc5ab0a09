#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs benchmark programs pinned to one core, in rounds, and prints a table.

    bench/run_benchmarks.py [--build DIR] [--against DIR] [--cpu N]
                            [--rounds N] [--filter REGEX] [--markdown] [SUITE ...]

Each round runs every chosen suite's program once per build, pinned with
taskset to one core: the build in --build (default build/release) and, with
--against, a second build of the same programs (another checkout's, say,
to compare before and after in one run); the two alternate, and their order
is swapped from round to round. The table gives, per benchmark and build,
the median of each counter over the rounds and its range. Each program
itself already pairs every figure with its reference in the same process
(see the program's header); the rounds add the spread between processes.
The load average before and after is printed with the table: the figures
only mean something beside it.

A suite is a program in the build's bench/ folder and the counters to show;
another benchmark is one more entry in SUITES.
"""
import argparse
import dataclasses
import json
import os
import re
import statistics
import subprocess
import sys


@dataclasses.dataclass
class Suite:
    program: str          # relative to the build directory
    counters: tuple       # the counters to show, in this order
    arguments: tuple = ()  # passed to every run
    label: bool = False   # show the benchmark's label (what a figure was paired with)


SUITES = {
    "decoder": Suite(
        program="bench/vqr_decoder_bench",
        counters=("decoder_GBps", "volk_GBps", "vs_volk", "isa_GBps", "vs_isa", "memcpy_GBps", "vs_memcpy"),
        label=True,
    ),
}


def run_once(build, suite, cpu, name_filter):
    command = ["taskset", "-c", str(cpu), os.path.join(build, suite.program), "--benchmark_format=json"]
    command += list(suite.arguments)
    if name_filter:
        command.append("--benchmark_filter=" + name_filter)
    result = subprocess.run(command, check=True, capture_output=True, text=True)
    rows = {}
    for entry in json.loads(result.stdout)["benchmarks"]:
        if entry.get("error_occurred"):
            print(f"{entry['name']}: {entry.get('error_message', 'error')}", file=sys.stderr)
            continue
        name = re.sub(r"/(min_time:[0-9.]+|iterations:[0-9]+|repeats:[0-9]+|manual_time|real_time)", "", entry["name"])
        rows[name] = entry
    return rows


def summary(values):
    middle = statistics.median(values)
    if len(values) == 1:
        return f"{middle:.3g}"
    return f"{middle:.3g} ({min(values):.3g}–{max(values):.3g})"


def print_table(suite_name, suite, runs, builds, markdown):
    """runs[build] is a list of {benchmark: entry}, one per round."""
    names = []
    for build in builds:
        for rows in runs[build]:
            names += [n for n in rows if n not in names]
    header = ["benchmark"] + (["build"] if len(builds) > 1 else []) + list(suite.counters)
    if suite.label:
        header.append("paired with")
    lines = []
    for name in names:
        for build in builds:
            entries = [rows[name] for rows in runs[build] if name in rows]
            if not entries:
                continue
            cells = [name] + ([build] if len(builds) > 1 else [])
            for counter in suite.counters:
                values = [e[counter] for e in entries if counter in e]
                cells.append(summary(values) if values else "")
            if suite.label:
                labels = sorted({e.get("label", "") for e in entries})
                cells.append("; ".join(labels))
            lines.append(cells)
    print(f"\n{suite_name}: medians over rounds (range)")
    if markdown:
        print("| " + " | ".join(header) + " |")
        print("|" + "---|" * len(header))
        for cells in lines:
            print("| " + " | ".join(cells) + " |")
        return
    widths = [max(len(str(c)) for c in column) for column in zip(header, *lines)]
    for cells in [header] + lines:
        print("  ".join(str(c).ljust(w) for c, w in zip(cells, widths)).rstrip())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("suites", nargs="*", metavar="SUITE", help="of " + ", ".join(SUITES) + " (default: all)")
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--against", help="a second build directory, alternated with --build")
    parser.add_argument("--cpu", type=int, default=max(os.sched_getaffinity(0)))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--filter", help="passed on as --benchmark_filter")
    parser.add_argument("--markdown", action="store_true", help="print Markdown tables")
    args = parser.parse_args()

    for suite_name in args.suites:
        if suite_name not in SUITES:
            parser.error(f"no suite {suite_name}; there are " + ", ".join(SUITES))
    suites = args.suites or list(SUITES)
    builds = [args.build] + ([args.against] if args.against else [])
    print(f"pinned to CPU {args.cpu}, {args.rounds} rounds; load average before: "
          + " ".join(f"{v:.1f}" for v in os.getloadavg()))
    for suite_name in suites:
        suite = SUITES[suite_name]
        runs = {build: [] for build in builds}
        for round_number in range(args.rounds):
            order = builds if round_number % 2 == 0 else builds[::-1]
            for build in order:
                runs[build].append(run_once(build, suite, args.cpu, args.filter))
            print(f"  {suite_name}: round {round_number + 1} of {args.rounds} done", file=sys.stderr)
        print_table(suite_name, suite, runs, builds, args.markdown)
    print("\nload average after: " + " ".join(f"{v:.1f}" for v in os.getloadavg()))


if __name__ == "__main__":
    main()
