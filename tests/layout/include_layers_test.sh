#!/usr/bin/env bash
# The layers of src/ as docs/internals.md states them are the real ones: every folder of src/
# has a layer in the document's table, no include runs to a folder of the same layer or above, and
# every folder's layer is its rank in the include graph of the folders (0 when it includes no other
# folder, else one more than the highest layer it includes), so folders share a layer exactly when
# the graph puts them at the same rank.
set -euo pipefail
root="${MVMIX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
src="$root/src"
doc="$root/docs/internals.md"
[ -f "$doc" ] || { echo "no $doc"; exit 1; }

# The table: rows "| N | `a/`, `b/` | ... |".
declare -A layer=()
while IFS= read -r row; do
    n=$(sed -E 's/^\|[[:space:]]*([0-9]+)[[:space:]]*\|.*/\1/' <<<"$row")
    cell=$(awk -F'|' '{print $3}' <<<"$row")
    for f in $(grep -oE '`[a-z_0-9]+/`' <<<"$cell" | tr -d '`/'); do
        if [ -n "${layer[$f]+x}" ]; then echo "$doc: folder '$f' stated twice"; exit 1; fi
        layer[$f]=$n
    done
done < <(grep -E '^\|[[:space:]]*[0-9]+[[:space:]]*\|' "$doc")
[ "${#layer[@]}" -gt 0 ] || { echo "$doc: no layer table found"; exit 1; }

bad=0
declare -A deps=() folders=()
check() {  # file folder included-folder line
    local from="$2" to="$3"
    if [ -z "${layer[$from]+x}" ]; then echo "$1: folder '$from' has no layer in $doc"; bad=1; return; fi
    [ "$from" = "$to" ] && return
    if [ -z "${layer[$to]+x}" ]; then echo "$1: includes unknown folder '$to': $4"; bad=1; return; fi
    deps[$from]+=" $to"
    if [ "${layer[$to]}" -ge "${layer[$from]}" ]; then
        echo "$1: folder $from (layer ${layer[$from]}) includes $to (layer ${layer[$to]}): $4"
        bad=1
    fi
}
while IFS= read -r file; do
    rel="${file#"$src"/}"
    from="${rel%%/*}"
    [ "$from" = "$rel" ] && continue  # a file directly in src/ (the export map)
    folders[$from]=1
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
[ "$bad" -eq 0 ] || exit 1

for f in "${!layer[@]}"; do
    [ -n "${folders[$f]+x}" ] || { echo "$doc: folder '$f' is not in src/"; bad=1; }
done
# Every include runs downward, so the graph has no cycle and each rank follows from those below.
for f in $(for k in "${!folders[@]}"; do echo "${layer[$k]} $k"; done | sort -n | cut -d' ' -f2); do
    rank=0
    for t in ${deps[$f]:-}; do
        [ $((layer[$t] + 1)) -gt "$rank" ] && rank=$((layer[$t] + 1))
    done
    if [ "$rank" -ne "${layer[$f]}" ]; then
        echo "$doc: folder $f is stated at layer ${layer[$f]}, but its includes (${deps[$f]:- none}) put it at rank $rank"
        bad=1
    fi
done
[ "$bad" -eq 0 ] && echo "include layers: every include runs downward and every layer is the folder's rank (${#folders[@]} folders)"
exit "$bad"
