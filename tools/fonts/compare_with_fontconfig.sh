#!/usr/bin/env bash
# Compares the font inventory of this machine, family by family, with what
# FreeType reports for the same files through fontconfig's fc-scan.
#   tools/fonts/compare_with_fontconfig.sh [build-dir]   (default: build/test)
# Exits non-zero when a family is missing on either side or a Chinese label
# is not among the file's own family names.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/test}"
cmake --build "$build" --target kelvo-fonts >/dev/null
tool="$build/bin/kelvo-fonts"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$tool" >"$work/report.json"
"$tool" --files >"$work/files.json"
python3 - "$work/files.json" >"$work/files.txt" <<'PY'
import json, sys
for path in json.load(open(sys.argv[1])):
    print(path)
PY
: >"$work/fc.txt"
while IFS= read -r file; do
  # One line per face: index, then the family names with their languages.
  fc-scan --format '%{index}\t%{family}\t%{familylang}\t%{weight}\t%{slant}\n' "$file" >>"$work/fc.txt" 2>/dev/null || true
done <"$work/files.txt"

python3 - "$work/report.json" "$work/fc.txt" <<'PY'
import json, sys
report = json.load(open(sys.argv[1], encoding="utf-8"))
ours = {f["family"]: f for f in report["fonts"]}
theirs = {}   # English (first) family -> every family name of its faces
for line in open(sys.argv[2], encoding="utf-8"):
    index, families, langs, weight, slant = line.rstrip("\n").split("\t")
    names = families.split(",")
    if not names or not names[0]:
        continue
    theirs.setdefault(names[0], set()).update(names)
problems = []
for family, record in sorted(ours.items()):
    names = set().union(*[n for f, n in theirs.items() if family in n]) if any(family in n for n in theirs.values()) else set()
    if not names:
        problems.append(f"only ours: {family}")
    elif record["label"] not in names:
        problems.append(f"label not a family name of the file: {family} -> {record['label']}")
for family in sorted(theirs):
    if family.startswith((".", "@")):
        continue
    if not any(family == f or family in theirs.get(f, ()) or f in theirs[family] for f in ours):
        problems.append(f"only fontconfig: {family}")
chinese = [f for f in report["fonts"] if any(0x3400 <= ord(c) <= 0x9FFF for c in f["label"])]
print(f"families: ours {len(ours)}, fontconfig {len(theirs)}; Chinese labels: {len(chinese)}")
for f in report["fonts"]:
    print(f"  {f['family']:<34} label {f['label']:<16} names {', '.join(f['localNames'])}")
for p in problems:
    print("MISMATCH", p)
print("result:", "same families" if not problems else f"{len(problems)} differences")
sys.exit(1 if problems else 0)
PY
