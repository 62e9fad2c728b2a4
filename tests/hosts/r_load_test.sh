# mvmix_load() of R/mvmix.R, with no path and no MVMIX_LIBRARY, finds the library where the
# README's steps put it: the prefix $HOME/.local of cmake --install, and else the checkout's build/.
source "$(dirname "$0")/hosts_env.sh"
fail() { echo "FAILED: $*"; exit 1; }
library="$MVMIX_LIBRARY"
unset MVMIX_LIBRARY LD_LIBRARY_PATH

loaded() {  # the path mvmix_load() chose, with HOME=$1, R/mvmix.R sourced from the checkout $2
  HOME="$1" Rscript --vanilla -e "source('$2/R/mvmix.R'); cat(mvmix_load(), '\n')" 2>&1 | tail -n 1 | xargs
}

home="$HOSTS_TMP/home"
mkdir -p "$home"
cmake --install "$MVMIX_BUILD_DIR" --prefix "$home/.local" >install.log || { cat install.log; fail "cmake --install"; }
got="$(loaded "$home" "$MVMIX_SOURCE_DIR")"
[ "$got" = "$home/.local/lib/libmvmix.so.0" ] || fail "with an install in \$HOME/.local mvmix_load() chose '$got'"

# A checkout of its own whose build/ holds the library: found when nothing is installed in $HOME
# (an install under /usr/local or /usr would come first, as the installed library should).
if ! ls /usr/local/lib*/libmvmix.so* /usr/lib*/libmvmix.so* /usr/lib/x86_64-linux-gnu/libmvmix.so* \
     >/dev/null 2>&1; then
  checkout="$HOSTS_TMP/checkout"
  mkdir -p "$checkout/build" "$checkout/R"
  cp -r "$MVMIX_SOURCE_DIR/R/mvmix.R" "$MVMIX_SOURCE_DIR/R/mvmix" "$checkout/R/"
  cp "$library" "$checkout/build/libmvmix.so"
  got="$(loaded "$HOSTS_TMP/empty-home" "$checkout")"
  [ "$got" = "$checkout/build/libmvmix.so" ] || fail "with only build/libmvmix.so mvmix_load() chose '$got'"
  rm -f "$checkout/build/libmvmix.so"
  if HOME="$HOSTS_TMP/empty-home" Rscript --vanilla -e "source('$checkout/R/mvmix.R'); mvmix_load()" \
       >none.out 2>&1; then
    fail "without any library mvmix_load() did not stop"
  fi
  grep -q 'libmvmix not found: .*(looked in .*/.local/lib, ' none.out || fail "without any library: $(cat none.out)"
fi
echo "mvmix_load: ok"
