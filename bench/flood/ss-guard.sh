#!/bin/bash
# What a script-based guard does: once a second, count the connections per remote address
# with ss, awk, sort and uniq -c, and cut every connection of an address at or over the
# maximum (ss -K: the same kernel call the program uses).
#   ss-guard.sh MAX
max=${1:-20}
while :; do
  for address in $(ss -Htn | awk '{ sub(/:[0-9]+$/, "", $5); print $5 }' | sort | uniq -c |
                   awk -v max="$max" '$1 >= max { print $2 }'); do
    ss -HK dst "$address" >/dev/null
  done
  sleep 1
done
