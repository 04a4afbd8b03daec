#!/usr/bin/env bash
# Runs a Windows program under wine, headless and quiet: wine-run.sh PREFIX PROGRAM [ARGS...]
# The prefix is made on first use. LANG chooses the ANSI code page that wine gives the program.
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No add-on installer prompts (mscoree and mshtml off), no window: MessageBoxA returns at once without a display.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  # Tests run in parallel: one of them makes the prefix, the others wait for it.
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
      wineboot -i >/dev/null 2>&1 </dev/null
      wineserver -w
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# The program's output goes through a file: a wine helper process started along with it (the
# services of a fresh session) would otherwise hold the caller's pipe open after the program ends,
# and a caller waiting for that pipe to close (ctest) would wait for its timeout.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
wine "$@" >"$log" 2>&1 </dev/null || status=$?
cat "$log"
exit $status
