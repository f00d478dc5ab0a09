#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every pointer in the installed files leads to an installed file: the
# links of the installed pages, the documentation and man-page paths that
# the man pages, the udev rule and the copyright file name, and their
# references to this project's man pages. Those files also name nothing of
# the source tree (docs/, tools/ ...), which an install does not have; the
# pages may, as they describe building from a clone.
#   installed_pointers.sh PREFIX FILE...
# PREFIX is where the install's /usr is (/usr itself for the packages, the
# staging folder for a staged install).
set -uo pipefail
prefix=$1
shift

failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}

# A file as a reader sees it: man pages rendered, in ASCII, unwrapped.
readable() {
    case $1 in
        */man/man*) LC_ALL=C MANWIDTH=250 man -l "$1" 2>/dev/null | col -b ;;
        *.gz) zcat "$1" ;;
        *) cat "$1" ;;
    esac
}

checked=0
for file in "$@"; do
    [ -f "$file" ] || continue
    case $file in
        *.md | */man/man* | */udev/rules.d/* | */copyright) ;;
        *) continue ;;
    esac
    checked=$((checked + 1))
    text=$(readable "$file")
    if [[ $file == *.md ]]; then
        while read -r target; do
            [[ -z $target || $target == http* || $target == mailto:* ]] && continue
            [ -e "$(dirname "$file")/$target" ] || fail "$file links to $target, which is not installed"
        done < <(grep -o -E '\]\([^)#]*' <<<"$text" | sed 's/^](//')
    else
        while read -r mention; do
            fail "$file names $mention of the source tree, which is not installed"
        done < <(grep -o -E '(^|[ (])(docs|tools|tests|packaging|debian)/[A-Za-z0-9._/-]+' <<<"$text" | sed 's/^[ (]//')
    fi
    while read -r path; do
        [ -e "$prefix/${path#/usr/}" ] || fail "$file names $path, which is not installed"
    done < <(grep -o -E '/usr/share/(doc|man)/[a-z0-9._/+-]*[a-z0-9_/]' <<<"$text" | sort -u)
    while read -r page; do
        name=${page%(*}
        section=${page#*(}
        section=${section%)}
        ls "$prefix/share/man/man$section/$name.$section"* >/dev/null 2>&1 ||
            fail "$file refers to $page, which is not installed"
    done < <(grep -o -E '\bvqr[a-z0-9]*\([1-8]\)' <<<"$text" | sort -u)
done

[ "$checked" -gt 0 ] || fail "none of the files given is a page, a man page, the udev rule or the copyright file"
if [ "$failed" = 0 ]; then
    echo "ok: every pointer in the $checked installed pages, man pages, rules and copyright files resolves"
else
    exit 1
fi
