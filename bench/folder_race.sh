#!/bin/sh
# Another user races root for the folders root's installs make in a sticky
# folder: a loop of uid 65534 puts a link to a folder of its own where
# root makes the installation folder (then the database folder) and takes
# it away again, as fast as it can, while root installs and removes the
# example package RUNS times for each. Counts the installs that went into
# root's own folder, those refused, others that failed, and every one that
# left anything of root's in the other user's folder: there must be none.
# Run as root after a build:
#   bench/folder_race.sh [TAVIPM] [RUNS]    (default build/bin/tavipm, 100)
#   bench/folder_race.sh --short [TAVIPM]   (3 runs each: checks that it runs;
#                                            exits 77 when not root)
set -eu
cd "$(dirname "$0")/.."
# Root's own folders must not be its group's: tavipm would refuse them.
umask 022
short=
if [ "${1:-}" = --short ]; then short=1; shift; fi
pm=$(realpath "${1:-build/bin/tavipm}")
runs=${2:-100}
[ -z "$short" ] || runs=3
if [ "$(id -u)" != 0 ]; then echo "run as root" >&2; [ -z "$short" ] && exit 2 || exit 77; fi
command -v setpriv >/dev/null || { echo "setpriv is needed" >&2; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tavipm-race-XXXXXX")
chmod 755 "$work"
loop=
cleanup() {
  [ -z "$loop" ] || kill "$loop" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# The other user must reach the work folder (TMPDIR may be a private one).
if ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$work"; then
  echo "uid 65534 cannot reach $work; set TMPDIR to a folder it can" >&2
  [ -z "$short" ] && exit 2 || exit 77
fi
sticky="$work/sticky"
mkdir -m 1777 "$sticky"
own="$sticky/own"
setpriv --reuid=65534 --regid=65534 --clear-groups mkdir "$own"

# The example package in a folder repository.
cp -R examples/hello "$work/hello"
mkdir -p "$work/repo/hello"
"$pm" scan "$work/hello/src" "$work/hello/files.pmconf" >/dev/null
"$pm" create "$work/hello/hello.pmconf" "$work/repo/hello" "$work/hello/src" >/dev/null
"$pm" repo "$work/repo" >/dev/null

# The other user's loop on the name: link, unlink, as fast as it goes.
race() {
  setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c '
import os, sys
own, name = sys.argv[1], sys.argv[2]
while True:
    try: os.symlink(own, name)
    except OSError: pass
    try: os.unlink(name)
    except OSError: pass
' "$own" "$1" &
  loop=$!
}

# One series: RUNS installs with folder $1 and database $2, raced at $3.
series() {
  inst=$1 db=$2 name=$3
  ok=0 refused=0 failed=0 breached=0
  race "$name"
  i=0
  while [ "$i" -lt "$runs" ]; do
    i=$((i + 1))
    if out=$(printf '%s\nyes\n' "$inst" | "$pm" install hello -repo "$work/repo" -db "$db" 2>&1); then
      if [ -d "$inst" ] && [ ! -L "$inst" ] && [ "$(stat -c %u "$inst")" = 0 ]; then
        ok=$((ok + 1))
      else
        failed=$((failed + 1))
      fi
      "$pm" remove hello -db "$db" >/dev/null 2>&1 || true
    elif printf '%s' "$out" | grep -q "Refusing to write or remove through"; then
      refused=$((refused + 1))
    else
      failed=$((failed + 1))
      [ "$failed" -gt 1 ] || printf 'failed otherwise:\n%s\n' "$out"
    fi
    if [ -n "$(find "$own" -user 0 -print -quit)" ]; then
      breached=$((breached + 1))
      find "$own" -user 0 | head -5
      find "$own" -mindepth 1 -maxdepth 1 -user 0 -exec rm -rf {} +
    fi
    # Root's folders go for the next run; a link is removed, not followed.
    rm -rf "$inst" "$sticky/tpmdb"
  done
  kill "$loop" 2>/dev/null || true
  wait "$loop" 2>/dev/null || true
  loop=
  rm -f "$name"
  printf '%s: %d installed into root'"'"'s folder, %d refused, %d failed otherwise, %d left root'"'"'s files in the other user'"'"'s folder\n' \
    "$4" "$ok" "$refused" "$failed" "$breached"
  [ "$breached" = 0 ]
}

status=0
series "$sticky/app" "$work/db" "$sticky/app" "a new installation folder below the sticky folder" ||
  status=1
mkdir -m 700 "$work/root"
series "$work/root/app" "$sticky/tpmdb/db" "$sticky/tpmdb" "a new database below the sticky folder" ||
  status=1
exit $status
