#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs every test: installs what is missing, then builds and tests the native
# build, the Debian packages (built, installed, run and purged: only where
# VQR_PACKAGE_TEST=1 says that this machine may be changed, as CI does;
# tools/package-test.sh), the ASan+UBSan build, the ThreadSanitizer build
# (streaming and concurrency tests), the fuzz targets (bounded), the
# Windows cross build under Wine, and the 32-bit Windows build of the
# common-interface DLL under 32-bit Wine.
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
echo "=== packages ==="
VQR_PACKAGE_TEST=${VQR_PACKAGE_TEST:-0} tools/package-test.sh
run asan
run tsan
run fuzz
tools/wine-prefix.sh
run mingw
run mingw32
echo "all test builds passed"
