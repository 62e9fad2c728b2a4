#!/usr/bin/env bash
# The version is written once, in include/mvmix.h. The library's file and soname carry it
# (libmvmix.so.X.Y.Z, soname libmvmix.so.X), and the Python and R packages state the same one.
# (What mvversion_ reports: tests/abi/version_host_test.c.)
set -euo pipefail

lib=${MVMIX_LIBRARY:?MVMIX_LIBRARY must name the built shared library}
src=${MVMIX_SOURCE_DIR:?MVMIX_SOURCE_DIR must name the checkout}
header="$src/include/mvmix.h"
status=0
fail() { echo "$*"; status=1; }

number() { sed -n "s/^#define MVMIX_VERSION_$1 \([0-9][0-9]*\)\$/\1/p" "$header"; }
major=$(number MAJOR); minor=$(number MINOR); patch=$(number PATCH)
string=$(sed -n 's/^#define MVMIX_VERSION "\(.*\)"$/\1/p' "$header")
version="$major.$minor.$patch"
[ -n "$major" ] && [ -n "$minor" ] && [ -n "$patch" ] || fail "mvmix.h: a version number is missing"
[ "$string" = "$version" ] || fail "mvmix.h: MVMIX_VERSION \"$string\" but the numbers say $version"

real=$(basename "$(readlink -f "$lib")")
[ "$real" = "libmvmix.so.$version" ] || fail "the library file is $real, want libmvmix.so.$version"
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
[ "$soname" = "libmvmix.so.$major" ] || fail "soname $soname, want libmvmix.so.$major"

python_version=$(sed -n 's/^__version__ = "\(.*\)"$/\1/p' "$src/python/mvmix/__init__.py")
[ "$python_version" = "$version" ] || fail "python/mvmix/__init__.py says $python_version, the header $version"
r_version=$(sed -n 's/^Version: //p' "$src/R/mvmix/DESCRIPTION")
[ "$r_version" = "$version" ] || fail "R/mvmix/DESCRIPTION says $r_version, the header $version"

[ "$status" -eq 0 ] && echo "version $version everywhere"
exit "$status"
