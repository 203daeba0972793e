#!/usr/bin/env bash
# bench/split_time.sh [FILE...]: times the split by size (`folvane --split IN DIR --max-mb X`)
# against one medium compression (`folvane --compress IN OUT`) of the same file, at two limits
# (a quarter and a tenth of the input's size), and the split into one file per page beside
# them; prints a markdown table. Without files it takes the five largest files of the corpus
# beside the repository that open without a password.
#
# Environment: BUILD=dir (default build/release), FOLVANE=program (default the build's),
# ROUNDS=n (fastest of n, default 3), JOBS=n (build jobs, default 2). A benchmark, not a
# test: timings are as noisy as the machine.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/release}
rounds=${ROUNDS:-3}
jobs=${JOBS:-2}
folvane=${FOLVANE:-}
if [[ -z "$folvane" ]]; then
  "$root/scripts/install-deps.sh" >&2
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFOLVANE_BUILD_TESTS=OFF \
    -DFOLVANE_WITH_GUI=OFF >&2
  cmake --build "$build" -j "$jobs" --target folvane >&2
  folvane=$build/cli/folvane
fi

files=("$@")
if [[ ${#files[@]} -eq 0 ]]; then
  corpus=$root/../shared/corpus
  mapfile -t files < <(awk -F'\t' 'NR > 1 && $5 == "no" { print $3 "\t" $1 }' \
    "$corpus/MANIFEST.tsv" | sort -rn | head -5 | cut -f2 | sed "s|^|$corpus/|")
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Fastest wall-clock seconds of `rounds` runs of the command, with a fresh output each time.
best_of() {
  local best= start us
  for ((r = 0; r < rounds; r++)); do
    rm -rf "$work/out"
    start=$(date +%s%N)
    "$@" >"$work/log" 2>&1
    us=$((($(date +%s%N) - start) / 1000))
    if [[ -z "$best" || $us -lt $best ]]; then best=$us; fi
  done
  awk -v us="$best" 'BEGIN { printf "%.2f", us / 1e6 }'
}

echo "| file | pages | MB | medium s | limit ¼: parts | s | × medium | limit ⅒: parts | s | × medium | per page s |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for f in "${files[@]}"; do
  name=$(basename "$f")
  bytes=$(stat -L -c %s "$f")
  pages=$(pdfinfo "$f" 2>/dev/null | awk '/^Pages:/ { print $2 }')
  medium=$(best_of "$folvane" --compress "$f" "$work/out.pdf")
  row="| $name | ${pages:-?} | $(awk -v b="$bytes" 'BEGIN { printf "%.2f", b / 1048576 }') | $medium"
  for share in 4 10; do
    mb=$(awk -v b="$bytes" -v s="$share" 'BEGIN { printf "%.4f", b / s / 1048576 }')
    s=$(best_of "$folvane" --split "$f" "$work/out" --max-mb "$mb")
    parts=$(find "$work/out" -name '*.pdf' | wc -l)
    row="$row | $parts | $s | $(awk -v a="$s" -v b="$medium" 'BEGIN { printf "%.2f", a / b }')"
  done
  echo "$row | $(best_of "$folvane" --split "$f" "$work/out") |"
done
