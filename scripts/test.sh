#!/usr/bin/env bash
# Installs what is missing, builds Folvane with its tests and runs every test with ctest;
# then runs the concurrency tests again under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --test
jobs=$(nproc)

build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"
(cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 900 -j "$jobs")

# The Debian package: built in a clean folder, installed with apt-get, tried, removed again.
"$root/scripts/package-test.sh"

# Engine calls run on several threads at once; prove it without data races.
tsan="$root/build/tsan"
cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOLVANE_WITH_GUI=OFF \
  -DFOLVANE_SANITIZE=thread >/dev/null
cmake --build "$tsan" -j "$jobs" --target engine_test_concurrency
(cd "$tsan" && TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=1" \
  ctest --output-on-failure --timeout 900 -R '^Concurrency\.')
