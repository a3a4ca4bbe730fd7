"""Library start-up, listing and memory at a given song count, beside the
floor of reading and parsing the same cache records (driven by run.sh).

    startup.py <kelvo binary> <songs> <floor binary> <gateway simulator> [baseline kelvo binary]

Every song has a cache record. With a baseline binary both services start
from the same data directory in alternation, and the run checks that both
give the same listing and library file, byte for byte. The listing is
timed right after start, while each service's audio scan runs beside it,
and again once every service is idle. Last, the service alone runs a batch
of 10 more songs for cloud recognition, held part-way by the gateway
simulator, while a poll for the listing's changes (GET /api/library?since=)
is timed beside the full listing.
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

BINARY, SONGS, FLOOR, SIM = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
BASELINE = sys.argv[5] if len(sys.argv) > 5 else None
RUNS = 9 if SONGS <= 10000 else 5
PATHS_PER_ADD = 5000
RUNNING_SONGS = 10


def start(binary, home):
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"), KELVO_PORT="0")
    began = time.perf_counter()
    process = subprocess.Popen([binary], stdout=subprocess.PIPE, env=env)
    line = process.stdout.readline().decode()
    elapsed = time.perf_counter() - began
    return process, int(line.split()[1]), elapsed


def stop(process):
    process.kill()
    process.wait()


def request(port, method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method)
    with urllib.request.urlopen(req, timeout=600) as answer:
        return answer.read()


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def median(values):
    return sorted(values)[len(values) // 2]


def digest(path):
    with open(path, "rb") as handle:
        return hashlib.sha256(handle.read()).hexdigest()


def make_library(work):
    media = os.path.join(work, "media")
    os.makedirs(media)
    paths = []
    for i in range(SONGS):
        path = os.path.join(media, f"song-{i:05d}.mp3")
        with open(path, "wb") as handle:
            handle.write(b"ID3" + i.to_bytes(4, "big"))
        paths.append(path)
    home = os.path.join(work, "full")
    os.makedirs(home)
    process, port, _ = start(BINARY, home)
    ids = []
    for first in range(0, SONGS, PATHS_PER_ADD):
        batch = paths[first:first + PATHS_PER_ADD]
        ids += json.loads(request(port, "POST", "/api/library/add", {"paths": batch}))["added"]
    stop(process)
    cache = os.path.join(home, "config", "KelvoLyrics", "song-cache-v3")
    os.makedirs(cache, exist_ok=True)
    for media_id in ids:
        record = {"complete": True, "language": "zh", "savedAt": 1.0, "result": {
            "segments": [{"text": "歌词", "start": 0.5, "end": 2.0}], "lrc": "[00:00.50]歌词\n",
            "engine": "cloud"}}
        with open(os.path.join(cache, media_id + ".json"), "w", encoding="utf-8") as handle:
            json.dump(record, handle, ensure_ascii=False, separators=(",", ":"))
    return home, cache


class Figures:
    def __init__(self, binary):
        self.binary = binary
        self.empty = []
        self.full = []
        self.listing = []
        self.listing_idle = []
        self.peak_kib = 0
        self.ready = 0
        self.listing_digest = ""
        self.file_digest = ""


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def wait_until_idle(processes, limit_seconds=300):
    """Until no service has used the processor for a second: the audio scan
    each starts after its ready line has ended."""
    deadline = time.monotonic() + limit_seconds
    last = [cpu_ticks(process.pid) for process in processes]
    while time.monotonic() < deadline:
        time.sleep(1)
        now = [cpu_ticks(process.pid) for process in processes]
        if now == last:
            return
        last = now


def list_in_turn(running, into):
    for _ in range(RUNS):
        for figures, _, port in running:
            began = time.perf_counter()
            body = request(port, "GET", "/api/library")
            getattr(figures, into).append(time.perf_counter() - began)
            figures.ready = json.loads(body)["counts"]["ready"]
            figures.listing_digest = hashlib.sha256(body).hexdigest()


def measure_listings(candidates, home, library_file):
    """Lists from every candidate's service in turn, so that the machine's
    load falls on all of them alike: first right after their start, while
    their audio scans compete for the processor, then once they are idle.
    The library file is read after each service's own start."""
    running = []
    for figures in candidates:
        process, port, _ = start(figures.binary, home)
        figures.file_digest = digest(library_file)
        request(port, "GET", "/api/library")
        running.append((figures, process, port))
    list_in_turn(running, "listing")
    wait_until_idle([process for _, process, _ in running])
    list_in_turn(running, "listing_idle")
    for figures, process, _ in running:
        figures.peak_kib = peak_memory_kib(process.pid)
        stop(process)


class Gateway:
    """The gateway simulator, keeping every task running: a job holds at its
    first chunk."""

    def __init__(self):
        self.process = subprocess.Popen([SIM, "--port", "0"], stdout=subprocess.PIPE)
        self.port = int(self.process.stdout.readline().split()[1])
        request(self.port, "POST", "/_sim/script", {"statuses": ["running"]})

    def cloud(self):
        return {"model": "lyrics-service", "serviceUrl": f"http://127.0.0.1:{self.port}",
                "key": "startup_benchmark_key_0123456789", "region": "beijing", "customerId": 1001}

    def stop(self):
        stop(self.process)


def timed_get(port, path):
    began = time.perf_counter()
    body = request(port, "GET", path)
    return time.perf_counter() - began, body


def measure_since_polls(work, home):
    """(full listing, poll carrying the running songs, poll of nothing
    changed): each as (median seconds, answer bytes), and how many entries
    the poll carried."""
    media = os.path.join(work, "running")
    os.makedirs(media)
    paths = []
    for i in range(RUNNING_SONGS):
        paths.append(os.path.join(media, f"running-{i}.wav"))
        # Long enough for two chunks: the job holds in the first.
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "anullsrc=r=1000:cl=mono", "-t", "1250",
                        paths[-1]], check=True)
    gateway = Gateway()
    process, port, _ = start(BINARY, home)
    try:
        before = json.loads(request(port, "GET", "/api/library?since="))["revision"]
        ids = json.loads(request(port, "POST", "/api/library/add", {"paths": paths}))["added"]
        request(port, "POST", "/api/library/start", {"ids": ids, "engine": "cloud", "cloud": gateway.cloud()})
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if json.loads(request(port, "GET", "/api/library?since=" + before))["active"]:
                break
            time.sleep(0.1)
        full, changes, unchanged = [], [], []
        for _ in range(RUNS):
            full.append(timed_get(port, "/api/library"))
            changes.append(timed_get(port, "/api/library?since=" + before))
            latest = json.loads(changes[-1][1])["revision"]
            unchanged.append(timed_get(port, "/api/library?since=" + latest))
        carried = len(json.loads(changes[-1][1])["entries"])
    finally:
        stop(process)
        gateway.stop()

    def figures(polls):
        return median([seconds for seconds, _ in polls]), len(polls[-1][1])

    return figures(full), figures(changes), figures(unchanged), carried


def main():
    work = tempfile.mkdtemp(prefix="kelvo-bench-")
    try:
        empty_home = os.path.join(work, "empty")
        os.makedirs(empty_home)
        home, cache = make_library(work)
        library_file = os.path.join(home, "config", "KelvoLyrics", "song-library-v1.json")
        floor_text = subprocess.run([FLOOR, cache, str(RUNS)], capture_output=True, text=True, check=True).stdout
        floor_ms, floor_records = float(floor_text.split()[0]), int(floor_text.split()[1])

        candidates = [Figures(BINARY)] + ([Figures(BASELINE)] if BASELINE else [])
        for _ in range(RUNS):
            for figures in candidates:
                process, _, elapsed = start(figures.binary, empty_home)
                stop(process)
                figures.empty.append(elapsed)
                process, _, elapsed = start(figures.binary, home)
                stop(process)
                figures.full.append(elapsed)
        measure_listings(candidates, home, library_file)
        full, changes, unchanged, carried = measure_since_polls(work, home)

        names = ["service"] + (["baseline"] if BASELINE else [])
        print(f"{SONGS} songs with cache records, medians of {RUNS}")
        print(f"{'':34}" + "".join(f"{name:>12}" for name in names) + f"{'floor':>12}")

        def row(label, values, floor=""):
            print(f"{label:34}" + "".join(f"{value:>12}" for value in values) + f"{floor:>12}")

        row("start-up, empty library (ms)", [f"{median(f.empty) * 1e3:.1f}" for f in candidates])
        row(f"start-up, {SONGS} songs (ms)", [f"{median(f.full) * 1e3:.1f}" for f in candidates], f"{floor_ms:.1f}")
        row("per song (us)", [f"{(median(f.full) - median(f.empty)) / SONGS * 1e6:.1f}" for f in candidates],
            f"{floor_ms / max(floor_records, 1) * 1e3:.1f}")
        row("start-up / floor", [f"{median(f.full) * 1e3 / floor_ms:.2f}" for f in candidates])
        row("GET /api/library, scanning (ms)", [f"{median(f.listing) * 1e3:.1f}" for f in candidates])
        row("GET /api/library, idle (ms)", [f"{median(f.listing_idle) * 1e3:.1f}" for f in candidates])
        row("peak memory, VmHWM (MiB)", [f"{f.peak_kib / 1024:.1f}" for f in candidates])
        row("entries listed ready", [str(f.ready) for f in candidates], str(floor_records))
        print(f"while {RUNNING_SONGS} more songs run (service only), medians of {RUNS}: time (ms), answer bytes")
        for label, (seconds, size) in [("GET /api/library", full), (f"since, {carried} entries changed", changes),
                                       ("since, nothing changed", unchanged)]:
            print(f"  {label:32}{seconds * 1e3:>12.2f}{size:>12}")
        print("floor: one thread opening, reading and parsing every cache record once")
        print("targets at 50,000: start-up < 1500 ms and <= 2x floor, listing < 60 ms, peak < 150 MiB")
        if BASELINE:
            same_listing = candidates[0].listing_digest == candidates[1].listing_digest
            same_file = candidates[0].file_digest == candidates[1].file_digest
            print(f"same listing bytes as baseline: {'yes' if same_listing else 'NO'}; "
                  f"same library file: {'yes' if same_file else 'NO'}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
