#!/usr/bin/env bash
# The side-by-side benchmark: mvmix against Armadillo's gmm_full, scikit-learn's GaussianMixture and
# mclust's em() (model VVV) on the workloads W1..W5, the same data and start for all; then the
# routines on their own (Google Benchmark). Writes a markdown report, which gives mvmix's time also as
# a ratio to the exact-order floor of an iteration measured on the same machine (mvmix_floor.cpp),
# with the processor's identification and the load average before each workload.
#
#   bash bench/run.sh [--quick] [--build DIR] [--out FILE] [--workloads "W1 W2 ..."] [--no-micro]
#
# --quick: tiny workloads and single runs, only to check that every part runs (the CI smoke stage).
# Timings are medians of repeated runs measured as the difference of two iteration limits, so that
# set-up and finish cancel. Peers run with one thread (OMP_NUM_THREADS=1 and the BLAS variables),
# and Armadillo also with every core; mvmix with 1, 8 and all cores. The floor is measured right
# before and right after mvmix's one-thread run, and the lower of the two counts; then once more
# with exp and log themselves in place of the entries the library calls.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
quick=0
build="$root/build-bench"
out="$root/bench/results/latest.md"
workloads="W1 W2 W3 W4 W5"
micro=1
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --build) build=$(realpath -m "$2"); shift ;;
    --out) out=$(realpath -m "$2"); shift ;;
    --workloads) workloads="$2"; shift ;;
    --no-micro) micro=0 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

cores=$(nproc)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMVMIX_BUILD_BENCH=ON > /dev/null
cmake --build "$build" -j "$(( cores < 8 ? cores : 8 ))" --target mvmix_bench_data mvmix_side mvmix_floor mvmix_micro \
  mvmix_chain > /dev/null
bin="$build/bench"
data="$build/bench-data"
mkdir -p "$data" "$(dirname "$out")"
raw="${out%.md}.raw"
: > "$raw"

if [ "$quick" = 1 ]; then
  "$bin/mvmix_bench_data" "$data" --n-scale 20 $workloads > /dev/null
else
  "$bin/mvmix_bench_data" "$data" $workloads > /dev/null
fi

# Armadillo's program, compiled as a user who wants speed would (its own OpenMP, native code).
arma="$build/bench-peers/arma_peer"
mkdir -p "$(dirname "$arma")"
if [ ! -x "$arma" ] || [ "$root/bench/peers/arma_peer.cpp" -nt "$arma" ] || [ "$root/bench/bench_data.hpp" -nt "$arma" ]; then
  g++ -std=c++17 -O3 -march=native -fopenmp "$root/bench/peers/arma_peer.cpp" -o "$arma" -larmadillo
fi
python=/usr/bin/python3
one_thread=(env OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 MKL_NUM_THREADS=1 BLIS_NUM_THREADS=1)

iters() {  # iteration limits A B of a workload
  if [ "$quick" = 1 ]; then echo "2 4"; return; fi
  case "$1" in
    W1) echo "3 33" ;;
    W4|W5) echo "3 9" ;;
    *) echo "3 13" ;;
  esac
}
reps() { if [ "$quick" = 1 ]; then echo 1; else echo "$1"; fi; }

record() { echo "$*" | tee -a "$raw"; }
# Runs one measurement and records its line; any failure ends the run.
measure() {
  local line
  if ! line=$("$@"); then
    echo "failed: $*" >&2
    exit 1
  fi
  record "$line"
}

load() { record "peer=load at=$1 $(awk '{print "load1=" $1 " load5=" $2 " load15=" $3}' /proc/loadavg)"; }

# What the machine itself gives k threads: k copies of mvmix's one-thread iteration at once, one
# pinned to each of the first k processors this process may use (after one copy alone on the
# first). Work that divides perfectly over k threads cannot go faster than the copies' combined
# rate, and work cut into k equal shares waits for the slowest copy; on a virtual machine whose
# processors are shared (with the host's other guests, or as the two threads of one core) some
# copies run markedly slower than others.
cpus=($(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))'))
capacity() {  # workload A B copies
  local w=$1 a=$2 b=$3 k=$4 dir i times=""
  (( k <= ${#cpus[@]} )) || return 0
  dir=$(mktemp -d)
  for (( i = 0; i < k; i++ )); do
    taskset -c "${cpus[$i]}" "${one_thread[@]}" "$bin/mvmix_side" "$data" "$w" --iters "$a" "$b" \
      --repeats "$(reps 3)" --threads 1 > "$dir/$i" &
  done
  if ! wait; then echo "failed: capacity $w $k" >&2; exit 1; fi
  for (( i = 0; i < k; i++ )); do
    times+="${times:+,}$(sed -n 's/.* ms_per_iter=\([^ ]*\).*/\1/p' "$dir/$i")"
  done
  rm -rf "$dir"
  record "peer=capacity name=$w copies=$k ms_per_iter=$times"
}

measure "$bin/mvmix_floor" --machine
for w in $workloads; do
  read -r a b <<< "$(iters "$w")"
  load "$w"
  measure "${one_thread[@]}" "$bin/mvmix_floor" "$data" "$w" --repeats "$(reps 5)"
  measure "${one_thread[@]}" "$bin/mvmix_side" "$data" "$w" --iters "$a" "$b" --repeats "$(reps 7)" --threads 1
  measure "${one_thread[@]}" "$bin/mvmix_floor" "$data" "$w" --repeats "$(reps 5)"
  measure "${one_thread[@]}" "$bin/mvmix_floor" "$data" "$w" --repeats "$(reps 5)" --standard-math
  measure "${one_thread[@]}" "$bin/mvmix_side" "$data" "$w" --iters "$a" "$b" --repeats "$(reps 3)" --threads 1 --scalar
  # mvmix at 8 and all cores, then once more at every count (one thread too): the report takes the
  # lower of each pair, as it does for the floor.
  for t in 8 "$cores"; do
    measure "$bin/mvmix_side" "$data" "$w" --iters "$a" "$b" --repeats "$(reps 7)" --threads "$t"
  done
  if [ "$quick" = 0 ]; then
    for t in 1 8 "$cores"; do
      if [ "$t" = 1 ]; then pre=("${one_thread[@]}"); else pre=(); fi
      measure "${pre[@]}" "$bin/mvmix_side" "$data" "$w" --iters "$a" "$b" --repeats "$(reps 7)" --threads "$t"
    done
  fi
  case "$w" in
    W2|W3|W5) for k in 1 8 "$cores"; do capacity "$w" "$a" "$b" "$k"; done ;;
  esac
  # With one other process busy on one processor (the last this process may use): 8 threads and
  # every core, twice each, alternated (the report takes the lower of each pair).
  case "$w" in
    W2|W3|W4)
      if (( cores > 8 )); then
        taskset -c "${cpus[-1]}" sh -c 'while :; do :; done' &
        busy=$!
        for t in 8 "$cores" 8 "$cores"; do
          if ! line=$("$bin/mvmix_side" "$data" "$w" --iters "$a" "$b" --repeats "$(reps 7)" --threads "$t"); then
            kill "$busy"
            echo "failed: busy $w $t" >&2
            exit 1
          fi
          record "${line/peer=mvmix/peer=busy} busy_cpu=${cpus[-1]}"
        done
        kill "$busy"
        wait "$busy" 2> /dev/null || true
      fi ;;
  esac
  measure "${one_thread[@]}" "$bin/mvmix_side" "$data" "$w" --iters "$a" "$b" --phases --threads 1
  measure "$bin/mvmix_side" "$data" "$w" --iters "$a" "$b" --phases --threads "$cores"
  measure "${one_thread[@]}" "$arma" "$data" "$w" "$a" "$b" "$(reps 5)"
  measure env OMP_NUM_THREADS="$cores" "$arma" "$data" "$w" "$a" "$b" "$(reps 5)"
  measure "${one_thread[@]}" "$python" "$root/bench/peers/sklearn_peer.py" "$data" "$w" "$a" "$b" "$(reps 3)"
  measure "${one_thread[@]}" Rscript "$root/bench/peers/mclust_peer.R" "$data" "$w" "$a" "$b" "$(reps 3)"
done
case " $workloads " in
  *" W5 "*)
    for t in 1 8; do
      measure "$bin/mvmix_side" "$data" W5 --iters 3 9 --threads "$t" --memory
    done
    # The covariance sums of W5's shape alone, by thread count, beside one element on one thread.
    if [ "$quick" = 1 ]; then chain_args=(50000 3 3 --repeats 3); else chain_args=(1000000 3 3); fi
    chain=$("$bin/mvmix_chain" "${chain_args[@]}" --threads "1 2 4 8 $cores") || { echo "failed: mvmix_chain" >&2; exit 1; }
    while read -r line; do record "$line"; done <<< "$chain" ;;
esac

load end

micro_out="${out%.md}.micro.txt"
if [ "$micro" = 1 ]; then
  if [ "$quick" = 1 ]; then
    MVMIX_MICRO_SCALE=2000 "$bin/mvmix_micro" --benchmark_min_time=0.001 > "$micro_out"
  else
    "$bin/mvmix_micro" --benchmark_min_time=0.3 > "$micro_out"
  fi
fi

$python "$root/bench/report.py" --raw "$raw" --out "$out" --quick "$quick" --micro "$micro_out" \
  --machine "$(lscpu | sed -n 's/^Model name: *//p' | head -1)" --cores "$cores"
echo "wrote $out"
