#!/bin/bash
# How many requests a second the controller answers over HTTP, against two
# yardsticks on the same page and the same cores:
#   a  qx9       reqecho's page through the launcher (boot, a tick of a minute, so
#                reqecho stays in its loop)
#   b  bare h2o  the same bytes from libh2o's evloop with a bare handler and the
#                front end's thread and socket layout (qx9_bare_h2o): the peer a
#                server of our own is measured against
#   c  nginx     the same bytes as a static file, tuned for it
# wrk asks each in turn, a b c a b c, round after round, at 1, 64 and 256
# keep-alive connections, on CPUs of its own; every server is pinned to its CPUs
# from its start. Then nine programs are booted and reqecho and pinstate asked
# alone and together.
#
#   bench/http.sh [--short] [--build DIR] [--seconds S] [--rounds N]
#                 [--server-cpus LIST] [--client-cpus LIST]
#
# By default: build/, 10 s a run, 3 rounds, the first two CPUs this script may use
# for the servers and the next two for wrk. --short: one round of a second each,
# no warm-up, targets not judged. Either way every contender must answer the
# right bytes first, and then every request without an error; a run that stalls
# (no request answered, a timeout, or a tenth of the contender's median) fails.
# Exit value: 0, 1 when a check fails, 2 for a bad command line.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
seconds=10
rounds=3
short=false
server_cpus=""
client_cpus=""

usage() {
  echo "usage: bench/http.sh [--short] [--build DIR] [--seconds S] [--rounds N] [--server-cpus LIST] [--client-cpus LIST]" >&2
  exit 2
}

while [[ $# -gt 0 ]]; do
  case $1 in
    --short) short=true; seconds=1; rounds=1; shift ;;
    --build) [[ $# -ge 2 ]] || usage; build=$2; shift 2 ;;
    --seconds) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage; seconds=$2; shift 2 ;;
    --rounds) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage; rounds=$2; shift 2 ;;
    --server-cpus) [[ $# -ge 2 ]] || usage; server_cpus=$2; shift 2 ;;
    --client-cpus) [[ $# -ge 2 ]] || usage; client_cpus=$2; shift 2 ;;
    *) usage ;;
  esac
done

fail() {
  echo "http.sh: $*" >&2
  exit 1
}

for tool in wrk nginx taskset curl; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
done
qx9=$build/bin/qx9
bare=$build/bin/qx9_bare_h2o
[[ -x $qx9 && -x $bare ]] || fail "build $build first (make build)"

# ---- CPUs -------------------------------------------------------------------

# "0-3,8" -> "0 1 2 3 8"
expand_cpus() {
  local part
  for part in ${1//,/ }; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done | tr '\n' ' '
}

read -r -a allowed <<<"$(expand_cpus "$(awk '/^Cpus_allowed_list:/ {print $2}' /proc/self/status)")"
if [[ -z $server_cpus ]]; then
  server_cpus=$(IFS=,; echo "${allowed[*]:0:2}")
fi
if [[ -z $client_cpus ]]; then
  if [[ ${#allowed[@]} -ge 4 ]]; then
    client_cpus=$(IFS=,; echo "${allowed[*]:2:2}")
  else
    echo "http.sh: fewer than 4 CPUs: wrk shares the servers' CPUs, the figures mean little" >&2
    client_cpus=$server_cpus
  fi
fi
read -r -a server_list <<<"$(expand_cpus "$server_cpus")"
read -r -a client_list <<<"$(expand_cpus "$client_cpus")"
clock_ticks=$(getconf CLK_TCK)

# ---- processes started here, and the scratch directory ----------------------

tmp=$(mktemp -d)
children=()
nginx_master=""

cleanup() {
  local pid
  for pid in "${children[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  [[ -z $nginx_master && -s $tmp/nginx.pid ]] && nginx_master=$(<"$tmp/nginx.pid")
  if [[ -n $nginx_master ]]; then
    kill -TERM "$nginx_master" 2>/dev/null || true
    timeout 10 tail --pid="$nginx_master" -f /dev/null || true
  fi
  for pid in "${children[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# NAME COMMAND...: starts a server that says "listening on http://127.0.0.1:PORT/"
# on stderr, pinned to the server CPUs; sets $pid and $port.
start_server() {
  local name=$1 fifo=$tmp/$1.fifo line fd
  shift
  mkfifo "$fifo"
  taskset -c "$server_cpus" "$@" >"$tmp/$name.out" 2>"$fifo" &
  pid=$!
  children+=("$pid")
  exec {fd}<"$fifo"
  port=""
  while IFS= read -r -t 30 line <&"$fd"; do
    echo "$line" >>"$tmp/$name.err"
    if [[ $line =~ ^listening\ on\ http://127\.0\.0\.1:([0-9]+)/$ ]]; then
      port=${BASH_REMATCH[1]}
      break
    fi
  done
  # The rest of what it says is kept, so it never blocks on a full pipe.
  cat <&"$fd" >>"$tmp/$name.err" &
  children+=("$!")
  exec {fd}<&-
  [[ -n $port ]] || fail "$name did not start: $(cat "$tmp/$name.err" 2>/dev/null)"
}

# nginx on a free port below the ephemeral range, pinned to the server CPUs. Its
# socket is bound when the command returns; its master writes the pid file after
# that, but before it starts the workers, so once a worker has answered the pid
# file is there. Sets $nginx_port.
start_nginx() {
  local attempt
  mkdir -p "$tmp/www"
  cp "$tmp/page.html" "$tmp/www/example1"
  # Its workers may run as another user.
  chmod go+rx "$tmp" "$tmp/www"
  chmod go+r "$tmp/www/example1"
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    nginx_port=$((20000 + RANDOM % 12000))
    cat >"$tmp/nginx.conf" <<EOF
worker_processes ${#server_list[@]};
pid $tmp/nginx.pid;
error_log $tmp/nginx.log;
events {
  worker_connections 4096;
}
http {
  access_log off;
  server_tokens off;
  etag off;
  # A page this small goes out sooner read and written with its head than sent
  # by sendfile after it.
  sendfile off;
  tcp_nodelay on;
  keepalive_requests 1000000000;
  keepalive_timeout 300s;
  open_file_cache max=16 inactive=600s;
  open_file_cache_valid 600s;
  open_file_cache_min_uses 1;
  default_type text/html;
  client_body_temp_path $tmp/nginx-body;
  proxy_temp_path $tmp/nginx-proxy;
  fastcgi_temp_path $tmp/nginx-fastcgi;
  uwsgi_temp_path $tmp/nginx-uwsgi;
  scgi_temp_path $tmp/nginx-scgi;
  server {
    listen 127.0.0.1:$nginx_port reuseport backlog=4096;
    root $tmp/www;
  }
}
EOF
    taskset -c "$server_cpus" nginx -e "$tmp/nginx.log" -p "$tmp" -c "$tmp/nginx.conf" 2>>"$tmp/nginx.log" && return
    grep -q "Address already in use" "$tmp/nginx.log" || break
  done
  fail "nginx did not start: $(cat "$tmp/nginx.log")"
}

# Once a worker has answered: sets $nginx_master and $nginx_all, the master and
# its workers.
find_nginx() {
  local workers
  nginx_master=$(<"$tmp/nginx.pid")
  read -r -a workers <<<"$(cat /proc/"$nginx_master"/task/*/children)"
  [[ ${#workers[@]} -eq ${#server_list[@]} ]] || fail "nginx runs ${#workers[@]} workers, not ${#server_list[@]}"
  nginx_all=("$nginx_master" "${workers[@]}")
}

# ---- the pages ---------------------------------------------------------------

# HOST ARGUMENTS_LINE
reqecho_page() {
  printf '%s' "<HTML><HEAD><TITLE>KORRIN CGI example1</TITLE></HEAD><BODY BGCOLOR=\"#A0A0A0\"><IMG SRC=\"halden.gif\" ALIGN=\"RIGHT\" ALT=\"HALDEN\"><BR><BR><CENTER><H1>KORRIN CGI example1</H1><HR size=0></CENTER><FONT FACE=\"Courier\" SIZE=+2><BR>Browser request: <BR></FONT><FONT FACE=\"Courier\" SIZE=+1><BR>Method     : 01<BR><BR>Url        :   /example1<BR><BR>Host       :   $1<BR><BR>Remote IP  :   127.0.0.1<BR>$2</FONT><HR size=0><p align=center><SMALL><EM>Copyright (c) 2026 Korrin. All rights reserved.</EM></BODY></HTML>"
}

pinstate_page() {
  printf '%s' "<HTML><HEAD><TITLE>KORRIN CGI EVK7</TITLE></HEAD><BODY BGCOLOR=\"#A0A0A0\"><BR><H1>KORRIN CGI EVK7</H1><FONT SIZE=+2><BR>IO=0x0000<BR><BR>I0=0<BR>I1=0<BR>I2=0<BR>I3=0<BR>I4=0<BR>I5=0<BR>I6=0<BR></FONT><HR size=0><p align=center><SMALL><EM>Copyright (c) 2026 Korrin. All rights reserved.</EM></BODY></HTML>"
}

reqecho_query="bench=1"

# NAME URL EXPECTED_FILE: a 200 with exactly the expected bytes. The server
# listens before its programs have installed their entries: until they have,
# their pages are not found.
check_page() {
  local status deadline=$((SECONDS + 20))
  while true; do
    status=$(curl -s --max-time 10 -o "$tmp/answer" -w '%{http_code}' "$2") || fail "$1 does not answer $2"
    [[ $status == 404 && $SECONDS -lt $deadline ]] || break
  done
  [[ $status == 200 ]] || fail "$1 answers $2 with $status"
  cmp -s "$tmp/answer" "$3" ||
    fail "$1 answers $2 with other bytes:"$'\n'"  got  $(cat "$tmp/answer")"$'\n'"  want $(cat "$3")"
}

# ---- one wrk run --------------------------------------------------------------

cat >"$tmp/report.lua" <<'EOF'
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("wrk-result %d %d %d %d %d %.0f %.0f\n", summary.requests, summary.duration,
    e.connect + e.read + e.write, e.status, e.timeout, latency:percentile(50), latency:percentile(99)))
end
EOF

# PIDS...: user and system clock ticks of these processes, all their threads.
cpu_ticks() {
  local pid total=0 ticks
  for pid; do
    ticks=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat")
    total=$((total + ticks))
  done
  echo "$total"
}

# CONNECTIONS CPUS URL: one wrk run; prints its wrk-result line.
wrk_run() {
  local cpus=$2 count threads
  read -r -a count <<<"$(expand_cpus "$cpus")"
  threads=$((${#count[@]} < $1 ? ${#count[@]} : $1))
  taskset -c "$cpus" wrk -t"$threads" -c"$1" -d"${seconds}s" -s "$tmp/report.lua" "$3" | grep '^wrk-result ' ||
    fail "wrk gave no result for $3"
}

# ROUND NAME CONNECTIONS URL PIDS...: one wrk run, the server's CPU taken from
# PIDS; keeps "round name connections req/s p50 p99 CPU-us-per-request errors
# not-2xx timeouts requests" in $tmp/runs and says it.
measure() {
  local round=$1 name=$2 connections=$3 url=$4 before after result
  shift 4
  before=$(cpu_ticks "$@")
  result=$(wrk_run "$connections" "$client_cpus" "$url")
  after=$(cpu_ticks "$@")
  echo "$result" | awk -v round="$round" -v name="$name" -v c="$connections" -v cpu=$((after - before)) \
    -v hz="$clock_ticks" '{
      rps = $3 > 0 ? $2 / ($3 / 1e6) : 0
      cpu_us = $2 > 0 ? cpu * 1e6 / hz / $2 : 0
      printf "%d %s %d %.0f %s %s %.1f %d %d %d %d\n", round, name, c, rps, $7, $8, cpu_us, $4, $5, $6, $2
    }' >>"$tmp/runs"
  tail -n 1 "$tmp/runs" | awk '{
    printf "  round %d  %-8s %4d conns  %8d req/s  p50 %6d us  p99 %6d us  CPU %5.1f us/req%s\n",
      $1, $2, $3, $4, $5, $6, $7, ($8 + $9 + $10 > 0 ? "  errors " $8 " status " $9 " timeouts " $10 : "")
  }'
}

# ---- the servers, and the bytes each answers -----------------------------------

echo "HTTP throughput: reqecho's page; servers on CPUs $server_cpus, wrk on CPUs $client_cpus;" \
  "$rounds round(s) of $seconds s; machine: $(nproc) CPUs"

start_server qx9 "$qx9" boot --listen 127.0.0.1:0 --board off --tick 60s reqecho
qx9_pid=$pid
qx9_url="http://127.0.0.1:$port/example1?$reqecho_query"
reqecho_page "127.0.0.1:$port" "<BR>Arguments:  $reqecho_query<BR>" >"$tmp/page.html"
check_page qx9 "$qx9_url" "$tmp/page.html"
echo "the page: $(wc -c <"$tmp/page.html") bytes"

start_server bare "$bare" "$tmp/page.html"
bare_pid=$pid
bare_url="http://127.0.0.1:$port/example1?$reqecho_query"
check_page "bare h2o" "$bare_url" "$tmp/page.html"

start_nginx
nginx_url="http://127.0.0.1:$nginx_port/example1?$reqecho_query"
check_page nginx "$nginx_url" "$tmp/page.html"
find_nginx

start_server nine "$qx9" boot --listen 127.0.0.1:0 --board off --tick 60s
nine_pid=$pid
nine_reqecho="http://127.0.0.1:$port/example1?$reqecho_query"
nine_pinstate="http://127.0.0.1:$port/evk7"
reqecho_page "127.0.0.1:$port" "<BR>Arguments:  $reqecho_query<BR>" >"$tmp/nine_reqecho.html"
pinstate_page >"$tmp/nine_pinstate.html"
check_page "qx9 with nine programs" "$nine_reqecho" "$tmp/nine_reqecho.html"
check_page "qx9 with nine programs" "$nine_pinstate" "$tmp/nine_pinstate.html"

# ---- (a), (b), (c) --------------------------------------------------------------

contenders=(qx9 h2o nginx)
declare -A url=([qx9]=$qx9_url [h2o]=$bare_url [nginx]=$nginx_url)
declare -A pids=([qx9]=$qx9_pid [h2o]=$bare_pid [nginx]="${nginx_all[*]}")

: >"$tmp/runs"
if ! $short; then
  for name in "${contenders[@]}"; do wrk_run 64 "$client_cpus" "${url[$name]}" >/dev/null; done
fi
for ((round = 1; round <= rounds; ++round)); do
  for connections in 1 64 256; do
    for name in "${contenders[@]}"; do
      measure "$round" "$name" "$connections" "${url[$name]}" ${pids[$name]}
    done
  done
done

# ---- nine programs: reqecho and pinstate alone, then together -------------------

# ROUND PART CPU_TICKS WRK_RESULT_FILES...: a line of $tmp/nine, "round part req/s
# CPU-us-per-request failures", all the files' requests together.
nine_line() {
  local round=$1 part=$2 ticks=$3
  shift 3
  cat "$@" | awk -v round="$round" -v part="$part" -v cpu="$ticks" -v hz="$clock_ticks" '{
      requests += $2; rps += ($3 > 0 ? $2 / ($3 / 1e6) : 0); bad += $4 + $5 + $6 + ($2 == 0)
    } END { printf "%d %s %.0f %.1f %d\n", round, part, rps, (requests > 0 ? cpu * 1e6 / hz / requests : 0), bad }'
}

# Together: half the connections on each, a wrk on each client CPU.
first_cpu=${client_list[0]}
second_cpu=${client_list[${#client_list[@]} - 1]}
: >"$tmp/nine"
for ((round = 1; round <= rounds; ++round)); do
  for part in reqecho pinstate; do
    [[ $part == reqecho ]] && target=$nine_reqecho || target=$nine_pinstate
    before=$(cpu_ticks "$nine_pid")
    wrk_run 64 "$client_cpus" "$target" >"$tmp/alone"
    after=$(cpu_ticks "$nine_pid")
    nine_line "$round" "$part" $((after - before)) "$tmp/alone" >>"$tmp/nine"
  done
  before=$(cpu_ticks "$nine_pid")
  wrk_run 32 "$first_cpu" "$nine_reqecho" >"$tmp/together_reqecho" &
  first=$!
  wrk_run 32 "$second_cpu" "$nine_pinstate" >"$tmp/together_pinstate" &
  second=$!
  wait "$first" || fail "wrk on reqecho together with pinstate"
  wait "$second" || fail "wrk on pinstate together with reqecho"
  after=$(cpu_ticks "$nine_pid")
  nine_line "$round" together $((after - before)) "$tmp/together_reqecho" "$tmp/together_pinstate" >>"$tmp/nine"
done
awk '{ printf "  round %d  nine programs, %-8s %8d req/s  CPU %5.1f us/req%s\n", $1, $2, $3, $4,
         ($5 > 0 ? "  errors or nothing answered" : "") }' "$tmp/nine"

# ---- the table -----------------------------------------------------------------

awk -v short="$short" -f - "$tmp/runs" "$tmp/nine" <<'EOF'
function median(list,    n, values, i, j, t) {
  n = split(list, values, " ")
  for (i = 2; i <= n; ++i)
    for (j = i; j > 1 && values[j - 1] + 0 > values[j] + 0; --j) { t = values[j]; values[j] = values[j - 1]; values[j - 1] = t }
  return n % 2 ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2
}
function target(what, figures, ok) {
  printf "  %-42s %-22s %s\n", what, figures, short == "true" ? "(not judged)" : ok ? "met" : "MISSED"
}
FILENAME ~ /runs$/ {
  key = $2 " " $3
  rps[key] = rps[key] " " $4; p50[key] = p50[key] " " $5; p99[key] = p99[key] " " $6; cpu[key] = cpu[key] " " $7
  if ($8 + $9 + $10 > 0 || $11 == 0)
    broken = broken sprintf("  round %d, %s at %d connections: %d errors, %d not 2xx, %d timeouts, %d requests\n",
                            $1, $2, $3, $8, $9, $10, $11)
  run[++runs] = key " " $4 " " $1
  next
}
{
  nine[$2] = nine[$2] " " $3; nine_cpu[$2] = nine_cpu[$2] " " $4
  if ($5 > 0) broken = broken sprintf("  round %d, nine programs, %s: errors, or nothing answered\n", $1, $2)
  run[++runs] = "nine-" $2 " 64 " $3 " " $1
}
END {
  split("qx9 h2o nginx", names, " ")
  split("1 64 256", conns, " ")
  split("reqecho pinstate together", parts, " ")
  printf "\nmedians               req/s     p50 us     p99 us   CPU us/req\n"
  for (c = 1; c <= 3; ++c)
    for (n = 1; n <= 3; ++n) {
      key = names[n] " " conns[c]
      m[key] = median(rps[key])
      printf "  %-5s %4d conns %10d %10d %10d %12.1f\n", names[n], conns[c], m[key], median(p50[key]), median(p99[key]), median(cpu[key])
    }
  printf "\nnine programs booted, 64 connections in all\n"
  for (i = 1; i <= 3; ++i) {
    m["nine-" parts[i] " 64"] = median(nine[parts[i]])
    printf "  %-8s %-8s %10d req/s %12.1f CPU us/req\n", parts[i], (i < 3 ? "alone" : ""), m["nine-" parts[i] " 64"], median(nine_cpu[parts[i]])
  }
  for (i = 1; i <= runs; ++i) {
    split(run[i], r, " ")
    if (r[3] * 10 < m[r[1] " " r[2]]) broken = broken sprintf("  round %d, %s at %d connections: %d req/s, a stall\n", r[4], r[1], r[2], r[3])
  }
  # Also as the CPU a request costs: what the rates would say if the server
  # alone, and not the client or the machine's other work, set them.
  printf "\nratios of the medians    req/s: a/b    a/c     CPU us/req: b/a    c/a\n"
  for (c = 1; c <= 3; ++c) {
    a = m["qx9 " conns[c]]; b = m["h2o " conns[c]]; cc = m["nginx " conns[c]]
    ab[c] = b > 0 ? a / b : 0; ac[c] = cc > 0 ? a / cc : 0
    cpu_a = median(cpu["qx9 " conns[c]]); cpu_b = median(cpu["h2o " conns[c]]); cpu_c = median(cpu["nginx " conns[c]])
    cpu_ab[c] = cpu_b > 0 ? cpu_a / cpu_b : 0
    printf "  %4d connections         %6.2f %6.2f               %6.2f %6.2f\n", conns[c], ab[c], ac[c],
           (cpu_a > 0 ? cpu_b / cpu_a : 0), (cpu_a > 0 ? cpu_c / cpu_a : 0)
  }
  alone = (m["nine-reqecho 64"] + m["nine-pinstate 64"]) / 2
  together = alone > 0 ? m["nine-together 64"] / alone : 0
  p99_qx9 = median(p99["qx9 64"]); p99_nginx = median(p99["nginx 64"])
  printf "\ntargets\n"
  target("a/c >= 1.0 at 64 and 256 connections", sprintf("%.2f %.2f", ac[2], ac[3]), ac[2] >= 1.0 && ac[3] >= 1.0)
  target("a/b >= 0.9 at 1, 64 and 256 connections", sprintf("%.2f %.2f %.2f", ab[1], ab[2], ab[3]),
         ab[1] >= 0.9 && ab[2] >= 0.9 && ab[3] >= 0.9)
  target("CPU a/b <= 1.05 at 64 and 256 connections", sprintf("%.2f %.2f", cpu_ab[2], cpu_ab[3]),
         cpu_ab[2] <= 1.05 && cpu_ab[3] <= 1.05)
  target("p99 at 64 connections, qx9 <= nginx", sprintf("%d us, %d us", p99_qx9, p99_nginx), p99_qx9 <= p99_nginx)
  target("nine programs: together >= 0.95x alone", sprintf("%.2fx", together), together >= 0.95)
  printf "  %-42s %-22s %s\n", "no stall, no error", "", broken == "" ? "met" : "MISSED"
  if (broken != "") { printf "%s", broken; exit 1 }
}
EOF
