#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The docs' examples against the programs: a page marks an example with a
# comment that holds its command line, just before the block that shows
# what the command prints,
#
#     <!-- example: vqrhost capture -f 7000000 -d 3 -q -o out/rec.wav -->
#
#         captured 18432000 samples (3.000 s at 6.144 MS/s) in 1501 blocks, ...
#
# The command runs in a fresh folder (bash, with the built vqrhost first on
# PATH, the simulated receiver's default scene in free pacing, the built
# SoapySDR module), and the block must appear in what it printed (standard
# output and error together, colours taken out, every run of white space
# read as one space, so that a page may wrap a long line). So an output
# that changes fails here until the page follows. Every page named must
# hold at least one example.
#   doc_examples.py --vqrhost PATH [--soapy-modules DIR] PAGE...
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

MARKER = re.compile(r"^<!-- example: (.*) -->$")
COLOURS = re.compile(r"\x1b\[[0-9;]*m")


def examples(page):
    """(line number, command, shown text) for each marked example."""
    lines = open(page, encoding="utf-8").read().split("\n")
    found = []
    for i, line in enumerate(lines):
        m = MARKER.match(line)
        if not m:
            continue
        j = i + 1
        while j < len(lines) and not lines[j].strip():
            j += 1
        block = []
        while j < len(lines) and (lines[j].startswith("    ") or not lines[j].strip()):
            block.append(lines[j])
            j += 1
        shown = "\n".join(block).strip()
        if not shown:
            sys.exit(f"{page}:{i + 1}: the example has no block after it")
        found.append((i + 1, m.group(1), shown))
    return found


def flat(text):
    return " ".join(COLOURS.sub("", text).split())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vqrhost", required=True)
    parser.add_argument("--soapy-modules", default="")
    parser.add_argument("pages", nargs="+")
    args = parser.parse_args()

    failed = 0
    with tempfile.TemporaryDirectory() as work:
        bin_dir = os.path.join(work, "bin")
        os.mkdir(bin_dir)
        os.symlink(os.path.abspath(args.vqrhost), os.path.join(bin_dir, "vqrhost"))
        scenario = os.path.join(work, "scenario.json")
        with open(scenario, "w") as f:
            json.dump({"pacing": "free"}, f)
        env = {"PATH": bin_dir + ":/usr/bin:/bin", "HOME": work, "VQR_SIM_SCENARIO": scenario, "LC_ALL": "C.UTF-8"}
        if args.soapy_modules:
            env["SOAPY_SDR_PLUGIN_PATH"] = os.path.abspath(args.soapy_modules)
        for page in args.pages:
            found = examples(page)
            if not found:
                print(f"FAILED: {page} marks no example")
                failed += 1
            for number, command, shown in found:
                run_dir = tempfile.mkdtemp(dir=work)
                run = subprocess.run(["bash", "-c", command], cwd=run_dir, env=env, capture_output=True, text=True,
                                     timeout=120)
                output = run.stdout + run.stderr
                where = f"{os.path.basename(page)}:{number}"
                if flat(shown) in flat(output):
                    print(f"ok: {where}: {command}")
                    continue
                failed += 1
                print(f"FAILED: {where}: `{command}` (exit {run.returncode}) does not print what the page shows:")
                print("  shown:\n    " + shown.replace("\n", "\n    "))
                print("  printed:\n    " + COLOURS.sub("", output).strip().replace("\n", "\n    "))
    if failed:
        sys.exit(1)


if __name__ == "__main__":
    main()
