#!/usr/bin/env bash
# Time and peak memory on a document of many tiny pages, where the work per object shows and
# no image hides it: a compression at the medium preset, one with a target it cannot reach
# (every step of the ladder runs), and the split into one file per page. Each run is its own
# process; prints a markdown table of wall, user and system seconds and the peak resident set
# against the memory goal, 300 MB plus the input's size.
# Usage: bench/many_pages.sh FOLVANE_BINARY [PAGES]   (default 50,000 pages; exit status 1 when
# a run is over the goal). The pages are those of the bad-input table's test file: one line of
# text each, a content stream and a page object apiece, all under one /Pages node. A
# benchmark, not a test: timings are as noisy as the machine.
set -euo pipefail
folvane=${1:?usage: $0 FOLVANE_BINARY [PAGES]}
pages=${2:-50000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The same bytes as hostile::one_line_pages (tests/support/hostile.cpp).
awk -v count="$pages" 'BEGIN {
  n = 0
  obj[++n] = "<< /Type /Catalog /Pages 2 0 R >>"
  obj[++n] = ""
  obj[++n] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
  kids = ""
  for (i = 0; i < count; i++) {
    page = n + 1
    obj[++n] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " (page + 1) \
               " 0 R /Resources << /Font << /F1 3 0 R >> >> >>"
    data = "BT /F1 12 Tf 10 100 Td (Line " i ") Tj ET"
    obj[++n] = "<<  /Length " length(data) " >>\nstream\n" data "\nendstream"
    kids = kids page " 0 R "
  }
  obj[2] = "<< /Type /Pages /Kids [" kids "] /Count " count " >>"
  out = "%PDF-1.7\n"
  printf "%s", out
  offset = length(out)
  for (i = 1; i <= n; i++) {
    at[i] = offset
    text = i " 0 obj\n" obj[i] "\nendobj\n"
    printf "%s", text
    offset += length(text)
  }
  printf "xref\n0 %d\n0000000000 65535 f \n", n + 1
  for (i = 1; i <= n; i++)
    printf "%010d 00000 n \n", at[i]
  printf "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n", n + 1, offset
}' >"$work/pages.pdf"

size=$(stat -c %s "$work/pages.pdf")
limit_kb=$((300 * 1024 + size / 1024))
# A target of a tenth of the input: the text does not shrink that far, so every step runs.
target=$(awk -v b="$size" 'BEGIN { printf "%.2f", b / 10 / 1048576 }')

over=0
printf '%d one-line pages, %.2f MB; memory goal %.1f MB\n\n' "$pages" \
  "$(bc -l <<<"$size/1048576")" "$(bc -l <<<"$limit_kb/1024")"
echo "| run | wall s | user s | sys s | peak RSS MB | goal |"
echo "|---|---:|---:|---:|---:|---|"
# row NAME ARGS...: one run of the program, its report dropped.
row() {
  local name=$1
  shift
  rm -rf "$work/out.pdf" "$work/pages"
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$folvane" "$@" >/dev/null 2>&1 || true
  read -r wall user sys kb < <(tail -n 1 "$work/time")
  local verdict=ok
  if ((kb > limit_kb)); then
    verdict=OVER
    over=1
  fi
  printf '| %s | %s | %s | %s | %.1f | %s |\n' "$name" "$wall" "$user" "$sys" \
    "$(bc -l <<<"$kb/1024")" "$verdict"
}
row "compress, medium" --compress "$work/pages.pdf" "$work/out.pdf"
row "compress, --target-mb $target" --compress "$work/pages.pdf" "$work/out.pdf" \
  --target-mb "$target"
row "split, one file per page" --split "$work/pages.pdf" "$work/pages"
exit "$over"
