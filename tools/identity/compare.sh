#!/usr/bin/env bash
# Before/after bit-identity of two mvmix libraries: every exported routine runs over the benchmark
# workloads W1..W5 (at 1 and 4 threads) and over every fuzz corpus and crash input, once with each
# library, and every output (arrays, statuses, the control block, message records) is compared
# through its digest.
#
#   tools/identity/compare.sh BASELINE_LIB CURRENT_LIB [--quick] [--keep DIR]
#
#   --quick     workloads at n / 20 (a few seconds instead of about a minute)
#   --keep DIR  leave the two digest files (baseline.txt, current.txt) in DIR
#
# Example, against the library as it was before a change:
#   git worktree add /tmp/wt-baseline <commit>
#   cmake -S /tmp/wt-baseline -B /tmp/wt-baseline/build -DCMAKE_BUILD_TYPE=Release -DMVMIX_BUILD_TESTS=OFF
#   cmake --build /tmp/wt-baseline/build --target mvmix
#   tools/identity/compare.sh /tmp/wt-baseline/build/libmvmix.so build/libmvmix.so
#
# The program that runs the routines is built from this source tree (the harnesses' decoding of the
# corpus inputs, bench/bench_data.hpp) and reaches each library only through mvmix.h and dlopen.
# Exit status: 0 when every output is identical, 1 when any differs, 2 when a run failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
usage() { echo "usage: $0 BASELINE_LIB CURRENT_LIB [--quick] [--keep DIR]" >&2; exit 2; }
[ $# -ge 2 ] || usage
baseline=$(realpath "$1") current=$(realpath "$2")
shift 2
quick="" keep=""
while [ $# -gt 0 ]; do
    case "$1" in
        --quick) quick=--quick ;;
        --keep) [ $# -ge 2 ] || usage; keep=$2; shift ;;
        *) usage ;;
    esac
    shift
done
for lib in "$baseline" "$current"; do
    [ -f "$lib" ] || { echo "no library $lib" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cxx=${CXX:-c++}
"$cxx" -std=c++20 -O2 -ffp-contract=off -Wall -Wextra -I"$root/include" -I"$root/fuzz" -I"$root/bench" \
    -I"$root/tools/identity" "$root/tools/identity/identity_digest.cpp" -o "$work/identity_digest" -ldl

run() {
    local name=$1 lib=$2
    mkdir -p "$work/tmp-$name"
    if ! TMPDIR="$work/tmp-$name" "$work/identity_digest" "$lib" "$root" "$work/$name.txt" $quick \
        >"$work/$name.log" 2>&1; then
        echo "the run with $lib failed:" >&2
        tail -20 "$work/$name.log" >&2
        exit 2
    fi
    echo "$name: $lib: $(cat "$work/$name.log")"
}
run baseline "$baseline"
run current "$current"
if [ -n "$keep" ]; then
    mkdir -p "$keep"
    cp "$work/baseline.txt" "$work/current.txt" "$keep/"
fi

# Line by line: case, output and size must match; then the exact digest, then the one that counts
# every NaN as the same NaN.
paste "$work/baseline.txt" "$work/current.txt" | awk -F'\t' '
    function kind(c) { return c ~ /^(corpus|crashes)\// ? "corpus" : "workload" }
    {
        if (!(($1) in seen)) { seen[$1] = 1; cases[kind($1)]++ }
        outputs++
        if ($1 != $7 || $2 != $8 || $3 != $9) { layout++; if (layout <= 5) print "  not the same output: " $1 " " $2 " | " $7 " " $8 " " $9; next }
        if ($4 == $10) next
        if ($5 == $11) { nan++; kinds = "NaN sign or payload only" } else { other++; kinds = "values" }
        if (nan + other <= 20) print "  differs (" kinds "): " $1 " | " $2 " | " $6 " -> " $12
    }
    END {
        printf "compared: %d corpus inputs, %d workload cases, %d outputs\n", cases["corpus"], cases["workload"], outputs
        printf "differences: %d (values %d, NaN sign or payload only %d), mismatched outputs %d\n", nan + other + layout, other, nan, layout
        exit (nan + other + layout > 0)
    }' && status=0 || status=$?
lines_a=$(wc -l <"$work/baseline.txt") lines_b=$(wc -l <"$work/current.txt")
if [ "$lines_a" != "$lines_b" ]; then
    echo "the runs recorded different numbers of outputs: $lines_a and $lines_b"
    status=1
fi
exit $status
