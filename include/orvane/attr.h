// include/orvane/attr.h: attribute changes. Every change of an inode's
// mode, owner, group, size or times is described by an attr_change and
// goes through notify_change.
#pragma once
#include <orvane/types.h>
#include <orvane/time.h>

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
#define CHANGE_TIMES_SET (CHANGE_ATIME_SET | CHANGE_MTIME_SET)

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

// The caller holds the inode's i_mutex.
int notify_change(struct dentry *dentry, struct attr_change *change);
}
