#!/usr/bin/env bash
# The quick capture window (`heye --capture`) on a virtual display, typed into as a user would:
# - with no main window open: the window "禾页 速记" opens small, takes a line, saves it on Enter as a
#   moment and closes itself with status 0;
# - with the main window of the same profile open: it still opens (it does not hand over to the main
#   window), saves, closes, and the main window stays.
# Prints the capture window's start-up time ("ready after N ms"); screenshots go to HEYE_SHOTS when set.
#
#   capture_test.sh HEYE_BINARY X_INPUT HEYE_CLI
set -euo pipefail
heye=$(realpath "$1")
xin=$(realpath "$2")
cli=$(realpath "$3")
for tool in xvfb-run dbus-run-session xwininfo xprop; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"

cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
heye=$1 xin=$2 cli=$3 work=$4
log=""
fail() { echo "FAIL: $*"; [[ -n $log ]] && { echo "--- stderr:"; cat "$log"; }; exit 1; }
profile="$HOME/.config/app.heye.life"
# Generous bounds: they only guard against hanging forever, they are not speed requirements.
wait_ready() {  # wait_ready LOG PID
  for _ in $(seq 600); do
    grep -q '^\[host\] ready' "$1" && return 0
    kill -0 "$2" 2>/dev/null || fail "heye ended before its page was ready"
    sleep 0.2
  done
  fail "the page never reported ready"
}
window_titled() {  # the id of the viewable window whose title is $1
  local id
  for id in $(xwininfo -root -children | awk '/^ +0x/{print $1}'); do
    xwininfo -id "$id" | grep -q 'Map State: IsViewable' || continue
    [[ $(xprop -id "$id" _NET_WM_NAME 2>/dev/null) == *"\"$1\""* ]] && { echo "$id"; return 0; }
  done
  return 1
}
moments() { "$cli" --profile "$profile" call listTimeline '{"limit":20}'; }

capture() {  # capture NAME WORDS: opens the capture window, types WORDS and Enter, waits for it to close
  log="$work/$1.err"
  "$heye" --capture >"$work/$1.out" 2>"$log" &
  local pid=$! id status=0
  wait_ready "$log" "$pid"
  grep -m1 '^\[host\] ready' "$log" | sed "s/^/$1: /"
  grep -m1 '^\[host\] ready' "$log" | grep -q '"shown":"capture"' || fail "ready before the line could be typed"
  id=$(window_titled "禾页 速记") || fail "no window titled 禾页 速记"
  local size
  size=$(xwininfo -id "$id" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
  [[ $size == 520x150 ]] || fail "capture window is $size, not 520x150"
  [[ -n ${HEYE_SHOTS:-} ]] && import -window "$id" "$HEYE_SHOTS/capture-$1.png"
  # No window manager runs here to focus a new window; a click on the line does it, as a user's would.
  "$xin" click "$id" 260 66
  "$xin" keys "$id" "$2"
  [[ -n ${HEYE_SHOTS:-} ]] && import -window "$id" "$HEYE_SHOTS/capture-$1-typed.png" 2>/dev/null || true
  "$xin" keys "$id" $'\n'
  wait "$pid" || status=$?
  (( status == 0 )) || fail "the capture window ended with status $status"
  moments | grep -q "\"content\":\"$2\"" || fail "no moment \"$2\" after Enter: $(moments)"
}

# --- No main window --------------------------------------------------------------------------------------
capture alone "buy milk"
echo "ok: the capture window saved a moment and closed by itself"

# --- Beside the main window of the same profile ---------------------------------------------------------
log="$work/main.err"
"$heye" >"$work/main.out" 2>"$log" &
main=$!
wait_ready "$log" "$main"
capture beside "call mum"
kill -0 "$main" 2>/dev/null || fail "the main window went away with the capture window"
window_titled "禾页" >/dev/null || fail "the main window is no longer shown"
kill -TERM "$main"
wait "$main" || true
echo "ok: beside the main window, the capture window opened, saved and closed; the main window stayed"
INSIDE

cd "$work"
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u DBUS_SESSION_BUS_ADDRESS HOME="$work/home" \
  xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bash "$work/inside.sh" "$heye" "$xin" "$cli" "$work"
