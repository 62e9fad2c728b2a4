#!/usr/bin/env bash
# Every folder of src/ may include its own headers and those of folders in lower layers, never a
# folder of its own layer or above: the include graph of the folders then has no cycle.
#
#   layer 0  base       control block, boundary helpers, views, threads
#   layer 1  rules      the constants and scalar rules of the EM steps
#            vmath      exp and log over vectors, with the C library's bits
#   layer 2  messages   linalg   criteria
#   layer 3  speed      kernel tables, tile planners, chunk scheduler, threaded classification
#            missing    EM for normal mixtures over data with missing cells
#   layer 4  steps      E-step, M-step, estimates from a grouping
#   layer 5  em         EM loop, classification, fit runner, initial inversion
#            family     the covariance models lambda_k D_k A_k D_k^T: M-steps, counts, ICL, a plain EM
#   layer 6  starts     entry    blocks (EM over blocks of rows)
#   layer 7  fit        the fitting workflow over the specified routines
# A folder that is not in this table fails the test, so a new folder must be placed in a layer.
set -euo pipefail
src="${MVMIX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}/src"
declare -A layer=([base]=0 [rules]=1 [vmath]=1 [messages]=2 [linalg]=2 [criteria]=2 [speed]=3
                  [missing]=3 [steps]=4 [em]=5 [family]=5 [starts]=6 [entry]=6 [blocks]=6 [fit]=7)
bad=0
check() {  # file folder included-folder line
    local from="$2" to="$3"
    if [ -z "${layer[$from]+x}" ]; then echo "$1: folder '$from' has no layer"; bad=1; return; fi
    [ "$from" = "$to" ] && return
    if [ -z "${layer[$to]+x}" ]; then echo "$1: includes unknown folder '$to': $4"; bad=1; return; fi
    if [ "${layer[$to]}" -ge "${layer[$from]}" ]; then
        echo "$1: folder $from (layer ${layer[$from]}) includes $to (layer ${layer[$to]}): $4"
        bad=1
    fi
}
while IFS= read -r file; do
    rel="${file#"$src"/}"
    from="${rel%%/*}"
    [ "$from" = "$rel" ] && continue  # a file directly in src/ (the export map)
    while IFS= read -r line; do
        inc=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$line")
        [ "$inc" = "$line" ] && continue
        case "$inc" in
            */*) check "$rel" "$from" "${inc%%/*}" "$line" ;;
            mvmix.h) ;;
            *) echo "$rel: include without a folder: $line"; bad=1 ;;
        esac
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find "$src" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) | sort)
[ "$bad" -eq 0 ] && echo "include layers: every include runs downward"
exit "$bad"
