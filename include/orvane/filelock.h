// include/orvane/filelock.h: POSIX locks, flock locks and leases, as far
// as the life of open files, opening and truncation meet them.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>

// Lock types of the fcntl records and of leases.
#define F_RDLCK 0
#define F_WRLCK 1
#define F_UNLCK 2

extern "C" {
struct file;
struct inode;

// The user records of the fcntl lock commands (big-endian).
struct flock {
	s16 l_type;
	s16 l_whence;
	s32 l_start;
	s32 l_len;
	s32 l_pid;
};
static_assert(sizeof(struct flock) == 16 && __builtin_offsetof(struct flock, l_pid) == 12);

struct flock64 {
	s16 l_type;
	s16 l_whence;
	u32 reserved0;
	s64 l_start;
	s64 l_len;
	s32 l_pid;
	u32 reserved1;
};
static_assert(sizeof(struct flock64) == 32 && __builtin_offsetof(struct flock64, l_start) == 8 &&
	      __builtin_offsetof(struct flock64, l_pid) == 24);

// F_GETLK, F_SETLK and F_SETLKW with the 32-bit and the 64-bit record.
long fcntl_getlk_cmd(struct file *file, struct flock __user *l);
long fcntl_setlk_cmd(unsigned int fd, struct file *file, unsigned int cmd, struct flock __user *l);
long fcntl_getlk64_cmd(struct file *file, struct flock64 __user *l);
long fcntl_setlk64_cmd(unsigned int fd, struct file *file, unsigned int cmd, struct flock64 __user *l);
// F_SETLEASE and F_GETLEASE.
long lease_set_cmd(unsigned int fd, struct file *file, long type);
long lease_query(struct file *file);

// Removes the file's flock-style locks and leases at its final release.
void flock_release_on_final_close(struct file *file);
// Breaks the leases that conflict with an open of the given mode; 0 or
// an error (an interrupted wait included).
int __break_lease(struct inode *inode, u32 mode);
// -EAGAIN when a POSIX lock of another owner is held on the inode.
int mandatory_lock_conflict_check(struct inode *inode);
// 0, or -EAGAIN (-ERESTARTSYS after a wait) when a POSIX lock of another
// owner covers [offset, offset + count - 1] for the access (2: write).
int locks_mandatory_area(int read_write, struct inode *inode, struct file *file, loff_t offset, size_t count);
// Removes the POSIX locks that owner holds on the file (at each close).
void locks_remove_posix(struct file *file, void *owner);
}
