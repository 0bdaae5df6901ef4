// The stat family: the three user layouts byte by byte with their
// overflow rules, the calls by name, link and descriptor, reading links,
// and the inode's byte counters.
#include "user_tree.h"
#include <string>
#include "kheaders_prep.h"
#include <orvane/printk.h>
#include "fake_printk.h"

namespace {

using Stat = UserTree;

// Values that fit all three layouts, so a test can change one field and know that this field alone
// caused an overflow. The three times differ in seconds and nanoseconds, so a swapped pair shows
// up in the record.
struct file_stat sample()
{
	struct file_stat s = {};
	s.ino = 0x1234;
	s.dev = MKDEV(8, 1);
	s.mode = S_IFREG | 0644;
	s.nlink = 2;
	s.uid = 1000;
	s.gid = 100;
	s.rdev = MKDEV(4, 5);
	s.size = 0x12345;
	s.atime = {100, 1};
	s.mtime = {200, 2};
	s.ctime = {300, 3};
	s.blksize = 4096;
	s.blocks = 0x91;
	return s;
}

TEST_F(Stat, layouts_byte_by_byte)
{
	struct file_stat s = sample();
	// Bytes that no put names stay zero in the expected record, so the comparison also demands
	// zeroed gaps: here 40-47, 60-63 and 96-103.
	BeRecord r64(104);
	r64.put(0, 8, 0x801).put(8, 8, 0x1234).put(16, 4, 0100644).put(20, 4, 2).put(24, 4, 1000).put(28, 4, 100)
		.put(32, 8, 0x405).put(48, 8, 0x12345).put(56, 4, 4096).put(64, 8, 0x91).put(72, 4, 100).put(76, 4, 1)
		.put(80, 4, 200).put(84, 4, 2).put(88, 4, 300).put(92, 4, 3);
	// The link count takes two bytes at 12, which leaves a gap at 14-15 before the uid. The last
	// eight bytes, 64-71, must be zero too.
	BeRecord plain(72);
	plain.put(0, 4, 0x801).put(4, 4, 0x1234).put(8, 4, 0100644).put(12, 2, 2).put(16, 4, 1000).put(20, 4, 100)
		.put(24, 4, 0x405).put(28, 4, 0x12345).put(32, 4, 4096).put(36, 4, 0x91).put(40, 4, 100).put(44, 4, 1)
		.put(48, 4, 200).put(52, 4, 2).put(56, 4, 300).put(60, 4, 3);
	// Device, inode, mode, links and ids shrink to two bytes each, and the times keep their
	// seconds only.
	BeRecord old(32);
	old.put(0, 2, 0x801).put(2, 2, 0x1234).put(4, 2, 0100644).put(6, 2, 2).put(8, 2, 1000).put(10, 2, 100)
		.put(12, 2, 0x405).put(16, 4, 0x12345).put(20, 4, 100).put(24, 4, 200).put(28, 4, 300);
	struct {
		int (*copy)(const struct file_stat *, user_ptr<void>);
		const BeRecord *want;
	} layouts[] = {{stat_copy_64, &r64}, {stat_copy_plain, &plain}, {stat_copy_old, &old}};
	for (auto &l : layouts) {
		rec_fill();
		ASSERT_EQ(l.copy(&s, rec()), 0);
		size_t n = l.want->b.size();
		EXPECT_EQ(std::vector<unsigned char>(rec_bytes(), rec_bytes() + n), l.want->b) << n;
		// rec_fill marked the whole page with 0xaa, so the first byte after the record shows a
		// copy that ran too long.
		EXPECT_EQ(rec_bytes()[n], 0xaa) << "written past the record of " << n;
	}
}

TEST_F(Stat, overflows_copy_nothing)
{
	struct Case {
		const char *what;
		void (*change)(struct file_stat *);
		// Expected results per layout, in the order of the copies array below. 3 GB is 0xc0000000,
		// which would fit 32 unsigned bits, yet both smaller layouts refuse it. Inode 0x10000 fits
		// the four bytes of the plain layout but not the two of the old one.
		int r64, plain, old;
	} cases[] = {
		{"3 GB file", [](struct file_stat *s) { s->size = 3ll << 30; }, 0, -EOVERFLOW, -EOVERFLOW},
		{"device major 300", [](struct file_stat *s) { s->dev = MKDEV(300, 1); }, 0, -EOVERFLOW, 0},
		{"rdev minor 256", [](struct file_stat *s) { s->rdev = MKDEV(1, 256); }, 0, -EOVERFLOW, 0},
		{"inode 0x10000", [](struct file_stat *s) { s->ino = 0x10000; }, 0, 0, -EOVERFLOW},
		{"inode 2^32", [](struct file_stat *s) { s->ino = 1ull << 32; }, 0, -EOVERFLOW, -EOVERFLOW},
		{"65536 links", [](struct file_stat *s) { s->nlink = 0x10000; }, 0, -EOVERFLOW, -EOVERFLOW},
	};
	for (const Case &c : cases) {
		struct file_stat s = sample();
		c.change(&s);
		int (*copies[])(const struct file_stat *, user_ptr<void>) = {stat_copy_64, stat_copy_plain,
									    stat_copy_old};
		int want[] = {c.r64, c.plain, c.old};
		for (int i = 0; i < 3; i++) {
			rec_fill();
			EXPECT_EQ(copies[i](&s, rec()), want[i]) << c.what << " layout " << i;
			// A refusal must come before the first byte is written, so the marker is still there.
			if (want[i]) {
				EXPECT_EQ(rec_bytes()[0], 0xaa) << c.what << " layout " << i;
			}
		}
	}
	// Major 300 is exact in the 64-bit layout and cut in the old one.
	struct file_stat s = sample();
	s.dev = MKDEV(300, 1);
	ASSERT_EQ(stat_copy_64(&s, rec()), 0);
	// 300 is 0x12c, so major 300 and minor 1 give 0x12c << 8 | 1 = 0x12c01.
	EXPECT_EQ(be64_at(0), 0x12c01u);
	ASSERT_EQ(stat_copy_old(&s, rec()), 0);
	// The old device field is only the first two bytes and the inode follows it, hence the shift.
	// Of 0x12c01 the low 16 bits remain, 0x2c01, and the call still succeeds.
	EXPECT_EQ(be32_at(0) >> 16, 0x2c01u);
	// The 64-bit device form puts minor bits 8-19 on top.
	s.dev = MKDEV(0xabc, 0x12345);
	ASSERT_EQ(stat_copy_64(&s, rec()), 0);
	// Minor 0x12345 is split: its low byte 0x45 stays at the bottom, major 0xabc takes bits 8-19,
	// and the remaining 0x123 goes to bit 20 and up.
	EXPECT_EQ(be64_at(0), 0x123abc45u);
	// SetUp maps 16 pages. The record starts 50 bytes before their end and needs 104, so the copy
	// runs into unmapped memory.
	EXPECT_EQ(stat_copy_64(&s, (void __user *)(HOST_USER_BASE + 16 * HOST_USER_PAGE - 50)), -EFAULT);
}

TEST_F(Stat, old_layout_warns_five_times)
{
	// The counter is a global that earlier calls may have lowered, so it is set here. Six calls
	// against a budget of five must log five lines.
	old_stat_warnings = 5;
	fake_printk_clear();
	struct file_stat s = sample();
	for (int i = 0; i < 6; i++)
		ASSERT_EQ(stat_copy_old(&s, rec()), 0);
	int lines = 0;
	std::string log(fake_printk_log, fake_printk_len);
	for (size_t at = 0; (at = log.find("using old stat() call. Recompile your binary.", at)) != std::string::npos;
	     at++)
		lines++;
	EXPECT_EQ(lines, 5);
	EXPECT_NE(log.find(std::string("VFS: Warning: ") + current->comm + " using old stat()"), std::string::npos)
		<< log;
	// A counter found below zero is brought back to 0 rather than lowered further.
	old_stat_warnings = -3;
	ASSERT_EQ(stat_copy_old(&s, rec()), 0);
	EXPECT_EQ(old_stat_warnings, 0);
}

TEST_F(Stat, calls_by_name_link_and_descriptor)
{
	mkdir("d");
	mkfile("d/f", 0640);
	symlink("l", "d/f");
	struct inode *fi = inode_of("d/f");
	struct inode *li;
	{
		struct lookup_data ld;
		// Lookup flags of 0 leave the final link unfollowed, so this yields the inode of the link
		// itself, which the lstat checks below need.
		ASSERT_EQ(vfs_path_lookup(top.dentry, top.mnt, "l", 0, &ld), 0);
		li = ld.position.dentry->d_inode;
		path_put(&ld.position);
	}
	fi->i_size = 77;
	int dfd = open_fd("d", O_RDONLY | O_DIRECTORY);
	int ffd = open_fd("d/f", O_RDONLY);
	// The calls run in order while the array is initialised, and all write to the same record.
	// What remains afterwards is the old layout of the last one, with its two-byte inode at offset
	// 2.
	struct {
		const char *what;
		long r;
	} cases[] = {
		{"stat64", sys_stat64(U("l"), rec())},
		{"lstat64", sys_lstat64(U("l"), rec())},
		{"fstat64", sys_fstat64((u32)ffd, rec())},
		{"fstatat64", sys_fstatat64(dfd, U("f"), rec(), 0)},
		{"fstatat64 nofollow", sys_fstatat64(AT_FDCWD, U("l"), rec(), AT_SYMLINK_NOFOLLOW)},
		{"stat", sys_stat(U("l"), rec())},
		{"lstat", sys_lstat(U("l"), rec())},
		{"fstat", sys_fstat((u32)ffd, rec())},
		{"oldstat", sys_oldstat(U("d/f"), rec())},
		{"oldlstat", sys_oldlstat(U("l"), rec())},
		{"oldfstat", sys_oldfstat((u32)ffd, rec())},
	};
	for (auto &c : cases)
		EXPECT_EQ(c.r, 0) << c.what;
	// The record of the last call (oldfstat of f) is in place.
	EXPECT_EQ(be32_at(0) & 0xffff, fi->i_ino);
	ASSERT_EQ(sys_lstat64(U("l"), rec()), 0);
	EXPECT_EQ(be64_at(8), li->i_ino);
	EXPECT_EQ(be32_at(16), (u32)(S_IFLNK | 0777));
	ASSERT_EQ(sys_fstatat64(dfd, U("f"), rec(), 0), 0);
	EXPECT_EQ(be64_at(8), fi->i_ino);
	EXPECT_EQ(be32_at(16), (u32)(S_IFREG | 0640));
	EXPECT_EQ(be64_at(48), 77u);
	// In the plain layout the inode is at 4 and the size at 28, against 8 and 48 in the 64-bit
	// one.
	ASSERT_EQ(sys_stat(U("l"), rec()), 0);
	EXPECT_EQ(be32_at(4), fi->i_ino);
	EXPECT_EQ(be32_at(28), 77u);

	EXPECT_EQ(sys_fstatat64(AT_FDCWD, U("l"), rec(), 0x200), -EINVAL);
	EXPECT_EQ(sys_stat64(U("missing"), rec()), -ENOENT);
	EXPECT_EQ(sys_stat64(U("d/f/x"), rec()), -ENOTDIR);
	EXPECT_EQ(sys_fstat64(99, rec()), -EBADF);
	// Page 20 lies beyond the 16 mapped pages, so the lookup succeeds and only the copy out fails.
	EXPECT_EQ(sys_stat64(U("d/f"), (void __user *)(HOST_USER_BASE + 20 * HOST_USER_PAGE)), -EFAULT);
	EXPECT_EQ(sys_close((u32)dfd), 0);
	EXPECT_EQ(sys_close((u32)ffd), 0);
}

TEST_F(Stat, getattr_error_is_returned)
{
	mkfile("f");
	struct inode *inode = inode_of("f");
	// The inode's operations are reached through a const pointer, so a copy is altered and swapped
	// in for this one inode.
	struct inode_operations ops = *inode->i_op;
	ops.getattr = [](struct vfsmount *, struct dentry *, struct file_stat *) { return -EIO; };
	const struct inode_operations *saved = inode->i_op;
	inode->i_op = &ops;
	rec_fill();
	EXPECT_EQ(sys_stat64(U("f"), rec()), -EIO);
	EXPECT_EQ(rec_bytes()[0], 0xaa);
	// ops lives on this stack frame, so the inode must get its own table back before the test
	// returns and TearDown takes the tree apart.
	inode->i_op = saved;
}

TEST_F(Stat, readlink_copies_the_text_without_a_nul)
{
	mkdir("d");
	mkfile("f");
	symlink("d/l", "some/target");
	int dfd = open_fd("d", O_RDONLY | O_DIRECTORY);
	rec_fill();
	EXPECT_EQ(sys_readlink(U("d/l"), (char __user *)rec(), 64), 11);
	EXPECT_EQ(memcmp(rec_bytes(), "some/target", 11), 0);
	// The text is 11 bytes long and the marker follows it directly: the caller gets a length, not
	// a terminator.
	EXPECT_EQ(rec_bytes()[11], 0xaa);
	rec_fill();
	// A short buffer is no error; the text is cut to 4 bytes and 4 is returned.
	EXPECT_EQ(sys_readlinkat(dfd, U("l"), (char __user *)rec(), 4), 4);
	EXPECT_EQ(memcmp(rec_bytes(), "some", 4), 0);
	EXPECT_EQ(rec_bytes()[4], 0xaa);
	EXPECT_EQ(sys_readlink(U("d/l"), (char __user *)rec(), 0), -EINVAL);
	EXPECT_EQ(sys_readlink(U("d/l"), (char __user *)rec(), -1), -EINVAL);
	// A regular file exists but is no link, which gives -EINVAL, unlike the missing name below.
	EXPECT_EQ(sys_readlink(U("f"), (char __user *)rec(), 64), -EINVAL);
	EXPECT_EQ(sys_readlink(U("nothing"), (char __user *)rec(), 64), -ENOENT);
	EXPECT_EQ(sys_close((u32)dfd), 0);
}

TEST_F(Stat, byte_counters_carry_and_borrow)
{
	mkfile("f");
	struct inode *i = inode_of("f");
	inode_set_bytes(i, 0);
	// Blocks count 512 bytes and i_bytes holds the rest, 0 to 511. 511 + 1 therefore carries into
	// one block and leaves 0.
	inode_add_bytes(i, 511);
	inode_add_bytes(i, 1);
	EXPECT_EQ(i->i_blocks, 1u);
	EXPECT_EQ(i->i_bytes, 0);
	inode_add_bytes(i, 1024 + 300);
	EXPECT_EQ(inode_get_bytes(i), 512 + 1024 + 300);
	// 1836 bytes are 3 blocks and 300. Taking 301 needs a borrow, leaving 2 blocks and 511, or
	// 1535 bytes.
	inode_sub_bytes(i, 301);
	EXPECT_EQ(i->i_blocks, 2u);
	EXPECT_EQ(i->i_bytes, 511);
	EXPECT_EQ(inode_get_bytes(i), 1535);
	// 9 * 512 = 4608, and 5000 - 4608 = 392.
	inode_set_bytes(i, 5000);
	EXPECT_EQ(i->i_blocks, 9u);
	EXPECT_EQ(i->i_bytes, 392);
}

} // namespace
