#!/usr/bin/env bash
# Builds the library and runs every test: the main test suite, then each stage of scripts/stages in
# order (sanitizers with assertions, memcheck, fuzzing, the peers under each BLAS, benchmark smoke).
# Installs what the tests need first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMVMIX_BUILD_TESTS=ON -DMVMIX_BUILD_TOOLS=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
echo "== main suite: ${SECONDS}s"
for stage in scripts/stages/*.sh; do
  [ -e "$stage" ] || continue
  start=$SECONDS
  echo "== stage $(basename "$stage")"
  bash "$stage"
  echo "== stage $(basename "$stage"): $((SECONDS - start))s"
done
echo "All tests passed (${SECONDS}s)."
