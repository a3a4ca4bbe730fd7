"""A folder import of songs that each have an LRC file beside them, with and
without taking the LRC files as lyrics (driven by lrc_import.sh).

    lrc_import.py <kelvo binary> <songs>

The data: copies of one real 3-second MP3, 200 to a folder, each beside an
LRC file of 40 timed lines (half of them GB18030, half UTF-8 after its
mark), and a second tree of the same songs without LRC files (the page asks
for importLrc by default). Each run starts a service on an empty data
folder and imports a tree once: the first tree plainly and with importLrc,
the second with importLrc, in turn. For each kind: the request's time, the bytes the service wrote during it
(/proc/<pid>/io), and the library-file and cache-record writes counted by
inotify. The songs' audio scans start with their hand saves and go on in
the background; the first of their own library writes may fall inside the
request.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

from data_writes import Writes

BINARY, SONGS = sys.argv[1], min(int(sys.argv[2]), 5000)  # a folder import lists 5,000 songs at most
RUNS = 3
SONGS_PER_FOLDER = 200
LINES = 40
DATA_DIR = os.path.join("config", "KelvoLyrics")
HANZI = "夜色温柔城市灯火闪烁我们在舞池中央旋转心跳随着节拍加速不要停下今晚属于你我他"


def lrc_text(song):
    rows = ["[ti:歌 %d]" % song, "[ar:歌手]"]
    for line in range(LINES):
        at = 5.0 + line * 4.5
        start = (song + line) % len(HANZI)
        rows.append("[%02d:%05.2f]%s" % (at // 60, at % 60, (HANZI * 2)[start:start + 8 + line % 5]))
    rows.append("[%02d:%05.2f]" % ((5.0 + LINES * 4.5) // 60, (5.0 + LINES * 4.5) % 60))
    return "\r\n".join(rows)


def make_tree(work, name, with_lrc):
    one = os.path.join(work, "one.mp3")
    if not os.path.exists(one):
        subprocess.run(["ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
                        "-ac", "1", "-ar", "22050", "-c:a", "libmp3lame", "-b:a", "32k", one], check=True)
    music = os.path.join(work, name)
    for song in range(SONGS):
        folder = os.path.join(music, "%03d" % (song // SONGS_PER_FOLDER))
        os.makedirs(folder, exist_ok=True)
        stem = os.path.join(folder, "song-%05d" % song)
        shutil.copyfile(one, stem + ".mp3")
        if not with_lrc:
            continue
        text = lrc_text(song)
        data = text.encode("gb18030") if song % 2 else b"\xef\xbb\xbf" + text.encode()
        with open(stem + ".lrc", "wb") as handle:
            handle.write(data)
    return music


def write_bytes(pid):
    with open(f"/proc/{pid}/io") as io:
        for line in io:
            if line.startswith("write_bytes:"):
                return int(line.split()[1])
    return 0


def one_import(work, music, import_lrc, imported):
    home = tempfile.mkdtemp(prefix="home-", dir=work)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"), KELVO_PORT="0")
    process = subprocess.Popen([BINARY], stdout=subprocess.PIPE, env=env)
    try:
        port = int(process.stdout.readline().split()[1])
        writes = Writes(os.path.join(home, DATA_DIR))
        body = {"folder": music, "recursive": True}
        if import_lrc:
            body["importLrc"] = True
        before_bytes, (before_library, before_records, _) = write_bytes(process.pid), writes.counts(settle=False)
        began = time.perf_counter()
        request = urllib.request.Request(f"http://127.0.0.1:{port}/api/library/add-folder",
                                         data=json.dumps(body).encode(), method="POST")
        with urllib.request.urlopen(request, timeout=1200) as answer:
            result = json.loads(answer.read())
        seconds = time.perf_counter() - began
        written = write_bytes(process.pid) - before_bytes
        library, records, _ = writes.counts()
        writes.close()
        if len(result["added"]) != SONGS or result["errors"] or result.get("lrcImported", imported) != imported:
            raise SystemExit("lrc_import: unexpected answer: %s" % json.dumps(result)[:400])
        return {"seconds": seconds, "bytes": written, "library": library - before_library,
                "records": records - before_records}
    finally:
        process.kill()
        process.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    work = tempfile.mkdtemp(prefix="kelvo-bench-lrc-")
    try:
        music, bare = make_tree(work, "music", True), make_tree(work, "bare", False)
        kinds = (("plain", music, False, SONGS), ("with importLrc", music, True, SONGS),
                 ("importLrc, no LRC files", bare, True, 0))
        runs = {label: [] for label, _, _, _ in kinds}
        for run in range(RUNS):
            for label, tree, import_lrc, imported in kinds:
                runs[label].append(one_import(work, tree, import_lrc, imported))
        print(f"lrc_import: {SONGS} songs, each with an LRC file of {LINES} lines; median of {RUNS} runs")
        print(f"{'import':<25}{'seconds':>9}{'ms/song':>9}{'MB written':>12}{'library writes':>16}{'record writes':>15}")
        for label, _, _, _ in kinds:
            figures = runs[label]
            seconds = statistics.median(f["seconds"] for f in figures)
            written = statistics.median(f["bytes"] for f in figures) / 1e6
            library = "/".join(str(f["library"]) for f in figures)
            records = "/".join(str(f["records"]) for f in figures)
            print(f"{label:<25}{seconds:>9.2f}{seconds * 1000 / SONGS:>9.2f}{written:>12.1f}{library:>16}{records:>15}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
