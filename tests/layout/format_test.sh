#!/usr/bin/env bash
# Every C and C++ source of the project follows .clang-format: clang-format would change no line of
# it. A file that fails is named with the first lines clang-format would write differently; format
# it with `clang-format -i FILE` (the style is clang-format 14's reading of .clang-format).
set -euo pipefail
root="${MVMIX_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}"
cd "$root"
command -v clang-format >/dev/null || { echo "clang-format is not installed (scripts/deps.sh installs it)"; exit 1; }
bad=0
while IFS= read -r f; do
    if ! out=$(clang-format --style=file "$f" | diff "$f" - 2>&1); then
        echo "$f does not follow .clang-format:"
        head -n 8 <<<"$out"
        bad=1
    fi
done < <(git ls-files -- '*.c' '*.h' '*.cpp' '*.hpp' 2>/dev/null || find src include tests fuzz tools bench -name '*.[ch]' -o -name '*.[ch]pp')
[ "$bad" -eq 0 ] && echo "every C and C++ source follows .clang-format"
exit "$bad"
