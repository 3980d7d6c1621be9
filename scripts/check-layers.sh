#!/usr/bin/env bash
# The layer rule, read from the includes: arrows point down only.
#   src/guard, src/settings (the guard core): standard C++ over the platform's plain part:
#     nothing of Qt, platform/qt, tray or ui.
#   src/platform but qt/ (the platform's plain part): nothing of Qt or platform/qt, and
#     nothing of the layers above it.
#   src/platform/qt: nothing of the layers above the platform.
#   src/metrics, src/persistence, src/control, src/fleet (faces of the guard without Qt):
#     nothing of Qt, platform/qt, tray or ui.
#   src/tray: nothing of guard, settings, control or ui.
# Prints every include that breaks the rule and fails if there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

broken=0
# forbid WHAT PATTERN FILE...: the files must include nothing that PATTERN matches.
forbid() {
  local what=$1 pattern=$2
  shift 2
  local found
  found=$(grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*($pattern)" "$@" || true)
  if [ -n "$found" ]; then
    echo "layers: $what"
    echo "$found"
    broken=1
  fi
}
sources() { find "$@" \( -name '*.h' -o -name '*.cpp' \) -print; }
plain_platform() { find src/platform -path src/platform/qt -prune -o \( -name '*.h' -o -name '*.cpp' \) -print; }

forbid "the guard core includes Qt, platform/qt, control, fleet, tray or ui" \
  '<Q|"(platform/qt|control|fleet|tray|ui)/' $(sources src/guard src/settings)
forbid "the metrics, the persistence, the control face or the fleet include Qt, platform/qt, tray or ui" \
  '<Q|"(platform/qt|tray|ui)/' $(sources src/metrics src/persistence src/control src/fleet)
forbid "the platform's plain part includes Qt, platform/qt or a layer above it" \
  '<Q|"(platform/qt|guard|settings|metrics|persistence|control|fleet|tray|ui)/' $(plain_platform)
forbid "platform/qt includes a layer above the platform" \
  '"(guard|settings|metrics|persistence|control|fleet|tray|ui)/' $(sources src/platform/qt)
forbid "the tray includes guard, settings, control, fleet or ui" \
  '"(guard|settings|control|fleet|ui)/' $(sources src/tray)
exit $broken
