#!/bin/sh
# Zip, check, list, extract and replace an entry of 4.4 GB: the zip64 paths
# that the unit tests cover only on small crafted archives. Needs about
# 10 GB of free disk and a few minutes; only its short run is in the suite.
# Usage: bench/zip64_big.sh [--short] [path to taviflate]
#        (default: build/bin/taviflate)
# --short runs the same checks on an entry of 3 MB, which needs no zip64
# block, to check that the script runs; it exits 77 when Info-ZIP or
# python3 is missing.
set -eu
cd "$(dirname "$0")/.."
megabytes=4400 zip64blocks=1
if [ "${1:-}" = --short ]; then megabytes=3 zip64blocks=0; shift; fi
flate=$(realpath "${1:-build/bin/taviflate}")
[ -x "$flate" ] || { echo "build first, or pass the taviflate path" >&2; exit 1; }
for peer in zip unzip zipinfo python3; do
  command -v "$peer" >/dev/null || { echo "$peer is needed" >&2; exit 77; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/zip64-big-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

failed=0
check() {  # check <description> <command...>
  what=$1; shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failed=1; fi
}
modeOf() { stat -c %a "$1"; }

# A sparse 4.4 GB file with a few bytes at its end, and a small one.
mkdir big
truncate -s "${megabytes}M" big/huge.bin
printf 'the end\n' >> big/huge.bin
chmod 750 big/huge.bin
printf 'small one\n' > big/small.txt
size=$(stat -c %s big/huge.bin)

check "taviflate zip exits 0" "$flate" zip big.zip big
check "Info-ZIP tests the archive" unzip -tq big.zip
check "the big entry keeps its Unix mode" \
  sh -c 'zipinfo big.zip huge.bin | grep -q "^-rwxr-x---.* unx *'"$size"' "'
check "taviflate list shows both entries" \
  sh -c '"$0" list big.zip | grep -q "huge.bin" && "$0" list big.zip | grep -q "small.txt"' "$flate"

check "taviflate unzip exits 0" "$flate" unzip big.zip out
check "the extracted big file is the source" cmp -s big/huge.bin out/huge.bin
check "the extracted big file has mode 750" test "$(modeOf out/huge.bin)" = 750
rm -rf out

# Replacing the small entry copies the big one compressed as it is.
cp big.zip big2.zip
printf 'small one, second version\n' > big/small.txt
check "taviflate replaces the small entry" "$flate" zip big2.zip big/small.txt
check "Info-ZIP tests the rewritten archive" unzip -tq big2.zip
check "the copied big entry has its mode and $zip64blocks zip64 block(s), as its size needs" \
  python3 - big2.zip "$size" "$zip64blocks" <<'PY'
import struct, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
info = z.getinfo("huge.bin")
blocks, extra = 0, info.extra
while len(extra) >= 4:
    ident, length = struct.unpack("<HH", extra[:4])
    blocks += ident == 1
    extra = extra[4 + length:]
assert blocks == int(sys.argv[3]), blocks
assert info.file_size == int(sys.argv[2]), info.file_size
assert info.create_system == 3 and (info.external_attr >> 16) & 0o777 == 0o750, hex(info.external_attr)
assert z.read("small.txt") == b"small one, second version\n"
PY
check "taviflate unzip of the rewritten archive exits 0" "$flate" unzip big2.zip out
check "the big file survives the rewrite" cmp -s big/huge.bin out/huge.bin
rm -rf out

[ "$failed" = 0 ] && echo "all zip64 checks passed" || { echo "zip64 checks failed"; exit 1; }
