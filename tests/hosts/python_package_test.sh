# The Python package as a user gets it: a source distribution made from (a copy of) the checkout,
# installed with pip into a fresh virtual environment with the system's packages and no network,
# then the package's tests run from a directory outside the checkout, with no variable pointing at
# the library. Installing from the source distribution is the strict form of `pip install .`: the
# build (CMake, through setup.py) sees only the files the distribution holds.
# In a sanitizer build the same tests run instead on the checkout's package and the sanitized
# library (the bundled library of an installed package is not instrumented).
source "$(dirname "$0")/hosts_env.sh"
fail() { echo "FAILED: $*"; exit 1; }
tests=(python_workflow.py python_estimator.py python_missing.py)

case "${MVMIX_SANITIZE:-OFF}" in
  ON|on|TRUE|true|1|YES|yes)
    for t in "${tests[@]}"; do "$PY" "$HOSTS_DIR/$t" || fail "$t"; done
    echo "python package tests on the checkout: ok"
    exit 0
    ;;
esac

# A copy, so that nothing is written into the checkout (setuptools writes beside the sources).
mkdir src dist run
tar -C "$MVMIX_SOURCE_DIR" --exclude='./build*' --exclude=./.git --exclude=./dist \
    --exclude='*.egg-info' --exclude=__pycache__ -cf - . | tar -C src -xf -
(cd src && "$PY" -m build --sdist --no-isolation --outdir ../dist) >sdist.log 2>&1 \
  || { cat sdist.log; fail "python3 -m build --sdist"; }
sdist=(dist/mvmix-*.tar.gz)
[ -f "${sdist[0]}" ] || fail "no source distribution in dist/"

# Every file of the library's sources and of the package is in the distribution.
tar -tzf "${sdist[0]}" | sed 's|^[^/]*/||' | sort >sdist.txt
(cd src && find src include packaging python/mvmix -type f ! -name '*.pyc' | sort) >needed.txt
missing="$(comm -23 needed.txt sdist.txt)"
[ -z "$missing" ] || fail "not in the source distribution: $missing"

"$PY" -m venv --system-site-packages venv >venv.log 2>&1 || { cat venv.log; fail "python3 -m venv"; }
CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}" \
  venv/bin/pip install --no-build-isolation --no-index --no-cache-dir "${sdist[0]}" >pip.log 2>&1 \
  || { cat pip.log; fail "pip install"; }

cd run
for t in python_package.py "${tests[@]}"; do
  env -u MVMIX_LIBRARY -u PYTHONPATH BUILD_LIBRARY="$MVMIX_LIBRARY" \
    ../venv/bin/python "$HOSTS_DIR/$t" || fail "$t on the installed package"
done
echo "python package: ok"
