#!/usr/bin/env bash
# The layers of src/ as DESIGN.md orders them, lowest first: a file includes
# the project's headers of its own layer and the layers below it only, each
# by its folder ("board/board.hpp"). Prints every include that breaks it.
#
#   tests/layers.sh SOURCE_DIR
set -euo pipefail
root=$1
floor_of() {
    case $1 in
    board | machine) echo 0 ;;
    numeric) echo 1 ;;
    methods) echo 2 ;;
    planner) echo 3 ;;
    app) echo 4 ;;
    mpi) echo 5 ;;
    *) echo "" ;;
    esac
}
broken=0
while IFS= read -r file; do
    own=${file#"$root"/src/}
    own_floor=$(floor_of "${own%%/*}")
    if [[ -z $own_floor ]]; then
        echo "$file: in no layer"
        broken=1
        continue
    fi
    while IFS= read -r included; do
        if [[ $included != */* ]]; then
            echo "$file: \"$included\" names no folder"
            broken=1
            continue
        fi
        floor=$(floor_of "${included%%/*}")
        if [[ -z $floor ]]; then
            echo "$file: \"$included\" is in no layer"
            broken=1
        elif ((floor > own_floor)); then
            echo "$file: \"$included\" is a higher layer's"
            broken=1
        fi
    done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/p' "$file")
done < <(find "$root/src" -name '*.cpp' -o -name '*.hpp' | sort)
if ((broken)); then exit 1; fi
echo "every include of src/ names its folder, at its own layer or below"
