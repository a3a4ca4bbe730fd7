"""Streaming a 1 GiB file: the service against nginx (sendfile on) serving
the same file, in one run.

Each round fetches the whole file and a 512 MiB range in the middle with
the same curl into /dev/null, from the service and from nginx in turn (warm
page cache for both, and one untimed fetch from each server first); the
order of the servers flips every round, so neither always runs right after
the other. Prints every round's rates, the best, the median and the spread,
the ratios service / nginx, the CPU time each server spent per GiB sent (a
steadier figure than the rate on a shared machine, where curl and the
server compete for the same cores), the TCP segments carrying data per MiB
(from the system-wide counter: loopback segments hold up to 64 KiB, so about
16 per MiB when each is full), and the service's peak resident memory
(VmHWM).

Usage: stream_nginx.py <kelvo binary> [rounds] [baseline kelvo binary]
A baseline binary (an earlier build of the service) adds its figures beside.
"""
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from bench_media import Service, make_big_file

GIB = 1 << 30
MIDDLE = (GIB // 4, GIB // 4 + GIB // 2 - 1)  # 512 MiB from the first quarter
NGINX_CONF = """worker_processes 1;
pid {work}/nginx/nginx.pid;
error_log {work}/nginx/error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path {work}/nginx/body;
  proxy_temp_path {work}/nginx/proxy;
  fastcgi_temp_path {work}/nginx/fastcgi;
  uwsgi_temp_path {work}/nginx/uwsgi;
  scgi_temp_path {work}/nginx/scgi;
  server {{
    listen 127.0.0.1:{port};
    root {work}/www;
  }}
}}
"""


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def fetch_seconds(url, byte_range=None):
    """Wall time of curl fetching `url` into /dev/null; checks the length."""
    argv = ["curl", "-s", "-o", "/dev/null", "--noproxy", "*", "-w", "%{size_download}"]
    if byte_range:
        argv += ["-H", f"Range: bytes={byte_range[0]}-{byte_range[1]}"]
    start = time.monotonic()
    run = subprocess.run(argv + [url], stdin=subprocess.DEVNULL, capture_output=True, text=True, check=True)
    elapsed = time.monotonic() - start
    expected = byte_range[1] - byte_range[0] + 1 if byte_range else GIB
    if int(run.stdout) != expected:
        raise RuntimeError(f"{url}: {run.stdout} bytes instead of {expected}")
    return elapsed


class Nginx:
    def __init__(self, work):
        self.port = free_port()
        os.makedirs(f"{work}/nginx")
        with open(f"{work}/nginx/nginx.conf", "w") as conf:
            conf.write(NGINX_CONF.format(work=work, port=self.port))
        self.process = subprocess.Popen(["nginx", "-p", f"{work}/nginx", "-c", f"{work}/nginx/nginx.conf",
                                         "-g", "daemon off;"], stdin=subprocess.DEVNULL)
        for _ in range(200):
            try:
                with socket.create_connection(("127.0.0.1", self.port)):
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("nginx did not start")

    def url(self, name):
        return f"http://127.0.0.1:{self.port}/{name}"

    def stop(self):
        self.process.terminate()
        self.process.wait()


def cpu_seconds(pid):
    """User + system time of `pid` and of its children that are still
    running (nginx's worker), all threads."""
    ticks = 0
    pids = [pid]
    while pids:
        current = pids.pop()
        with open(f"/proc/{current}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        ticks += int(fields[11]) + int(fields[12])  # utime, stime
        for task in os.listdir(f"/proc/{current}/task"):
            with open(f"/proc/{current}/task/{task}/children") as children:
                pids += [int(child) for child in children.read().split()]
    return ticks / os.sysconf("SC_CLK_TCK")


def data_segments_sent():
    """TCP segments sent with new data, by every socket of the machine."""
    with open("/proc/net/netstat") as table:
        lines = [line.split() for line in table if line.startswith("TcpExt:")]
    return int(lines[1][lines[0].index("TCPOrigDataSent")])


def rate(seconds, size):
    return size / seconds / (1 << 20)  # MiB/s


def summary(label, rates):
    best, median = max(rates), statistics.median(rates)
    print(f"  {label:28s} best {best:7.0f} MiB/s   median {median:7.0f}   spread {min(rates):.0f}-{best:.0f}   "
          f"rounds {' '.join(f'{r:.0f}' for r in rates)}")
    return best, median


def main():
    binary = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    baseline = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
    work = tempfile.mkdtemp(prefix="kelvo-stream-bench-")
    services = []
    nginx = None
    try:
        # nginx's worker may run as another user: it must reach the file.
        os.chmod(work, 0o755)
        os.makedirs(f"{work}/www")
        os.chmod(f"{work}/www", 0o755)
        big = f"{work}/www/big.mp4"
        print("making a 1 GiB file...", flush=True)
        make_big_file(big, GIB)
        os.chmod(big, 0o644)
        subprocess.run(["cat", big], stdout=subprocess.DEVNULL, check=True)  # warm the page cache

        nginx = Nginx(work)
        peers = [("nginx", nginx.url("big.mp4"), nginx)]
        for name, path in [("service", binary), ("baseline", baseline)]:
            if path:
                service = Service(path, f"{work}/home-{name}")
                services.append((name, service))
                peers.append((name, service.url(f"/api/media/{service.register(big)}"), service))
        results = {(name, kind): [] for name, _, _ in peers for kind in ("whole", "middle")}
        cpu = {name: 0.0 for name, _, _ in peers}
        segments = {name: 0 for name, _, _ in peers}
        for _, url, _ in peers:
            fetch_seconds(url)  # each server warm before the timed rounds
        for round_index in range(rounds):
            # Interleaved, so load from others hits each alike.
            for name, url, server in peers if round_index % 2 == 0 else peers[::-1]:
                before, segments_before = cpu_seconds(server.process.pid), data_segments_sent()
                results[(name, "whole")].append(rate(fetch_seconds(url), GIB))
                results[(name, "middle")].append(rate(fetch_seconds(url, MIDDLE), MIDDLE[1] - MIDDLE[0] + 1))
                cpu[name] += cpu_seconds(server.process.pid) - before
                segments[name] += data_segments_sent() - segments_before

        print(f"\nstreaming 1 GiB over loopback to curl, {rounds} rounds (MiB/s):")
        for kind, text in [("whole", "whole file"), ("middle", f"range bytes={MIDDLE[0]}-{MIDDLE[1]}")]:
            print(f"{text}:")
            figures = {name: summary(name, results[(name, kind)]) for name, _, _ in peers}
            for name in ["service", "baseline"] if baseline else ["service"]:
                best, median = figures[name]
                # Fetches of one round ran back to back: their ratio is the
                # least touched by load that comes and goes.
                paired = statistics.median(ours / theirs for ours, theirs in
                                           zip(results[(name, kind)], results[("nginx", kind)]))
                print(f"  ratio {name + ' / nginx:':22s} {best / figures['nginx'][0]:.3f} best against best, "
                      f"{median / figures['nginx'][1]:.3f} median against median, {paired:.3f} median of "
                      f"the rounds' ratios (target at least 1.0)")
        sent_gib = rounds * (GIB + MIDDLE[1] - MIDDLE[0] + 1) / GIB
        print("server CPU time (user + system) per GiB sent; TCP segments with data per MiB:")
        for name, _, _ in peers:
            print(f"  {name:28s} {cpu[name] / sent_gib * 1000:.0f} ms   {segments[name] / (sent_gib * 1024):.1f}")
        print("peak RSS (VmHWM) after all rounds:")
        for name, service in services:
            print(f"  {name:28s} {service.peak_rss_kib() / 1024:.1f} MiB")
    finally:
        for _, service in services:
            service.stop()
        if nginx:
            nginx.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
