#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that a command needs. Safe to run twice: it
# installs only what is missing.
#   tools/setup.sh main   what the main command (tools/run.sh) builds and runs:
#                         the simulated plug-in library and vqrhost
#   tools/setup.sh test   all that, and what every test build needs besides:
#                         GoogleTest, Google Benchmark, VOLK, liquid-dsp (the
#                         decimation benchmark's peer), libpng (reading
#                         pictures back), the mingw-w64 cross compilers (x64
#                         and x86), Wine in both widths (wine32 from the i386
#                         architecture, which it adds),
#                         clang with libFuzzer, SoapySDR's clients with GNU
#                         Radio (its Soapy source drives the module) and
#                         CubicSDR (under Xvfb, clicked through XTest), and
#                         what building and checking the Debian packages
#                         takes (debhelper, lintian, bash-completion, man-db)
set -euo pipefail

main_packages=(
    cmake ninja-build g++ python3 pkg-config
    nlohmann-json3-dev libcli11-dev libfftw3-dev libcairo2-dev libsndfile1-dev fonts-dejavu-core
)
test_packages=(
    googletest libgtest-dev libgmock-dev libbenchmark-dev libvolk2-dev libliquid-dev libpng-dev
    g++-mingw-w64-x86-64-posix wine64 g++-mingw-w64-i686-posix wine32:i386
    clang libclang-rt-14-dev libfuzzer-14-dev
    libsoapysdr-dev soapysdr-tools python3-soapysdr python3-numpy soapyremote-server soapysdr-module-remote
    gnuradio
    cubicsdr xvfb libxtst6 libgl1-mesa-dri
    libusb-1.0-0-dev libumockdev-dev umockdev libglib2.0-dev binutils
    debhelper dpkg-dev build-essential fakeroot lintian bash-completion man-db
)

case "${1:-test}" in
    main) packages=("${main_packages[@]}") ;;
    test) packages=("${main_packages[@]}" "${test_packages[@]}") ;;
    *) echo "usage: tools/setup.sh main|test" >&2; exit 2 ;;
esac

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# The 32-bit Wine comes from the i386 architecture.
if [ "${1:-test}" = test ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "setup: adding the i386 architecture"
    $sudo dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
