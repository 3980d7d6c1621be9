#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan/UBSan) and runs them all at once, each for
# a bounded time from a scratch copy of its checked-in corpus in fuzz/corpus/.
#
#   scripts/fuzz.sh [SECONDS]        (60 by default)
#
# Prints each target's runs, speed and coverage; exits non-zero when one of them finds an
# input that crashes or breaks a property, which is kept in build-fuzz/runs/TARGET/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/install-deps.sh

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_FUZZ=ON -DVELMORA_BENCH=OFF >/dev/null
cmake --build build-fuzz --target fuzzers -j"$(nproc)"

targets=(netlink_reply profile_reader lenient_number ignore_list ban_record control_request address_announcements ban_message)
runs=build-fuzz/runs
rm -rf "$runs"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; exit 143' TERM INT
for target in "${targets[@]}"; do
  mkdir -p "$runs/$target/corpus" "$runs/$target/findings"
  cp fuzz/corpus/"$target"/* "$runs/$target/corpus/"
  build-fuzz/fuzz/"$target"_fuzz -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
    -artifact_prefix="$runs/$target/findings/" "$runs/$target/corpus" >"$runs/$target/log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target=${targets[i]}
  if wait "${pids[i]}"; then
    echo "fuzz: $target: $(grep -a 'DONE' "$runs/$target/log" | tail -n 1)"
  else
    status=1
    echo "fuzz: $target FAILED; findings in $runs/$target/findings/" >&2
    tail -n 40 "$runs/$target/log" >&2
  fi
done
exit "$status"
