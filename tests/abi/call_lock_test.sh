#!/usr/bin/env bash
# Every exported routine holds the library's lock for the whole call: the first statement of every
# MVMIX_API function defined under src/ is the CallLock guard. A routine added without it would let
# calls from several host threads overlap.
set -euo pipefail
src="${MVMIX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}/src"
bad=0
count=0
while IFS= read -r file; do
    # Prints "name<TAB>first statement" for every definition: the signature runs from the line with
    # MVMIX_API to the line that ends in "{"; a line ending in ";" first is a declaration or data.
    while IFS=$'\t' read -r name first; do
        count=$((count + 1))
        if ! grep -Eq '^const (mvmix::)?CallLock lock;$' <<<"$first"; then
            echo "${file#"$src"/}: $name does not start with the CallLock guard: $first"
            bad=1
        fi
    done < <(awk '
        /MVMIX_API/ { sig = ""; insig = 1 }
        insig { sig = sig " " $0
                if ($0 ~ /;[[:space:]]*$/ && $0 !~ /\{/) { insig = 0; next }
                if ($0 ~ /\{[[:space:]]*$/) { insig = 0; body = 1
                    match(sig, /[A-Za-z0-9_]+_\(/); name = substr(sig, RSTART, RLENGTH - 1); next } }
        body && NF { line = $0; sub(/^[[:space:]]+/, "", line); print name "\t" line; body = 0 }
    ' "$file")
done < <(grep -rl 'MVMIX_API' "$src" --include='*.cpp' | sort)
# The export map lists the control block and 21 routines.
want=$(grep -oE '[a-z0-9]+_;' "$src/mvmix.map" | grep -vc '^store2_;')
if [ "$count" -ne "$want" ]; then
    echo "found $count exported routine definitions, the export map lists $want"
    bad=1
fi
[ "$bad" -eq 0 ] && echo "call lock: all $count exported routines hold it"
exit "$bad"
