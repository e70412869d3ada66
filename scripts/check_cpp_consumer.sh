#!/usr/bin/env bash
# Installs the engine headers and CMake package into a temporary prefix, then
# configures, builds and runs examples/cpp against that installation only.
#
#   bash scripts/check_cpp_consumer.sh            # uses a fresh temporary directory
#   WORK=/tmp/x bash scripts/check_cpp_consumer.sh  # keeps the build trees there
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if ! command -v cmake >/dev/null 2>&1; then
  echo "check_cpp_consumer: cmake not found" >&2
  exit 2
fi

if [[ -n "${WORK:-}" ]]; then
  work="$WORK"
  mkdir -p "$work"
else
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
fi

generator=()
if command -v ninja >/dev/null 2>&1; then
  generator=(-G Ninja)
fi

# Runs a step with its output in a log, shown only when the step fails.
step() {
  local log="$work/$1.log"
  shift
  if ! "$@" >"$log" 2>&1; then
    echo "check_cpp_consumer: failed: $*" >&2
    cat "$log" >&2
    exit 1
  fi
}

prefix="$work/prefix"
echo "== install the engine into $prefix"
step engine-configure cmake -S "$root" -B "$work/engine" "${generator[@]}" -DVANTREL_PYTHON=OFF \
  -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$prefix"
step engine-build cmake --build "$work/engine"
step engine-install cmake --install "$work/engine"

echo "== build examples/cpp against it"
# Only the installed package is visible: the source tree is on no include path.
step example-configure cmake -S "$root/examples/cpp" -B "$work/example" "${generator[@]}" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror"
step example-build cmake --build "$work/example"

echo "== run it"
"$work/example/vantrel_example"
