#!/usr/bin/env bash
# Builds the R package's source tarball from the checkout:
#
#   bash scripts/r-package.sh [OUTDIR]      # writes OUTDIR/mvmix_<version>.tar.gz (default: .)
#
# It stages a copy of the package directory R/mvmix, puts the library's own sources inside its src/
# (src/ of the checkout as src/lib/, include/mvmix.h as src/include/), writes the Makevars that
# compiles them with R's toolchain and the library's exactness flags, and runs R CMD build on the
# copy. The tarball then holds everything R CMD INSTALL needs; the checkout is not written to.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-.}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

pkg="$root/R/mvmix"
version="$(sed -n 's/^Version: *//p' "$pkg/DESCRIPTION")"
header_version="$(sed -n 's/^#define MVMIX_VERSION "\(.*\)"$/\1/p' "$root/include/mvmix.h")"
if [ "$version" != "$header_version" ]; then
  echo "r-package.sh: R/mvmix/DESCRIPTION has Version $version, include/mvmix.h $header_version" >&2
  exit 1
fi

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
dest="$stage/mvmix"

# The package's own files, without anything an in-place build may have left.
(cd "$pkg" && find . -type f ! -name '*.o' ! -name '*.so' ! -name 'Makevars' ! -name '*.Rcheck' \
   ! -path './src/lib/*' ! -path './src/include/*' -print) |
  while IFS= read -r f; do
    mkdir -p "$dest/$(dirname "$f")"
    cp -p "$pkg/$f" "$dest/$f"
  done

# The library's sources, as CMake compiles them (every src/**/*.cpp) with their headers.
(cd "$root/src" && find . -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print) |
  while IFS= read -r f; do
    mkdir -p "$dest/src/lib/$(dirname "$f")"
    cp -p "$root/src/$f" "$dest/src/lib/$f"
  done
mkdir -p "$dest/src/include"
cp -p "$root/include/mvmix.h" "$dest/src/include/mvmix.h"

# Every object has its own rule so that the exactness flags come last on the command line, after
# any CXXFLAGS of the user's ~/.R/Makevars (a -ffast-math or -ffp-contract=fast there cannot change
# the numbers); the AVX2 and AVX-512 kernels, reached only after a run-time check of the processor,
# add -mavx2 and -mavx512f -mavx512dq.
sources="$(cd "$dest/src" && find lib -name '*.cpp' | LC_ALL=C sort)"
{
  echo "# Written by scripts/r-package.sh: the library's sources in lib/ and include/, compiled"
  echo "# with the library's flags (no contraction into fused multiply-adds, no -ffast-math)."
  echo "CXX_STD = CXX20"
  echo "PKG_CPPFLAGS = -Iinclude -Ilib"
  echo "PKG_LIBS = -pthread"
  echo "MVMIX_FLAGS = -DMVMIX_BUILDING_LIBRARY -fvisibility=hidden -fvisibility-inlines-hidden \\"
  echo "  -ffp-contract=off -fno-fast-math -fno-math-errno"
  printf 'OBJECTS = init.o'
  for s in $sources; do printf ' \\\n  %s' "${s%.cpp}.o"; done
  echo
  echo
  echo "all: \$(SHLIB)"
  echo
  for s in $sources; do
    o="${s%.cpp}.o"
    extra=""
    case "$s" in
      *_avx2.cpp) extra=" -mavx2" ;;
      *_avx512.cpp) extra=" -mavx512f -mavx512dq" ;;
    esac
    echo "$o: $s"
    printf '\t$(CXX) $(ALL_CPPFLAGS) $(ALL_CXXFLAGS) $(MVMIX_FLAGS)%s -c %s -o %s\n' "$extra" "$s" "$o"
  done
} > "$dest/src/Makevars"

(cd "$stage" && R CMD build --no-build-vignettes --no-manual mvmix > build.log 2>&1) || {
  cat "$stage/build.log" >&2
  exit 1
}
cp "$stage/mvmix_$version.tar.gz" "$out/"
echo "$out/mvmix_$version.tar.gz"
