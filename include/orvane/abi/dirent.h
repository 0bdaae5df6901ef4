// include/orvane/abi/dirent.h: the directory records of getdents64,
// getdents and the old readdir.
#pragma once
#include <orvane/abi/types.h>

// d_type: the file type of the mode word, shifted down by 12.
#define DT_UNKNOWN 0
#define DT_FIFO 1
#define DT_CHR 2
#define DT_DIR 4
#define DT_BLK 6
#define DT_REG 8
#define DT_LNK 10
#define DT_SOCK 12

// getdents64: length (n + 27) & ~7 for an n-byte name.
struct user_dirent64 {
	abi_u64 d_ino;
	abi_s64 d_off; // position of the next entry
	abi_u16 d_reclen;
	abi_u8 d_type;
	char d_name[]; // the name and a 0
};
ABI_ASSERT(__builtin_offsetof(struct user_dirent64, d_reclen) == 16 &&
	   __builtin_offsetof(struct user_dirent64, d_type) == 18 &&
	   __builtin_offsetof(struct user_dirent64, d_name) == 19);

// getdents: length (n + 15) & ~3; the type is the record's last byte.
struct user_dirent {
	abi_u32 d_ino;
	abi_u32 d_off;
	abi_u16 d_reclen;
	char d_name[];
};
ABI_ASSERT(__builtin_offsetof(struct user_dirent, d_reclen) == 8 && __builtin_offsetof(struct user_dirent, d_name) == 10);

// The old readdir: one entry per call.
struct user_old_dirent {
	abi_u32 d_ino;
	abi_u32 d_offset; // position of this entry
	abi_u16 d_namlen;
	char d_name[];
};
ABI_ASSERT(__builtin_offsetof(struct user_old_dirent, d_namlen) == 8 &&
	   __builtin_offsetof(struct user_old_dirent, d_name) == 10);
