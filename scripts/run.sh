#!/usr/bin/env bash
# Builds the library and its command-line program, then fits the embedded iris data (g = 3).
# Any arguments are passed to the program (see --help).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMVMIX_BUILD_TOOLS=ON >/dev/null
cmake --build build -j "$jobs" --target mvmix-fit >/dev/null
exec build/tools/mvmix-fit "$@"
