// include/orvane/dirent.h: reading directories: the user records of the
// getdents calls and the old readdir, their fillers and vfs_readdir.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/fs.h>
#include <orvane/syscalls.h>

extern "C" {
struct file;

// getdents64: length (n + 27) & ~7 for an n-byte name.
struct user_dirent64 {
	u64 d_ino;
	s64 d_off;  // position of the next entry
	u16 d_reclen;
	u8 d_type;
	char d_name[]; // the name and a 0
};
static_assert(__builtin_offsetof(struct user_dirent64, d_reclen) == 16 &&
	      __builtin_offsetof(struct user_dirent64, d_type) == 18 &&
	      __builtin_offsetof(struct user_dirent64, d_name) == 19);

// getdents: length (n + 15) & ~3; the type is the record's last byte.
struct user_dirent {
	u32 d_ino;
	u32 d_off;
	u16 d_reclen;
	char d_name[];
};
static_assert(__builtin_offsetof(struct user_dirent, d_reclen) == 8 &&
	      __builtin_offsetof(struct user_dirent, d_name) == 10);

// The old readdir: one entry per call.
struct user_old_dirent {
	u32 d_ino;
	u32 d_offset; // position of this entry
	u16 d_namlen;
	char d_name[];
};
static_assert(__builtin_offsetof(struct user_old_dirent, d_namlen) == 8 &&
	      __builtin_offsetof(struct user_old_dirent, d_name) == 10);

#define DIRENT64_RECLEN(n) (((n) + 27) & ~7)
#define DIRENT_RECLEN(n) (((n) + 15) & ~3)

// The state of dirent64_fill and dirent32_fill: records go at cursor,
// never past count bytes left.
struct getdents_state {
	char __user *cursor;
	char __user *previous; // null until a record was stored
	s32 count;
	s32 error;
};

struct old_readdir_state {
	struct user_old_dirent __user *record;
	s32 result; // 0, 1 after one entry, or an error
};

// Runs the directory's readdir operation under its i_mutex.
int vfs_readdir(struct file *file, dir_fill_t filler, void *state);
int dirent64_fill(void *state, const char *name, int len, loff_t pos, u64 ino, unsigned int type);
int dirent32_fill(void *state, const char *name, int len, loff_t pos, u64 ino, unsigned int type);
int dirent_old_fill(void *state, const char *name, int len, loff_t pos, u64 ino, unsigned int type);

}
