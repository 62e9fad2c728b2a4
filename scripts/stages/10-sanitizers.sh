#!/usr/bin/env bash
# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer (gcc,
# -DMVMIX_SANITIZE=ON: -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all)
# and with assertions on (no NDEBUG), so the bounds checks of the views run as well. Any report or
# failed assertion aborts the test that triggered it, so a green ctest means zero reports.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 2)
build=build-asan
# -O0 keeps the build short on a small machine (the tests are quick either way). No NDEBUG: this is
# the assertion build too (the export test then expects __assert_fail among the library's imports,
# which the shipped library must not have).
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None "-DCMAKE_C_FLAGS=-O0 -g" "-DCMAKE_CXX_FLAGS=-O0 -g" \
    -DMVMIX_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs"
# AddressSanitizer's defaults already stop at the first error and check for leaks at exit; the tests
# that load the library into an interpreter set their own ASAN_OPTIONS (no leak check of the host).
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" 2>&1 | tee "$log" || status=$?
reports=$(grep -cE '^(==[0-9]+==ERROR: |SUMMARY: (Address|UndefinedBehavior|Leak)Sanitizer)|runtime error:' "$log" || true)
echo "sanitizer reports: $reports"
[ "$status" -eq 0 ] && [ "$reports" -eq 0 ]
