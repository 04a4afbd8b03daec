#!/usr/bin/env bash
# Runs a Windows program under wine, headless and quiet: wine-run.sh PREFIX PROGRAM [ARGS...]
# The prefix is made on first use. LANG chooses the ANSI code page that wine gives the program.
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko installer prompts, no window: MessageBoxA returns at once without a display.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 </dev/null
  wineserver -w
fi
exec wine "$@"
