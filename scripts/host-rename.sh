#!/usr/bin/env bash
# host-rename.sh IN.a OUT.a LIST: rename every global the kernel archive
# defines that the host's C, C++, math or zlib libraries also export, to
# k_NAME, so the test process keeps its own C library (and the sanitizers
# their interceptors). LIST records what was renamed.
set -euo pipefail
in=$1 out=$2 list=$3
libdir=$(dirname "$(gcc -print-file-name=libc.so.6)")
libs=()
for l in libc.so.6 libm.so.6 libstdc++.so.6 libz.so.1 libgcc_s.so.1 libpthread.so.0; do
  p=$(gcc -print-file-name=$l)
  [ -e "$p" ] || p=/lib/x86_64-linux-gnu/$l
  [ -e "$p" ] && libs+=("$p")
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
nm -D --defined-only "${libs[@]}" 2>/dev/null | awk 'NF>=3 {sub(/@.*/, "", $3); print $3}' | sort -u > "$tmp/host"
nm --defined-only -g "$in" 2>/dev/null | awk 'NF>=3 && $2 ~ /[TDBRVW]/ {print $3}' | sort -u > "$tmp/kern"
comm -12 "$tmp/host" "$tmp/kern" > "$tmp/both"
awk '{print $1, "k_" $1}' "$tmp/both" > "$list"
cp "$in" "$out"
if [ -s "$list" ]; then
  objcopy --redefine-syms="$list" "$out"
fi
