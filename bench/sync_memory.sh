#!/usr/bin/env bash
# Memory of merge-sync rounds at ENTRIES made-up records, each a `heye-cli call syncNow` against `rclone serve
# webdav` on 127.0.0.1, in the order a user meets them: the first round of a device holding the journal
# (everything sent), the first round of a new device (everything received), an idle round, one edited entry
# sent and received; then a bare `syncState`. Each round runs three times from the same state (profiles and
# folder copied back, the server started afresh, since rclone keeps listings of a folder replaced under it):
#   rss_kb      peak RSS (/usr/bin/time). It counts the database pages SQLite reads through its map
#               (PRAGMA mmap_size, core/store/database.cpp) and the program's own pages: file-backed pages the
#               system may drop and that other processes share
#   heap        peak heap (heaptrack), Argon2id's 64 MiB included
#   anon/file   the highest RssAnon and RssFile seen in /proc every 20 ms: memory of its own, mapped files
#
#   bench/sync_memory.sh                     (BUILD=build ENTRIES=100000)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
ENTRIES=${ENTRIES:-100000}
cli=$(realpath "$BUILD/cli/heye-cli")
for tool in rclone heaptrack heaptrack_print python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done

work=$(mktemp -d)
dav_pid=
stop_dav() {
  if [[ -n $dav_pid ]]; then
    kill "$dav_pid" 2>/dev/null || true
    wait "$dav_pid" 2>/dev/null || true
  fi
  dav_pid=
}
cleanup() {
  stop_dav
  rm -rf "$work"
}
trap cleanup EXIT
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
start_dav() {
  stop_dav
  : >"$work/rclone.log"
  rclone serve webdav "$work/dav" --addr "127.0.0.1:$port" --user u --pass p --dir-cache-time 0s \
    --config /dev/null >>"$work/rclone.log" 2>&1 &
  dav_pid=$!
  for _ in $(seq 100); do
    grep -q "started on" "$work/rclone.log" && return
    sleep 0.1
  done
  echo "rclone serve webdav did not start" >&2
  exit 1
}

a=$work/a
b=$work/b
mkdir -p "$work/dav" "$b"
echo "seeding $ENTRIES records…" >&2
"$cli" --profile "$a" seed --entries "$ENTRIES" >/dev/null
for p in "$a" "$b"; do
  "$cli" --profile "$p" call saveSyncConfig '{"channel":"webdav","davUrl":"http://127.0.0.1:'"$port"'/",
    "davUser":"u","davPass":"p","remoteDir":"f"}' >/dev/null
  "$cli" --profile "$p" call saveSyncPassword '{"password":"bench sync password"}' >/dev/null
done

# Highest RssAnon and RssFile of a command, sampled.
sampled() {
  "$@" >/dev/null 2>&1 &
  local pid=$! anon=0 file=0 a f
  while kill -0 "$pid" 2>/dev/null; do
    if read -r a f < <(awk '/RssAnon/{a=$2} /RssFile/{f=$2} END{print a+0, f+0}' "/proc/$pid/status" 2>/dev/null); then
      ((a > anon)) && anon=$a
      ((f > file)) && file=$f
    fi
    sleep 0.02
  done
  wait "$pid" || true
  echo "anon_kb=$anon file_kb=$file"
}

restore() {
  rm -rf "$a" "$b" "$work/dav"
  cp -a "$work/snap/a" "$work/snap/b" "$work/snap/dav" "$work/"
  start_dav
}

round() {
  local label=$1 profile=$2
  rm -rf "$work/snap"
  mkdir "$work/snap"
  cp -a "$a" "$b" "$work/dav" "$work/snap/"
  start_dav
  /usr/bin/time -f "%M %e" -o "$work/time" "$cli" --profile "$profile" call syncNow >"$work/result" 2>"$work/err" ||
    { echo "$label failed: $(cat "$work/err")" >&2; exit 1; }
  read -r rss wall <"$work/time"
  restore
  heaptrack -o "$work/heap" "$cli" --profile "$profile" call syncNow >/dev/null 2>&1 || true
  local heap
  heap=$(heaptrack_print "$work/heap.zst" 2>/dev/null | sed -n 's/^peak heap memory consumption: //p' | head -1)
  rm -f "$work/heap.zst"
  restore
  echo "$label rss_kb=$rss heap=$heap $(sampled "$cli" --profile "$profile" call syncNow) wall_s=$wall $(head -c 120 "$work/result")"
}

round first "$a"
round receive "$b"
round idle "$b"
id=$(python3 -c "import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute(
  \"SELECT id FROM entries WHERE kind = 'note' AND deleted_at IS NULL LIMIT 1\").fetchone()[0])" "$a/life.db")
"$cli" --profile "$a" call updateEntry '{"id":"'"$id"'","patch":{"content":"改了一条"}}' >/dev/null
round one_change "$a"
round one_received "$b"
stop_dav
/usr/bin/time -f "%M" -o "$work/time" "$cli" --profile "$a" call syncState >/dev/null
heaptrack -o "$work/heap" "$cli" --profile "$a" call syncState >/dev/null 2>&1 || true
echo "syncState rss_kb=$(cat "$work/time") heap=$(heaptrack_print "$work/heap.zst" 2>/dev/null |
  sed -n 's/^peak heap memory consumption: //p' | head -1) $(sampled "$cli" --profile "$a" call syncState)"
