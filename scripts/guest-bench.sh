#!/usr/bin/env bash
# guest-bench.sh [BUILD]: boots the guest benchmark under QEMU's instruction
# counting and prints its figures (guest instructions per operation).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
logs=$build/bench-logs
python3 "$top/scripts/guest-test.py" --build "$build/target" --dts "$top/arch/powerpc/boot/dts/vesk.dts" \
  --logs "$logs" "$top/tests/bench/usr_bench.test" >/dev/null
grep '^BENCH ' "$logs/usr_bench.log" | grep -v '^BENCH done'
