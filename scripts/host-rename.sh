#!/usr/bin/env bash
# host-rename.sh LIST IN.a OUT.a [IN.a OUT.a ...]: rename every global any of
# the kernel archives defines that the host's C, C++, math or zlib libraries
# also export, to k_NAME, in all the archives alike (definitions and calls),
# so the test process keeps its own C library (and the sanitizers their
# interceptors). LIST records what was renamed.
set -euo pipefail
list=$1
shift
if [ $# -eq 0 ] || [ $(($# % 2)) -ne 0 ]; then
  echo "usage: host-rename.sh LIST IN.a OUT.a [IN.a OUT.a ...]" >&2
  exit 2
fi
libs=()
for l in libc.so.6 libm.so.6 libstdc++.so.6 libz.so.1 libgcc_s.so.1 libpthread.so.0; do
  p=$(gcc -print-file-name=$l)
  [ -e "$p" ] || p=/lib/x86_64-linux-gnu/$l
  [ -e "$p" ] && libs+=("$p")
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
nm -D --defined-only "${libs[@]}" 2>/dev/null | awk 'NF>=3 {sub(/@.*/, "", $3); print $3}' | sort -u > "$tmp/host"
ins=()
args=("$@")
for ((i = 0; i < ${#args[@]}; i += 2)); do
  ins+=("${args[i]}")
done
nm --defined-only -g "${ins[@]}" 2>/dev/null | awk 'NF>=3 && $2 ~ /[TDBRVW]/ {print $3}' | sort -u > "$tmp/kern"
comm -12 "$tmp/host" "$tmp/kern" > "$tmp/both"
awk '{print $1, "k_" $1}' "$tmp/both" > "$list"
for ((i = 0; i < ${#args[@]}; i += 2)); do
  in=${args[i]} out=${args[i + 1]}
  cp "$in" "$out"
  if [ -s "$list" ]; then
    objcopy --redefine-syms="$list" "$out"
  fi
done
