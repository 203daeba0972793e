#!/usr/bin/env bash
# Installs what is missing, builds Folvane in Release and runs it with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" >&2
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DFOLVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build/release" >&2
exec "$root/build/release/cli/folvane" "$@"
