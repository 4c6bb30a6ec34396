#!/bin/sh
# Times taviflate against Info-ZIP on a tree of 2000 small files and one
# 64 MB file of mixed compressibility; prints each ratio (target: <= 1.1).
# Usage: bench/flate_bench.sh [path to taviflate]   (default: build/bin/taviflate)
set -eu
cd "$(dirname "$0")/.."
flate=${1:-build/bin/taviflate}
[ -x "$flate" ] || { echo "build the release first: scripts/demo, or pass the taviflate path" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/flate-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work/tree" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(7)
for i in range(2000):
    d = os.path.join(root, "d%02d" % (i % 40))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%04d.txt" % i), "w") as f:
        f.write(("line %d of file %d\n" % (i, i)) * random.randint(1, 60))
# 64 MB: runs of text, runs of random bytes.
with open(os.path.join(root, "big.bin"), "wb") as f:
    for k in range(64):
        block = os.urandom(1 << 20) if k % 2 else (b"compressible text block %02d\n" % k) * 37449
        f.write(block[: 1 << 20].ljust(1 << 20, b"x"))
PY

now() { date +%s.%N; }
measure() {  # measure <command...>: prints seconds
  t0=$(now); "$@" >/dev/null 2>&1 || echo "failed: $*" >&2; t1=$(now)
  echo "$t1 - $t0" | bc -l
}
ratio() { echo "scale=2; $1 / $2" | bc -l; }

tz=$(measure "$flate" zip "$work/t.zip" "$work/tree")
iz=$(cd "$work/tree" && measure zip -q -9 -r "$work/i.zip" .)
tu=$(measure "$flate" unzip "$work/i.zip" "$work/tout")
iu=$(measure unzip -q "$work/i.zip" -d "$work/iout")
tl=$(measure "$flate" list "$work/i.zip")
il=$(measure unzip -l "$work/i.zip")

printf '%-6s taviflate %8.3fs  Info-ZIP %8.3fs  ratio %s\n' zip "$tz" "$iz" "$(ratio "$tz" "$iz")"
printf '%-6s taviflate %8.3fs  Info-ZIP %8.3fs  ratio %s\n' unzip "$tu" "$iu" "$(ratio "$tu" "$iu")"
printf '%-6s taviflate %8.3fs  Info-ZIP %8.3fs  ratio %s\n' list "$tl" "$il" "$(ratio "$tl" "$il")"
