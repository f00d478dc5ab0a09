#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages. Safe to
# run twice: it installs only what is missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ python3 pkg-config
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    nlohmann-json3-dev libcli11-dev libfftw3-dev libpng-dev libvolk2-dev
    g++-mingw-w64-x86-64-posix wine64
    clang libclang-rt-14-dev libfuzzer-14-dev
    libusb-1.0-0-dev libumockdev-dev umockdev libglib2.0-dev binutils
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
