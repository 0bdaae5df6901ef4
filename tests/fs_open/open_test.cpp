// Opening by path over ramfs: the create path and its links, the open
// flags, the file's mode and flags afterwards, descriptors and close.
#include "../fs_namei/fixture.h"
#include <string>
#include "kheaders_prep.h"
#include <orvane/file.h>
#include <orvane/fdtable.h>
#include <orvane/fcntl.h>
#include <orvane/fs_struct.h>
#include <asm/host-user.h>

namespace {

using Open = VfsTree;

// The error of an open, 0 for success (the file is closed again).
int try_open(const char *name, int flags, int mode = 0644, struct file **out = nullptr)
{
	struct file *f = open_path_to_file(AT_FDCWD, name, flags, mode, 0);
	if (IS_ERR(f))
		return (int)PTR_ERR(f);
	if (out)
		*out = f;
	else
		fput(f);
	return 0;
}

TEST_F(Open, flags_on_files_directories_and_links)
{
	mkdir("d");
	mkfile("f");
	symlink("dangling", "target");
	symlink("lf", "f");
	struct Case {
		const char *name;
		int flags;
		int err;
	} cases[] = {
		{"f", O_RDONLY, 0},
		{"f", O_CREAT | O_EXCL | O_WRONLY, -EEXIST},
		// An exclusive create never follows a link, dangling or not.
		{"dangling", O_CREAT | O_EXCL | O_WRONLY, -EEXIST},
		{"lf", O_CREAT | O_EXCL | O_WRONLY, -EEXIST},
		{"lf", O_CREAT | O_NOFOLLOW | O_WRONLY, -ELOOP},
		{"lf", O_NOFOLLOW, -ELOOP},
		{"lf", O_RDONLY, 0},
		{"d", O_CREAT | O_WRONLY, -EISDIR},
		{"d", O_WRONLY, -EISDIR},
		{"d", O_RDONLY | O_DIRECTORY, 0},
		{"f", O_RDONLY | O_DIRECTORY, -ENOTDIR},
		{"new/", O_CREAT | O_WRONLY, -EISDIR},
		{"d/", O_CREAT | O_WRONLY, -EISDIR},
		{"missing", O_RDONLY, -ENOENT},
		{"nodir/x", O_CREAT | O_WRONLY, -ENOENT},
	};
	for (const Case &c : cases)
		EXPECT_EQ(try_open(c.name, c.flags), c.err) << c.name << " " << std::hex << c.flags;
	// The exclusive create on the dangling link made nothing.
	EXPECT_EQ(try_open("target", O_RDONLY), -ENOENT);
}

TEST_F(Open, create_through_a_dangling_link_makes_its_target)
{
	mkdir("d");
	symlink("d/l", "made");
	ASSERT_EQ(try_open("d/l", O_CREAT | O_WRONLY), 0);
	struct dentry *made = lookup_at("d/made");
	ASSERT_NE(made, nullptr);
	EXPECT_TRUE(S_ISREG(made->d_inode->i_mode));
}

TEST_F(Open, create_follows_32_links_and_refuses_33)
{
	// l0 -> l1 -> ... -> lN -> "end"
	for (int chain : {32, 33}) {
		std::string p = "c" + std::to_string(chain);
		mkdir(p.c_str());
		for (int i = 0; i < chain; i++) {
			std::string next = i + 1 < chain ? "l" + std::to_string(i + 1) : "end";
			symlink((p + "/l" + std::to_string(i)).c_str(), next.c_str());
		}
		int err = try_open((p + "/l0").c_str(), O_CREAT | O_WRONLY);
		EXPECT_EQ(err, chain == 32 ? 0 : -ELOOP) << chain;
		EXPECT_EQ(lookup_at((p + "/end").c_str()) != nullptr, chain == 32) << chain;
	}
}

TEST_F(Open, new_file_gets_the_umask_and_no_second_check)
{
	struct fs_struct *fs = current->fs;
	u32 saved = fs->umask;
	fs->umask = 022;
	struct file *f = nullptr;
	// Mode 0444 gives its creator no write permission, yet the open for
	// writing that created it succeeds.
	TestCred user(1000, 1000);
	struct dentry *top_dir = top.dentry;
	top_dir->d_inode->i_mode = S_IFDIR | 0777;
	ASSERT_EQ(try_open("ro", O_CREAT | O_WRONLY | O_TRUNC, 0444, &f), 0);
	EXPECT_EQ(f->f_path.dentry->d_inode->i_mode & 07777, 0444);
	fput(f);
	ASSERT_EQ(try_open("rw", O_CREAT | O_RDWR, 0666, &f), 0);
	EXPECT_EQ(f->f_path.dentry->d_inode->i_mode & 07777, 0644);
	fput(f);
	// An existing file is checked: no write permission now.
	EXPECT_EQ(try_open("ro", O_WRONLY), -EACCES);
	fs->umask = saved;
}

TEST_F(Open, mode_and_flags_of_the_open_file)
{
	mkfile("f", 0666);
	struct Case {
		int flags;
		u32 mode;
	} cases[] = {
		{O_RDONLY, FM_READ},
		{O_WRONLY, FM_WRITE},
		{O_RDWR, FM_READ | FM_WRITE},
		{3, 0}, // control operations only
		{O_CREAT | O_WRONLY | O_TRUNC, FM_WRITE},
	};
	for (const Case &c : cases) {
		struct file *f = nullptr;
		ASSERT_EQ(try_open("f", c.flags, 0644, &f), 0) << c.flags;
		EXPECT_EQ(f->f_mode, c.mode | FM_LSEEK | FM_PREAD | FM_PWRITE) << c.flags;
		EXPECT_EQ(f->f_flags & (O_CREAT | O_EXCL | O_NOCTTY | O_TRUNC), 0u) << c.flags;
		EXPECT_EQ(f->f_flags & O_ACCMODE, (u32)c.flags & O_ACCMODE);
		fput(f);
	}
}

TEST_F(Open, descriptors_from_user_names_and_close)
{
	mkdir("d");
	char *u = (char *)host_user_map(HOST_USER_PAGE);
	strcpy(u, "d/new");
	long fd = sys_open(u, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
	ASSERT_GE(fd, 0);
	struct fd_table *t = current->files->table;
	EXPECT_TRUE(fd_bit_test(t->cloexec_bits, (u32)fd));
	EXPECT_NE(lookup_at("d/new"), nullptr);
	// Relative to a directory descriptor.
	strcpy(u, "d");
	long dfd = sys_open(u, O_RDONLY | O_DIRECTORY, 0);
	ASSERT_GE(dfd, 0);
	strcpy(u, "new");
	long fd2 = sys_openat((int)dfd, u, O_RDONLY, 0);
	EXPECT_GE(fd2, 0);
	EXPECT_EQ(sys_openat((int)fd, u, O_RDONLY, 0), -ENOTDIR);
	strcpy(u, "");
	EXPECT_EQ(sys_open(u, O_RDONLY, 0), -ENOENT);
	// A failed open gives its number back.
	strcpy(u, "missing");
	EXPECT_EQ(sys_open(u, O_RDONLY, 0), -ENOENT);
	for (long n : {fd, dfd, fd2}) {
		EXPECT_EQ(sys_close((unsigned int)n), 0);
		EXPECT_EQ(sys_close((unsigned int)n), -EBADF);
	}
	EXPECT_FALSE(fd_bit_test(t->cloexec_bits, (u32)fd));
	EXPECT_EQ(sys_close(100000), -EBADF);
	host_user_unmap();
}

} // namespace
