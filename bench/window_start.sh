#!/usr/bin/env bash
# Window start to first screen drawn, on a virtual display: the desktop window on a given profile (or an
# empty one) beside a bare web view window, each started RUNS times; prints every run and the median.
#
#   bench/window_start.sh [PROFILE_DIR]        (BUILD=build RUNS=5, HEYE=another build of the window)
#
# A profile is any folder holding a life.db (`heye-cli --profile DIR seed --entries 100000`); it is copied,
# never changed.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
RUNS=${RUNS:-5}
heye=$(realpath "${HEYE:-$BUILD/host/heye}")
bare=$(realpath "$BUILD/bench/bare_webview")
profile=${1:-}
tree_cpu=$(realpath bench/window/tree_cpu.py)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }


# Milliseconds from launching the program to its "[…] ready" line, timed from outside so that any build of
# the window (one that does not print its own figure too) is measured the same way; then the CPU the
# program and its web view processes used by then.
run_one() {  # program, home
  local program=$1 home=$2 log="$work/err.log"
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME="$home" \
    xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
      start=$(date +%s%N)
      "$1" 2>"$2" &
      pid=$!
      for _ in $(seq 6000); do
        grep -q "\] ready" "$2" && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.01
      done
      end=$(date +%s%N)
      cpu=$(python3 "$3" "$pid")
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      grep -q "\] ready" "$2" && echo "$(( (end - start) / 1000000 )) $cpu"' _ "$program" "$log" "$tree_cpu"
}

label=${profile:-empty profile}
heye_ms=() heye_cpu=()
for i in $(seq "$RUNS"); do
  home="$work/home-$i"
  mkdir -p "$home/.config/app.heye.life"
  [[ -n $profile ]] && cp "$profile/life.db" "$home/.config/app.heye.life/life.db"
  read -r ms cpu < <(run_one "$heye" "$home")
  heye_ms+=("$ms") heye_cpu+=("$cpu")
  rm -rf "$home"
done
bare_ms=() bare_cpu=()
for i in $(seq "$RUNS"); do
  mkdir -p "$work/bare-home"
  read -r ms cpu < <(run_one "$bare" "$work/bare-home")
  bare_ms+=("$ms") bare_cpu+=("$cpu")
done
hw=$(printf '%s\n' "${heye_ms[@]}" | median) hc=$(printf '%s\n' "${heye_cpu[@]}" | median)
bw=$(printf '%s\n' "${bare_ms[@]}" | median) bc=$(printf '%s\n' "${bare_cpu[@]}" | median)
echo "heye ($label): ${heye_ms[*]} ms; median $hw ms; CPU median $hc ms"
echo "bare web view: ${bare_ms[*]} ms; median $bw ms; CPU median $bc ms"
awk -v hw="$hw" -v bw="$bw" -v hc="$hc" -v bc="$bc" -v label="$label" \
  'BEGIN { printf "window start (%s): %.2fx a bare web view (wall), %.2fx (CPU)\n", label, hw / bw, hc / bc }'
