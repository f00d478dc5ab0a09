#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Wine prefix that the cross-built tests run in ready: booted once,
# with a persistent wineserver already running. Safe to run again and from
# several test processes at once; cheap when the prefix is ready.
#
# Everything Wine starts here (the server, wineboot's services) gets
# /dev/null as its output: a Wine process started later by CTest would
# otherwise spawn them holding CTest's pipes, and CTest would wait for them.
set -euo pipefail
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-vqr}
# The prefix boots with Wine's own libraries, whatever a test overrides.
unset WINEDLLOVERRIDES
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)

mkdir -p "$WINEPREFIX"
exec 9>"$WINEPREFIX.lock"
flock 9

# Starting a second server fails at once when one already runs.
wineserver -p </dev/null >/dev/null 2>&1 9>&- || true

# A prefix booted before the 32-bit Wine was installed has no 32-bit system
# folder: update it once, so that the 32-bit builds' programs run in it too.
if [ -f "$WINEPREFIX/.vqr-booted" ] && [ -x /usr/lib/wine/wine ] \
    && [ ! -f "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll" ]; then
    "$wine" wineboot --update </dev/null >/dev/null 2>&1 9>&- || true
fi

booted="$WINEPREFIX/.vqr-booted"
if [ ! -f "$booted" ]; then
    "$wine" wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
    if [ -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ]; then
        touch "$booted"
    else
        echo "wine-prefix: wineboot did not set up $WINEPREFIX" >&2
        exit 1
    fi
fi
