#!/usr/bin/env bash
# The Windows programs of both widths under wine, on a board state the native tools make and
# check: the 64-bit fwflash.exe flashes a capsule, the 32-bit fwflash32.exe validates one,
# the 32-bit tunelink.exe lists the items and stores a setting. Every answer of a Windows
# program is compared with what the native program answers on a copy of the same state, and
# what the Windows programs change is read back with the native boardsim.
#
#   smoke_test.sh --native BUILD --w32 DIR --w64 DIR --work DIR
#
# BUILD is the native build (build/default); DIR are the folders of the Windows programs of
# the simulated machine (build/mingw-i686/w32/sim, build/mingw-x86_64/w64/sim); the run's
# files go into WORK. The wine prefix is WINEPREFIX (ctest gives the build's prefix, which
# its wine fixture makes; without it, WORK/prefix, made here on the first run and reused).
set -euo pipefail

while [ $# -gt 0 ]; do
  case "$1" in
    --native) native=$2; shift 2 ;;
    --w32) w32=$2; shift 2 ;;
    --w64) w64=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "smoke_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
: "${native:?--native missing}" "${w32:?--w32 missing}" "${w64:?--w64 missing}" "${work:?--work missing}"

fail() {
  echo "wine smoke test: $*" >&2
  exit 1
}
step() { echo "== $*"; }

for program in "$native/w64/boardsim:default" "$native/w64/fwflash:default" \
               "$native/w32/fwflash32:default" "$native/w32/tunelink:default" \
               "$w64/fwflash.exe:mingw-x86_64" "$w32/fwflash32.exe:mingw-i686" \
               "$w32/tunelink.exe:mingw-i686"; do
  [ -x "${program%:*}" ] || [ -f "${program%:*}" ] ||
    fail "${program%:*} is missing: build the preset ${program##*:} first"
done
command -v wine >/dev/null && command -v wineserver >/dev/null ||
  fail "wine is not installed (scripts/install-deps installs wine, wine32 and wine64)"

boardsim=$native/w64/boardsim
export WINEPREFIX=${WINEPREFIX:-$work/prefix} WINEARCH=win64 WINEDEBUG=-all
# No debugger or crash dialog for a program that faults (it just ends), no Mono or Gecko
# installer, no menu entries written into the user's desktop.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d;winemenubuilder.exe=d"

# A wine program reaches the Unix file system through drive Z:.
winpath() {
  local path
  path=$(realpath -m "$1")
  printf 'Z:%s' "${path//\//\\}"
}
# Wine prints through the Windows C runtime: text-mode line ends are CR LF.
unix_lines() { tr -d '\r'; }
# One run of a Windows program, bounded so a hung program fails the test instead of the run.
on_wine() { timeout 60 wine "$@"; }

mkdir -p "$work" "$WINEPREFIX"
# One persistent server for every run of the test (a server left by an earlier run of the
# prefix would leave on its own in the middle), stopped when the test ends, however it ends.
wineserver -k 2>/dev/null || true
wineserver -p
run=$work/run
cleanup() {
  local rc=$?
  wineserver -k 2>/dev/null || true
  if [ $rc -eq 0 ]; then rm -rf "$run"; else echo "wine smoke test: files kept in $run" >&2; fi
}
trap cleanup EXIT

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  step "making the wine prefix $WINEPREFIX"
  timeout 300 wine wineboot --init >/dev/null 2>&1 || fail "wineboot --init failed in $WINEPREFIX"
fi
# Windows' own switch for the debugger on a fault, off in both registry views (once per prefix).
if [ ! -f "$WINEPREFIX/.tl-aedebug-off" ]; then
  aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
  for view in 64 32; do
    timeout 60 wine reg add "$aedebug" /v Auto /t REG_SZ /d 0 /f "/reg:$view" >/dev/null 2>&1 &&
      timeout 60 wine reg add "$aedebug" /v Debugger /t REG_SZ /d "" /f "/reg:$view" \
        >/dev/null 2>&1 || fail "cannot switch the debugger off in $WINEPREFIX"
  done
  touch "$WINEPREFIX/.tl-aedebug-off"
fi

rm -rf "$run"
mkdir -p "$run"
# Every program is given its board with --state; a native one that was not would make its
# board folder here, not in the home of the user running the test.
export XDG_STATE_HOME=$run/state-home
state=$run/state
twin=$run/native
capsule=$run/new.cap

step "native: boardsim init, make-capsule"
"$boardsim" --state "$state" init >/dev/null
"$boardsim" --state "$state" make-capsule --version 99.11 --change FV_MAIN --change FV_DATA "$capsule" >/dev/null
# The native programs run on a copy: both folders go through the same runs.
cp -a "$state" "$twin"

step "wine fwflash32.exe validate"
on_wine "$w32/fwflash32.exe" --state "$(winpath "$state")" --json validate "$(winpath "$capsule")" \
  | unix_lines >"$run/validate.wine.json" || fail "fwflash32.exe validate failed"
"$native/w32/fwflash32" --state "$twin" --json validate "$capsule" >"$run/validate.native.json"
grep -q '"block_count": [1-9]' "$run/validate.wine.json" ||
  fail "fwflash32.exe validate counted no blocks: $(cat "$run/validate.wine.json")"
diff -u "$run/validate.native.json" "$run/validate.wine.json" ||
  fail "fwflash32.exe validate differs from the native fwflash32"

step "wine fwflash.exe update"
on_wine "$w64/fwflash.exe" --state "$(winpath "$state")" update -y "$(winpath "$capsule")" \
  >"$run/update.wine.txt" 2>&1 || { cat "$run/update.wine.txt" >&2; fail "fwflash.exe update failed"; }
"$native/w64/fwflash" --state "$twin" update -y "$capsule" >/dev/null 2>&1

step "native: the flash holds the capsule image"
"$boardsim" --state "$state" flash dump "$run/flash.wine.bin"
"$boardsim" --state "$twin" flash dump "$run/flash.native.bin"
"$boardsim" --state "$state" flash regions --json >"$run/regions.json"
# Field of a region in the pretty-printed JSON list: one "key": value per line.
region_field() {
  awk -v name="\"$1\"," -v key="\"$2\":" \
    '$1 == "\"name\":" { current = $2 } current == name && $1 == key { sub(",", "", $2); print $2; exit }' \
    "$run/regions.json"
}
# The image starts at the 16-bit image offset at byte 28 of the capsule header.
image_offset=$(od -An -tu2 -j28 -N2 "$capsule" | tr -d ' ')
for region in FV_MAIN FV_DATA; do
  offset=$(region_field "$region" offset)
  size=$(region_field "$region" size)
  [ -n "$offset" ] && [ -n "$size" ] || fail "no region $region in boardsim flash regions"
  cmp -n "$size" -i "$((image_offset + offset)):$offset" "$capsule" "$run/flash.wine.bin" ||
    fail "after fwflash.exe update, $region differs from the capsule"
done
cmp "$run/flash.native.bin" "$run/flash.wine.bin" ||
  fail "fwflash.exe left another flash than the native fwflash"

step "wine tunelink.exe list --json"
on_wine "$w32/tunelink.exe" --state "$(winpath "$state")" list --json | unix_lines \
  >"$run/list.wine.json" || fail "tunelink.exe list failed"
"$native/w32/tunelink" --state "$twin" list --json >"$run/list.native.json"
[ "$(grep -c '"id"' "$run/list.wine.json")" -gt 100 ] || fail "tunelink.exe listed too few items"
diff -u "$run/list.native.json" "$run/list.wine.json" >"$run/list.diff" ||
  { head -40 "$run/list.diff" >&2; fail "tunelink.exe list --json differs from the native tunelink"; }

step "wine tunelink.exe set --store, native boardsim var get"
# "Fast Boot" is byte 2 of the variable Setup.
setup_field=(Setup EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9 2 1)
before=$("$boardsim" --state "$state" var get "${setup_field[@]}")
[ "$before" = "0x00" ] || fail "Fast Boot is $before before the set, expected 0x00"
on_wine "$w32/tunelink.exe" --state "$(winpath "$state")" set "Fast Boot" 1 --store >/dev/null ||
  fail "tunelink.exe set --store failed"
after=$("$boardsim" --state "$state" var get "${setup_field[@]}")
[ "$after" = "0x01" ] || fail "after tunelink.exe set --store, Setup byte 2 is $after, expected 0x01"

step "wine tunelink.exe: a live change without a console is refused"
# Standard input is no console: the set must not change the running hardware unconfirmed.
if on_wine "$w32/tunelink.exe" --state "$(winpath "$state")" set "Performance Core Ratio" 50x \
  --apply </dev/null >/dev/null 2>"$run/refused.txt"; then
  fail "tunelink.exe changed the running hardware without a console to confirm it on"
fi
grep -q "no terminal to confirm" "$run/refused.txt" ||
  fail "tunelink.exe set --apply without a console: $(cat "$run/refused.txt")"

step "passed"
