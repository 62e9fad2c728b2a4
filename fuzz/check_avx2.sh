#!/usr/bin/env bash
# Checks that fuzz binaries hold the library's AVX2 kernels: the code of the mvmix functions must
# contain 256-bit (ymm) instructions. Only the units built with -mavx2 can have them, so a build that
# compiled those units without it (their null stub) has none.
#   fuzz/check_avx2.sh BINARY...      (default: build-fuzz/fuzz/fuzz_{steps,loop,drivers})
# Exits 0 when every binary passes, 1 otherwise; on other processors than x86-64 there is nothing to
# check and it exits 0.
set -euo pipefail
cd "$(dirname "$0")/.."
case "$(uname -m)" in
    x86_64 | amd64) ;;
    *) echo "not x86-64: no AVX2 kernels to check"; exit 0 ;;
esac
command -v objdump >/dev/null || { echo "objdump is not installed"; exit 1; }
[ $# -gt 0 ] || set -- build-fuzz/fuzz/fuzz_steps build-fuzz/fuzz/fuzz_loop build-fuzz/fuzz/fuzz_drivers
status=0
for bin in "$@"; do
    [ -f "$bin" ] || { echo "FAIL  $bin: no such file"; status=1; continue; }
    # Functions whose qualified name is in namespace mvmix, and their instructions naming a ymm register.
    read -r functions instructions < <(objdump -d --no-show-raw-insn -C "$bin" | awk '
        /^[0-9a-f]+ <.*>:$/ { name = $0; inside = (name ~ /<[^(]*mvmix::/); next }
        inside && /%ymm/ { count[name]++ }
        END { f = 0; i = 0; for (n in count) { f++; i += count[n] }; print f, i }')
    if [ "$functions" -gt 0 ]; then
        echo "ok    $bin: $functions mvmix functions with $instructions AVX instructions"
    else
        echo "FAIL  $bin: no AVX instruction in any mvmix function (the AVX2 kernels are missing)"
        status=1
    fi
done
exit $status
