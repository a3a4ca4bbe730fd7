"""Media figures of the service, measured against the tools it competes with.

- waveform of a 10-minute MP3 (GET /api/waveform) against ffmpeg alone
  decoding the same file to 16 kHz mono f32le into /dev/null;
- streaming a 1 GiB file (GET /api/media) to curl against cat to /dev/null;
- peak resident memory (VmHWM) of a fresh service for each job, including the
  waveform of a 60-minute MP3, and of the competing tools.

Usage: bench_media.py <path of the kelvo binary>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

REPEATS = 3
GIB = 1 << 30


def make_song(path, seconds):
    # A tone over pink noise, so the encoder has real work to do.
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error",
                    "-f", "lavfi", "-i", f"sine=frequency=330:sample_rate=44100:duration={seconds}",
                    "-f", "lavfi", "-i", f"anoisesrc=color=pink:sample_rate=44100:amplitude=0.2:duration={seconds}",
                    "-filter_complex", "amix=inputs=2", "-ac", "2", "-b:a", "192k", path], check=True)


def make_big_file(path, size):
    block = os.urandom(1 << 20)
    with open(path, "wb") as out:
        for _ in range(size // len(block)):
            out.write(block)


def run_child(argv):
    """Wall time and peak RSS (KiB) of one child run. GNU time reports the
    peak, since a child forked from this interpreter would count its pages."""
    start = time.monotonic()
    run = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    elapsed = time.monotonic() - start
    if run.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed with status {run.returncode}: {run.stderr}")
    return elapsed, int(run.stderr.strip().splitlines()[-1])


class Service:
    def __init__(self, binary, home):
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"))
        env.pop("KELVO_PORT", None)
        self.process = subprocess.Popen([binary], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, env=env)
        line = self.process.stdout.readline().decode()
        if not line.startswith("KELVO_READY "):
            raise RuntimeError("service did not start")
        self.port = int(line.split()[1])

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def register(self, path):
        request = urllib.request.Request(self.url("/api/media/register"), data=json.dumps({"path": path}).encode(),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request) as answer:
            return json.load(answer)["id"]

    def waveform_seconds(self, media_id):
        start = time.monotonic()
        with urllib.request.urlopen(self.url(f"/api/waveform/{media_id}")) as answer:
            wave = json.load(answer)
        elapsed = time.monotonic() - start
        assert len(wave["peaks"]) == 1800
        return elapsed

    def peak_rss_kib(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        self.process.kill()
        self.process.wait()


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def main():
    binary = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="kelvo-media-bench-")
    try:
        song10 = os.path.join(work, "song10.mp3")
        song60 = os.path.join(work, "song60.mp3")
        big = os.path.join(work, "big.mp4")
        print("making media (10 and 60 minute MP3, 1 GiB file)...", flush=True)
        make_song(song10, 600)
        make_song(song60, 3600)
        make_big_file(big, GIB)

        # Waveform of the 10-minute MP3: each repeat through a new path (a
        # hard link), since a computed waveform is remembered per MediaId.
        service = Service(binary, os.path.join(work, "home1"))
        wave_times = []
        for i in range(REPEATS):
            link = os.path.join(work, f"song10-{i}.mp3")
            os.link(song10, link)
            wave_times.append(service.waveform_seconds(service.register(link)))
        wave_rss = service.peak_rss_kib()
        service.stop()
        ffmpeg_runs = [run_child(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", song10,
                                  "-map", "0:a:0", "-vn", "-sn", "-dn", "-ac", "1", "-ar", "16000",
                                  "-c:a", "pcm_f32le", "-f", "f32le", "/dev/null"]) for _ in range(REPEATS)]
        # The window reader's own command line, its output read by cat: what
        # the pipe costs before the service does anything.
        decode = ("ffmpeg -hide_banner -loglevel error -nostdin -i '%s' -map 0:a:0 -vn -sn -dn -ac 1 -ar 16000 "
                  "-c:a pcm_f32le -f f32le pipe:1 | cat > /dev/null" % song10)
        piped_time = min(run_child(["sh", "-c", decode])[0] for _ in range(REPEATS))
        ffmpeg_time = min(t for t, _ in ffmpeg_runs)
        ffmpeg_rss = max(r for _, r in ffmpeg_runs)

        service = Service(binary, os.path.join(work, "home2"))
        wave60_time = service.waveform_seconds(service.register(song60))
        wave60_rss = service.peak_rss_kib()
        service.stop()

        # Streaming the 1 GiB file (warm page cache for both sides).
        run_child(["cat", big])
        service = Service(binary, os.path.join(work, "home3"))
        media_id = service.register(big)
        curl_runs = [run_child(["curl", "-s", "-o", "/dev/null", "--noproxy", "*", service.url(f"/api/media/{media_id}")])
                     for _ in range(REPEATS)]
        stream_rss = service.peak_rss_kib()
        service.stop()
        cat_runs = [run_child(["cat", big]) for _ in range(REPEATS)]
        stream_time = min(t for t, _ in curl_runs)
        cat_time = min(t for t, _ in cat_runs)

        wave_time = min(wave_times)
        print()
        print(f"waveform, 10-minute MP3:       {wave_time:.3f} s (best of {REPEATS})")
        print(f"ffmpeg alone, same file:       {ffmpeg_time:.3f} s (best of {REPEATS})")
        print(f"  ratio waveform / ffmpeg:     {wave_time / ffmpeg_time:.3f} (target at most 1.15)")
        print(f"ffmpeg to a pipe read by cat:  {piped_time:.3f} s (best of {REPEATS}; the window reader's command)")
        print(f"waveform, 60-minute MP3:       {wave60_time:.3f} s")
        print(f"streaming 1 GiB to curl:       {GIB / stream_time / 1e6:.0f} MB/s ({stream_time:.3f} s, best of {REPEATS})")
        print(f"cat of the file to /dev/null:  {GIB / cat_time / 1e6:.0f} MB/s ({cat_time:.3f} s, best of {REPEATS})")
        print(f"  ratio streaming / cat:       {cat_time / stream_time:.3f} (target at least 0.7)")
        print("peak RSS:")
        print(f"  service, 10-minute waveforms: {mib(wave_rss)}")
        print(f"  service, 60-minute waveform:  {mib(wave60_rss)} (decoded audio would be {3600 * 16000 * 4 / 2**20:.0f} MiB)")
        print(f"  service, 1 GiB streamed x{REPEATS}:  {mib(stream_rss)}")
        print(f"  ffmpeg alone:                 {mib(ffmpeg_rss)}")
        print(f"  curl:                         {mib(max(r for _, r in curl_runs))}")
        print(f"  cat:                          {mib(max(r for _, r in cat_runs))}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
