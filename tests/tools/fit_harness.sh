# Shared helpers of the mvmix-fit tests (sourced by tests/tools/*_test.sh).
#
# The program is $MVMIX_FIT, or $MVMIX_BUILD_DIR/tools/mvmix-fit. Every test runs in a fresh
# temporary directory (removed at exit), so files the program leaves behind can be seen.
set -euo pipefail

FIT=${MVMIX_FIT:-${MVMIX_BUILD_DIR:-}/tools/mvmix-fit}
SOURCE_DIR=${MVMIX_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
PYTHON=/usr/bin/python3
if [ ! -x "$FIT" ] && [ -n "${MVMIX_BUILD_DIR:-}" ] &&
    grep -q '^MVMIX_BUILD_TOOLS:BOOL=OFF' "$MVMIX_BUILD_DIR/CMakeCache.txt" 2>/dev/null; then
  echo "mvmix-fit is not built (MVMIX_BUILD_TOOLS=OFF): nothing to test"
  exit 0
fi
if [ ! -x "$FIT" ]; then
  echo "mvmix-fit not found at '$FIT' (set MVMIX_FIT or MVMIX_BUILD_DIR)" >&2
  exit 1
fi
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
}

# run_fit ARGS...: runs the program with stdout in out.txt, stderr in err.txt and the status in $rc.
run_fit() {
  set +e
  "$FIT" "$@" >out.txt 2>err.txt
  rc=$?
  set -e
}

# report_value KEY: the number after KEY ("log-likelihood", "AIC", "BIC") in out.txt.
report_value() {
  awk -v key="$1" '$1 == key { print $2; exit }' out.txt
}

# near NAME GOT WANT TOL: checks |GOT - WANT| <= TOL.
near() {
  if ! awk -v a="$2" -v b="$3" -v t="$4" \
      'BEGIN { if (a == "" || b == "") exit 1; d = a - b; if (d < 0) d = -d; exit !(d <= t) }'; then
    fail "$1: got '$2', want $3 within $4"
  fi
}

# expect_status NAME WANT: checks $rc.
expect_status() {
  if [ "$rc" -ne "$2" ]; then
    fail "$1: exit status $rc, want $2; stderr: $(head -c 400 err.txt)"
  fi
}

# contains NAME FILE TEXT: checks that FILE holds TEXT literally.
contains() {
  if ! grep -qF -- "$3" "$2"; then
    fail "$1: $2 does not contain '$3'; it holds: $(head -c 400 "$2")"
  fi
}

# lacks NAME FILE TEXT: checks that FILE does not hold TEXT.
lacks() {
  if grep -qF -- "$3" "$2"; then
    fail "$1: $2 contains '$3'"
  fi
}
