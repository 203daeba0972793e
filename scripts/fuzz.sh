#!/usr/bin/env bash
# Builds the libFuzzer targets under AddressSanitizer and runs each in turn.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]   (default 600, all three)
# Seeds: the test fixtures, small deep and long structures, and the shared corpus; fuzz/pdf.dict
# gives the mutations PDF tokens. New inputs go to build/fuzz/corpus-TARGET,
# crashes, hangs and leaks to build/fuzz/artifacts/ and the log of each run beside them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --test --fuzz
seconds=${1:-600}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(fuzz_open_estimate fuzz_compress fuzz_split)

build=${FOLVANE_FUZZ_BUILD:-$root/build/fuzz}
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFOLVANE_WITH_GUI=OFF -DFOLVANE_SANITIZE=address -DFOLVANE_BUILD_FUZZERS=ON >/dev/null
cmake --build "$build" -j 2 --target "${targets[@]}" fuzz_make_seeds

mkdir -p "$build/seeds" "$build/artifacts"
"$build/fuzz/fuzz_make_seeds" "$build/seeds"
corpus="$root/../shared/corpus"
[[ -d "$corpus" ]] || corpus=""

for target in "${targets[@]}"; do
  mkdir -p "$build/corpus-$target"
  echo "== $target for ${seconds}s"
  # Larger inputs are cut to max_len: the fixtures' big images make each run slow, and the
  # parsers see a truncated file anyway. A run over a minute counts as a hang.
  status=0
  ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/$target" -max_total_time="$seconds" \
    -rss_limit_mb=2048 -timeout=60 -max_len=100000 -print_final_stats=1 \
    -dict="$root/fuzz/pdf.dict" \
    -artifact_prefix="$build/artifacts/$target-" \
    "$build/corpus-$target" "$build/seeds" ${corpus:+"$corpus"} \
    >"$build/artifacts/$target.log" 2>&1 || status=$?
  tail -n 12 "$build/artifacts/$target.log"
  ((status == 0)) || echo "$target stopped with status $status: see $build/artifacts/"
done
