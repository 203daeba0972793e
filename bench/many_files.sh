#!/usr/bin/env bash
# Many files in one run against one run per file, and against gs /ebook under GNU parallel:
# wall time, files per minute and peak memory over the first 40 PDF files of the corpus.
# Usage: bench/many_files.sh FOLVANE_BINARY [CORPUS_FOLDER] [FILES]
# The program is best a release build without sanitizers. Peak memory is that of the largest
# single process: Folvane's batch is one process; the loop and parallel run one per file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
folvane=$(realpath "${1:?usage: $0 FOLVANE_BINARY [CORPUS_FOLDER] [FILES]}")
corpus=${2:-$here/../../shared/corpus}
count=${3:-40}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mapfile -t files < <(find "$corpus" -maxdepth 1 -name '*.pdf' | sort | head -n "$count")
cores=$(nproc)
# Files at once for the batch, as the engine picks them (its report of each file goes away).
mkdir -p "$work/in"
for f in "${files[@]}"; do cp "$f" "$work/in/"; done
cd "$work/in"
names=(*.pdf)

# row LABEL COMMAND...: one timed run, with its figures.
row() {
  local label=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1 || true
  # A failed file makes the run end with 1, which time reports on a line of its own.
  read -r seconds peak_kb < <(tail -n 1 "$work/time")
  printf '%-34s %8.1f s %8.1f files/min %8.1f MB peak\n' "$label" "$seconds" \
    "$(bc -l <<<"${#names[@]} * 60 / $seconds")" "$(bc -l <<<"$peak_kb / 1024")"
}

loop() {
  for f in "${names[@]}"; do "$folvane" --compress "$f" "$work/loop/${f%.pdf}_c.pdf" || true; done
}

echo "${#names[@]} files, $(du -sh "$work/in" | cut -f1), $cores cores"
mkdir -p "$work/loop"
row "folvane, one batch run" "$folvane" --compress --output-dir "$work/batch" "${names[@]}"
row "folvane, a loop of one-file runs" bash -c "$(declare -f loop); folvane='$folvane' \
  work='$work' names=(${names[*]@Q}); loop"
mkdir -p "$work/gs"
row "gs /ebook, parallel -j $cores" parallel -j "$cores" gs -q -dNOPAUSE -dBATCH -dSAFER \
  -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook -o "$work/gs/{}" {} ::: "${names[@]}"
