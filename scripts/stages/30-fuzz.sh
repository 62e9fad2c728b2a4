#!/usr/bin/env bash
# libFuzzer harnesses (clang, -fsanitize=fuzzer,address,undefined) over the library's own objects:
# check that the binaries hold the AVX2 kernels, replay the committed seed corpora and every crash
# ever found (fuzz/crashes/<harness>/), then fuzz each harness for a short fixed time from a fixed
# seed. The steps, loop and drivers harnesses are differential (scalar against the fastest kernels,
# every output compared). Any crash, sanitizer report, broken invariant or difference between the
# kernel sets fails the stage.
#   MVMIX_FUZZ_SECONDS  seconds per harness (default 15)
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 2)
seconds=${MVMIX_FUZZ_SECONDS:-15}
build=build-fuzz
harnesses=(kernels steps loop drivers fit fitfrom)
command -v clang++ >/dev/null || { echo "clang++ is not installed"; exit 1; }

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DMVMIX_BUILD_FUZZ=ON -DMVMIX_BUILD_TESTS=OFF -DMVMIX_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target mvmix_fuzzers

echo "-- AVX2 kernels in the fuzz binaries"
status=0
bash fuzz/check_avx2.sh "$build/fuzz/fuzz_steps" "$build/fuzz/fuzz_loop" "$build/fuzz/fuzz_drivers" || status=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR="$work"  # the harnesses' scratch directories
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

echo "-- replay of the seed corpora and of fuzz/crashes"
for h in "${harnesses[@]}"; do
    inputs=()
    [ -d "fuzz/corpus/$h" ] && mapfile -t inputs < <(find "fuzz/corpus/$h" -type f | sort)
    [ -d "fuzz/crashes/$h" ] && mapfile -t -O "${#inputs[@]}" inputs < <(find "fuzz/crashes/$h" -type f ! -name '*.md' | sort)
    [ ${#inputs[@]} -gt 0 ] || continue
    if "$build/fuzz/fuzz_$h" "${inputs[@]}" >"$work/replay-$h.log" 2>&1; then
        echo "ok    $h: ${#inputs[@]} inputs"
    else
        echo "FAIL  $h: replay"
        grep -E -A2 'Running:|runtime error|invariant|kernels differ|SUMMARY|ERROR: AddressSanitizer' "$work/replay-$h.log" | tail -12
        status=1
    fi
done

echo "-- fuzzing, $seconds s per harness"
fuzz_one() {
    local h=$1 build=$2 work=$3 seconds=$4
    mkdir -p "$work/corpus-$h" "$work/artifacts-$h"
    [ -d "fuzz/corpus/$h" ] && cp fuzz/corpus/$h/* "$work/corpus-$h/" 2>/dev/null || true
    if "$build/fuzz/fuzz_$h" "$work/corpus-$h" -seed=20240601 -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 -artifact_prefix="$work/artifacts-$h/" \
        >"$work/fuzz-$h.log" 2>&1; then
        echo "ok    $h: $(grep -m1 -oE 'stat::number_of_executed_units: *[0-9]+' "$work/fuzz-$h.log" | grep -oE '[0-9]+$') executions"
    else
        echo "FAIL  $h"
        grep -E -A2 'runtime error|invariant|kernels differ|SUMMARY|ERROR: AddressSanitizer|ERROR: LeakSanitizer' "$work/fuzz-$h.log" | head -12
        grep -m1 -A6 -E 'runtime error|ERROR: AddressSanitizer' "$work/fuzz-$h.log" | grep -E '^ +#[0-9]+ ' | cut -c1-200
        for f in "$work/artifacts-$h"/*; do
            [ -e "$f" ] || continue
            echo "  input $(basename "$f") (base64): $(base64 -w0 "$f")"
            echo "  keep it: echo '$(base64 -w0 "$f")' | base64 -d > fuzz/crashes/$h/<name>"
        done
        return 1
    fi
}
export -f fuzz_one
printf '%s\n' "${harnesses[@]}" | xargs -P "$jobs" -I{} bash -c 'fuzz_one "$@"' _ {} "$build" "$work" "$seconds" || status=1
exit $status
