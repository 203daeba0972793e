#!/usr/bin/env bash
# Installs what is missing, builds Folvane in Release and runs it with the given arguments.
# Given no arguments on a machine without a display, it compresses a sample PDF that the
# build makes and prints the report, instead of trying to open the window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release"
"$root/scripts/install-deps.sh" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFOLVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" >&2
if [[ $# -eq 0 && -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  sample="$build/sample/sample.pdf"
  mkdir -p "$(dirname "$sample")"
  "$build/tools/folvane_sample" "$sample"
  exec "$build/cli/folvane" --compress "$sample"
fi
exec "$build/cli/folvane" "$@"
