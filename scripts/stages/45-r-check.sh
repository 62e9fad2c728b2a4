#!/usr/bin/env bash
# R CMD check of the R package as a package repository runs it, offline: the tarball of
# scripts/r-package.sh, checked with --no-manual against an empty local repository. Fails on any
# ERROR or WARNING, and on a NOTE that docs/r.md does not explain.
set -euo pipefail
# R CMD check parses the package's files in a UTF-8 locale and, when the session has none (no LANG,
# as in a stock container), asks for en_US.UTF-8, which such a machine rarely has: a WARNING. C.UTF-8
# is part of the C library itself.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
cd "$(dirname "$0")/../.."
root="$PWD"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
tarball="$(bash scripts/r-package.sh "$work")"
mkdir -p "$work/repo/src/contrib"
: > "$work/repo/src/contrib/PACKAGES"
echo "options(repos = c(local = 'file://$work/repo'))" > "$work/Rprofile"
status=0
(cd "$work" && MAKEFLAGS="-j$(nproc 2>/dev/null || echo 2)" R_PROFILE_USER="$work/Rprofile" \
   _R_CHECK_FORCE_SUGGESTS_=true R CMD check --no-manual "$tarball" > check.out 2>&1) || status=$?
log="$work/mvmix.Rcheck/00check.log"
if [ "$status" -ne 0 ] || [ ! -f "$log" ] || grep -qE '\.\.\. (ERROR|WARNING)$' "$log"; then
  cat "$work/check.out"
  [ -f "$work/mvmix.Rcheck/tests/testthat.Rout.fail" ] && cat "$work/mvmix.Rcheck/tests/testthat.Rout.fail"
  echo "R CMD check: an ERROR or a WARNING"
  exit 1
fi
# Every NOTE is named in the list of the notes of R CMD check in docs/r.md.
unexplained=0
while IFS= read -r check; do
  if ! grep -qF -- "- \`$check\`" "$root/docs/r.md"; then
    echo "R CMD check NOTE not explained in docs/r.md: $check"
    unexplained=1
  fi
done < <(sed -n 's/^\* \(checking .*\) \.\.\. NOTE$/\1/p' "$log")
if [ "$unexplained" -ne 0 ]; then
  cat "$log"
  exit 1
fi
grep -E '^Status:' "$log"
