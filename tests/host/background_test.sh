#!/usr/bin/env bash
# Reminders with the window closed, on a virtual display with a session bus and a real notification server
# (dunst), as a desktop without a tray has them:
# - the main window's close button hides the window and the process stays; a notification says so and how
#   to quit;
# - a reminder that comes due afterwards is delivered as a system notification, seen by the server;
# - `heye --quit` ends the launch with status 0;
# - `heye --background` (the login entry's command) starts without showing the window, still reminds, and
#   a later `heye` brings the window up;
# - with a tray (a StatusNotifierItem host, gtk-sni-tray-standalone, where installed): the icon's menu holds
#   打开 and 退出, closing the window sends no notice, 打开 brings the window back and 退出 ends the launch.
#
#   background_test.sh HEYE_BINARY X_INPUT HEYE_CLI
set -euo pipefail
heye=$(realpath "$1")
xin=$(realpath "$2")
cli=$(realpath "$3")
for tool in xvfb-run dbus-run-session xwininfo xprop dunst dunstctl; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"

cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
heye=$1 xin=$2 cli=$3 work=$4
log=""
fail() { echo "FAIL: $*"; [[ -n $log ]] && { echo "--- stderr:"; cat "$log"; }; echo "--- notifications:"; dunstctl history || true; exit 1; }
profile="$HOME/.config/app.heye.life"
dunst >"$work/dunst.log" 2>&1 &
# Generous bounds: they only guard against hanging forever, they are not speed requirements. A reminder
# can take one poll period (30 s) to come.
until_true() {  # until_true DESCRIPTION COMMAND...
  local what=$1; shift
  for _ in $(seq 900); do "$@" && return 0; sleep 0.2; done
  fail "$what never happened"
}
ready() { grep -q '^\[host\] ready' "$log"; }
shown() {  # the viewable window titled 禾页, if any
  local id
  for id in $(xwininfo -root -children | awk '/^ +0x/{print $1}'); do
    xwininfo -id "$id" | grep -q 'Map State: IsViewable' || continue
    [[ $(xprop -id "$id" _NET_WM_NAME 2>/dev/null) == *'"禾页"'* ]] && { echo "$id"; return 0; }
  done
  return 1
}
hidden() { ! shown >/dev/null; }
visible() { shown >/dev/null; }
notified() { dunstctl history | grep -q "$1"; }
due_reminder() {  # due_reminder TITLE: a schedule an hour ahead whose reminder is already due
  local now entry
  now=$(( $(date +%s) * 1000 ))
  entry=$("$cli" --profile "$profile" call createSchedule \
    "{\"title\":\"$1\",\"content\":null,\"start\":$(( now + 3600000 )),\"end\":null,\"rrule\":null,\"isPrivate\":false,\"reminderMinutes\":null}")
  entry=$(sed -E 's/.*"master":\{[^}]*"id":"([^"]+)".*/\1/' <<<"$entry")
  "$cli" --profile "$profile" call createReminder "{\"entryId\":\"$entry\",\"remindAt\":$(( now - 1000 ))}" >/dev/null
}
quit() {  # quit PID
  "$heye" --quit || fail "heye --quit found no launch to end"
  local status=0
  wait "$1" || status=$?
  (( status == 0 )) || fail "exit status $status after heye --quit"
}

# --- Closing the main window ---------------------------------------------------------------------------
log="$work/main.err"
"$heye" >"$work/main.out" 2>"$log" &
pid=$!
until_true "the main window reporting ready" ready
id=$(shown) || fail "no main window"
"$xin" close "$id"
until_true "the window going out of sight" hidden
kill -0 "$pid" 2>/dev/null || fail "closing the window ended the process"
until_true "the notice that reminders go on" notified "禾页在后台继续提醒"
dunstctl history | grep -q "heye --quit" || fail "the notice does not say how to quit"
[[ -n ${HEYE_SHOTS:-} ]] && import -window root "$HEYE_SHOTS/background-notice.png"
echo "ok: the close button hid the window, the process stayed and said so"

due_reminder "交房租"
until_true "the reminder as a system notification" notified "交房租"
[[ -n ${HEYE_SHOTS:-} ]] && import -window root "$HEYE_SHOTS/background-reminder.png"
echo "ok: a reminder due after the window closed reached the notification server"
quit "$pid"
echo "ok: heye --quit ended the launch"

# --- Started at login ----------------------------------------------------------------------------------
dunstctl history-clear 2>/dev/null || true
log="$work/login.err"
"$heye" --background >"$work/login.out" 2>"$log" &
pid=$!
due_reminder "吃药"
until_true "the reminder of a launch started in the background" notified "吃药"
hidden || fail "heye --background showed its window"
"$heye" >"$work/again.out" 2>"$work/again.err" || fail "a later launch failed: $(cat "$work/again.err")"
until_true "the window brought up by a later launch" visible
quit "$pid"
echo "ok: heye --background reminded without a window, and a later launch showed it"

# --- With a tray ---------------------------------------------------------------------------------------
if ! command -v gtk-sni-tray-standalone >/dev/null; then
  echo "skipped the tray: gtk-sni-tray-standalone is not installed"
  exit 0
fi
root=$(xwininfo -root | awk '/Window id:/{print $4}')
watcher() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true
}
gtk-sni-tray-standalone --top --beginning --watcher --size 32 >"$work/tray.log" 2>&1 &
tray=$!
until_true "the tray's watcher" watcher
notices() { dunstctl history | grep -o "禾页在后台继续提醒" | wc -l; }
before=$(notices)
log="$work/tray.err"
"$heye" >"$work/tray.out" 2>"$log" &
pid=$!
until_true "the main window reporting ready" ready
menu_up() { xwininfo -root -children | grep -qE ' [0-9]+x[0-9]+\+0\+3[0-9] '; }
open_menu() {  # a right click on the first icon of the tray bar along the top of the screen
  "$xin" rclick "$root" 16 16
  until_true "the tray icon's menu" menu_up
}
id=$(shown) || fail "no main window"
"$xin" close "$id"
until_true "the window going out of sight" hidden
open_menu
[[ -n ${HEYE_SHOTS:-} ]] && import -window root -crop 200x120+0+0 "$HEYE_SHOTS/tray-menu.png"
"$xin" click "$root" 42 51   # 打开
until_true "打开 bringing the window back" visible
# The notice would have gone out as the window hid, long before it came back.
(( $(notices) == before )) || fail "a notice came although the tray shows the icon"
id=$(shown)
"$xin" close "$id"
until_true "the window going out of sight again" hidden
open_menu
"$xin" click "$root" 42 80   # 退出
status=0
wait "$pid" || status=$?
(( status == 0 )) || fail "exit status $status after 退出"
kill "$tray" 2>/dev/null || true
echo "ok: the tray icon's 打开 brought the window back and 退出 ended the launch; no notice with a tray"
INSIDE

cd "$work"
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u DBUS_SESSION_BUS_ADDRESS HOME="$work/home" \
  xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bash "$work/inside.sh" "$heye" "$xin" "$cli" "$work"
