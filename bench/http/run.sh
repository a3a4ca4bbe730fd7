#!/usr/bin/env bash
# Requests per second and latency of GET /api/status and of a small static
# file, 16 concurrent connections for 10 s each, against the service and,
# in the same run, against Python's ThreadingHTTPServer serving the same
# folder (where /api/status is a plain file with the same answer).
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/setup.sh --test
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target kelvo >/dev/null

work=$(mktemp -d)
trap 'kill $service_pid $python_pid 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/www/api" "$work/home"
head -c 2048 /dev/urandom | base64 > "$work/www/small.js"
printf '%s' '{"asr_available": true, "model": "云端识别", "model_cached": false, "local_only": false}' > "$work/www/api/status"

HOME="$work/home" XDG_CONFIG_HOME="$work/home" KELVO_ASSET_ROOT="$work/www" KELVO_PORT=0 \
  build/release/bin/kelvo > "$work/ready" &
service_pid=$!
for _ in $(seq 100); do grep -q KELVO_READY "$work/ready" 2>/dev/null && break; sleep 0.05; done
service_port=$(awk '{print $2}' "$work/ready")

python_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$python_port" --bind 127.0.0.1 --directory "$work/www" >/dev/null 2>&1 &
python_pid=$!
sleep 1

measure() {  # url -> "requests/s latency"
  wrk -t2 -c16 -d10s "$1" | awk '/Requests\/sec/ {rps=$2} /Latency/ {lat=$2} END {print rps, lat}'
}

printf '%-22s %14s %10s %14s %10s %8s\n' request "kelvo req/s" latency "python req/s" latency ratio
for path in /api/status /small.js; do
  read -r k_rps k_lat < <(measure "http://127.0.0.1:$service_port$path")
  read -r p_rps p_lat < <(measure "http://127.0.0.1:$python_port$path")
  ratio=$(awk -v a="$k_rps" -v b="$p_rps" 'BEGIN {printf "%.1f", a / b}')
  printf '%-22s %14s %10s %14s %10s %8s\n' "GET $path" "$k_rps" "$k_lat" "$p_rps" "$p_lat" "${ratio}x"
done
