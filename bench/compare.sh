#!/usr/bin/env bash
# bench/compare.sh [DIR]: compresses every PDF in DIR with each folvane preset, with folvane
# --target-mb at half the input's size, with Ghostscript's /ebook and with qpdf
# --optimize-images, alternating the tools file by file, and runs the codec floor on the same
# files. Prints a markdown table (wall-clock and CPU seconds, pages per second, output size
# over input size, lowest PSNR over the pages at 72 dpi, peak memory), the medians per tool
# over the scans, and the goals worked out from them.
#
# Without DIR it takes the scans and image-heavy files of the corpus (encrypted and broken
# files left out); with DIR, every readable PDF in it counts as a scan, except files named as
# one of the corpus's image-heavy files, which are shown but stay out of the medians.
#
# Environment:
#   FOLVANE=path   use this folvane instead of building one
#   CORPUS=dir     where the default files are (default ../shared/corpus beside the repository)
#   BUILD=dir      build folder (default build/release in the repository)
#   ROUNDS=n       runs of each tool per file; the fastest run counts (default 1)
#   TOOLS="a b"    only these tools (default: low medium high target gs qpdf floor)
#   JOBS=n         build jobs (default 2)
#   BUILT=1        use the folvane_codec_floor and folvane_psnr already built in BUILD (any
#                  build type), without configuring or building; FOLVANE names folvane then
#   KEEP=dir       keep the work folder (results.tsv, last outputs, logs) there, not in a temporary one
#   RESULTS=file   only print the report of a kept results.tsv
#
# It is a benchmark, not a test: nothing runs it from ctest. Timings are wall-clock and as noisy
# as the machine is busy.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/release}
rounds=${ROUNDS:-1}
jobs=${JOBS:-2}

read -r -a tools <<<"${TOOLS:-low medium high target gs qpdf floor}"
declare -A label=(
  [low]="folvane low" [medium]="folvane medium" [high]="folvane high"
  [target]="folvane --target-mb ½" [gs]="gs /ebook" [qpdf]="qpdf --optimize-images"
  [floor]="codec floor (medium)"
)

# report: prints the table, the medians and the goals from $results.
report() {
  # The report: one row per file and tool, then medians per tool over the scans, then the goals.
  echo "| file | pages | tool | s | CPU s | pages/s | size/input | lowest PSNR dB | peak MB |"
  echo "|---|---:|---|---:|---:|---:|---:|---:|---:|"
  while IFS=$'\t' read -r name kind pages size tool secs pps ratio fid rss status cpu; do
    [[ $status == ok ]] || secs="$secs (failed)"
    echo "| $name | $pages | ${label[$tool]} | $secs | ${cpu:--} | $pps | $ratio | $fid | $rss |"
  done <"$results"

  # median COLUMN TOOL: median of a numeric column over the scans' successful runs of TOOL
  # ("inf" counts as the highest value).
  median() {
    awk -F'\t' -v c="$1" -v t="$2" '$2 == "scan" && $5 == t && $11 == "ok" && $c != "-" &&
      $c != "n/a" {print ($c == "inf" ? 1e9 : $c)}' "$results" | sort -g |
      awk '{v[NR] = $1} END {
        if (NR == 0) {print "-"; exit}
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        if (m >= 1e9 / 2) print "inf"; else printf "%.3g\n", m}'
  }

  echo
  echo "Medians over the scans ($(awk -F'\t' '$2 == "scan"' "$results" | cut -f1 | sort -u |
    wc -l) files):"
  echo
  echo "| tool | pages/s | size/input | lowest PSNR dB | peak MB |"
  echo "|---|---:|---:|---:|---:|"
  for tool in "${tools[@]}"; do
    echo "| ${label[$tool]} | $(median 7 "$tool") | $(median 8 "$tool") | $(median 9 "$tool") |" \
      "$(median 10 "$tool") |"
  done

  # Goals. Rates are compared as ratios of the medians over the scans where both tools ran,
  # and as medians of the per-file ratios; the second is less swayed by which files are slow.
  echo
  awk -F'\t' '
    { key = $1 SUBSEP $5; secs[key] = $6; cpu[key] = $12; pps[key] = $7; ratio[key] = $8; fid[key] = $9; rss[key] = $10
      ok[key] = $11 == "ok"; kind[$1] = $2; size[$1] = $4
      if (!($1 in seen)) { seen[$1]; order[++n] = $1 } }
    function med(a, k,   i, j, t) {
      for (i = 2; i <= k; i++)
        for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
    }
    function rates(fast, slow, label, goal,   i, f, a, b, q, k) {
      k = 0
      for (i = 1; i <= n; i++) {
        f = order[i]
        if (kind[f] != "scan" || !ok[f SUBSEP fast] || !ok[f SUBSEP slow]) continue
        if (pps[f SUBSEP fast] == "-" || pps[f SUBSEP slow] == "-") continue
        k++; a[k] = pps[f SUBSEP fast]; b[k] = pps[f SUBSEP slow]; q[k] = a[k] / b[k]
      }
      if (k == 0) { print "- " label ": no scan where both ran"; return }
      printf "- %s: %.2fx as a ratio of medians, %.2fx as the median of per-file ratios, over %d scans (%s)\n",
        label, med(a, k) / med(b, k), med(q, k), k, goal
    }
    END {
      print "Goals:"
      rates("medium", "gs", "folvane medium pages/s over gs /ebook pages/s", "goal: at least 3")
      rates("floor", "medium", "codec floor pages/s over folvane medium pages/s, scans with images to recompress",
        "goal: at most 1.5")

      # Seconds per file: gs /ebook over medium over the scans, and every file where medium is the
      # slower. Where gs leaves the images alone (its output within 5 % of the input) while medium
      # recompresses them, gs is fast because it does nothing: there the codec floor is the yardstick.
      k = 0; logs = 0; lowest = ""; slow = ""; nslow = 0; total = 0
      for (i = 1; i <= n; i++) {
        f = order[i]; m = f SUBSEP "medium"; g = f SUBSEP "gs"; fl = f SUBSEP "floor"
        if (!ok[m] || !ok[g] || secs[m] <= 0) continue
        total++
        q = secs[g] / secs[m]
        if (kind[f] == "scan") {
          k++; per[k] = q; logs += log(q)
          if (lowest == "" || q < lowest) { lowest = q; lowestf = f }
        }
        if (q >= 1) continue
        nslow++
        line = sprintf("\n  - %s: medium %.2f s, gs %.2f s (%.2fx)", f, secs[m], secs[g], q)
        if (ratio[g] + 0 >= 0.95 && ratio[m] + 0 < 0.95 && ok[fl] && pps[fl] != "-" && secs[fl] > 0)
          line = line sprintf("; gs leaves the images alone: medium %.2fx the codec floor (%.2f s)",
            secs[m] / secs[fl], secs[fl])
        slow = slow line
      }
      if (k > 0)
        printf "- gs /ebook seconds over medium seconds per scan: median %.2fx, geometric mean %.2fx, lowest %.2fx (%s), over %d scans (goal: median at least 3, moonshot 5)\n",
          med(per, k), exp(logs / k), lowest, lowestf, k
      # The same from CPU seconds, which a busy machine spoils less than the wall clock; medium
      # spreads images over the cores, so this ratio undersells it on an idle machine.
      k = 0
      for (i = 1; i <= n; i++) {
        f = order[i]; m = f SUBSEP "medium"; g = f SUBSEP "gs"
        if (kind[f] != "scan" || !ok[m] || !ok[g] || cpu[m] == "" || cpu[m] <= 0) continue
        k++; pc[k] = cpu[g] / cpu[m]
      }
      if (k > 0)
        printf "- the same in CPU seconds (user + system): median %.2fx over %d scans\n", med(pc, k), k
      printf "- files slower with medium than with gs /ebook: %d of %d%s\n", nslow, total, slow

      # Codec floor per scan with images to recompress: the whole medium run over the floor.
      k = 0; over = ""; nover = 0
      for (i = 1; i <= n; i++) {
        f = order[i]; m = f SUBSEP "medium"; fl = f SUBSEP "floor"
        if (kind[f] != "scan" || !ok[m] || !ok[fl] || pps[fl] == "-" || secs[fl] <= 0) continue
        k++
        if (secs[m] / secs[fl] > 1.5) {
          nover++
          over = over sprintf("\n  - %s: medium %.2f s, floor %.2f s (%.2fx)", f, secs[m], secs[fl], secs[m] / secs[fl])
        }
      }
      printf "- scans where medium takes more than 1.5x the codec floor: %d of %d%s\n", nover, k, over
      compared = 0; good = 0; bad = ""
      for (i = 1; i <= n; i++) {
        f = order[i]; m = f SUBSEP "medium"; g = f SUBSEP "gs"
        # Both shrinking the file by 5 % or more stands in for both downsampling.
        if (!ok[m] || !ok[g] || ratio[m] + 0 >= 0.95 || ratio[g] + 0 >= 0.95) continue
        compared++
        if (ratio[m] + 0 <= ratio[g] + 0 && (fid[m] == "inf" || fid[m] + 0 >= 35)) good++
        else bad = bad sprintf("\n  - %s: medium %s at %s dB, gs %s at %s dB", f, ratio[m], fid[m], ratio[g], fid[g])
      }
      printf "- files both medium and gs /ebook shrink by 5 %% or more, where medium is no larger at 35 dB or more: %d of %d%s\n",
        good, compared, bad
      over = ""
      for (i = 1; i <= n; i++) {
        f = order[i]; limit = 300 + size[f] / 1048576
        split("low medium high target", presets, " ")
        for (j = 1; j <= 4; j++) {
          t = f SUBSEP presets[j]
          if (rss[t] + 0 >= limit) over = over sprintf("\n  - %s: %s %s MB (limit %.0f MB)", f, presets[j], rss[t], limit)
        }
      }
      print "- folvane runs at or above 300 MB + the input size:" (over == "" ? " none" : over)
    }' "$results"
}

# RESULTS=file prints the report of an earlier run (its results.tsv, see KEEP) and stops.
if [[ -n "${RESULTS:-}" ]]; then
  results=$RESULTS
  report
  exit 0
fi

# Tools first: Ghostscript, qpdf, Poppler's renderer and GNU time, plus the build's packages.
need=()
command -v gs >/dev/null || need+=(ghostscript)
command -v qpdf >/dev/null || need+=(qpdf)
command -v pdftoppm >/dev/null && command -v pdfinfo >/dev/null || need+=(poppler-utils)
[[ -x /usr/bin/time ]] || need+=(time)
if ((${#need[@]})); then
  echo "Installing: ${need[*]}" >&2
  apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}" >&2
fi
if [[ -z "${BUILT:-}" ]]; then
  "$root/scripts/install-deps.sh" >&2
  targets=(folvane_codec_floor folvane_psnr)
  [[ -n "${FOLVANE:-}" ]] || targets+=(folvane)
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFOLVANE_BUILD_TESTS=OFF \
    -DFOLVANE_BUILD_BENCH=ON >&2
  cmake --build "$build" -j "$jobs" --target "${targets[@]}" >&2
fi
folvane=${FOLVANE:-$build/cli/folvane}
floor=$build/bench/folvane_codec_floor
psnr=$build/bench/folvane_psnr

# The default set: kind (scan counts in the medians, image is shown only) and file name.
default_files=(
  "scan pdfcpu-HL1396-ccitt-scan-18p.pdf"
  "scan pdfcpu-jphysiol-scan.pdf"
  "scan pdfjs-issue12963-jbig2.pdf"
  "scan pikepdf-jbig2global.pdf"
  "scan govdocs1-247224-mixed-scans.pdf"
  "scan ocrmypdf-masks.pdf"
  "scan pdfcabinet-balloon-jp2k.pdf"
  "scan pdfjs-issue5567-jpx.pdf"
  "scan ocrmypdf-hugemono-35000px-ccitt.pdf"
  "image pdfjs-images-smask.pdf"
  "image ocrmypdf-enormous-9000px-rgb.pdf"
  "image pdfjs-large_jpeg_downscale.pdf"
  "image govdocs1-064034-cmyk-jpeg.pdf"
  "image ocrmypdf-cmyk-iccbased.pdf"
  "image pdfjs-cmykjpeg.pdf"
  "image pdfjs-S2-jpx-smask.pdf"
  "image qpdf-image-streams.pdf"
  "image pdfjs-TAMReview.pdf"
  "image pdfjs-freeculture.pdf"
)
entries=()
if (($# == 0)); then
  corpus=$(cd "${CORPUS:-$root/../shared/corpus}" && pwd)
  for e in "${default_files[@]}"; do entries+=("${e%% *} $corpus/${e#* }"); done
else
  dir=$(cd "$1" && pwd)
  declare -A default_kind=()
  for e in "${default_files[@]}"; do default_kind[${e#* }]=${e%% *}; done
  for f in "$dir"/*.pdf; do
    [[ -e "$f" ]] && entries+=("${default_kind[$(basename "$f")]:-scan} $f")
  done
fi

if [[ -n "${KEEP:-}" ]]; then
  work=$KEEP
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
results=$work/results.tsv
: >"$results"

# run_tool TOOL IN OUT TARGET_MB: runs one tool under GNU time; prints "µs rss_kb cpu_s" and
# returns non-zero when the tool failed.
run_tool() {
  local tool=$1 in=$2 out=$3 target=$4 log=$work/log.txt
  local cmd
  case $tool in
  low | medium | high) cmd=("$folvane" --compress "$in" "$out" --preset "$tool") ;;
  target) cmd=("$folvane" --compress "$in" "$out" --target-mb "$target") ;;
  gs) cmd=(gs -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook -dNOPAUSE -dBATCH -dQUIET
    "-sOutputFile=$out" "$in") ;;
  qpdf) cmd=(qpdf --optimize-images "$in" "$out") ;;
  floor) cmd=("$floor" "$in") ;;
  esac
  rm -f "$out"
  local start end rc=0
  start=$(date +%s%N)
  /usr/bin/time -v -o "$work/time.txt" "${cmd[@]}" >"$log" 2>&1 || rc=$?
  end=$(date +%s%N)
  local rss cpu
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  cpu=$(awk -F': ' '/(User|System) time \(seconds\)/ {t += $2} END {printf "%.2f", t}' "$work/time.txt")
  echo "$(((end - start) / 1000)) ${rss:-0} $cpu"
  # qpdf exits 3 after warnings; folvane's console run exits 0 even when compression failed.
  case $tool in
  qpdf) ((rc == 0 || rc == 3)) && [[ -s "$out" ]] ;;
  floor) ((rc == 0)) ;;
  *) ((rc == 0)) && [[ -s "$out" ]] && ! grep -q "^Error during" "$log" ;;
  esac
}

echo "Benchmark: ${#entries[@]} files, $rounds round(s), $(date -u '+%Y-%m-%d %H:%M UTC')" >&2
fileno=0
for entry in "${entries[@]}"; do
  kind=${entry%% *}
  in=${entry#* }
  name=$(basename "$in")
  fileno=$((fileno + 1))
  info=$(pdfinfo "$in" 2>/dev/null) || {
    echo "skipped (unreadable, or needs a password): $name" >&2
    continue
  }
  if grep -q '^Encrypted: *yes' <<<"$info"; then
    echo "skipped (encrypted): $name" >&2
    continue
  fi
  pages=$(awk '/^Pages:/ {print $2}' <<<"$info")
  if [[ -z "$pages" || "$pages" -eq 0 ]]; then
    echo "skipped (no pages): $name" >&2
    continue
  fi
  size=$(stat -L -c %s "$in")
  target=$(awk -v s="$size" 'BEGIN {printf "%.6f", s / 2 / 1048576}')
  echo "[$fileno/${#entries[@]}] $name: $pages pages, $size bytes" >&2

  rm -rf "$work/ref" && mkdir -p "$work/ref"
  pdftoppm -r 72 "$in" "$work/ref/p" 2>/dev/null || echo "cannot render $name; no fidelity" >&2

  declare -A best=() peak=() failed=() least=()
  for ((r = 0; r < rounds; r++)); do
    # Each file and round starts at another tool, so no tool always runs first.
    for ((k = 0; k < ${#tools[@]}; k++)); do
      tool=${tools[$(((k + r + fileno) % ${#tools[@]}))]}
      if out=$(run_tool "$tool" "$in" "$work/$tool.pdf" "$target"); then :; else
        failed[$tool]=1
      fi
      read -r us kb cpu <<<"$out"
      if [[ -z "${least[$tool]:-}" ]] || awk -v a="$cpu" -v b="${least[$tool]}" 'BEGIN {exit !(a < b)}'; then
        least[$tool]=$cpu
      fi
      if [[ -z "${best[$tool]:-}" || $us -lt ${best[$tool]} ]]; then best[$tool]=$us; fi
      if [[ -z "${peak[$tool]:-}" || $kb -gt ${peak[$tool]} ]]; then peak[$tool]=$kb; fi
      [[ $tool == floor ]] && cp "$work/log.txt" "$work/floor.txt"
    done
  done

  for tool in "${tools[@]}"; do
    secs=$(awk -v us="${best[$tool]}" 'BEGIN {printf "%.3f", us / 1e6}')
    pps=$(awk -v p="$pages" -v us="${best[$tool]}" 'BEGIN {printf "%.2f", p / (us / 1e6)}')
    ratio="-" fid="-" status=ok
    if [[ -n "${failed[$tool]:-}" ]]; then
      status=failed pps="-"
    elif [[ $tool == floor ]]; then
      # The floor's own clock covers only the image work; no image to recompress, no rate.
      pps=$(awk -F'|' 'NR == 3 {gsub(/ /, "", $5); gsub(/ /, "", $7);
        print ($4 + 0 > 0 ? $7 : "-"); exit}' "$work/floor.txt")
      secs=$(awk -F'|' 'NR == 3 {gsub(/ /, "", $6); print $6; exit}' "$work/floor.txt")
    else
      out=$work/$tool.pdf
      ratio=$(awk -v o="$(stat -c %s "$out")" -v i="$size" 'BEGIN {printf "%.3f", o / i}')
      rm -rf "$work/test" && mkdir -p "$work/test"
      if pdftoppm -r 72 "$out" "$work/test/p" 2>/dev/null; then
        fid=$("$psnr" "$work/ref" "$work/test" 2>"$work/psnr.txt") || fid="n/a"
      else
        fid="n/a"
      fi
      rm -rf "$work/test"
    fi
    rss=$(awk -v kb="${peak[$tool]}" 'BEGIN {printf "%.0f", kb / 1024}')
    # The floor's CPU seconds cover its whole program (opening, extraction), not its clock.
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$kind" "$pages" "$size" \
      "$tool" "$secs" "$pps" "$ratio" "$fid" "$rss" "$status" "${least[$tool]}" >>"$results"
  done
  unset best peak failed least
  rm -rf "$work/ref"
done

report
