#!/usr/bin/env bash
# The fit benchmark: the fitting layer's default fit (mvfit_ with option vectors of zeros) side by
# side with scikit-learn and mclust, on the 200000 x 5, g = 4 synthetic data and on iris, faithful
# and mclust's diabetes, banknote and wreath. Writes a markdown report.
#
#   bash bench/fit.sh [--quick] [--build DIR] [--out FILE] [--sets "synthetic iris ..."]
#                     [--iopt K=V ...] [--ropt K=V ...]
#
# For each data set: mvmix's wall time with every core and with one thread (median of repeated
# calls, data already in memory), scikit-learn's default GaussianMixture(g).fit (median), the
# log-likelihood mvmix reached against the best of scikit-learn with n_init=10 and against mclust's
# Mclust, all with one unrestricted covariance matrix per component. --iopt/--ropt pass option
# entries to mvfit_ (to try options other than the defaults). --quick: the synthetic data cut to
# 2000 rows and single runs, only to check that every part runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
quick=0
build="$root/build-bench"
out="$root/bench/results/fit.md"
sets="synthetic iris faithful diabetes banknote wreath"
options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --build) build=$(realpath -m "$2"); shift ;;
    --out) out=$(realpath -m "$2"); shift ;;
    --sets) sets="$2"; shift ;;
    --iopt|--ropt) options+=("$1" "$2"); shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

cores=$(nproc)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMVMIX_BUILD_BENCH=ON > /dev/null
cmake --build "$build" -j "$(( cores < 8 ? cores : 8 ))" --target mvmix_bench_data mvmix_fit_bench > /dev/null
data="$build/fit-data"
mkdir -p "$data" "$(dirname "$out")"
raw="${out%.md}.raw"
: > "$raw"
if [ "$quick" = 1 ]; then
  "$build/bench/mvmix_bench_data" "$data" --fit-csv --n-scale 100 > /dev/null
else
  "$build/bench/mvmix_bench_data" "$data" --fit-csv > /dev/null
fi
Rscript "$root/bench/fit/data.R" "$data"
python=/usr/bin/python3

components() {  # the g of each data set: the number of groups it was made of
  case "$1" in
    synthetic) echo 4 ;; iris|diabetes) echo 3 ;; faithful|banknote) echo 2 ;; wreath) echo 14 ;;
    *) echo "unknown data set $1" >&2; exit 2 ;;
  esac
}
reps() { if [ "$quick" = 1 ]; then echo 1; else echo "$1"; fi; }
measure() {  # runs one measurement and records its line, prefixed with the data set
  local set=$1 line
  shift
  if ! line=$("$@"); then
    echo "failed: $*" >&2
    exit 1
  fi
  echo "set=$set $line" | tee -a "$raw"
}

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
for s in $sets; do
  g=$(components "$s")
  csv="$data/$s.csv"
  measure "$s" "$build/bench/mvmix_fit_bench" "$csv" "$g" 2 "$cores" "$(reps 5)" "${options[@]}"
  measure "$s" "$build/bench/mvmix_fit_bench" "$csv" "$g" 2 1 "$(reps 3)" "${options[@]}"
  measure "$s" "$python" "$root/bench/peers/sklearn_fit.py" "$csv" "$g" full "$(reps 5)"
  measure "$s" Rscript "$root/bench/peers/mclust_fit.R" "$csv" "$g" VVV
done

$python "$root/bench/fit/report.py" --raw "$raw" --out "$out" --quick "$quick" --cores "$cores" \
  --machine "$(lscpu | sed -n 's/^Model name: *//p' | head -1)" --options "${options[*]:-}" \
  --load "$load_start / $(cut -d' ' -f1-3 /proc/loadavg)"
echo "wrote $out"
