#!/usr/bin/env bash
# Prints a review from the real desktop window through its print dialog to a PDF file, as a user would
# (the dialog's "Print to File"), in the light and the dark theme, and measures the pages: A4, the ink
# inside 14 mm side and 16 mm top and bottom margins, and the margins white, never the app's background.
#
#   print_test.sh HEYE_BINARY X_INPUT HEYE_CLI
set -euo pipefail
heye=$(realpath "$1")
xin=$(realpath "$2")
cli=$(realpath "$3")
for tool in xvfb-run dbus-run-session xwininfo import compare convert pdfinfo pdftoppm; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
heye=$1 xin=$2 cli=$3 work=$4 theme=$5
fail() { echo "FAIL ($theme): $*"; echo "--- heye stderr:"; cat "$work/err.log"; exit 1; }
profile="$HOME/.config/app.heye.life"
mkdir -p "$profile"
"$cli" --profile "$profile" seed --entries 300 >/dev/null
"$cli" --profile "$profile" call setMeta "{\"key\":\"theme\",\"value\":\"$theme\"}" >/dev/null

# The dialog's "Print to File" writes output.pdf into the working folder.
mkdir -p "$work/out" && cd "$work/out"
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
dialog() { xwininfo -root -tree | grep '"Print"' | grep -E ' [0-9]+x[0-9]+\+' | head -1 | awk '{print $1}'; }

settle
"$xin" keys "$id" "4"  # the Me page
settle
"$xin" click "$id" 580 269  # its 回顾 row, where a 1080 by 760 window shows it
settle
"$xin" click "$id" 1049 27  # the panel's print button
for _ in $(seq 600); do [[ -n $(dialog) ]] && break; sleep 0.2; done
box=$(dialog)
[[ -n $box ]] || fail "no print dialog"
"$xin" click "$box" 83 86  # "Print to File", the one printer of this session
sleep 1
"$xin" keys "$box" "\n"
for _ in $(seq 600); do [[ -s output.pdf ]] && break; sleep 0.2; done
[[ -s output.pdf ]] || fail "nothing printed"
# The file is complete once its page count reads.
for _ in $(seq 100); do pdfinfo output.pdf >/dev/null 2>&1 && break; sleep 0.2; done
cp output.pdf "$work/$theme.pdf"
"$xin" close "$id"
# The close button leaves the launch reminding in the background; this one is done.
"$heye" --quit || true
wait "$pid" || true
INSIDE

measure() {  # measure PDF THEME
  local pdf=$1 theme=$2
  pdfinfo "$pdf" | grep -q 'Page size: *595\(\.[0-9]*\)\? x 842' || { echo "FAIL ($theme): not A4: $(pdfinfo "$pdf" | grep 'Page size')"; exit 1; }
  # One pixel is one point at 72 dpi: 14 mm = 39.7 pt, 16 mm = 45.4 pt. Glyphs sit a little inside
  # their boxes, so the ink may start up to 1 mm later but never earlier.
  pdftoppm -r 72 -png "$pdf" "$work/$theme-page"
  local page n=0
  for page in "$work/$theme"-page*.png; do
    n=$((n + 1))
    read -r w h x y < <(convert "$page" -trim -format '%w %h %X %Y\n' info: | tr -d '+')
    local right=$((595 - x - w)) bottom=$((842 - y - h))
    echo "$theme page $n: ink from left ${x}pt, top ${y}pt, right ${right}pt, bottom ${bottom}pt"
    (( x >= 39 && right >= 39 )) || { echo "FAIL ($theme): side margins under 14 mm on page $n"; exit 1; }
    (( y >= 45 )) || { echo "FAIL ($theme): top margin under 16 mm on page $n"; exit 1; }
    (( bottom >= 45 )) || { echo "FAIL ($theme): bottom margin under 16 mm on page $n"; exit 1; }
    (( x <= 45 )) || { echo "FAIL ($theme): the text does not start at the left margin on page $n"; exit 1; }
    # The margins are paper: every pixel outside the text area is white.
    local strip
    for strip in 595x45+0+0 595x45+0+797 39x842+0+0 39x842+556+0; do
      [[ $(convert "$page" -crop "$strip" -format '%[fx:minima]' info:) == 1 ]] ||
        { echo "FAIL ($theme): the margin $strip of page $n is not white"; exit 1; }
    done
  done
  (( n >= 1 )) || { echo "FAIL ($theme): no pages"; exit 1; }
}

for theme in light dark; do
  rm -rf "$work/home" "$work/out" && mkdir -p "$work/home"
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u DBUS_SESSION_BUS_ADDRESS HOME="$work/home" \
    xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bash "$work/inside.sh" "$heye" "$xin" "$cli" "$work" "$theme"
  measure "$work/$theme.pdf" "$theme"
  [[ -n ${HEYE_SHOTS:-} ]] && cp "$work/$theme.pdf" "$work/$theme"-page*.png "$HEYE_SHOTS/"
done
echo "ok: the review prints on A4 within its margins on white paper, light and dark"
