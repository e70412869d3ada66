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

prefix="$work/prefix"
echo "== install the engine into $prefix"
cmake -S "$root" -B "$work/engine" "${generator[@]}" -DVANTREL_PYTHON=OFF -DVANTREL_TESTS=OFF \
  -DVANTREL_BENCH=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >"$work/engine-configure.log"
cmake --build "$work/engine" >"$work/engine-build.log"
cmake --install "$work/engine" >"$work/engine-install.log"

echo "== build examples/cpp against it"
# Only the installed package is visible: the source tree is not on any path.
cmake -S "$root/examples/cpp" -B "$work/example" "${generator[@]}" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >"$work/example-configure.log"
cmake --build "$work/example" >"$work/example-build.log" || {
  cat "$work/example-build.log" >&2
  exit 1
}

echo "== run it"
"$work/example/vantrel_example"
