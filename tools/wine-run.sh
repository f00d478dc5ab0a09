#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a cross-built Windows test program under Wine. A crashed Wine process
# can still exit 0, so the verdict comes from what the program printed: a
# GoogleTest program must print its PASSED line for at least one test and no
# FAILED line; any other program must print a line "RESULT: PASS".
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-vqr}

# The prefix must be booted and its server running before this program
# starts, or the server and the boot services would inherit our output.
"$here/wine-prefix.sh" || exit 1

out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$wine" "$@" >"$out" 2>&1
rc=$?
cat "$out"

if grep -q '^\[==========\]' "$out"; then
    if grep -q -E '^\[  PASSED  \] [1-9][0-9]* tests?' "$out" && ! grep -q '^\[  FAILED  \]' "$out" \
        && [ $rc -eq 0 ]; then
        exit 0
    fi
    echo "wine-run: test program did not pass (exit $rc)" >&2
    exit 1
fi
if grep -q '^RESULT: PASS' "$out" && ! grep -q '^RESULT: FAIL' "$out" && [ $rc -eq 0 ]; then exit 0; fi
# Plain programs (listing tests and the like): trust a clean exit only when
# the program printed something.
if [ "${WINE_RUN_PLAIN:-0}" = 1 ] && [ $rc -eq 0 ] && [ -s "$out" ]; then exit 0; fi
echo "wine-run: no passing verdict printed (exit $rc)" >&2
exit 1
