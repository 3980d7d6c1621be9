#!/usr/bin/env bash
# Builds Velmora and starts it on the Config.ini shipped beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELMORA_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target velmora
exec build/velmora
