#!/usr/bin/env bash
# Checks the layer rule and the format, builds Velmora twice (optimised, and Debug under
# ASan/UBSan) with warnings as errors, runs clang-tidy over src/, and runs every test in
# both builds. The end-to-end tests run once, against the optimised program. Beside them the
# fuzz targets run for a minute each (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

scripts/check-layers.sh
scripts/check-format.sh

fuzz_log=$(mktemp)
fuzz=""
# The fuzzers take only what the builds and the tests leave of the machine (some tests wait
# on the kernel under churn). A failed step ends the script; the fuzzers then go with it.
stop_fuzzing() {
  [ -n "$fuzz" ] && kill "$fuzz" 2>/dev/null
  rm -f "$fuzz_log"
}
trap stop_fuzzing EXIT
nice -n 19 scripts/fuzz.sh 60 >"$fuzz_log" 2>&1 &
fuzz=$!

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
scripts/check-tidy.sh build
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_BENCH=OFF -DVELMORA_WERROR=ON \
  >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE e2e

fuzzed=0
wait "$fuzz" || fuzzed=$?
fuzz=""
if [ "$fuzzed" -eq 0 ]; then
  grep '^fuzz:' "$fuzz_log"
else
  cat "$fuzz_log" >&2
  exit 1
fi
