#!/usr/bin/env bash
# gen-asm-offsets.sh IN.s OUT.h: turn the "->NAME value" markers that
# asm-offsets.cpp emits into #defines for the assembly code.
set -euo pipefail
tmp=$(mktemp)
{
  echo "// Generated from arch/powerpc/kernel/asm-offsets.cpp; do not edit."
  echo "#pragma once"
  sed -n 's/.*->\([A-Za-z_0-9]*\) [$#]*\(-*[0-9][0-9]*\).*/#define \1 \2/p' "$1"
} > "$tmp"
if ! cmp -s "$tmp" "$2" 2>/dev/null; then mv "$tmp" "$2"; else rm -f "$tmp"; fi
