#!/usr/bin/env bash
# Builds and runs every test: the engine's C++ tests, then the Python tests
# against the installed package.  Usage: bash scripts/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
PY=${PYTHON:-$(command -v python3.10 || command -v python)}
JOBS=${JOBS:-$(nproc)}

"$PY" -m pip install -q --disable-pip-version-check cmake ninja
"$PY" -m pip install -q --disable-pip-version-check '.[test,plot]'

BIN=$("$PY" -c 'import sysconfig; print(sysconfig.get_path("scripts"))')
export PATH="$BIN:$PATH"
cmake -S . -B build/cpp -G Ninja -DVANTREL_PYTHON=OFF -DVANTREL_TESTS=ON -DVANTREL_BENCH=ON >/dev/null
cmake --build build/cpp -j "$JOBS"
./build/cpp/vantrel_tests
./build/cpp/vantrel_stl_debug

# From the tests folder, so that the installed package is the one imported.
"$PY" -m pytest -q -p no:cacheprovider tests/python
