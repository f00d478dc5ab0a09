#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion against the program's own --help, command by command:
# it offers every long option that the help lists and none that it does not
# (a deprecated option is hidden from the help), offers no option after one
# that takes a value, offers the values that the help gives an option
# ({a,b,c}), the commands, and for spectrum every kind of capture that its
# help names. Fails with what differs.
#   completion_check.sh VQRHOST COMPLETION_FILE
set -uo pipefail
vqrhost=$1 completion=$2
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion || exit 1
# shellcheck disable=SC1090
source "$completion" || exit 1

failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}

# What the completion offers for `vqrhost WORDS...`, the last word being
# the one completed; one per line, sorted.
offers() {
    COMP_WORDS=(vqrhost "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _vqrhost
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort -u
}

# Lines of the help's section TITLE ("Options:", "Subcommands:", ...).
section() {
    awk -v title="$2" '$0 == title { on = 1; next } /^[^ ]/ { on = 0 } on && /^  [^ ]/' <<<"$1"
}

differ() {
    local what=$1 expected=$2 got=$3 missing extra
    missing=$(comm -23 <(echo "$expected") <(echo "$got") | xargs)
    extra=$(comm -13 <(echo "$expected") <(echo "$got") | xargs)
    [ -z "$missing" ] || fail "$what: not offered: $missing"
    [ -z "$extra" ] || fail "$what: offered but not in the help: $extra"
}

for command in "" info capture spectrum calibrate; do
    label=${command:-vqrhost}
    # shellcheck disable=SC2086
    help=$("$vqrhost" $command --help) || fail "$label --help"
    longs=""
    while read -r names type _; do
        IFS=, read -r -a each <<<"$names"
        for name in "${each[@]}"; do
            [[ $name == --* ]] && longs+="$name"$'\n'
        done
        # A type that is not an annotation: the option takes a value.
        [[ -n $type && $type != Excludes: && $type != Needs: ]] || continue
        for name in "${each[@]}"; do
            # shellcheck disable=SC2086
            got=$(offers $command "$name" "")
            grep -q -- '^-' <<<"$got" && fail "$label $name <TAB> offers options: it takes a value"
            if [[ $type =~ \{([^}]*)\} ]]; then
                # Values in either case ({A,B,a,b}) are offered once.
                expected=$(tr ',' '\n' <<<"${BASH_REMATCH[1]}" | tr '[:upper:]' '[:lower:]' | sort -u)
                differ "$label $name <TAB>" "$expected" "$(tr '[:upper:]' '[:lower:]' <<<"$got" | sort -u)"
            fi
        done
    done < <(section "$help" "Options:" | sed -E 's/^ +//; s/  +.*//')
    # shellcheck disable=SC2086
    differ "$label --<TAB>" "$(echo -n "$longs" | sort -u)" "$(offers $command --)"
done

help=$("$vqrhost" --help)
commands=$(section "$help" "Subcommands:" | awk '{ print $1 }' | sort -u)
differ "vqrhost <TAB>" "$commands" "$(offers "" | grep -v -- '^-')"

# spectrum's input: a file of every kind its help names, nothing else.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
kinds=$(section "$("$vqrhost" spectrum --help)" "Positionals:" | grep -o -E '\.[a-z0-9-]+' | sort -u)
[ -n "$kinds" ] || fail "spectrum --help names no kind of capture"
expected=""
for kind in $kinds; do
    touch "$work/capture$kind"
    expected+="$work/capture$kind"$'\n'
done
touch "$work/notes.txt"
differ "vqrhost spectrum <TAB> (files)" "$(echo -n "$expected" | sort -u)" "$(offers spectrum "$work/")"

if [ "$failed" = 0 ]; then
    echo "ok: the completion offers what each command's --help lists"
else
    exit 1
fi
