#!/usr/bin/env bash
# The Linux side of the Windows HTTPS tests, as a CTest fixture: Wine shares
# the loopback network but cannot start Linux programs, so the TLS server
# runs here.
#   tls_peer.sh start DIR   a test CA, a server certificate for "localhost"
#                           signed by it, an unrelated CA, and tls_peer.py
#                           serving with that certificate; its port in DIR/port
#   tls_peer.sh stop DIR    ends the server and removes DIR
set -euo pipefail
action="$1" dir="$2"
here="$(cd "$(dirname "$0")" && pwd)"

make_ca() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 2 -subj "/CN=$2" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
}

case "$action" in
  start)
    rm -rf "$dir"
    mkdir -p "$dir"
    cd "$dir"
    {
      make_ca ca "Kelvo Windows Test CA"
      make_ca other-ca "Kelvo Unrelated CA"
      openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=localhost"
      printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >server.ext
      openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
        -extfile server.ext
    } >openssl.log 2>&1
    # Detached from CTest's pipes, or CTest would wait for the server to end.
    setsid python3 "$here/tls_peer.py" "$dir" </dev/null >server.log 2>&1 &
    echo $! >pid
    for _ in $(seq 100); do
      [ -s port ] && exit 0
      kill -0 "$(cat pid)" 2>/dev/null || break
      sleep 0.1
    done
    echo "the TLS server did not start:" >&2
    cat server.log >&2
    exit 1
    ;;
  stop)
    if [ -f "$dir/pid" ]; then kill "$(cat "$dir/pid")" 2>/dev/null || true; fi
    rm -rf "$dir"
    ;;
esac
