# Sourced by the tests/hosts/*_test.sh scripts: checks the environment that ctest passes, points
# Python at the package of the checkout, moves into a fresh temporary directory (message files land
# there) and, in a sanitizer build, preloads the sanitizer runtimes that the library needs.
set -euo pipefail

: "${MVMIX_LIBRARY:?MVMIX_LIBRARY must name the built libmvmix.so}"
: "${MVMIX_SOURCE_DIR:?MVMIX_SOURCE_DIR must name the source tree}"
: "${MVMIX_BUILD_DIR:?MVMIX_BUILD_DIR must name the build tree}"
export MVMIX_LIBRARY MVMIX_SOURCE_DIR MVMIX_BUILD_DIR

HOSTS_DIR="$MVMIX_SOURCE_DIR/tests/hosts"
# Debian's interpreter, which has numpy and scikit-learn from the Debian packages.
PY=/usr/bin/python3
export PYTHONPATH="$MVMIX_SOURCE_DIR/python${PYTHONPATH:+:$PYTHONPATH}"
export PYTHONDONTWRITEBYTECODE=1

HOSTS_TMP="$(mktemp -d)"
trap 'rm -rf "$HOSTS_TMP"' EXIT
cd "$HOSTS_TMP"

case "${MVMIX_SANITIZE:-OFF}" in
  ON|on|TRUE|true|1|YES|yes)
    preload=""
    for rt in libasan.so libubsan.so; do
      f="$(${CC:-cc} -print-file-name=$rt)"
      [ -f "$f" ] && preload="$preload $f"
    done
    export LD_PRELOAD="${preload# }"
    # The interpreters keep memory until exit by design; only the library's errors matter here.
    export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
    ;;
esac
