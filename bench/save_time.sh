#!/usr/bin/env bash
# bench/save_time.sh [DIR]: for every PDF in DIR (default: the whole corpus beside the
# repository), times the compression pass's save (folvane_save_time: open, then write with
# CompactCleanLinear) against `mutool clean -gg -z` on the same file, and prints a markdown
# table with the ratio. mutool's time is its whole command (start, open, write); ours is
# opening plus saving, without process start. Files that either side cannot open are listed
# as such.
#
# Environment: BUILD=dir (default build/release), ROUNDS=n (fastest of n, default 3),
# JOBS=n (build jobs, default 2). A benchmark, not a test: timings are as noisy as the machine.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/release}
rounds=${ROUNDS:-3}
jobs=${JOBS:-2}
dir=$(cd "${1:-$root/../shared/corpus}" && pwd)

if ! command -v mutool >/dev/null; then
  echo "Installing: mupdf-tools" >&2
  apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends mupdf-tools >&2
fi
"$root/scripts/install-deps.sh" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFOLVANE_BUILD_TESTS=OFF \
  -DFOLVANE_BUILD_BENCH=ON >&2
cmake --build "$build" -j "$jobs" --target folvane_save_time >&2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "| file | KB | open s | save s | mutool clean -gg -z s | (open + save) / mutool |"
echo "|---|---:|---:|---:|---:|---:|"
for f in "$dir"/*.pdf; do
  name=$(basename "$f")
  kb=$(($(stat -L -c %s "$f") / 1024))
  row=$("$build/bench/folvane_save_time" --rounds "$rounds" "$work" "$f" || true)
  best=
  for ((r = 0; r < rounds; r++)); do
    start=$(date +%s%N)
    if ! mutool clean -gg -z "$f" "$work/mutool.pdf" >/dev/null 2>&1; then
      best=failed
      break
    fi
    us=$((($(date +%s%N) - start) / 1000))
    if [[ -z "$best" || $us -lt $best ]]; then best=$us; fi
  done
  IFS=$'\t' read -r _ open save <<<"$row"
  if [[ "$open" == error* ]]; then
    echo "| $name | $kb | ${open#error: } | | | |"
    continue
  fi
  if [[ "$best" == failed ]]; then
    echo "| $name | $kb | $open | $save | failed | |"
    continue
  fi
  awk -v n="$name" -v kb="$kb" -v o="$open" -v s="$save" -v m="$best" 'BEGIN {
    ms = m / 1e6
    printf "| %s | %d | %.3f | %.3f | %.3f | %.2f |\n", n, kb, o, s, ms, (o + s) / ms
  }'
done
