// The attribute calls over ramfs: chmod and chown, truncation, space
// reservation, the access test, the utime family, the task's directories
// and the statfs layouts.
#include "user_tree.h"
#include "kheaders_prep.h"
#include <orvane/pipe.h>
#include <orvane/mount.h>
#include <orvane/fs_struct.h>
#include <orvane/ramfs.h>

namespace {

using AttrCalls = UserTree;

// Far from the test's own time, so that "now" shows.
constexpr s32 LONG_AGO = 123456789;
// The reading comes after the call under test, and the second may turn in between, so callers
// compare with a tolerance of 1.
s32 now_sec(struct inode *i) { return current_fs_time(i->i_sb).tv_sec; }

TEST_F(AttrCalls, chmod_keeps_the_type_and_updates_the_change_time)
{
	mkfile("f", 0644);
	mkdir("d");
	struct inode *fi = inode_of("f");
	fi->i_ctime = {LONG_AGO, 0};
	// A mode of all ones means "leave the mode alone": the permissions stay 0644, yet the call
	// succeeds and still moves the change time to now.
	EXPECT_EQ(sys_chmod(U("f"), 0xffffffffu), 0);
	EXPECT_EQ(fi->i_mode, S_IFREG | 0644);
	EXPECT_NEAR(fi->i_ctime.tv_sec, now_sec(fi), 1);
	// Type bits of the argument are ignored.
	EXPECT_EQ(sys_chmod(U("f"), S_IFDIR | 04711), 0);
	EXPECT_EQ(fi->i_mode, S_IFREG | 04711);
	int dfd = open_fd("d", O_RDONLY | O_DIRECTORY);
	EXPECT_EQ(sys_fchmodat(dfd, U("../f"), 0600), 0);
	EXPECT_EQ(fi->i_mode, S_IFREG | 0600);
	int ffd = open_fd("f", O_RDONLY);
	EXPECT_EQ(sys_fchmod((u32)ffd, 0640), 0);
	EXPECT_EQ(fi->i_mode, S_IFREG | 0640);
	EXPECT_EQ(sys_fchmod(77, 0640), -EBADF);
	EXPECT_EQ(sys_chmod(U("missing"), 0640), -ENOENT);
	{
		// The braces bound the stranger's lifetime, so the mount steps below run with the earlier
		// credentials again.
		TestCred stranger(1001, 1001);
		EXPECT_EQ(sys_chmod(U("f"), 0777), -EPERM);
	}
	// A read-only mount refuses before any check of the inode.
	mkdir("ro");
	struct vfsmount *m = mount_ramfs("ro");
	make("ro", "g", S_IFREG | 0644);
	// Set on the mount alone, with the superblock untouched, so -EROFS has to come from the
	// per-mount check.
	m->mnt_flags |= MNTF_READONLY;
	EXPECT_EQ(sys_chmod(U("ro/g"), 0600), -EROFS);
	m->mnt_flags &= ~MNTF_READONLY;
	EXPECT_EQ(sys_close((u32)dfd), 0);
	EXPECT_EQ(sys_close((u32)ffd), 0);
}

TEST_F(AttrCalls, chown_kills_set_id_bits_of_files_only)
{
	mkfile("f", 06755);
	mkdir("d", 06755);
	symlink("l", "f");
	struct inode *fi = inode_of("f"), *di = inode_of("d");
	fi->i_uid = di->i_uid = 1000;
	fi->i_gid = di->i_gid = 100;
	// The owner holds no capability, so handing the file to 1001 fails below. The group 100 is the
	// caller's own, which is why the later changes from groups 5 and 7 to 100 succeed.
	TestCred owner(1000, 100);
	fi->i_ctime = {LONG_AGO, 0};
	// 0xffffffff leaves that id as it is. Even with both ids given so, the set-id bits go, 06755
	// to 0755, and the change time moves.
	EXPECT_EQ(sys_chown(U("f"), 0xffffffffu, 0xffffffffu), 0);
	EXPECT_EQ(fi->i_mode, S_IFREG | 0755);
	EXPECT_EQ(fi->i_uid, 1000u);
	EXPECT_NEAR(fi->i_ctime.tv_sec, now_sec(fi), 1);
	EXPECT_EQ(sys_chown(U("d"), 0xffffffffu, 0xffffffffu), 0);
	EXPECT_EQ(di->i_mode, S_IFDIR | 06755);
	EXPECT_EQ(sys_chown(U("f"), 1001, 0xffffffffu), -EPERM);
	EXPECT_EQ(sys_fchownat(AT_FDCWD, U("f"), 0xffffffffu, 0xffffffffu, 0x400), -EINVAL);
	// lchown and the no-follow flag change the link itself.
	struct dentry *top_d = lookup_at("");
	// lookup_one_len takes one component and follows no symlink, so l is the link itself and not
	// f. It needs the parent's i_mutex held, and the dentry it returns carries its own reference,
	// so top_d can be dropped at once.
	mutex_lock(&top_d->d_inode->i_mutex);
	struct dentry *l = lookup_one_len("l", top_d, 1);
	mutex_unlock(&top_d->d_inode->i_mutex);
	dput(top_d);
	l->d_inode->i_uid = 1000;
	l->d_inode->i_gid = 5;
	// Neither call passes 7, so finding it unchanged further down proves that both stopped at the
	// link and never reached the target.
	fi->i_gid = 7;
	EXPECT_EQ(sys_lchown(U("l"), 0xffffffffu, 100), 0);
	EXPECT_EQ(l->d_inode->i_gid, 100u);
	// Back to 5, or the second call would find 100 already there and prove nothing.
	l->d_inode->i_gid = 5;
	EXPECT_EQ(sys_fchownat(AT_FDCWD, U("l"), 0xffffffffu, 100, AT_SYMLINK_NOFOLLOW), 0);
	EXPECT_EQ(l->d_inode->i_gid, 100u);
	EXPECT_EQ(fi->i_gid, 7u);
	dput(l);
	int ffd = open_fd("f", O_RDONLY);
	EXPECT_EQ(sys_fchown((u32)ffd, 0xffffffffu, 100), 0);
	EXPECT_EQ(sys_fchown(55, 0xffffffffu, 100), -EBADF);
	EXPECT_EQ(sys_close((u32)ffd), 0);
}

TEST_F(AttrCalls, truncate_by_name_and_descriptor)
{
	mkfile("f", 0644);
	mkdir("d");
	make("", "p", S_IFIFO | 0644);
	struct inode *fi = inode_of("f");
	// No data is written. The size is put straight into the inode so that the cut to 10 shows as a
	// change.
	fi->i_size = 100;
	struct Case {
		const char *name;
		s32 length;
		int err;
	} cases[] = {
		{"f", 10, 0}, {"f", -1, -EINVAL}, {"d", 0, -EISDIR}, {"p", 0, -EINVAL}, {"missing", 0, -ENOENT},
	};
	for (const Case &c : cases)
		EXPECT_EQ(sys_truncate(U(c.name), c.length), c.err) << c.name;
	// Only the first row succeeds, so 10 here also shows that the refused length of -1 left the
	// size alone.
	EXPECT_EQ(fi->i_size, 10);
	// The length arrives as two 32-bit halves, high first: 1 and 5 make 1 * 2^32 + 5.
	EXPECT_EQ(sys_truncate64(U("f"), 0, 1, 5), 0);
	EXPECT_EQ(fi->i_size, (1ll << 32) + 5);
	{
		TestCred stranger(1001, 1001);
		EXPECT_EQ(sys_truncate(U("f"), 0), -EACCES);
	}
	// notify_change itself accepts a new size for an append-only inode, so this refusal has to
	// come from the system call's own check.
	fi->i_flags = INODE_APPEND_ONLY;
	EXPECT_EQ(sys_truncate(U("f"), 0), -EPERM);
	fi->i_flags = 0;
	// A file being executed denies writers.
	atomic_set(&fi->i_writecount, -1);
	EXPECT_EQ(sys_truncate(U("f"), 0), -ETXTBSY);
	// The count must be back at 0 before the opens below, since two of them ask for write access.
	atomic_set(&fi->i_writecount, 0);

	// The read-only file and the directory cannot be truncated through their descriptors. rw and
	// large differ only in O_LARGEFILE, which decides whether the 32-bit call takes a length above
	// 0x7fffffff.
	int ro = open_fd("f", O_RDONLY);
	int rw = open_fd("f", O_RDWR);
	int large = open_fd("f", O_RDWR | O_LARGEFILE);
	int dfd = open_fd("d", O_RDONLY | O_DIRECTORY);
	EXPECT_EQ(sys_ftruncate((u32)ro, 0), -EINVAL);
	EXPECT_EQ(sys_ftruncate((u32)dfd, 0), -EINVAL);
	EXPECT_EQ(sys_ftruncate(99, 0), -EBADF);
	EXPECT_EQ(sys_ftruncate((u32)rw, 0x80000000u), -EINVAL);
	EXPECT_EQ(sys_ftruncate((u32)rw, 0x7fffffffu), 0);
	EXPECT_EQ(fi->i_size, 0x7fffffff);
	EXPECT_EQ(sys_ftruncate((u32)large, 0x80000000u), 0);
	EXPECT_EQ(fi->i_size, 0x80000000ll);
	// The 64-bit call does not ask for O_LARGEFILE: rw now passes the 2 GiB mark it was refused at
	// above.
	EXPECT_EQ(sys_ftruncate64((u32)rw, 0, 0, 0x80000001u), 0);
	EXPECT_EQ(fi->i_size, 0x80000001ll);
	// A high half of 0x80000000 sets the sign bit of the joined length, which makes it negative.
	EXPECT_EQ(sys_ftruncate64((u32)rw, 0, 0x80000000u, 0), -EINVAL);
	fi->i_mtime = {LONG_AGO, 0};
	EXPECT_EQ(sys_ftruncate((u32)rw, 3), 0);
	EXPECT_EQ(fi->i_size, 3);
	EXPECT_NEAR(fi->i_mtime.tv_sec, now_sec(fi), 1);
	// A write by someone without CAP_FSETID kills set-user-id.
	fi->i_mode = S_IFREG | 04666;
	{
		TestCred stranger(1001, 1001);
		EXPECT_EQ(sys_ftruncate((u32)rw, 1), 0);
	}
	// 04666 without 04000. Unlike set-group-id, which stays when group execute is missing, this
	// bit goes although the file has no execute bit at all.
	EXPECT_EQ(fi->i_mode, S_IFREG | 0666);
	for (int fd : {ro, rw, large, dfd})
		EXPECT_EQ(sys_close((u32)fd), 0);
}

TEST_F(AttrCalls, fallocate_checks_in_order)
{
	mkfile("f", 0644);
	make("", "c", S_IFCHR | 0666);
	int rw = open_fd("f", O_RDWR);
	int ro = open_fd("f", O_RDONLY);
	s64 maxbytes = top.dentry->d_sb->s_maxbytes;
	// ramfs ends every otherwise valid request with -EOPNOTSUPP, so a row with another error
	// proves that its check ran earlier. 0x7fffffffffffffff + 2 would overflow a signed 64-bit sum
	// and must give -EFBIG, not wrap to a negative end. The row at maxbytes is one byte too long,
	// and FALLOC_KEEP_SIZE does not lift that limit.
	struct Case {
		int fd, mode;
		s64 off, len;
		int err;
	} cases[] = {
		{rw, 0, -1, 10, -EINVAL},
		{rw, 0, 0, 0, -EINVAL},
		{rw, 2, 0, 10, -EOPNOTSUPP},
		{ro, 0, 0, 10, -EBADF},
		{rw, 0, 0x7fffffffffffffffll, 2, -EFBIG},
		{rw, FALLOC_KEEP_SIZE, maxbytes, 1, -EFBIG},
		// ramfs reserves nothing.
		{rw, 0, 0, 10, -EOPNOTSUPP},
		{77, 0, 0, 10, -EBADF},
	};
	// Offset and length each travel as a high and a low half. An offset of -1 goes over as
	// 0xffffffff twice and is joined to a negative number again.
	for (const Case &c : cases)
		EXPECT_EQ(sys_fallocate(c.fd, c.mode, (u32)(c.off >> 32), (u32)c.off, (u32)(c.len >> 32), (u32)c.len),
			  c.err)
			<< c.mode << " " << c.off << " " << c.len;
	// Pipes and devices.
	static bool pipefs_up;
	// The flag is static, so pipefs is initialised once per process even if the test is repeated.
	if (!pipefs_up) {
		ASSERT_EQ(pipefs_init(), 0);
		pipefs_up = true;
	}
	ASSERT_EQ(sys_pipe((int __user *)rec()), 0);
	int fds[2];
	memcpy(fds, rec_bytes(), sizeof(fds));
	// The write end is used because a descriptor that is not open for writing is refused with
	// -EBADF, like ro in the table.
	EXPECT_EQ(sys_fallocate(fds[1], 0, 0, 0, 0, 10), -ESPIPE);
	struct dentry *c = lookup_at("c");
	// The file is built by hand, as opening the node would need a driver behind it. It takes over
	// the dentry reference from lookup_at and needs a mount reference of its own, hence the
	// mntget; fput drops both.
	struct file *cf = alloc_file(top.mnt, c, FM_WRITE, &empty_fops);
	mntget(top.mnt);
	EXPECT_EQ(fallocate_common(cf, 0, 0, 10), -ENODEV);
	fput(cf);
	for (int fd : {rw, ro, fds[0], fds[1]})
		EXPECT_EQ(sys_close((u32)fd), 0);
}

TEST_F(AttrCalls, access_uses_the_real_ids)
{
	mkfile("f", 0600);
	mkfile("x", 0755);
	mkdir("ro");
	struct vfsmount *m = mount_ramfs("ro");
	make("ro", "g", S_IFREG | 0666);
	make("ro", "c", S_IFCHR | 0666);
	m->mnt_flags |= MNTF_READONLY;
	// The mode is a mask of 4 for read, 2 for write and 1 for execute, and 0 asks only whether the
	// file exists. 8 lies outside it.
	EXPECT_EQ(sys_access(U("f"), 8), -EINVAL);
	EXPECT_EQ(sys_access(U("f"), 0), 0);
	EXPECT_EQ(sys_access(U("missing"), 0), -ENOENT);
	EXPECT_EQ(sys_access(U("ro/g"), 2), -EROFS);
	// Writing to a device does not change the filesystem that holds its node, so the read-only
	// mount does not matter here.
	EXPECT_EQ(sys_access(U("ro/c"), 2), 0);
	EXPECT_EQ(sys_access(U("ro/g"), 4), 0);
	m->mnt_flags &= ~MNTF_READONLY;
	m->mnt_flags |= MNTF_NOEXEC;
	make("ro", "y", S_IFREG | 0755);
	// Mode 0755 grants execution, so only the mount flag can refuse it. Reading the same file
	// still passes, and so does execution once the flag is cleared.
	EXPECT_EQ(sys_access(U("ro/y"), 1), -EACCES);
	EXPECT_EQ(sys_access(U("ro/y"), 4), 0);
	m->mnt_flags &= ~MNTF_NOEXEC;
	EXPECT_EQ(sys_access(U("ro/y"), 1), 0);

	// A set-user-id root program run by user 1000: effective and
	// filesystem ids 0 with every capability, real id 1000.
	TestCred suid(0, 0, {1, 2});
	suid.c.uid = 1000;
	suid.c.gid = 1000;
	// The permitted set is filled now because the last case empties the effective one and draws on
	// this.
	suid.c.cap_permitted = suid.c.cap_effective;
	const struct cred *mine = current->cred;
	// Judged by the real id 1000 and without capabilities, 0600 gives nothing. x passes because
	// 0755 lets everybody execute it.
	EXPECT_EQ(sys_access(U("f"), 4), -EACCES);
	EXPECT_EQ(sys_access(U("x"), 1), 0);
	// Whatever credentials the check runs with, the task must get its old pointer back, with no
	// extra reference left on it.
	EXPECT_EQ(current->cred, mine);
	EXPECT_EQ(cred_usage(mine), 1);
	// With the fix-up off, the capabilities stay.
	suid.c.securebits = SECURE_NO_SETUID_FIXUP;
	EXPECT_EQ(sys_access(U("f"), 4), 0);
	// Real root gets its permitted set even when the effective one is empty.
	inode_of("f")->i_uid = 5;
	// f now belongs to user 5 with mode 0600, so uid 0 is not its owner and can read it only by
	// capability. With the fix-up on again and a real uid of 0, the permitted set is used although
	// the effective one is empty.
	suid.c.securebits = 0;
	suid.c.uid = 0;
	suid.c.cap_effective = {};
	EXPECT_EQ(sys_access(U("f"), 4), 0);
	int dfd = open_fd("ro", O_RDONLY | O_DIRECTORY);
	EXPECT_EQ(sys_faccessat(dfd, U("g"), 6), 0);
	EXPECT_EQ(sys_close((u32)dfd), 0);
}

// The file belongs to user 1000 but is writable by all, which keeps two rules apart: explicit
// times need the owner, while "now" needs only write access.
class Utimes : public UserTree {
protected:
	struct inode *fi = nullptr;
	void SetUp() override
	{
		UserTree::SetUp();
		mkfile("f", 0666);
		fi = inode_of("f");
		fi->i_uid = 1000;
		fi->i_atime = fi->i_mtime = {LONG_AGO, 5};
	}
	// Two (seconds, fraction) pairs, big-endian, in user memory.
	const void __user *times(s32 a, s32 an, s32 m, s32 mn)
	{
		// The byte order is fixed here, so the record does not depend on the host. The fraction
		// counts nanoseconds for utimensat and microseconds for utimes and futimesat. Each call
		// overwrites the same record, so only the latest times are valid.
		BeRecord r(16);
		r.put(0, 4, (u32)a).put(4, 4, (u32)an).put(8, 4, (u32)m).put(12, 4, (u32)mn);
		memcpy(rec_bytes(), r.b.data(), 16);
		return rec();
	}
};

TEST_F(Utimes, explicit_times_omit_and_now)
{
	TestCred owner(1000, 1000);
	EXPECT_EQ(sys_utimensat(AT_FDCWD, U("f"), times(100, 7, 200, 8), 0), 0);
	EXPECT_EQ(fi->i_atime.tv_sec, 100);
	EXPECT_EQ(fi->i_atime.tv_nsec, 7);
	EXPECT_EQ(fi->i_mtime.tv_sec, 200);
	// TIME_OMIT stands in the fraction field, and the seconds beside it are ignored: the access
	// time stays 100 and does not become 0.
	EXPECT_EQ(sys_utimensat(AT_FDCWD, U("f"), times(0, TIME_OMIT, 300, 0), 0), 0);
	EXPECT_EQ(fi->i_atime.tv_sec, 100);
	EXPECT_EQ(fi->i_mtime.tv_sec, 300);
	EXPECT_EQ(sys_utimensat(AT_FDCWD, U("f"), times(0, TIME_NOW, 0, TIME_OMIT), 0), 0);
	EXPECT_NEAR(fi->i_atime.tv_sec, now_sec(fi), 1);
	EXPECT_EQ(fi->i_mtime.tv_sec, 300);
	// Both omitted: nothing looked up at all.
	EXPECT_EQ(sys_utimensat(AT_FDCWD, U("missing"), times(0, TIME_OMIT, 0, TIME_OMIT), 0), 0);
	// The largest valid fraction is 999999999; this is one more.
	EXPECT_EQ(sys_utimensat(AT_FDCWD, U("f"), times(0, 1000000000, 0, 0), 0), -EINVAL);
	EXPECT_EQ(sys_utimensat(AT_FDCWD, U("f"), times(0, -1, 0, 0), 0), -EINVAL);
	EXPECT_EQ(sys_utimensat(AT_FDCWD, U("f"), nullptr, 0x200), -EINVAL);
	EXPECT_EQ(sys_utimensat(AT_FDCWD, U("f"), (const void __user *)(HOST_USER_BASE + 20 * HOST_USER_PAGE), 0),
		  -EFAULT);
}

TEST_F(Utimes, the_old_calls)
{
	TestCred owner(1000, 1000);
	// utime reads two bare seconds, access time first. It has no fraction, so the 5 nanoseconds
	// set by the fixture must turn into 0.
	BeRecord r(8);
	r.put(0, 4, 1111).put(4, 4, 2222);
	memcpy(rec_bytes(), r.b.data(), 8);
	EXPECT_EQ(sys_utime(U("f"), rec()), 0);
	EXPECT_EQ(fi->i_atime.tv_sec, 1111);
	EXPECT_EQ(fi->i_atime.tv_nsec, 0);
	EXPECT_EQ(fi->i_mtime.tv_sec, 2222);
	// Microseconds are scaled by 1000: 999999 becomes 999999000 and 1 becomes 1000. A fraction of
	// 1000000 is a whole second and is refused.
	EXPECT_EQ(sys_utimes(U("f"), times(10, 999999, 20, 1)), 0);
	EXPECT_EQ(fi->i_atime.tv_nsec, 999999000);
	EXPECT_EQ(fi->i_mtime.tv_nsec, 1000);
	EXPECT_EQ(sys_utimes(U("f"), times(10, 1000000, 20, 1)), -EINVAL);
	EXPECT_EQ(sys_utimes(U("f"), nullptr), 0);
	EXPECT_NEAR(fi->i_atime.tv_sec, now_sec(fi), 1);
	mkdir("d");
	int dfd = open_fd("d", O_RDONLY | O_DIRECTORY);
	EXPECT_EQ(sys_futimesat(dfd, U("../f"), times(30, 0, 40, 0)), 0);
	EXPECT_EQ(fi->i_mtime.tv_sec, 40);
	EXPECT_EQ(sys_close((u32)dfd), 0);
}

TEST_F(Utimes, descriptor_without_a_name)
{
	TestCred owner(1000, 1000);
	int fd = open_fd("f", O_RDONLY);
	// Without a name the call works on the open file itself. A read-only descriptor is enough,
	// because the caller owns the file.
	EXPECT_EQ(sys_utimensat(fd, nullptr, times(70, 0, 80, 0), 0), 0);
	EXPECT_EQ(fi->i_mtime.tv_sec, 80);
	EXPECT_EQ(sys_utimensat(fd, nullptr, times(70, 0, 80, 0), AT_SYMLINK_NOFOLLOW), -EINVAL);
	// The working directory has no file of its own to name.
	EXPECT_EQ(sys_utimensat(AT_FDCWD, nullptr, times(70, 0, 80, 0), 0), -EFAULT);
	EXPECT_EQ(sys_utimensat(99, nullptr, nullptr, 0), -EBADF);
	EXPECT_EQ(sys_close((u32)fd), 0);
}

TEST_F(Utimes, rights_of_strangers)
{
	// Explicit times need the owner; "now" needs write access.
	TestCred stranger(1001, 1001);
	EXPECT_EQ(sys_utimensat(AT_FDCWD, U("f"), times(1, 0, 2, 0), 0), -EPERM);
	EXPECT_EQ(sys_utimensat(AT_FDCWD, U("f"), nullptr, 0), 0);
	EXPECT_EQ(sys_utimensat(AT_FDCWD, U("f"), times(0, TIME_NOW, 0, TIME_NOW), 0), 0);
	// Without the write bit for others, "now" fails with -EACCES, while explicit times failed with
	// -EPERM.
	fi->i_mode = S_IFREG | 0644;
	EXPECT_EQ(sys_utimensat(AT_FDCWD, U("f"), nullptr, 0), -EACCES);
	fi->i_mode = S_IFREG | 0666;
	// The mode is 0666 again, so the refusal rests on the immutable flag alone.
	fi->i_flags = INODE_IMMUTABLE;
	EXPECT_EQ(sys_utimes(U("f"), nullptr), -EACCES);
	fi->i_flags = 0;
}

TEST_F(AttrCalls, chdir_fchdir_and_chroot)
{
	mkdir("d", 0755);
	mkdir("d/e", 0700);
	mkfile("f");
	EXPECT_EQ(sys_chdir(U("d")), 0);
	EXPECT_EQ(current->fs->cwd.dentry, lookup_at("d"));
	// lookup_at returned this same dentry with a reference of its own, and that one is given back
	// here. The working directory keeps its own.
	dput(current->fs->cwd.dentry);
	EXPECT_EQ(sys_chdir(U("../f")), -ENOTDIR);
	EXPECT_EQ(sys_chdir(U("nothing")), -ENOENT);
	{
		TestCred stranger(1001, 1001);
		// The stranger may search d, the working directory, with mode 0755, but not enter e with
		// 0700.
		EXPECT_EQ(sys_chdir(U("e")), -EACCES);
		EXPECT_EQ(sys_chroot(U("/d")), -EPERM);
		// The permission check comes first.
		EXPECT_EQ(sys_chroot(U("/d/e")), -EACCES);
	}
	// Absolute names, since the working directory is now d.
	int ffd = open_fd("/f", O_RDONLY);
	int dfd = open_fd("/d/e", O_RDONLY | O_DIRECTORY);
	EXPECT_EQ(sys_fchdir((u32)ffd), -ENOTDIR);
	EXPECT_EQ(sys_fchdir(99), -EBADF);
	EXPECT_EQ(sys_fchdir((u32)dfd), 0);
	struct dentry *e = lookup_at("d/e");
	EXPECT_EQ(current->fs->cwd.dentry, e);
	{
		TestCred root(0, 0, {CAP_SYS_CHROOT});
		EXPECT_EQ(sys_chroot(U("/d")), 0);
	}
	EXPECT_EQ(current->fs->root.dentry->d_parent, top.dentry);
	dput(e);
	for (int fd : {ffd, dfd})
		EXPECT_EQ(sys_close((u32)fd), 0);
}

// Statistics of a filesystem that reports what the test sets.
struct fs_stats next_stats;
// Installed in a copy of the superblock operations below. It ignores the dentry, so next_stats
// must be set before each call.
int stats_statfs(struct dentry *, struct fs_stats *buf)
{
	*buf = next_stats;
	return 0;
}

TEST_F(AttrCalls, statfs_layouts)
{
	mkfile("f");
	int fd = open_fd("f", O_RDONLY);
	// The record is filled with 0xaa first. A gap left unwritten would show in the comparison, and
	// a byte 88 that is still 0xaa proves that the copy stopped there.
	rec_fill();
	ASSERT_EQ(sys_statfs64(U("f"), 88, rec()), 0);
	BeRecord r64(88);
	r64.put(0, 4, RAMFS_MAGIC).put(4, 4, 4096).put(56, 4, 255).put(60, 4, 4096);
	EXPECT_EQ(std::vector<unsigned char>(rec_bytes(), rec_bytes() + 88), r64.b);
	EXPECT_EQ(rec_bytes()[88], 0xaa);
	rec_fill();
	ASSERT_EQ(sys_fstatfs((u32)fd, rec()), 0);
	BeRecord r32(64);
	// Counts take 4 bytes here against 8 in the other layout, so the name length sits at 36 and
	// not at 56.
	r32.put(0, 4, RAMFS_MAGIC).put(4, 4, 4096).put(36, 4, 255).put(40, 4, 4096);
	EXPECT_EQ(std::vector<unsigned char>(rec_bytes(), rec_bytes() + 64), r32.b);
	EXPECT_EQ(rec_bytes()[64], 0xaa);
	EXPECT_EQ(sys_statfs64(U("f"), 84, rec()), -EINVAL);
	EXPECT_EQ(sys_fstatfs64((u32)fd, 84, rec()), -EINVAL);
	EXPECT_EQ(sys_fstatfs64(99, 88, rec()), -EBADF);
	EXPECT_EQ(sys_statfs(U("missing"), rec()), -ENOENT);
	EXPECT_EQ(sys_statfs(U("f"), (void __user *)(HOST_USER_BASE + 20 * HOST_USER_PAGE)), -EFAULT);

	// Counts that the 32-bit layout cannot carry.
	struct superblock *sb = top.dentry->d_sb;
	// A private copy keeps the change to this superblock. It lives on the stack, so s_op must be
	// restored before the test returns.
	struct sb_operations ops = *sb->s_op;
	ops.statfs = stats_statfs;
	const struct sb_operations *saved = sb->s_op;
	sb->s_op = &ops;
	// 2^32 blocks need 33 bits and are refused, while 0xffffffff just fits. A file count of all
	// ones passes as a special value, though 2^32 files do not.
	struct Case {
		u64 blocks, files;
		u32 frsize;
		int err;
	} cases[] = {
		{1ull << 32, 10, 0, -EOVERFLOW},
		{0xffffffffull, ~0ull, 0, 0},
		{10, 1ull << 32, 0, -EOVERFLOW},
		{10, 10, 0x80000000u, -EOVERFLOW},
	};
	for (const Case &c : cases) {
		next_stats = {};
		next_stats.bsize = 1024;
		next_stats.blocks = c.blocks;
		next_stats.files = c.files;
		next_stats.ffree = 3;
		next_stats.frsize = c.frsize;
		next_stats.fsid[0] = 0x11;
		next_stats.fsid[1] = 0x22;
		rec_fill();
		EXPECT_EQ(sys_statfs(U("f"), rec()), c.err) << c.blocks << " " << c.files;
		// On overflow nothing may reach user memory, so the fill byte is still there. The 64-bit
		// layout then carries the same counts without error.
		if (c.err) {
			EXPECT_EQ(rec_bytes()[0], 0xaa);
		}
		EXPECT_EQ(sys_statfs64(U("f"), 88, rec()), 0);
		EXPECT_EQ(be64_at(8), c.blocks);
	}
	next_stats = {};
	next_stats.blocks = 5;
	next_stats.files = ~0ull;
	next_stats.fsid[0] = 0x11;
	next_stats.fsid[1] = 0x22;
	ASSERT_EQ(sys_statfs(U("f"), rec()), 0);
	EXPECT_EQ(be32_at(8), 5u);
	EXPECT_EQ(be32_at(20), 0xffffffffu);
	EXPECT_EQ(be32_at(28), 0x11u);
	EXPECT_EQ(be32_at(32), 0x22u);
	ops.statfs = nullptr;
	EXPECT_EQ(sys_statfs(U("f"), rec()), -ENOSYS);
	sb->s_op = saved;
	EXPECT_EQ(sys_close((u32)fd), 0);
}

} // namespace
