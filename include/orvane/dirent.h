// include/orvane/dirent.h: reading directories: the user records of the
// getdents calls and the old readdir, their fillers and vfs_readdir.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/fs.h>
#include <orvane/syscalls.h>
#include <orvane/abi/dirent.h>

extern "C" {
struct file;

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
