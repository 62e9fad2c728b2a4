#!/usr/bin/env bash
# The units compiled for an instruction set beyond the baseline (src/*/*_avx2.cpp, built with
# -mavx2, and src/*/*_avx512.cpp, built with -mavx512f -mavx512dq) define no symbol that the linker
# could merge with another unit's copy: no weak or unique symbol (an inline function or variable
# with external linkage, a template instance over a type with linkage), and no global symbol but
# their own kernel table. Otherwise such a unit's copy, compiled for AVX2 or AVX-512, could be the
# one every caller runs, on processors without them too. This is why the rules and kernels those
# units include have internal linkage. An unoptimised build (the sanitizer stage builds with -O0)
# emits every inline function out of line, so a slip shows there first. Each unit must also hold
# vectors of its width (ymm for AVX2, zmm for AVX-512): a unit compiled without its flags is only
# its null stub.
set -euo pipefail
build="${MVMIX_BUILD_DIR:?MVMIX_BUILD_DIR must name the build directory}"
bad=0
checked=0
for set in avx2:ymm avx512:zmm; do
    suffix=${set%%:*}
    register=${set##*:}
    mapfile -t objects < <(find "$build/CMakeFiles/mvmix_objects.dir/src" -name "*_${suffix}.cpp.o" | sort)
    if [ ${#objects[@]} -eq 0 ]; then
        echo "no object of a src/*/*_${suffix}.cpp unit under $build"
        bad=1
        continue
    fi
    for o in "${objects[@]}"; do
        symbols=$(nm -C --defined-only "$o")
        # nm: W w V v weak, u unique global, other upper-case letters global.
        vague=$(awk '$2 ~ /^[WwVvu]$/' <<<"$symbols")
        other=$(awk '$2 ~ /^[A-Z]$/ && $2 !~ /^[WV]$/' <<<"$symbols" | grep -v ' mvmix::[a-z0-9]*_kernel_table()$' || true)
        if [ -n "$vague$other" ]; then
            echo "${o##*/}: symbols another unit could share:"
            printf '%s\n' "$vague" "$other" | sed '/^$/d; s/^/  /'
            bad=1
        fi
        wide=$(objdump -d --no-show-raw-insn "$o" | grep -c "%${register}" || true)
        if [ "$wide" -eq 0 ]; then
            echo "${o##*/}: no instruction on ${register} registers (compiled without its flags?)"
            bad=1
        fi
        checked=$((checked + 1))
    done
done
[ "$bad" -eq 0 ] && echo "instruction-set units: $checked checked, only their own tables are visible"
exit "$bad"
