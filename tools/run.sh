#!/usr/bin/env bash
# The main job: installs and builds what it needs (safe to run twice), then
# records three seconds from the simulated receiver with vqrhost, tuned to
# 7,000,000 Hz where its default scene has carriers, as WAV and SigMF, and
# draws the spectrum beside them. Everything lands in out/.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh

cmake --preset release >/dev/null
cmake --build --preset release --target vqrhost vqr_plugin_sim

host=build/release/host/vqrhost
name=out/vqr2710-7000000Hz
mkdir -p out
# The default scene, not one left in the environment.
unset VQR_SIM_SCENARIO VQR_SIM_LOG

echo "=== the receiver ==="
"$host" info
echo "=== capture: 3 s at 7,000,000 Hz, band B ==="
"$host" capture -f 7000000 --band B -d 3 -o "$name.wav" -o "$name.sigmf"
echo "=== spectrum ==="
"$host" spectrum "$name.wav" -o "$name.png"
"$host" spectrum "$name.wav" -o "$name-400kHz.png" --span 400k >/dev/null

echo
echo "files:"
for f in "$name.wav" "$name.sigmf-meta" "$name.sigmf-data" "$name.png" "$name-400kHz.png"; do
    printf '  %s  (%s bytes)\n' "$(realpath "$f")" "$(stat -c %s "$f")"
done
