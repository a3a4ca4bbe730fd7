#!/usr/bin/env bash
# A full "fonts" inventory in a Release build: over the fonts installed here,
# and over 1,000 font files (this machine's fonts copied round-robin), with
# wall time and peak resident memory, beside fontconfig's fc-scan reading
# the same files. Target: under 1 s for 1,000 files, memory bounded by one
# face at a time (the same peak for 1,000 files as for a few).
# Usage: bench/fonts/run.sh [build-dir]   (default: build/release-bench)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/release-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target kelvo-fonts -j2 >/dev/null
tool="$build/bin/kelvo-fonts"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$tool" --files | python3 -c 'import json,sys; print("\n".join(json.load(sys.stdin)))' >"$work/installed.txt"
mapfile -t installed <"$work/installed.txt"
mkdir -p "$work/many"
for ((i = 0; i < 1000; i++)); do
  source="${installed[$((i % ${#installed[@]}))]}"
  cp "$source" "$work/many/$(printf '%04d' "$i")-$(basename "$source")"
done

python3 - "$tool" "$work" <<'PY'
import glob, json, os, resource, statistics, subprocess, sys, time
tool, work = sys.argv[1], sys.argv[2]
installed = [line for line in open(os.path.join(work, "installed.txt")).read().splitlines() if line]
many = sorted(glob.glob(os.path.join(work, "many", "*")))

def measure(command, runs=5):
    times, peaks = [], []
    for _ in range(runs):
        pid = os.fork()
        if pid == 0:
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, 1); os.dup2(devnull, 2)
            os.execvp(command[0], command)
        start = time.perf_counter()
        _, status, usage = os.wait4(pid, 0)
        times.append(time.perf_counter() - start)
        peaks.append(usage.ru_maxrss / 1024)
    return statistics.median(times), max(peaks)

def fc_scan(files):
    return ["sh", "-c", 'for f in "$@"; do fc-scan --format "%{family}\\n" "$f"; done', "fc-scan"] + files

sizes = lambda files: sum(os.path.getsize(f) for f in files) / 2**20
report = json.loads(subprocess.run([tool], capture_output=True, text=True).stdout)
print(f"font inventory (median of 5, Release)        files   MiB     wall      peak RSS")
for name, files in (("installed fonts", installed), ("1,000 files", many)):
    t, rss = measure([tool] + files)
    print(f"  kelvo-fonts, {name:<26} {len(files):6} {sizes(files):6.1f} {t * 1000:8.1f} ms {rss:8.1f} MiB")
    t, rss = measure(fc_scan(files), runs=1 if len(files) > 100 else 5)
    print(f"  fc-scan per file, {name:<21} {len(files):6} {sizes(files):6.1f} {t * 1000:8.1f} ms {rss:8.1f} MiB")
print(f"families on this machine: {len(report['fonts'])}  ({report['message']})")
PY
