// The timestamp granularity of an instance, for the clock code: kept apart
// from the super-block code, so that file times do not bring the VFS along.
#include <orvane/fs.h>

extern "C" u32 super_block_time_gran(struct superblock *sb) { return sb->s_time_gran; }
