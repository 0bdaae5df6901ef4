// No memory-backed file system.
#include <orvane/shmem_fs.h>

extern "C" void tmpfs_boot_init(void) {}
