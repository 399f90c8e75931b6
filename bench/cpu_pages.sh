#!/bin/bash
# How many pages a second the 16-bit reqecho (tests/cpu/programs/reqecho16.c on the
# CPU core) serves over HTTP, against two yardsticks on the same page, cores and
# connections:
#   cpu       reqecho16.com of this build, `qx9 run` with a tick of a minute, so
#             its main routine waits in its loop and each call runs on its thread
#   native    the native reqecho of this build, the same way
#   against   reqecho16.com of another build (--against DIR, an older commit built
#             in a folder of its own), when given
# wrk asks each in turn, round after round, on CPUs of its own; each launcher is
# pinned to its CPUs from its start. Prints each run, then the medians and how
# many times the other build's pages a second this build's 16-bit reqecho serves,
# and the launchers' CPU time a page (all their threads), which a busy machine
# changes less than the rate.
#
#   bench/cpu_pages.sh [--build DIR] [--against DIR] [--seconds S] [--rounds N]
#                      [--connections N] [--server-cpus LIST] [--client-cpus LIST]
#
# By default: build/, 10 s a run, 3 rounds, 4 connections, the first two CPUs this
# script may use for the launchers and the next two for wrk. Every contender must
# answer the right page first, and then every request without an error.
# Exit value: 0, 1 when a check fails, 2 for a bad command line.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
against=""
seconds=10
rounds=3
connections=4
server_cpus=""
client_cpus=""

usage() {
  echo "usage: bench/cpu_pages.sh [--build DIR] [--against DIR] [--seconds S] [--rounds N] [--connections N]" \
       "[--server-cpus LIST] [--client-cpus LIST]" >&2
  exit 2
}

while [[ $# -gt 0 ]]; do
  case $1 in
    --build) [[ $# -ge 2 ]] || usage; build=$2; shift 2 ;;
    --against) [[ $# -ge 2 ]] || usage; against=$2; shift 2 ;;
    --seconds) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage; seconds=$2; shift 2 ;;
    --rounds) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage; rounds=$2; shift 2 ;;
    --connections) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage; connections=$2; shift 2 ;;
    --server-cpus) [[ $# -ge 2 ]] || usage; server_cpus=$2; shift 2 ;;
    --client-cpus) [[ $# -ge 2 ]] || usage; client_cpus=$2; shift 2 ;;
    *) usage ;;
  esac
done

fail() {
  echo "cpu_pages.sh: $*" >&2
  exit 1
}

for tool in wrk taskset curl; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
done
for dir in "$build" ${against:+"$against"}; do
  [[ -x $dir/bin/qx9 && -f $dir/tests/cpu/programs/reqecho16.com ]] || fail "build $dir first (make build)"
done

# "0-3,8" -> "0 1 2 3 8"
expand_cpus() {
  local part
  for part in ${1//,/ }; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done | tr '\n' ' '
}
read -r -a allowed <<<"$(expand_cpus "$(awk '/^Cpus_allowed_list:/ {print $2}' /proc/self/status)")"
[[ -n $server_cpus ]] || server_cpus=$(IFS=,; echo "${allowed[*]:0:2}")
[[ -n $client_cpus ]] || client_cpus=$(IFS=,; echo "${allowed[*]:2:2}")
read -r -a client_list <<<"$(expand_cpus "$client_cpus")"

tmp=$(mktemp -d)
children=()
cleanup() {
  local pid
  for pid in "${children[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# NAME QX9 PROGRAM: `qx9 run` of the program, pinned to the server CPUs, on a free
# port; sets $port once it listens, and the launcher's pid in pid[NAME].
declare -A pid
start_launcher() {
  local name=$1 fifo=$tmp/$1.fifo line fd
  mkfifo "$fifo"
  taskset -c "$server_cpus" "$2" run --listen 127.0.0.1:0 --board off --tick 60s "$3" >"$tmp/$name.out" 2>"$fifo" &
  children+=("$!")
  pid[$name]=$!
  exec {fd}<"$fifo"
  port=""
  while IFS= read -r -t 30 line <&"$fd"; do
    if [[ $line =~ ^listening\ on\ http://127\.0\.0\.1:([0-9]+)/$ ]]; then
      port=${BASH_REMATCH[1]}
      break
    fi
  done
  cat <&"$fd" >>"$tmp/$name.err" &
  children+=("$!")
  exec {fd}<&-
  [[ -n $port ]] || fail "$name did not start"
}

# NAME URL: the page reqecho answers, once its entry is installed.
check_page() {
  local status deadline=$((SECONDS + 20))
  while true; do
    status=$(curl -s --max-time 10 -o "$tmp/answer" -w '%{http_code}' "$2") || fail "$1 does not answer $2"
    [[ $status == 404 && $SECONDS -lt $deadline ]] || break
  done
  [[ $status == 200 ]] || fail "$1 answers $2 with $status"
  grep -q 'KORRIN CGI example1' "$tmp/answer" || fail "$1 answers $2 with another page"
}

cat >"$tmp/report.lua" <<'EOF'
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("wrk-result %d %d %d\n", summary.requests, summary.duration,
    e.connect + e.read + e.write + e.status + e.timeout))
end
EOF

# PID: user and system clock ticks of the process, all its threads.
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
clock_ticks=$(getconf CLK_TCK)

names=(cpu native)
declare -A url
start_launcher cpu "$build/bin/qx9" "$build/tests/cpu/programs/reqecho16.com"
url[cpu]="http://127.0.0.1:$port/example1?bench=1"
start_launcher native "$build/bin/qx9" reqecho
url[native]="http://127.0.0.1:$port/example1?bench=1"
if [[ -n $against ]]; then
  names+=(against)
  start_launcher against "$against/bin/qx9" "$against/tests/cpu/programs/reqecho16.com"
  url[against]="http://127.0.0.1:$port/example1?bench=1"
fi
for name in "${names[@]}"; do check_page "$name" "${url[$name]}"; done

threads=$((${#client_list[@]} < connections ? ${#client_list[@]} : connections))
echo "round contender  pages/s  CPU us/page   ($connections connections, ${seconds} s a run, launchers on CPUs $server_cpus, wrk on $client_cpus)"
for round in $(seq "$rounds"); do
  for name in "${names[@]}"; do
    before=$(cpu_ticks "${pid[$name]}")
    result=$(taskset -c "$client_cpus" wrk -t"$threads" -c"$connections" -d"${seconds}s" -s "$tmp/report.lua" \
      "${url[$name]}" | grep '^wrk-result ') || fail "wrk gave no result for $name"
    after=$(cpu_ticks "${pid[$name]}")
    read -r _ requests duration errors <<<"$result"
    [[ $errors -eq 0 && $requests -gt 0 ]] || fail "$name: $errors requests failed"
    rate=$((requests * 1000000 / duration))
    cpu=$(((after - before) * 1000000 / clock_ticks / requests))
    printf '%-5s %-10s %8d %12d\n' "$round" "$name" "$rate" "$cpu"
    echo "$name $rate $cpu" >>"$tmp/rates"
  done
done

# NAME COLUMN: the median of that contender's pages/s (2) or CPU us a page (3).
median() {
  awk -v name="$1" -v column="$2" '$1 == name { print $column }' "$tmp/rates" | sort -n |
    awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
echo "medians:  pages/s  CPU us/page"
for name in "${names[@]}"; do printf '  %-10s %8d %12d\n' "$name" "$(median "$name" 2)" "$(median "$name" 3)"; done
if [[ -n $against ]]; then
  awk -v now="$(median cpu 2)" -v then="$(median against 2)" \
    'BEGIN { printf "the 16-bit reqecho serves %.2f times the pages a second of the other build\n", now / then }'
fi
