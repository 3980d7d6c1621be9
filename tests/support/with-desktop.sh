#!/usr/bin/env bash
# Runs a command inside a throwaway X desktop with a notification area.
#
#   tests/support/with-desktop.sh CMD [ARG...]
#
# Starts Xvfb on a free display (1280x1024x24, no TCP), the openbox window manager and the
# trayer tray host (XEmbed system tray, top right), waits until all three are up, then runs
# CMD with DISPLAY set to that display. Everything it started is torn down however CMD ends
# (exit, signal, timeout of ctest); the script exits with CMD's exit code, or 125 when the
# desktop itself could not be brought up. Several copies can run at once (ctest -j): each
# gets its own display. Needs xvfb, openbox, trayer, x11-utils and xdotool (scripts/install-deps.sh).
# Environment: WITH_DESKTOP_SCREEN overrides the screen geometry (default 1280x1024x24).
set -uo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 CMD [ARG...]" >&2
  exit 2
fi

work=$(mktemp -d)
pids=()

teardown() {
  local pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "with-desktop: $*" >&2
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "--- $(basename "$log")" >&2; tail -n 20 "$log" >&2; }
  done
  exit 125
}

# Waits up to 10 s for the command in "$@" to succeed.
wait_for() {
  for _ in $(seq 100); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# Xvfb picks the display itself and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 "${WITH_DESKTOP_SCREEN:-1280x1024x24}" -nolisten tcp \
  3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for grep -q '[0-9]' "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(tr -dc '0-9' <"$work/display")"
unset WAYLAND_DISPLAY

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_for sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "openbox did not start"

trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
  --transparent false --tint 0x808080 >"$work/trayer.log" 2>&1 &
pids+=($!)
# The tray host has taken the tray selection by the time its panel is mapped.
wait_for xdotool search --onlyvisible --class Trayer \
  || fail "trayer did not start"

"$@" &
cmd=$!
pids+=("$cmd")
wait "$cmd"
status=$?
pids=("${pids[@]:0:${#pids[@]}-1}")
exit "$status"
