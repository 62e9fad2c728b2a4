#!/usr/bin/env bash
# The shared library exports exactly the routines of mvmix.h and the control block, under the
# soname libmvmix.so.0, and references none of the process-ending or printing C functions. A build
# with assertions compiled (MVMIX_ASSERTIONS=ON: no NDEBUG, the CI's sanitizer build) must reference
# __assert_fail, and only such a build may: a failed assertion ends the process by design there.
set -euo pipefail

lib=${MVMIX_LIBRARY:?MVMIX_LIBRARY must name the built shared library}
status=0

expected="store2_ zorna_ foooo_ invrt_ nmm_ loop_ capart_ estep_ gammln_ mstep_ lcal_ estimates_
gdet_ syminv_ chola_ criteria_ fit_ check_ swap_ getslot_ setslot_ setthreads_ mvversion_
mvdefaults_ mvlimits_ mvfit_ mvpredict_ mvselect_ mvnotes_ mvimpute_ mvfitfrom_ mvsetprogress_
mvbestep_ mvbestepx_ mvbcov_ mvbmeans_ mvbparams_ mvbstop_ mvbholes_ mvbholesparams_
mvbscreen_ mvbfloor_ mvncriteria_"

# Defined dynamic symbols, version suffixes dropped; _init and _fini are allowed.
defined=$(nm -D --defined-only "$lib" | awk 'NF >= 3 { sub(/@.*/, "", $3); print $3 }' |
          grep -v -x -e _init -e _fini | sort -u)
want=$(printf '%s\n' $expected | sort -u)
if [ "$defined" != "$want" ]; then
  echo "exported symbols differ from the interface:"
  diff <(printf '%s\n' "$want") <(printf '%s\n' "$defined") | sed -n 's/^</  missing: /p; s/^>/  extra:   /p'
  status=1
fi

soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
if [ "$soname" != "libmvmix.so.0" ]; then
  echo "soname is '$soname', want libmvmix.so.0"
  status=1
fi

undefined=$(nm -D --undefined-only "$lib" | awk '{ n = $NF; sub(/@.*/, "", n); print n }' | sort -u)
forbidden="abort exit _exit printf puts __assert_fail"
case "${MVMIX_ASSERTIONS:-OFF}" in
  ON|on|TRUE|true|1|YES|yes)
    forbidden="abort exit _exit printf puts"
    if ! printf '%s\n' "$undefined" | grep -q -x -e __assert_fail; then
      echo "an assertion build, but the library references no __assert_fail: no assertion is compiled"
      status=1
    fi
    ;;
esac
for name in $forbidden; do
  if printf '%s\n' "$undefined" | grep -q -x -e "$name"; then
    echo "the library references $name"
    status=1
  fi
done

[ "$status" -eq 0 ] && echo "exports, soname and references as expected"
exit "$status"
