// Permission rules: owner, group and other bits, the capability
// overrides, refusals no bit lifts, write-access counting, the name
// creation and removal checks and the checks before an open.
#include "fixture.h"
#include "kheaders_prep.h"
#include <orvane/fcntl.h>

namespace {

using Permission = VfsTree;

// Bit numbers as TestCred takes them: CAP_OWNER sets 1 << 3 in the first capability word.
constexpr int CAP_BITS = 1, CAP_READ_SEARCH = 2, CAP_OWNER = 3;

TEST_F(Permission, owner_group_other_and_capabilities)
{
	struct dentry *f = mkfile("f");
	struct dentry *d = mkdir("d");
	struct inode *fi = f->d_inode, *di = d->d_inode;
	// Both inodes get one owner and group, so uid 100 selects the owner bits, gid 200 the group
	// bits, and 101 with 201 the other bits.
	fi->i_uid = di->i_uid = 100;
	fi->i_gid = di->i_gid = 200;

	// All requested bits must be granted together: for uid 101 and gid 201, mode 0006 covers read
	// and write, while 0004 leaves write uncovered and the whole request fails.
	struct Case {
		struct inode *inode;
		u16 mode;
		u32 uid, gid;
		std::initializer_list<int> caps;
		int mask;
		int want;
	} cases[] = {
		// The owner bits alone decide for the owner.
		{fi, 0077, 100, 200, {}, ACCESS_READ, -EACCES},
		{fi, 0400, 100, 999, {}, ACCESS_READ, 0},
		{fi, 0400, 100, 999, {}, ACCESS_WRITE, -EACCES},
		{fi, 0040, 101, 200, {}, ACCESS_READ, 0},
		{fi, 0040, 101, 201, {}, ACCESS_READ, -EACCES},
		{fi, 0004, 101, 201, {}, ACCESS_READ, 0},
		{fi, 0006, 101, 201, {}, ACCESS_READ | ACCESS_WRITE, 0},
		{fi, 0004, 101, 201, {}, ACCESS_READ | ACCESS_WRITE, -EACCES},
		// Override of permission bits: read and write always, execute
		// only with some execute bit.
		{fi, 0000, 101, 201, {CAP_BITS}, ACCESS_READ | ACCESS_WRITE, 0},
		{fi, 0000, 101, 201, {CAP_BITS}, ACCESS_EXEC, -EACCES},
		{fi, 0010, 101, 201, {CAP_BITS}, ACCESS_EXEC, 0},
		// Override of read and search: reading anything, searching and
		// reading directories, never writing.
		{fi, 0000, 101, 201, {CAP_READ_SEARCH}, ACCESS_READ, 0},
		{fi, 0000, 101, 201, {CAP_READ_SEARCH}, ACCESS_WRITE, -EACCES},
		{di, 0000, 101, 201, {CAP_READ_SEARCH}, ACCESS_EXEC | ACCESS_READ, 0},
		{di, 0000, 101, 201, {CAP_READ_SEARCH}, ACCESS_EXEC | ACCESS_WRITE, -EACCES},
		{di, 0000, 101, 201, {CAP_BITS}, ACCESS_EXEC, 0},
		// Only the low three bits take part.
		{fi, 0004, 101, 201, {}, ACCESS_READ | ACCESS_OPEN | ACCESS_APPEND, 0},
	};
	for (const Case &c : cases) {
		// The file type must survive the change of mode, since directories and files follow
		// different override rules.
		c.inode->i_mode = (u16)((c.inode->i_mode & S_IFMT) | c.mode);
		// Lives for one pass of the loop, so each case starts from the boot identity.
		TestCred cred(c.uid, c.gid, c.caps);
		EXPECT_EQ(inode_permission(c.inode, c.mask), c.want)
			<< std::oct << c.mode << std::dec << " uid " << c.uid << " gid " << c.gid << " mask " << c.mask;
	}
}

static int refuse_all(struct inode *, int) { return -EACCES; }

TEST_F(Permission, walk_searches_with_capabilities_unless_the_filesystem_decides)
{
	struct inode *di = mkdir("d")->d_inode;
	struct dentry *x = mkdir("d/x");
	// Uid 100 is not the owner and finds no bits set, so only a capability can let the walk
	// through d.
	di->i_mode = S_IFDIR | 0000;
	di->i_uid = 0;
	int err;
	{
		TestCred cred(100, 100);
		EXPECT_EQ(resolve("d/x", 0, &err), nullptr);
		EXPECT_EQ(err, -EACCES);
	}
	for (int cap : {CAP_BITS, CAP_READ_SEARCH}) {
		TestCred cred(100, 100, {cap});
		EXPECT_EQ(resolve("d/x", 0, &err), x) << cap;
	}
	// A filesystem's own permission operation is not overridden.
	struct inode_operations ops = *di->i_op;
	// Changed in a copy, because the original table is const and may serve other inodes.
	ops.permission = refuse_all;
	const struct inode_operations *saved = di->i_op;
	di->i_op = &ops;
	{
		TestCred cred(100, 100, {CAP_BITS, CAP_READ_SEARCH});
		EXPECT_EQ(resolve("d/x", 0, &err), nullptr);
		EXPECT_EQ(err, -EACCES);
	}
	// Put back before ops leaves the stack, since the inode lives longer than this function.
	di->i_op = saved;
}

static int acl_refuses(struct inode *, int) { return -EACCES; }
// -EAGAIN means that the list has no answer, and the decision falls back to the mode bits.
static int acl_defers(struct inode *, int) { return -EAGAIN; }

TEST_F(Permission, an_access_list_decides_even_where_every_class_has_the_bits)
{
	// Everyone may read by mode alone, so a refusal below can come only from the list. A check
	// that stopped at the mode bits would miss it.
	struct inode *fi = mkfile("f", 0444)->d_inode;
	fi->i_uid = 100;
	fi->i_gid = 200;
	struct inode_operations ops = *fi->i_op;
	const struct inode_operations *saved = fi->i_op;
	u32 sb_flags = fi->i_sb->s_flags;
	struct Case {
		bool posix_acl;
		acl_check_fn acl;
		u32 uid;
		int want;
	} cases[] = {
		{true, acl_refuses, 101, -EACCES},
		{true, acl_defers, 101, 0},
		// The owner's bits are never the list's to decide.
		{true, acl_refuses, 100, 0},
		// Lists count only on a filesystem mounted with them.
		{false, acl_refuses, 101, 0},
	};
	for (const Case &c : cases) {
		ops.check_acl = c.acl;
		fi->i_op = &ops;
		// The flag is set or cleared for each row: for uid 101 the same refusing list gives
		// -EACCES with it and 0 without it.
		fi->i_sb->s_flags = c.posix_acl ? (sb_flags | MS_POSIXACL) : (sb_flags & ~MS_POSIXACL);
		TestCred cred(c.uid, 201);
		EXPECT_EQ(inode_permission(fi, ACCESS_READ), c.want) << c.posix_acl << " uid " << c.uid;
	}
	// The inode must not keep a pointer to the local table, and the superblock gets back the flags
	// it had.
	fi->i_op = saved;
	fi->i_sb->s_flags = sb_flags;
}

TEST_F(Permission, write_refusals_read_only_and_immutable)
{
	struct dentry *f = mkfile("f", 0666);
	struct dentry *c = make("", "c", S_IFCHR | 0666);
	TestCred cred(0, 0);
	struct superblock *sb = f->d_inode->i_sb;
	// Writing to a device node does not change the filesystem, so read-only refuses the regular
	// file but not c.
	sb->s_flags |= MS_RDONLY;
	EXPECT_EQ(inode_permission(f->d_inode, ACCESS_WRITE), -EROFS);
	EXPECT_EQ(inode_permission(c->d_inode, ACCESS_WRITE), 0);
	EXPECT_EQ(inode_permission(f->d_inode, ACCESS_READ), 0);
	sb->s_flags &= ~MS_RDONLY;
	// Uid 0 owns the file and mode 0666 allows writing, yet the flag still wins.
	f->d_inode->i_flags |= INODE_IMMUTABLE;
	EXPECT_EQ(inode_permission(f->d_inode, ACCESS_WRITE), -EACCES);
	f->d_inode->i_flags &= ~INODE_IMMUTABLE;
}

TEST_F(Permission, write_access_and_deny_write_exclude_each_other)
{
	struct dentry *f = mkfile("f");
	struct inode *inode = f->d_inode;
	// One counter serves both sides: writers push i_writecount above zero, deniers push it below,
	// and each side is refused while the other holds it.
	EXPECT_EQ(get_write_access(inode), 0);
	EXPECT_EQ(atomic_read(&inode->i_writecount), 1);
	struct file file {};
	file.f_path.dentry = f;
	EXPECT_EQ(file_deny_write(&file), -ETXTBSY); // executing a file open for writing
	put_write_access(inode);
	EXPECT_EQ(file_deny_write(&file), 0);
	EXPECT_EQ(get_write_access(inode), -ETXTBSY); // writing a file being executed
	struct path p = {top.mnt, f};
	TestCred cred(0, 0);
	// Truncating needs write access of its own, so it fails as well while writing is denied.
	EXPECT_EQ(open_access_check(&p, ACCESS_WRITE, 0x2 | O_TRUNC), -ETXTBSY);
	// Undoes the one denial, and the counter returns to zero.
	file_allow_write(&file);
	EXPECT_EQ(atomic_read(&inode->i_writecount), 0);
}

TEST_F(Permission, sticky_directory_removal)
{
	struct dentry *t = mkdir("tmp", 01777);
	struct dentry *mine = mkfile("tmp/mine");
	struct dentry *theirs = mkfile("tmp/theirs");
	// Uid 100 owns neither the directory nor theirs. The mode lets it write there, so the sticky
	// bit alone protects theirs.
	t->d_inode->i_uid = 0;
	mine->d_inode->i_uid = 100;
	theirs->d_inode->i_uid = 200;
	{
		TestCred cred(100, 100);
		EXPECT_EQ(dir_entry_delete_check(t->d_inode, mine, 0), 0);
		EXPECT_EQ(dir_entry_delete_check(t->d_inode, theirs, 0), -EPERM);
		// The last argument says whether a directory is to be removed; a mismatch gives -ENOTDIR
		// here and -EISDIR for tmp below.
		EXPECT_EQ(dir_entry_delete_check(t->d_inode, mine, 1), -ENOTDIR);
	}
	{
		TestCred cred(100, 100, {CAP_OWNER});
		EXPECT_EQ(dir_entry_delete_check(t->d_inode, theirs, 0), 0);
	}
	TestCred cred(0, 0);
	EXPECT_EQ(dir_entry_delete_check(top.dentry->d_inode, t, 0), -EISDIR);
	// Uid 0 owns the directory and so passes the sticky rule; the refusal comes from the flag on
	// the file.
	theirs->d_inode->i_flags |= INODE_APPEND_ONLY;
	EXPECT_EQ(dir_entry_delete_check(t->d_inode, theirs, 0), -EPERM);
	theirs->d_inode->i_flags = 0;
	mutex_lock(&t->d_inode->i_mutex);
	// Looking up a missing name gives a dentry without an inode, which is what a creation check
	// expects.
	struct dentry *neg = lookup_one_len("neg", t, 3);
	mutex_unlock(&t->d_inode->i_mutex);
	ASSERT_FALSE(IS_ERR(neg));
	// In a removed directory an existing name is still reported first, as -EEXIST; only a free
	// name gets as far as -ENOENT.
	t->d_inode->i_flags |= INODE_DEAD;
	EXPECT_EQ(dir_entry_create_check(t->d_inode, theirs), -EEXIST);
	EXPECT_EQ(dir_entry_create_check(t->d_inode, neg), -ENOENT);
	t->d_inode->i_flags = 0;
	EXPECT_EQ(dir_entry_create_check(t->d_inode, neg), 0);
	dput(neg);
}

TEST_F(Permission, open_checks)
{
	struct dentry *f = mkfile("f", 0666);
	struct dentry *fifo = make("", "p", S_IFIFO | 0666);
	struct dentry *dir = mkdir("d");
	struct dentry *lnk = symlink("l", "f");
	TestCred cred(0, 0);
	struct path pf = {top.mnt, f}, pp = {top.mnt, fifo}, pd = {top.mnt, dir}, pl = {top.mnt, lnk};
	// The path names the link itself, already past the point where a walk would follow it, so
	// opening it is an error.
	EXPECT_EQ(open_access_check(&pl, ACCESS_READ, 0x1), -ELOOP);
	EXPECT_EQ(open_access_check(&pd, ACCESS_WRITE, 0x2), -EISDIR);
	EXPECT_EQ(open_access_check(&pd, ACCESS_READ, 0x1), 0);

	// Writing passes only with O_APPEND, and adding O_TRUNC fails again because truncation would
	// destroy existing data.
	f->d_inode->i_flags |= INODE_APPEND_ONLY;
	EXPECT_EQ(open_access_check(&pf, ACCESS_WRITE, 0x2), -EPERM);
	EXPECT_EQ(open_access_check(&pf, ACCESS_WRITE, 0x2 | O_APPEND), 0);
	EXPECT_EQ(open_access_check(&pf, ACCESS_WRITE, 0x2 | O_APPEND | O_TRUNC), -EPERM);
	f->d_inode->i_flags = 0;

	// Truncation on open empties the file; a FIFO is not truncated.
	f->d_inode->i_size = 1234;
	EXPECT_EQ(open_access_check(&pf, ACCESS_WRITE, 0x2 | O_TRUNC), 0);
	EXPECT_EQ(f->d_inode->i_size, 0);
	// The write access taken for the truncation has been given back.
	EXPECT_EQ(atomic_read(&f->d_inode->i_writecount), 0);
	fifo->d_inode->i_size = 10;
	EXPECT_EQ(open_access_check(&pp, ACCESS_WRITE, 0x2 | O_TRUNC), 0);
	EXPECT_EQ(fifo->d_inode->i_size, 10);

	// Mode 0666 lets both callers read, so the different answers come from O_NOATIME, which uid 6
	// may not use on a file owned by 5.
	f->d_inode->i_uid = 5;
	{
		TestCred other(6, 6);
		EXPECT_EQ(open_access_check(&pf, ACCESS_READ, 0x1 | O_NOATIME), -EPERM);
	}
	{
		TestCred owner(5, 5);
		EXPECT_EQ(open_access_check(&pf, ACCESS_READ, 0x1 | O_NOATIME), 0);
	}
}

} // namespace
