// include/orvane/attr.h: attribute changes. Every change of an inode's
// mode, owner, group, size or times is described by an attr_change and
// goes through notify_change.
#pragma once
#include <orvane/types.h>
#include <orvane/compiler.h>
#include <orvane/time.h>
#include <orvane/syscalls.h>

// attr_change.valid bits.
#define CHANGE_MODE 0x1u
#define CHANGE_UID 0x2u
#define CHANGE_GID 0x4u
#define CHANGE_SIZE 0x8u
#define CHANGE_ATIME 0x10u
#define CHANGE_MTIME 0x20u
#define CHANGE_CTIME 0x40u
#define CHANGE_ATIME_SET 0x80u
#define CHANGE_MTIME_SET 0x100u
#define CHANGE_FORCE 0x200u
#define CHANGE_ATTR_FLAG 0x400u
#define CHANGE_KILL_SUID 0x800u
#define CHANGE_KILL_SGID 0x1000u
#define CHANGE_FILE 0x2000u
#define CHANGE_KILL_PRIV 0x4000u
#define CHANGE_OPEN 0x8000u
#define CHANGE_TIMES_SET 0x10000u

extern "C" {
struct dentry;
struct file;

struct attr_change {
	u32 valid;
	u16 mode;
	u32 uid;
	u32 gid;
	loff_t size;
	struct timespec atime;
	struct timespec mtime;
	struct timespec ctime;
	struct file *via_file;
};

struct inode;

// Applies a change: times filled in, set-id bits cleared on request, the
// filesystem's setattr or the generic check and apply, the change event.
// The caller holds the inode's i_mutex.
int notify_change(struct dentry *dentry, struct attr_change *change);
// The generic permission check of a change: 0 or -EPERM.
int inode_change_ok(const struct inode *inode, struct attr_change *change);
// The generic apply of a change.
int inode_setattr(struct inode *inode, const struct attr_change *change);
// Whether the inode may be cut or grown to size: 0, -EFBIG or -ETXTBSY.
int inode_newsize_ok(const struct inode *inode, loff_t size);

// --- The attribute calls ---

// fallocate mode: reserve without changing the size.
#define FALLOC_KEEP_SIZE 0x1
// Nanosecond markers of utimensat: the current time; leave unchanged.
#define TIME_NOW ((1l << 30) - 1l)
#define TIME_OMIT ((1l << 30) - 2l)

// An owner change (uid or gid 0xffffffff: unchanged); the caller holds
// mount write access.
int chown_apply(struct dentry *dentry, u32 uid, u32 gid);
int truncate_common(struct dentry *dentry, loff_t length, u32 time_attrs, struct file *filp);
int fallocate_common(struct file *file, int mode, loff_t offset, loff_t len);
struct path;
// times: access, then modification time, or null for now.
int utimes_common(int dfd, const char __user *filename, struct timespec *times, int flags);
int utimes_apply(struct path *path, struct timespec *times);
// utimes_common for a kernel name relative to the working directory.
int kernel_utimes(const char *name, struct timespec *times, int flags);

// The attribute calls for kernel callers: kernel names relative to the
// working directory, or open files; the calls' results.
long kernel_chmod(const char *name, u32 mode);
long kernel_fchmod(struct file *file, u32 mode);
long kernel_chown(const char *name, u32 uid, u32 gid);
long kernel_lchown(const char *name, u32 uid, u32 gid);
long kernel_fchown(struct file *file, u32 uid, u32 gid);
// As the 64-bit call: the length is not limited to 2^31 - 1.
long kernel_ftruncate(struct file *file, loff_t length);

}
