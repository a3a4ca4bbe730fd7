"""Library start-up and listing benchmark (driven by run.sh)."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

BINARY, SONGS = sys.argv[1], int(sys.argv[2])
RUNS = 9


def start(home):
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"), KELVO_PORT="0")
    began = time.perf_counter()
    process = subprocess.Popen([BINARY], stdout=subprocess.PIPE, env=env)
    line = process.stdout.readline().decode()
    elapsed = time.perf_counter() - began
    return process, int(line.split()[1]), elapsed


def request(port, method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method)
    with urllib.request.urlopen(req, timeout=600) as answer:
        return answer.read()


def median_start(home):
    times = []
    for _ in range(RUNS):
        process, _, elapsed = start(home)
        times.append(elapsed)
        process.kill()
        process.wait()
    return sorted(times)[len(times) // 2]


def main():
    work = tempfile.mkdtemp(prefix="kelvo-bench-")
    try:
        media = os.path.join(work, "media")
        os.makedirs(media)
        paths = []
        for i in range(SONGS):
            path = os.path.join(media, f"song-{i:05d}.mp3")
            with open(path, "wb") as handle:
                handle.write(b"ID3" + i.to_bytes(4, "big"))
            paths.append(path)
        empty_home = os.path.join(work, "empty")
        full_home = os.path.join(work, "full")
        os.makedirs(empty_home)
        os.makedirs(full_home)

        process, port, _ = start(full_home)
        ids = json.loads(request(port, "POST", "/api/library/add", {"paths": paths}))["added"]
        process.kill()
        process.wait()
        cache = os.path.join(full_home, "config", "KelvoLyrics", "song-cache-v3")
        os.makedirs(cache, exist_ok=True)
        for media_id in ids:
            record = {"complete": True, "language": "zh", "savedAt": 1.0, "result": {
                "segments": [{"text": "歌词", "start": 0.5, "end": 2.0}], "lrc": "[00:00.50]歌词\n",
                "engine": "cloud"}}
            with open(os.path.join(cache, media_id + ".json"), "w", encoding="utf-8") as handle:
                json.dump(record, handle, ensure_ascii=False, separators=(",", ":"))

        empty = median_start(empty_home)
        full = median_start(full_home)

        process, port, _ = start(full_home)
        request(port, "GET", "/api/library")
        listing = []
        for _ in range(RUNS):
            began = time.perf_counter()
            body = request(port, "GET", "/api/library")
            listing.append(time.perf_counter() - began)
        process.kill()
        process.wait()
        ready = json.loads(body)["counts"]["ready"]

        print(f"songs with cache records        {SONGS} ({ready} listed ready)")
        print(f"start-up, empty library         {empty * 1000:8.1f} ms (median of {RUNS})")
        print(f"start-up, {SONGS} songs           {full * 1000:8.1f} ms (median of {RUNS})")
        print(f"per-song start-up cost          {(full - empty) / SONGS * 1e6:8.1f} us   (target < 100 us)")
        print(f"GET /api/library, {SONGS} entries {sorted(listing)[len(listing) // 2] * 1000:8.1f} ms   (target < 50 ms)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
