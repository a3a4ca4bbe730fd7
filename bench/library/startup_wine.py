"""Library start-up and listing benchmark under Wine beside Linux (driven by wine.sh).

    startup_wine.py KELVO SONGS [KELVO_EXE]

With KELVO_EXE the same figures follow for kelvo.exe under Wine, on the same
media files, each home a Wine prefix of its own. Wine's figures include
Wine's own start-up: a sanity check, not a Windows measurement."""
import getpass
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

BINARY, SONGS = sys.argv[1], int(sys.argv[2])
WINDOWS_BINARY = sys.argv[3] if len(sys.argv) > 3 else None
RUNS = 9


class LinuxHome:
    """The Linux service on HOME `folder`."""

    def __init__(self, folder):
        os.makedirs(folder)
        self.env = dict(os.environ, HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"), KELVO_PORT="0")
        self.command = [BINARY]
        self.data_dir = os.path.join(folder, "config", "KelvoLyrics")

    def spell(self, path):
        return path


class WineHome:
    """kelvo.exe under Wine on a prefix of its own at `folder` (Wine sets
    APPDATA to the prefix's user profile)."""

    def __init__(self, folder):
        self.env = dict(os.environ, WINEPREFIX=folder, WINEDEBUG="-all", KELVO_PORT="0")
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        self.command = ["wine", WINDOWS_BINARY]
        self.folders = {}
        self.data_dir = os.path.join(folder, "drive_c", "users", getpass.getuser(), "AppData", "Roaming",
                                     "KelvoLyrics")

    def spell(self, path):
        """The path as Windows names it; winepath once per folder."""
        folder, name = os.path.split(path)
        if folder not in self.folders:
            self.folders[folder] = subprocess.run(["winepath", "-w", folder], env=self.env, check=True,
                                                  capture_output=True, text=True).stdout.strip()
        return self.folders[folder] + "\\" + name

    def end(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, stderr=subprocess.DEVNULL)


def start(home):
    began = time.perf_counter()
    process = subprocess.Popen(home.command, stdout=subprocess.PIPE, env=home.env)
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


def measure(kind, make_home, work, paths):
    """Start-up medians (empty, full library) and the median GET /api/library."""
    empty_home = make_home(os.path.join(work, kind + "-empty"))
    full_home = make_home(os.path.join(work, kind + "-full"))
    try:
        process, port, _ = start(full_home)
        spelled = [full_home.spell(path) for path in paths] if kind == "wine" else paths
        ids = json.loads(request(port, "POST", "/api/library/add", {"paths": spelled}))["added"]
        process.kill()
        process.wait()
        cache = os.path.join(full_home.data_dir, "song-cache-v3")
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
        return ready, empty, full, sorted(listing)[len(listing) // 2]
    finally:
        for home in (empty_home, full_home):
            if hasattr(home, "end"):
                home.end()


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
        sides = [("linux", LinuxHome)]
        if WINDOWS_BINARY:
            # Wine's own temporary files go with the rest.
            os.environ["TMPDIR"] = os.path.join(work, "tmp")
            os.makedirs(os.environ["TMPDIR"])
            sides.append(("wine", WineHome))
        figures = {kind: measure(kind, make_home, work, paths) for kind, make_home in sides}

        columns = "".join(f"{kind:>12}" for kind in figures)
        print(f"{SONGS} songs with cache records     {columns}   target")
        rows = [("listed ready", lambda f: f"{f[0]:12d}", ""),
                (f"start-up, empty library (ms)", lambda f: f"{f[1] * 1000:12.1f}", ""),
                (f"start-up, {SONGS} songs (ms)", lambda f: f"{f[2] * 1000:12.1f}", ""),
                ("per-song start-up cost (us)", lambda f: f"{(f[2] - f[1]) / SONGS * 1e6:12.1f}", "< 100 us"),
                (f"GET /api/library (ms)", lambda f: f"{f[3] * 1000:12.1f}", "< 50 ms")]
        for name, cell, target in rows:
            print(f"{name:32}" + "".join(cell(f) for f in figures.values()) + f"   {target}")
        print(f"medians of {RUNS} runs; Wine's figures include Wine's own start-up (a sanity check only)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
