#!/usr/bin/env bash
# Runs every check: formatting, the C++ unit tests (plain, with the benchmarks built, and
# under ASan+UBSan, with the CPython oracle corpus), the concurrency tests under TSan, the
# Python test suite against the installed package, and the main job's examples as a smoke
# test.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${ORV_JOBS:-$(nproc)}  # helpers sharing one machine set ORV_JOBS

# Compiler cache, in the build folder unless the caller keeps one of its own: the package
# build and the plain C++ build compile the core with the same flags, so the second one is
# mostly cache hits, and a later run recompiles only what changed.
export CCACHE_DIR=${CCACHE_DIR:-$PWD/build/ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}  # builds in different folders share objects
# The package build compiles with the compiler names Python was built with (gcc, g++); the
# C++ builds use the same names, as the cache keys on them.
export CC=${CC:-gcc} CXX=${CXX:-g++}
command -v ccache >/dev/null 2>&1 || bash scripts/setup.sh  # a new machine: ccache first
export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
bash scripts/setup.sh
PY=.venv/bin/python

# Tests run in a network namespace of their own that holds only loopback: whatever a test
# does, no packet can reach a real network. (Tests that need a LAN build private namespaces
# inside this one.) Each step is bounded as a whole too, so that a hang no per-test limit can
# reach (a deadlock that holds Python's lock) still ends the run.
isolated() {  # seconds, command...
  local limit=$1; shift
  timeout --kill-after=30 "$limit" unshare --net sh -c 'ip link set lo up && exec "$@"' \
    isolated "$@"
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
    isolated 900 ctest --test-dir "$dir" -j "$JOBS" --output-on-failure --timeout 120
}

echo "== CPython oracle corpus"
mkdir -p build/oracle
$PY tests/oracle/make_corpus.py build/oracle/corpus.json

echo "== C++ unit tests (benchmarks built, not run)"
run_cpp_suite build/cpp -DORV_BUILD_BENCH=ON
echo "== C++ package: install it and build the C++ example against it"
rm -rf build/install build/example
cmake --install build/cpp --prefix "$PWD/build/install" >/dev/null
cmake -S examples/cpp -B build/example -G Ninja -DCMAKE_PREFIX_PATH="$PWD/build/install" >/dev/null
cmake --build build/example -j "$JOBS"
(cd build/example && isolated 120 ./orv_cpp_host)

echo "== C++ unit tests under AddressSanitizer + UndefinedBehaviorSanitizer"
run_cpp_suite build/asan -DORV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug

echo "== C++ concurrency tests under ThreadSanitizer"
# The core and the thread tests only, so the leg costs a few minutes. setarch -R: TSan
# refuses some randomised memory layouts.
cmake -S . -B build/tsan -G Ninja -DORV_BUILD_PYTHON=OFF -DORV_TSAN=ON >/dev/null
cmake --build build/tsan -j "$JOBS" --target orvcore_tsan_tests
(cd build/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  isolated 600 setarch "$(uname -m)" -R ./orvcore_tsan_tests)

echo "== Python tests"
# The per-test limit and its method are in pyproject.toml.
isolated 1200 $PY -m pytest -q -p no:cacheprovider tests/python
echo "== Documentation coverage"
$PY tools/doc_coverage.py

echo "== Type stubs"
# The installed package's stubs against the compiled module, less what the allowlist
# explains; the stubs and the README's opening example under the strictest checking an
# application may use; the stubs' docstrings against the module's.
isolated 300 $PY -m mypy.stubtest --allowlist tests/stubtest_allowlist.txt orvcore
$PY -c 'import re, sys; sys.stdout.write(re.search(r"```python\n(.*?)```", open("README.md").read(), re.S).group(1))' \
  >build/readme_example.py
MYPYPATH=python isolated 300 $PY -m mypy --strict --cache-dir build/mypy_cache -p orvcore
isolated 300 $PY -m mypy --strict --cache-dir build/mypy_cache build/readme_example.py
isolated 300 $PY tools/stub_docs.py --check

echo "== Main job (smoke)"
timeout --kill-after=30 600 bash scripts/demo.sh >build/demo.log 2>&1 || { cat build/demo.log; exit 1; }
echo "main job ran: $(grep -c . build/demo.log) lines of output (build/demo.log)"
