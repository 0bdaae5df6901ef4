// ramfs files through their own operations: the generic page-cache read
// and write behind the synchronous wrappers, with the write checks.
#include "../fs_namei/fixture.h"
#include "kheaders_prep.h"
#include <orvane/file.h>
#include <orvane/fcntl.h>
#include <orvane/uio.h>
#include <orvane/stat.h>
#include <orvane/pagemap.h>
#include <orvane/readahead.h>
#include <asm/host-user.h>

namespace {

// Runs reads, writes and truncations against one regular ramfs file and judges them by the
// returned counts, the inode's size and cached page count, and the bytes read back. The fixture
// opens the file and maps eight user pages at u, which serve as source, destination and room for
// vector arrays, so a test has to keep those areas apart. Some tests change the open file's flags,
// the inode's mode or the task's size limit in place.
class RamfsRw : public VfsTree {
protected:
	struct file *f = nullptr;
	char *u = nullptr;
	struct inode *inode = nullptr;
	void SetUp() override
	{
		VfsTree::SetUp();
		mkfile("f", 0666);
		f = open_path_to_file(AT_FDCWD, "f", O_RDWR | O_LARGEFILE, 0, 0);
		ASSERT_FALSE(IS_ERR(f));
		inode = f->f_path.dentry->d_inode;
		u = (char *)host_user_map(8 * HOST_USER_PAGE);
	}
	void TearDown() override
	{
		fput(f);
		host_user_unmap();
		// The limit belongs to the task and outlasts the test; a small one left behind would cut
		// the writes of later tests.
		current->group_signals->rlimits[RLIMIT_FSIZE] = {RLIM_INFINITY, RLIM_INFINITY};
		VfsTree::TearDown();
	}
	// Takes its bytes from the start of u and advances only a copy of pos, so callers check the
	// count and i_size instead.
	ssize_t write_at(loff_t pos, size_t n)
	{
		loff_t p = pos;
		return vfs_write(f, u, n, &p);
	}
};

TEST_F(RamfsRw, written_data_reads_back_across_pages)
{
	for (int i = 0; i < 10000; i++)
		u[i] = (char)(i * 7);
	loff_t pos = 0;
	EXPECT_EQ(vfs_write(f, u, 10000, &pos), 10000);
	EXPECT_EQ(pos, 10000);
	EXPECT_EQ(inode->i_size, 10000);
	// 10000 bytes fill two pages of 4096 and 1808 bytes of a third.
	EXPECT_EQ(inode->i_mapping->nrpages, 3u);
	memset(u, 0, 16384);
	pos = 0;
	EXPECT_EQ(vfs_read(f, u, 16384, &pos), 10000);
	bool same = true;
	for (int i = 0; i < 10000; i++)
		same &= u[i] == (char)(i * 7);
	EXPECT_TRUE(same);
	EXPECT_EQ(vfs_read(f, u, 10, &pos), 0);

	// Overwriting inside the file keeps the rest; a hole reads as zeros.
	memcpy(u, "xyz", 3);
	// The write straddles a page boundary: 'x' is the last byte of page 0, 'y' and 'z' the first
	// two of page 1.
	pos = 4095;
	EXPECT_EQ(vfs_write(f, u, 3, &pos), 3);
	pos = 20000;
	EXPECT_EQ(vfs_write(f, u, 1, &pos), 1);
	pos = 4094;
	EXPECT_EQ(vfs_read(f, u + 100, 5, &pos), 5);
	EXPECT_EQ(u[100], (char)(4094 * 7));
	EXPECT_EQ(memcmp(u + 101, "xyz", 3), 0);
	EXPECT_EQ(u[104], (char)(4098 * 7));
	pos = 15000;
	// Preset to nonzero, so the 0 below must come from the read of the hole between 10000 and
	// 20000.
	u[0] = 1;
	EXPECT_EQ(vfs_read(f, u, 1, &pos), 1);
	EXPECT_EQ(u[0], 0);
}

TEST_F(RamfsRw, append_and_empty_writes)
{
	memcpy(u, "abcdef", 6);
	EXPECT_EQ(write_at(0, 6), 6);
	struct timespec mtime = inode->i_mtime;
	EXPECT_EQ(write_at(3, 0), 0);
	EXPECT_EQ(inode->i_mtime.tv_sec, mtime.tv_sec);
	EXPECT_EQ(inode->i_mtime.tv_nsec, mtime.tv_nsec);
	// Appending overrides the position 0 passed in: the 2 bytes land at 6 and the size becomes 8.
	f->f_flags |= O_APPEND;
	EXPECT_EQ(write_at(0, 2), 2);
	EXPECT_EQ(inode->i_size, 8);
}

TEST_F(RamfsRw, file_size_limits_cut_or_refuse_writes)
{
	current->group_signals->rlimits[RLIMIT_FSIZE] = {1000, 1000};
	EXPECT_EQ(write_at(1000, 10), -EFBIG);
	// A write that starts below the limit is cut to the room left, 1000 - 950 = 50; one that
	// starts at it gets an error.
	EXPECT_EQ(write_at(950, 100), 50);
	EXPECT_EQ(inode->i_size, 1000);
	current->group_signals->rlimits[RLIMIT_FSIZE] = {RLIM_INFINITY, RLIM_INFINITY};

	// Without O_LARGEFILE a file ends at 2^31 - 1.
	f->f_flags &= ~O_LARGEFILE;
	EXPECT_EQ(write_at(0x7fffffff, 1), -EFBIG);
	EXPECT_EQ(write_at(0x7ffffff0, 100), 15);
	EXPECT_EQ(inode->i_size, 0x7fffffff);
}

TEST_F(RamfsRw, writes_clear_set_user_id)
{
	inode->i_mode = S_IFREG | 04755;
	{
		TestCred user(1000, 1000);
		memcpy(u, "x", 1);
		EXPECT_EQ(write_at(0, 1), 1);
	}
	EXPECT_EQ(inode->i_mode & 07777, 0755);
}

TEST_F(RamfsRw, vectors_go_through_the_asynchronous_read)
{
	memcpy(u, "0123456789", 10);
	EXPECT_EQ(write_at(0, 10), 10);
	// The vector itself must be in user memory, here one page above the data. Its addresses are 32
	// bits wide, so the casts need u to lie below 4 GB.
	auto *v = (struct user_iovec *)(u + 4096);
	v[0] = {(u32)(unsigned long)(u + 100), 3};
	v[1] = {(u32)(unsigned long)(u + 200), 4};
	loff_t pos = 2;
	EXPECT_EQ(vfs_readv(f, v, 2, &pos), 7);
	EXPECT_EQ(pos, 9);
	EXPECT_EQ(memcmp(u + 100, "234", 3), 0);
	EXPECT_EQ(memcmp(u + 200, "5678", 4), 0);
}

// A vector whose second segment faults: the write stops after the first,
// and the file bytes it did not reach keep what they held.
TEST_F(RamfsRw, a_short_write_keeps_the_bytes_it_did_not_reach)
{
	memset(u, 0x5a, 8192);
	EXPECT_EQ(write_at(0, 8192), 8192);
	memset(u, 0x11, 50);
	host_user_set_fault((unsigned long)u + 3 * HOST_USER_PAGE, HOST_USER_PAGE, 1);
	auto *v = (struct user_iovec *)(u + 4096);
	v[0] = {(u32)(unsigned long)u, 50};
	v[1] = {(u32)(unsigned long)(u + 3 * HOST_USER_PAGE), 50};
	loff_t pos = 1000;
	EXPECT_EQ(vfs_writev(f, v, 2, &pos), 50);
	host_user_set_fault((unsigned long)u + 3 * HOST_USER_PAGE, HOST_USER_PAGE, 0);
	pos = 990;
	EXPECT_EQ(vfs_read(f, u + 200, 120, &pos), 120);
	bool ok = true;
	// The read starts at 990, so bytes 10 to 59 are the 50 written at 1000, and 60 to 109 are the
	// second segment's range, which must still hold 0x5a.
	for (int i = 0; i < 120; i++)
		ok &= u[200 + i] == (i >= 10 && i < 60 ? 0x11 : 0x5a);
	EXPECT_TRUE(ok);
	EXPECT_EQ(inode->i_size, 8192);
}

TEST_F(RamfsRw, truncation_drops_pages_and_zeroes_the_tail)
{
	memset(u, 0x5a, 10000);
	EXPECT_EQ(write_at(0, 10000), 10000);
	EXPECT_EQ(inode->i_mapping->nrpages, 3u);
	EXPECT_EQ(vmtruncate(inode, 5000), 0);
	// 5000 bytes need two pages, so only the third is dropped.
	EXPECT_EQ(inode->i_mapping->nrpages, 2u);
	loff_t pos = 4990;
	EXPECT_EQ(vfs_read(f, u, 100, &pos), 10);
	// Grown again, the cut part reads as zeros.
	EXPECT_EQ(vmtruncate(inode, 10000), 0);
	// Page 1 stayed cached with old data beyond 5000. Unless that tail is zeroed, growing the file
	// would bring the 0x5a bytes back at 5000 and 5001.
	pos = 4998;
	EXPECT_EQ(vfs_read(f, u, 4, &pos), 4);
	EXPECT_EQ(memcmp(u, "\x5a\x5a\0\0", 4), 0);
	EXPECT_EQ(vmtruncate(inode, 0), 0);
	EXPECT_EQ(inode->i_mapping->nrpages, 0u);
}

TEST_F(RamfsRw, readahead_call_checks_the_descriptor)
{
	memcpy(u, "hello", 5);
	EXPECT_EQ(write_at(0, 5), 5);
	strcpy(u, "f");
	long rd = sys_open(u, O_RDONLY, 0);
	long wr = sys_open(u, O_WRONLY, 0);
	ASSERT_GE(rd, 0);
	ASSERT_GE(wr, 0);
	EXPECT_EQ(sys_readahead((int)rd, 0, 0, 0, 1 << 20), 0);
	EXPECT_EQ(sys_readahead((int)wr, 0, 0, 0, 100), -EBADF);
	EXPECT_EQ(sys_readahead(9999, 0, 0, 0, 100), -EBADF);
	EXPECT_EQ(sys_readahead((int)rd, 0, 0x80000000u, 0, 100), -EINVAL); // negative offset
	// A file without page reads cannot be read ahead.
	struct file *file = fget((u32)rd);
	ASSERT_NE(file, nullptr);
	const struct address_space_ops *aops = file->f_mapping->a_ops;
	file->f_mapping->a_ops = &empty_aops;
	EXPECT_EQ(sys_readahead((int)rd, 0, 0, 0, 100), -EINVAL);
	// The mapping is shared by every open of this inode, f included, so the real operations go
	// back before anything is closed.
	file->f_mapping->a_ops = aops;
	fput(file);
	sys_close((unsigned)rd);
	sys_close((unsigned)wr);
}

} // namespace
