#!/usr/bin/env bash
# Builds the Debian package in a clean folder, installs it with apt-get as a user would, tries
# the installed program (help, version, manual page, one compression, the window) and removes
# it again. Needs root or sudo. scripts/test.sh runs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
apt_get=("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive
  apt-get -q -o DPkg::Lock::Timeout=600)

fail() {
  echo "package-test: $*" >&2
  exit 1
}
# Runs a step quietly, showing its output only when it fails.
quiet() {
  local log="$work/step.log"
  "$@" >"$log" 2>&1 || { tail -n 40 "$log" >&2; fail "failed: $*"; }
}

# Two package tests on one machine would install and remove the same package under each other.
exec 9>/tmp/folvane-package-test.lock
flock -w 3600 9 || fail "another package test holds /tmp/folvane-package-test.lock"
if [[ $(dpkg-query -W -f='${Status}' folvane 2>/dev/null || true) == "install ok installed" ]]; then
  fail "folvane is installed on this machine already; remove it first (apt-get remove folvane)"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/folvane-package.XXXXXX")
installed=0
cleanup() {
  if ((installed)); then
    "${apt_get[@]}" remove -y folvane >/dev/null || echo "package-test: could not remove folvane" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

start=$SECONDS
echo "package-test: building the Debian package in $work"
quiet cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr -DFOLVANE_BUILD_TESTS=OFF
quiet cmake --build "$work/build" -j "$jobs"
(cd "$work/build" && quiet cpack -G DEB -B "$work/out")
debs=("$work"/out/folvane_*.deb)
deb=${debs[0]}
[[ -f $deb ]] || fail "cpack made no folvane_*.deb"

# Every library the program and its window module link directly must come from a package it
# depends on, so that apt brings it onto a machine that lacks it.
depends=$(dpkg-deb -f "$deb" Depends | sed 's/[,|]/\n/g' | awk '{print $1}')
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
window=$(find "$work/build" -name folvane-window.so | head -n 1)
[[ -n $window ]] || fail "the build made no window module"
for lib in $(objdump -p "$work/build/cli/folvane" "$window" | awk '$1 == "NEEDED" {print $2}' |
  sort -u); do
  owner=$(dpkg -S "*/$multiarch/$lib" 2>/dev/null | head -n 1 | cut -d: -f1)
  [[ -n $owner ]] || fail "no installed package holds $lib"
  grep -qx "$owner" <<<"$depends" || fail "$lib comes from $owner, which is not among the Depends"
done
# libvips is opened at run time, so it is not among them, yet the first image needs it.
grep -qx libvips42 <<<"$depends" || fail "libvips42 is not among the Depends"
# The window's emoji are drawn with a colour font that no library names.
grep -qx fonts-noto-color-emoji <<<"$depends" || fail "fonts-noto-color-emoji is not among the Depends"

quiet "${apt_get[@]}" install -y --no-install-recommends "$deb"
installed=1

[[ $(command -v folvane) == /usr/bin/folvane ]] || fail "folvane is not /usr/bin/folvane"
help=$(cd "$work" && folvane --help) || fail "folvane --help failed"
for text in "--compress" "--split" "--version" "GNU AGPL"; do
  grep -qF -- "$text" <<<"$help" || fail "the help lacks $text"
done
version=$(cd "$work" && folvane --version) || fail "folvane --version failed"
[[ $version == "folvane $(dpkg-deb -f "$deb" Version)" ]] || fail "folvane --version said: $version"
for file in /usr/share/man/man1/folvane.1.gz /usr/share/applications/folvane.desktop \
  /usr/share/folvane/app_icon.ico /usr/share/icons/hicolor/256x256/apps/folvane.png \
  /usr/share/doc/folvane/LICENSE /usr/share/doc/folvane/THIRD_PARTY_NOTICES.md \
  /usr/share/doc/folvane/copyright; do
  [[ -s $file ]] || fail "the package did not install $file"
done
zcat /usr/share/man/man1/folvane.1.gz | grep -qF -- '\-\-target\-mb' ||
  fail "the manual page lacks the options"

# A real compression: the installed program finds and uses its libraries.
"$work/build/tools/folvane_sample" "$work/sample.pdf"
report=$(cd "$work" && folvane --compress sample.pdf) || fail "the compression failed"
grep -qF "Compression Successful!" <<<"$report" || fail "the compression reported: $report"
[[ -s $work/sample_compressed.pdf ]] || fail "the compression wrote nothing"

# The window starts and stays open until the timeout ends it (status 124), rather than crashing.
status=0
(cd "$work" && QT_QPA_PLATFORM=offscreen timeout 5 folvane >"$work/window.log" 2>&1) || status=$?
[[ $status -eq 124 ]] || { cat "$work/window.log" >&2; fail "the window ended with status $status"; }

quiet "${apt_get[@]}" remove -y folvane
installed=0
[[ ! -e /usr/bin/folvane ]] || fail "removing the package left /usr/bin/folvane"
echo "package-test: passed: $(basename "$deb"), $(du -k "$deb" | cut -f1) KB, installed and" \
  "removed again, in $((SECONDS - start)) s"
