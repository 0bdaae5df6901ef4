// include/orvane/abi/statfs.h: the records of the statfs calls and the
// file-system magic numbers they report.
#pragma once
#include <orvane/abi/types.h>

#define TMPFS_MAGIC 0x01021994u

struct user_statfs {
	abi_u32 type;
	abi_u32 bsize;
	abi_u32 blocks;
	abi_u32 bfree;
	abi_u32 bavail;
	abi_u32 files;
	abi_u32 ffree;
	abi_u32 fsid[2];
	abi_u32 namelen;
	abi_u32 frsize;
	abi_u32 spare[5];
};

struct user_statfs64 {
	abi_u32 type;
	abi_u32 bsize;
	abi_u64 blocks;
	abi_u64 bfree;
	abi_u64 bavail;
	abi_u64 files;
	abi_u64 ffree;
	abi_u32 fsid[2];
	abi_u32 namelen;
	abi_u32 frsize;
	abi_u32 spare[5];
	abi_u32 pad;
};
ABI_ASSERT(sizeof(struct user_statfs) == 64 && __builtin_offsetof(struct user_statfs, fsid) == 28 &&
	   __builtin_offsetof(struct user_statfs, spare) == 44);
ABI_ASSERT(sizeof(struct user_statfs64) == 88 && __builtin_offsetof(struct user_statfs64, blocks) == 8 &&
	   __builtin_offsetof(struct user_statfs64, fsid) == 48 && __builtin_offsetof(struct user_statfs64, spare) == 64);
