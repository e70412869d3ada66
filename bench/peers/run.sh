#!/usr/bin/env bash
# vantrel side by side with other order books from the Python package index.
#
#   bash bench/peers/run.sh [--quick] [compare.py options]
#
# Makes a throwaway virtual environment outside the repository (by default
# /tmp/vantrel-peers; set VANTREL_PEERS_VENV to move it) with CPython 3.10,
# installs vantrel from this checkout and the peers from the package index,
# and runs bench/peers/compare.py there.  A peer that does not install on
# 3.10 is left out and named in the output.  The peers are not dependencies
# of the project: nothing here touches its own environment.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
venv="${VANTREL_PEERS_VENV:-/tmp/vantrel-peers}"
python="${PYTHON:-$(command -v python3.10 || true)}"
[ -n "$python" ] || python="$(cd "$repo" && command -v python)"

case "$(realpath -m "$venv")/" in
  "$repo"/*) echo "run.sh: the environment must lie outside the repository: $venv" >&2; exit 2 ;;
esac
version="$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
if [ "$version" != "3.10" ]; then
  echo "run.sh: needs CPython 3.10, $python is $version (set PYTHON)" >&2
  exit 2
fi

[ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
pip=("$venv/bin/python" -m pip -q --disable-pip-version-check)

# The package from the checkout, built outside the tree so that no build of
# another user of the checkout is disturbed.
echo "installing vantrel from $repo"
"${pip[@]}" install --force-reinstall --no-deps \
  --config-settings=build-dir="$venv/vantrel-build" "$repo"

# order-matching imports polars and pandera at start-up, which come with its
# "polars" extra only.
peers=(orderbook "order-matching[polars]" pyorderbook lightmatchingengine cython-orderbook
       orderly-chaos matching-engine)
skipped=()
for peer in "${peers[@]}"; do
  if log="$("${pip[@]}" install "$peer" 2>&1)"; then
    echo "installed $peer"
  else
    reason="$(printf '%s\n' "$log" | grep -m1 -E 'Requires-Python|No matching|ERROR' || true)"
    echo "left out $peer: ${reason:-does not install}"
    skipped+=(--skipped "${peer%%[*}=does not install on Python 3.10 (${reason:-pip failed})")
  fi
done

cd /tmp
exec "$venv/bin/python" "$repo/bench/peers/compare.py" "${skipped[@]}" "$@"
