#!/usr/bin/env bash
# The idle program's CPU time without the metrics' endpoint, with it and no scrape, and with
# it scraped once a second (Prometheus' default is every 15 s): in a network namespace of
# the script's own, with loopback alone, three runs of ten seconds each. Needs root.
#
#   sudo bench/metrics/endpoint_idle.sh [BUILD_DIR]      (build/ unless given)
set -euo pipefail
build=$(realpath "${1:-build}")
ns=velmora-metrics-bench-$$
dir=$(mktemp -d /tmp/velmora-metrics-bench-XXXXXX)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
ip netns add "$ns"
ip -n "$ns" link set lo up
cp "$build/velmora" "$dir/velmora"
# Every thread's run time so far, in ns.
run_time() { cat /proc/"$1"/task/*/schedstat | awk '{ s += $1 } END { print s }'; }

echo "| endpoint | CPU µs a second, three runs |"
echo "|---|---|"
for mode in none unscraped scraped; do
  {
    printf '[Configuracion]\nMaxConex=20\nMinBan=10\nNPermitidos=0\n'
    if [ "$mode" != none ]; then printf 'Metricas=127.0.0.1:9464\n'; fi
  } >"$dir/Config.ini"
  figures=()
  for run in 1 2 3; do
    ip netns exec "$ns" env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$dir" "$dir/velmora" >/dev/null 2>"$dir/err" &
    pid=$!
    sleep 2
    before=$(run_time "$pid")
    for _ in $(seq 10); do
      if [ "$mode" = scraped ]; then ip netns exec "$ns" curl -s -o /dev/null 127.0.0.1:9464/metrics; fi
      sleep 1
    done
    after=$(run_time "$pid")
    figures+=("$(((after - before) / 10000))")
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=
  done
  echo "| $mode | ${figures[*]} |"
done
