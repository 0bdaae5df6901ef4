// A ramfs tree per test with user memory for the calls' names and records,
// and descriptors of the tree's files.
#pragma once
#include "../fs_namei/fixture.h"
#include <cstring>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/fcntl.h>
#include <orvane/stat.h>
#include <orvane/attr.h>
#include <orvane/statfs.h>
#include <orvane/sched_signal.h>
#include <asm/host-user.h>

class UserTree : public VfsTree {
protected:
	char *user = nullptr;
	unsigned long used = 0;
	// Records land here, far from the names.
	static constexpr unsigned long REC = 8 * HOST_USER_PAGE;

	void SetUp() override
	{
		VfsTree::SetUp();
		cred_cache_init(); // access copies the caller's credentials
		user = (char *)host_user_map(16 * HOST_USER_PAGE);
		current->fs->umask = 0;
		current->group_signals->rlimits[RLIMIT_FSIZE] = {RLIM_INFINITY, RLIM_INFINITY};
	}
	void TearDown() override
	{
		host_user_unmap();
		VfsTree::TearDown();
	}
	const char __user *U(const char *s)
	{
		size_t n = strlen(s) + 1;
		char *p = user + used;
		used += n;
		memcpy(p, s, n);
		return (const char __user *)p;
	}
	void __user *rec() { return (void __user *)(user + REC); }
	unsigned char *rec_bytes() { return (unsigned char *)(user + REC); }
	// Fills the record area with a marker, to see every byte written.
	void rec_fill(int c = 0xaa) { memset(user + REC, c, HOST_USER_PAGE); }
	u32 be32_at(unsigned off)
	{
		const unsigned char *b = rec_bytes() + off;
		return (u32)b[0] << 24 | (u32)b[1] << 16 | (u32)b[2] << 8 | b[3];
	}
	u64 be64_at(unsigned off) { return (u64)be32_at(off) << 32 | be32_at(off + 4); }
	// Opens path and installs the file as a descriptor.
	int open_fd(const char *path, int flags)
	{
		struct file *f = open_path_to_file(AT_FDCWD, path, flags, 0644, 0);
		EXPECT_FALSE(IS_ERR(f)) << path << " " << PTR_ERR(f);
		if (IS_ERR(f))
			return -1;
		int fd = get_unused_fd();
		EXPECT_GE(fd, 0);
		fd_install((u32)fd, f);
		return fd;
	}
	struct inode *inode_of(const char *p)
	{
		struct dentry *d = lookup_at(p);
		if (!d)
			return nullptr;
		struct inode *i = d->d_inode;
		dput(d);
		return i;
	}
};

// A big-endian record built field by field from a layout table.
struct BeRecord {
	std::vector<unsigned char> b;
	explicit BeRecord(size_t n) : b(n, 0) {}
	BeRecord &put(unsigned off, unsigned size, u64 v)
	{
		for (unsigned i = 0; i < size; i++)
			b[off + i] = (unsigned char)(v >> (8 * (size - 1 - i)));
		return *this;
	}
};
