#!/usr/bin/env bash
# bench/size_ratio.sh [PDF or DIR]...: compresses every PDF with `folvane --compress --preset
# medium` and prints a markdown table of the output size over the input size. A ratio above
# 1.000 means the file grew. Without arguments it takes every PDF of the
# corpus beside the repository; files that folvane refuses (encrypted, not a PDF) are listed
# with its message.
#
# Environment: FOLVANE=path (use this folvane instead of building one), BUILD=dir (default
# build/release), JOBS=n (build jobs, default 2), KEEP=dir (keep the outputs there).
# A benchmark, not a test: ctest never runs it, and nothing in it fails on a figure.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/release}
jobs=${JOBS:-2}

if ! command -v pdfinfo >/dev/null; then
  echo "Installing: poppler-utils" >&2
  apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends poppler-utils >&2
fi
folvane=${FOLVANE:-}
if [[ -z "$folvane" ]]; then
  "$root/scripts/install-deps.sh" >&2
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFOLVANE_BUILD_TESTS=OFF \
    -DFOLVANE_WITH_GUI=OFF >&2
  cmake --build "$build" -j "$jobs" --target folvane >&2
  folvane=$build/cli/folvane
fi

if [[ -n "${KEEP:-}" ]]; then
  work=$KEEP
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

inputs=()
for arg in "${@:-$root/../shared/corpus}"; do
  if [[ -d "$arg" ]]; then
    while IFS= read -r f; do inputs+=("$f"); done < <(find "$arg" -name '*.pdf' | sort)
  else
    inputs+=("$arg")
  fi
done

echo "| file | pages | input KB | output KB | output / input |"
echo "|---|---:|---:|---:|---:|"
for f in "${inputs[@]}"; do
  name=$(basename "$f")
  out="$work/$name"
  in_size=$(stat -L -c %s "$f")
  rm -f "$out"
  message=$("$folvane" --compress "$f" "$out" --preset medium 2>&1) || true
  if [[ ! -f "$out" ]]; then
    message=$(grep -i -m1 error <<<"$message" || echo "no output")
    echo "| $name | | $((in_size / 1024)) | | ${message//|/\\|} |"
    continue
  fi
  out_size=$(stat -c %s "$out")
  pages=$(pdfinfo "$out" 2>/dev/null | awk '/^Pages:/ {print $2}' || true)
  awk -v n="$name" -v p="${pages:-?}" -v i="$in_size" -v o="$out_size" 'BEGIN {
    printf "| %s | %s | %d | %d | %.4f |\n", n, p, i / 1024, o / 1024, o / i
  }'
done
