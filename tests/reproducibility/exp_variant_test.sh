# Results are bit-identical for one library build under one variant of the C library's exp and log;
# glibc picks an FMA variant of both at run time where the processor has FMA and AVX2. This test
# forces the other variant through GLIBC_TUNABLES and runs the bit-exactness tests under it (the
# steps, the EM loop, the entry points, the random starts, the matrix kernels, the criteria, and
# the fast kernels against the reference at every thread count, and the vector exp and log, which
# must then choose and match that variant): every bit-for-bit claim they make must hold there too.
# A probe shows first that the setting does change exp and log results on this machine: the
# tunables' names differ between glibc versions, and a name that this glibc does not know is
# ignored without a word.
set -euo pipefail
# A claim about the C library's variants, not about memory: the Release build checks it, the
# sanitizer build (ten times slower here) leaves it out.
if [ "${MVMIX_SANITIZE:-OFF}" = "ON" ]; then echo "skipped in the sanitizer build"; exit 0; fi
: "${MVMIX_BUILD_DIR:?MVMIX_BUILD_DIR must name the build tree}"
: "${MVMIX_SOURCE_DIR:?MVMIX_SOURCE_DIR must name the source tree}"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*"; exit 1; }
unset LD_PRELOAD
cc -std=c11 -O2 -fno-builtin "$here/libm_variant_probe.c" -o probe -lm || fail "cannot build the probe"

fma=no
if grep -qw fma /proc/cpuinfo && grep -qw avx2 /proc/cpuinfo; then fma=yes; fi
echo "$(ldd --version | head -1); processor with FMA and AVX2: $fma"
# glibc 2.33 and later name the features themselves; older versions add "_Usable".
chosen=""
for tunables in "glibc.cpu.hwcaps=-AVX2,-FMA" "glibc.cpu.hwcaps=-AVX2_Usable,-FMA_Usable"; do
  counts=$(./probe "$tunables") || fail "probe with $tunables"
  echo "GLIBC_TUNABLES=$tunables: results that differ from the default of 10000000 each: $counts"
  if [ "$counts" != "exp 0 log 0" ]; then
    chosen=$tunables
    break
  fi
done
if [ -z "$chosen" ]; then
  [ "$fma" = no ] || fail "no setting changes exp or log although the processor has FMA and AVX2"
  chosen="glibc.cpu.hwcaps=-AVX2,-FMA"
  echo "the default variant is already the one without FMA here"
fi

status=0
ran=0
for area in steps em entry starts linalg criteria speed vmath; do
  for src in "$MVMIX_SOURCE_DIR/tests/$area"/*_test.cpp; do
    name=$(basename "$src" .cpp)
    exe="$MVMIX_BUILD_DIR/tests/$name"
    [ -x "$exe" ] || fail "$exe is not built"
    if GLIBC_TUNABLES="$chosen" "$exe" --gtest_brief=1 >"$name.log" 2>&1; then
      echo "ok    $name: $(grep -oE '[0-9]+ tests?' "$name.log" | tail -1)"
      ran=$((ran + 1))
    else
      echo "FAIL  $name under GLIBC_TUNABLES=$chosen"
      grep -E 'Failure|FAILED|Expected|Which is' "$name.log" | head -20
      status=1
    fi
  done
done
[ "$ran" -gt 0 ] || [ "$status" -ne 0 ] || fail "no test executable ran"
exit $status
