#!/usr/bin/env bash
# Starts the real desktop window on a virtual display and checks it from the outside:
# - a first launch on a clean account: the interface loads from the Asset table and answers through the
#   bridge, the window has its size, minimum size, icon and class, notifications report "granted" exactly
#   when this session can reach a notification server, the account gets its life.db, SIGTERM closes it;
# - one window per profile: a later launch hands over to the running window and ends, and two launches at
#   the same moment open one window;
# - a dark journal opens dark: no grabbed frame of the window, from the moment it maps until the page is
#   drawn, is light;
# - a life.db that is not a database, a profile folder that cannot be made and a missing display each end
#   the launch with a clear message (in a dialog where a display can show one), leaving the files alone.
# Screenshots are kept as artifacts.
#
#   window_test.sh HEYE_BINARY ARTIFACT_DIR HEYE_CLI FIRST_FRAMES
set -euo pipefail
heye=$(realpath "$1")
artifacts=$(realpath "$2")
cli=$(realpath "$3")
frames=$(realpath "$4")
for tool in xvfb-run dbus-run-session dbus-send xwininfo xprop import convert; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
heye=$1 work=$2 artifacts=$3 cli=$4 frames=$5
class='"app.heye.life", "app.heye.life"'
current=""
fail() {
  echo "FAIL: $*"
  if [[ -n $current && -f $work/$current.err ]]; then echo "--- stderr of $current:"; cat "$work/$current.err"; fi
  exit 1
}
# Generous bounds below only guard against hanging forever; they are not speed requirements.
waitfor() {  # waitfor DESCRIPTION COMMAND...: until the command succeeds
  local what=$1; shift
  for _ in $(seq 600); do "$@" && return 0; sleep 0.2; done
  fail "$what never happened"
}
launch() {  # launch NAME [ENV...]: starts heye for the account $work/NAME; its pid in $pid
  local name=$1; shift
  mkdir -p "$work/$name"
  env HOME="$work/$name" "$@" "$heye" >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
}
ready() { grep -q '^\[host\] ready' "$work/$1.err"; }
# Viewable top-level windows of 禾页 (GTK keeps an unmapped leader window of the same class).
windows() {
  local id
  for id in $(xwininfo -root -children | awk '/^ +0x/{print $1}'); do
    [[ $(xprop -id "$id" WM_CLASS 2>/dev/null) == *"$class"* ]] || continue
    xwininfo -id "$id" | grep -q 'Map State: IsViewable' && echo "$id"
  done
  return 0
}
has_window() { [[ -n $(windows) ]]; }
stop() {  # stop PID EXPECTED_STATUS
  kill -TERM "$1"
  local status=0
  wait "$1" || status=$?
  (( status == $2 )) || fail "exit status $status after SIGTERM, expected $2"
}

# --- A first launch on a clean account ------------------------------------------------------------------
current=first
launch first
waitfor "the interface reporting ready" ready first
readyline=$(grep -m1 '^\[host\] ready' "$work/first.err")
echo "$readyline"
[[ $readyline == *'"title":"禾页"'* ]] || fail "page title"
[[ $readyline =~ \"drawn\":[1-9] ]] || fail "the interface drew nothing"
# Readiness is reported once Today itself is on the screen (or the placeholder page of a build without
# the interface), not while a loading screen shows.
[[ $readyline == *'"shown":"today"'* || $readyline == *'"shown":"placeholder"'* ]] || fail "ready before Today was drawn"
# The session bus of this test reaches a server only where one is installed as a D-Bus service.
server=false
if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListActivatableNames 2>/dev/null | grep -q '"org.freedesktop.Notifications"'; then
  server=true
fi
[[ $readyline == *"\"notifications\":$server"* ]] || fail "notification permission does not match the server's presence ($server)"

# The per-user directories; the interface's first command opens (and so creates) life.db there.
waitfor "life.db in the configuration directory" test -f "$work/first/.config/app.heye.life/life.db"
[[ -d $work/first/.local/share/app.heye.life/webview ]] || fail "no web view storage in the data directory"

waitfor "a window" has_window
id=$(windows | head -1)
size=$(xwininfo -id "$id" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
[[ $size == 1080x760 ]] || fail "window size $size"
# Read whole answers first: grep -q would close the pipe early and pipefail would count that as failure.
hints=$(xprop -id "$id" WM_NORMAL_HINTS)
[[ $hints == *'minimum size: 380 by 560'* ]] || fail "minimum size: $hints"
icon=$(xprop -id "$id" _NET_WM_ICON)
[[ $icon == *'Icon (128 x 128)'* ]] || fail "window icon"
name=$(xprop -id "$id" _NET_WM_NAME)
[[ $name == *'"禾页"'* ]] || fail "window title: $name"

# The first paint may lag behind the page on a display without a GPU: wait for more than a blank window.
shot="$work/window.png"
for _ in $(seq 240); do
  import -window "$id" "$shot"
  (( $(convert "$shot" -format %k info:) > 16 )) && break
  sleep 0.25
done
cp "$shot" "$artifacts/host-window.png"

# A later launch of the same account hands over to this window and ends.
status=0
env HOME="$work/first" "$heye" >"$work/again.out" 2>"$work/again.err" || status=$?
(( status == 0 )) || fail "a second launch ended with status $status: $(cat "$work/again.err")"
grep -q '禾页已经打开' "$work/again.err" || fail "a second launch did not say 禾页 is open: $(cat "$work/again.err")"
grep -q '^\[host\] another launch brought the window to the front' "$work/first.err" ||
  fail "the first window was not asked to come forward"
(( $(windows | wc -l) == 1 )) || fail "more than one window after a second launch"
stop "$pid" 0
echo "ok: first launch and hand-over"

# --- Two launches at the same moment open one window ------------------------------------------------------
current=twin-a
launch twin
a=$pid
env HOME="$work/twin" "$heye" >"$work/twin-b.out" 2>"$work/twin-b.err" &
b=$!
one_ended() { ! kill -0 "$a" 2>/dev/null || ! kill -0 "$b" 2>/dev/null; }
waitfor "one of two launches handing over" one_ended
if kill -0 "$a" 2>/dev/null; then survivor=$a ended=$b endlog=twin-b.err; else survivor=$b ended=$a endlog=twin.err; fi
status=0
wait "$ended" || status=$?
(( status == 0 )) || fail "the launch that handed over ended with status $status: $(cat "$work/$endlog")"
grep -q '禾页已经打开' "$work/$endlog" || fail "the launch that handed over did not say so"
survivor_ready() { grep -q '^\[host\] ready' "$work/twin.err" "$work/twin-b.err"; }
waitfor "the remaining launch reporting ready" survivor_ready
(( $(windows | wc -l) == 1 )) || fail "two launches at once opened $(windows | wc -l) windows"
stop "$survivor" 0
echo "ok: two launches at once"

# --- A dark journal opens dark ------------------------------------------------------------------------------
current=dark
mkdir -p "$work/dark"
HOME="$work/dark" "$cli" call setMeta '{"key":"theme","value":"dark"}' >/dev/null
"$frames" app.heye.life "$work/frames" >"$work/frames.log" 2>&1 &
watcher=$!
waitfor "the frame watcher" grep -q '^watching' "$work/frames.log"
launch dark
waitfor "the interface reporting ready" ready dark
# Keep watching a little longer than the page takes to report: what the user sees right after matters too.
seen=$(grep -c '^frame' "$work/frames.log" || true)
more_frames() { (( $(grep -c '^frame' "$work/frames.log" || true) >= seen + 5 )); }
waitfor "frames after the page was ready" more_frames
kill -TERM "$watcher"
wait "$watcher"
stop "$pid" 0
grep -c '^frame' "$work/frames.log" | xargs echo "frames grabbed:"
brightest=$(awk '/^frame/{split($4, l, "="); if (line == "" || l[2] + 0 > max) {max = l[2] + 0; line = $0}} END{print line}' "$work/frames.log")
echo "brightest frame: $brightest"
convert "$work/frames-brightest.ppm" "$artifacts/host-dark-brightest-frame.png"
convert "$work/frames-last.ppm" "$artifacts/host-dark-last-frame.png"
awk '/^frame/{split($4, l, "="); if (l[2] > 0.5) {print "light frame: " $0; bad = 1}} END{exit bad}' "$work/frames.log" ||
  fail "a light frame showed while a dark journal opened"
last=$(grep '^frame' "$work/frames.log" | tail -1)
[[ $last =~ mean=0\.([0-2][0-9]*) ]] || fail "the last frame is not the dark page: $last"
(( $(convert "$work/frames-last.ppm" -format %k info:) > 16 )) || fail "the last frame shows no page: $last"
echo "ok: dark launch"

# --- Launches that cannot open the window say why --------------------------------------------------------------
failure() {  # failure NAME EXPECTED-TEXT [ENV...]: the launch shows a dialog and says EXPECTED-TEXT on stderr
  local name=$1 text=$2; shift 2
  current=$name
  launch "$name" "$@"
  says() { grep -q "$text" "$work/$name.err"; }
  waitfor "the message \"$text\"" says
  waitfor "a dialog" has_window
  local dialog
  dialog=$(windows | head -1)
  [[ $(xprop -id "$dialog" _NET_WM_NAME) == *'"禾页"'* ]] || fail "dialog title"
  import -window "$dialog" "$artifacts/host-failure-$name.png"
  stop "$pid" 101
  grep -q '^启动失败：禾页' "$work/$name.err" || fail "no start failure line"
}

mkdir -p "$work/notdb/.config/app.heye.life"
printf 'my notes, not a database\n' >"$work/notdb/.config/app.heye.life/life.db"
cp "$work/notdb/.config/app.heye.life/life.db" "$work/notdb.orig"
failure notdb "life.db 不是 SQLite 数据库"
cmp -s "$work/notdb.orig" "$work/notdb/.config/app.heye.life/life.db" || fail "the damaged life.db was changed"
[[ $(ls "$work/notdb/.config/app.heye.life") == life.db ]] || fail "files appeared beside the damaged life.db"

printf 'a file where a folder should be\n' >"$work/blocked"
failure unwritable "无法创建文件夹" XDG_CONFIG_HOME="$work/blocked/config"

current=nodisplay
status=0
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/nodisplay" "$heye" >"$work/nodisplay.out" 2>"$work/nodisplay.err" ||
  status=$?
(( status == 101 )) || fail "without a display the exit status was $status"
grep -q '没有可用的图形显示' "$work/nodisplay.err" || fail "no message about the missing display"
echo "ok: bad input"
echo "ok: window checked, screenshots in $artifacts/host-*.png"
INSIDE

cd "$work"
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY \
  -u DESKTOP_STARTUP_ID -u XDG_ACTIVATION_TOKEN HOME="$work/home" \
  xvfb-run -a -s "-screen 0 1280x900x24 -br" dbus-run-session -- \
  bash "$work/inside.sh" "$heye" "$work" "$artifacts" "$cli" "$frames"
