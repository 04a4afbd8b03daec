#!/usr/bin/env bash
# The C host by ordinal, built for Linux and for Windows, on the same input: a byte-identical built
# image, the same listings (walk, totals and extracted contents included) of an image made by the
# Linux build, and, where xorriso is installed, of an image with non-ASCII names, equal once the
# Windows listing is converted from its ANSI code page (1252) to UTF-8.
# Usage: compare_with_linux.sh SOURCE_DIR WORK_DIR WINE_RUN WINEPREFIX WINDOWS_HOST DLL LOCALES
set -euo pipefail
src=$1 work=$2 wine_run=$3 prefix=$4 win_host=$5 dll=$6 locales=$7

ref=$work/linux-reference
out=$work/comparison
rm -rf "$out"
mkdir -p "$out"
# The Linux build of the library, and the same host source compiled against it.
cmake -S "$src" -B "$ref" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DISOKIT_TESTS=OFF -DISOKIT_TOOL=OFF \
  -DCMAKE_TOOLCHAIN_FILE= >"$out/configure.log"
cmake --build "$ref" --target isokit >"$out/build.log"
cc -std=c11 -Wall -Wextra -pedantic -Werror -I"$src/include" "$src/tests/windows/ordinal_host.c" -ldl \
  -o "$ref/ordinal_host"
linux_host() { "$ref/ordinal_host" "$ref/libisokit.so" "$@"; }
# wine sees the Unix file system as drive Z:.
windows_host() { "$wine_run" "$prefix" "$win_host" "Z:$dll" "$@"; }

linux_host build "$out/linux.iso"
windows_host build "Z:$out/windows.iso"
cmp "$out/linux.iso" "$out/windows.iso"
echo "built images identical: $(stat -c %s "$out/linux.iso") bytes"

LC_ALL=C.UTF-8 linux_host list "$out/linux.iso" "$out/linux.txt"
windows_host list "Z:$out/linux.iso" "Z:$out/windows.txt"
diff -u "$out/linux.txt" "$out/windows.txt"
echo "listings of the Linux-built image identical: $(wc -l <"$out/linux.txt") lines"

if command -v xorriso >/dev/null; then
  tree=$out/tree
  mkdir -p "$tree/Répertoire élevé/Sous-dossier"
  printf 'contenu' >"$tree/Café crème.txt"
  head -c 100000 /dev/zero | tr '\0' 'x' >"$tree/Répertoire élevé/Grand fichier ÀÉÎ.bin"
  printf '' >"$tree/Répertoire élevé/Sous-dossier/vide ñ"
  find "$tree" -exec touch -h -d '2023-06-15 10:20:30 UTC' {} +
  LC_ALL=C.UTF-8 xorriso -as mkisofs -quiet -input-charset utf-8 -J -o "$out/peer.iso" "$tree" 2>"$out/xorriso.log"
  LC_ALL=C.UTF-8 TZ=UTC linux_host list "$out/peer.iso" "$out/peer-linux.txt"
  LOCPATH=$locales LANG=en_US.CP1252 LC_ALL= windows_host list "Z:$out/peer.iso" "Z:$out/peer-windows.cp1252"
  iconv -f CP1252 -t UTF-8 "$out/peer-windows.cp1252" >"$out/peer-windows.txt"
  diff -u "$out/peer-linux.txt" "$out/peer-windows.txt"
  grep -q 'Café crème.txt' "$out/peer-linux.txt"
  echo "listings of a peer image with Latin-1 names identical up to the code page: $(wc -l <"$out/peer-linux.txt") lines"
else
  echo "xorriso not installed: the non-ASCII comparison is skipped"
fi
