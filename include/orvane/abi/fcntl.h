// include/orvane/abi/fcntl.h: open flags, fcntl commands, the records and
// kinds of file locks, and where a seek or a lock range counts from.
#pragma once
#include <orvane/abi/types.h>

#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2

#define O_ACCMODE 3
#define O_RDONLY 0
#define O_WRONLY 1
#define O_RDWR 2
#define O_CREAT 0x40
#define O_EXCL 0x80
#define O_NOCTTY 0x100
#define O_TRUNC 0x200
#define O_APPEND 0x400
#define O_NONBLOCK 0x800
#define O_SYNC 0x1000
#define O_ASYNC 0x2000
#define O_DIRECTORY 0x4000
#define O_NOFOLLOW 0x8000
#define O_LARGEFILE 0x10000
#define O_DIRECT 0x20000
#define O_NOATIME 0x40000
#define O_CLOEXEC 0x80000

// fcntl commands.
#define F_DUPFD 0
#define F_GETFD 1
#define F_SETFD 2
#define F_GETFL 3
#define F_SETFL 4
#define F_GETLK 5
#define F_SETLK 6
#define F_SETLKW 7
#define F_SETOWN 8
#define F_GETOWN 9
#define F_SETSIG 10
#define F_GETSIG 11
#define F_GETLK64 12
#define F_SETLK64 13
#define F_SETLKW64 14
#define F_SETOWN_EX 15
#define F_GETOWN_EX 16
#define F_SETLEASE 1024
#define F_GETLEASE 1025
#define F_DUPFD_CLOEXEC 1030

// The descriptor flag of F_GETFD/F_SETFD.
#define FD_CLOEXEC 1

// Owner kinds of the F_SETOWN_EX record.
#define F_OWNER_TID 0
#define F_OWNER_PID 1
#define F_OWNER_PGRP 2

// Lock types of the fcntl records and of leases.
#define F_RDLCK 0
#define F_WRLCK 1
#define F_UNLCK 2

// flock(2) commands and share-mode bits.
#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8
#define LOCK_MAND 32
#define LOCK_READ 64
#define LOCK_WRITE 128

// The user records of the fcntl lock commands (big-endian).
struct flock {
	abi_s16 l_type;
	abi_s16 l_whence;
	abi_s32 l_start;
	abi_s32 l_len;
	abi_s32 l_pid;
};
ABI_ASSERT(sizeof(struct flock) == 16 && __builtin_offsetof(struct flock, l_pid) == 12);

struct flock64 {
	abi_s16 l_type;
	abi_s16 l_whence;
	abi_u32 reserved0;
	abi_s64 l_start;
	abi_s64 l_len;
	abi_s32 l_pid;
	abi_u32 reserved1;
};
ABI_ASSERT(sizeof(struct flock64) == 32 && __builtin_offsetof(struct flock64, l_start) == 8 &&
	      __builtin_offsetof(struct flock64, l_pid) == 24);

// sync_file_range's flags.
#define SYNC_FILE_RANGE_WAIT_BEFORE 1
#define SYNC_FILE_RANGE_WRITE 2
#define SYNC_FILE_RANGE_WAIT_AFTER 4
