#!/usr/bin/env bash
# Runs a Windows program under Wine: the cross build's CMAKE_CROSSCOMPILING_EMULATOR, through
# which ctest runs the tests built for Windows. The program finds Qt's DLLs, the MinGW runtime
# DLLs Qt was built against and libvips in the library folder scripts/windows-deps.sh fills,
# and Qt its plugins there. The Wine prefix is kept beside that folder (as
# scripts/windows-cross.sh keeps it) and made on first use. The program's exit status is this
# script's.
#
# Usage: cmake/wine-run.sh FOLVANE_WINDOWS_PREFIX PROGRAM [ARGUMENTS...]
# Environment: WINEDEBUG (default -all), WINEPATH (more DLL folders, before the ones above),
# FOLVANE_WINEPREFIX (another Wine prefix); the rest passes to the program, QT_* too.
set -euo pipefail
if (($# < 2)); then
  echo "usage: $0 FOLVANE_WINDOWS_PREFIX PROGRAM [ARGUMENTS...]" >&2
  exit 2
fi
prefix=$1
shift
host=x86_64-w64-mingw32
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[[ -x $wine ]] || {
  echo "$0: $wine is missing: install wine64" >&2
  exit 2
}

WINEPREFIX=${FOLVANE_WINEPREFIX:-$(dirname "$prefix")/wine}
export WINEPREFIX WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="

# The prefix is made once, by one run at a time: ctest starts several. What starts inside the
# lock must not inherit it (9>&-), or a server that stays would hold it.
exec 9>"$WINEPREFIX.lock"
flock 9
if [[ ! -e "$WINEPREFIX/system.reg" ]]; then
  echo "wine-run.sh: creating the Wine prefix $WINEPREFIX" >&2
  "$wine" wineboot --init </dev/null >/dev/null 2>&1 9>&- || true
  "$wineserver" -w 9>&-
fi
"$(dirname "$0")/wine-stand-ins.sh" "$WINEPREFIX"
# Qt's offscreen platform reads the fonts of one folder on Windows, not the system's: the
# TrueType fonts fontconfig knows here (a sans-serif, and the colour emoji font the window
# draws with) are linked into one, so the window's tests measure and draw text as on Linux.
fonts=$WINEPREFIX/qt-fonts
if [[ ! -d "$fonts" ]] && command -v fc-list >/dev/null; then
  rm -rf "$fonts.new" && mkdir -p "$fonts.new"
  fc-list --format='%{file}\n' :fontformat=TrueType | xargs -r -d '\n' ln -sf -t "$fonts.new"
  mv "$fonts.new" "$fonts"
fi
# One server, with the prefix's services, for a run of tests, so each program starts quickly;
# it ends half a minute after the last program. It refuses to start beside a running one.
# Started here without standard streams, and the services with it: they inherit the streams
# of whatever program starts them, and would hold that program's output open (ctest reads it
# to its end) for as long as they stay.
if "$wineserver" -p30 </dev/null >/dev/null 2>&1 9>&-; then
  "$wine" cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
fi
exec 9>&-

# Wine's Z: drive is the Unix root.
windows_path() { printf 'Z:%s' "$1"; }
# DLL folders: Qt, the C++ runtime and winpthreads of the compiler Qt was built with, libvips.
folders=("$prefix/qt5/bin")
for dll in libstdc++-6.dll libwinpthread-1.dll; do
  folders+=("$(realpath "$(dirname "$($host-g++-posix -print-file-name=$dll)")")")
done
folders+=("$prefix/vips/win/lib")
path=${WINEPATH:-}
for folder in "${folders[@]}"; do path+=${path:+;}$(windows_path "$folder"); done
export WINEPATH=$path
export QT_PLUGIN_PATH
QT_PLUGIN_PATH=$(windows_path "$prefix/qt5/plugins")
# Qt sends its messages, and QtTest its log, to the debugger unless the process has a console,
# and a program Wine runs from a pipe has none.
export QT_FORCE_STDERR_LOGGING=${QT_FORCE_STDERR_LOGGING:-1}
if [[ -z "${QT_QPA_FONTDIR:-}" && "${QT_QPA_PLATFORM:-}" == offscreen* && -d "$fonts" ]]; then
  QT_QPA_FONTDIR=$(windows_path "$fonts")
  export QT_QPA_FONTDIR
fi
# Wine 8 keeps the Unix QT_* variables (meant for the Unix Qt) from Windows programs and passes
# WINEQT_* ones to them as QT_*.
while read -r name; do
  if [[ $name == QT_* ]]; then export "WINE$name=${!name}"; fi
done < <(compgen -e)

# Wine's desktop process (explorer.exe), which the first program with a window on it starts,
# takes that program's standard error and holds it until the last program on the desktop has
# ended; ctest reads the stream to its end, so a test would last as long as every test beside
# it. Standard error goes through a file instead, passed on once the program has ended.
err=$(mktemp)
trap 'cat "$err" >&2; rm -f "$err"' EXIT
status=0
"$wine" "$@" 2>"$err" || status=$?
exit "$status"
