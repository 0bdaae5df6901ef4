// The booted filesystem core on the host: rootfs as the first root of the
// initial namespace, the boot task as an administrator, and "mtest", a
// small filesystem whose trees the tests build by hand.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include "kheaders_prep.h"
#include <orvane/dcache.h>
#include <orvane/fs.h>
#include <orvane/mount.h>
#include <orvane/path.h>
#include <orvane/namei.h>
#include <orvane/fs_struct.h>
#include <orvane/mnt_namespace.h>
#include <orvane/nsproxy.h>
#include <orvane/sched.h>
#include <orvane/cred.h>
#include <orvane/err.h>
#include <orvane/errno.h>

void vfs_boot_once();

// A directory or file named name under parent, pinned like a ramfs entry
// (its creation reference is kept).
struct dentry *mtest_make(struct dentry *parent, const char *name, unsigned mode = S_IFDIR | 0755);
// A copy of s in the simulated user memory.
const char __user *ustr(const char *s);
// The mtest filesystem type.
extern struct fs_type mtest_type;

// The path of name, or a null path with the error.
struct path lookup(const char *name, int *err = nullptr);
std::string path_text(const struct path &p);
// mount(2) and umount2(2) with kernel strings copied to user memory.
long do_mount_call(const char *dev, const char *dir, const char *type, unsigned long flags);
long do_umount_call(const char *dir, int flags);
// The text of one mount-table file of the current task.
std::string mount_table(const struct seq_iter_ops *ops);

struct MountTest : ::testing::Test {
	void SetUp() override { vfs_boot_once(); }
};
