// include/orvane/initramfs.h: filling rootfs from cpio "newc" archives,
// plain or compressed, at boot.
#pragma once
#include <orvane/types.h>

extern "C" {

// Unpacks every archive of the buffer (zero padding between them) into the
// tree below the caller's working directory: nullptr, or the first error.
const char *initramfs_unpack(char *buf, unsigned long len);

// The decompressor's output callback: feeds the state machine.
long initramfs_flush(void *buf, unsigned long len);

// Removes everything below "/" (after an initrd that was no archive).
void initramfs_clean_rootfs(void);

// Gives the initrd's memory back (unless "retain_initrd") and forgets it.
void initrd_release(void);

// The archive built into the image.
extern char __initramfs_start[], __initramfs_end[];

}
