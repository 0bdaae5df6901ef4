#!/usr/bin/env bash
# qemu-run.sh IMAGE DTB [extra qemu args...]: boot the kernel on the emulated
# board with the serial console on this terminal (Ctrl-A x quits).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
image=$1 dtb=$2
shift 2
bdinfo=$(dirname "$dtb")/bdinfo.bin
mem=${ORVANE_MEM:-512}
python3 "$here/mkbdinfo.py" --mem "$mem" "$bdinfo"
exec qemu-system-ppc -M ppce500 -cpu e500v2 -m "$mem" -nographic -nic none -no-reboot \
  -kernel "$image" -dtb "$dtb" \
  -device loader,file="$bdinfo",addr=0x1ff00000,force-raw=on \
  -serial mon:stdio "$@"
