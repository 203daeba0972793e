#!/usr/bin/env bash
# Installs Folvane with its Windows installer, silently, into a new Wine prefix and checks what
# a user gets: the program under %LOCALAPPDATA%\Programs\Folvane, the Start menu entry, the
# entry in Apps, the Explorer menu entry for PDF files, the folder in the user's PATH, and a
# program that compresses a scan with a non-ASCII name and opens its window. Then uninstalls
# silently and checks that all of that is gone and nothing else. A second round does the same
# in a folder chosen with /D= that already holds a file of the user's, installing twice as an
# update does. The prefix is deleted at the end.
#
# Usage: tests/windows/installer_test.sh INSTALLER CORPUS_DIR
set -euo pipefail
if (($# != 2)); then
  echo "usage: $0 INSTALLER CORPUS_DIR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
installer=$(realpath "$1")
scan=$(realpath "$2")/pdfjs-cmykjpeg.pdf
[[ -f "$installer" ]] || { echo "installer: no $1" >&2; exit 2; }
[[ -f "$scan" ]] || { echo "installer: no $scan" >&2; exit 2; }

"$here/../../scripts/install-missing.sh" wine64 qpdf gcc-mingw-w64-x86-64-posix

# A prefix of its own, whatever the caller's Wine settings. Wine reads Unix names and
# arguments in the locale's encoding, so that must be UTF-8. The window gets a display of its
# own.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/folvane-installer.XXXXXX")
export WINEPREFIX=$tmp/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY WINELOADER WINESERVER
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$tmp"' EXIT

"$wine" wineboot --init >/dev/null 2>&1 || true
"$wineserver" -w
[[ -e "$WINEPREFIX/system.reg" ]] || { echo "installer: wineboot made no prefix" >&2; exit 1; }
"$here/../../cmake/wine-stand-ins.sh" "$WINEPREFIX"

passed=0 failed=0
ok() { passed=$((passed + 1)); }
fail() {
  echo "FAIL [$round]: $*"
  failed=$((failed + 1))
}
# check DESCRIPTION COMMAND...: one check, quiet unless it fails.
check() {
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then ok; else fail "$what"; fi
}
# is_equal DESCRIPTION GOT WANTED
is_equal() {
  if [[ "$2" == "$3" ]]; then ok; else fail "$1: '$2', not '$3'"; fi
}

# Windows' names for Unix paths and back; CR LF off what Wine's programs print.
unix_path() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
windows_env() { "$wine" cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
key_exists() { "$wine" reg query "$1" >/dev/null 2>&1; }
key_gone() { ! key_exists "$1"; }
# reg_value KEY NAME: a value's data, "@" for the key's default value. reg query prints in the
# console's code page; reg export writes UTF-16, which keeps any name.
reg_value() {
  local name=$2
  [[ $name == @ ]] || name=\"$name\"
  "$wine" reg export "$1" "$tmp/key.reg" /y >/dev/null 2>&1 || return 0
  iconv -f UTF-16 -t UTF-8 "$tmp/key.reg" | tr -d '\r' |
    awk -v want="$name=" '/^\[/ { section++ } section == 1 && index($0, want) == 1 {
      print substr($0, length(want) + 1) }' |
    sed 's/^"\(.*\)"$/\1/' | perl -pe 's/\\(.)/$1/g'
}

# user_path: the user's PATH as the registry holds it. reg export writes REG_EXPAND_SZ as the
# hex of its UTF-16 text.
user_path() {
  "$wine" reg export 'HKCU\Environment' "$tmp/env.reg" /y >/dev/null 2>&1 || return 0
  iconv -f UTF-16 -t UTF-8 "$tmp/env.reg" | tr -d '\r' | python3 -c '
import re, sys
text = re.sub(r"\\\n\s*", "", sys.stdin.read())
for line in text.splitlines():
    m = re.match(r"\"path\"=(.*)", line, re.I)
    if not m:
        continue
    value = m.group(1)
    if value.startswith("hex(2):"):
        data = bytes(int(b, 16) for b in value[7:].split(",") if b)
        print(data.decode("utf-16-le").rstrip("\0"))
    else:
        print(value.strip("\"").replace("\\\\", "\\"))
'
}

uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Folvane'
pdf_key='HKCU\Software\Classes\SystemFileAssociations\.pdf'
menu_key="$pdf_key\\shell\\Folvane.Compress"
other_key="$pdf_key\\shell\\OtherTool"
shortcut="$(unix_path "$(windows_env APPDATA)")/Microsoft/Windows/Start Menu/Programs/Folvane.lnk"
default_dir="$(windows_env LOCALAPPDATA)\\Programs\\Folvane"

# installed WINDOWS_DIR: the checks after an install into WINDOWS_DIR.
installed() {
  local dir=$1 exe=$1\\folvane.exe unix_dir
  unix_dir=$(unix_path "$dir")
  check "no folvane.exe in $dir" test -f "$unix_dir/folvane.exe"
  check "no Start menu shortcut" test -f "$shortcut"
  # The shortcut keeps its target in the ANSI code page.
  check "the shortcut does not lead to $exe" \
    env LC_ALL=C grep -qaF -- "$(printf '%s' "$exe" | iconv -t CP1252)" "$shortcut"
  check "no uninstall key" key_exists "$uninstall_key"
  is_equal "DisplayName" "$(reg_value "$uninstall_key" DisplayName)" Folvane
  is_equal "InstallLocation" "$(reg_value "$uninstall_key" InstallLocation)" "$dir"
  is_equal "QuietUninstallString" "$(reg_value "$uninstall_key" QuietUninstallString)" \
    "\"$dir\\uninstall.exe\" /S"
  check "no context-menu key" key_exists "$menu_key"
  is_equal "context-menu label" "$(reg_value "$menu_key" MUIVerb)" "Compress with Folvane"
  is_equal "context-menu command" "$(reg_value "$menu_key\\command" @)" "\"$exe\" --gui \"%1\""

  # What a user types in a console runs folvane.com; it reports the installed version.
  local version
  version=$("$wine" "$unix_dir/folvane.com" --version 2>&1 | tr -d '\r') || true
  is_equal "folvane.com --version" "$version" "folvane $(reg_value "$uninstall_key" DisplayVersion)"

  # The installed program, libvips from the install folder, a name beyond the ANSI code page.
  local work=$tmp/work-$round name="Grüße 報告"
  mkdir -p "$work"
  install -m 644 "$scan" "$work/$name.pdf"
  if (cd "$work" && "$wine" "$unix_dir/folvane.exe" --compress "$name.pdf" >"$work/report.txt" 2>&1) &&
    grep -q 'Compression Successful!' "$work/report.txt"; then
    ok
  else
    fail "compression: $(tr -d '\r' <"$work/report.txt")"
  fi
  local out="$work/${name}_compressed.pdf"
  check "qpdf --check ${name}_compressed.pdf" qpdf --check "$out"
  is_equal "pages of the output" "$(qpdf --show-npages "$out" 2>&1)" "$(qpdf --show-npages "$scan")"

  # The installed program's window, titled Folvane, on a display of its own. Wine draws the
  # windows of a prefix on the display its server started with, so the server starts anew.
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w
  if FOLVANE_WINEPREFIX=$WINEPREFIX "$here/../gui/real_window.sh" "$unix_dir/folvane.exe" \
    "$tmp/window-$round.png" "$wine" >"$tmp/window.txt" 2>&1; then
    ok
  else
    fail "the installed window: $(cat "$tmp/window.txt")"
  fi
}

# uninstall WINDOWS_DIR: runs the uninstaller as Apps would, silently, and checks what is left.
uninstall() {
  local dir=$1 quiet uninstaller
  quiet=$(reg_value "$uninstall_key" QuietUninstallString)
  uninstaller=${quiet#\"} uninstaller=${uninstaller%%\"*}
  # The uninstaller copies itself to a temporary folder, starts the copy and returns at once.
  check "the uninstaller failed" "$wine" "$uninstaller" /S
  "$wineserver" -w
  check "folvane.exe is still there" test ! -e "$(unix_path "$dir")/folvane.exe"
  check "the shortcut is still there" test ! -e "$shortcut"
  check "the uninstall key is still there" key_gone "$uninstall_key"
  check "the context-menu key is still there" key_gone "$menu_key"
}

# Round 1: the default folder, beside another program's entry in the menu of PDF files and a
# folder of the user's in PATH.
round=default
"$wine" reg add "$other_key\\command" /ve /d 'other.exe "%1"' /f >/dev/null 2>&1 || true
"$wine" reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d 'C:\mytools' /f >/dev/null 2>&1
check "the installer failed" "$wine" "$installer" /S
installed "$default_dir"
is_equal "PATH after the install" "$(user_path)" "C:\mytools;$default_dir"
uninstall "$default_dir"
is_equal "PATH after the uninstall" "$(user_path)" 'C:\mytools'
check "the install folder is still there" test ! -e "$(unix_path "$default_dir")"
check "another program's menu entry went too" key_exists "$other_key\\command"

# Round 2: /D= (last, unquoted) into a folder that holds a file of the user's, then an update.
round=/D=
dir='C:\Werkzeuge-Ü\Folvane'
"$wine" reg delete "$other_key" /f >/dev/null 2>&1 || true
"$wine" reg delete 'HKCU\Environment' /v Path /f >/dev/null 2>&1 || true
mkdir -p "$(unix_path "$dir")"
echo "mine" >"$(unix_path "$dir")/notes.txt"
check "the installer failed" "$wine" "$installer" /S "/D=$dir"
# Again over itself, as an update does: the old uninstaller runs first and must be done
# before the new files land. The folder comes from the uninstall key now.
check "the installer failed over an installed copy" "$wine" "$installer" /S
installed "$dir"
is_equal "PATH after an update" "$(user_path)" "$dir"
uninstall "$dir"
is_equal "PATH after the uninstall" "$(user_path)" ""
is_equal "what the uninstaller left" "$(ls -A "$(unix_path "$dir")" 2>/dev/null)" notes.txt
check "an empty .pdf key was left" key_gone "$pdf_key"

echo "installer: $passed passed, $failed failed"
((failed == 0))
