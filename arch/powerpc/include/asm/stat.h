// asm/stat.h: the user records of the stat and statfs calls. User space is
// big-endian: the fields hold big-endian values on every build, so the host
// build hands out the same bytes as the board.
#pragma once
#include <orvane/types.h>

extern "C" {
// The old layout: 16-bit numbers, times in seconds.
struct user_stat_old {
	u16 dev;
	u16 ino;
	u16 mode;
	u16 nlink;
	u16 uid;
	u16 gid;
	u16 rdev;
	u16 pad;
	u32 size;
	u32 atime;
	u32 mtime;
	u32 ctime;
};

struct user_stat {
	u32 dev;
	u32 ino;
	u32 mode;
	u16 nlink;
	u16 pad;
	u32 uid;
	u32 gid;
	u32 rdev;
	u32 size;
	u32 blksize;
	u32 blocks;
	u32 atime;
	u32 atime_nsec;
	u32 mtime;
	u32 mtime_nsec;
	u32 ctime;
	u32 ctime_nsec;
	u32 unused[2];
};

struct user_stat64 {
	u64 dev;
	u64 ino;
	u32 mode;
	u32 nlink;
	u32 uid;
	u32 gid;
	u64 rdev;
	u64 pad;
	u64 size;
	u32 blksize;
	u32 pad2;
	u64 blocks;
	u32 atime;
	u32 atime_nsec;
	u32 mtime;
	u32 mtime_nsec;
	u32 ctime;
	u32 ctime_nsec;
	u32 unused[2];
};

struct user_statfs {
	u32 type;
	u32 bsize;
	u32 blocks;
	u32 bfree;
	u32 bavail;
	u32 files;
	u32 ffree;
	u32 fsid[2];
	u32 namelen;
	u32 frsize;
	u32 spare[5];
};

struct user_statfs64 {
	u32 type;
	u32 bsize;
	u64 blocks;
	u64 bfree;
	u64 bavail;
	u64 files;
	u64 ffree;
	u32 fsid[2];
	u32 namelen;
	u32 frsize;
	u32 spare[5];
	u32 pad;
};
}

static_assert(sizeof(struct user_stat_old) == 32 && __builtin_offsetof(struct user_stat_old, size) == 16);
static_assert(sizeof(struct user_stat) == 72 && __builtin_offsetof(struct user_stat, nlink) == 12 &&
	      __builtin_offsetof(struct user_stat, uid) == 16 && __builtin_offsetof(struct user_stat, atime) == 40);
static_assert(sizeof(struct user_stat64) == 104 && __builtin_offsetof(struct user_stat64, rdev) == 32 &&
	      __builtin_offsetof(struct user_stat64, size) == 48 && __builtin_offsetof(struct user_stat64, blocks) == 64 &&
	      __builtin_offsetof(struct user_stat64, atime) == 72 && __builtin_offsetof(struct user_stat64, unused) == 96);
static_assert(sizeof(struct user_statfs) == 64 && __builtin_offsetof(struct user_statfs, fsid) == 28 &&
	      __builtin_offsetof(struct user_statfs, spare) == 44);
static_assert(sizeof(struct user_statfs64) == 88 && __builtin_offsetof(struct user_statfs64, blocks) == 8 &&
	      __builtin_offsetof(struct user_statfs64, fsid) == 48 && __builtin_offsetof(struct user_statfs64, spare) == 64);
