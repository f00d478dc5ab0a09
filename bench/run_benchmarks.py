#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the benchmarks pinned, in rounds, and prints each figure beside its limit.

    bench/run_benchmarks.py [--build DIR] [--against DIR] [--cpus A[,B]]
                            [--rounds N] [--filter REGEX] [--markdown] [SUITE ...]

Each round runs every chosen suite's program once per build, pinned with
taskset: the build in --build (default build/release) and, with --against,
a second build of the same programs (another checkout's, say, to compare
before and after in one run); the two alternate, and their order is
swapped from round to round. The table gives, per benchmark and build, the
median of each counter over the rounds and its range. Each program itself
already pairs every figure with its limit or peer in the same process (the
limit is one of its counters, shown beside the figure; see the program's
header); the rounds add the spread between processes. The load average
before and after is printed with the tables: the figures only mean
something beside it.

Suites that run on one core use the first of --cpus; the SoapySDR module's
free pacing uses two (the plug-in's thread on the first, the reader on the
second). The default is the last two CPUs this process may use. The usbfs
suite runs the libusb library through the emulated kernel (umockdev), with
each build's own libvqr2710.so, and downloads the FPGA image first (about
15 s per run).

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
    program: str           # relative to the build directory
    counters: tuple        # the counters to show, in this order (limits among them)
    arguments: tuple = ()  # passed to every run
    label: bool = False    # show the benchmark's label (what a figure was paired with)
    cpus: int = 1          # how many of --cpus the program is pinned to
    wrapper: tuple = ()    # run inside this command (umockdev-wrapper)
    plugin_env: str = ""   # an environment variable naming the build's libvqr2710.so
    default: bool = True   # run when no suite is named


SUITES = {
    "decoder": Suite(
        program="bench/vqr_decoder_bench",
        counters=("decoder_GBps", "volk_GBps", "vs_volk", "isa_GBps", "vs_isa", "memcpy_GBps", "vs_memcpy"),
        label=True,
    ),
    # The acquisition thread at band B's rate: its CPU, how soon it notices
    # a completed read, and the floor of a thread that only waits.
    "acquisition": Suite(
        program="bench/vqr_streaming_bench",
        counters=("acq_cpu_s_per_s", "acq_cpu_limit", "notice_p50_us", "notice_p50_limit_us", "notice_p99_us",
                  "notice_p99_limit_us", "requeue_p50_us", "acq_switches_per_s", "wait_cpu_s_per_s", "wakes_per_s"),
        arguments=("--benchmark_filter=Acquisition|Floor",),
    ),
    # The decimator at every factor beside liquid-dsp's two decimators and
    # a FIR on VOLK's dot product, each to the same figures (measured by
    # the program: the *_reject_dB counters); built where liquid-dsp is.
    "decimation": Suite(
        program="bench/vqr_decimation_bench",
        counters=("ours_Msps", "band_b_cpu", "liquid2_Msps", "vs_liquid2", "liquid_Msps", "vs_liquid",
                  "volk_Msps", "vs_volk", "volk_taps", "ours_reject_dB", "liquid2_reject_dB", "liquid_reject_dB",
                  "volk_reject_dB"),
        label=True,
    ),
    "usbfs": Suite(
        program="bench/vqr_usbfs_bench",
        counters=("acq_cpu_s_per_s", "acq_cpu_limit", "requeue_p50_us", "requeue_p99_us", "acq_switches_per_s"),
        arguments=("--benchmark_filter=RealTime",),
        wrapper=("umockdev-wrapper",),
        plugin_env="VQR_USBFS_BENCH_PLUGIN",
        default=False,
    ),
    # Free pacing through the module against the plug-in alone plus one copy.
    "soapy_read": Suite(
        program="bench/vqr_soapy_read_bench",
        counters=("bound_Sps", "cf32_read_Sps", "cf32_read_vs_bound", "cf32_direct_Sps", "cf32_direct_vs_bound",
                  "cs16_read_Sps", "cs16_read_vs_bound", "target", "cf32_read_overflows", "host_Sps",
                  "cf32_read_vs_host", "cf32_direct_vs_host", "host_target", "cf32_packet_calls_per_s",
                  "cf32_packet_ns_per_call"),
        cpus=2,
    ),
    # A model of free pacing's hand-over, its variants each beside the
    # one-copy host and the plain copy; not run by default (a study of
    # where the acquisition thread's time goes, no limit to meet).
    "hand_over": Suite(
        program="bench/vqr_hand_over_bench",
        counters=("host_copy_us", "plain_copy_us_all", "flag_scan_us", "plain_vs_host", "queue_vs_host",
                  "queue_unread_vs_host", "unread_8_oldest_vs_host", "prefetchw_next_vs_host",
                  "oldest_first_vs_host", "oldest_first_prefetchw_next_vs_host", "streaming_vs_host",
                  "reader_flush_vs_host"),
        cpus=2,
        default=False,
    ),
    # A Python client at real time against a host that loads the plug-in.
    "soapy_realtime": Suite(
        program="bench/vqr_soapy_realtime_bench",
        counters=("direct_cpu", "python_cpu", "python_vs_direct", "python_mtu_cpu", "python_mtu_vs_direct", "limit"),
    ),
}


def run_once(build, suite, cpus, name_filter):
    pinned = ",".join(str(c) for c in cpus[:suite.cpus])
    command = ["taskset", "-c", pinned, *suite.wrapper, os.path.join(build, suite.program), "--benchmark_format=json"]
    command += list(suite.arguments)
    if name_filter:
        command.append("--benchmark_filter=" + name_filter)
    env = dict(os.environ)
    if suite.plugin_env:
        env[suite.plugin_env] = os.path.abspath(os.path.join(build, "plugin", "libraries", "libvqr2710.so"))
    result = subprocess.run(command, capture_output=True, text=True, env=env)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} failed:\n{result.stderr}")
    rows = {}
    for entry in json.loads(result.stdout)["benchmarks"]:
        if entry.get("error_occurred"):
            print(f"{entry['name']}: {entry.get('error_message', 'error')}", file=sys.stderr)
            continue
        if entry.get("run_type", "iteration") != "iteration":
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
    parser.add_argument("suites", nargs="*", metavar="SUITE", help="of " + ", ".join(SUITES) + " (default: all but usbfs)")
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--against", help="a second build directory, alternated with --build")
    parser.add_argument("--cpus", default=",".join(str(c) for c in sorted(os.sched_getaffinity(0))[-2:]),
                        help="the CPUs to pin to, A[,B] (default: the last two this process may use)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--filter", help="passed on as --benchmark_filter")
    parser.add_argument("--markdown", action="store_true", help="print Markdown tables")
    args = parser.parse_args()

    for suite_name in args.suites:
        if suite_name not in SUITES:
            parser.error(f"no suite {suite_name}; there are " + ", ".join(SUITES))
    suites = args.suites or [name for name, suite in SUITES.items() if suite.default]
    builds = [args.build] + ([args.against] if args.against else [])
    cpus = [int(c) for c in args.cpus.split(",")]
    for suite_name in suites:
        program = SUITES[suite_name].program
        if len(cpus) < SUITES[suite_name].cpus:
            parser.error(f"{suite_name} needs {SUITES[suite_name].cpus} CPUs in --cpus")
        missing = [b for b in builds if not os.path.exists(os.path.join(b, program))]
        if missing:
            parser.error(f"no {program} in " + ", ".join(missing))
    print(f"pinned to CPUs {args.cpus}, {args.rounds} rounds; load average before: "
          + " ".join(f"{v:.1f}" for v in os.getloadavg()))
    for suite_name in suites:
        suite = SUITES[suite_name]
        runs = {build: [] for build in builds}
        for round_number in range(args.rounds):
            order = builds if round_number % 2 == 0 else builds[::-1]
            for build in order:
                runs[build].append(run_once(build, suite, cpus, args.filter))
            print(f"  {suite_name}: round {round_number + 1} of {args.rounds} done", file=sys.stderr)
        print_table(suite_name, suite, runs, builds, args.markdown)
    print("\nload average after: " + " ".join(f"{v:.1f}" for v in os.getloadavg()))


if __name__ == "__main__":
    main()
