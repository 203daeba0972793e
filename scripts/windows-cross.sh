#!/usr/bin/env bash
# Folvane for 64-bit Windows, built on Debian with MinGW-w64 (cmake/mingw-w64.cmake) and
# checked under Wine. Builds the libraries (scripts/windows-deps.sh, cached), folvane.exe with
# the window and folvane.com, the bundle folder, the installer and the portable zip
# (build/windows), then runs the Windows build's own tests through ctest, each Windows program
# under Wine (cmake/wine-run.sh): the window's test programs, the command-line checks against
# the Linux build, the real window on an X display, and the installer in a fresh Wine prefix.
#
# Usage: scripts/windows-cross.sh [--build-only]
#   --build-only: stop after the bundle, the installer and the zip.
# Environment: as for scripts/windows-deps.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_only=no
case "${1:-}" in
"") ;;
--build-only) build_only=yes ;;
*)
  echo "usage: $0 [--build-only]" >&2
  exit 2
  ;;
esac

host=x86_64-w64-mingw32
jobs=${JOBS:-$(nproc)}
# The machines are shared: the long builds give way to interactive work.
nice_cmd=(nice -n 10)
log() { printf '== %s\n' "$*" >&2; }
start_all=$SECONDS

# The libraries, built once and cached (scripts/windows-deps.sh installs what it needs).
prefix=$("$root/scripts/windows-deps.sh" | tail -n1)
log "libraries ready after $((SECONDS - start_all)) s"

# What packaging and the checks need beside the build: the installer's compiler, Wine, the
# judges of the outputs, and an X display with a window manager for the real window.
packages=(nsis zip wine64 qpdf poppler-utils xvfb xauth openbox xdotool wmctrl imagemagick)
"$root/scripts/install-missing.sh" "${packages[@]}"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

# --- The Linux build, whose outputs the Windows ones must match ----------------------------

tests=(-DFOLVANE_BUILD_TESTS=OFF)
if [[ $build_only == no ]]; then
  linux_build=$root/build/windows-reference
  log "building the Linux reference"
  cmake -S "$root" -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DFOLVANE_WITH_GUI=OFF -DFOLVANE_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
  "${nice_cmd[@]}" cmake --build "$linux_build" -j "$jobs" --target folvane
  tests=(-DFOLVANE_BUILD_TESTS=ON -DFOLVANE_LINUX_REFERENCE="$linux_build/cli/folvane")
fi

# --- Folvane for Windows -------------------------------------------------------------------

win_build=$root/build/windows
log "building folvane.exe"
start_build=$SECONDS
cmake -S "$root" -B "$win_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DFOLVANE_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DFOLVANE_WITH_GUI=ON \
  "${tests[@]}" "${launcher[@]}" >/dev/null
"${nice_cmd[@]}" cmake --build "$win_build" -j "$jobs"
"${nice_cmd[@]}" cmake --build "$win_build" --target windows_packages
log "Folvane for Windows built in $((SECONDS - start_build)) s"

# What each program imports: Windows' own DLLs, and for folvane.exe Qt's beside it; libvips
# is opened at run time.
windows_dlls='kernel32|msvcrt|shell32|user32|advapi32|bcrypt|ws2_32|ole32|api-ms-win-.*'
for program in folvane.exe:"$windows_dlls|qt5core|qt5gui|qt5widgets" folvane.com:"$windows_dlls"; do
  name=${program%%:*} allowed=${program#*:}
  imports=$($host-objdump -p "$win_build/bundle/$name" | sed -n 's/^\s*DLL Name: //p' |
    tr '[:upper:]' '[:lower:]' | sort)
  log "$name imports: $(echo $imports)"
  if echo "$imports" | grep -qvE "^($allowed)\.dll$"; then
    echo "$name needs a DLL that is neither Windows' nor in the bundle: $imports" >&2
    exit 1
  fi
done
log "built: $(cd "$win_build" && ls Folvane-*)"
[[ $build_only == yes ]] && exit 0

# --- Checks under Wine ---------------------------------------------------------------------

log "running the Windows build's tests under Wine"
start_checks=$SECONDS
(cd "$win_build" && ctest --output-on-failure --timeout 900 -j "$jobs")
log "checks took $((SECONDS - start_checks)) s; the whole run $((SECONDS - start_all)) s"
