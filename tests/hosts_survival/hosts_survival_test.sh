#!/usr/bin/env bash
# Host survival: the bad-input classes driven through the shared library from Python's ctypes
# (Debian's /usr/bin/python3) and from R's .C (Rscript). Each host prints its cases and a closing
# "N passed, N failed"; the test fails when either host fails a case or does not survive.
set -euo pipefail
lib=${MVMIX_LIBRARY:?MVMIX_LIBRARY is not set}
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
command -v "$python" >/dev/null || { echo "$python is not installed"; exit 1; }
command -v Rscript >/dev/null || { echo "Rscript is not installed"; exit 1; }

# A library built with the sanitizers needs their runtime loaded first in the host process, and
# libstdc++ with it (the runtime's throw interceptor must find the real __cxa_throw, which the
# C hosts would load only later with the library); the hosts' own allocations are not ours to check
# for leaks.
preload=""
case "${MVMIX_SANITIZE:-OFF}" in
    ON|on|1|TRUE|true|YES|yes)
        preload="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libstdc++.so)"
        export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
        ;;
esac

# Messages (a fit sets unit 22) land in a scratch directory.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
status=0
echo "== Python ctypes"
LD_PRELOAD=$preload MVMIX_LIBRARY=$lib "$python" "$here/ctypes_host.py" || status=1
echo "== R .C"
LD_PRELOAD=$preload MVMIX_LIBRARY=$lib Rscript --vanilla "$here/dotC_host.R" || status=1
exit $status
