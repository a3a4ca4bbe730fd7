"""The files the service finishes writing in its data folder, counted from
inotify events (the final rename of each atomic write), for the benchmarks
that count writes."""
import ctypes
import os
import select
import struct
import threading
import time

LIBRARY_FILE = "song-library-v1.json"
CACHE_DIR = "song-cache-v3"

# inotify, through the C library: the final name of each write is what counts.
IN_CLOSE_WRITE, IN_MOVED_TO, IN_Q_OVERFLOW = 0x08, 0x80, 0x4000


class Writes:
    """Counts the files the service finishes writing in its data folder:
    the library file, cache records (<MediaId>.json) and everything else
    there (checkpoints, settings)."""

    def __init__(self, data_dir):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.folders = {}
        for name, folder in (("data", data_dir), ("cache", os.path.join(data_dir, CACHE_DIR))):
            os.makedirs(folder, exist_ok=True)
            wd = libc.inotify_add_watch(self.fd, folder.encode(), IN_CLOSE_WRITE | IN_MOVED_TO)
            if wd < 0:
                raise OSError(ctypes.get_errno(), "inotify_add_watch " + folder)
            self.folders[wd] = name
        self.library = self.records = self.other = 0
        self.overflowed = False
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        while self.running:
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if not ready:
                continue
            try:
                data = os.read(self.fd, 1 << 20)
            except BlockingIOError:
                continue
            offset = 0
            with self.lock:
                while offset < len(data):
                    wd, mask, _, length = struct.unpack_from("iIII", data, offset)
                    name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode(errors="replace")
                    offset += 16 + length
                    if mask & IN_Q_OVERFLOW:
                        self.overflowed = True
                    elif name.startswith("."):
                        continue  # a temporary file, renamed into place later
                    elif self.folders.get(wd) == "data" and name == LIBRARY_FILE:
                        self.library += 1
                    elif self.folders.get(wd) == "cache" and name.endswith(".json") and "." not in name[:-5]:
                        self.records += 1
                    else:
                        self.other += 1

    def counts(self, settle=True):
        if settle:
            # Events of writes already made are at most one read behind.
            time.sleep(0.15)
        with self.lock:
            return self.library, self.records, self.other

    def close(self):
        self.running = False
        self.thread.join()
        os.close(self.fd)
