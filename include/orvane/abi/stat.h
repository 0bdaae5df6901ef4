// include/orvane/abi/stat.h: file types and permission bits of a mode word,
// and the records of the stat calls. The words are big-endian, as user space
// on this kernel is.
#pragma once
#include <orvane/abi/types.h>

// File type (top four bits of i_mode) and permission bits.
#define S_IFMT 0xf000
#define S_IFSOCK 0xc000
#define S_IFLNK 0xa000
#define S_IFREG 0x8000
#define S_IFBLK 0x6000
#define S_IFDIR 0x4000
#define S_IFCHR 0x2000
#define S_IFIFO 0x1000
#define S_ISUID 0x800
#define S_ISGID 0x400
#define S_ISVTX 0x200
#define S_IRWXU 0700
#define S_IRUSR 0400
#define S_IWUSR 0200
#define S_IXUSR 0100
#define S_IRWXG 0070
#define S_IRGRP 0040
#define S_IWGRP 0020
#define S_IXGRP 0010
#define S_IRWXO 0007
#define S_IROTH 0004
#define S_IWOTH 0002
#define S_IXOTH 0001
#define S_ISLNK(m) (((m) & S_IFMT) == S_IFLNK)
#define S_ISREG(m) (((m) & S_IFMT) == S_IFREG)
#define S_ISDIR(m) (((m) & S_IFMT) == S_IFDIR)
#define S_ISCHR(m) (((m) & S_IFMT) == S_IFCHR)
#define S_ISBLK(m) (((m) & S_IFMT) == S_IFBLK)
#define S_ISFIFO(m) (((m) & S_IFMT) == S_IFIFO)
#define S_ISSOCK(m) (((m) & S_IFMT) == S_IFSOCK)

// A device number as user space passes and reads it (mknod, ustat, the
// dev and rdev of stat64): the minor's low byte, the major in bits 8-19,
// the rest of the minor from bit 20.
#define USER_MKDEV(major, minor) \
	(((abi_u32)(minor) & 0xffu) | ((abi_u32)(major) << 8) | (((abi_u32)(minor) & ~0xffu) << 12))
#define USER_MAJOR(dev) (((abi_u32)(dev) >> 8) & 0xfffu)
#define USER_MINOR(dev) (((abi_u32)(dev) & 0xffu) | (((abi_u32)(dev) >> 12) & 0xfff00u))

// The old layout: 16-bit numbers, times in seconds.
struct user_stat_old {
	abi_u16 dev;
	abi_u16 ino;
	abi_u16 mode;
	abi_u16 nlink;
	abi_u16 uid;
	abi_u16 gid;
	abi_u16 rdev;
	abi_u16 pad;
	abi_u32 size;
	abi_u32 atime;
	abi_u32 mtime;
	abi_u32 ctime;
};

struct user_stat {
	abi_u32 dev;
	abi_u32 ino;
	abi_u32 mode;
	abi_u16 nlink;
	abi_u16 pad;
	abi_u32 uid;
	abi_u32 gid;
	abi_u32 rdev;
	abi_u32 size;
	abi_u32 blksize;
	abi_u32 blocks;
	abi_u32 atime;
	abi_u32 atime_nsec;
	abi_u32 mtime;
	abi_u32 mtime_nsec;
	abi_u32 ctime;
	abi_u32 ctime_nsec;
	abi_u32 unused[2];
};

struct user_stat64 {
	abi_u64 dev;
	abi_u64 ino;
	abi_u32 mode;
	abi_u32 nlink;
	abi_u32 uid;
	abi_u32 gid;
	abi_u64 rdev;
	abi_u64 pad;
	abi_u64 size;
	abi_u32 blksize;
	abi_u32 pad2;
	abi_u64 blocks;
	abi_u32 atime;
	abi_u32 atime_nsec;
	abi_u32 mtime;
	abi_u32 mtime_nsec;
	abi_u32 ctime;
	abi_u32 ctime_nsec;
	abi_u32 unused[2];
};
ABI_ASSERT(sizeof(struct user_stat_old) == 32 && __builtin_offsetof(struct user_stat_old, size) == 16);
ABI_ASSERT(sizeof(struct user_stat) == 72 && __builtin_offsetof(struct user_stat, nlink) == 12 &&
	   __builtin_offsetof(struct user_stat, uid) == 16 && __builtin_offsetof(struct user_stat, atime) == 40);
ABI_ASSERT(sizeof(struct user_stat64) == 104 && __builtin_offsetof(struct user_stat64, rdev) == 32 &&
	   __builtin_offsetof(struct user_stat64, size) == 48 && __builtin_offsetof(struct user_stat64, blocks) == 64 &&
	   __builtin_offsetof(struct user_stat64, atime) == 72 && __builtin_offsetof(struct user_stat64, unused) == 96);
