# cmake --install into a temporary prefix, then a small C host built against the installed tree,
# once through find_package(mvmix) and once through pkg-config, and run; and the installed mvmix-fit.
source "$(dirname "$0")/hosts_env.sh"
unset LD_LIBRARY_PATH   # the consumers must find the installed library through their run path

fail() { echo "FAILED: $*"; exit 1; }
prefix="$HOSTS_TMP/prefix"
cmake --install "$MVMIX_BUILD_DIR" --prefix "$prefix" >install.log || { cat install.log; fail "cmake --install"; }

# The layout: the library with its soname links, the header, the CMake package, mvmix.pc.
lib="$(find "$prefix" -name 'libmvmix.so.0.*' -type f)"
[ -n "$lib" ] || fail "no libmvmix.so.0.* under $prefix"
libdir="$(dirname "$lib")"
[ "$(readlink "$libdir/libmvmix.so.0")" = "$(basename "$lib")" ] || fail "libmvmix.so.0 -> $(readlink "$libdir/libmvmix.so.0")"
[ "$(readlink "$libdir/libmvmix.so")" = "libmvmix.so.0" ] || fail "libmvmix.so -> $(readlink "$libdir/libmvmix.so")"
soname="$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')"
[ "$soname" = "libmvmix.so.0" ] || fail "soname '$soname'"
cmp "$prefix/include/mvmix.h" "$MVMIX_SOURCE_DIR/include/mvmix.h" || fail "installed header differs"
for f in mvmixConfig.cmake mvmixConfigVersion.cmake mvmixTargets.cmake; do
  [ -f "$libdir/cmake/mvmix/$f" ] || fail "missing $libdir/cmake/mvmix/$f"
done
pc="$libdir/pkgconfig/mvmix.pc"
[ -f "$pc" ] || fail "missing $pc"
grep -qx "prefix=$prefix" "$pc" || fail "mvmix.pc names another prefix: $(grep '^prefix=' "$pc")"

examples="$HOSTS_DIR/examples"
uses_installed() {  # the loader resolves libmvmix.so.0 to the installed copy
  local deps
  deps="$(ldd "$1")"
  grep -qF "libmvmix.so.0 => $libdir/libmvmix.so.0 " <<<"$deps" || { echo "$deps"; fail "$1 does not load $libdir/libmvmix.so.0"; }
}

# find_package(mvmix): the imported target carries the include directory and the library.
cmake -S "$examples" -B cmake-consumer -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  >configure.log 2>&1 || { cat configure.log; fail "configure with find_package"; }
cmake --build cmake-consumer >build.log 2>&1 || { cat build.log; fail "build with find_package"; }
uses_installed cmake-consumer/consumer
(cd cmake-consumer && ./consumer) || fail "consumer built with find_package"
# Another minor version than the installed one is not accepted (0.x may change the interface).
mkdir too-new
sed 's/find_package(mvmix 0.1 REQUIRED)/find_package(mvmix 0.2 REQUIRED)/' "$examples/CMakeLists.txt" >too-new/CMakeLists.txt
cp "$examples/consumer.c" too-new/
if cmake -S too-new -B too-new/build -DCMAKE_PREFIX_PATH="$prefix" >too-new.log 2>&1; then
  fail "find_package(mvmix 0.2) accepted version 0.1"
fi
grep -q 'requested version "0.2"' too-new.log || { cat too-new.log; fail "0.2 refused for another reason"; }

# pkg-config: flags from mvmix.pc, the run path from its libdir.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
version="$(sed -n 's/^#define MVMIX_VERSION "\(.*\)"$/\1/p' "$MVMIX_SOURCE_DIR/include/mvmix.h")"
[ "$(basename "$lib")" = "libmvmix.so.$version" ] || fail "library file $(basename "$lib"), header version $version"
[ "$(pkg-config --modversion mvmix)" = "$version" ] || fail "pkg-config --modversion: $(pkg-config --modversion mvmix)"
[ "$(pkg-config --cflags mvmix | xargs)" = "-I$prefix/include" ] || fail "pkg-config --cflags: $(pkg-config --cflags mvmix)"
[ "$(pkg-config --libs mvmix | xargs)" = "-L$libdir -lmvmix" ] || fail "pkg-config --libs: $(pkg-config --libs mvmix)"
# shellcheck disable=SC2046
${CC:-cc} "$examples/consumer.c" $(pkg-config --cflags --libs mvmix) -lm \
  -Wl,-rpath,"$(pkg-config --variable=libdir mvmix)" -o pkg-consumer || fail "build with pkg-config"
uses_installed ./pkg-consumer
./pkg-consumer || fail "consumer built with pkg-config"
# The README's first fit in C (mvfit_ with the default options), built the same way.
# shellcheck disable=SC2046
${CC:-cc} "$examples/first_fit.c" $(pkg-config --cflags --libs mvmix) \
  -Wl,-rpath,"$(pkg-config --variable=libdir mvmix)" -o first-fit || fail "build first_fit.c"
./first-fit >first-fit.out || { cat first-fit.out; fail "first_fit.c"; }
grep -qx 'means 5.0500 1.0250  proportions 0.50 0.50' first-fit.out || { cat first-fit.out; fail "first_fit.c: means"; }
grep -qx 'labels 2 2 2 2 1 1 1 1' first-fit.out || { cat first-fit.out; fail "first_fit.c: labels"; }
# The header is C++ as well.
${CXX:-c++} -x c++ "$examples/consumer.c" $(pkg-config --cflags --libs mvmix) \
  -Wl,-rpath,"$(pkg-config --variable=libdir mvmix)" -o cxx-consumer || fail "build as C++"
uses_installed ./cxx-consumer
./cxx-consumer >/dev/null || fail "consumer built as C++"

# The program is installed beside the library and finds it through its run path.
fit="$prefix/bin/mvmix-fit"
if grep -q '^MVMIX_BUILD_TOOLS:BOOL=OFF' "$MVMIX_BUILD_DIR/CMakeCache.txt" 2>/dev/null; then
  [ ! -e "$fit" ] || fail "mvmix-fit installed although MVMIX_BUILD_TOOLS is OFF"
else
  [ -x "$fit" ] || fail "no $fit"
  loaded="$(ldd "$fit" | sed -n 's/^[[:space:]]*libmvmix\.so\.0 => \([^ ]*\) .*/\1/p')"
  [ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$libdir/libmvmix.so.0")" ] ||
    fail "$fit loads '$loaded', not $libdir/libmvmix.so.0"
  "$fit" -g 2 --columns Petal.Length,Petal.Width >fit.txt 2>fit.err || { cat fit.err; fail "installed mvmix-fit"; }
  grep -q "observations  n = 150" fit.txt || fail "installed mvmix-fit: $(head -5 fit.txt)"
fi
echo "install and consume: ok"
