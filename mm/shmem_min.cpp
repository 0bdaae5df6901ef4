// No memory-backed file system.
#include <orvane/shmem_fs.h>
#include <orvane/errno.h>

extern "C" void tmpfs_boot_init(void) {}
// Shared anonymous mappings need the memory-backed file system.
extern "C" int shmem_anon_shared_setup(struct vm_area_struct *) { return -ENODEV; }
