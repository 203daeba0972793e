#!/usr/bin/env bash
# Packs a Windows bundle (the folder `cmake --install build/windows --prefix BUNDLE` makes)
# two ways: the installer OUTDIR/Folvane-Setup-VERSION-x64.exe (packaging/windows/folvane.nsi)
# and the portable OUTDIR/Folvane-VERSION-x64-portable.zip, whose one top folder
# Folvane-VERSION holds the same files. Both are made from one staged copy with fixed file
# times (SOURCE_DATE_EPOCH, else the last commit's time), so the same bundle packs the same.
#
# Usage: scripts/windows-package.sh BUNDLE OUTDIR VERSION
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if (($# != 3)); then
  echo "usage: $0 BUNDLE OUTDIR VERSION" >&2
  exit 2
fi
bundle=$1 outdir=$2 version=$3
[[ -f "$bundle/folvane.exe" ]] || {
  echo "$bundle has no folvane.exe: not a Windows bundle" >&2
  exit 1
}
[[ $version =~ ^[0-9A-Za-z.+-]+$ ]] || {
  echo "version '$version' has characters a file name should not" >&2
  exit 1
}

log() { printf '== %s\n' "$*" >&2; }
# The machines are shared: compressing gives way to interactive work.
nice_cmd=(nice -n 10)

"$root/scripts/install-missing.sh" nsis zip

mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)
setup=$outdir/Folvane-Setup-$version-x64.exe
portable=$outdir/Folvane-$version-x64-portable.zip
work=$(mktemp -d "${TMPDIR:-/tmp}/folvane-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 946684800)}
stage=$work/Folvane-$version
cp -rL "$bundle" "$stage"
# Plain modes and one time for every entry: what the bundle's build left varies by machine.
find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod 644 {} +
find "$stage" -exec touch -h -d "@$epoch" {} +

log "building $(basename "$setup")"
start=$SECONDS
# makensis works in the script's folder, so every path it gets is absolute.
SOURCE_DATE_EPOCH=$epoch "${nice_cmd[@]}" makensis -V2 -DVERSION="$version" -DBUNDLE="$stage" \
  -DOUTFILE="$setup.part" "$root/packaging/windows/folvane.nsi"
mv "$setup.part" "$setup"
log "installer took $((SECONDS - start)) s"

log "building $(basename "$portable")"
start=$SECONDS
rm -f "$portable.part"
# Sorted names, no Unix extra fields, times read as UTC: the zip depends on the files only.
(cd "$work" && find "Folvane-$version" | LC_ALL=C sort |
  TZ=UTC "${nice_cmd[@]}" zip -X -q -9 -@ "$portable.part")
mv "$portable.part" "$portable"
log "zip took $((SECONDS - start)) s"

ls -l "$setup" "$portable" >&2
