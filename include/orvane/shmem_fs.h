// include/orvane/shmem_fs.h: the memory-backed file system.
#pragma once

extern "C" {
void tmpfs_boot_init(void);
struct vm_area_struct;
// Backs a shared anonymous area with zero-filled shared memory.
int shmem_anon_shared_setup(struct vm_area_struct *vma);
}
