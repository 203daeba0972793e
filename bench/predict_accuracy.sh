#!/usr/bin/env bash
# bench/predict_accuracy.sh [PDF or DIR]...: for every PDF, the size predict_preset_sizes
# foretells for each preset (folvane_predict) against the size `folvane --compress --preset P`
# then writes, and the time the prediction took. Prints a markdown table, one row per file
# and preset, then the share of predictions within ±10 % of the actual size, per preset and
# per file (all three presets within), and the share of files of up to 100 pages predicted
# within 2 s. Without arguments it takes the image-bearing files of the corpus beside the
# repository (MANIFEST.tsv); files that folvane refuses (a password needed) are listed and
# not counted.
#
# Environment: FOLVANE=path and PREDICT=path (use these programs instead of building them),
# BUILD=dir (default build/release), JOBS=n (build jobs, default 2).
# A benchmark, not a test: ctest never runs it, and nothing in it fails on a figure.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/release}
jobs=${JOBS:-2}
corpus=$root/../shared/corpus

folvane=${FOLVANE:-}
predict=${PREDICT:-}
if [[ -z "$folvane" || -z "$predict" ]]; then
  "$root/scripts/install-deps.sh" >&2
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFOLVANE_BUILD_TESTS=OFF \
    -DFOLVANE_WITH_GUI=OFF -DFOLVANE_BUILD_BENCH=ON >&2
  cmake --build "$build" -j "$jobs" --target folvane folvane_predict >&2
  folvane=${folvane:-$build/cli/folvane}
  predict=${predict:-$build/bench/folvane_predict}
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

inputs=()
if [[ $# -eq 0 ]]; then
  while IFS= read -r name; do inputs+=("$corpus/$name"); done < <(
    awk -F'\t' 'NR > 1 && $6 !~ /^0 images/ { print $1 }' "$corpus/MANIFEST.tsv")
else
  for arg in "$@"; do
    if [[ -d "$arg" ]]; then
      while IFS= read -r f; do inputs+=("$f"); done < <(find "$arg" -name '*.pdf' | sort)
    else
      inputs+=("$arg")
    fi
  done
fi

echo "| file | pages | input KB | predicted in s | preset | predicted KB | actual KB | error |"
echo "|---|---:|---:|---:|---|---:|---:|---:|"
for f in "${inputs[@]}"; do
  name=$(basename "$f")
  in_size=$(stat -L -c %s "$f")
  pages=$(pdfinfo "$f" 2>/dev/null | awk '/^Pages:/ {print $2}' || true)
  IFS=$'\t' read -r _ seconds p_medium p_low p_high < <("$predict" "$f")
  for preset in medium low high; do
    case $preset in
      medium) predicted=$p_medium ;;
      low) predicted=$p_low ;;
      high) predicted=$p_high ;;
    esac
    out="$work/$preset-$name"
    rm -f "$out"
    message=$("$folvane" --compress "$f" "$out" --preset "$preset" 2>&1) || true
    if [[ ! -f "$out" ]]; then
      message=$(grep -i -m1 error <<<"$message" || echo "no output")
      echo "| $name | ${pages:-?} | $((in_size / 1024)) | $seconds | $preset | $predicted | | refused: ${message//|/\\|} |"
      continue
    fi
    actual=$(stat -c %s "$out")
    awk -v n="$name" -v pg="${pages:-?}" -v i="$in_size" -v s="$seconds" -v p="$preset" \
      -v pr="$predicted" -v a="$actual" 'BEGIN {
      if (pr == "-") { printf "| %s | %s | %d | %s | %s | - | %d | no figure |\n", n, pg, i / 1024, s, p, a / 1024; exit }
      printf "| %s | %s | %d | %s | %s | %d | %d | %+.1f %% |\n", n, pg, i / 1024, s, p, pr / 1024, a / 1024, (pr - a) / a * 100
    }'
  done
done | tee "$work/rows"

awk -F'|' '
  function trim(s) { gsub(/^ +| +$/, "", s); return s }
  {
    file = trim($2); pages = trim($3); seconds = trim($5); preset = trim($6); error = trim($9)
    if (error ~ /^refused/) { refused[file] = 1; next }
    files[file] = 1
    n[preset]++
    e = error; sub(/ %$/, "", e)
    inside = (error != "no figure" && e + 0 >= -10 && e + 0 <= 10)
    if (inside) within[preset]++
    else missed[file] = 1
    if (pages != "?" && pages + 0 <= 100) { small[file] = 1; if (seconds + 0 <= 2) quick[file] = 1 }
  }
  END {
    print ""
    for (p in n) printf "- %s: %d of %d files within ±10 %% (%.0f %%)\n", p, within[p], n[p], 100 * within[p] / n[p]
    total = 0; good = 0
    for (f in files) { total++; if (!(f in missed)) good++ }
    printf "- all three presets within ±10 %%: %d of %d files (%.0f %%)\n", good, total, 100 * good / total
    s = 0; q = 0
    for (f in small) { s++; if (f in quick) q++ }
    printf "- files of up to 100 pages predicted within 2 s: %d of %d\n", q, s
    r = 0; for (f in refused) r++
    if (r) printf "- refused by folvane, not counted: %d\n", r
  }' "$work/rows"
