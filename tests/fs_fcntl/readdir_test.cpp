// Reading directories into user records: the three layouts, positions,
// the buffer-full rule (never a byte past the count), the errors, and
// the access time.
#include "fixture.h"
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/dirent.h>
#include <orvane/libfs.h>
#include <orvane/uaccess.h>
#include <asm/host-user.h>

namespace {

struct Entry {
	std::string name;
	u64 ino;
	unsigned int type;
};
// The listing of the test directory: entry i at position 10 * i.
std::vector<Entry> entries;

int table_readdir(struct file *file, void *state, dir_fill_t fill)
{
	for (size_t i = (size_t)file->f_pos / 10; i < entries.size(); i++) {
		const Entry &e = entries[i];
		if (fill(state, e.name.c_str(), (int)e.name.size(), (loff_t)i * 10, e.ino, e.type) < 0)
			break;
		file->f_pos = (loff_t)(i + 1) * 10;
	}
	return 0;
}

struct Rec {
	u64 ino;
	s64 off;
	u16 reclen;
	unsigned int type;
	std::string name;
	bool operator==(const Rec &) const = default;
};

std::vector<Rec> parse64(const char *p, long n)
{
	std::vector<Rec> r;
	for (long at = 0; at < n;) {
		// Records need not be aligned in the user's buffer.
		struct user_dirent64 d;
		memcpy(&d, p + at, offsetof(struct user_dirent64, d_name));
		r.push_back({d.d_ino, d.d_off, d.d_reclen, d.d_type, p + at + offsetof(struct user_dirent64, d_name)});
		at += d.d_reclen;
	}
	return r;
}

std::vector<Rec> parse32(const char *p, long n)
{
	std::vector<Rec> r;
	for (long at = 0; at < n;) {
		struct user_dirent d;
		memcpy(&d, p + at, offsetof(struct user_dirent, d_name));
		r.push_back({d.d_ino, (s64)d.d_off, d.d_reclen, (unsigned char)p[at + d.d_reclen - 1],
			     p + at + offsetof(struct user_dirent, d_name)});
		at += d.d_reclen;
	}
	return r;
}

class Readdir : public FcntlTree {
protected:
	int fd = -1;
	struct file_operations ops {};
	char *user = nullptr; // three pages
	void SetUp() override
	{
		FcntlTree::SetUp();
		mkdir("d");
		fd = open_fd("d", O_RDONLY | O_DIRECTORY);
		ASSERT_GE(fd, 0);
		ops = simple_dir_operations;
		ops.readdir = table_readdir;
		file_of(fd)->f_op = &ops;
		user = (char *)host_user_map(3 * HOST_USER_PAGE);
		entries.clear();
	}
	void TearDown() override
	{
		EXPECT_EQ(sys_close(fd), 0);
		FcntlTree::TearDown();
	}
	// A buffer of count bytes that ends where a faulting page begins, filled
	// with a marker: a record written past the count would fault.
	char *bounded(unsigned int count)
	{
		host_user_set_fault((unsigned long)user + 2 * HOST_USER_PAGE, HOST_USER_PAGE, 1);
		char *b = user + 2 * HOST_USER_PAGE - count;
		memset(b, 0x5a, count);
		return b;
	}
};

TEST_F(Readdir, records_and_their_positions)
{
	entries = {{"a", 5, 8}, {"bcd", 6, 4}, {"efghijk", 7, 8}};
	long n = sys_getdents64(fd, user, 4096);
	EXPECT_EQ(n, 24 + 24 + 32);
	// Each record holds the position of the entry after it; the last one
	// the directory's position after the call.
	EXPECT_EQ(parse64(user, n), (std::vector<Rec>{{5, 10, 24, 8, "a"}, {6, 20, 24, 4, "bcd"}, {7, 30, 32, 8, "efghijk"}}));
	EXPECT_EQ(file_of(fd)->f_pos, 30);
	EXPECT_EQ(sys_getdents64(fd, user, 4096), 0); // the end

	file_of(fd)->f_pos = 0;
	n = sys_getdents(fd, user, 4096);
	EXPECT_EQ(n, 16 + 16 + 20);
	EXPECT_EQ(parse32(user, n), (std::vector<Rec>{{5, 10, 16, 8, "a"}, {6, 20, 16, 4, "bcd"}, {7, 30, 20, 8, "efghijk"}}));
	EXPECT_EQ(sys_getdents(fd, user, 4096), 0);
}

TEST_F(Readdir, a_full_buffer_keeps_the_entry_and_nothing_goes_past_the_count)
{
	struct Case {
		bool wide;
		std::vector<std::string> names;
		unsigned int count;
		long want;           // the first call's result
		size_t listed_first; // entries in it
	} cases[] = {
		{true, {"abcd"}, 24, 24, 1},
		{true, {"abcde"}, 24, -EINVAL, 0}, // a 32-byte record
		{true, {"abcde"}, 31, -EINVAL, 0},
		{true, {"a", "b", "c"}, 60, 48, 2},
		{true, {"a", "b", "c"}, 72, 72, 3},
		{false, {"0123456789"}, 24, 24, 1},
		{false, {"0123456789"}, 23, -EINVAL, 0},
		{false, {"ab", "cd", "ef"}, 47, 32, 2},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.names.size() << " " << c.names[0] << " count " << c.count);
		entries.clear();
		for (size_t i = 0; i < c.names.size(); i++)
			entries.push_back({c.names[i], 100 + i, 8});
		file_of(fd)->f_pos = 0;
		char *b = bounded(c.count);
		auto call = [&](char *buf, unsigned int count) {
			return c.wide ? sys_getdents64(fd, buf, count) : sys_getdents(fd, buf, count);
		};
		long n = call(b, c.count);
		ASSERT_EQ(n, c.want);
		EXPECT_EQ(file_of(fd)->f_pos, (loff_t)c.listed_first * 10);
		if (n > 0) {
			std::vector<Rec> recs = c.wide ? parse64(b, n) : parse32(b, n);
			EXPECT_EQ(recs.size(), c.listed_first);
			// The bytes after the records are untouched.
			for (long i = n; i < (long)c.count; i++)
				EXPECT_EQ((unsigned char)b[i], 0x5a) << i;
			if (!c.wide) {
				EXPECT_EQ(b[recs[0].reclen - 1], 8); // the type, last byte
			}
		}
		// The entry that did not fit comes first in the next call.
		host_user_set_fault((unsigned long)user + 2 * HOST_USER_PAGE, HOST_USER_PAGE, 0);
		long rest = call(user, 4096);
		if (c.listed_first < c.names.size()) {
			ASSERT_GT(rest, 0);
			std::vector<Rec> recs = c.wide ? parse64(user, rest) : parse32(user, rest);
			EXPECT_EQ(recs[0].name, c.names[c.listed_first]);
			EXPECT_EQ(recs.size(), c.names.size() - c.listed_first);
		} else {
			EXPECT_EQ(rest, 0);
		}
	}
}

TEST_F(Readdir, inode_numbers_past_32_bits)
{
	entries = {{"big", 1ull << 32, 8}};
	EXPECT_EQ(sys_getdents(fd, user, 4096), -EOVERFLOW);
	EXPECT_EQ(file_of(fd)->f_pos, 0);
	long n = sys_getdents64(fd, user, 4096);
	ASSERT_EQ(n, 24);
	EXPECT_EQ(parse64(user, n)[0].ino, 1ull << 32);

	// After an entry that fits, the records so far are reported.
	entries = {{"ok", 3, 8}, {"big", 1ull << 32, 8}};
	file_of(fd)->f_pos = 0;
	EXPECT_EQ(sys_getdents(fd, user, 4096), 16);
	EXPECT_EQ(sys_getdents(fd, user, 4096), -EOVERFLOW);
	file_of(fd)->f_pos = 0;
	EXPECT_EQ(sys_readdir(fd, user, 0), 1);
	EXPECT_EQ(sys_readdir(fd, user, 0), -EOVERFLOW);
}

TEST_F(Readdir, old_readdir_gives_one_entry_per_call)
{
	entries = {{"first", 11, 8}, {"second", 12, 4}};
	auto *d = (struct user_old_dirent *)user;
	EXPECT_EQ(sys_readdir(fd, user, 1), 1);
	EXPECT_EQ(d->d_ino, 11u);
	EXPECT_EQ(d->d_offset, 0u); // this entry's position
	EXPECT_EQ(d->d_namlen, 5);
	EXPECT_STREQ(d->d_name, "first");
	EXPECT_EQ(file_of(fd)->f_pos, 10);
	EXPECT_EQ(sys_readdir(fd, user, 1), 1);
	EXPECT_EQ(d->d_offset, 10u);
	EXPECT_STREQ(d->d_name, "second");
	EXPECT_EQ(sys_readdir(fd, user, 1), 0);
	// A record beyond the user limit.
	file_of(fd)->f_pos = 0;
	EXPECT_EQ(sys_readdir(fd, (void *)(0xc0000000ul - 12), 1), -EFAULT);
}

TEST_F(Readdir, errors)
{
	entries = {{"a", 5, 8}, {"b", 6, 8}};
	EXPECT_EQ(sys_getdents64(900, user, 4096), -EBADF);
	// The whole buffer must be user memory, checked before anything else.
	EXPECT_EQ(sys_getdents64(900, (void *)0xbffff000ul, 0x2000), -EFAULT);
	EXPECT_EQ(sys_getdents(fd, (void *)0xbffff000ul, 0x2000), -EFAULT);
	// A fault in the second record loses the first.
	host_user_set_fault((unsigned long)user + HOST_USER_PAGE, HOST_USER_PAGE, 1);
	EXPECT_EQ(sys_getdents64(fd, user + HOST_USER_PAGE - 30, 64), -EFAULT);
	host_user_set_fault((unsigned long)user + HOST_USER_PAGE, HOST_USER_PAGE, 0);

	mkfile("f");
	int ffd = open_fd("f", O_RDONLY);
	EXPECT_EQ(sys_getdents64(ffd, user, 4096), -ENOTDIR);
	EXPECT_EQ(sys_readdir(ffd, user, 0), -ENOTDIR);
	EXPECT_EQ(sys_close(ffd), 0);

	// A removed directory.
	file_of(fd)->f_path.dentry->d_inode->i_flags |= INODE_DEAD;
	EXPECT_EQ(sys_getdents64(fd, user, 4096), -ENOENT);
	file_of(fd)->f_path.dentry->d_inode->i_flags &= ~INODE_DEAD;
}

// The same over ramfs's own listing: ".", "..", then the names, and the
// directory's access time.
using RamfsReaddir = FcntlTree;

TEST_F(RamfsReaddir, lists_a_tree_and_touches_the_access_time)
{
	mkdir("d");
	mkdir("d/sub");
	mkfile("d/file");
	char *u = (char *)host_user_map(HOST_USER_PAGE);
	for (int flags : {O_RDONLY, O_RDONLY | O_NOATIME}) {
		int fd = open_fd("d", flags | O_DIRECTORY);
		ASSERT_GE(fd, 0);
		struct inode *dir = file_of(fd)->f_path.dentry->d_inode;
		// An access time older than the last change, which any read moves.
		dir->i_atime = {1, 1};
		dir->i_mtime = dir->i_ctime = {2, 0};
		long n = sys_getdents64(fd, u, HOST_USER_PAGE);
		ASSERT_GT(n, 0);
		std::vector<std::pair<std::string, unsigned int>> names;
		for (const Rec &r : parse64(u, n))
			names.push_back({r.name, r.type});
		std::sort(names.begin() + 2, names.end());
		EXPECT_EQ(names, (std::vector<std::pair<std::string, unsigned int>>{
					 {".", 4}, {"..", 4}, {"file", 8}, {"sub", 4}}));
		EXPECT_EQ(sys_getdents64(fd, u, HOST_USER_PAGE), 0);
		bool moved = dir->i_atime.tv_sec != 1 || dir->i_atime.tv_nsec != 1;
		EXPECT_EQ(moved, !(flags & O_NOATIME)) << flags;
		EXPECT_EQ(sys_close(fd), 0);
	}
}

} // namespace
