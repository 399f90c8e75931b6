#!/bin/bash
# What --trace-dos costs a program that floods DOS with calls: the 16-bit
# dosflood.com (tests/cpu/programs/dosflood.asm, 50,000 calls of 02h, then 09h and
# the end) through `qx9 run`, in three set-ups taken in turn, round after round:
#   none     no --trace-dos
#   file     --trace-dos, stderr to a file
#   held     --trace-dos, stderr to a pipe nobody reads until the program has ended
# For each: the time from the start to the program's last byte on the console, the
# launcher's largest resident memory, and with the trace the calls said and those
# counted as not said.
#
#   bench/dos_trace.sh [--build DIR] [--rounds N] [--cpus LIST]
#
# By default: build/, 5 rounds, the launcher on the first two CPUs this script may
# use. Exit value: 0, 1 when a run fails, 2 for a bad command line.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
rounds=5
cpus=""

usage() {
  echo "usage: bench/dos_trace.sh [--build DIR] [--rounds N] [--cpus LIST]" >&2
  exit 2
}
while [[ $# -gt 0 ]]; do
  case $1 in
    --build) [[ $# -ge 2 ]] || usage; build=$2; shift 2 ;;
    --rounds) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage; rounds=$2; shift 2 ;;
    --cpus) [[ $# -ge 2 ]] || usage; cpus=$2; shift 2 ;;
    *) usage ;;
  esac
done
fail() {
  echo "dos_trace.sh: $*" >&2
  exit 1
}
qx9=$build/bin/qx9
program=$build/tests/cpu/programs/dosflood.com
[[ -x $qx9 && -f $program ]] || fail "build $build first (make build)"
[[ -x /usr/bin/time ]] || fail "/usr/bin/time is missing (Debian's time)"
[[ -n $cpus ]] || cpus=$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | head -2 | paste -sd,)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The console's bytes: the writes, then "done" and CR LF.
console_bytes=$((50000 + 6))

# SETUP: one run; prints the milliseconds to the console's end, the largest
# resident memory in KiB, the calls said and those not said.
measure() {
  local options=() start
  [[ $1 != none ]] && options=(--trace-dos)
  rm -f "$tmp/err" "$tmp/end"
  start=$(date +%s%N)
  {
    if [[ $1 == held ]]; then
      taskset -c "$cpus" /usr/bin/time -o "$tmp/rss" -f %M "$qx9" run "${options[@]}" --board off \
        --listen 127.0.0.1:0 "$program" 2> >(sleep 2; cat >"$tmp/err")
    else
      taskset -c "$cpus" /usr/bin/time -o "$tmp/rss" -f %M "$qx9" run "${options[@]}" --board off \
        --listen 127.0.0.1:0 "$program" 2>"$tmp/err"
    fi
  } | { head -c "$console_bytes" >/dev/null; date +%s%N >"$tmp/end"; cat >/dev/null; }
  # The held stderr is written once its reader has slept.
  for _ in $(seq 100); do [[ -s $tmp/err ]] && grep -q "4Ch\|listening" "$tmp/err" && break; sleep 0.05; done
  sleep 0.1
  local said missed
  said=$(grep -c "02h write char" "$tmp/err" || true)
  missed=$(awk '/calls came faster than stderr took them/ { n += $3 } END { print n + 0 }' "$tmp/err")
  echo "$(( ($(cat "$tmp/end") - start) / 1000000 )) $(cat "$tmp/rss") $said $missed"
}

declare -A runs
for round in $(seq "$rounds"); do
  for setup in none file held; do
    result=$(measure "$setup")
    runs[$setup]+="$result"$'\n'
    echo "round $round $setup: $result (ms to the end, KiB, said, not said)"
  done
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo
printf '%-6s %14s %10s %10s %10s\n' set-up "ms (median)" KiB said "not said"
for setup in none file held; do
  column() { printf '%s' "${runs[$setup]}" | awk -v c="$1" 'NF { print $c }' | median; }
  printf '%-6s %14s %10s %10s %10s\n' "$setup" "$(column 1)" "$(column 2)" "$(column 3)" "$(column 4)"
done
