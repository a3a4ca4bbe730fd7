#!/usr/bin/env python3
"""The Linux kelvo and kelvo.exe under Wine, each with its own home on the
same data, answer the same requests alike: status, body and the headers that
carry meaning, byte for byte once what names a path is replaced by a token:
each side's spelling of the data folder, the ids made from a file's path
(ids, urls, legacy ids) and the comparison key of a path ("pathKey", folded
to lower case on Windows). Clock readings ("addedAt") are tokens too, and
modification times are compared at Windows' 100 ns resolution.

    same_answers.py LINUX_KELVO WINDOWS_KELVO_EXE

Files are made in a folder under TMPDIR and removed at the end. Exits 1 and
prints each difference when the answers differ."""
import http.client
import json
import os
import shutil
import subprocess
import sys
import tempfile

import re

KEPT_HEADERS = ("content-type", "content-range", "content-length", "accept-ranges")
ID = re.compile(r"\b[0-9a-f]{32}\b")


def windows_path(path):
    return subprocess.run(["winepath", "-w", path], check=True, capture_output=True, text=True).stdout.strip()


def make_data(folder):
    """One song with a name outside the ANSI code page and one binary file."""
    song = os.path.join(folder, "media", "歌手 Jörg", "月亮 song.mp3")
    block = os.path.join(folder, "media", "块 block.wav")
    os.makedirs(os.path.dirname(song))
    with open(song, "wb") as out:
        out.write(b"not really audio")
    with open(block, "wb") as out:
        out.write(bytes((i * 7) % 256 for i in range(4000)))
    return {"song": song, "block": block, "missing": os.path.join(folder, "media", "gone.mp3")}


class Service:
    """One service on its own home folder, started until close()."""

    def __init__(self, command, env):
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        ready = self.process.stdout.readline().decode("utf-8")
        if not ready.startswith("KELVO_READY "):
            self.close()
            raise RuntimeError(f"{command[-1]}: no ready line, got {ready!r}")
        self.port = int(ready.split()[1])

    def request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        answer = (response.status, {k.lower(): v for k, v in response.getheaders() if k.lower() in KEPT_HEADERS},
                  response.read())
        connection.close()
        return answer

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def start(kind, binary, root):
    """The service on a fresh home: for kelvo.exe a Wine prefix of the test's
    own, whose user profile holds its data (Wine sets APPDATA itself)."""
    env = dict(os.environ)
    for name in ("KELVO_PORT", "KELVO_ASSET_ROOT"):
        env.pop(name, None)
    if kind == "linux":
        home = os.path.join(root, "home")
        os.makedirs(os.path.join(home, "config"))
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"))
        return Service([binary], env)
    env["WINEPREFIX"] = os.path.join(root, "wine-prefix")
    os.environ["WINEPREFIX"] = env["WINEPREFIX"]  # for winepath and the end
    subprocess.run(["wine", "cmd", "/c", "exit"], env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return Service(["wine", binary], env)


def exchange(service, spell, files):
    """The requests in order; later ones use ids the earlier answers gave."""
    answers = []

    def ask(method, path, body=None, headers=None):
        answer = service.request(method, path, body, headers)
        answers.append((f"{method} {path}", answer))
        return answer

    ask("GET", "/api/state")
    ask("POST", "/api/state", json.dumps({"project": {"lyrics": "[00:01.00]月亮", "标题": "歌"}}))
    ask("GET", "/api/state")
    ask("POST", "/api/state", '{"project": {"lyrics": 5}}')
    ask("POST", "/api/state", "{bad json")
    ask("POST", "/api/library/add", json.dumps({"paths": [spell(files["song"]), spell(files["missing"])]}))
    ask("GET", "/api/library")
    registered = ask("POST", "/api/media/register", json.dumps({"path": spell(files["block"])}))
    media_id = json.loads(registered[2]).get("id", "none") if registered[0] == 200 else "none"
    ask("GET", f"/api/media/{media_id}", headers={"Range": "bytes=100-199"})
    ask("GET", f"/api/media/{media_id}", headers={"Range": "bytes=5000-"})
    ask("POST", "/api/media/register", json.dumps({"path": spell(files["missing"])}))
    ask("GET", "/api/no-such-route")
    ask("GET", "/api/library/nothing")
    return answers


def without_paths(body, root, spell):
    """The body with the data folder, as this side spells it (plain and
    JSON-escaped, and its separators after it), as "<DATA>"."""
    text = body.decode("utf-8", errors="surrogateescape")
    native = spell(root)
    for form in (json.dumps(native)[1:-1], native):
        while form in text:
            start = text.index(form)
            end = start + len(form)
            # The rest of the path, up to the end of the JSON string.
            stop = text.find('"', end)
            stop = len(text) if stop < 0 else stop
            rest = text[end:stop].replace("\\\\", "/").replace("\\", "/")
            text = text[:start] + "<DATA>" + rest + text[stop:]
    return text


def normalised(answer, root, spell):
    """(status, headers, body) with paths, path-made ids and clock readings as tokens."""
    status, headers, body = answer
    text = without_paths(body, root, spell)
    try:
        document = json.loads(text)
    except ValueError:
        return status, headers, text
    ids = {}

    def walk(value, key=None):
        if isinstance(value, dict):
            return {k: walk(v, k) for k, v in value.items()}
        if isinstance(value, list):
            return [walk(v, key) for v in value] if key != "legacyIds" else "<LEGACY IDS>"
        if key == "pathKey":
            return "<PATH KEY>"
        if key == "addedAt":
            return "<TIME>"
        if key == "modifiedNs" and isinstance(value, int):
            return value // 100
        if isinstance(value, str):
            return ID.sub(lambda m: ids.setdefault(m.group(0), f"<ID{len(ids) + 1}>"), value)
        return value

    # The length follows the tokens; the JSON text itself is compared.
    headers = {k: v for k, v in headers.items() if k != "content-length"}
    return status, headers, json.dumps(walk(document), ensure_ascii=False)


def main():
    linux_binary, windows_binary = sys.argv[1], sys.argv[2]
    root = tempfile.mkdtemp(prefix="kelvo-same-answers-")
    # Wine's own temporary files for the test's prefix go with the rest.
    os.environ["TMPDIR"] = os.path.join(root, "tmp")
    os.makedirs(os.environ["TMPDIR"])
    try:
        files = make_data(root)
        spellings = {"linux": lambda path: path, "windows": windows_path}
        answers = {}
        for kind, binary in (("linux", linux_binary), ("windows", windows_binary)):
            service = start(kind, binary, root)
            try:
                answers[kind] = exchange(service, spellings[kind], files)
            finally:
                service.close()
        differences = 0
        for (request, linux), (_, windows) in zip(answers["linux"], answers["windows"]):
            left = normalised(linux, root, spellings["linux"])
            right = normalised(windows, root, spellings["windows"])
            if left != right:
                differences += 1
                print(f"{request}\n  linux:   {left}\n  windows: {right}")
        print(f"{len(answers['linux'])} requests, {differences} different answers")
        return 1 if differences else 0
    finally:
        if os.environ.get("WINEPREFIX", "").startswith(root):
            subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], stderr=subprocess.DEVNULL)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
