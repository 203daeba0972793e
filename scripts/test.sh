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

# configure_and_build FOLDER [CMAKE ARGS...]: a RelWithDebInfo build of everything.
configure_and_build() {
  local build=$1
  shift
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$build" -j "$jobs"
}

# run_ctest FOLDER [CTEST ARGS...]
run_ctest() {
  local build=$1
  shift
  (cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 900 -j "$jobs" "$@")
}

# The sanitizers stop at the first report, so a finding fails its test. Leak checking is on
# (the window tests add Qt's own suppressions); UBSan prints where it stopped.
export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=1"

asan_suite() {
  configure_and_build "$root/build/asan" -DFOLVANE_SANITIZE=address
  run_ctest "$root/build/asan"
}

case "$mode" in
--asan) asan_suite ;;
--tsan)
  configure_and_build "$root/build/tsan-full" -DFOLVANE_SANITIZE=thread
  run_ctest "$root/build/tsan-full"
  ;;
ci)
  # Warnings fail the plain build; the sanitizer builds keep GCC's extra, noisier warnings
  # from deciding the run.
  configure_and_build "$root/build/test" -DFOLVANE_WERROR=ON
  run_ctest "$root/build/test"
  # The Debian package: built in a clean folder, installed with apt-get, tried, removed again.
  "$root/scripts/package-test.sh"
  asan_suite
  # Engine calls run on several threads at once; prove it without data races.
  cmake -S "$root" -B "$root/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFOLVANE_WITH_GUI=OFF -DFOLVANE_SANITIZE=thread >/dev/null
  cmake --build "$root/build/tsan" -j "$jobs" --target engine_test_concurrency
  run_ctest "$root/build/tsan" -R '^Concurrency\.'
  ;;
esac
