#!/usr/bin/env bash
# Installs whatever the two builds and the emulated board need, from Debian's
# registry only. Quiet and quick when everything is already there.
set -euo pipefail

need=()
have() { command -v "$1" >/dev/null 2>&1; }
have clang || need+=(clang)
have ld.lld || need+=(lld)
have llvm-objdump || need+=(llvm)
have qemu-system-ppc || need+=(qemu-system-ppc)
have dtc || need+=(device-tree-compiler)
have cmake || need+=(cmake)
have ninja || need+=(ninja-build)
have ccache || need+=(ccache)
have g++ || need+=(g++)
have python3 || need+=(python3)
have cpio || need+=(cpio)
# The network tests' hosts: namespaces with a tap each, and their ping.
have ip || need+=(iproute2)
have ping || need+=(iputils-ping)
have dpkg-source || need+=(dpkg-dev)
# The volume tests make, inspect and check disk images on the host (the
# tools live in sbin, which a user's PATH may leave out).
have_sbin() { have "$1" || [ -x "/usr/sbin/$1" ] || [ -x "/sbin/$1" ]; }
{ have_sbin mke2fs && have_sbin debugfs && have_sbin e2fsck; } || need+=(e2fsprogs)
# The flash tests make and read back flash filesystem images on the host.
{ have_sbin mkfs.jffs2 && have_sbin jffs2dump && have_sbin jffs2reader; } || need+=(mtd-utils)
# The removable-media tests make and check FAT and CD images on the host.
{ have_sbin mkfs.fat && have_sbin fsck.fat; } || need+=(dosfstools)
# The swap tests make swap areas on the host.
have_sbin mkswap || need+=(util-linux)
{ have mcopy && have mdir; } || need+=(mtools)
# The network block device tests' servers on 127.0.0.1.
have qemu-nbd || need+=(qemu-utils)
have_sbin nbd-server || need+=(nbd-server)
have xorriso || need+=(xorriso)
[ -e /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
[ -e /usr/lib/x86_64-linux-gnu/libgtest.a ] || need+=(libgtest-dev libgmock-dev)
[ -e /usr/include/zlib.h ] || need+=(zlib1g-dev)

if [ ${#need[@]} -gt 0 ]; then
  echo "install-deps: installing ${need[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${need[@]}"
fi
