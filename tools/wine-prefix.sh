#!/usr/bin/env bash
# Boots the Wine prefix that the cross-built tests run in, once, before CTest
# (otherwise CTest waits on the wineserver that the first test starts).
set -euo pipefail
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-vqr}
wineserver -p >/dev/null 2>&1 || true
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
fi
wineserver -w >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1 || true
