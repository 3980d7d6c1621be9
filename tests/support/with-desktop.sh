#!/usr/bin/env bash
# Runs a command inside a throwaway X desktop with a notification area.
#
#   tests/support/with-desktop.sh CMD [ARG...]
#
# Starts Xvfb on a free display (1280x1024x24, no TCP), a private session bus, the openbox
# window manager and the trayer tray host (XEmbed system tray, top right), waits until all
# are up, then runs CMD with DISPLAY and DBUS_SESSION_BUS_ADDRESS set to them.
# Everything it started is torn down however CMD ends (exit, signal, ctest's timeout); the
# script exits with CMD's exit code, or 125 when the desktop could not be brought up.
# Several copies can run at once (ctest -j): each gets its own display.
# WITH_DESKTOP_SCREEN overrides the screen geometry (default 1280x1024x24);
# WITH_DESKTOP_TRAY=none leaves the tray host out (for tests that start one themselves).
# Needs xvfb, dbus-daemon, openbox, trayer, x11-utils and xdotool (scripts/install-deps.sh).
set -uo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 CMD [ARG...]" >&2
  exit 2
fi

work=$(mktemp -d)
pids=()

stop_all() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null && wait "${pids[i]}" 2>/dev/null
  done
  pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Keeps the pid of the last background job, with a name for the failure report.
started() {
  pids+=($!)
  echo "$1" >"$work/$!.name"
}

# Reports why a start failed: what has ended, and the tail of each log.
report() {
  local pid log
  echo "with-desktop: $1 (display ${DISPLAY:-none})" >&2
  for pid in "${pids[@]}"; do
    kill -0 "$pid" 2>/dev/null || echo "with-desktop: $(cat "$work/$pid.name") has ended" >&2
  done
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "--- $(basename "$log")" >&2; tail -n 5 "$log" >&2; }
  done
}

# Waits up to 15 s (a loaded CI machine) for the command in "$@" to succeed.
wait_for() {
  local _
  for _ in $(seq 150); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

start_desktop() {
  # Xvfb picks the display itself and writes its number once it accepts clients; -noreset
  # keeps it from resetting whenever the last client (one of the probes below) leaves.
  Xvfb -displayfd 3 -noreset -screen 0 "${WITH_DESKTOP_SCREEN:-1280x1024x24}" -nolisten tcp \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
  started xvfb
  wait_for grep -q '[0-9]' "$work/display" || { report "Xvfb did not start"; return 1; }
  export DISPLAY=":$(tr -dc '0-9' <"$work/display")"
  unset WAYLAND_DISPLAY

  # A desktop has a session bus; without one every D-Bus client tries to reach it and fails.
  dbus-daemon --session --nofork --nopidfile --print-address=4 4>"$work/bus" >"$work/dbus.log" 2>&1 &
  started dbus-daemon
  wait_for grep -q . "$work/bus" || { report "the session bus did not start"; return 1; }
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus")
  export DBUS_SESSION_BUS_ADDRESS

  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  started openbox
  wait_for sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' \
    || { report "openbox did not start"; return 1; }

  [ "${WITH_DESKTOP_TRAY:-trayer}" = none ] && return 0
  trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    --transparent false --tint 0x808080 >"$work/trayer.log" 2>&1 &
  started trayer
  # The tray host has taken the tray selection by the time its panel is shown.
  wait_for xdotool search --onlyvisible --class Trayer || { report "trayer did not start"; return 1; }
}

start_desktop || exit 125

"$@" &
cmd=$!
pids+=("$cmd")
wait "$cmd"
status=$?
pids=("${pids[@]:0:${#pids[@]}-1}")
exit "$status"
