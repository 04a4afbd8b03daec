#!/usr/bin/env bash
# Installs the Debian packages a job needs when any of them is missing.
# Usage: scripts/install-deps.sh build|test|tool|peers|fuzz|bench|memcheck ...
set -euo pipefail

declare -A groups=(
  [build]="cmake g++ make ninja-build pkg-config"
  [tool]="libcli11-dev libfmt-dev nlohmann-json3-dev libfuse3-dev fuse3 liburing-dev"
  [test]="googletest libgtest-dev libgmock-dev clang"
  [peers]="xorriso genisoimage libarchive-tools 7zip python3-pycdlib fuseiso archivemount"
  [fuzz]="clang libclang-rt-14-dev"
  [bench]="libbenchmark-dev gnuplot-nox hyperfine time strace"
  [memcheck]="valgrind python3"
  [windows]="g++-mingw-w64-i686 mingw-w64-i686-dev googletest wine wine32:i386 locales"
)

# wine32 is an i386 package: the architecture must be known to dpkg before apt can see it.
for group in "$@"; do
  if [[ $group == windows ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    sudo_arch=()
    [[ $(id -u) -ne 0 ]] && sudo_arch=(sudo)
    echo "install-deps: adding the i386 architecture"
    "${sudo_arch[@]}" dpkg --add-architecture i386
    "${sudo_arch[@]}" apt-get update -qq
  fi
done

wanted=()
for group in "$@"; do
  [[ -n "${groups[$group]:-}" ]] || { echo "install-deps: unknown group '$group'" >&2; exit 2; }
  for pkg in ${groups[$group]}; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || wanted+=("$pkg")
  done
done
[[ ${#wanted[@]} -eq 0 ]] && exit 0

echo "install-deps: installing ${wanted[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "install-deps: need root (or sudo) to install: ${wanted[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${wanted[@]}"
