#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build under a fresh prefix and runs what it installed there,
# with an environment that names no library: vqrhost must find the
# simulated library in the staged plug-in directory, seen from its own
# location, and the module (from the staged module directory) the staged
# libraries likewise.
#   staged_install.sh CMAKE BUILD_DIR STAGE VERSION [SOAPYSDRUTIL]
set -euo pipefail
cmake=$1 build=$2 stage=$3 version=$4 soapy=${5:-}
rm -rf "$stage"
"$cmake" --install "$build" --prefix "$stage" >/dev/null

fail() { echo "FAILED: $*"; exit 1; }
plugins=$(find "$stage/lib"* -type d -name vqr2710 | head -n 1)
[ -n "$plugins" ] || fail "no plug-in directory under $stage"
for f in bin/vqrhost "${plugins#"$stage"/}/libvqr2710_sim.so" share/man/man1/vqrhost.1 lib/udev/rules.d/70-vqr2710.rules; do
    [ -e "$stage/$f" ] || fail "$f is not installed under $stage"
done
[ -n "$(ls "$stage"/share/bash-completion/completions/vqrhost 2>/dev/null)" ] || fail "no bash completion installed"
[ -e "$stage/share/doc/vqrhost/vqrhost.md" ] || fail "vqrhost's page is not installed under $stage/share/doc/vqrhost"
if [ -e "$plugins/libvqr2710.so" ]; then
    # The folder that the library reads the user's FPGA image from, and the
    # page on the libraries, the module and their environment.
    [ -d "$stage/share/vqr2710" ] || fail "share/vqr2710/, the FPGA image's folder, is not installed under $stage"
    [ -e "$stage/share/man/man7/vqr2710.7" ] || fail "vqr2710(7) is not installed under $stage"
fi
mapfile -t installed < <(find "$stage" -type f)
"$(dirname "$0")/installed_pointers.sh" "$stage" "${installed[@]}" || fail "a pointer in the staged install leads nowhere"

out=$(env -i PATH=/usr/bin:/bin "$stage/bin/vqrhost" info 2>&1) || fail "staged vqrhost info: $out"
grep -q -E "^plug-in: +$plugins/libvqr2710_sim.so\$" <<<"$out" || fail "staged vqrhost did not load the staged library: $out"
grep -q -E "^plug-in version: +$version\$" <<<"$out" || fail "the staged library's version is not $version: $out"
echo "ok: the staged vqrhost loads $plugins/libvqr2710_sim.so"

# A copy of vqrhost outside the install finds only the configured prefix's
# libraries; VQR_PLUGIN names any other.
mkdir -p "$stage/elsewhere/bin"
cp "$stage/bin/vqrhost" "$stage/elsewhere/bin/"
out=$(env -i PATH=/usr/bin:/bin VQR_PLUGIN="$plugins/libvqr2710_sim.so" "$stage/elsewhere/bin/vqrhost" info 2>&1) ||
    fail "vqrhost with VQR_PLUGIN: $out"
grep -q -E "^plug-in: +$plugins/libvqr2710_sim.so\$" <<<"$out" || fail "VQR_PLUGIN was not honoured: $out"
echo "ok: VQR_PLUGIN names the library for a vqrhost elsewhere"

module_dir=$(dirname "$(find "$stage" -name 'libvqr2710Support.so' | head -n 1)")
[ -n "$soapy" ] && [ -d "$module_dir" ] || { echo "ok (SoapySDRUtil or the module missing: the module is not run)"; exit 0; }
if [ -e "$plugins/libvqr2710.so" ]; then
    # No variable: the module takes the staged real receiver's library,
    # which finds no receiver here; its debug log names what it loaded.
    out=$(env -i PATH=/usr/bin:/bin SOAPY_SDR_PLUGIN_PATH="$module_dir" SOAPY_SDR_LOG_LEVEL=DEBUG \
        "$soapy" --find="driver=vqr2710" 2>&1) || true
    grep -q "$plugins/libvqr2710.so" <<<"$out" || fail "the staged module did not choose $plugins/libvqr2710.so: $out"
    echo "ok: the staged module chooses the staged libvqr2710.so"
fi
out=$(env -i PATH=/usr/bin:/bin SOAPY_SDR_PLUGIN_PATH="$module_dir" VQR_PLUGIN="$plugins/libvqr2710_sim.so" \
    "$soapy" --probe="driver=vqr2710" 2>&1) || fail "SoapySDRUtil --probe: $out"
grep -q "module_version=$version" <<<"$out" || fail "the probe does not show module_version=$version: $out"
grep -q "plugin=$plugins/libvqr2710_sim.so" <<<"$out" || fail "the module did not honour VQR_PLUGIN: $out"
echo "ok: the staged module honours VQR_PLUGIN"
