// The VFS as the boot leaves it (rootfs as the first root), and a fresh
// ramfs tree per test, mounted under rootfs and made the task's root and
// working directory.
#pragma once
#include <gtest/gtest.h>
#include "kernel_time_names.h"
#include <cstring>
#include <initializer_list>
#include "kheaders_prep.h"
#include <orvane/namei.h>
#include <orvane/fs.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/fs_struct.h>
#include <orvane/cred.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/ramfs.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/mutex.h>

// Boots the VFS once for the whole program.
void namei_vfs_boot();

// The caller's identity for permission checks; capabilities by number.
struct TestCred {
	struct cred c {};
	const struct cred *saved_cred = nullptr, *saved_real = nullptr;
	TestCred(u32 uid, u32 gid, std::initializer_list<int> caps = {});
	~TestCred();
};

class VfsTree : public ::testing::Test {
protected:
	struct path top {};        // the tree's root (a ramfs mount)
	struct path saved_root {}, saved_cwd {};

	void SetUp() override;
	void TearDown() override;

	// Creates name under parent (a path relative to the tree's root; "" is
	// the root): a directory, a regular file, a link to target, or a node.
	struct dentry *make(const char *parent, const char *name, int mode, const char *target = nullptr);
	struct dentry *mkdir(const char *path, int mode = 0755);
	struct dentry *mkfile(const char *path, int mode = 0644);
	struct dentry *symlink(const char *path, const char *target);
	// Mounts a new ramfs on the directory at path; the new mount.
	struct vfsmount *mount_ramfs(const char *path, const char *options = nullptr);
	// The dentry a walk of name ends at (nullptr on error, err set).
	struct dentry *resolve(const char *name, unsigned int flags, int *err, struct vfsmount **mnt = nullptr);
	struct dentry *lookup_at(const char *path);
};
