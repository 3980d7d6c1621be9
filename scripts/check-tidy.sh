#!/usr/bin/env bash
# clang-tidy's checks of .clang-tidy over src/, with the compile commands of the build in
# BUILD_DIR (build/ unless given), which must have been built; fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
# Its count of the warnings it hid in Qt's and the standard library's headers is left out.
git ls-files -z 'src/*.cpp' | xargs -0 -P"$(nproc)" -n4 clang-tidy-14 -p "$build" --quiet \
  2> >(grep -vE '^[0-9]+ warnings? generated\.$' >&2)
