#!/usr/bin/env bash
# Export and import of a whole life: a profile of ENTRIES made-up records with PHOTOS photos attached
# (camera-sized pictures, stored scaled as the app stores them), written with `heye-cli export` and read
# back into a fresh profile with `heye-cli import`; beside them `unzip` of that archive and `zip -r -n .jpg`
# (photos stored, the rest deflated, as the export does) of the unpacked files; then the Obsidian vault and
# the .ics export, and the vault imported back. Prints wall time, CPU time (user + system) and peak memory
# (max RSS) of each, and the archive's size. PHOTOS=0 skips the photos (for memory at large ENTRIES).
#
#   bench/backup_archive.sh                  (BUILD=build ENTRIES=10000 PHOTOS=300)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
ENTRIES=${ENTRIES:-10000}
PHOTOS=${PHOTOS:-300}
cli=$(realpath "$BUILD/cli/heye-cli")
for tool in convert curl zip unzip /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done

work=$(mktemp -d)
serve_pid=
cleanup() {
  [[ -n $serve_pid ]] && kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

echo "seeding $ENTRIES records…" >&2
"$cli" --profile "$work/life" seed --entries "$ENTRIES" >/dev/null

# A handful of distinct 12-megapixel pictures, attached in turn; the core scales each as it stores it.
echo "attaching $PHOTOS photos…" >&2
n=0
if ((PHOTOS > 0)); then
for i in 0 1 2 3 4 5 6 7; do
  convert -size 1000x750 "plasma:fractal" -seed "$i" -resize 4000x3000 -quality 92 "$work/p$i.jpg"
  printf '{"entryId":"%%s","fileName":"p%s.jpg","base64":"%s"}' "$i" "$(base64 -w0 "$work/p$i.jpg")" >"$work/p$i.tmpl"
done
"$cli" --profile "$work/life" serve --port 0 >"$work/serve.out" 2>"$work/serve.err" &
serve_pid=$!
for _ in $(seq 300); do grep -q token= "$work/serve.out" && break; sleep 0.1; done
address=$(grep -o 'http://[^ ]*' "$work/serve.out")
origin=${address%%/?token=*}
token=${address##*token=}
call() {  # call NAME BODY-FILE
  curl -sf -H "X-Heye-Token: $token" -H 'Content-Type: application/json' --data-binary "@$2" "$origin/bridge/$1"
}
echo '{"limit":'"$PHOTOS"'}' >"$work/list.json"
call listTimeline "$work/list.json" | grep -o '"id":"[^"]*"' | cut -d'"' -f4 | head -n "$PHOTOS" >"$work/ids"
while read -r id; do
  printf "$(cat "$work/p$((n % 8)).tmpl")" "$id" >"$work/add.json"
  call addImage "$work/add.json" >/dev/null
  n=$((n + 1))
done <"$work/ids"
kill "$serve_pid"
wait "$serve_pid" 2>/dev/null || true
serve_pid=
fi

measure() {  # measure LABEL COMMAND...: one line with wall seconds, CPU seconds and max RSS
  local label=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  read -r seconds user system kb <"$work/time"
  awk -v l="$label" -v s="$seconds" -v u="$user" -v y="$system" -v k="$kb" \
    'BEGIN { printf "%-38s %7.2f s wall %7.2f s CPU %8.1f MB\n", l, s, u + y, k / 1024 }'
}

# KEEP=DIR keeps a copy of the seeded profile there, for profiling the programs on it.
[[ -n ${KEEP:-} ]] && cp -r "$work/life" "$KEEP"
# Peak resident memory counts the database file that SQLite maps for reading (up to 256 MB) and the
# libraries; what the export itself allocates is its anonymous part, sampled here while it runs.
peak_anon() {  # peak_anon LABEL COMMAND...
  local label=$1
  shift
  "$@" >/dev/null 2>&1 &
  local pid=$! max=0 kb
  while kill -0 "$pid" 2>/dev/null; do
    kb=$(awk '/RssAnon/{print $2}' "/proc/$pid/status" 2>/dev/null || true)
    [[ -n $kb && $kb -gt $max ]] && max=$kb
    sleep 0.02
  done
  wait "$pid"
  awk -v l="$label" -v k="$max" 'BEGIN { printf "%-38s peak anonymous memory %8.1f MB\n", l, k / 1024 }'
}

echo "$n photos, $ENTRIES records:"
measure "heye-cli export" "$cli" --profile "$work/life" export "$work/life.zip"
peak_anon "heye-cli export" "$cli" --profile "$work/life" export "$work/anon.zip"
# BEFORE=path/to/an/older/heye-cli measures its export of the same profile beside this one.
[[ -n ${BEFORE:-} ]] && measure "heye-cli export (BEFORE)" "$BEFORE" --profile "$work/life" export "$work/before.zip"
measure "heye-cli import (fresh profile)" "$cli" --profile "$work/fresh" import "$work/life.zip"
measure "heye-cli import (again, replacing)" "$cli" --profile "$work/fresh" import "$work/life.zip"
measure "unzip of the archive" unzip -q "$work/life.zip" -d "$work/unpacked"
(cd "$work/unpacked" && measure "zip -r -n .jpg of the unpacked files" zip -q -r -n .jpg "$work/again.zip" .)
measure "heye-cli export --obsidian" "$cli" --profile "$work/life" export --obsidian "$work/vault.zip"
measure "heye-cli import-from markdown (vault)" "$cli" --profile "$work/vaulted" import-from markdown "$work/vault.zip"
measure "heye-cli ics export" "$cli" --profile "$work/life" ics export "$work/life.ics"
awk -v a="$(stat -c %s "$work/life.zip")" -v m="$(unzip -Z1 "$work/life.zip" | wc -l)" \
  -v z="$(stat -c %s "$work/again.zip")" \
  'BEGIN { printf "archive: %.1f MB (%d members); zip -r: %.1f MB\n", a / 1048576, m, z / 1048576 }'
