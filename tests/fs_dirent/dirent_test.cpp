// Creating, linking, removing and renaming names through the system calls,
// on a fresh ramfs per test, with the error table of each call.
#include "../fs_namei/fixture.h"
#include <string>
#include "kheaders_prep.h"
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/fs_struct.h>
#include <orvane/symlink.h>
#include <asm/host-user.h>

namespace {

// Each test gets a new tree from VfsTree and sixteen pages of simulated user memory, since the
// system calls take their names as user pointers. U copies a name there, a call runs on it, and
// inode_of or exists then looks the result up. SetUp clears the umask, so modes come out as passed
// unless a test sets one.
class Dirent : public VfsTree {
protected:
	char *user = nullptr;
	unsigned long used = 0;

	void SetUp() override
	{
		VfsTree::SetUp();
		user = (char *)host_user_map(16 * HOST_USER_PAGE);
		current->fs->umask = 0;
	}
	void TearDown() override
	{
		host_user_unmap();
		VfsTree::TearDown();
	}
	// The name copied into user memory.
	const char __user *U(const char *s)
	{
		// Names are packed one behind another with their NUL, and used only grows, so several U
		// results in one argument list stay valid together.
		size_t n = strlen(s) + 1;
		char *p = user + used;
		used += n;
		memcpy(p, s, n);
		return (const char __user *)p;
	}
	// Null stands for a name that is not there. The dentry reference is dropped before returning,
	// so the inode is only borrowed: a test that needs it after the name is removed or replaced
	// must hold a dentry of its own.
	struct inode *inode_of(const char *p)
	{
		struct dentry *d = lookup_at(p);
		if (!d)
			return nullptr;
		struct inode *i = d->d_inode;
		dput(d);
		return i;
	}
	bool exists(const char *p) { return inode_of(p) != nullptr; }
	// Installs an open file of the directory at path as a descriptor.
	int dir_fd(const char *p)
	{
		struct dentry *d = lookup_at(p);
		// No dput follows the lookup: the open file keeps that dentry reference, and mntget below
		// adds the mount reference that goes with it.
		struct file *f = alloc_file(top.mnt, d, FM_READ, d->d_inode->i_fop);
		EXPECT_NE(f, nullptr);
		mntget(top.mnt);
		int fd = get_unused_fd();
		EXPECT_GE(fd, 0);
		fd_install((u32)fd, f);
		return fd;
	}
};

TEST_F(Dirent, mkdir_and_mknod_create_each_type)
{
	ASSERT_EQ(sys_mkdir(U("d"), 0755), 0);
	EXPECT_TRUE(S_ISDIR(inode_of("d")->i_mode));
	EXPECT_EQ(inode_of("d")->i_mode & 07777, 0755);
	EXPECT_EQ(sys_mkdir(U("d"), 0755), -EEXIST);
	// A trailing slash names a directory: mkdir makes it, mknod refuses.
	EXPECT_EQ(sys_mkdir(U("e/"), 0700), 0);
	EXPECT_TRUE(exists("e"));
	EXPECT_EQ(sys_mknod(U("g/"), S_IFREG | 0644, 0), -ENOENT);
	EXPECT_FALSE(exists("g"));
	EXPECT_EQ(sys_mkdir(U("none/x"), 0755), -ENOENT);

	// A mode without type bits makes a regular file.
	ASSERT_EQ(sys_mknod(U("plain"), 0644, 0), 0);
	EXPECT_EQ(inode_of("plain")->i_mode, S_IFREG | 0644);
	// The device number is passed on purpose: a fifo has none, so i_rdev must stay 0.
	ASSERT_EQ(sys_mknod(U("fifo"), S_IFIFO | 0600, 0x1234), 0);
	EXPECT_EQ(inode_of("fifo")->i_mode, S_IFIFO | 0600);
	EXPECT_EQ(inode_of("fifo")->i_rdev, 0u);
	EXPECT_EQ(sys_mknod(U("dir"), S_IFDIR | 0755, 0), -EPERM);
	// 0xe000 sets type bits that match no file type, unlike S_IFDIR above, which is a known type
	// that mknod refuses with another error.
	EXPECT_EQ(sys_mknod(U("odd"), 0xe000 | 0644, 0), -EINVAL);
	EXPECT_FALSE(exists("odd"));
	EXPECT_EQ(sys_mknod(U("plain"), 0644, 0), -EEXIST);
}

TEST_F(Dirent, device_nodes_need_the_capability_and_decode_numbers)
{
	// Everyone may write to the top directory, so the refusal for uid 1000 can only come from the
	// missing capability; the fifo made by the same user confirms it.
	inode_of("")->i_mode = S_IFDIR | 0777;
	{
		TestCred user(1000, 1000);
		EXPECT_EQ(sys_mknod(U("c"), S_IFCHR | 0600, 0x0501), -EPERM);
		EXPECT_EQ(sys_mknod(U("p"), S_IFIFO | 0600, 0), 0);
	}
	TestCred root(0, 0, {CAP_MKNOD});
	// Major in bits 8..19, minor in bits 0..7 and 20..31.
	ASSERT_EQ(sys_mknod(U("c"), S_IFCHR | 0600, (0xabu << 20) | (0x123u << 8) | 0x45u), 0);
	// The minor is put together from two pieces: 0x45 from bits 0..7 and 0xab from bits 20..31
	// placed above it, giving 0xab45.
	EXPECT_EQ(inode_of("c")->i_rdev, MKDEV(0x123, 0xab45));
	ASSERT_EQ(sys_mknod(U("b"), S_IFBLK | 0600, 0x0801), 0);
	// The same decoding on a small number: 0x0801 has 8 in the major bits and 1 in the low byte.
	EXPECT_EQ(inode_of("b")->i_rdev, MKDEV(8, 1));
}

TEST_F(Dirent, umask_applies_to_new_modes)
{
	// With 022 masked out, 0777 becomes 0755 and 0666 becomes 0644.
	current->fs->umask = 022;
	ASSERT_EQ(sys_mkdir(U("d"), 0777), 0);
	EXPECT_EQ(inode_of("d")->i_mode & 07777, 0755);
	ASSERT_EQ(sys_mknod(U("f"), S_IFREG | 0666, 0), 0);
	EXPECT_EQ(inode_of("f")->i_mode & 07777, 0644);
	// mkdir keeps only the permission and sticky bits.
	current->fs->umask = 0;
	ASSERT_EQ(sys_mkdir(U("s"), 07777), 0);
	EXPECT_EQ(inode_of("s")->i_mode & 07777, 01777);
}

TEST_F(Dirent, unlink_and_rmdir_error_table)
{
	mkdir("d");
	mkfile("d/f");
	mkdir("empty");
	mkfile("f");
	// The calls run in order while the array is being built, before the first comparison. Each row
	// expects a failure, so later rows rely on the tree being unchanged; a call that wrongly
	// succeeded could upset the rows after it. The existence check behind the loop covers the same
	// point.
	struct {
		long got, want;
		const char *what;
	} cases[] = {
		{sys_unlink(U("d")), -EISDIR, "unlink dir"},
		{sys_unlink(U("f/")), -ENOTDIR, "unlink file/"},
		{sys_unlink(U("d/")), -EISDIR, "unlink dir/"},
		{sys_unlink(U("nope")), -ENOENT, "unlink missing"},
		{sys_unlink(U("nope/")), -ENOENT, "unlink missing/"},
		{sys_unlink(U("d/..")), -EISDIR, "unlink .."},
		{sys_rmdir(U("d")), -ENOTEMPTY, "rmdir non-empty"},
		{sys_rmdir(U("f")), -ENOTDIR, "rmdir file"},
		{sys_rmdir(U("nope")), -ENOENT, "rmdir missing"},
		{sys_rmdir(U("empty/.")), -EINVAL, "rmdir ."},
		{sys_rmdir(U("empty/..")), -ENOTEMPTY, "rmdir .."},
		{sys_rmdir(U("/")), -EBUSY, "rmdir root"},
		{sys_unlinkat(AT_FDCWD, U("f"), 0x100), -EINVAL, "unlinkat flags"},
		{sys_unlinkat(AT_FDCWD, U("d"), 0), -EISDIR, "unlinkat dir"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.got, c.want) << c.what;
	EXPECT_TRUE(exists("d/f") && exists("f") && exists("empty"));

	struct inode *fi = inode_of("f");
	EXPECT_EQ(fi->i_nlink, 1u);
	EXPECT_EQ(sys_unlink(U("f")), 0);
	EXPECT_FALSE(exists("f"));
	EXPECT_EQ(sys_unlinkat(AT_FDCWD, U("empty"), AT_REMOVEDIR), 0);
	EXPECT_FALSE(exists("empty"));
	EXPECT_EQ(sys_unlinkat(AT_FDCWD, U("d/f"), 0), 0);
	// This rmdir gave -ENOTEMPTY in the table; it succeeds now because d/f was unlinked just
	// before.
	EXPECT_EQ(sys_rmdir(U("d")), 0);
	EXPECT_FALSE(exists("d"));
}

TEST_F(Dirent, removed_directory_refuses_new_entries)
{
	struct dentry *d = mkdir("gone");
	// The extra reference keeps the dentry and its inode alive past the rmdir, so the flag can be
	// read and the directory can still serve as a working directory.
	dget(d);
	struct inode *di = d->d_inode;
	ASSERT_EQ(sys_rmdir(U("gone")), 0);
	EXPECT_TRUE(di->i_flags & INODE_DEAD);
	struct path p = {top.mnt, d};
	mntget(top.mnt);
	// Relative names now start in the removed directory, and both creating calls must fail there.
	// The working directory is put back before path_put gives up the references taken by dget and
	// mntget.
	fs_context_set_cwd(current->fs, &p);
	EXPECT_EQ(sys_mkdir(U("x"), 0755), -ENOENT);
	EXPECT_EQ(sys_mknod(U("y"), 0644, 0), -ENOENT);
	fs_context_set_cwd(current->fs, &top);
	path_put(&p);
}

TEST_F(Dirent, mount_points_are_busy)
{
	mkdir("m");
	mkdir("n");
	mount_ramfs("m");
	EXPECT_EQ(sys_rmdir(U("/m/..")), -ENOTEMPTY);
	// The walk ends on the mounted root; its name in the parent is busy.
	struct dentry *m = lookup_at("");
	// lookup_one_len and the vfs_ calls expect the parent's i_mutex to be held. The lookup does
	// not cross mounts, so victim is the covered directory m itself and not the root mounted on
	// it. Its third argument is the length of the name.
	mutex_lock(&m->d_inode->i_mutex);
	struct dentry *victim = lookup_one_len("m", m, 1);
	ASSERT_FALSE(IS_ERR(victim));
	EXPECT_EQ(vfs_rmdir(m->d_inode, victim), -EBUSY);
	struct dentry *n = lookup_one_len("n", m, 1);
	// Here the busy directory is the source of the rename; n is an ordinary empty directory and
	// gives no reason to refuse.
	EXPECT_EQ(vfs_rename(m->d_inode, victim, m->d_inode, n), -EBUSY);
	mutex_unlock(&m->d_inode->i_mutex);
	dput(n);
	dput(victim);
	dput(m);
}

TEST_F(Dirent, link_rules)
{
	mkdir("d");
	mkfile("f");
	symlink("l", "f");
	ASSERT_EQ(sys_link(U("f"), U("f2")), 0);
	EXPECT_EQ(inode_of("f2"), inode_of("f"));
	EXPECT_EQ(inode_of("f")->i_nlink, 2u);
	EXPECT_EQ(sys_link(U("f"), U("f2")), -EEXIST);
	EXPECT_EQ(sys_link(U("nope"), U("x")), -ENOENT);
	EXPECT_EQ(sys_link(U("d"), U("d2")), -EPERM);
	EXPECT_EQ(sys_link(U("f"), U("nope/x")), -ENOENT);
	// AT_REMOVEDIR belongs to unlinkat; linkat rejects a flag it does not know before making the
	// name.
	EXPECT_EQ(sys_linkat(AT_FDCWD, U("f"), AT_FDCWD, U("x"), AT_REMOVEDIR), -EINVAL);
	EXPECT_FALSE(exists("x"));

	// A final link is followed only when asked.
	struct dentry *top_d = lookup_at("");
	ASSERT_EQ(sys_linkat(AT_FDCWD, U("l"), AT_FDCWD, U("l2"), 0), 0);
	mutex_lock(&top_d->d_inode->i_mutex);
	// lookup_one_len does not follow symbolic links, so this compares the links' own inodes; a
	// full path walk could end at f instead.
	struct dentry *l = lookup_one_len("l", top_d, 1), *l2 = lookup_one_len("l2", top_d, 2);
	mutex_unlock(&top_d->d_inode->i_mutex);
	EXPECT_EQ(l2->d_inode, l->d_inode);
	dput(l);
	dput(l2);
	dput(top_d);
	ASSERT_EQ(sys_linkat(AT_FDCWD, U("l"), AT_FDCWD, U("f3"), AT_SYMLINK_FOLLOW), 0);
	EXPECT_EQ(inode_of("f3"), inode_of("f"));

	// Another mount, even of a file system of the same type, is another tree.
	mkdir("m");
	mount_ramfs("m");
	EXPECT_EQ(sys_link(U("f"), U("m/f")), -EXDEV);
	EXPECT_EQ(sys_rename(U("f"), U("m/f")), -EXDEV);
}

TEST_F(Dirent, symlink_keeps_its_text)
{
	// The target does not exist and need not: the text is stored without being looked up.
	ASSERT_EQ(sys_symlink(U("some/target"), U("l")), 0);
	struct dentry *t = lookup_at("");
	mutex_lock(&t->d_inode->i_mutex);
	struct dentry *l = lookup_one_len("l", t, 1);
	mutex_unlock(&t->d_inode->i_mutex);
	ASSERT_TRUE(l->d_inode && S_ISLNK(l->d_inode->i_mode));
	// The buffer starts at the ninth page, away from the names that U packs from the first page
	// on.
	char __user *buf = (char __user *)(user + 8 * HOST_USER_PAGE);
	// The result is the length of the text, 4 + 1 + 6 = 11. readlink adds no NUL, hence the memcmp
	// over exactly 11 bytes.
	EXPECT_EQ(l->d_inode->i_op->readlink(l, buf, 64), 11);
	EXPECT_EQ(memcmp(user + 8 * HOST_USER_PAGE, "some/target", 11), 0);
	dput(l);
	dput(t);
	EXPECT_EQ(sys_symlink(U("x"), U("l")), -EEXIST);
	EXPECT_EQ(sys_symlink(U(""), U("m")), -ENOENT);
	EXPECT_EQ(sys_symlinkat(U("x"), AT_FDCWD, U("m/")), -ENOENT);
}

TEST_F(Dirent, at_forms_start_at_the_descriptor)
{
	mkdir("a");
	mkdir("a/b");
	int fd = dir_fd("a");
	ASSERT_EQ(sys_mkdirat(fd, U("c"), 0700), 0);
	EXPECT_TRUE(exists("a/c"));
	ASSERT_EQ(sys_mknodat(fd, U("n"), S_IFREG | 0600, 0), 0);
	EXPECT_TRUE(exists("a/n"));
	ASSERT_EQ(sys_symlinkat(U("n"), fd, U("s")), 0);
	ASSERT_EQ(sys_linkat(fd, U("n"), AT_FDCWD, U("top_n"), 0), 0);
	EXPECT_EQ(inode_of("top_n"), inode_of("a/n"));
	// Both names start at the descriptor, so a/c becomes a/b/c.
	ASSERT_EQ(sys_renameat(fd, U("c"), fd, U("b/c")), 0);
	EXPECT_TRUE(exists("a/b/c"));
	EXPECT_EQ(sys_unlinkat(fd, U("b/c"), AT_REMOVEDIR), 0);
	EXPECT_EQ(sys_unlinkat(fd, U("s"), 0), 0);
	EXPECT_FALSE(exists("a/s"));
	EXPECT_EQ(sys_mkdirat(999, U("z"), 0700), -EBADF);
	// An absolute name ignores the descriptor.
	EXPECT_EQ(sys_mkdirat(fd, U("/z"), 0700), 0);
	EXPECT_TRUE(exists("z"));
}

TEST_F(Dirent, rename_moves_and_replaces)
{
	mkdir("a");
	mkfile("a/f");
	mkdir("b");
	ASSERT_EQ(sys_rename(U("a/f"), U("b/g")), 0);
	EXPECT_FALSE(exists("a/f"));
	EXPECT_TRUE(exists("b/g"));
	// A directory moves with its contents and a new "..".
	ASSERT_EQ(sys_rename(U("b"), U("a/b")), 0);
	EXPECT_TRUE(exists("a/b/g"));
	EXPECT_EQ(inode_of("a/b/.."), inode_of("a"));
	// A file replaces a file; a directory an empty directory.
	mkfile("x");
	// Only the pointer is kept, for comparison: finding the same inode under the new name shows
	// that the file itself moved and took the place of the old a/b/g.
	struct inode *x = inode_of("x");
	ASSERT_EQ(sys_rename(U("x"), U("a/b/g")), 0);
	EXPECT_EQ(inode_of("a/b/g"), x);
	mkdir("e");
	mkdir("e2");
	struct dentry *e2 = lookup_at("e2"); // keeps the replaced inode
	struct inode *e = inode_of("e");
	ASSERT_EQ(sys_rename(U("e"), U("e2")), 0);
	EXPECT_FALSE(exists("e"));
	EXPECT_EQ(inode_of("e2"), e);
	// A directory replaced by a rename is marked dead just as one removed by rmdir.
	EXPECT_TRUE(e2->d_inode->i_flags & INODE_DEAD);
	dput(e2);
}

TEST_F(Dirent, rename_error_table)
{
	mkdir("a");
	mkdir("a/b");
	mkdir("a/b/c");
	mkfile("a/b/c/f");
	mkfile("f");
	mkdir("full");
	mkfile("full/x");
	mkdir("d");
	// As in the unlink table, each call must fail and leave the tree alone for the next row. The
	// two directions of nesting differ: moving a below itself is -EINVAL, while moving a/b/c onto
	// its ancestor a is -ENOTEMPTY.
	struct {
		long got, want;
		const char *what;
	} cases[] = {
		{sys_rename(U("a"), U("a/b/c/a")), -EINVAL, "directory into its own subtree"},
		{sys_rename(U("a"), U("a/z")), -EINVAL, "directory into itself"},
		{sys_rename(U("a/b"), U("a/b/c/z")), -EINVAL, "deeper directory into its subtree"},
		{sys_rename(U("a/b/c"), U("a")), -ENOTEMPTY, "onto an ancestor"},
		{sys_rename(U("d"), U("full")), -ENOTEMPTY, "onto a non-empty directory"},
		{sys_rename(U("f"), U("d")), -EISDIR, "file onto a directory"},
		{sys_rename(U("d"), U("f")), -ENOTDIR, "directory onto a file"},
		{sys_rename(U("f"), U("g/")), -ENOTDIR, "file to a name with a slash"},
		{sys_rename(U("f/"), U("g")), -ENOTDIR, "file named with a slash"},
		{sys_rename(U("nope"), U("g")), -ENOENT, "missing source"},
		{sys_rename(U("f"), U("nope/g")), -ENOENT, "missing target directory"},
		{sys_rename(U("a/."), U("g")), -EBUSY, "source ."},
		{sys_rename(U("f"), U("a/..")), -EBUSY, "target .."},
		{sys_rename(U("/"), U("g")), -EBUSY, "root"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.got, c.want) << c.what;
	EXPECT_TRUE(exists("a/b/c/f") && exists("f") && exists("d") && exists("full/x"));
	EXPECT_EQ(inode_of("a/b/c/.."), inode_of("a/b"));

	// A file onto a hard link of itself: success, both names stay.
	ASSERT_EQ(sys_link(U("f"), U("f2")), 0);
	// Both names already lead to one inode, so the call removes neither and the link count stays
	// 2.
	EXPECT_EQ(sys_rename(U("f"), U("f2")), 0);
	EXPECT_TRUE(exists("f") && exists("f2"));
	EXPECT_EQ(inode_of("f")->i_nlink, 2u);
	// A directory onto itself: nothing changes.
	EXPECT_EQ(sys_rename(U("a"), U("a")), 0);
	EXPECT_TRUE(exists("a/b"));
}

// The generic layer refuses the move by itself, for callers that lock with
// lock_rename but do not check its trap.
TEST_F(Dirent, generic_rename_refuses_a_move_under_itself)
{
	struct dentry *a = mkdir("a");
	struct dentry *b = mkdir("a/b");
	struct dentry *root = lookup_at("");
	// The trap is the ancestor's child on the way down to the other directory. From the top to a/b
	// that child is a, the very directory this test then tries to move.
	struct dentry *trap = lock_rename(b, root);
	EXPECT_EQ(trap, a);
	// There is no a/b/a yet, so this is a dentry without an inode, the form in which vfs_rename
	// takes a free target name.
	struct dentry *target = lookup_one_len("a", b, 1);
	ASSERT_FALSE(IS_ERR(target));
	EXPECT_EQ(vfs_rename(root->d_inode, a, b->d_inode, target), -EINVAL);
	unlock_rename(b, root);
	dput(target);
	dput(root);
	EXPECT_EQ(a->d_parent, root);
	EXPECT_EQ(inode_of("a/b"), b->d_inode);
	EXPECT_FALSE(exists("a/b/a"));
}

TEST_F(Dirent, lock_rename_traps_and_unlocks)
{
	struct dentry *a = mkdir("a");
	struct dentry *b = mkdir("a/b");
	struct dentry *c = mkdir("a/b/c");
	struct dentry *o = mkdir("o");
	struct superblock *sb = a->d_sb;
	// One directory on both sides needs a single lock: there is no trap, and the rename mutex of
	// the superblock is left alone.
	EXPECT_EQ(lock_rename(a, a), nullptr);
	EXPECT_FALSE(mutex_is_locked(&sb->s_vfs_rename_mutex));
	unlock_rename(a, a);
	// On the path a, b, c the ancestor is a, so the trap is its child b, whichever way round the
	// arguments come. Each pair is unlocked before the next call, which would otherwise wait on
	// mutexes this task still holds.
	EXPECT_EQ(lock_rename(c, a), b); // second argument is the ancestor
	EXPECT_TRUE(mutex_is_locked(&sb->s_vfs_rename_mutex));
	unlock_rename(c, a);
	EXPECT_EQ(lock_rename(a, c), b); // first argument is the ancestor
	unlock_rename(a, c);
	// Neither directory contains the other, so there is no trap, yet both directories and the
	// rename mutex are locked.
	EXPECT_EQ(lock_rename(c, o), nullptr);
	EXPECT_TRUE(mutex_is_locked(&c->d_inode->i_mutex) && mutex_is_locked(&o->d_inode->i_mutex));
	unlock_rename(c, o);
	EXPECT_FALSE(mutex_is_locked(&c->d_inode->i_mutex) || mutex_is_locked(&o->d_inode->i_mutex) ||
		     mutex_is_locked(&sb->s_vfs_rename_mutex));
}

TEST_F(Dirent, permissions_by_mode_and_sticky_bit)
{
	// The tree and its owners are set up before the credentials change, since uid 1000 could not
	// create ro/f or give files away.
	mkdir("ro", 0555);
	mkfile("ro/f");
	mkdir("tmp", 01777);
	mkdir("sub", 0777);
	struct dentry *f = mkfile("tmp/theirs");
	f->d_inode->i_uid = 1001;
	mkfile("tmp/other");
	inode_of("tmp/other")->i_uid = 1001;
	inode_of("sub")->i_uid = 1001;
	mkdir("sub/x");
	TestCred user(1000, 1000);
	EXPECT_EQ(sys_mkdir(U("ro/d"), 0755), -EACCES);
	EXPECT_EQ(sys_unlink(U("ro/f")), -EACCES);
	EXPECT_EQ(sys_rename(U("ro/f"), U("tmp/f")), -EACCES);
	EXPECT_EQ(sys_link(U("ro/f"), U("ro/g")), -EACCES);
	// The sticky bit decides here: tmp is writable for everyone, but the file belongs to 1001, so
	// the error is -EPERM and not the -EACCES of a directory without write permission.
	EXPECT_EQ(sys_unlink(U("tmp/theirs")), -EPERM);
	EXPECT_EQ(sys_rename(U("tmp/other"), U("tmp/mine")), -EPERM);
	ASSERT_EQ(sys_mknod(U("tmp/mine"), 0644, 0), 0);
	EXPECT_EQ(inode_of("tmp/mine")->i_uid, 1000u);
	// The source is the caller's own file; the refusal comes from the target, because replacing a
	// name also removes it.
	EXPECT_EQ(sys_rename(U("tmp/mine"), U("tmp/theirs")), -EPERM);
	EXPECT_EQ(sys_unlink(U("tmp/mine")), 0);
	// A directory moved to another parent needs write permission on itself.
	EXPECT_EQ(sys_rename(U("sub/x"), U("tmp/x")), -EACCES);
	TestCred owner(0, 0, {});
	EXPECT_TRUE(exists("tmp/theirs") && exists("tmp/other") && exists("ro/f") && exists("sub/x"));
}

} // namespace
