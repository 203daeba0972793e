#!/usr/bin/env bash
# Installs the Debian packages Folvane needs to build, run and test; only what is missing.
# Usage: scripts/install-deps.sh [--test] [--fuzz]
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libmupdf-dev libmujs-dev libgumbo-dev libjbig2dec0-dev libopenjp2-7-dev libjpeg-dev zlib1g-dev
  libfreetype-dev libharfbuzz-dev
  libvips-dev libqpdf-dev libdeflate-dev libcli11-dev
  libgoogle-perftools-dev # tcmalloc, the program's allocator
  qtbase5-dev
  fonts-noto-color-emoji # the window's colour emoji
)
for flag in "$@"; do
  case "$flag" in
  # dpkg-dev: package-test.sh; openbox, xdotool, wmctrl, imagemagick: the real window's test;
  # jq, parallel: the command line's JSON reports and the GNU parallel recipe of docs/batch.md.
  --test) packages+=(libgtest-dev libgmock-dev qpdf poppler-utils ghostscript xvfb xauth dpkg-dev
    openbox xdotool wmctrl imagemagick jq parallel) ;;
  --fuzz) packages+=(clang-14 libclang-rt-14-dev) ;; # libFuzzer and the sanitizer runtimes
  esac
done

"$(dirname "$0")/install-missing.sh" "${packages[@]}"
