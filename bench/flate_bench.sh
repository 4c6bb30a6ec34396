#!/bin/sh
# Times taviflate against Info-ZIP on a tree of 2000 small files and one
# 64 MB file of mixed compressibility; prints each ratio (target: <= 1.1).
# Usage: bench/flate_bench.sh [--short] [path to taviflate]
#        (default: build/bin/taviflate)
# --short uses 100 small files and 2 MB, to check that it runs; it exits 77
# when Info-ZIP (zip, unzip), python3 or bc is missing.
set -eu
cd "$(dirname "$0")/.."
files=2000 mb=64
if [ "${1:-}" = --short ]; then files=100 mb=2; shift; fi
flate=${1:-build/bin/taviflate}
[ -x "$flate" ] || { echo "build the release first: scripts/demo, or pass the taviflate path" >&2; exit 1; }
for peer in zip unzip python3 bc; do
  command -v "$peer" >/dev/null || { echo "$peer is needed" >&2; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/flate-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 - "$work/tree" "$files" "$mb" <<'PY'
import os, random, sys
root, files, mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(7)
for i in range(files):
    d = os.path.join(root, "d%02d" % (i % 40))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%04d.txt" % i), "w") as f:
        f.write(("line %d of file %d\n" % (i, i)) * random.randint(1, 60))
# Runs of text, runs of random bytes.
with open(os.path.join(root, "big.bin"), "wb") as f:
    for k in range(mb):
        block = os.urandom(1 << 20) if k % 2 else (b"compressible text block %02d\n" % k) * 37449
        f.write(block[: 1 << 20].ljust(1 << 20, b"x"))
PY

now() { date +%s.%N; }
measure() {  # measure <command...>: prints seconds; a failure ends the run
  t0=$(now)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}
ratio() { echo "scale=2; $1 / $2" | bc -l; }

# Each archive holds the tree: a run that lost files is no result.
tz=$(measure "$flate" zip "$work/t.zip" "$work/tree")
iz=$(cd "$work/tree" && measure zip -q -9 -r "$work/i.zip" .)
tu=$(measure "$flate" unzip "$work/i.zip" "$work/tout")
iu=$(measure unzip -q "$work/i.zip" -d "$work/iout")
tl=$(measure "$flate" list "$work/i.zip")
il=$(measure unzip -l "$work/i.zip")
diff -r "$work/tree" "$work/tout" >/dev/null || { echo "taviflate unzip lost files" >&2; exit 1; }
unzip -tq "$work/t.zip" >/dev/null || { echo "Info-ZIP rejects taviflate's archive" >&2; exit 1; }

printf '%-6s taviflate %8.3fs  Info-ZIP %8.3fs  ratio %s\n' zip "$tz" "$iz" "$(ratio "$tz" "$iz")"
printf '%-6s taviflate %8.3fs  Info-ZIP %8.3fs  ratio %s\n' unzip "$tu" "$iu" "$(ratio "$tu" "$iu")"
printf '%-6s taviflate %8.3fs  Info-ZIP %8.3fs  ratio %s\n' list "$tl" "$il" "$(ratio "$tl" "$il")"
