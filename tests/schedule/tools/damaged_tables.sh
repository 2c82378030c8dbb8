#!/bin/bash
# A damaged row of a calendar table compiled into the program must fail the build. Each case copies the
# table's source with one row damaged and compiles it (syntax and constant evaluation only); the copy as it
# stands must compile, every damaged one must not, and must say which table is at fault.
#   damaged_tables.sh CXX SOURCE_DIR INCLUDE_FLAGS...
set -u
cxx=$1 src=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

compile() {  # file → 0 when it compiles
  "$cxx" -std=c++20 -fsyntax-only -I"$src" "$@" "$work/table.cpp" >"$work/out.txt" 2>&1
}

check() {  # file, sed expression, words the failure must contain, what the case is
  local file=$1 edit=$2 words=$3 what=$4
  cp "$src/$file" "$work/table.cpp"
  if [ -n "$edit" ]; then
    sed -i "$edit" "$work/table.cpp"
    if cmp -s "$src/$file" "$work/table.cpp"; then
      echo "FAIL $what: the edit changed nothing"; failed=1; return
    fi
    if compile "${flags[@]}"; then
      echo "FAIL $what: compiled"; failed=1; return
    fi
    if ! grep -q "$words" "$work/out.txt"; then
      echo "FAIL $what: failed without \"$words\""; head -5 "$work/out.txt"; failed=1; return
    fi
  elif ! compile "${flags[@]}"; then
    echo "FAIL $what: does not compile as it stands"; head -20 "$work/out.txt"; failed=1; return
  fi
  echo "ok   $what"
}

flags=("$@")
check core/schedule/holidays.cpp "" "" "the holiday table as it stands"
check core/schedule/holidays.cpp 's/"2025-10-01", "2025-10-08"/"2025-10-01", "2025-10-32"/' "damaged" "a day that does not exist"
check core/schedule/holidays.cpp 's/"2025-09-28", "2025-09-28"/"2025-09-29", "2025-09-29"/' "damaged" "a make-up day on a weekday"
check core/schedule/holidays.cpp 's/"2025-05-31", "2025-06-02"/"2025-05-03", "2025-06-02"/' "damaged" "overlapping rows"
check core/schedule/holidays.cpp 's/"2025-10-01", "2025-10-08", "国庆、中秋"/"2025-10-01", "2025-10-08", ""/' "damaged" "a row without a name"
check core/schedule/holidays.cpp 's/"2025-01-28", "2025-02-04"/"2025-01-28", "2025-0204"/' "damaged" "a malformed date"
check core/schedule/holidays.cpp '/"2025-10-01", "2025-10-08"/s/{.H., "2025-10-01", "2025-10-08", "国庆、中秋"},//' "damaged" "a year without its 国庆"
check core/schedule/lunar.cpp "" "" "the lunar year table as it stands"
check core/schedule/lunar.cpp 's/0x0a570, 0x054d5/0x0a570, 0x054d0/' "does not add up" "a leap month dropped"
check core/schedule/lunar.cpp 's/0x07954, 0x06aa0/0x07954, 0x06ab0/' "does not add up" "a month lengthened"
exit $failed
