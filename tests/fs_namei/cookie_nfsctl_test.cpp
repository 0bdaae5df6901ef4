// Directory cookies (the pinning, the lookup call and its length rules)
// and nfsservctl's forwarding to a control file of an "nfsd" filesystem of
// the test's own.
#include "fixture.h"
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/dcookies.h>
#include <orvane/nfsctl.h>
#include <orvane/libfs.h>
#include <orvane/capability.h>
#include <asm/host-user.h>

namespace {

class Dcookie : public VfsTree {
protected:
	char *u = nullptr;
	void SetUp() override
	{
		VfsTree::SetUp();
		u = (char *)host_user_map(HOST_USER_PAGE);
	}
	void TearDown() override
	{
		host_user_unmap();
		VfsTree::TearDown();
	}
	struct path path_of(struct dentry *d) { return {top.mnt, d}; }
	long lookup(unsigned long cookie, size_t len) { return sys_lookup_dcookie(0, (u32)cookie, u, len); }
};

TEST_F(Dcookie, cookies_pin_paths_while_a_client_is_registered)
{
	TestCred root(0, 0, {CAP_SYS_ADMIN});
	struct dentry *d = mkfile("f");
	struct path p = path_of(d);
	unsigned long c1 = 0, c2 = 0;
	EXPECT_EQ(get_dcookie(&p, &c1), -EINVAL); // nobody asked for cookies
	EXPECT_EQ(lookup(0x1234, 64), -EINVAL);

	struct dcookie_client *a = dcookie_register(), *b = dcookie_register();
	ASSERT_TRUE(a && b);
	int before = atomic_read(&d->d_count);
	ASSERT_EQ(get_dcookie(&p, &c1), 0);
	ASSERT_EQ(get_dcookie(&p, &c2), 0);
	EXPECT_EQ(c1, c2); // one record for one path
	EXPECT_EQ((u32)c1, (u32)(unsigned long)d);
	EXPECT_EQ(atomic_read(&d->d_count), before + 1);
	EXPECT_TRUE(d->d_flags & DENTRY_COOKIE);

	// The text's length counts its NUL; one byte short is too short.
	char want[256];
	char *text = d_path(&p, want, sizeof(want));
	long n = (long)strlen(text) + 1;
	EXPECT_EQ(lookup(c1, (size_t)n - 1), -ERANGE);
	EXPECT_EQ(lookup(c1, (size_t)n), n);
	EXPECT_STREQ(u, text);
	EXPECT_EQ(lookup(c1 + 32, 256), -EINVAL); // no such cookie
	{
		TestCred user(1000, 1000);
		EXPECT_EQ(lookup(c1, 256), -EPERM);
	}

	dcookie_unregister(a);
	EXPECT_EQ(lookup(c1, 256), n); // one client is left
	dcookie_unregister(b);
	EXPECT_EQ(atomic_read(&d->d_count), before); // the path is let go
	EXPECT_FALSE(d->d_flags & DENTRY_COOKIE);
	EXPECT_EQ(lookup(c1, 256), -EINVAL);
	EXPECT_EQ(get_dcookie(&p, &c1), -EINVAL);
}

// The "nfsd" filesystem: .svc and .getfd record what is written; .getfd
// answers with a pattern.
std::vector<std::string> writes;

ssize_t ctl_write(struct file *f, const_io_buf buf, size_t n, loff_t *)
{
	std::string text(n, 0);
	if (copy_from_iobuf(text.data(), buf, n))
		return -EFAULT;
	writes.push_back(std::string((const char *)f->f_path.dentry->d_name.name) + ":" + text);
	return (ssize_t)n;
}

ssize_t ctl_read(struct file *, io_buf buf, size_t n, loff_t *)
{
	for (size_t i = 0; i < n; i++)
		if (put_iobuf((u8)('A' + i % 26), buf + i))
			return -EFAULT;
	return (ssize_t)n;
}

const struct file_operations ctl_ops = {.read = ctl_read, .write = ctl_write};

int nfsd_fill(struct superblock *sb, void *, int)
{
	static const struct tree_entry files[] = {
		{}, {}, {".svc", &ctl_ops, S_IFREG | 0600}, {".getfd", &ctl_ops, S_IFREG | 0600}, {""},
	};
	return simple_fill_super(sb, 0x6e667364, files);
}

int nfsd_get_sb(struct fs_type *t, int flags, const char *, void *data, struct vfsmount *mnt)
{
	return get_sb_single(t, flags, data, nfsd_fill, mnt);
}

struct fs_type nfsd_type = {.name = "nfsd", .get_sb = nfsd_get_sb, .kill_sb = kill_litter_super};

class Nfsctl : public VfsTree {
protected:
	char *u = nullptr; // the argument record at 0, the answer at 3072
	void SetUp() override
	{
		VfsTree::SetUp();
		u = (char *)host_user_map(HOST_USER_PAGE);
		writes.clear();
	}
	void TearDown() override
	{
		host_user_unmap();
		VfsTree::TearDown();
	}
	long call(int cmd, u32 version = NFSCTL_VERSION)
	{
		u32 be = __builtin_bswap32(version); // the caller's big-endian word
		memcpy(u, &be, 4);
		return sys_nfsservctl(cmd, u, u + 3072);
	}
};

TEST_F(Nfsctl, requests_are_checked_then_forwarded)
{
	// Without the filesystem, every valid command fails as its mount does.
	EXPECT_EQ(call(0), -ENODEV);
	EXPECT_EQ(call(8), -ENODEV);
	for (int bad : {5, 6, 9, -1})
		EXPECT_EQ(call(bad), -EINVAL) << bad;
	EXPECT_EQ(call(0, 0x0200), -EINVAL);
	EXPECT_EQ(sys_nfsservctl(0, (const void *)8, nullptr), -EFAULT);

	ASSERT_EQ(register_filesystem(&nfsd_type), 0);
	memcpy(u + 4, "svcreqst", 8);
	EXPECT_EQ(call(0), 0);
	ASSERT_EQ(writes.size(), 1u);
	EXPECT_EQ(writes[0], ".svc:svcreqst"); // the 8 bytes after the version word

	memset(u + 4, 'r', 1048);
	memset(u + 3072, 0, 64);
	EXPECT_EQ(call(7), 0);
	ASSERT_EQ(writes.size(), 2u);
	EXPECT_EQ(writes[1], ".getfd:" + std::string(1048, 'r'));
	EXPECT_EQ(std::string(u + 3072, 33), std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF") + '\0'); // 32 bytes

	EXPECT_EQ(call(1), -ENOENT); // no ".add" in this filesystem
	{
		TestCred user(1000, 1000);
		EXPECT_EQ(call(0), -EACCES); // the control files are root's
	}
	EXPECT_EQ(writes.size(), 2u);
	EXPECT_EQ(unregister_filesystem(&nfsd_type), 0);
}

} // namespace
