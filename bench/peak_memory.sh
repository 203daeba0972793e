#!/usr/bin/env bash
# Peak memory (resident set) of one compression and one split per corpus file, each in its
# own process, against the memory goal: 300 MB plus the input's size.
# Usage: bench/peak_memory.sh FOLVANE_BINARY [CORPUS_FOLDER]   (exit status 1 when a file is over)
# The program is best a build without sanitizers and without the window (FOLVANE_WITH_GUI=OFF).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
folvane=${1:?usage: $0 FOLVANE_BINARY [CORPUS_FOLDER]}
corpus=${2:-$here/../../shared/corpus}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# peak_kb OUTPUT_ARGS...: the peak resident set in KB of one run (its own report is dropped).
peak_kb() {
  /usr/bin/time -f '%M' -o "$work/rss" "$folvane" "$@" >/dev/null 2>&1 || true
  tail -n 1 "$work/rss"
}

over=0
printf '%-45s %9s %12s %10s %10s  %s\n' file input_MB compress_MB split_MB limit_MB verdict
for pdf in "$corpus"/*.pdf; do
  name=$(basename "$pdf")
  size=$(stat -c %s "$pdf")
  compress=$(peak_kb --compress "$pdf" "$work/out.pdf")
  split=$(peak_kb --split "$pdf" "$work/pages")
  rm -rf "$work/out.pdf" "$work/pages"
  limit_kb=$((300 * 1024 + size / 1024))
  verdict=ok
  if ((compress > limit_kb || split > limit_kb)); then
    verdict=OVER
    over=1
  fi
  printf '%-45s %9.2f %12.1f %10.1f %10.1f  %s\n' "$name" "$(bc -l <<<"$size/1048576")" \
    "$(bc -l <<<"$compress/1024")" "$(bc -l <<<"$split/1024")" "$(bc -l <<<"$limit_kb/1024")" \
    "$verdict"
done
exit "$over"
