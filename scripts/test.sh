#!/usr/bin/env bash
# Runs every check: formatting, the C++ unit tests (plain and under ASan+UBSan, with the
# CPython oracle corpus), and the Python test suite against the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
PY=.venv/bin/python
JOBS=${ORV_JOBS:-$(nproc)}  # helpers sharing one machine set ORV_JOBS

# Tests run in a network namespace of their own that holds only loopback: whatever a test
# does, no packet can reach a real network. (Tests that need a LAN build private namespaces
# inside this one.)
isolated() {
  unshare --net sh -c 'ip link set lo up && exec "$@"' isolated "$@"
}
if ! unshare --net true 2>/dev/null; then
  echo "cannot create a network namespace (run as root): refusing to run the tests" >&2
  exit 1
fi

echo "== clang-format"
git ls-files -co --exclude-standard '*.cpp' '*.hpp' | xargs -r clang-format --dry-run --Werror

run_cpp_suite() {  # build dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DORV_BUILD_PYTHON=OFF -DORV_BUILD_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
  ORV_ORACLE_CORPUS="$PWD/build/oracle/corpus.json" \
    isolated ctest --test-dir "$dir" -j "$JOBS" --output-on-failure --timeout 120
}

echo "== CPython oracle corpus"
mkdir -p build/oracle
$PY tests/oracle/make_corpus.py build/oracle/corpus.json

echo "== C++ unit tests"
run_cpp_suite build/cpp
echo "== C++ package: install it and build the C++ example against it"
rm -rf build/install build/example
cmake --install build/cpp --prefix "$PWD/build/install" >/dev/null
cmake -S examples/cpp -B build/example -G Ninja -DCMAKE_PREFIX_PATH="$PWD/build/install" >/dev/null
cmake --build build/example -j "$JOBS"
(cd build/example && isolated ./orv_cpp_host)

echo "== C++ unit tests under AddressSanitizer + UndefinedBehaviorSanitizer"
run_cpp_suite build/asan -DORV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug

echo "== Python tests"
isolated $PY -m pytest -q -p no:cacheprovider tests/python
