#!/bin/bash
# The machine core's costs as ratios of one interleaved run: the MachineCore
# benchmarks of qx9_bench (bench/machine_core_bench.cpp) on one CPU, round after
# round, alternating with another build's qx9_bench when --against names one (an
# older commit's, built in a folder of its own). Medians of the rounds' real
# times; bench/README.md has the figures.
#
#   bench/machine_core.sh [--build DIR] [--against OTHER/bin/qx9_bench] [--cpu N]
#                         [--rounds N] [--seconds S]
set -euo pipefail

build=build
against=""
cpu=""
rounds=5
seconds=0.5
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --against) against="$2"; shift 2 ;;
    --cpu) cpu="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    *) echo "machine_core.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
bench="$build/bin/qx9_bench"
for binary in "$bench" ${against:+"$against"}; do
  [ -x "$binary" ] || { echo "machine_core.sh: no $binary" >&2; exit 2; }
done
# The last CPU this script may use, unless one is named.
[ -n "$cpu" ] || cpu=$(taskset -cp $$ | awk -F'[ ,-]' '{ print $NF }')

runs=$(mktemp)
trap 'rm -f "$runs"' EXIT
measure() {
  taskset -c "$cpu" "$1" --benchmark_filter='^MachineCore' --benchmark_min_time="$seconds" \
    --benchmark_format=csv 2>/dev/null |
    awk -F, -v who="$2" '$1 ~ /MachineCore/ { gsub(/"/, "", $1); sub(/\/real_time$/, "", $1); print who, $1, $3 }'
}
for ((round = 1; round <= rounds; ++round)); do
  measure "$bench" this >>"$runs"
  [ -z "$against" ] || measure "$against" other >>"$runs"
done

echo "CPU $cpu, $rounds rounds of ${seconds}s each, medians of the real times"
# name who median, by name
sort -k2,2 -k1,1 -k3,3n "$runs" | awk '
  { key = $2 " " $1; times[key, ++count[key]] = $3 }
  END {
    for (key in count) {
      n = count[key]
      print key, n % 2 ? times[key, (n + 1) / 2] : (times[key, n / 2] + times[key, n / 2 + 1]) / 2
    }
  }' | sort | awk '
  function shown(name, ns) { return ns == "" ? "" : name ~ /page/ ? sprintf("%.0f/s", 1e9 / ns) : sprintf("%.1f ns", ns) }
  { median[$2, $1] = $3; if (!($1 in seen)) { seen[$1] = 1; order[++names] = $1 } }
  END {
    printf "%-52s %12s %12s %10s\n", "benchmark", "this", "other", "other/this"
    for (i = 1; i <= names; ++i) {
      name = order[i]; this = median["this", name]; other = median["other", name]
      printf "%-52s %12s %12s %10s\n", name, shown(name, this), shown(name, other),
             other == "" ? "" : sprintf("%.2f", other / this)
    }
    for (i = 1; i <= names; ++i) {
      off = order[i]
      if (off !~ /board_view_off/) continue
      on = off; sub(/board_view_off/, "board_view_on", on)
      printf "on/off %-45s %12.2f %12s\n", on, median["this", on] / median["this", off],
             median["other", off] == "" ? "" : sprintf("%.2f", median["other", on] / median["other", off])
    }
  }'
