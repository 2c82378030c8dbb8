#!/usr/bin/env bash
# Chinese typed through a real input method: fcitx5 with pinyin, on a virtual display, into the real window.
# "nihao" and a space commit 你好 into today's diary, the capture sheet's moment and a new note's body; while
# the pinyin is being composed, fcitx5's candidate window sits at the caret: its top-left corner within a
# line's height below, and within a few characters beside, where the composed pinyin starts (read from
# screenshots of the window before and during composing). Measurements are printed.
#
#   ime_test.sh HEYE_BINARY X_INPUT HEYE_CLI
set -euo pipefail
heye=$(realpath "$1")
xin=$(realpath "$2")
cli=$(realpath "$3")
for tool in xvfb-run dbus-run-session xwininfo xprop import convert compare fcitx5 fcitx5-remote; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
[[ -e /usr/lib/x86_64-linux-gnu/fcitx5/libpinyin.so || -n $(find /usr/lib -path '*fcitx5*' -name 'libpinyin.so' -print -quit 2>/dev/null) ]] ||
  { echo "skipped: fcitx5's pinyin is not installed"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"

cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
heye=$1 xin=$2 cli=$3 work=$4
log="$work/err.log"
fail() { echo "FAIL: $*"; echo "--- heye stderr:"; tail -20 "$log"; echo "--- fcitx5:"; tail -20 "$work/fcitx.log"; exit 1; }
until_true() {  # until_true DESCRIPTION COMMAND...: generous bound against hanging, not a speed requirement
  local what=$1; shift
  for _ in $(seq 600); do "$@" && return 0; sleep 0.2; done
  fail "$what never happened"
}
mkdir -p "$HOME/.config/fcitx5"
cat >"$HOME/.config/fcitx5/profile" <<'PROFILE'
[Groups/0]
Name=Default
Default Layout=us
DefaultIM=pinyin

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=pinyin
Layout=

[GroupOrder]
0=Default
PROFILE
# In the foreground of a job of this script, so that it is stopped and waited for before the folder it writes
# into goes (a daemonised fcitx5 saved its state while the folder was being removed).
fcitx5 --disable=wayland,waylandim >"$work/fcitx.log" 2>&1 &
fcitx_pid=$!
trap 'kill "$fcitx_pid" 2>/dev/null || true; wait "$fcitx_pid" 2>/dev/null || true' EXIT
fcitx_up() { fcitx5-remote >/dev/null 2>&1; }
until_true "fcitx5 answering" fcitx_up
export GTK_IM_MODULE=fcitx XMODIFIERS=@im=fcitx

"$heye" >"$work/out.log" 2>"$log" &
pid=$!
until_true "the window reporting ready" grep -q '^\[host\] ready' "$log"
id=$(xwininfo -root -tree | grep '"app.heye.life"' | grep -E ' [0-9]+x[0-9]+\+' | head -1 | awk '{print $1}')
[[ -n $id ]] || fail "no window"
read -r wx wy < <(xwininfo -id "$id" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}')

# Waits until the window stops changing (a blinking caret aside), as a user's eyes would.
settle() {
  local prev="$work/settle0.png" now
  import -window root "$prev"
  for i in $(seq 300); do
    sleep 0.2
    now="$work/settle$((i % 2 + 1)).png"
    import -window root "$now"
    (( $(compare -metric AE "$prev" "$now" null: 2>&1 | cut -d. -f1 || true) < 300 )) && return 0
    cp "$now" "$prev"
  done
}
popup() {  # the geometry "X Y" of fcitx5's candidate window while it is shown
  local w
  for w in $(xwininfo -root -children | awk '/^ +0x/{print $1}'); do
    [[ $(xprop -id "$w" WM_CLASS 2>/dev/null) == *fcitx* ]] || continue
    xwininfo -id "$w" | grep -q 'Map State: IsViewable' || continue
    xwininfo -id "$w" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} END{if (w > 20) print x, y}'
    return 0
  done
  return 1
}
has_popup() { [[ -n $(popup) ]]; }
no_popup() { ! has_popup; }

# compose NAME: types "nihao" with pinyin on, measures the candidate window against the composed text, then
# commits the first candidate with a space and turns the input method off again.
compose() {
  settle
  import -window root "$work/$1-before.png"
  fcitx5-remote -o
  "$xin" keys "$id" "nihao"
  until_true "the candidate window ($1)" has_popup
  settle
  import -window root "$work/$1-composing.png"
  [[ -n ${HEYE_SHOTS:-} ]] && cp "$work/$1-composing.png" "$HEYE_SHOTS/ime-$1.png"
  read -r px py < <(popup)
  # The composed pinyin is what changed above the candidate window, inside the heye window.
  local box
  box=$(convert "$work/$1-before.png" "$work/$1-composing.png" -compose difference -composite \
    -crop "1080x$(( py - wy ))+$wx+$wy" +repage -threshold 8% -format '%@' info: 2>/dev/null)
  # %@ is WxH+X+Y of the changed area, relative to the window.
  local bw bh bx by
  IFS='x+' read -r bw bh bx by <<<"$box"
  local left=$(( wx + bx )) bottom=$(( wy + by + bh ))
  echo "$1: composed text at x=$left..$(( left + bw )), bottom y=$bottom; candidate window at x=$px y=$py" \
    "(dx $(( px - left )), dy $(( py - bottom )))"
  (( bw > 0 )) || fail "$1: no composed text was drawn"
  (( px - left > -40 && px - left < 60 )) || fail "$1: the candidate window is not beside the caret"
  (( py - bottom >= -4 && py - bottom < 40 )) || fail "$1: the candidate window is not just below the caret"
  "$xin" keys "$id" " "
  until_true "the candidate window going ($1)" no_popup
  fcitx5-remote -c
}

profile="$HOME/.config/app.heye.life"
day=$(date +%F)
saved() {  # saved KIND: a record of that kind whose text is 你好
  "$cli" --profile "$profile" call listTimeline '{"limit":20}' | grep -q "\"kind\":\"$1\"[^}]*\"content\":\"你好\""
}
diary_saved() { "$cli" --profile "$profile" call getDiary "{\"dayKey\":\"$day\"}" | grep -q '"content":"你好"'; }

# Today's diary: its card in a 1080 by 760 window on a fresh profile opens it with the text focused.
settle
"$xin" click "$id" 580 328
compose diary
until_true "你好 in today's diary" diary_saved

# The capture sheet, from the command palette (Ctrl+K works in text fields): its moment text is focused;
# three Tabs reach 保存.
"$xin" ctrl "$id" k
settle
"$xin" keys "$id" "jiyibi\n"
compose capture
"$xin" keys "$id" "\t\t\t\n"
until_true "你好 saved as a moment" saved moment

# A new note in the block editor, from the palette: Tab goes from its title to its body.
"$xin" ctrl "$id" k
settle
"$xin" keys "$id" "kuaibianji\n"
settle
"$xin" keys "$id" "\t"
compose note
until_true "你好 in the note's body" saved note

"$heye" --quit || fail "heye --quit found no launch to end"
wait "$pid" || fail "exit status $? after heye --quit"
echo "ok: fcitx5 pinyin committed 你好 in the diary, the capture sheet and the note editor, candidates at the caret"
INSIDE

cd "$work"
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u DBUS_SESSION_BUS_ADDRESS -u GTK_IM_MODULE -u XMODIFIERS \
  HOME="$work/home" xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bash "$work/inside.sh" "$heye" "$xin" "$cli" "$work"
