#!/usr/bin/env bash
# The peer comparisons (R with mclust, Python with scikit-learn) under each BLAS that Debian offers
# here: the reference BLAS and LAPACK, then OpenBLAS. R and numpy load libblas.so.3 and
# liblapack.so.3 through Debian's alternatives, so the stage switches both alternatives, checks
# that R and numpy then load the intended library, runs the two peer tests of the Release build in
# build/ (built by scripts/test.sh), and restores the alternatives as it found them, also when it
# fails. Switching needs root (or sudo); it changes the machine's BLAS for the stage's minute.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${MVMIX_BLAS_BUILD:-build}
[ -d "$build/tests" ] || { echo "no $build/tests: run scripts/test.sh first"; exit 1; }
command -v update-alternatives >/dev/null || { echo "update-alternatives is not available"; exit 1; }
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
arch=$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
names=("libblas.so.3-$arch" "liblapack.so.3-$arch")

# The state to restore: per alternative, auto mode or the value it was set to.
declare -A mode value
for name in "${names[@]}"; do
  query=$(update-alternatives --query "$name") || { echo "no alternative $name"; exit 1; }
  mode[$name]=$(sed -n 's/^Status: //p' <<<"$query")
  value[$name]=$(sed -n 's/^Value: //p' <<<"$query")
done
restore() {
  for name in "${names[@]}"; do
    if [ "${mode[$name]}" = auto ]; then
      $sudo update-alternatives --quiet --auto "$name"
    else
      $sudo update-alternatives --quiet --set "$name" "${value[$name]}"
    fi
  done
}
trap restore EXIT

# The library of an alternative whose path matches a pattern.
choice() { update-alternatives --list "$1" | grep -E -m1 "$2" || true; }

status=0
for blas in reference openblas; do
  case $blas in
    reference) blas_path=$(choice "${names[0]}" '/blas/'); lapack_path=$(choice "${names[1]}" '/lapack/'); loaded='/blas/libblas\.so' ;;
    openblas) blas_path=$(choice "${names[0]}" 'openblas'); lapack_path=$(choice "${names[1]}" 'openblas'); loaded='openblas' ;;
  esac
  if [ -z "$blas_path" ] || [ -z "$lapack_path" ]; then
    echo "FAIL  $blas: not installed as an alternative (scripts/packages.d/blas.txt)"
    status=1
    continue
  fi
  $sudo update-alternatives --quiet --set "${names[0]}" "$blas_path"
  $sudo update-alternatives --quiet --set "${names[1]}" "$lapack_path"
  r_blas=$(Rscript -e 'cat(extSoftVersion()[["BLAS"]])')
  py_blas=$(/usr/bin/python3 -c 'import numpy, sys
sys.stdout.write(" ".join(sorted({l.split()[-1] for l in open("/proc/self/maps") if "blas" in l})))')
  if ! grep -qE "$loaded" <<<"$r_blas" || ! grep -qE "$loaded" <<<"$py_blas"; then
    echo "FAIL  $blas: R loads '$r_blas', numpy loads '$py_blas'"
    status=1
    continue
  fi
  echo "-- $blas: R and numpy load $blas_path"
  if ctest --test-dir "$build" -R '^sh_(r_mclust_peer|sklearn_peer)_test$' --output-on-failure >"$build/blas-$blas.log" 2>&1; then
    echo "ok    $blas: $(grep -E 'tests passed' "$build/blas-$blas.log")"
  else
    echo "FAIL  $blas"
    grep -E 'FAILED|differs|Error' "$build/blas-$blas.log" | head -20
    status=1
  fi
done
exit $status
