#!/usr/bin/env bash
# Builds the Debian package from this build tree, unpacks it into a temporary root (dpkg -x) and checks it
# as a desktop would find it: file name and fields, dependencies worked out from the shared libraries, the
# programs, the desktop entry, icons and metainfo where the desktop looks for them (and valid), the manual
# pages, and the installed heye-cli running on a fresh profile. Also installs with `cmake --install` into
# another prefix, which must be honoured.
#
#   package_test.sh BUILD_DIR VERSION PROGRAM...
set -euo pipefail
build=$(realpath "$1")
version=$2
shift 2
programs=("$@")
for tool in cpack dpkg dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli identify groff curl; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
serve_pid=""
cleanup() {
  [[ -n $serve_pid ]] && kill "$serve_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
has() { [[ " ${programs[*]} " == *" $1 "* ]]; }
app=app.heye.life

# --- The package ------------------------------------------------------------------------------------------
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
arch=$(dpkg --print-architecture)
deb="$work/out/heye_${version}_${arch}.deb"
[[ -f $deb ]] || fail "no $(basename "$deb"); made: $(ls "$work/out")"
echo "built $(basename "$deb") ($(du -h "$deb" | cut -f1))"

field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == heye && $(field Version) == "$version" && $(field Architecture) == "$arch" ]] ||
  fail "control fields: $(dpkg-deb --field "$deb")"
depends=$(field Depends)
echo "Depends: $depends"
# Worked out from the programs' libraries: each library below is linked by a program the package holds.
needed=(libc6 libsqlite3-0 libstdc++6 libvips42 libcurl4)
has heye && needed+=(libwebkit2gtk-4.1-0 libgtk-3-0 libnotify4)
for package in "${needed[@]}"; do
  [[ ", $depends" == *", $package "* || ", $depends," == *", $package,"* ]] || fail "Depends lacks $package"
done

root="$work/root"
dpkg -x "$deb" "$root"

for program in "${programs[@]}"; do
  [[ -x $root/usr/bin/$program ]] || fail "usr/bin/$program missing"
done
# The image codec, loaded by the programs when they first handle a picture.
[[ -f $root/usr/lib/heye/heye-image.so ]] || fail "usr/lib/heye/heye-image.so missing"
# Nothing but the programs, their image module, desktop files and documentation; every file readable by all.
unexpected=$(cd "$root" && find . -type f | grep -vE '^\./usr/(bin|lib/heye|share/(applications|metainfo|icons/hicolor|man/man1))/' || true)
[[ -z $unexpected ]] || fail "unexpected files in the package: $unexpected"
unreadable=$(find "$root" -type f ! -perm -o=r)
[[ -z $unreadable ]] || fail "files others cannot read: $unreadable"

# --- What the desktop finds ---------------------------------------------------------------------------------
if has heye; then
  desktop="$root/usr/share/applications/$app.desktop"
  [[ -f $desktop ]] || fail "no desktop entry"
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
  entry() { sed -n "s/^$1=//p" "$desktop"; }
  [[ -x $root/usr/bin/$(entry Exec | cut -d' ' -f1) ]] || fail "Exec names no installed program: $(entry Exec)"
  # The window's class, which the desktop matches to this entry.
  [[ $(entry StartupWMClass) == "$app" && $(entry Icon) == "$app" ]] || fail "StartupWMClass or Icon is not $app"

  for size in 16 24 32 48 64 128 256 512; do
    png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$app.png"
    [[ -f $png ]] || fail "no ${size}x${size} icon"
    [[ $(identify -format '%m %wx%h' "$png") == "PNG ${size}x${size}" ]] || fail "$png is $(identify "$png")"
  done
  [[ -f $root/usr/share/icons/hicolor/scalable/apps/$app.svg ]] || fail "no scalable icon"

  metainfo="$root/usr/share/metainfo/$app.metainfo.xml"
  [[ -f $metainfo ]] || fail "no metainfo"
  appstreamcli validate --no-net --strict "$metainfo" || fail "appstreamcli validate"
  # The tree as a whole: the metainfo's launchable, the desktop entry and the icons must agree.
  appstreamcli validate-tree --no-net --strict "$root" || fail "appstreamcli validate-tree"
  grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"
  grep -q '<content_rating type="oars-' "$metainfo" || fail "the metainfo has no content rating"
fi

# --- Manual pages -------------------------------------------------------------------------------------------------
for program in heye-cli $(has heye && echo heye); do
  page="$root/usr/share/man/man1/$program.1.gz"
  [[ -f $page ]] || fail "no manual page for $program"
  warnings=$(zcat "$page" | groff -k -man -Tutf8 -ww -z 2>&1)
  [[ -z $warnings ]] || fail "the manual page of $program has faults: $warnings"
done
# Every subcommand the installed heye-cli offers has its entry in the manual.
subcommands=$("$root/usr/bin/heye-cli" 2>&1 | awk '/^  [a-z]/{print $1}' || true)
[[ -n $subcommands ]] || fail "heye-cli printed no usage"
manual=$(zcat "$root/usr/share/man/man1/heye-cli.1.gz")
for sub in $subcommands; do
  grep -qE "^\.B $sub( |$)" <<<"$manual" || fail "the manual page does not describe heye-cli $sub"
done

# --- The installed heye-cli on a fresh profile ----------------------------------------------------------------------
profile="$work/profile"
version_row=$("$root/usr/bin/heye-cli" --profile "$profile" call getMeta '{"key":"schema_version"}')
[[ $version_row =~ ^\"[0-9]+\"$ ]] || fail "schema_version on a fresh profile: $version_row"
[[ -f $profile/life.db ]] || fail "no life.db in the fresh profile"
"$root/usr/bin/heye-cli" --profile "$profile" call createEntry '{"kind":"moment","content":"装好了"}' >/dev/null
"$root/usr/bin/heye-cli" --profile "$profile" serve --port 0 >"$work/serve.out" 2>"$work/serve.err" &
serve_pid=$!
for _ in $(seq 300); do
  [[ -s $work/serve.out ]] && break
  kill -0 "$serve_pid" 2>/dev/null || fail "serve ended: $(cat "$work/serve.err")"
  sleep 0.2
done
address=$(head -1 "$work/serve.out")
[[ $address =~ ^http://127\.0\.0\.1:[0-9]+/\?token= ]] || fail "serve printed $address"
page=$(curl -fsS "$address") || fail "the served page did not load"
[[ $page == *'<title>禾页</title>'* ]] || fail "the served page is not the interface"
kill "$serve_pid"
wait "$serve_pid" || true
serve_pid=""

if has heye; then
  # The installed window program starts as far as a launch without a display goes, and says why it stops.
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" "$root/usr/bin/heye" 2>"$work/heye.err" || status=$?
  (( status == 101 )) && grep -q '没有可用的图形显示' "$work/heye.err" ||
    fail "the installed heye without a display: status $status, $(cat "$work/heye.err")"
fi

# --- make install's prefix ---------------------------------------------------------------------------------------------
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for program in "${programs[@]}"; do
  [[ -x $work/prefix/bin/$program ]] || fail "cmake --install --prefix did not put $program in bin/"
done
if has heye; then
  [[ -f $work/prefix/share/applications/$app.desktop ]] || fail "the prefix holds no desktop entry"
fi
[[ -f $work/prefix/share/man/man1/heye-cli.1.gz ]] || fail "the prefix holds no manual page"
echo "ok: package checked"
