// include/orvane/shmem_fs.h: the memory-backed file system.
#pragma once

extern "C" {
void tmpfs_boot_init(void);
}
