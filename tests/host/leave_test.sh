#!/usr/bin/env bash
# Types into today's diary in the real desktop window and closes the window with its close button at once,
# well inside the autosave delay: the words are in life.db afterwards, because the window asks the page to
# save before it goes. The keys and the close request queue in the display server in the order a user's
# would.
#
#   leave_test.sh HEYE_BINARY X_INPUT HEYE_CLI
set -euo pipefail
heye=$(realpath "$1")
xin=$(realpath "$2")
cli=$(realpath "$3")
for tool in xvfb-run dbus-run-session xwininfo; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"

cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
heye=$1 xin=$2 cli=$3 work=$4
fail() { echo "FAIL: $*"; echo "--- heye stderr:"; cat "$work/err.log"; exit 1; }

"$heye" >"$work/out.log" 2>"$work/err.log" &
pid=$!
# Generous bound: only guards against hanging forever, it is not a speed requirement.
for _ in $(seq 600); do
  grep -q '^\[host\] ready' "$work/err.log" && break
  kill -0 "$pid" 2>/dev/null || fail "heye ended before the interface was ready"
  sleep 0.2
done
grep -q '^\[host\] ready' "$work/err.log" || fail "the interface never reported ready"
window=$(xwininfo -root -tree | grep '"app.heye.life"' | grep -E ' [0-9]+x[0-9]+\+' | head -1) || fail "no window"
id=$(awk '{print $1}' <<<"$window")

# Waits until the window stops changing (a blinking caret aside), as a user's eyes would.
settle() {
  local prev="$work/settle0.png" now
  import -window "$id" "$prev"
  for i in $(seq 300); do
    sleep 0.2
    now="$work/settle$((i % 2 + 1)).png"
    import -window "$id" "$now"
    (( $(compare -metric AE "$prev" "$now" null: 2>&1 | cut -d. -f1 || true) < 300 )) && return 0
    cp "$now" "$prev"
  done
}

# The page may report ready while it still shows its loading screen: wait, as a user would, for the
# screen after it.
if grep -m1 '^\[host\] ready' "$work/err.log" | grep -q '正在打开'; then
  import -window "$id" "$work/loading.png"
  for _ in $(seq 600); do
    import -window "$id" "$work/now.png"
    (( $(compare -metric AE "$work/loading.png" "$work/now.png" null: 2>&1 | cut -d. -f1 || true) > 5000 )) && break
    sleep 0.2
  done
fi
settle

# A click on Today's diary card (where a fresh profile shows it in a 1080 by 760 window) opens today's
# diary with its text focused; then the words, and the close button right after them, while the window
# may still be handing the keys to the page.
words="closing now"
"$xin" click "$id" 580 328
settle
"$xin" keys "$id" "$words"
[[ -n ${HEYE_SHOTS:-} ]] && import -window "$id" "$HEYE_SHOTS/leave-before-close.png"
"$xin" close "$id"

# The close button hides the window once the page has saved; the process stays to remind until told to quit.
for _ in $(seq 600); do
  xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' || break
  sleep 0.2
done
xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && fail "the window stayed after its close button"
diary=$("$cli" --profile "$HOME/.config/app.heye.life" call getDiary "{\"dayKey\":\"$(date +%F)\"}")
[[ $diary == *"\"content\":\"$words\""* ]] || fail "today's diary after closing: $diary"
"$heye" --quit || fail "heye --quit found no launch to end"
status=0
wait "$pid" || status=$?
(( status == 0 )) || fail "exit status $status after heye --quit"
echo "ok: the words typed just before closing were saved"
INSIDE

cd "$work"
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u DBUS_SESSION_BUS_ADDRESS HOME="$work/home" \
  xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bash "$work/inside.sh" "$heye" "$xin" "$cli" "$work"
