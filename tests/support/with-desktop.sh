#!/usr/bin/env bash
# Runs a command inside a throwaway X desktop with a notification area.
#
#   tests/support/with-desktop.sh CMD [ARG...]
#
# Starts Xvfb on a free display (1280x1024x24, no TCP), a private session bus, the openbox
# window manager, the dunst notification service and a tray host, waits until all are up,
# then runs CMD with DISPLAY and DBUS_SESSION_BUS_ADDRESS set to them. The bus listens on a
# socket file, so that programs in other network namespaces reach it too; the desktop's
# programs keep their settings and runtime files in a folder of their own.
# Everything it started is torn down however CMD ends (exit, signal, ctest's timeout); the
# script exits with CMD's exit code, or 125 when the desktop could not be brought up.
# Several copies can run at once (ctest -j): each gets its own display.
# WITH_DESKTOP_SCREEN overrides the screen geometry (default 1280x1024x24).
# WITH_DESKTOP_TRAY chooses the tray host: trayer (default: an XEmbed system tray, top
# right), lxqt (lxqt-panel along the top with only its status notifier: a StatusNotifierItem
# host, with the StatusNotifierWatcher on the bus, icons from the left), or none (for tests
# that start one themselves). WITH_DESKTOP_NOTIFICATIONS=none leaves dunst out.
# Needs xvfb, dbus-daemon, openbox, trayer, lxqt-panel, dunst, x11-utils and xdotool
# (scripts/install-deps.sh).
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

# Whether a name has an owner on the session bus (asking does not start it on demand).
bus_name_owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    "string:$1" | grep -q "boolean true"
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

  mkdir -m 700 "$work/runtime" "$work/config"
  export XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config"

  # A desktop has a session bus; without one every D-Bus client tries to reach it and fails.
  # Services it starts on demand inherit the variables above.
  dbus-daemon --session --address="unix:dir=$work" --nofork --nopidfile --print-address=4 \
    4>"$work/bus" >"$work/dbus.log" 2>&1 &
  started dbus-daemon
  wait_for grep -q . "$work/bus" || { report "the session bus did not start"; return 1; }
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus")
  export DBUS_SESSION_BUS_ADDRESS

  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  started openbox
  wait_for sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' \
    || { report "openbox did not start"; return 1; }

  if [ "${WITH_DESKTOP_NOTIFICATIONS:-dunst}" != none ]; then
    dunst >"$work/dunst.log" 2>&1 &
    started dunst
    wait_for bus_name_owned org.freedesktop.Notifications || { report "dunst did not start"; return 1; }
  fi

  case "${WITH_DESKTOP_TRAY:-trayer}" in
    none) ;;
    trayer)
      trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
        --transparent false --tint 0x808080 >"$work/trayer.log" 2>&1 &
      started trayer
      # The tray host has taken the tray selection by the time its panel is shown.
      wait_for xdotool search --onlyvisible --class Trayer || { report "trayer did not start"; return 1; }
      ;;
    lxqt)
      mkdir -p "$work/config/lxqt"
      cat >"$work/config/lxqt/panel.conf" <<'CONF'
panels=panel1

[panel1]
plugins=statusnotifier
position=Top
alignment=-1
panelSize=32
iconSize=22
desktop=0

[statusnotifier]
type=statusnotifier
alignment=Left
CONF
      lxqt-panel >"$work/lxqt-panel.log" 2>&1 &
      started lxqt-panel
      # Items register with the watcher, and Qt makes them only while a host is registered.
      wait_for sh -c 'dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
          org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher string:IsStatusNotifierHostRegistered \
          | grep -q "boolean true"' || { report "lxqt-panel did not start"; return 1; }
      wait_for xdotool search --onlyvisible --name '^LXQt Panel$' || { report "lxqt-panel did not show"; return 1; }
      ;;
    *) report "unknown tray host ${WITH_DESKTOP_TRAY}"; return 1 ;;
  esac
}

start_desktop || exit 125

"$@" &
cmd=$!
pids+=("$cmd")
wait "$cmd"
status=$?
pids=("${pids[@]:0:${#pids[@]}-1}")
exit "$status"
