#!/usr/bin/env bash
# Builds Velmora and starts it on the Config.ini shipped beside it. It builds in a folder of
# its own, build-release/, as the README's service recipe does: scripts/test.sh builds
# another kind of build in build/, and sharing one folder rebuilt everything at each switch.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=OFF >/dev/null
cmake --build build-release -j"$(nproc)" --target velmora
exec build-release/velmora
