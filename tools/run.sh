#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job: installs and builds what it needs (safe to run twice), then
# records three seconds from the simulated receiver with vqrhost, tuned to
# 7,000,000 Hz where its default scene has carriers, as WAV and SigMF, and
# draws the spectrum beside them. Everything lands in out/.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh main

# A build of its own without the tests and benchmarks, whose packages only
# the test command installs.
cmake --preset release -B build/run -DVQR_BUILD_TESTS=OFF -DVQR_BUILD_BENCH=OFF >/dev/null
cmake --build build/run --target vqrhost vqr_plugin_sim

host=build/run/host/vqrhost
name=out/vqr2710-7000000Hz
mkdir -p out
# The default scene and memory, not ones left in the environment.
unset VQR_SIM_SCENARIO VQR_SIM_LOG VQR_SIM_MEMORY_FILE

echo "=== the receiver ==="
"$host" info
echo "=== capture: 3 s at 7,000,000 Hz, band B ==="
# --force: a second run replaces the first run's files.
"$host" capture -f 7000000 --band B -d 3 --force -o "$name.wav" -o "$name.sigmf"
echo "=== spectrum ==="
"$host" spectrum "$name.wav" -o "$name.png"
"$host" spectrum "$name.wav" -o "$name-full.png" --span full >/dev/null

echo
echo "files:"
for f in "$name.wav" "$name.sigmf-meta" "$name.sigmf-data" "$name.png" "$name-full.png"; do
    printf '  %s  (%s bytes)\n' "$(realpath "$f")" "$(stat -c %s "$f")"
done
