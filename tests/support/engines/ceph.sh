#!/usr/bin/env bash
# A throwaway one-node Ceph cluster with a RADOS Gateway, for tests of the S3 blob store. Everything lives
# under DIR (config, monitor store, logs, sockets); the OSD keeps its objects in memory, so the cluster
# starts in about a second and leaves nothing behind. Never touches /etc/ceph or any system service.
#
#   ceph.sh start DIR MON_PORT RGW_PORT   prints "endpoint=http://127.0.0.1:RGW_PORT", "access=…", "secret=…"
#                                         once the gateway answers S3 requests
#   ceph.sh stop-rgw DIR | start-rgw DIR  the gateway alone (the objects stay in the OSD's memory)
#   ceph.sh user DIR UID MAX_BYTES        another S3 user whose objects may hold MAX_BYTES in all; prints
#                                         "access=…" and "secret=…"
#   ceph.sh stop DIR                      every daemon, then DIR is left for the caller to remove
set -euo pipefail
cmd=${1:?usage: ceph.sh start|stop|stop-rgw|start-rgw DIR …}
dir=$(cd "${2:?DIR}" && pwd)
conf=$dir/ceph.conf
user_args=()
# As root, the daemons drop to the packages' own unprivileged user.
if [ "$(id -u)" = 0 ] && id ceph >/dev/null 2>&1; then
  user_args=(--setuser ceph --setgroup ceph)
fi

wait_for() { # seconds command…
  local until=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < until)) || return 1
    sleep 0.05
  done
}

start_rgw() {
  local port
  port=$(cat "$dir/rgw.port")
  radosgw -c "$conf" -n client.rgw "${user_args[@]}" --rgw-frontends "beast endpoint=127.0.0.1:$port" \
    --pid-file "$dir/run/rgw.pid" --log-file "$dir/log/rgw.log" 2>>"$dir/log/start.log"
  wait_for 60 curl -sf -o /dev/null "http://127.0.0.1:$port/" || {
    echo "radosgw did not answer; its log:" >&2; tail -n 40 "$dir/log/rgw.log" >&2; exit 1; }
}

# Throwaway daemons: memstore has nothing to flush, so they are killed outright.
stop_daemons() { # names…
  local pids=() name
  for name in "$@"; do
    [ -f "$dir/run/$name.pid" ] || continue
    pids+=("$(cat "$dir/run/$name.pid")")
    rm -f "$dir/run/$name.pid"
  done
  ((${#pids[@]})) || return 0
  kill -9 "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 1 200); do kill -0 "${pids[@]}" 2>/dev/null || return 0; sleep 0.01; done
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
  mon_port=${3:?MON_PORT}
  rgw_port=${4:?RGW_PORT}
  mkdir -p "$dir/mon" "$dir/osd" "$dir/run" "$dir/log" "$dir/rgw"
  echo "$rgw_port" >"$dir/rgw.port"
  fsid=$(cat /proc/sys/kernel/random/uuid)
  cat >"$conf" <<CONF
[global]
fsid = $fsid
mon host = v2:127.0.0.1:$mon_port
public network = 127.0.0.0/8
auth cluster required = cephx
auth service required = cephx
auth client required = cephx
auth allow insecure global id reclaim = false
keyring = $dir/keyring
run dir = $dir/run
admin socket = $dir/run/\$name.asok
log file = $dir/log/\$name.log
mon data = $dir/mon/\$name
osd data = $dir/osd/\$name
osd objectstore = memstore
memstore device bytes = 1073741824
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
osd pool default pg autoscale mode = off
mon allow pool size one = true
mon allow pool delete = true
paxos propose interval = 0.01
osd crush chooseleaf type = 0
ms bind msgr1 = false
mon warn on pool no redundancy = false
[client.rgw]
rgw data = $dir/rgw
rgw enable lc threads = false
rgw enable gc threads = false
rgw dns name = 127.0.0.1
CONF
  # One keyring for every daemon and the tools: the monitor takes all its entities in at mkfs.
  ceph-authtool --create-keyring "$dir/keyring" --gen-key -n mon. --cap mon 'allow *' >/dev/null
  ceph-authtool "$dir/keyring" --gen-key -n client.admin --cap mon 'allow *' --cap osd 'allow *' \
    --cap mgr 'allow *' >/dev/null
  ceph-authtool "$dir/keyring" --gen-key -n osd.0 --cap mon 'allow profile osd' --cap osd 'allow *' \
    --cap mgr 'allow profile osd' >/dev/null
  ceph-authtool "$dir/keyring" --gen-key -n client.rgw --cap mon 'allow rw' --cap osd 'allow rwx' >/dev/null
  monmaptool --create --fsid "$fsid" --addv a "[v2:127.0.0.1:$mon_port]" "$dir/monmap" >/dev/null
  [ ${#user_args[@]} -eq 0 ] || chown -R ceph:ceph "$dir"
  ceph-mon -c "$conf" -i a --mkfs --monmap "$dir/monmap" --keyring "$dir/keyring" "${user_args[@]}"
  ceph-mon -c "$conf" -i a --pid-file "$dir/run/mon.pid" "${user_args[@]}" 2>>"$dir/log/start.log"
  wait_for 30 ceph -c "$conf" --connect-timeout 5 mon stat
  uuid=$(cat /proc/sys/kernel/random/uuid)
  id=$(ceph -c "$conf" osd new "$uuid")
  mkdir -p "$dir/osd/osd.$id"
  [ ${#user_args[@]} -eq 0 ] || chown -R ceph:ceph "$dir/osd"
  ceph-osd -c "$conf" -i "$id" --mkfs --osd-uuid "$uuid" "${user_args[@]}" 2>/dev/null
  ceph-osd -c "$conf" -i "$id" --pid-file "$dir/run/osd.pid" "${user_args[@]}" 2>>"$dir/log/start.log"
  wait_for 30 sh -c "ceph -c '$conf' osd stat | grep -q '1 up'"
  start_rgw
  access=$(head -c 10 /dev/urandom | od -An -tx1 | tr -d ' \n' | tr a-f A-F)
  secret=$(head -c 20 /dev/urandom | od -An -tx1 | tr -d ' \n')
  radosgw-admin -c "$conf" -n client.admin user create --uid=tests --display-name=tests \
    --access-key="$access" --secret="$secret" >/dev/null
  watch_owner
  echo "endpoint=http://127.0.0.1:$rgw_port"
  echo "access=$access"
  echo "secret=$secret"
  ;;
user)
  access=$(head -c 10 /dev/urandom | od -An -tx1 | tr -d ' \n' | tr a-f A-F)
  secret=$(head -c 20 /dev/urandom | od -An -tx1 | tr -d ' \n')
  radosgw-admin -c "$conf" -n client.admin user create --uid="${3:?UID}" --display-name="$3" \
    --access-key="$access" --secret="$secret" >/dev/null
  radosgw-admin -c "$conf" -n client.admin quota set --quota-scope=user --uid="$3" --max-size="${4:?MAX_BYTES}" >/dev/null
  radosgw-admin -c "$conf" -n client.admin quota enable --quota-scope=user --uid="$3" >/dev/null
  echo "access=$access"
  echo "secret=$secret"
  ;;
stop-rgw) stop_daemons rgw ;;
start-rgw) start_rgw ;;
stop)
  stop_daemons rgw osd mon
  ;;
*) echo "unknown command $cmd" >&2; exit 2 ;;
esac
