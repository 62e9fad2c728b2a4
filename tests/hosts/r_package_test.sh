# The R package as a user gets it: the source tarball built from the checkout
# (scripts/r-package.sh), R CMD INSTALL into a temporary library with no variable pointing at any
# libmvmix, then the package's testthat tests and the package examples of docs/r.md run from outside
# the checkout, on what the tarball holds.
source "$(dirname "$0")/hosts_env.sh"
fail() { echo "FAILED: $*"; exit 1; }

# The package compiles its own copy of the library with R's toolchain; a sanitizer build of the
# checkout has nothing to add to it (and its preloaded runtime would only slow the compiler).
case "${MVMIX_SANITIZE:-OFF}" in
  ON|on|TRUE|true|1|YES|yes) echo "sanitizer build: the R package is tested by the ordinary build"; exit 0 ;;
esac
cmake_library="$MVMIX_LIBRARY"
unset MVMIX_LIBRARY LD_LIBRARY_PATH R_LIBS R_LIBS_USER
command -v R >/dev/null || fail "R is not installed"

bash "$MVMIX_SOURCE_DIR/scripts/r-package.sh" "$HOSTS_TMP/dist" >build.out 2>&1 || { cat build.out; fail "r-package.sh"; }
tarball="$(ls "$HOSTS_TMP"/dist/mvmix_*.tar.gz)"
tar tzf "$tarball" >contents.txt
for f in mvmix/src/include/mvmix.h mvmix/src/lib/workflow/workflow_abi.cpp mvmix/src/Makevars mvmix/src/init.cpp \
         mvmix/tests/testthat.R; do
  grep -qx "$f" contents.txt || fail "$f is not in $(basename "$tarball")"
done
# Every source of the library is in the tarball.
(cd "$MVMIX_SOURCE_DIR/src" && find . -name '*.cpp' -o -name '*.hpp') | sed 's|^\./|mvmix/src/lib/|' | sort >sources.txt
missing="$(grep -c . <(comm -23 sources.txt <(sort contents.txt)) || true)"
[ "$missing" = 0 ] || fail "library sources missing from the tarball: $(comm -23 sources.txt <(sort contents.txt))"

mkdir lib
MAKEFLAGS="-j${MVMIX_R_JOBS:-2}" R CMD INSTALL -l lib "$tarball" >install.out 2>&1 ||
  { cat install.out; fail "R CMD INSTALL"; }
# The exactness flags come last on every compile line of the library, after R's own flags.
grep -E '^(g\+\+|c\+\+|clang).* -c lib/' install.out >compile.lines || fail "no compile lines in the install log"
if grep -v -- '-ffp-contract=off -fno-fast-math -fno-math-errno\( -mavx2\| -mavx512f -mavx512dq\)\? -c lib/' compile.lines; then
  fail "a library source compiled without the exactness flags last"
fi
grep -q -- '-mavx2 -c lib/speed/kernels_avx2.cpp' compile.lines || fail "the AVX2 kernels without -mavx2"
[ "$(grep -c -- '-mavx2' compile.lines)" = "$(grep -c '_avx2.cpp' compile.lines)" ] || fail "-mavx2 beyond the AVX2 units"
grep -q -- '-mavx512f -mavx512dq -c lib/speed/kernels_avx512.cpp' compile.lines || fail "the AVX-512 kernels without their flags"
[ "$(grep -c -- '-mavx512f' compile.lines)" = "$(grep -c '_avx512.cpp' compile.lines)" ] || fail "-mavx512f beyond the AVX-512 units"

tar xzf "$tarball" mvmix/tests
export R_LIBS="$HOSTS_TMP/lib"
# .C puts guard bytes around every array it hands over and stops on a write beyond its extent.
export R_C_BOUNDS_CHECK=yes
(cd mvmix/tests && Rscript --vanilla -e 'library(testthat); library(mvmix);
  r <- as.data.frame(test_dir("testthat", package = "mvmix", load_package = "installed",
                              reporter = "summary", stop_on_failure = FALSE));
  cat(sprintf("%d passed, %d failed\n", sum(r$passed), sum(r$failed) + sum(r$error)));
  quit(status = if (sum(r$failed) + sum(r$error) > 0) 1 else 0)') || fail "the package's tests"

# The library compiled by R's toolchain computes the same bits as the CMake build, also when the
# user's Makevars asks for value-changing optimisation (the exactness flags come after it).
MVMIX_CMAKE_LIBRARY="$cmake_library" Rscript --vanilla "$HOSTS_DIR/r_package_bits.R" ||
  fail "the package and libmvmix.so differ"
printf 'CXX20FLAGS = -O3 -march=native -ffast-math -ffp-contract=fast\n' >fast.mk
mkdir fastlib
R_MAKEVARS_USER="$PWD/fast.mk" MAKEFLAGS="-j${MVMIX_R_JOBS:-2}" R CMD INSTALL -l fastlib "$tarball" \
  >fast.out 2>&1 || { cat fast.out; fail "R CMD INSTALL with -ffast-math in the user's Makevars"; }
grep -q -- '-ffast-math -ffp-contract=fast .*-ffp-contract=off -fno-fast-math .*-c lib/steps/estep.cpp' fast.out ||
  fail "the user's flags did not reach the compile lines"
R_LIBS="$PWD/fastlib" MVMIX_CMAKE_LIBRARY="$cmake_library" Rscript --vanilla "$HOSTS_DIR/r_package_bits.R" ||
  fail "the package built with -ffast-math in the user's Makevars and libmvmix.so differ"

# The package example and the table of mclust and mvmix of docs/r.md run as written; the page shows
# the example verbatim and every line either prints, and the README's R output is the example's.
for name in package side_by_side; do
  example="$HOSTS_DIR/examples/$name.R"
  Rscript --vanilla "$example" >"$name.out" 2>"$name.err" || { cat "$name.out" "$name.err"; fail "$name.R"; }
  cat "$name.out"
done
"$PY" - "$MVMIX_SOURCE_DIR" "$HOSTS_DIR/examples/package.R" package.out side_by_side.out <<'PYEOF' ||
import os, re, sys
page = open(os.path.join(sys.argv[1], "docs", "r.md")).read()
if open(sys.argv[2]).read() not in page:
    sys.exit("tests/hosts/examples/package.R is not in docs/r.md verbatim")
for out in sys.argv[3:]:
    missing = [l for l in open(out).read().splitlines() if l.strip() and l not in page]
    if missing:
        sys.exit("lines of %s not in docs/r.md:\n%s" % (out, "\n".join(missing)))
printed = open(sys.argv[3]).read()
readme = open(os.path.join(sys.argv[1], "README.md")).read()
for block in re.findall(r"^```text\n(.*?)^```$", readme, re.M | re.S):
    if block.startswith("'mvmix' model object") and block not in printed:
        sys.exit("README.md's R output is not what package.R prints:\n" + block)
PYEOF
  fail "docs/r.md, the README and the R examples differ"
echo "R package: ok"
