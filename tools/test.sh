#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every test: installs what is missing, then builds and tests the native
# build, the ASan+UBSan build, the ThreadSanitizer build (streaming and
# concurrency tests), the fuzz targets (bounded) and the Windows cross build
# under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh test

jobs=$(nproc)
run() {
    local preset=$1
    echo "=== $preset ==="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset"
}

run release
run asan
run tsan
run fuzz
tools/wine-prefix.sh
run mingw
echo "all test builds passed"
