#!/usr/bin/env bash
# Gives a Wine prefix what Windows 10 has and Wine 8 lacks, as far as Folvane needs it:
# bcryptprimitives.dll, from which the npm libvips imports ProcessPrng. The stand-in asks Wine's
# RtlGenRandom. It goes into the prefix, never beside the program; nothing when it is there.
# Usage: cmake/wine-stand-ins.sh WINEPREFIX
set -euo pipefail
stand_in=$1/drive_c/windows/system32/bcryptprimitives.dll
[[ -e "$stand_in" ]] && exit 0
src=$(mktemp --suffix=.c)
trap 'rm -f "$src"' EXIT
printf '%s\n' '#include <windows.h>' '#include <ntsecapi.h>' \
  '__declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T size)' \
  '{ return RtlGenRandom(data, (ULONG)size); }' >"$src"
x86_64-w64-mingw32-gcc-posix -shared -O2 -o "$stand_in.new" "$src" -ladvapi32
mv "$stand_in.new" "$stand_in"
