// include/orvane/filelock.h: POSIX locks, flock locks and leases, as far
// as the life of open files, opening and truncation meet them.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/list.h>
#include <orvane/wait.h>
#include <orvane/syscalls.h>

#include <orvane/abi/fcntl.h>

// Leases: the type of a lease being broken carries this bit.
#define LEASE_BREAKING 16

// file_lock flags.
#define FILE_LOCK_POSIX 1
#define FILE_LOCK_FLOCK 2
#define FILE_LOCK_ACCESS 8   // test for a conflict, record nothing
#define FILE_LOCK_EXISTS 16  // an unlock that finds nothing is -ENOENT
#define FILE_LOCK_LEASE 32
#define FILE_LOCK_CLOSE 64
#define FILE_LOCK_SLEEP 128

#define LOCK_OFFSET_MAX ((loff_t)0x7fffffffffffffffLL)
// The request was queued behind a conflicting lock.
#define LOCK_DEFERRED 1
// The command a filesystem's lock operation gets to drop a queued request.
#define F_CANCELLK 1029

extern "C" {
struct file;
struct inode;
struct pid;
struct files_struct;
struct fasync_struct;
struct file_lock;

struct lock_file_ops {
	void (*copy_lock)(struct file_lock *dst, struct file_lock *src);
	void (*release_private)(struct file_lock *lock);
};

struct lock_manager_ops {
	int (*compare_owner)(struct file_lock *a, struct file_lock *b);
	void (*notify)(struct file_lock *waiter);
	int (*grant)(struct file_lock *lock, struct file_lock *conflict, int result);
	void (*copy_lock)(struct file_lock *dst, struct file_lock *src);
	void (*release_private)(struct file_lock *lock);
	void (*break_lease)(struct file_lock *lease);
	int (*mylease)(struct file_lock *a, struct file_lock *b);
	int (*change)(struct file_lock **before, int type);
};

struct file_lock {
	struct file_lock *fl_next;      // next on the inode, or the blocker
	struct list_head fl_link;       // lock_global_list or lock_blocked_list
	struct list_head fl_block;      // requests waiting on this lock
	struct files_struct *fl_owner;
	u8 fl_flags;
	u8 fl_type;
	u32 fl_pid;
	struct pid *fl_nspid;
	struct waitqueue_head fl_wait;
	struct file *fl_file;
	loff_t fl_start;
	loff_t fl_end;
	struct fasync_struct *fl_fasync;
	unsigned long fl_break_time;
	const struct lock_file_ops *fl_ops;
	const struct lock_manager_ops *fl_lmops;
	union {
		void *ptr;
		u32 words[4];
	} fl_u;
};

extern struct list_head lock_global_list;
extern struct list_head lock_blocked_list;

void locks_init_lock(struct file_lock *fl);
void locks_release_private(struct file_lock *fl);
void __locks_copy_lock(struct file_lock *dst, const struct file_lock *src);
void locks_copy_lock(struct file_lock *dst, struct file_lock *src);
void lock_private_copy(struct file_lock *dst, struct file_lock *src);
struct file_lock *lock_alloc(void);
void lock_free(struct file_lock *fl);

void posix_test_lock(struct file *file, struct file_lock *fl);
int vfs_test_lock(struct file *file, struct file_lock *fl);
// 0, LOCK_DEFERRED, -EAGAIN, -EDEADLK, -ENOLCK or -ENOENT.
int posix_lock_file(struct file *file, struct file_lock *fl, struct file_lock *conflock);
int posix_lock_apply(struct inode *inode, struct file_lock *request, struct file_lock *conflock);
int vfs_lock_file(struct file *file, unsigned int cmd, struct file_lock *fl, struct file_lock *conf);
int posix_lock_file_wait(struct file *file, struct file_lock *fl);
int posix_unblock_lock(struct file *file, struct file_lock *waiter);
int vfs_cancel_lock(struct file *file, struct file_lock *fl);
// Non-zero when request would wait, through the chain of waiters, on a
// lock of its own owner.
int posix_deadlock(struct file_lock *request, struct file_lock *block);
int lock_may_read(struct inode *inode, loff_t start, u32 len);
int lock_may_write(struct inode *inode, loff_t start, u32 len);

int flock_apply(struct file *file, struct file_lock *request);
int flock_lock_file_wait(struct file *file, struct file_lock *fl);
// Changes the lease at *before to type; F_UNLCK removes it.
int lease_modify(struct file_lock **before, int type);

int lock_cache_init(void);
void lock_cache_ctor(void *obj);
int lock_proc_init(void);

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

struct timespec;
// The "leases-enable" and "lease-break-time" (seconds) settings.
extern s32 leases_enable;
extern s32 lease_break_time;
extern const struct lock_manager_ops lease_lock_ops;
// Records, changes (the file's own lease) or removes the lease *lease asks
// for; on success *lease is the recorded lease.
int generic_setlease(struct file *file, long type, struct file_lock **lease);
int vfs_setlease(struct file *file, long type, struct file_lock **lease);
// Forces the changes of the breaking leases whose break time has passed.
void lease_expire_broken(struct inode *inode);
// The modification time a stat should show: now while a write lease is held.
int lease_get_mtime(struct inode *inode, struct timespec *time);
// -EAGAIN when a POSIX lock of another owner is held on the inode.
int mandatory_lock_conflict_check(struct inode *inode);
// 0, or -EAGAIN (-ERESTARTSYS after a wait) when a POSIX lock of another
// owner covers [offset, offset + count - 1] for the access (2: write).
int locks_mandatory_area(int read_write, struct inode *inode, struct file *file, loff_t offset, size_t count);
// Removes the POSIX locks that owner holds on the file (at each close).
void locks_remove_posix(struct file *file, void *owner);
}
