// The inode counters and the cache-pressure scale: kept apart from the
// inode cache, so that the sysctl tables do not bring the VFS along.
#include <orvane/fs.h>
#include <orvane/export.h>

extern "C" {
struct inodes_stat_t inodes_stat;
int sysctl_vfs_cache_pressure = 100;
EXPORT_SYMBOL(sysctl_vfs_cache_pressure);
}
