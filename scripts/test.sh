#!/usr/bin/env bash
# Builds Folvane with its tests and runs them with ctest. What CI runs (no flag): the whole
# suite, the package test, the whole suite again under AddressSanitizer +
# UndefinedBehaviorSanitizer (with LeakSanitizer), then the concurrency tests under
# ThreadSanitizer.
# Usage: scripts/test.sh [--asan | --tsan]   (one flag: only the whole suite under that sanitizer)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-ci}
case "$mode" in
ci | --asan | --tsan) ;;
*)
  echo "usage: $0 [--asan | --tsan]" >&2
  exit 2
  ;;
esac
"$root/scripts/install-deps.sh" --test
jobs=$(nproc)

# configure_and_build PRESET [BUILD ARGS...]: configures and builds a preset of
# CMakePresets.json, in build/PRESET.
configure_and_build() {
  local preset=$1
  shift
  (cd "$root" && cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs" "$@")
}

# run_ctest PRESET [CTEST ARGS...]
run_ctest() {
  local preset=$1
  shift
  (cd "$root" && ctest --preset "$preset" -j "$jobs" "$@")
}

# The sanitizers stop at the first report, so a finding fails its test. Leak checking is on
# (the window tests add Qt's own suppressions); UBSan prints where it stopped.
export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=1"

asan_suite() {
  configure_and_build asan
  run_ctest asan
}

case "$mode" in
--asan) asan_suite ;;
--tsan)
  configure_and_build tsan
  run_ctest tsan
  ;;
ci)
  # Warnings fail the plain build; the sanitizer builds keep GCC's extra, noisier warnings
  # from deciding the run.
  configure_and_build test
  run_ctest test
  # The Debian package: built in a clean folder, installed with apt-get, tried, removed again.
  "$root/scripts/package-test.sh"
  asan_suite
  # Engine calls run on several threads at once; prove it without data races.
  configure_and_build tsan --target engine_test_concurrency
  run_ctest tsan -R '^Concurrency\.'
  ;;
esac
