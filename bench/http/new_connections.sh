#!/usr/bin/env bash
# New-connection request rate of GET /api/status: the service against nginx
# serving a static file with the same answer, in one run. Every request
# opens its own connection ("Connection: close" for both; the service closes
# after each answer anyway). Prints both rates and the ratio.
#
#   bench/http/new_connections.sh [rounds] [seconds per round] [connections]
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-5}
seconds=${2:-3}
connections=${3:-16}

scripts/setup.sh --test
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target kelvo >/dev/null

work=$(mktemp -d)
service_pid=
nginx_pid=
cleanup() {
  [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# nginx's workers may run as another user: they must read the answer file.
chmod 755 "$work"
mkdir -p "$work/www/api" "$work/home" "$work/nginx"
printf '%s' '{"asr_available": true, "model": "云端识别", "model_cached": false, "local_only": false}' \
  > "$work/www/api/status"
chmod -R a+rX "$work/www"

HOME="$work/home" XDG_CONFIG_HOME="$work/home" KELVO_ASSET_ROOT="$work/www" KELVO_PORT=0 \
  build/release/bin/kelvo > "$work/ready" &
service_pid=$!
for _ in $(seq 200); do grep -q KELVO_READY "$work/ready" 2>/dev/null && break; sleep 0.05; done
service_port=$(awk '{print $2}' "$work/ready")

nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/nginx/nginx.conf" <<EOF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    location = /api/status {
      default_type "application/json; charset=utf-8";
      add_header Cache-Control no-store;
    }
  }
}
EOF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 200); do curl -sf "http://127.0.0.1:$nginx_port/api/status" >/dev/null && break; sleep 0.05; done

service_body=$(curl -sf "http://127.0.0.1:$service_port/api/status")
nginx_body=$(curl -sf "http://127.0.0.1:$nginx_port/api/status")
[[ $service_body == "$nginx_body" ]] || { echo "answers differ: $service_body / $nginx_body" >&2; exit 1; }

rate() {  # url seconds -> "requests requests-per-second"
  wrk -t2 -c"$connections" -d"${2}s" -H 'Connection: close' "$1" |
    awk '/requests in/ {n=$1} /Requests\/sec/ {r=$2} END {print n, r}'
}
cpu_ticks() {  # pids -> user + system clock ticks, all threads
  local total=0 pid
  for pid in "$@"; do total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat"))); done
  echo "$total"
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
nginx_workers=$(pgrep -P "$nginx_pid" | tr '\n' ' ')
ticks_per_second=$(getconf CLK_TCK)

# Other work on the machine changes from second to second: the two servers
# take turns in short rounds and each side reports its median round. The
# processor time per request (the servers' own, all threads or worker
# processes) depends far less on that other work than the rates do.
rate "http://127.0.0.1:$service_port/api/status" 1 >/dev/null
rate "http://127.0.0.1:$nginx_port/api/status" 1 >/dev/null
kelvo_rates=() nginx_rates=() round_ratios=()
kelvo_requests=0 nginx_requests=0 kelvo_ticks=0 nginx_ticks=0
for _ in $(seq "$rounds"); do
  before=$(cpu_ticks "$service_pid")
  read -r kn k < <(rate "http://127.0.0.1:$service_port/api/status" "$seconds")
  kelvo_ticks=$((kelvo_ticks + $(cpu_ticks "$service_pid") - before))
  # shellcheck disable=SC2086
  before=$(cpu_ticks $nginx_workers)
  read -r nn n < <(rate "http://127.0.0.1:$nginx_port/api/status" "$seconds")
  # shellcheck disable=SC2086
  nginx_ticks=$((nginx_ticks + $(cpu_ticks $nginx_workers) - before))
  kelvo_requests=$((kelvo_requests + kn)) nginx_requests=$((nginx_requests + nn))
  kelvo_rates+=("$k") nginx_rates+=("$n")
  round_ratios+=("$(awk -v a="$k" -v b="$n" 'BEGIN {printf "%.2f", a / b}')")
done
kelvo_rate=$(printf '%s\n' "${kelvo_rates[@]}" | median)
nginx_rate=$(printf '%s\n' "${nginx_rates[@]}" | median)
ratio=$(awk -v a="$kelvo_rate" -v b="$nginx_rate" 'BEGIN {printf "%.2f", a / b}')
per_request() { awk -v t="$1" -v n="$2" -v hz="$ticks_per_second" 'BEGIN {printf "%.1f", t / hz / n * 1e6}'; }
kelvo_cpu=$(per_request "$kelvo_ticks" "$kelvo_requests")
nginx_cpu=$(per_request "$nginx_ticks" "$nginx_requests")
printf 'GET /api/status, a new connection per request, %s connections, %s rounds of %s s each\n' \
  "$connections" "$rounds" "$seconds"
printf '%-8s %12s %16s   %s\n' server 'requests/s' 'cpu us/request' 'rounds (requests/s)'
printf '%-8s %12.0f %16s   %s\n' kelvo "$kelvo_rate" "$kelvo_cpu" "${kelvo_rates[*]}" \
  nginx "$nginx_rate" "$nginx_cpu" "${nginx_rates[*]}"
printf 'ratio kelvo/nginx: %s (rounds: %s); processor time per request nginx/kelvo: %s\n' "$ratio" \
  "${round_ratios[*]}" "$(awk -v a="$nginx_cpu" -v b="$kelvo_cpu" 'BEGIN {printf "%.2f", a / b}')"
