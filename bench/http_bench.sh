#!/bin/sh
# Downloads a 256 MB file over loopback from a real server (plain HTTP and
# HTTPS with a test CA made by the openssl command) with httpGetRequest and
# with curl, interleaved, several runs each; prints one line per protocol
# with both throughputs, our peak RSS and the ratio ours / curl's
# (target: >= 0.9). Then the same 256 MB as a chunked body in chunks of 1,
# 4 and 16 KiB, one line per protocol and chunk size.
# Usage: bench/http_bench.sh [--short] [build folder] [runs] [block]
#        (default: build, 3, 8192)
# block is the size of the caller's buffer handed to readResponseBody.
# --short fetches 4 MB once each way, to check that it runs; it exits 77
# when a peer (openssl, curl, python3, bc) is missing.
set -eu
cd "$(dirname "$0")/.."
short=
if [ "${1:-}" = --short ]; then short=1; shift; fi
build=${1:-build}
runs=${2:-3}
block=${3:-8192}
get="$build/bench/bench_httpget"
[ -x "$get" ] || { echo "build $get first (a Release tree)" >&2; exit 1; }
for peer in openssl curl python3 bc; do
  command -v "$peer" >/dev/null || { echo "$peer is needed" >&2; exit 77; }
done
# The body is part served 16 times over; big is a plain file of the same size.
mb=256
[ -z "$short" ] || { mb=4; runs=1; }
bytes=$((mb * 1048576))
work=$(mktemp -d "${TMPDIR:-/tmp}/http-bench-XXXXXX")
pids=""
cleanup() { for p in $pids; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

( cd "$work" &&
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -keyout ca.key -out ca.pem -subj "/CN=Bench CA" &&
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout host.key -out host.csr -subj /CN=localhost &&
  printf 'subjectAltName=DNS:localhost\n' > host.ext &&
  openssl x509 -req -in host.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -out host.pem -extfile host.ext ) >/dev/null 2>&1
mkdir "$work/root"
head -c "$bytes" /dev/urandom > "$work/root/big"
head -c 1048576 /dev/urandom > "$work/root/small"
# Served 16 times over as the chunked body: the server frames it once.
head -c $((bytes / 16)) /dev/urandom > "$work/root/part"

serve() {  # serve <port file> [tls options...]; started in this shell so cleanup sees it
  out=$1; shift
  python3 tests/support/http_peer.py --root "$work/root" --alarm 3600 "$@" > "$out" &
  pids="$pids $!"
  # The bound only ends a server that never starts.
  for _ in $(seq 600); do [ -s "$out" ] && break; sleep 0.1; done
  [ -s "$out" ] || { echo "the test server did not start" >&2; exit 1; }
}
serve "$work/plain.port"
serve "$work/tls.port" --cert "$work/host.pem" --key "$work/host.key"
plain=$(head -1 "$work/plain.port")
tls=$(head -1 "$work/tls.port")

now() { date +%s.%N; }
# One run of ours and one of curl's on $url, added to ours, theirs and rss.
time_both() {
  t0=$(now)
  set -- $("$get" "$url" "$work/ca.pem" "$block")
  t1=$(now)
  [ "$1" = "$bytes" ] || { echo "$url: short download ($1 bytes)" >&2; exit 1; }
  ours=$(echo "$ours + $t1 - $t0" | bc -l)
  [ "$3" -gt "$rss" ] && rss=$3
  t0=$(now)
  curl -fs --cacert "$work/ca.pem" -o /dev/null "$url"
  t1=$(now)
  theirs=$(echo "$theirs + $t1 - $t0" | bc -l)
}

for proto in http https; do
  port=$plain; [ "$proto" = https ] && port=$tls
  url="$proto://localhost:$port/big"
  ours=0; theirs=0; rss=0
  # Peak RSS of a 1 MB download, to set beside the 256 MB one's.
  set -- $("$get" "$proto://localhost:$port/small" "$work/ca.pem")
  small=$3
  for _ in $(seq "$runs"); do time_both; done
  total=$(echo "$mb * $runs" | bc -l)
  printf '%-5s httpGetRequest (%s-byte reads) %7.1f MB/s  curl %7.1f MB/s  peak RSS %s KB (1 MB file: %s KB)  ratio %.2f\n' \
    "$proto" "$block" "$(echo "$total / $ours" | bc -l)" "$(echo "$total / $theirs" | bc -l)" "$rss" "$small" \
    "$(echo "$theirs / $ours" | bc -l)"
done

for proto in http https; do
  port=$plain; [ "$proto" = https ] && port=$tls
  for chunk in 1024 4096 16384; do
    url="$proto://localhost:$port/chunked/$chunk/16/part"
    ours=0; theirs=0; rss=0
    # Untimed first fetch: the server frames the body once.
    curl -s --cacert "$work/ca.pem" -o /dev/null "$url"
    for _ in $(seq "$runs"); do time_both; done
    total=$(echo "$mb * $runs" | bc -l)
    printf '%-5s chunked (%5s-byte chunks, %s-byte reads) %7.1f MB/s  curl %7.1f MB/s  peak RSS %s KB  ratio %.2f\n' \
      "$proto" "$chunk" "$block" "$(echo "$total / $ours" | bc -l)" "$(echo "$total / $theirs" | bc -l)" "$rss" \
      "$(echo "$theirs / $ours" | bc -l)"
  done
done
