// include/orvane/root_dev.h: the root device, its mount at boot, the RAM
// disk and the initrd hand-over.
#pragma once
#include <orvane/types.h>

extern "C" {

// Device numbers the names "/dev/nfs" and "/dev/ram" stand for.
#define ROOT_DEV_NFS ((0u << 20) | 255u)
#define ROOT_DEV_RAM0 ((1u << 20) | 0u)

extern u32 ROOT_DEV;
extern int root_mount_flags;
extern char saved_root_name[64];
// The "real-root-dev" value: the root the initrd's script picked, in the
// old 16-bit encoding.
extern int real_root_dev;

// Called by the init thread when rootfs holds no start program; returns
// with the root filesystem as "/".
void root_prepare(void);
// The device number for a "root=" value, 0 when it cannot be resolved.
u32 root_device_parse(const char *name);
// Mounts the device node on "/root", trying the filesystem types in turn.
void root_mount_block(const char *name, int flags);
// 1 when an image was copied from path into the first RAM disk.
int ramdisk_load_image(const char *path);
// Gives back the part of [start, end) outside the crash-kernel region.
void free_keepro_mem(unsigned long start, unsigned long end);

}
