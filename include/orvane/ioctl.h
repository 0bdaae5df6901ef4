// include/orvane/ioctl.h: the ioctl call: the generic commands every file
// answers, the dispatch to a file's own control, and extent maps.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/buffer_head.h>
#include <orvane/syscalls.h>

// Command encoding: direction in bits 29-31, argument size in 16-28, the
// type letter in 8-15, the number in 0-7.
#define IOC_NONE 1u
#define IOC_READ 2u
#define IOC_WRITE 4u
#define IOC(dir, type, nr, size) (((dir) << 29) | ((u32)(size) << 16) | ((u32)(type) << 8) | (u32)(nr))

#include <orvane/abi/ioctl.h>

// Extent-map request flags.
#define FIEMAP_FLAG_SYNC 0x1u
#define FIEMAP_FLAG_XATTR 0x2u
#define FIEMAP_FLAGS_COMPAT (FIEMAP_FLAG_SYNC | FIEMAP_FLAG_XATTR)
// Extent flags.
#define FIEMAP_EXTENT_LAST 0x1u
#define FIEMAP_EXTENT_UNKNOWN 0x2u
#define FIEMAP_EXTENT_DELALLOC 0x4u
#define FIEMAP_EXTENT_ENCODED 0x8u
#define FIEMAP_EXTENT_DATA_ENCRYPTED 0x80u
#define FIEMAP_EXTENT_NOT_ALIGNED 0x100u
#define FIEMAP_EXTENT_DATA_INLINE 0x200u
#define FIEMAP_EXTENT_DATA_TAIL 0x400u
#define FIEMAP_EXTENT_MERGED 0x1000u
// The largest extent count whose records fit 32-bit address arithmetic.
#define FIEMAP_MAX_EXTENTS 0x4924924u

extern "C" {
struct file;
struct inode;

// The user's extent-map request header; the records follow it.
struct fiemap_user {
	u64 fm_start;
	u64 fm_length;
	u32 fm_flags;
	u32 fm_mapped_extents;
	u32 fm_extent_count;
	u32 fm_reserved;
};
static_assert(sizeof(struct fiemap_user) == 32);

struct fiemap_extent_user {
	u64 fe_logical;
	u64 fe_physical;
	u64 fe_length;
	u64 fe_reserved64[2];
	u32 fe_flags;
	u32 fe_reserved[3];
};
static_assert(sizeof(struct fiemap_extent_user) == 56 && __builtin_offsetof(struct fiemap_extent_user, fe_flags) == 40);

// One extent-map request as the filesystem's fiemap operation fills it.
struct fiemap_info {
	u32 flags;
	u32 mapped;
	u32 max;
	struct fiemap_extent_user __user *records;
};

// The preallocation record of FS_IOC_RESVSP.
struct space_resv_user {
	s16 l_type;
	s16 l_whence;
	u32 l_pad0;
	s64 l_start;
	s64 l_len;
	s32 l_sysid;
	u32 l_pid;
	s32 l_pad[4];
};
static_assert(sizeof(struct space_resv_user) == 48 && __builtin_offsetof(struct space_resv_user, l_start) == 8 &&
	      __builtin_offsetof(struct space_resv_user, l_sysid) == 24);

long vfs_ioctl_common(struct file *file, unsigned int fd, unsigned int cmd, unsigned long arg);
// The file's own control operation: -ENOTTY without one.
long vfs_ioctl_file(struct file *file, unsigned int cmd, unsigned long arg);

// 0, or -EBADR with info->flags cut down to the unsupported request flags.
int fiemap_check_flags(struct fiemap_info *info, u32 supported);
// 0 to go on, 1 when the records are full or the last extent was given,
// -EFAULT.
int fiemap_fill_next_extent(struct fiemap_info *info, u64 logical, u64 physical, u64 len, u32 flags);
// The extent map of a block-based file from its block lookup; the locked
// form holds the inode's i_mutex for the walk.
int generic_block_fiemap(struct inode *inode, struct fiemap_info *info, u64 start, u64 len, get_block_fn get_block);
int __generic_block_fiemap(struct inode *inode, struct fiemap_info *info, u64 start, u64 len,
			   get_block_fn get_block);
}
