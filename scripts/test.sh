#!/usr/bin/env bash
# Runs every check: formatting, the C++ unit tests (plain, with the benchmarks built, and
# under ASan+UBSan, with the CPython oracle corpus), the concurrency tests under TSan, the
# Python test suite against the installed package, the type stubs, and the main job's examples
# as a smoke test. Every build turns warnings into errors. Each stage prints its wall time, and
# the end of the run all of them.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${ORV_JOBS:-$(nproc)}  # helpers sharing one machine set ORV_JOBS
export ORV_WARNINGS_AS_ERRORS=ON  # setup.sh builds the package with it too (its default)

STAGE="" STAGE_START=0 RUN_START=$SECONDS
STAGE_TIMES=()
duration() {  # seconds
  if [ "$1" -ge 60 ]; then echo "$(($1 / 60)) min $(($1 % 60)) s"; else echo "$1 s"; fi
}
stage() {  # name; without one, closes the last stage
  if [ -n "$STAGE" ]; then
    local took=$((SECONDS - STAGE_START))
    echo "-- $STAGE: $(duration $took)"
    STAGE_TIMES+=("$STAGE $(duration $took)")
  fi
  STAGE=${1:-}
  STAGE_START=$SECONDS
  if [ -n "$STAGE" ]; then echo "== $STAGE"; fi
}

# Tests run in a network namespace of their own that holds only loopback: whatever a test
# does, no packet can reach a real network. (Tests that need a LAN build private namespaces
# inside this one.) Each step is bounded as a whole too, so that a hang no per-test limit can
# reach (a deadlock that holds Python's lock) still ends the run; before the kill, what the
# step's processes wait on is written (stall_report.py: each thread's kernel wait and stack,
# gdb's backtraces, and the Python stacks faulthandler writes on SIGABRT).
export STALL_REPORT="$PWD/tests/python/stall_report.py"
isolated() {  # seconds, command...
  local limit=$1; shift
  python3 "$STALL_REPORT" --limit "$limit" unshare --net sh -c 'ip link set lo up && exec "$@"' \
    isolated "$@"
}
if ! unshare --net true 2>/dev/null; then
  echo "cannot create a network namespace (run as root): refusing to run the tests" >&2
  exit 1
fi
# What the tests put in the temporary folder (a C++ test's folder, a program killed on the
# way) goes to one folder of the run, removed at its end: a run leaves nothing in /tmp. Sticky
# and writable by all, as /tmp is: some tests run programs as other users.
RUN_TMP=$(mktemp -d -t orvcore-test.XXXXXX)
chmod 1777 "$RUN_TMP"
export TMPDIR=$RUN_TMP
TSAN_LEG=""
at_exit() {
  if [ -n "$TSAN_LEG" ]; then kill -- "-$TSAN_LEG" 2>/dev/null || true; fi
  rm -rf "$RUN_TMP"
}
trap at_exit EXIT

stage "set-up and package build"
bash scripts/setup.sh
source scripts/build_env.sh
PY=.venv/bin/python

# Unity builds (files compiled in batches, well under half the time) for what no other build
# shares through the compiler cache: the sanitizer builds and the plain build's test files.
# Relocatable: the batches name their files relative to the clone, so fresh clones share them.
export UNITY_BUILD="-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_RELOCATABLE=ON"

# The core and the thread tests only, built at the lowest priority from here on, in the CPU
# time the other stages leave (links, a test run in one process, the Python tests and the main
# job mostly wait). Its tests wait for the Python tests to start: a starved thread test proves
# nothing. Its output follows the main job. setarch -R: TSan refuses some randomised memory
# layouts.
rm -f build/tsan.go
tsan_leg() {
  cmake -S . -B build/tsan -G Ninja -DORV_BUILD_PYTHON=OFF -DORV_TSAN=ON \
    -DORV_WARNINGS_AS_ERRORS=ON $UNITY_BUILD >/dev/null
  cmake --build build/tsan -j "$JOBS" --target orvcore_tsan_tests
  while [ ! -e build/tsan.go ]; do sleep 1; done
  (cd build/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    isolated 600 setarch "$(uname -m)" -R ./orvcore_tsan_tests)
}
export -f tsan_leg isolated
export JOBS
# A session of its own, so that a run stopped early stops the whole leg with it. Where the
# kernel groups the scheduling by session (autogroup), a new session gets an equal share of
# the CPU whatever its nice value: the group's own nice value is lowered too.
setsid nice -n 19 bash -c '(echo 19 >/proc/self/autogroup) 2>/dev/null; set -euo pipefail; tsan_leg' \
  >build/tsan.log 2>&1 &
TSAN_LEG=$!
echo "C++ concurrency tests under ThreadSanitizer: started beside the stages below"

stage "clang-format"
git ls-files -co --exclude-standard '*.cpp' '*.hpp' | xargs -r clang-format --dry-run --Werror
# The binding takes the GIL back only through its own scopes (bindings/support/gil.hpp).
if git grep -nE 'py(bind11)?::gil_scoped_|PyGILState_Ensure|PyEval_RestoreThread|PYBIND11_OVERRIDE' \
    -- bindings ':!bindings/support/gil.*'; then
  echo "use the binding's GIL scopes (bindings/support/gil.hpp) at the places above" >&2
  exit 1
fi
# Every call the core makes into Python passes the binding's gate
# (bindings/host_calls/python_call.hpp).
python3 tools/python_calls.py

build_cpp_suite() {  # build dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DORV_BUILD_PYTHON=OFF -DORV_BUILD_TESTS=ON \
    -DORV_WARNINGS_AS_ERRORS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}
export ORV_ORACLE_CORPUS="$PWD/build/oracle/corpus.json"

stage "CPython oracle corpus"
mkdir -p build/oracle
$PY tests/oracle/make_corpus.py build/oracle/corpus.json

stage "C++ unit tests (benchmarks built, not run)"
# Each test in a process of its own, so that none passes on what an earlier one left behind.
build_cpp_suite build/cpp -DORV_BUILD_BENCH=ON -DORV_UNITY_TESTS=ON
isolated 900 ctest --test-dir build/cpp -j "$JOBS" --output-on-failure --timeout 120
# No static of the core is destroyed at exit (threads may still be inside it then), nor made
# behind a guard a fork could catch taken.
python3 tools/core_statics.py build/cpp

stage "C++ package: install it and build the C++ example against it"
rm -rf build/install build/example
cmake --install build/cpp --prefix "$PWD/build/install" >/dev/null
# The installed headers are orv/orvcore.hpp and what it includes, no more and no fewer
# (cmake/public_headers.cmake); the example, which includes it alone, builds against them.
reached_headers=$(echo '#include "orv/orvcore.hpp"' | $CXX -std=c++20 -x c++ -MM -Isrc - |
  tr -s ' \\' '\n' | sed -n 's|^src/\(orv/.*\.hpp\)$|\1|p' | sort -u)
installed_headers=$(cd build/install/include && find orv -name '*.hpp' | sort)
if [ "$reached_headers" != "$installed_headers" ]; then
  diff <(echo "$reached_headers") <(echo "$installed_headers") | grep '^[<>]' >&2 || true
  echo "ORV_PUBLIC_HEADERS (cmake/public_headers.cmake) must list what orv/orvcore.hpp" \
    "includes (<) and nothing else (>)" >&2
  exit 1
fi
cmake -S examples/cpp -B build/example -G Ninja -DCMAKE_PREFIX_PATH="$PWD/build/install" >/dev/null
cmake --build build/example -j "$JOBS"
(cd build/example && isolated 120 ./orv_cpp_host)
megabytes() {  # file
  awk -v bytes="$(stat -c %s "$1")" 'BEGIN { printf "%.1f MB", bytes / 1e6 }'
}
echo "sizes: wheel $(megabytes build/wheel/orvcore-*.whl)," \
  "extension module $(megabytes .venv/lib/python3*/site-packages/orvcore/_orvcore*.so)," \
  "installed liborvcore.a $(megabytes build/install/lib/liborvcore.a)," \
  "C++ example $(megabytes build/example/orv_cpp_host)"

stage "C++ unit tests under AddressSanitizer + UndefinedBehaviorSanitizer"
# -Og -g1 in place of Debug's -O0 -g: the reports keep their lines, and the build takes a
# quarter less time (its debug information is a third of the size), the tests less too.
build_cpp_suite build/asan -DORV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-Og -g1" \
  $UNITY_BUILD
# The whole suite in one process: the leg above ran each test alone, and five hundred
# sanitized start-ups cost several times what the tests do.
(cd build/asan && isolated 900 ./orvcore_tests)

stage "Python tests"
touch build/tsan.go
# The suite mostly waits (on simulators, sockets and child processes: its CPU time is a quarter
# of its wall time), so its files run in groups side by side. Each group has a network
# namespace and a temporary folder of its own: loopback addresses and ports never meet. The
# per-test limit and its method are in pyproject.toml.
python_test_groups() {  # groups
  local groups=$1 g pids=() failed=0
  local files=(tests/python/test_*.py)
  mkdir -p build/pytest
  for ((g = 0; g < groups; g++)); do
    local mine=()
    for ((i = g; i < ${#files[@]}; i += groups)); do mine+=("${files[$i]}"); done
    isolated 1200 $PY -m pytest -q -p no:cacheprovider --basetemp="build/pytest/$g" "${mine[@]}" \
      >"build/pytest/$g.log" 2>&1 &
    pids+=($!)
  done
  for ((g = 0; g < groups; g++)); do
    wait "${pids[$g]}" || failed=1
    cat "build/pytest/$g.log"
  done
  return $failed
}
python_test_groups 3
stage "Documentation coverage"
$PY tools/doc_coverage.py

stage "Type stubs"
# The installed package's stubs against the compiled module, less what the allowlist
# explains; the stubs and the README's opening example under the strictest checking an
# application may use; the stubs' docstrings against the module's.
isolated 300 $PY -m mypy.stubtest --allowlist tests/stubtest_allowlist.txt orvcore
$PY -c 'import re, sys; sys.stdout.write(re.search(r"```python\n(.*?)```", open("README.md").read(), re.S).group(1))' \
  >build/readme_example.py
MYPYPATH=python isolated 300 $PY -m mypy --strict --cache-dir build/mypy_cache -p orvcore
isolated 300 $PY -m mypy --strict --cache-dir build/mypy_cache build/readme_example.py
isolated 300 $PY tools/stub_docs.py --check

stage "Main job (smoke)"
python3 "$STALL_REPORT" --limit 600 bash scripts/demo.sh >build/demo.log 2>&1 ||
  { cat build/demo.log; exit 1; }
echo "main job ran: $(grep -c . build/demo.log) lines of output (build/demo.log)"

stage "C++ concurrency tests under ThreadSanitizer: the rest of the leg"
tsan_passed=0
wait "$TSAN_LEG" || tsan_passed=$?
cat build/tsan.log
[ "$tsan_passed" -eq 0 ] || exit 1

stage
total=$((SECONDS - RUN_START))
printf 'stage times:'
printf ' %s;' "${STAGE_TIMES[@]}"
echo " total $(duration $total)"
