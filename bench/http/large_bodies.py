#!/usr/bin/env python3
"""Memory of large request bodies: three project saves (POST /api/state) of
63 MB each sent at once, to each binary given, for two projects: drafts
whose cues carry timed words (a parsed tree about ten times the text) and
drafts of cues as lines. Prints, per binary and project, the answers, the
time until the last one, the peak resident memory (VmHWM) and the resident
memory 10 s after the last answer.

    large_bodies.py BINARY [BINARY...]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import socket

BODY_BYTES = 63 * 1000 * 1000
CLIENTS = 3
SETTLE_SECONDS = 10
MIB = 1 << 20


def project_body(size, with_words):
    """A project as the interface saves it: the LRC text and drafts of songs
    with timed cues (and their words), grown to about `size` bytes."""
    cue = {"start": 12.345, "end": 15.678, "text": "月光下的城市 没有尽头的街"}
    if with_words:
        cue["words"] = [{"text": w, "start": 12.345 + i * 0.3, "end": 12.6 + i * 0.3}
                        for i, w in enumerate("月光下的城市没有尽头的街")]
    cue_text = json.dumps(cue, ensure_ascii=False, separators=(",", ":"))
    lrc = "[00:12.34]月光下的城市 没有尽头的街\n" * 2000
    drafts = {}
    used = len(lrc.encode()) + 200
    song = 0
    while used < size:
        cues = [cue] * 400
        drafts[f"song-{song:06d}"] = {"cues": cues, "dirty": True}
        used += 400 * (len(cue_text.encode()) + 1) + 40
        song += 1
    project = {"lyrics": lrc, "selectedId": "song-000000", "tab": "editor", "drafts": drafts,
               "cloud": {"language": "zh"}}
    return json.dumps({"project": project}, ensure_ascii=False, separators=(",", ":")).encode()


def memory_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def post(port, body, results, index):
    head = (f"POST /api/state HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode()
    with socket.create_connection(("127.0.0.1", port)) as connection:
        connection.sendall(head + body)
        connection.shutdown(socket.SHUT_WR)
        answer = b""
        while chunk := connection.recv(65536):
            answer += chunk
    results[index] = answer.split(b"\r\n", 1)[0].decode(errors="replace")


def measure(binary, body):
    home = tempfile.mkdtemp(prefix="kelvo-bench-bodies-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, KELVO_PORT="0")
    service = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        port = int(service.stdout.readline().split()[1])
        idle = memory_kib(service.pid, "VmRSS")
        results = [None] * CLIENTS
        threads = [threading.Thread(target=post, args=(port, body, results, i)) for i in range(CLIENTS)]
        started = time.monotonic()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        seconds = time.monotonic() - started
        peak = memory_kib(service.pid, "VmHWM")
        time.sleep(SETTLE_SECONDS)
        settled = memory_kib(service.pid, "VmRSS")
        return {"answers": results, "seconds": seconds, "idle": idle, "peak": peak, "settled": settled}
    finally:
        service.kill()
        service.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    binaries = sys.argv[1:]
    if not binaries:
        sys.exit(__doc__)
    print(f"{CLIENTS} bodies at once (targets: peak under 600 MiB, under 100 MiB {SETTLE_SECONDS} s after)")
    print(f"{'project':<18} {'binary':<36} {'idle MiB':>9} {'peak MiB':>9} {'after MiB':>10} {'seconds':>8}  answers")
    for name, with_words in (("cues with words", True), ("cues as lines", False)):
        body = project_body(BODY_BYTES, with_words)
        for binary in binaries:
            figures = measure(binary, body)
            print(f"{name:<18} {binary[-36:]:<36} {figures['idle'] / 1024:>9.0f} {figures['peak'] / 1024:>9.0f} "
                  f"{figures['settled'] / 1024:>10.0f} {figures['seconds']:>8.1f}  "
                  f"{', '.join(map(str, figures['answers']))}")


if __name__ == "__main__":
    main()
