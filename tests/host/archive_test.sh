#!/usr/bin/env bash
# The export of the Me page in the real desktop window: pressing "导出全部数据" shows the platform's save
# dialog with the archive's fixed name, and accepting it writes the archive to the chosen file, which then
# imports into a fresh profile with every record. The page names no file on the way.
#
#   archive_test.sh HEYE_BINARY X_INPUT HEYE_CLI
set -euo pipefail
heye=$(realpath "$1")
xin=$(realpath "$2")
cli=$(realpath "$3")
for tool in xvfb-run dbus-run-session xwininfo import compare; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/saved"

cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
heye=$1 xin=$2 cli=$3 work=$4
fail() { echo "FAIL: $*"; echo "--- heye stderr:"; cat "$work/err.log"; exit 1; }
profile="$HOME/.config/app.heye.life"
mkdir -p "$profile"
"$cli" --profile "$profile" call createEntry '{"kind":"moment","content":"窗口里导出"}' >/dev/null
"$cli" --profile "$profile" call createEntry '{"kind":"moment","content":"第二条"}' >/dev/null

# The dialog opens in the working folder when the account has no download folder: the saved folder.
cd "$work/saved"
"$heye" >"$work/out.log" 2>"$work/err.log" &
pid=$!
# Generous bounds below only guard against hanging forever; they are not speed requirements.
for _ in $(seq 600); do
  grep -q '^\[host\] ready' "$work/err.log" && break
  kill -0 "$pid" 2>/dev/null || fail "heye ended before the interface was ready"
  sleep 0.2
done
grep -q '^\[host\] ready' "$work/err.log" || fail "the interface never reported ready"
id=$(xwininfo -root -tree | grep '"app.heye.life"' | grep -E ' [0-9]+x[0-9]+\+' | head -1 | awk '{print $1}')
[[ -n $id ]] || fail "no window"

# Waits until the window stops changing, as a user's eyes would.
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
# The viewable window titled like the dialog, once it is there.
dialog() {
  xwininfo -root -tree | grep '"导出全部数据"' | grep -E ' [0-9]+x[0-9]+\+' | head -1 | awk '{print $1}'
}

settle
"$xin" keys "$id" "4"  # the Me page
settle
# The export row, where the Me page shows it in a 1080 by 760 window.
"$xin" click "$id" 580 349
for _ in $(seq 600); do [[ -n $(dialog) ]] && break; sleep 0.2; done
box=$(dialog)
[[ -n $box ]] || fail "no save dialog"
[[ -n ${HEYE_SHOTS:-} ]] && import -window root "$HEYE_SHOTS/window-export-dialog.png"
"$xin" keys "$box" "\n"
# The archive is built aside and renamed into place when whole, so the name appears only when it is done.
file="$work/saved/heye-life-$(date +%F).zip"
for _ in $(seq 600); do [[ -s $file ]] && break; sleep 0.2; done
[[ -s $file ]] || fail "nothing saved under the dialog's name: $(ls "$work/saved")"
result=$("$cli" --profile "$work/fresh" import "$file") || fail "the saved archive does not import"
[[ $result == *'"mode":"sqlite"'*'"entries":2'* ]] || fail "import of the saved archive: $result"
"$xin" close "$id"
"$heye" --quit || fail "heye --quit found no launch to end"
wait "$pid" || fail "exit status $? after closing"
echo "ok: the window's export went to the file chosen in its save dialog"
INSIDE

env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u DBUS_SESSION_BUS_ADDRESS HOME="$work/home" \
  xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bash "$work/inside.sh" "$heye" "$xin" "$cli" "$work"
