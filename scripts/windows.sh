#!/usr/bin/env bash
# The 32-bit Windows build (mingw-w64, i686) and its tests under wine.
#   scripts/windows.sh build   isokit.dll and its import library in $WINDOWS_BUILD (build-windows)
#   scripts/windows.sh test    the same build with the tests, run under wine by ctest
# Under wine: headless, quiet, no add-on installer prompts (mscoree and mshtml off), a prefix of the build's own, one persistent
# wineserver for the whole run (stopped afterwards), and a time limit on the whole step.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-build}
build=${WINDOWS_BUILD:-build-windows}
jobs=${JOBS:-$(nproc)}
limit=${WINDOWS_TEST_TIMEOUT:-1200}

tests=OFF
[[ $mode == test ]] && tests=ON
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i686-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DISOKIT_WERROR=ON -DISOKIT_TOOL=OFF -DISOKIT_TESTS=$tests >/dev/null
cmake --build "$build" -j "$jobs"
# The artefacts the README names, in every mode: the DLL and its import library, each a non-empty
# file of its kind (a PE image; an ar archive).
missing=0
for artefact in "$build/isokit.dll:MZ" "$build/libisokit.dll.a:!<arch>"; do
  file=${artefact%%:*} magic=${artefact#*:}
  if [[ ! -s $file ]] || [[ $(head -c ${#magic} "$file") != "$magic" ]]; then
    echo "windows: $file is missing or is not what the build should make" >&2
    missing=1
  fi
done
[[ $missing -eq 0 ]] || exit 1
if [[ $mode == build ]]; then
  ls -l "$build/isokit.dll" "$build/libisokit.dll.a"
  exit 0
fi

export WINEPREFIX=$PWD/$build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
started=$SECONDS
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$WINEPREFIX"
  timeout 300 wineboot -i >/dev/null 2>&1 </dev/null
  timeout 120 wineserver -w
  echo "windows: wine prefix made in $((SECONDS - started)) s"
fi
# A wineserver started by a test whose output ctest captures can hang it: start one beforehand,
# with its own streams on /dev/null, and stop it however the run ends.
wineserver -p >/dev/null 2>&1 </dev/null
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# Likewise the session's services: started here by a first program, not by a test.
timeout 120 wine cmd /c exit >/dev/null 2>&1 </dev/null || true
started=$SECONDS
status=0
(cd "$build" && timeout --kill-after=30 "$limit" ctest --output-on-failure -j "$jobs") || status=$?
echo "windows: tests under wine took $((SECONDS - started)) s"
[[ $status -eq 124 ]] && echo "windows: the tests did not finish within $limit s" >&2
exit $status
