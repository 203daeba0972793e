#!/usr/bin/env bash
# The real window, as a person meets it: the program started on an X display of its own with a
# window manager, its window found by its title, photographed, and closed the way the window
# manager's close button does it (WM_DELETE_WINDOW; under Wine a Windows program sees WM_CLOSE).
# The program must end by itself with status 0. The same script checks the Linux build and,
# under Wine, the Windows build's folvane.exe.
# Usage: real_window.sh FOLVANE SCREENSHOT_PNG [RUNNER...]
#   RUNNER: the words that run the program, the emulator (Wine) for the Windows build.
set -euo pipefail
exe=$1 shot=$2
shift 2
runner=("$@")
for tool in Xvfb openbox xdotool wmctrl import; do
  command -v "$tool" >/dev/null || {
    echo "window: $tool is missing (scripts/install-deps.sh --test installs it)" >&2
    exit 1
  }
done
[[ -f "$exe" ]] || {
  echo "window: no $exe" >&2
  exit 1
}

tmp=$(mktemp -d)
pids=()
cleanup() {
  # A Wine prefix of this test's own ends with the display its desktop was drawn on.
  if [[ -n "${FOLVANE_WINEPREFIX:-}" ]]; then
    WINEPREFIX=$FOLVANE_WINEPREFIX /usr/lib/wine/wineserver -k 2>/dev/null || true
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# A display of our own; Xvfb picks a free number and says which.
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [[ -s "$tmp/display" ]] && break; sleep 0.1; done
export DISPLAY=:$(cat "$tmp/display")
openbox >/dev/null 2>&1 &
pids+=($!)

failures=0 passes=0
# expect MESSAGE COMMAND...: counts COMMAND's outcome, and says MESSAGE when it failed.
expect() {
  local message=$1
  shift
  if "$@"; then
    passes=$((passes + 1))
  else
    echo "window: $message" >&2
    failures=$((failures + 1))
  fi
}

# The real platform, whatever the tests around this one use.
env -u QT_QPA_PLATFORM "${runner[@]}" "$exe" >"$tmp/out.txt" 2>&1 &
program=$!
pids+=($program)

# Found by its title; under Wine the first window takes a while.
window=""
for _ in $(seq 120); do
  window=$(xdotool search --onlyvisible --name '^Folvane$' 2>/dev/null | head -n1 || true)
  [[ -n "$window" ]] && break
  kill -0 "$program" 2>/dev/null || break
  sleep 0.5
done
if [[ -z "$window" ]]; then
  echo "window: no visible window titled Folvane; the program said: $(cat "$tmp/out.txt")" >&2
  echo "window: 0 passed, 1 failed"
  exit 1
fi
# Let the first paint finish before the picture.
sleep 3
import -window root "$tmp/shot.png"
mkdir -p "$(dirname "$shot")"
cp "$tmp/shot.png" "$shot"

# The window opens at 620 x 520 at least (less a little for the frame), and it is drawn:
# a blank or black window has a handful of colours, the real one (tabs, styled buttons, the
# drop zone, anti-aliased text and emoji) has hundreds.
eval "$(xdotool getwindowgeometry --shell "$window")"
expect "the window is only ${WIDTH}x${HEIGHT}" test "$WIDTH" -ge 600 -a "$HEIGHT" -ge 500
colours=$(convert "$tmp/shot.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" -format %k info:)
expect "the window shows only $colours colours" test "$colours" -ge 200

# Closed as the window manager's close button does it.
wmctrl -i -c "$window"
status=""
for _ in $(seq 60); do
  if ! kill -0 "$program" 2>/dev/null; then
    wait "$program" && status=0 || status=$?
    break
  fi
  sleep 0.5
done
expect "still running 30 s after the window manager closed its window" test -n "$status"
expect "ended with status $status: $(cat "$tmp/out.txt")" test "${status:-1}" = 0

echo "window: $passes passed, $failures failed"
((failures == 0))
