#!/usr/bin/env bash
# Valgrind memcheck over the GoogleTest executables of the Release build in build/ (built by
# scripts/test.sh): no invalid access, no use of an uninitialised value, no definite or indirect leak.
# The executables run side by side, one per core. Tests listed in MEMCHECK_SKIP are left out because
# under valgrind's slowdown they would not fit the stage's budget (they still run natively and under
# the sanitizers), or because they measure what valgrind changes.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${MVMIX_MEMCHECK_BUILD:-build}
jobs=$(nproc 2>/dev/null || echo 2)
# GoogleTest negative filter per executable: "executable:Pattern1:Pattern2".
MEMCHECK_SKIP=(
  # A refused call under an address-space limit: valgrind's calloc writes every byte it hands out.
  "unallocatable_test:UnallocatableScratch.RefusedAtOnceWithoutFillingUnderAnAddressSpaceLimit"
  # The comparisons of 10^8 arguments with the C library's exp and log: a check of bits, not of
  # memory (they run natively, under the other glibc build and, at 10^7, under the sanitizers); under
  # valgrind they took 188 s. The other vector exp/log tests, lengths and offsets included, still run.
  "lanes_test:LaneMath.ExpGivesTheCLibrarysBitsOnEveryArgument:LaneMath.LogGivesTheCLibrarysBitsOnEveryArgument"
  # The incomplete-data estimate of one normal on wine and on 100000 rows against the plain EM
  # (about 3 s natively, minutes under valgrind); iris and 20000 rows still run.
  "holes_test:HolesOneComponent.EqualsThePlainEmOnWineAndALargeSimulatedNormal"
  # 92 fits of iris and wine with and without holes (about 7 s natively).
  "workflow_holes_test:WorkflowHoles.ClassifiesAtLeastAsWellAsMeanImputation"
)
command -v valgrind >/dev/null || { echo "valgrind is not installed"; exit 1; }
[ -d "$build/tests" ] || { echo "no $build/tests: run scripts/test.sh first"; exit 1; }

# What ctest hands the tests.
export MVMIX_LIBRARY="$PWD/$build/libmvmix.so" MVMIX_SOURCE_DIR="$PWD"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
mapfile -t exes < <(find "$build/tests" -maxdepth 1 -type f -executable -name '*_test' ! -name 'c_*' | sort)
[ ${#exes[@]} -gt 0 ] || { echo "no test executables in $build/tests"; exit 1; }

run_one() {
    local exe=$1 logs=$2 name filter="" entry
    name=$(basename "$exe")
    shift 2
    for entry in "$@"; do
        [ "${entry%%:*}" = "$name" ] && filter="--gtest_filter=-${entry#*:}"
    done
    local start=$SECONDS
    if valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
        --show-leak-kinds=definite,indirect --track-origins=yes --log-file="$logs/$name.vg" \
        "$exe" $filter --gtest_brief=1 >"$logs/$name.out" 2>&1; then
        echo "ok    $name ($((SECONDS - start)) s)"
    else
        echo "FAIL  $name ($((SECONDS - start)) s)"
        cat "$logs/$name.vg"
        tail -30 "$logs/$name.out"
        return 1
    fi
}
export -f run_one

status=0
printf '%s\n' "${exes[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$logs" "${MEMCHECK_SKIP[@]}" || status=1
reports=$(cat "$logs"/*.vg 2>/dev/null | grep -cE '^==[0-9]+== (Invalid|Conditional|Use of uninitialised|Syscall param|Mismatched|.*definitely lost|.*indirectly lost)' || true)
echo "memcheck: ${#exes[@]} executables, $reports reports, ${SECONDS} s"
[ "$status" -eq 0 ] && [ "$reports" -eq 0 ]
