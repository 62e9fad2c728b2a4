#!/usr/bin/env bash
# Benchmark smoke run: every program of the side-by-side benchmark and the Google Benchmark of the
# routines on tiny workloads, then the fit benchmark on small data, so that the benchmarks keep
# working. Timings are never checked.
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

# The fit benchmark on the real data sets and the synthetic data cut to 2000 rows: every program
# ran on every data set and gave its time and log-likelihood.
fit_out=build/bench-smoke/fit.md
bash bench/fit.sh --quick --build build --out "$fit_out" > build/bench-smoke-fit.log 2>&1 || {
  tail -40 build/bench-smoke-fit.log
  exit 1
}
for s in synthetic iris faithful diabetes banknote wreath; do
  [ "$(grep -c "^| $s | " "$fit_out")" = 2 ] || { echo "no rows for $s"; cat "$fit_out"; exit 1; }
done
if grep -q 'n/a' "$fit_out"; then
  echo "a program gave no time or log-likelihood"
  cat "$fit_out"
  exit 1
fi
echo "fit bench smoke: report written to $fit_out"
