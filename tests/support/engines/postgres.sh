#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for tests, with Debian's server binaries, under DIR: data, socket and log.
# It listens on 127.0.0.1:PORT only and trusts local connections (nothing else can reach it); fsync is off,
# since the cluster dies with the test.
#
#   postgres.sh start DIR PORT   prints "url=postgresql://heye@127.0.0.1:PORT/heye" once it takes connections
#   postgres.sh restart DIR      stops and starts it again on the same port (connections are cut)
#   postgres.sh stop DIR
#   postgres.sh resume DIR       starts a stopped cluster again on its port
set -euo pipefail
cmd=${1:?usage: postgres.sh start|restart|stop|resume DIR [PORT]}
dir=$(cd "${2:?DIR}" && pwd)
bin=${HEYE_PG_BIN:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)}
[ -x "$bin/pg_ctl" ] || { echo "PostgreSQL's server is not installed (run scripts/setup)" >&2; exit 1; }
# The server refuses to run as root: it runs as the package's own user then.
as=()
if [ "$(id -u)" = 0 ]; then as=(runuser -u postgres --); fi

start() {
  local port
  port=$(cat "$dir/port")
  "${as[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w -t 60 \
    -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=300" \
    start >/dev/null || { tail -n 30 "$dir/log" >&2; exit 1; }
}

# With HEYE_ENGINE_OWNER=PID, a detached watcher stops the engine and removes DIR once that process is gone,
# so a test program that crashes leaves no daemons behind.
watch_owner() {
  [ -n "${HEYE_ENGINE_OWNER:-}" ] || return 0
  setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 0.5; done; bash "$2" stop "$3" >/dev/null 2>&1; rm -rf "$3"' \
    watcher "$HEYE_ENGINE_OWNER" "$0" "$dir" </dev/null >/dev/null 2>&1 &
}

case $cmd in
start)
  echo "${3:?PORT}" >"$dir/port"
  [ ${#as[@]} -eq 0 ] || chown postgres "$dir"
  "${as[@]}" "$bin/initdb" --no-sync -D "$dir/data" -U heye --auth=trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; exit 1; }
  start
  "${as[@]}" "$bin/createdb" -h "$dir" -p "$(cat "$dir/port")" -U heye heye
  watch_owner
  echo "url=postgresql://heye@127.0.0.1:$(cat "$dir/port")/heye"
  ;;
restart)
  "${as[@]}" "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
  start
  ;;
resume) start ;;
stop) "${as[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true ;;
*) echo "unknown command $cmd" >&2; exit 2 ;;
esac
