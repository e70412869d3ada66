#!/usr/bin/env bash
# Builds the engine tests and the extension modules with the address and
# undefined-behaviour sanitizers and runs both test suites against them.
# Usage: bash scripts/sanitize.sh [pytest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
PY=${PYTHON:-$(command -v python3.10 || command -v python)}
JOBS=${JOBS:-$(nproc)}
BUILD=${BUILD:-build/asan}

"$PY" -m pip install -q --disable-pip-version-check cmake ninja pytest hypothesis
BIN=$("$PY" -c 'import sysconfig; print(sysconfig.get_path("scripts"))')
export PATH="$BIN:$PATH"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE=ON \
      -DVANTREL_TESTS=ON -DPython_EXECUTABLE="$PY" >/dev/null
cmake --build "$BUILD" -j "$JOBS"

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 "$BUILD/vantrel_tests"

# The interpreter itself is not built with the sanitizers: preload their
# runtimes and leave leak detection off for it.
ASAN_LIB=$(g++ -print-file-name=libasan.so)
UBSAN_LIB=$(g++ -print-file-name=libubsan.so)
LD_PRELOAD="$ASAN_LIB:$UBSAN_LIB" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
  PYTHONPATH="$BUILD:python" PYTHONMALLOC=malloc \
  "$PY" -m pytest -q -p no:cacheprovider tests/python "$@"
