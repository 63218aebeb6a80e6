#!/usr/bin/env bash
# The node's throughput on this machine, three figures in one run, all on loopback:
#   1. submissions: bench/load_submit against daemons it starts (fresh database each round, so
#      no pool fills), with the one-core and all-thread MAYO-3 verification rates measured in
#      the same run;
#   2. reads: wrk -t4 -c64 on GET /v1/chain/tip of a daemon started here, and on a static file of
#      the same body served by nginx started here (own config and files in a temporary
#      directory), alternating between the two.
# Builds nothing: give the build directory (default build/node, what `make build` makes, or
# build/release when only that one holds the load tools; the packages wrk, nginx-light and curl
# come with scripts/install-deps.sh).
# Everything started here is stopped on exit, also on failure.
#
#   bench/throughput.sh [BUILD_DIR]
#
# Settings (environment): ROUNDS (submission rounds, default 8), TRANSACTIONS (per round,
# default 9999), WRK_SECONDS (per wrk run, default 5), WRK_RUNS (runs against each server,
# alternating, default 2).
#
# Ends with exactly three lines:
#   submit_cpu_ratio R   accepted submissions per daemon CPU second / (one-core verify rate / 2)
#   submit_wall_ratio R  accepted submissions per second / (all threads' verify rate / 2)
#   tip_vs_nginx R       daemon GET /v1/chain/tip requests/s / nginx requests/s
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/ports.sh"  # free_port, wait_port, stop_process
if (($#)); then
  build=$1
else
  build=$root/build/node
  [[ -x $build/bench/load_submit || ! -x $root/build/release/bench/load_submit ]] || build=$root/build/release
fi
[[ -d $build ]] || { echo "throughput.sh: no build directory $build (run make build first, or give BUILD_DIR)" >&2; exit 2; }
build=$(cd "$build" && pwd)
daemon_bin=$build/daemon/vantorel_daemon
load_submit=$build/bench/load_submit
rounds=${ROUNDS:-8}
transactions=${TRANSACTIONS:-9999}
wrk_seconds=${WRK_SECONDS:-5}
wrk_runs=${WRK_RUNS:-2}

for f in "$daemon_bin" "$load_submit"; do
  [[ -x $f ]] || { echo "throughput.sh: $f missing (run make build first, or give BUILD_DIR)" >&2; exit 2; }
done
for c in wrk nginx curl; do
  command -v "$c" >/dev/null || [[ -x /usr/sbin/$c ]] || { echo "throughput.sh: $c not installed" >&2; exit 2; }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vantorel-throughput.XXXXXX")
daemon_pid=
nginx_pid=
cleanup() {
  stop_process "$daemon_pid" INT
  stop_process "$nginx_pid" QUIT
  rm -rf "$tmp"
}
trap cleanup EXIT
# A TERM sent to this script alone is acted on when the running step ends (bash waits for its
# foreground command); Ctrl-C reaches the whole process group, load_submit's daemons included.
trap 'exit 130' INT TERM

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

# 1. Submissions (load_submit starts and stops its own daemons).
echo "== submissions: $rounds rounds of $transactions"
submit_out=$tmp/submit.txt
"$load_submit" --daemon "$daemon_bin" --rounds "$rounds" --transactions "$transactions" | tee "$submit_out"
cpu_ratio=$(awk '$1 == "submit_cpu_ratio" {print $2}' "$submit_out")
wall_ratio=$(awk '$1 == "submit_wall_ratio" {print $2}' "$submit_out")
[[ -n $cpu_ratio && -n $wall_ratio ]] || { echo "throughput.sh: load_submit gave no ratios" >&2; exit 1; }

# 2. Reads: the daemon's tip and nginx serving the same body.
rpc_port=$(free_port)
p2p_port=$(free_port)
VANTOREL_LOG=error "$daemon_bin" --bind 127.0.0.1 --rpc-port "$rpc_port" --p2p-port "$p2p_port" \
  --db "$tmp/chain.mdb" >"$tmp/daemon.log" 2>&1 &
daemon_pid=$!
wait_port "$rpc_port" "$daemon_pid" || { echo "throughput.sh: daemon did not start" >&2; cat "$tmp/daemon.log" >&2; exit 1; }

# nginx started by root serves files as an unprivileged user: the served tree must be readable.
chmod 755 "$tmp"
mkdir -p "$tmp/www/v1/chain"
curl -sf "http://127.0.0.1:$rpc_port/v1/chain/tip" -o "$tmp/www/v1/chain/tip"
chmod -R a+rX "$tmp/www"
[[ -s $tmp/www/v1/chain/tip ]] || { echo "throughput.sh: no tip body" >&2; exit 1; }

nginx_port=$(free_port)
cat >"$tmp/nginx.conf" <<EOF
worker_processes auto;
daemon off;
pid $tmp/nginx.pid;
error_log $tmp/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $tmp/nginx-body;
  proxy_temp_path $tmp/nginx-proxy;
  fastcgi_temp_path $tmp/nginx-fastcgi;
  uwsgi_temp_path $tmp/nginx-uwsgi;
  scgi_temp_path $tmp/nginx-scgi;
  keepalive_requests 100000000;
  default_type application/json;
  server {
    listen 127.0.0.1:$nginx_port;
    root $tmp/www;
  }
}
EOF
"$nginx_bin" -c "$tmp/nginx.conf" -p "$tmp" -e "$tmp/nginx-error.log" >"$tmp/nginx.out" 2>&1 &
nginx_pid=$!
wait_port "$nginx_port" "$nginx_pid" || { echo "throughput.sh: nginx did not start" >&2; cat "$tmp/nginx.out" "$tmp/nginx-error.log" >&2; exit 1; }
cmp -s <(curl -sf "http://127.0.0.1:$nginx_port/v1/chain/tip") "$tmp/www/v1/chain/tip" ||
  { echo "throughput.sh: nginx serves another body" >&2; exit 1; }

# Requests per second of one wrk run; fails on a non-2xx reply or a connect, read or write error
# (timeouts, which a loaded machine can cause, are shown in wrk's output but do not fail the run).
wrk_rate() {  # url label
  local out
  out=$(wrk -t4 -c64 -d"${wrk_seconds}s" "$1")
  echo "$out" | sed "s/^/  [$2] /" >&2
  if echo "$out" | grep -q 'Non-2xx' ||
    echo "$out" | awk '$1 == "Socket" {gsub(",", ""); if ($4 + $6 + $8 > 0) bad = 1} END {exit !bad}'; then
    echo "throughput.sh: errors in the $2 run" >&2
    return 1
  fi
  echo "$out" | awk '$1 == "Requests/sec:" {print $2}'
}

echo "== GET /v1/chain/tip: daemon vs nginx, wrk -t4 -c64, $wrk_runs x ${wrk_seconds}s each"
daemon_sum=0
nginx_sum=0
for _ in $(seq "$wrk_runs"); do
  d=$(wrk_rate "http://127.0.0.1:$rpc_port/v1/chain/tip" daemon)
  n=$(wrk_rate "http://127.0.0.1:$nginx_port/v1/chain/tip" nginx)
  daemon_sum=$(awk -v a="$daemon_sum" -v b="$d" 'BEGIN {print a + b}')
  nginx_sum=$(awk -v a="$nginx_sum" -v b="$n" 'BEGIN {print a + b}')
done
echo "daemon $(awk -v s="$daemon_sum" -v n="$wrk_runs" 'BEGIN {printf "%.0f", s / n}') requests/s," \
  "nginx $(awk -v s="$nginx_sum" -v n="$wrk_runs" 'BEGIN {printf "%.0f", s / n}') requests/s"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "submit_cpu_ratio $cpu_ratio"
echo "submit_wall_ratio $wall_ratio"
awk -v d="$daemon_sum" -v n="$nginx_sum" 'BEGIN {printf "tip_vs_nginx %.3f\n", d / n}'
