#!/usr/bin/env bash
# Benchmark smoke run: every program of the side-by-side benchmark and the Google Benchmark of the
# routines on tiny workloads, so that the benchmark keeps working. Timings are never checked.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=build/bench-smoke/latest.md
rm -rf build/bench-smoke
bash bench/run.sh --quick --build build --out "$out" > build/bench-smoke.log 2>&1 || {
  tail -40 build/bench-smoke.log
  exit 1
}
# Every workload reached the report with a log-likelihood from each program.
for w in W1 W2 W3 W4 W5; do
  grep -q "^| $w | 4 | -" "$out" || { echo "no log-likelihood row for $w"; cat "$out"; exit 1; }
done
if grep -E '^\| W[1-5] \| 4 \|' "$out" | grep -q 'n/a'; then
  echo "a program gave no log-likelihood"
  cat "$out"
  exit 1
fi
echo "bench smoke: report written to $out"
