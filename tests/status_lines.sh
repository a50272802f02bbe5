#!/usr/bin/env bash
# Every test that a contract's Status line in src/ names (Suite.Name, the
# line and the comment lines that follow it) is a test of the suite in
# tests/: a renamed or removed test leaves no contract pointing at nothing.
#
#   tests/status_lines.sh SOURCE_DIR
set -euo pipefail
root=$1
named=$(awk '
    /^[[:space:]]*\/\/.*Status:/ { on = 1 }
    on && !/^[[:space:]]*\/\// { on = 0 }
    on { print }
' $(find "$root/src" -name '*.hpp' -o -name '*.cpp') |
    grep -oE '\b[A-Z][A-Za-z0-9]*\.[A-Z][A-Za-z0-9]*\b' | sort -u)
defined=$(grep -rhoE '^TEST(_F|_P)?\([A-Za-z0-9]+, *[A-Za-z0-9]+\)' "$root/tests" |
    sed -E 's/^TEST(_F|_P)?\(([A-Za-z0-9]+), *([A-Za-z0-9]+)\)/\2.\3/' | sort -u)
missing=$(comm -23 <(echo "$named") <(echo "$defined"))
if [[ -n $missing ]]; then
    echo "Status lines name tests that do not exist:"
    for name in $missing; do
        echo "  $name: $(grep -rln "$name" "$root/src" | tr '\n' ' ')"
    done
    exit 1
fi
echo "$(echo "$named" | wc -l) tests named by Status lines, each in the suite"
