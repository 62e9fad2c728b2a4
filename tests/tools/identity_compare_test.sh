#!/usr/bin/env bash
# The before/after identity comparison (tools/identity/compare.sh) keeps building against the fuzz
# harnesses and runs every corpus and crash input: the built library compared with itself must give
# the same digest for every output (a result that depended on anything but the arguments, such as
# uninitialised memory or the addresses of the arrays, would differ between the two runs).
set -euo pipefail
lib=${MVMIX_LIBRARY:?MVMIX_LIBRARY must name the built shared library}
src=${MVMIX_SOURCE_DIR:?MVMIX_SOURCE_DIR must name the source tree}
case "${MVMIX_SANITIZE:-OFF}" in
    ON | on | 1 | TRUE | true | YES | yes)
        echo "sanitizer build: the comparison loads the library into an uninstrumented program; not run"
        exit 0
        ;;
esac
out=$(bash "$src/tools/identity/compare.sh" "$lib" "$lib" --quick) || { echo "$out"; exit 1; }
echo "$out"
# The inputs of the harnesses the comparison replays (every one but fitfrom, mvfitfrom_'s).
dirs=()
for h in kernels steps loop drivers fit; do
    for kind in corpus crashes; do [ -d "$src/fuzz/$kind/$h" ] && dirs+=("$src/fuzz/$kind/$h"); done
done
inputs=$(find "${dirs[@]}" -type f ! -name '*.md' | wc -l)
grep -q -x "compared: $inputs corpus inputs, [1-9][0-9]* workload cases, [1-9][0-9]* outputs" <<<"$out" ||
    { echo "expected all $inputs corpus and crash inputs to be compared"; exit 1; }
grep -q -x "differences: 0 (values 0, NaN sign or payload only 0), mismatched outputs 0" <<<"$out"
