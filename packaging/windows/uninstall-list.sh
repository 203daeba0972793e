#!/usr/bin/env bash
# Prints the NSIS commands that remove what the installer copies from BUNDLE: each file, then
# each folder, deepest first. The uninstaller deletes exactly these, so files the user put into
# the program folder (or a folder chosen with /D=) stay. folvane.nsi runs it while compiling.
#
# Usage: packaging/windows/uninstall-list.sh BUNDLE
set -euo pipefail
bundle=${1:?usage: $0 BUNDLE}
cd "$bundle"

# An NSIS string takes $ as $$; Windows forbids " in names.
nsis_path() { sed 's|^\./||; s|/|\\|g; s|\$|$$|g'; }

# shellcheck disable=SC2016 # $INSTDIR is for NSIS to expand
find . -mindepth 1 \( -type f -o -type l \) | LC_ALL=C sort | nsis_path |
  while IFS= read -r f; do printf 'Delete "$INSTDIR\\%s"\n' "$f"; done
# shellcheck disable=SC2016
# Reverse order puts a folder's subfolders before it.
find . -mindepth 1 -type d | LC_ALL=C sort -r | nsis_path |
  while IFS= read -r d; do printf 'RMDir "$INSTDIR\\%s"\n' "$d"; done
