#!/bin/bash
# What a debugger costs the 16-bit lane: pages a second of the 16-bit reqecho
# (tests/cpu/programs/reqecho16.com) through `qx9 run`, asked by wrk over one
# keep-alive connection, in three set-ups taken in turn, round after round:
#   none        no --gdb
#   attached    --gdb, gdb attached and continuing, nothing set
#   breakpoint  the same with a breakpoint the program never reaches, so the core
#               looks for breakpoints at every instruction
#
#   bench/gdb_cost.sh [--build DIR] [--seconds S] [--rounds N]
#
# Prints each run's pages a second and each set-up's median. Exit value: 0, 1 when
# a run fails, 2 for a bad command line.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
seconds=5
rounds=3

usage() {
  echo "usage: bench/gdb_cost.sh [--build DIR] [--seconds S] [--rounds N]" >&2
  exit 2
}
while [[ $# -gt 0 ]]; do
  case $1 in
    --build) [[ $# -ge 2 ]] || usage; build=$2; shift 2 ;;
    --seconds) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage; seconds=$2; shift 2 ;;
    --rounds) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage; rounds=$2; shift 2 ;;
    *) usage ;;
  esac
done
fail() {
  echo "gdb_cost.sh: $*" >&2
  exit 1
}
for tool in wrk gdb curl; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
done
qx9=$build/bin/qx9
program=$build/tests/cpu/programs/reqecho16.com
[[ -x $qx9 && -f $program ]] || fail "build $build first (make build)"
tmp=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$tmp"' EXIT

# Waits for a line of the launcher's stderr that matches; prints it.
said() {
  for _ in $(seq 200); do
    grep -m1 "$1" "$tmp/said" && return 0
    sleep 0.05
  done
  fail "the launcher never said $1"
}

# SETUP: one wrk run; prints its pages a second.
measure() {
  local gdb_options=() gdb_script=()
  [[ $1 != none ]] && gdb_options=(--gdb 127.0.0.1:0)
  "$qx9" run "${gdb_options[@]}" --tick 1ms --listen 127.0.0.1:0 --board off "$program" >/dev/null 2>"$tmp/said" &
  local launcher=$! debugger=""
  local url
  url=$(said listening | sed 's/listening on //')
  if [[ $1 != none ]]; then
    local stub
    stub=$(said "gdb stub" | sed 's/.* on //')
    [[ $1 == breakpoint ]] && gdb_script=(-ex 'break *0x9fff0')
    gdb -batch -nx -ex "target remote $stub" "${gdb_script[@]}" -ex continue >/dev/null 2>&1 &
    debugger=$!
  fi
  for _ in $(seq 200); do curl -sf "${url}example1" >/dev/null && break; sleep 0.05; done
  wrk -t1 -c1 -d"${seconds}s" "${url}example1" | awk '/^Requests\/sec/ { printf "%d\n", $2 }'
  kill -INT "$launcher"
  wait "$launcher" || true
  [[ -z $debugger ]] || wait "$debugger" || true
}

declare -A runs
for round in $(seq "$rounds"); do
  for setup in none attached breakpoint; do
    pages=$(measure "$setup")
    [[ -n $pages ]] || fail "$setup: wrk gave no result"
    echo "round $round $setup: $pages pages/s"
    runs[$setup]+="$pages "
  done
done
for setup in none attached breakpoint; do
  echo "median $setup: $(tr ' ' '\n' <<<"${runs[$setup]}" | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }') pages/s"
done
