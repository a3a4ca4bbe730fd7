"""A DJ's day with a real library, beside a baseline binary (driven by day.sh).

    day.py <kelvo binary> <gateway simulator> <work folder> <songs> [baseline kelvo binary]

The data: every song a real 3-second MP3 with its own ID3v2 title, 200 to a
folder; nine in ten with a cache record as cloud recognition leaves it (40
lines with timed words, about 18 KB), the rest without lyrics; a second
tree of songs for a folder import. The library is registered once, by the
first binary, and each binary then starts from its own copy of that data
folder, so both begin from the same bytes.

The day, against one service process per binary: start-up and the first
listing, the first minute, the background audio scans to their end, an idle
minute, a folder import, a batch start for cloud recognition (against the
gateway simulator) with listings while it runs, a hand save, a removal and a
restart after a kill. Bytes written come from /proc/<pid>/io, processor time
from /proc/<pid>/stat, library and cache-record writes from inotify events
on the data folder (the final rename of each atomic write).

Counts scale with the songs (at 10,000: import 5,000, batch 1,000, removal
1,000); DAY_IMPORT, DAY_BATCH and DAY_REMOVE override them. DAY_IDLE_SECONDS
(default 60) is the idle wait, DAY_WINDOW_SECONDS (default 60) the window
after start-up, DAY_REQUEST_TIMEOUT (default 600) the longest any request
may take before it is reported as timed out, DAY_IDLE_LIMIT (default 1800)
the longest wait for the service to go idle. DAY_FLOOR_BINARY (set by
day.sh) names bench_library_record_floor, which times reading and parsing
the library file alone: the floor the ready line is measured against.
"""
import functools
import hashlib
import http.client
import json
import os
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import threading
import time

from data_writes import CACHE_DIR, LIBRARY_FILE, Writes

BINARY, SIM, WORK, SONGS = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
BASELINE = sys.argv[5] if len(sys.argv) > 5 else None
FLOOR_BINARY = os.environ.get("DAY_FLOOR_BINARY")  # bench_library_record_floor, when given

IMPORT = min(int(os.environ.get("DAY_IMPORT", SONGS // 2)), 5000)  # a folder import lists 5,000 songs at most
BATCH = int(os.environ.get("DAY_BATCH", SONGS // 10))
REMOVE = int(os.environ.get("DAY_REMOVE", SONGS // 10))
IDLE_SECONDS = float(os.environ.get("DAY_IDLE_SECONDS", 60))
WINDOW_SECONDS = float(os.environ.get("DAY_WINDOW_SECONDS", 60))
REQUEST_TIMEOUT = float(os.environ.get("DAY_REQUEST_TIMEOUT", 600))
# No processor time or bytes written for this long counts as idle: longer
# than the 10 s over which the service gathers background changes, whose
# last write may follow the end of the work by up to that much.
QUIET_SECONDS = 12.0
IDLE_LIMIT = float(os.environ.get("DAY_IDLE_LIMIT", 1800))  # a wait for idleness ends here, reported "not idle"

SONGS_PER_FOLDER = 200
PATHS_PER_ADD = 5000
LINES_PER_RECORD = 40
LYRIC_TEXTS = 997  # different lyrics; song n has text n mod this
DATA_DIR = os.path.join("config", "KelvoLyrics")
CLOUD_KEY = "day_benchmark_key_0123456789"
TICKS = os.sysconf("SC_CLK_TCK")

# Text of the lyric lines, cut into words of one or two characters.
HANZI = ("夜色温柔城市灯火闪烁我们在舞池中央旋转心跳随着节拍加速不要停下今晚属于你我他"
         "霓虹照亮每一张笑脸音乐响起世界只剩下这一刻的自由与梦想星光洒落在街角的尽头")


# ---------------------------------------------------------------- data

def syncsafe(size):
    return bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])


def text_frame(frame_id, text):
    # ID3v2.3 knows UTF-16 with a byte order mark as its only Unicode form.
    body = b"\x01" + b"\xff\xfe" + text.encode("utf-16-le") + b"\x00\x00"
    return frame_id.encode("ascii") + struct.pack(">I", len(body)) + b"\x00\x00" + body


def id3_tag(title, artist):
    frames = text_frame("TIT2", title) + text_frame("TPE1", artist)
    return b"ID3\x03\x00\x00" + syncsafe(len(frames)) + frames


def mpeg_frames(work):
    """The MPEG frames of one 3-second sine MP3, without any tag of ffmpeg's."""
    path = os.path.join(work, "template.mp3")
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=44100:duration=3", "-c:a", "libmp3lame", "-b:a", "64k",
                    "-id3v2_version", "0", "-map_metadata", "-1", path], check=True)
    with open(path, "rb") as handle:
        frames = handle.read()
    os.remove(path)
    return frames


def check_tagged_file(path, title):
    answer = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration:format_tags=title",
                             "-of", "json", path], check=True, capture_output=True, text=True).stdout
    found = json.loads(answer)["format"]
    if found.get("tags", {}).get("title") != title or float(found["duration"]) < 2.5:
        raise SystemExit(f"day: ffprobe does not read the generated song as made: {answer}")


def write_songs(root, prefix, count, frames):
    paths = []
    for i in range(count):
        folder = os.path.join(root, f"{prefix}{i // SONGS_PER_FOLDER:03d} 曲库")
        if i % SONGS_PER_FOLDER == 0:
            os.makedirs(folder, exist_ok=True)
        title = f"第{i}首 {prefix} 夜曲 {i:06d}"
        path = os.path.join(folder, f"{i:06d} 歌手{i % 97:02d} - {title}.mp3")
        with open(path, "wb") as handle:
            handle.write(id3_tag(title, f"歌手{i % 97:02d}"))
            handle.write(frames)
        paths.append(path)
    if paths:
        check_tagged_file(paths[-1], f"第{count - 1}首 {prefix} 夜曲 {count - 1:06d}")
    return paths


def stamp(seconds):
    hundredths = max(round(seconds * 100), 0)
    return f"[{hundredths // 6000:02d}:{hundredths % 6000 // 100:02d}.{hundredths % 100:02d}]"


def lrc_for(cues):
    """The LRC text the service makes of a cue list (a closing stamp after
    the last line and before any gap)."""
    parts = []
    for i, cue in enumerate(cues):
        text = stamp(cue["start"]) + cue["text"]
        if i + 1 == len(cues) or cues[i + 1]["start"] > cue["end"] + 0.05:
            text += "\n" + stamp(cue["end"])
        parts.append(text)
    return "\n".join(parts)


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


@functools.lru_cache(maxsize=None)
def lyric_line(line, at, first, length):
    """One line with its timed words, as a cue and as its record text:
    songs share many of them, and building them is most of the records'
    cost."""
    chars = HANZI[first:first + length]
    words, k = [], 0
    while k < len(chars):
        size = 2 if (k + line) % 3 == 0 else 1
        words.append(chars[k:k + size])
        k += size
    step = 0.31 + (line % 5) * 0.02
    timed = [{"start": round(at + n * step, 3), "end": round(at + (n + 1) * step - 0.02, 3), "text": word}
             for n, word in enumerate(words)]
    cue = {"start": round(at, 3), "end": round(at + len(words) * step + 0.4, 3), "text": chars, "words": timed,
           "line": line}
    return cue, compact(cue)


def lines_of(song):
    """Forty lines with their timed words: one of LYRIC_TEXTS sets, so that a
    large library costs no more to make than that many records."""
    song %= LYRIC_TEXTS
    lines = []
    at = round(8.0 + (song % 7) * 0.37, 3)
    for line in range(LINES_PER_RECORD):
        length = 9 + (song + line) % 4
        first = (song * 7 + line * 13) % (len(HANZI) - length)
        lines.append(lyric_line(line, at, first, length))
        at = round(lines[-1][0]["end"] + (0.6 if line % 8 == 7 else 0.0), 3)
    return lines


def cues_of(song):
    return [json.loads(text) for _, text in lines_of(song)]


RESULT_TAIL = {"model": "云端识别", "cloudModel": "lyrics-service", "engine": "cloud", "language": "zh",
               "local_only": False, "reviewCount": 0}


def result_of(cues):
    return {"segments": cues, "lrc": lrc_for(cues), **RESULT_TAIL}


CLOUD_FINGERPRINT = hashlib.sha256(b"cloud-v1|zh").hexdigest()


@functools.lru_cache(maxsize=None)
def result_text(lyrics):
    lines = lines_of(lyrics)
    return (f'{{"segments":[{",".join(text for _, text in lines)}],"lrc":{compact(lrc_for([cue for cue, _ in lines]))},'
            + compact(RESULT_TAIL)[1:])


def record_text(song, version):
    """A cache record as a finished cloud recognition commits it: before the
    audio scan has added the song's audio fingerprint."""
    result = result_text(song % LYRIC_TEXTS)
    return (f'{{"complete":true,"language":"zh","fingerprint":"{CLOUD_FINGERPRINT}","result":{result},'
            f'"savedAt":{compact(1766000000.0 + song * 0.731)},"audioVersion":{compact(version)}}}')


# ---------------------------------------------------------------- processes

class Timeout(Exception):
    pass


def request(port, method, path, body=None, timeout=None):
    """(status, answer bytes, seconds); Timeout past the limit."""
    data = json.dumps(body, ensure_ascii=False).encode() if body is not None else None
    began = time.perf_counter()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout or REQUEST_TIMEOUT)
    try:
        headers = {"Content-Type": "application/json"} if data is not None else {}
        connection.request(method, path, body=data, headers=headers)
        answer = connection.getresponse()
        payload = answer.read()
    except (socket.timeout, TimeoutError) as failure:
        raise Timeout(path) from failure
    finally:
        connection.close()
    return answer.status, payload, time.perf_counter() - began


def read_line(process, limit):
    ready, _, _ = select.select([process.stdout], [], [], limit)
    if not ready:
        raise Timeout("ready line")
    return process.stdout.readline().decode()


class Service:
    def __init__(self, binary, home, log):
        self.env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"), KELVO_PORT="0",
                        TMPDIR=os.path.join(home, "tmp"))
        os.makedirs(self.env["TMPDIR"], exist_ok=True)
        self.binary, self.log = binary, log

    def start(self):
        began = time.perf_counter()
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen([self.binary], stdout=subprocess.PIPE, stderr=log, env=self.env)
        line = read_line(self.process, REQUEST_TIMEOUT)
        self.ready_seconds = time.perf_counter() - began
        if not line.startswith("KELVO_READY "):
            raise SystemExit(f"day: {self.binary} did not start (see {self.log}): {line!r}")
        self.port = int(line.split()[1])
        # Anything written later must never fill the pipe and stall the service.
        threading.Thread(target=self.process.stdout.read, daemon=True).start()
        return self.ready_seconds

    @property
    def pid(self):
        return self.process.pid

    def stop(self, sig=signal.SIGTERM):
        if getattr(self, "process", None) is None:
            return
        if self.process.poll() is None:
            self.process.send_signal(sig)
        self.process.wait()

    def write_bytes(self):
        with open(f"/proc/{self.pid}/io") as io:
            for line in io:
                if line.startswith("write_bytes:"):
                    return int(line.split()[1])
        return 0

    def cpu_seconds(self):
        with open(f"/proc/{self.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS

    def peak_kib(self):
        with open(f"/proc/{self.pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0


class Gateway:
    """The gateway simulator, answering every task at its first poll with a
    40-line song."""

    def __init__(self, log):
        with open(log, "ab") as handle:
            self.process = subprocess.Popen([SIM, "--port", "0"], stdout=subprocess.PIPE, stderr=handle)
        words = read_line(self.process, 30).split()
        if not words or words[0] != "GATEWAY_SIM_READY":
            raise SystemExit(f"day: the gateway simulator did not start: {words}")
        self.port = int(words[1])
        threading.Thread(target=self.process.stdout.read, daemon=True).start()
        cues = [{key: value for key, value in cue.items() if key != "line"} for cue in cues_of(1)]
        status, body, _ = request(self.port, "POST", "/_sim/script", {"statuses": ["complete"], "cues": cues})
        if status != 200:
            raise SystemExit(f"day: the gateway simulator refused the script: {body[:200]!r}")

    def cloud(self):
        return {"model": "lyrics-service", "serviceUrl": f"http://127.0.0.1:{self.port}", "key": CLOUD_KEY,
                "region": "beijing", "customerId": 1001, "trimHead": 0, "trimTail": 0}

    def charged(self):
        return json.loads(request(self.port, "GET", "/_sim/state")[1])["charged"]

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Mark:
    """What the service had written, and its processor time, at one moment."""

    def __init__(self, service, writes, settle=True):
        if service.process.poll() is not None:
            raise SystemExit(f"day: the service ended with status {service.process.returncode} (see {service.log})")
        self.at = time.perf_counter()
        self.written = service.write_bytes()
        self.cpu = service.cpu_seconds()
        self.library, self.records, self.other = writes.counts(settle)

    def since(self, earlier):
        return {"seconds": self.at - earlier.at, "bytes": self.written - earlier.written,
                "cpu": self.cpu - earlier.cpu, "library": self.library - earlier.library,
                "records": self.records - earlier.records, "other": self.other - earlier.other}


def watch_until_idle(service, writes, not_before=0.0, limit=IDLE_LIMIT):
    """Samples the service until it has used no processor time for
    QUIET_SECONDS (and not before `not_before` on the perf_counter clock).
    Returns the mark taken at its last use of the processor and whether it
    went idle within the limit."""
    deadline = time.perf_counter() + limit
    last = Mark(service, writes)
    while True:
        time.sleep(0.25)
        now = Mark(service, writes)
        if now.cpu != last.cpu or now.written != last.written:
            last = now
        if now.at - last.at >= QUIET_SECONDS and now.at >= not_before:
            return last, True
        if now.at >= deadline:
            return last, False


# ---------------------------------------------------------------- the day

def listing_entries(body):
    return json.loads(body)["entries"]


def timed(service, writes, method, path, body=None):
    """A request with what was written while it ran: a dict of figures."""
    before = Mark(service, writes)
    try:
        status, payload, seconds = request(service.port, method, path, body)
    except Timeout:
        return {"timed_out": True, **Mark(service, writes).since(before)}
    figures = Mark(service, writes).since(before)
    figures.update(status=status, payload=payload, request_seconds=seconds, timed_out=False)
    if status not in (200, 202):
        print(f"day: {method} {path} answered {status}: {payload[:300].decode(errors='replace')}", flush=True)
    return figures


def run_day(label, binary, prepared, plan):
    home = os.path.join(WORK, f"home-{label}")
    shutil.copytree(prepared, home, symlinks=True)
    os.sync()
    data_dir = os.path.join(home, DATA_DIR)
    f = {"label": label}
    log = os.path.join(WORK, f"{label}.log")
    gateway = Gateway(log)
    writes = Writes(data_dir)
    service = Service(binary, home, log)
    try:
        print(f"[{label}] starting", flush=True)
        f["ready"] = service.start()
        begin = Mark(service, writes, settle=False)
        try:
            status, first, f["first_listing_s"] = request(service.port, "GET", "/api/library")
            f["first_listing"] = first
            f["first_listing_bytes"] = len(first)
        except Timeout:
            f["first_listing_s"] = None

        # The first minute, touching nothing, and the audio scans to their end.
        window_end = begin.at + WINDOW_SECONDS
        samples = {}

        def sample_window():
            time.sleep(max(0.0, window_end - time.perf_counter()))
            samples["window"] = Mark(service, writes)

        sampler = threading.Thread(target=sample_window)
        sampler.start()
        last_busy, idle = watch_until_idle(service, writes, not_before=window_end)
        sampler.join()
        f["window"] = samples["window"].since(begin)
        f["scans"] = last_busy.since(begin)
        f["scans_idle"] = idle
        print(f"[{label}] scans done after {f['scans']['seconds']:.1f} s", flush=True)

        _, idle_listing, f["idle_listing_s"] = request(service.port, "GET", "/api/library")
        f["idle_listing"] = idle_listing

        # An idle minute.
        quiet_begin = Mark(service, writes)
        time.sleep(IDLE_SECONDS)
        f["idle"] = Mark(service, writes).since(quiet_begin)

        # A folder import, then until the service is idle again.
        print(f"[{label}] folder import", flush=True)
        import_begin = Mark(service, writes)
        f["import"] = timed(service, writes, "POST", "/api/library/add-folder",
                            {"folder": plan["import_root"], "recursive": True})
        # A write put off until later still belongs to the import.
        settled, _ = watch_until_idle(service, writes, limit=120)
        f["import_settled"] = settled.since(import_begin)
        imported = []
        if not f["import"]["timed_out"]:
            answer = json.loads(f["import"]["payload"])
            imported = answer.get("added", [])
            f["import_added"] = len(imported)
            f["import_truncated"] = answer.get("truncated")

        # A batch start for cloud recognition, listed while it is queued and run.
        print(f"[{label}] batch start", flush=True)
        batch = (plan["no_lyrics"] + imported)[:BATCH]
        f["batch_size"] = len(batch)
        body = {"ids": batch, "engine": "cloud", "language": "zh", "quality": "balanced", "cloud": gateway.cloud()}
        outcome = {}
        starter = threading.Thread(target=lambda: outcome.update(timed(service, writes, "POST", "/api/library/start",
                                                                       body)))
        listings = []
        batch_begin = Mark(service, writes)
        starter.start()
        while starter.is_alive():
            starter.join(2.0)
            if starter.is_alive():
                try:
                    listings.append(request(service.port, "GET", "/api/library")[2])
                except Timeout:
                    listings.append(None)
        f["batch"] = outcome
        if not outcome.get("timed_out", True):
            answer = json.loads(outcome["payload"])
            f["batch_jobs"], f["batch_errors"] = len(answer.get("jobs", [])), len(answer.get("errors", []))
        running_begin = Mark(service, writes)
        for _ in range(3):
            time.sleep(1.0)
            try:
                listings.append(request(service.port, "GET", "/api/library")[2])
            except Timeout:
                listings.append(None)
        f["batch_listings"] = listings
        f["batch_running"] = Mark(service, writes).since(running_begin)
        f["batch_to_listed"] = Mark(service, writes).since(batch_begin)

        # A hand save of one line of a song with lyrics.
        print(f"[{label}] hand save, removal", flush=True)
        cues = cues_of(plan["saved_song"])
        cues[3] = dict(cues[3], text=cues[3]["text"] + "（改）")
        result = result_of(cues)
        f["save"] = timed(service, writes, "POST", "/api/cache/save",
                          {"mediaId": plan["saved_id"], "result": result})

        # A removal of songs with lyrics.
        f["remove"] = timed(service, writes, "POST", "/api/library/remove", {"ids": plan["removed"]})
        f["jobs_done"] = gateway.charged()
        f["peak_kib"] = service.peak_kib()
        f["total"] = Mark(service, writes).since(begin)
        f["total"]["seconds"] += f["ready"]

        # A restart after a kill.
        print(f"[{label}] restart", flush=True)
        service.stop(signal.SIGKILL)
        f["restart_ready"] = service.start()
        restart_begin = Mark(service, writes, settle=False)
        try:
            _, restart_listing, f["restart_listing_s"] = request(service.port, "GET", "/api/library")
            f["restart_listing_bytes"] = len(restart_listing)
        except Timeout:
            f["restart_listing_s"] = None
        settled, f["restart_idle"] = watch_until_idle(service, writes)
        f["restart_settled"] = settled.since(restart_begin)
        _, f["restart_idle_listing"], _ = request(service.port, "GET", "/api/library")
        f["restart_peak_kib"] = service.peak_kib()
        f["overflowed"] = writes.overflowed
        f["imported_ids"] = imported
        f["batch_ids"] = batch
    finally:
        service.stop()
        writes.close()
        gateway.stop()
        shutil.rmtree(home, ignore_errors=True)
    return f


# ---------------------------------------------------------------- data set up

def prepare():
    media = os.path.join(WORK, "media")
    began = time.perf_counter()
    frames = mpeg_frames(WORK)
    library_paths = write_songs(os.path.join(media, "library"), "L", SONGS, frames)
    import_root = os.path.join(media, "import")
    write_songs(import_root, "I", IMPORT, frames)
    media_seconds = time.perf_counter() - began

    prepared = os.path.join(WORK, "prepared")
    os.makedirs(prepared)
    service = Service(BINARY, prepared, os.path.join(WORK, "prepare.log"))
    ids = []
    try:
        service.start()
        for first in range(0, SONGS, PATHS_PER_ADD):
            status, body, _ = request(service.port, "POST", "/api/library/add",
                                      {"paths": library_paths[first:first + PATHS_PER_ADD]})
            answer = json.loads(body)
            if status != 200 or answer.get("errors"):
                raise SystemExit(f"day: registering the songs failed: {body[:300]!r}")
            ids += answer["added"]
        versions = {entry["id"]: {key: entry[key] for key in ("id", "path", "pathKey", "size", "modifiedNs")}
                    for entry in listing_entries(request(service.port, "GET", "/api/library")[1])}
    finally:
        service.stop()
    register_seconds = time.perf_counter() - began - media_seconds

    cache = os.path.join(prepared, DATA_DIR, CACHE_DIR)
    os.makedirs(cache, exist_ok=True)
    no_lyrics, with_lyrics, record_bytes = [], [], 0
    for song, media_id in enumerate(ids):
        if song % 10 == 9:
            no_lyrics.append(media_id)
            continue
        with_lyrics.append((song, media_id))
        text = record_text(song, versions[media_id]).encode()
        record_bytes += len(text)
        with open(os.path.join(cache, media_id + ".json"), "wb") as handle:
            handle.write(text)
    os.sync()
    total = time.perf_counter() - began
    # The day begins as every day but the first does: the service has opened
    # this library before. That first start reads every record; the records
    # must be older than the service's doubt about freshly written files.
    time.sleep(2.1)
    warm = Service(BINARY, prepared, os.path.join(WORK, "prepare.log"))
    first_start = warm.start()
    warm.stop(signal.SIGKILL)
    shutil.rmtree(os.path.join(prepared, "tmp"), ignore_errors=True)
    print(f"data: the new binary's first start with these records (each one read): {first_start * 1000:.0f} ms",
          flush=True)
    print(f"data: {SONGS} songs ({len(with_lyrics)} with records of {record_bytes / max(len(with_lyrics), 1) / 1024:.1f} KiB "
          f"on average, {len(no_lyrics)} without lyrics) and {IMPORT} to import, {len(frames)} bytes of MPEG "
          f"frames each: {total:.1f} s ({total / (SONGS + IMPORT) * 1000:.1f} s per 1000 songs; media "
          f"{media_seconds:.1f} s, registration {register_seconds:.1f} s, records "
          f"{total - media_seconds - register_seconds:.1f} s)", flush=True)
    saved_song, saved_id = with_lyrics[0]
    removed = [media_id for _, media_id in with_lyrics[1:]][-REMOVE:] if REMOVE else []
    return prepared, {"import_root": import_root, "no_lyrics": no_lyrics, "saved_song": saved_song,
                      "saved_id": saved_id, "removed": removed}


def library_file_floor(prepared):
    """Milliseconds to read and parse the prepared library file alone (the
    median of several passes), or None without the floor binary."""
    if not FLOOR_BINARY:
        return None
    folder = os.path.join(WORK, "floor")
    os.makedirs(folder)
    shutil.copy(os.path.join(prepared, DATA_DIR, LIBRARY_FILE), os.path.join(folder, "library.json"))
    answer = subprocess.run([FLOOR_BINARY, folder, "7"], check=True, capture_output=True, text=True).stdout.split()
    shutil.rmtree(folder)
    if answer[1] != "1":
        raise SystemExit("day: the floor did not parse the library file")
    return float(answer[0]) / 1000


# ---------------------------------------------------------------- report

def size_text(value):
    if value is None:
        return "-"
    if value == 0:
        return "0"
    for unit, scale in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if abs(value) >= scale:
            return f"{value / scale:.1f} {unit}"
    return f"{value} B"


def seconds_text(value):
    if value is None:
        return "timed out"
    return f"{value * 1000:.0f} ms" if value < 10 else f"{value:.1f} s"


def median_or_none(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def rows_of(f):
    """(label, value, text) for every figure of one day."""
    rows = []

    def add(label, value, text=None):
        rows.append((label, value, text if text is not None else
                     ("-" if value is None else str(value))))

    def request_rows(name, key, extra=()):
        figures = f[key]
        if figures.get("timed_out"):
            add(f"{name}: time", None, "timed out")
        else:
            add(f"{name}: time", figures["request_seconds"], seconds_text(figures["request_seconds"]))
        add(f"{name}: bytes written", figures["bytes"], size_text(figures["bytes"]))
        add(f"{name}: library writes", figures["library"])
        add(f"{name}: record writes", figures["records"])
        for label, value in extra:
            add(f"{name}: {label}", value)

    add("start-up to ready line", f["ready"], seconds_text(f["ready"]))
    if f.get("floor"):
        add("  beside reading and parsing the library file", f["ready"] / f["floor"], f"{f['ready'] / f['floor']:.2f}x")
    add("first listing: time", f["first_listing_s"], seconds_text(f["first_listing_s"]))
    add("first listing: size", f.get("first_listing_bytes"), size_text(f.get("first_listing_bytes")))
    if f.get("first_listing"):
        entries = listing_entries(f["first_listing"])
        add("first listing: songs ready with 40 cues",
            sum(1 for e in entries if e.get("status") == "ready" and e.get("cueCount") == LINES_PER_RECORD))
    w = f["window"]
    add(f"first {WINDOW_SECONDS:.0f} s: bytes written", w["bytes"], size_text(w["bytes"]))
    add(f"first {WINDOW_SECONDS:.0f} s: CPU seconds", w["cpu"], f"{w['cpu']:.2f}")
    add(f"first {WINDOW_SECONDS:.0f} s: library writes", w["library"])
    s = f["scans"]
    add("audio scans done after ready", s["seconds"],
        seconds_text(s["seconds"]) + ("" if f["scans_idle"] else " (not idle)"))
    add("  to then: bytes written", s["bytes"], size_text(s["bytes"]))
    add("  to then: CPU seconds", s["cpu"], f"{s['cpu']:.2f}")
    add("  to then: library writes", s["library"])
    add("  to then: record writes", s["records"])
    add("listing once idle: time", f["idle_listing_s"], seconds_text(f["idle_listing_s"]))
    i = f["idle"]
    add(f"idle {IDLE_SECONDS:.0f} s: bytes written", i["bytes"], size_text(i["bytes"]))
    add(f"idle {IDLE_SECONDS:.0f} s: CPU seconds", i["cpu"], f"{i['cpu']:.2f}")
    add(f"idle {IDLE_SECONDS:.0f} s: library writes", i["library"])
    request_rows(f"import {IMPORT}", "import", [("songs added", f.get("import_added"))])
    settled = f["import_settled"]
    add(f"import {IMPORT}: to idle, bytes written", settled["bytes"], size_text(settled["bytes"]))
    add(f"import {IMPORT}: to idle, library writes", settled["library"])
    request_rows(f"batch start {f['batch_size']}", "batch", [("jobs queued", f.get("batch_jobs"))])
    listings = f["batch_listings"]
    add("listings while batch runs: count", len(listings))
    add("listings while batch runs: median", median_or_none(listings), seconds_text(median_or_none(listings)))
    worst = None if any(v is None for v in listings) else max(listings, default=None)
    add("listings while batch runs: slowest", worst, seconds_text(worst) if listings else "-")
    r = f["batch_running"]
    add("batch running after answer: seconds", r["seconds"], f"{r['seconds']:.1f} s")
    add("batch running after answer: bytes written", r["bytes"], size_text(r["bytes"]))
    add("batch running after answer: library writes", r["library"])
    request_rows("hand save", "save")
    request_rows(f"remove {REMOVE}", "remove")
    add("songs uploaded to the gateway by then", f["jobs_done"])
    t = f["total"]
    add("whole day to the kill: bytes written", t["bytes"], size_text(t["bytes"]))
    add("whole day to the kill: library writes", t["library"])
    add("whole day to the kill: record writes", t["records"])
    add("whole day to the kill: CPU seconds", t["cpu"], f"{t['cpu']:.1f}")
    add("peak memory VmHWM", f["peak_kib"] * 1024, size_text(f["peak_kib"] * 1024))
    add("restart: ready line", f["restart_ready"], seconds_text(f["restart_ready"]))
    add("restart: first listing", f["restart_listing_s"], seconds_text(f["restart_listing_s"]))
    rs = f["restart_settled"]
    add("restart: to idle", rs["seconds"], seconds_text(rs["seconds"]) + ("" if f["restart_idle"] else " (not idle)"))
    add("restart: to idle, bytes written", rs["bytes"], size_text(rs["bytes"]))
    add("restart: to idle, library writes", rs["library"])
    batch = set(f["batch_ids"])
    shown = [e for e in listing_entries(f["restart_idle_listing"]) if e.get("id") in batch]
    add("restart: batch songs ready", sum(1 for e in shown if e.get("status") == "ready"))
    add("restart: batch songs failed", sum(1 for e in shown if e.get("status") == "failed"))
    add("restart: peak memory VmHWM", f["restart_peak_kib"] * 1024, size_text(f["restart_peak_kib"] * 1024))
    return rows


def print_table(days):
    tables = [rows_of(f) for f in days]
    header = f"{'figure':46}{'new':>18}"
    if len(days) > 1:
        header += f"{'baseline':>18}{'new/baseline':>14}"
    print(header)
    for k, (label, value, text) in enumerate(tables[0]):
        line = f"{label:46}{text:>18}"
        if len(days) > 1:
            _, other, other_text = tables[1][k]
            ratio = ""
            if isinstance(value, (int, float)) and isinstance(other, (int, float)) and other:
                ratio = f"{value / other:.3g}"
            elif value == 0 and other == 0:
                ratio = "="
            line += f"{other_text:>18}{ratio:>14}"
        print(line)


def first_difference(mine, theirs):
    for k, (a, b) in enumerate(zip(mine, theirs)):
        if a != b:
            return k, a, b
    if len(mine) != len(theirs):
        k = min(len(mine), len(theirs))
        return k, mine[k] if k < len(mine) else None, theirs[k] if k < len(theirs) else None
    return None


def compare(label, mine, theirs):
    if mine == theirs:
        print(f"{label}: identical: yes")
        return
    print(f"{label}: identical: no")
    found = first_difference(mine, theirs)
    if found:
        k, a, b = found
        print(f"  first differing entry, #{k}:")
        print(f"    new:      {json.dumps(a, ensure_ascii=False)[:600]}")
        print(f"    baseline: {json.dumps(b, ensure_ascii=False)[:600]}")


def without(entries, members, ids=None):
    kept = []
    for entry in entries:
        if ids is not None and entry.get("id") in ids:
            continue
        kept.append({key: value for key, value in entry.items() if key not in members})
    return kept


def compare_listings(new, base):
    print()
    if new.get("first_listing") == base.get("first_listing"):
        print("listings identical: yes (first listing after start, byte for byte)")
    else:
        print("listings identical: no (first listing after start)")
        a, b = listing_entries(new["first_listing"]), listing_entries(base["first_listing"])
        compare("  entries of the first listing", a, b)
        # The audio scan starts with the ready line: a fingerprint may land
        # on an entry before either first listing is made.
        compare("  the same without audio fingerprints", without(a, {"audioFingerprint"}),
                without(b, {"audioFingerprint"}))
    if new["idle_listing"] == base["idle_listing"]:
        print("listing once the scans are done identical: yes (byte for byte)")
    else:
        compare("listing once the scans are done", listing_entries(new["idle_listing"]),
                listing_entries(base["idle_listing"]))
    # After the restart, the songs of the batch stand where each service got
    # to, and imported songs carry the time they were added.
    batch = set(new["batch_ids"]) | set(base["batch_ids"])
    imported = set(new["imported_ids"]) | set(base["imported_ids"])

    def stable(listing):
        entries = [entry for entry in listing_entries(listing) if entry.get("id") not in batch]
        return [{key: value for key, value in entry.items() if not (key == "addedAt" and entry.get("id") in imported)}
                for entry in entries]

    compare("listing after restart, idle (batch songs and import times set aside)",
            stable(new["restart_idle_listing"]), stable(base["restart_idle_listing"]))


def main():
    if not os.path.isdir(WORK):
        raise SystemExit(f"day: no work folder {WORK}")
    prepared, plan = prepare()
    floor = library_file_floor(prepared)
    if floor is not None:
        print(f"data: reading and parsing the library file alone ({size_text(os.path.getsize(os.path.join(prepared, DATA_DIR, LIBRARY_FILE)))}): "
              f"{floor * 1000:.0f} ms", flush=True)
    print(f"day: {SONGS} songs, import {IMPORT}, batch {BATCH}, remove {REMOVE}, window {WINDOW_SECONDS:.0f} s, "
          f"idle {IDLE_SECONDS:.0f} s, request limit {REQUEST_TIMEOUT:.0f} s", flush=True)
    days = [run_day("new", BINARY, prepared, plan)]
    if BASELINE:
        days.append(run_day("baseline", BASELINE, prepared, plan))
    for day in days:
        day["floor"] = floor
    print()
    print_table(days)
    if any(f["overflowed"] for f in days):
        print("warning: the inotify queue overflowed: write counts are too low")
    if BASELINE:
        compare_listings(days[0], days[1])


main()
