#!/usr/bin/env bash
# Starts the real desktop window on a virtual display and checks it from the outside: the interface loads
# from the Asset table and answers through the bridge, the window has its size, minimum size and icon,
# notifications report "granted" exactly when this session can reach a notification server, a clean account gets its life.db, and SIGTERM closes it cleanly.
# A screenshot of the window is kept as an artifact.
#
#   window_test.sh HEYE_BINARY ARTIFACT_DIR
set -euo pipefail
heye=$(realpath "$1")
artifacts=$(realpath "$2")
for tool in xvfb-run dbus-run-session dbus-send xwininfo xprop import; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"

cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
heye=$1 work=$2 artifacts=$3
fail() { echo "FAIL: $*"; echo "--- heye stderr:"; cat "$work/err.log"; exit 1; }

"$heye" >"$work/out.log" 2>"$work/err.log" &
pid=$!
# Generous bound: only guards against hanging forever, it is not a speed requirement.
for _ in $(seq 600); do
  grep -q '^\[host\] ready' "$work/err.log" && break
  kill -0 "$pid" 2>/dev/null || fail "heye ended before the interface was ready"
  sleep 0.2
done
ready=$(grep -m1 '^\[host\] ready' "$work/err.log") || fail "the interface never reported ready"
echo "$ready"
[[ $ready == *'"title":"禾页"'* ]] || fail "page title"
[[ $ready =~ \"drawn\":[1-9] ]] || fail "the interface drew nothing"
# Readiness is reported once Today itself is on the screen (or the placeholder page of a build without
# the interface), not while a loading screen shows.
[[ $ready == *'"shown":"today"'* || $ready == *'"shown":"placeholder"'* ]] || fail "ready before Today was drawn"
# The session bus of this test reaches a server only where one is installed as a D-Bus service.
server=false
if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListActivatableNames 2>/dev/null | grep -q '"org.freedesktop.Notifications"'; then
  server=true
fi
[[ $ready == *"\"notifications\":$server"* ]] || fail "notification permission does not match the server's presence ($server)"

# A first launch on a clean account makes the per-user directories; the interface's first command opens
# (and so creates) life.db there.
for _ in $(seq 600); do [[ -f $HOME/.config/app.heye.life/life.db ]] && break; sleep 0.2; done
[[ -f $HOME/.config/app.heye.life/life.db ]] || fail "no life.db in the configuration directory"
[[ -d $HOME/.local/share/app.heye.life/webview ]] || fail "no web view storage in the data directory"

window=$(xwininfo -root -tree | grep '"app.heye.life"' | grep -E ' [0-9]+x[0-9]+\+' | head -1) || fail "no window"
id=$(awk '{print $1}' <<<"$window")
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

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
(( status == 0 )) || fail "exit status $status after SIGTERM"
echo "ok: window checked, screenshot in $artifacts/host-window.png"
INSIDE

cd "$work"
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u DBUS_SESSION_BUS_ADDRESS HOME="$work/home" \
  xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bash "$work/inside.sh" "$heye" "$work" "$artifacts"
