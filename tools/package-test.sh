#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages as a user gets them: builds them from a copy of this
# tree (dpkg-buildpackage -us -uc -b), checks them with lintian (no error,
# no warning that debian/ does not override), installs them with apt-get,
# runs the installed vqrhost and SoapySDRUtil against the installed
# simulated library with no environment but the variable that names it, and
# purges them again, also when a step fails.
#
# It installs packages into the system, so it runs only where it may: as
# root with VQR_PACKAGE_TEST=1 (CI sets it: a throwaway machine). Elsewhere
# it says why it skips and exits 0. Packages of these names that were
# installed before are left alone: the test skips.
#   tools/package-test.sh            build, check, install, run, purge
#   VQR_PACKAGE_KEEP=DIR ...         also copy the built .deb files to DIR
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

packages=(vqr2710-plugin vqr2710-plugin-sim soapysdr0.8-module-vqr2710 vqrhost)

skip() {
    echo "package test: SKIPPED: $*"
    exit 0
}
[ "${VQR_PACKAGE_TEST:-0}" = 1 ] || skip "set VQR_PACKAGE_TEST=1 to build, install and purge the packages (CI does)"
[ "$(id -u)" -eq 0 ] || skip "it installs packages system-wide, which needs root"
for p in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        skip "$p is installed already; the test does not touch packages it did not install"
    fi
done

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
work=$(mktemp -d)
installed=0
# apt-get waits this long for a package lock that another process holds
# (unattended upgrades on a user's machine, another job in CI) rather than
# failing at once.
apt=(apt-get -o DPkg::Lock::Timeout=600)
cleanup() {
    if [ "$installed" = 1 ]; then
        DEBIAN_FRONTEND=noninteractive "${apt[@]}" purge -y -qq "${packages[@]}" >/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

step() { echo "--- package test: $*"; }

step "building the packages $version"
tree="$work/vqr2710-$version"
mkdir -p "$tree"
# The tree as a clean clone has it: no build directories or outputs.
tar -C "$source" --exclude=./.git --exclude=./build --exclude=./out --exclude='./obj-*' -cf - . | tar -C "$tree" -xf -
start=$(date +%s)
if ! (cd "$tree" && dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1); then
    tail -n 60 "$work/build.log"
    echo "package test: FAILED: dpkg-buildpackage (the log's end is above)"
    exit 1
fi
echo "built in $(($(date +%s) - start)) s"
debs=()
for p in "${packages[@]}"; do debs+=("$work/${p}_${version}_$(dpkg --print-architecture).deb"); done
if [ -n "${VQR_PACKAGE_KEEP:-}" ]; then
    mkdir -p "$VQR_PACKAGE_KEEP"
    cp "${debs[@]}" "$VQR_PACKAGE_KEEP/"
fi

step "lintian"
changes="$work/vqr2710_${version}_$(dpkg --print-architecture).changes"
tags=$(lintian --pedantic --display-info --fail-on none "$changes" 2>/dev/null || true)
[ -z "$tags" ] || echo "$tags"
if echo "$tags" | grep -q '^[EW]: '; then
    echo "package test: FAILED: lintian reports the errors or warnings above (override a warning in debian/ with its reason)"
    exit 1
fi

# A package that may be installed for several architectures at once can
# depend only on packages that may too.
for deb in "${debs[@]}"; do
    [ "$(dpkg-deb -f "$deb" Multi-Arch)" = same ] || continue
    for dep in $(dpkg-deb -f "$deb" Depends | tr ',' '\n' | awk '{ print $1 }'); do
        for other in "${debs[@]}"; do
            if [ "$(dpkg-deb -f "$other" Package)" = "$dep" ] && [ "$(dpkg-deb -f "$other" Multi-Arch)" != same ]; then
                echo "package test: FAILED: $(dpkg-deb -f "$deb" Package) is Multi-Arch: same but depends on $dep, which is not"
                exit 1
            fi
        done
    done
done

step "installing ${packages[*]}, while another process holds the package lock for a few seconds"
# As unattended upgrades would: a POSIX lock on dpkg's front-end lock, as
# apt and dpkg take it. The install must wait for it, not fail.
held="$work/lock-held"
python3 -c 'import fcntl, sys, time
f = open("/var/lib/dpkg/lock-frontend", "w")
fcntl.lockf(f, fcntl.LOCK_EX)
open(sys.argv[1], "w").close()
time.sleep(3)' "$held" &
holder=$!
for _ in $(seq 100); do [ -e "$held" ] && break; sleep 0.1; done
[ -e "$held" ] || { echo "package test: FAILED: could not take the package lock for the test"; exit 1; }
installed=1
DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq --no-install-recommends "${debs[@]}" >/dev/null
wait "$holder"

arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
sim=/usr/lib/$arch/vqr2710/libvqr2710_sim.so
# No environment but the variable that names the simulated library (and
# a PATH to find the programs, a HOME for man and a folder to write in).
user() { env -i PATH=/usr/bin:/bin HOME="$work" VQR_PLUGIN="$sim" "$@"; }
failed=0
check() {
    local what=$1 pattern=$2
    shift 2
    local out
    if out=$("$@" 2>&1) && grep -q -E -- "$pattern" <<<"$out"; then
        echo "ok: $what"
    else
        echo "$out" | tail -n 30
        echo "FAILED: $what (expected /$pattern/ in the output above)"
        failed=1
    fi
}

step "running what the packages installed"
check "vqrhost --version is the packages' version" "^vqrhost $version\$" user vqrhost --version
check "vqrhost info against the installed simulated library" "^plug-in: +$sim" user vqrhost info
check "vqrhost info shows the placeholder FPGA image" "^fpga image: +built in: the build's placeholder" user vqrhost info
check "vqrhost info finds the simulated library by itself" "^plug-in: +$sim" env -i PATH=/usr/bin:/bin vqrhost info
check "vqrhost capture records from the simulated receiver" "^" \
    user vqrhost capture -f 7000000 -n 122880 -q -o "$work/capture.wav"
if [ -f "$work/capture.wav" ] && [ "$(stat -c %s "$work/capture.wav")" -gt $((122880 * 8)) ]; then
    echo "ok: the capture holds the samples"
else
    echo "FAILED: no capture of 122,880 samples in $work/capture.wav"
    failed=1
fi
check "SoapySDRUtil --find from the system module directory" "driver = vqr2710" \
    user SoapySDRUtil --find="driver=vqr2710"
check "SoapySDRUtil --probe from the system module directory" "module_version=$version" \
    user SoapySDRUtil --probe="driver=vqr2710"
check "man vqrhost renders" "^ +vqrhost +- +check, record and calibrate" user env MANWIDTH=80 man -P cat vqrhost
check "bash completes vqrhost's commands" "^calibrate capture" \
    user bash -c 'source /usr/share/bash-completion/bash_completion; _completion_loader vqrhost
                  complete -p vqrhost >/dev/null || exit 1
                  COMP_WORDS=(vqrhost c) COMP_CWORD=1 COMP_LINE="vqrhost c" COMP_POINT=9
                  _vqrhost && echo "${COMPREPLY[*]}" | tr " " "\n" | sort | xargs'
check "the udev rule is where udev reads rules" "uaccess.*plugdev" cat /usr/lib/udev/rules.d/70-vqr2710.rules
check "man vqr2710 shows how the module reaches the simulated receiver" "plugin=/usr/lib/<triplet>/vqr2710/libvqr2710_sim.so" \
    user env MANWIDTH=200 man -P cat 7 vqr2710
check "the FPGA image's folder is there to put the image in" "^directory$" stat -c %F /usr/share/vqr2710
mapfile -t installed < <(dpkg -L "${packages[@]}")
check "every pointer in the installed files resolves" "^ok: " \
    "$source/tests/packaging/installed_pointers.sh" /usr "${installed[@]}"

# With the real receiver's library and no receiver, the advice names a way
# to the simulated receiver that works as printed: it is run.
real=/usr/lib/$arch/vqr2710/libvqr2710.so
out=$(env -i PATH=/usr/bin:/bin vqrhost --plugin "$real" info 2>&1) && true
hint=$(sed -n 's/.*or try without hardware: \(.*\) (OpenHW returned false.*/\1/p' <<<"$out")
if [ -n "$hint" ]; then
    check "vqrhost's no-receiver hint ($hint) works" "^open result: +OPEN_OK" env -i PATH=/usr/bin:/bin bash -c "$hint"
else
    echo "$out"
    echo "FAILED: vqrhost with $real names no command to try without hardware"
    failed=1
fi
out=$(env -i PATH=/usr/bin:/bin SoapySDRUtil --probe="driver=vqr2710" 2>&1) && true
args=$(sed -n 's/.*give the device argument plugin=[^ ]* (\(driver=vqr2710,plugin=[^)]*\)).*/\1/p' <<<"$out" | head -n 1)
if [ -n "$args" ]; then
    check "the module's no-receiver hint ($args) works" "module_version=$version" \
        env -i PATH=/usr/bin:/bin SoapySDRUtil --probe="$args"
else
    echo "$out" | tail -n 5
    echo "FAILED: the module names no device arguments for the simulated receiver"
    failed=1
fi

step "purging"
DEBIAN_FRONTEND=noninteractive "${apt[@]}" purge -y -qq "${packages[@]}" >/dev/null
installed=0
for p in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "installed"; then
        echo "FAILED: $p is still installed after the purge"
        failed=1
    fi
done
[ -e "$sim" ] && { echo "FAILED: $sim is left after the purge"; failed=1; }

if [ "$failed" = 0 ]; then
    echo "package test: passed"
else
    echo "package test: FAILED"
    exit 1
fi
