// The name calls for kernel callers: they take kernel names, hold them to
// what the calls accept from user space, and answer as the calls do.
#include "fixture.h"
#include <string>
#include <orvane/attr.h>
#include <orvane/stat.h>
#include <orvane/fcntl.h>
#include <orvane/capability.h>

namespace {
class KernelNames : public VfsTree {};

struct file_stat lstat_of(const char *name, int *err)
{
	// Zeroed first, so a failed call hands back zeros rather than stack contents; check err before
	// using the result.
	struct file_stat st = {};
	*err = kernel_fstatat(AT_FDCWD, name, &st, AT_SYMLINK_NOFOLLOW);
	return st;
}
} // namespace

TEST_F(KernelNames, names_are_held_to_what_the_calls_accept)
{
	// With the terminator this needs PATH_MAX + 1 bytes, one too many, while the next string fills
	// PATH_MAX exactly and is the longest accepted.
	const std::string too_long(PATH_MAX, 'n');
	const std::string longest(PATH_MAX - 1, 'n');
	EXPECT_EQ(kernel_name_check(""), -ENOENT);
	EXPECT_EQ(kernel_name_check(too_long.c_str()), -ENAMETOOLONG);
	EXPECT_EQ(kernel_name_check(longest.c_str()), 0);
	// The calls run while the array is being initialized, in the order written; the loop
	// afterwards only compares their results.
	struct {
		const char *what;
		long r, want;
	} cases[] = {
		{"mkdir \"\"", kernel_mkdir("", 0755), -ENOENT},
		{"mkdir of a name too long", kernel_mkdir(too_long.c_str(), 0755), -ENAMETOOLONG},
		{"symlink text \"\"", kernel_symlink("", "s"), -ENOENT},
		{"unlink \"\"", kernel_unlink(""), -ENOENT},
		{"chmod \"\"", kernel_chmod("", 0600), -ENOENT},
		{"chdir to a name too long", kernel_chdir(too_long.c_str()), -ENAMETOOLONG},
		{"mount on \"\"", kernel_mount("none", "", "ramfs", 0, nullptr), -ENOENT},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.r, c.want) << c.what;
	int err;
	lstat_of("s", &err);
	EXPECT_EQ(err, -ENOENT) << "an empty link text made a link";
}

TEST_F(KernelNames, build_and_remove_a_tree)
{
	TestCred root(0, 0, {CAP_MKNOD, CAP_CHOWN, CAP_FOWNER});
	ASSERT_EQ(kernel_mkdir("d", 0750), 0);
	EXPECT_EQ(kernel_mkdir("d", 0750), -EEXIST);
	EXPECT_EQ(kernel_mknod("d/dir", S_IFDIR | 0755, 0), -EPERM);
	ASSERT_EQ(kernel_mknod("d/n", S_IFCHR | 0600, MKDEV(5, 1)), 0);
	// The link text is resolved from the link's own directory, so "n" leads to d/n.
	ASSERT_EQ(kernel_symlink("n", "d/s"), 0);
	ASSERT_EQ(kernel_link("d/n", "d/n2"), 0);
	EXPECT_EQ(kernel_chown("d/n", 12, 34), 0);
	EXPECT_EQ(kernel_lchown("d/s", 56, 78), 0);
	EXPECT_EQ(kernel_chmod("d/s", 0604), 0); // follows the link
	// Entry 0 is the access time and entry 1 the modification time, hence the 200 expected in
	// mtime below.
	struct timespec t[2] = {{100, 0}, {200, 0}};
	EXPECT_EQ(kernel_utimes("d/s", t, AT_SYMLINK_NOFOLLOW), 0);

	int err;
	// d/n2 is a second name of the same inode, so it shows the owner set through d/n and the mode
	// set through d/s.
	struct file_stat n = lstat_of("d/n2", &err);
	ASSERT_EQ(err, 0);
	EXPECT_EQ(n.mode, S_IFCHR | 0604u);
	EXPECT_EQ(n.rdev, MKDEV(5, 1));
	EXPECT_EQ(n.nlink, 2u);
	EXPECT_EQ(n.uid, 12u);
	struct file_stat s = lstat_of("d/s", &err);
	EXPECT_EQ(s.uid, 56u);
	EXPECT_EQ(s.mtime.tv_sec, 200);

	EXPECT_EQ(kernel_chdir("d/n"), -ENOTDIR);
	// Still holds n, n2 and s; the same call succeeds once they are unlinked.
	EXPECT_EQ(kernel_rmdir("d"), -ENOTEMPTY);
	for (const char *name : {"d/n", "d/n2", "d/s"})
		EXPECT_EQ(kernel_unlink(name), 0) << name;
	EXPECT_EQ(kernel_unlink("d/n"), -ENOENT);
	EXPECT_EQ(kernel_rmdir("d"), 0);
	lstat_of("d", &err);
	EXPECT_EQ(err, -ENOENT);
}
