// Path texts: deleted and unreachable entries, the buffer limits, synthetic
// names and getcwd.
#include "mount_fixture.h"
#include <cstring>
#include <asm/host-user.h>

namespace {

// Gives tests a mount at /dp and lets them change the task's root and working directory, which
// TearDown puts back.
struct DPath : MountTest {
	struct path saved_root, saved_cwd;
	struct path top; // an mtest mount at /dp
	void SetUp() override
	{
		MountTest::SetUp();
		saved_root = current->fs->root;
		saved_cwd = current->fs->cwd;
		// The copies need references of their own, since a test may replace root and cwd and so
		// drop the ones the task holds.
		path_get(&saved_root);
		path_get(&saved_cwd);
		int err;
		// The mount outlives the test that made it: the first test creates it, later ones find it
		// by lookup.
		top = lookup("/dp", &err);
		if (err) {
			mtest_make(saved_root.dentry, "dp");
			ASSERT_EQ(do_mount_call("dpdev", "/dp", "mtest", 0), 0);
			top = lookup("/dp");
		}
		ASSERT_NE(top.mnt, nullptr);
	}
	void TearDown() override
	{
		// Restored before the saved references are dropped, so the task takes its own while the
		// paths are still held.
		fs_context_set_root(current->fs, &saved_root);
		fs_context_set_cwd(current->fs, &saved_cwd);
		path_put(&saved_root);
		path_put(&saved_cwd);
		path_put(&top);
	}
	// Returns a path the caller releases with path_put. The creation reference stays behind and
	// keeps the entry alive, so a test that deletes the entry drops that one with a separate dput.
	struct path child(const char *name, unsigned mode = S_IFDIR | 0755)
	{
		struct path p = {mntget(top.mnt), mtest_make(top.dentry, name, mode)};
		dget(p.dentry); // one for the caller, the creation one pins it
		return p;
	}
};

TEST_F(DPath, deleted_entries_are_marked)
{
	struct path f = child("gone", S_IFREG | 0644);
	EXPECT_EQ(path_text(f), "/dp/gone");
	d_delete(f.dentry); // another user: only unhashed
	EXPECT_EQ(path_text(f), "/dp/gone (deleted)");
	char buf[64];
	char *t = dentry_relative_path(f.dentry, buf, sizeof(buf));
	ASSERT_FALSE(IS_ERR(t));
	EXPECT_STREQ(t, "/gone//deleted");
	dput(f.dentry); // the pin; the entry goes with the last reference
	path_put(&f);
}

TEST_F(DPath, a_full_buffer_fits_and_one_byte_more_does_not)
{
	// "/dp/" and the name and the NUL.
	std::string fits(4096 - 5, 'n'), too_long(4096 - 4, 'n');
	struct path a = child(fits.c_str()), b = child(too_long.c_str());
	char *buf = (char *)malloc(4096);
	char *t = d_path(&a, buf, 4096);
	ASSERT_FALSE(IS_ERR(t));
	// The text is built from the end of the buffer towards its start, so an exact fit begins at
	// the first byte: 4 for "/dp/", 4091 for the name and 1 for the NUL make 4096.
	EXPECT_EQ(t, buf);
	EXPECT_EQ(strlen(t), 4095u);
	EXPECT_EQ(d_path(&b, buf, 4096), ERR_PTR(-ENAMETOOLONG));
	// One slash, 4092 letters and the NUL take 4094 bytes.
	t = dentry_relative_path(b.dentry, buf, 4096);
	EXPECT_FALSE(IS_ERR(t)) << "without the mount prefix it fits";
	free(buf);
	path_put(&a);
	path_put(&b);
}

TEST_F(DPath, synthetic_names_fit_64_bytes)
{
	char buf[128];
	std::string n63(63, 's'), n64(64, 's');
	char *t = dname_format_into(top.dentry, buf, sizeof(buf), "%s", n63.c_str());
	ASSERT_FALSE(IS_ERR(t));
	// The text sits at the end of the buffer: 63 letters and the NUL fill the last 64 bytes. One
	// more letter would need 65 and is refused, however large the buffer.
	EXPECT_EQ(t, buf + sizeof(buf) - 64);
	EXPECT_EQ(std::string(t), n63);
	EXPECT_EQ(dname_format_into(top.dentry, buf, sizeof(buf), "%s", n64.c_str()), ERR_PTR(-ENAMETOOLONG));
	// The text has 10 characters, so with the NUL it needs 11 bytes.
	EXPECT_EQ(dname_format_into(top.dentry, buf, 10, "pipe:[%lu]", 123ul), ERR_PTR(-ENAMETOOLONG));
	t = dname_format_into(top.dentry, buf, sizeof(buf), "pipe:[%lu]", 123ul);
	EXPECT_STREQ(t, "pipe:[123]");
}

TEST_F(DPath, getcwd_sizes_and_removed_directories)
{
	struct path sub = child("sub");
	fs_context_set_cwd(current->fs, &sub);
	char __user *ubuf = (char __user *)HOST_USER_BASE + 8192;
	// The size must cover the NUL: "/dp/sub" is 7 characters, so 7 is too small and 8 fits. The
	// result counts the NUL as well.
	EXPECT_EQ(sys_getcwd(ubuf, 7), -ERANGE);
	EXPECT_EQ(sys_getcwd(ubuf, 8), 8);
	EXPECT_STREQ((const char *)ubuf, "/dp/sub");
	EXPECT_EQ(sys_getcwd((char __user *)0xbffffff0ul, 4096), -EFAULT);
	d_delete(sub.dentry);
	// The buffer is large enough; the call fails because the directory is no longer hashed, though
	// the task still refers to it.
	EXPECT_EQ(sys_getcwd(ubuf, 4096), -ENOENT);
	dput(sub.dentry);
	path_put(&sub);
}

TEST_F(DPath, a_path_outside_the_root_starts_at_the_top)
{
	struct path inner = child("inner");
	fs_context_set_root(current->fs, &inner);
	// The working directory /dp lies outside the new root.
	fs_context_set_cwd(current->fs, &top);
	char *buf = (char *)malloc(4096);
	// A copy, because path_build_locked writes the place where its walk ended into it. That is
	// also why it is set again before the second call.
	struct path root = inner;
	// path_build_locked expects its caller to hold dcache_lock.
	spin_lock(&dcache_lock);
	char *t = path_build_locked(&top, &root, buf, 4096);
	spin_unlock(&dcache_lock);
	EXPECT_STREQ(t, "/dp");
	EXPECT_EQ(root.mnt, saved_root.mnt) << "the caller learns where the walk ended";
	EXPECT_EQ(root.dentry, saved_root.dentry);
	char __user *ubuf = (char __user *)HOST_USER_BASE + 8192;
	EXPECT_EQ(sys_getcwd(ubuf, 4096), 4);
	EXPECT_STREQ((const char *)ubuf, "/dp");
	root = inner;
	spin_lock(&dcache_lock);
	t = path_build_locked(&inner, &root, buf, 4096);
	spin_unlock(&dcache_lock);
	EXPECT_STREQ(t, "/") << "the root itself";
	free(buf);
	path_put(&inner);
}

} // namespace
