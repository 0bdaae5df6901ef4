// ioctl over ramfs files and pipes: the generic commands, the dispatch to
// a file's own control, preallocation, and extent maps from a block map.
#include "fixture.h"
#include <map>
#include <vector>
#include "kheaders_prep.h"
#include <orvane/ioctl.h>
#include <orvane/pipe.h>
#include <orvane/blkdev.h>
#include <orvane/buffer_head.h>
#include <orvane/uaccess.h>
#include <asm/host-user.h>

namespace {

// Runs ioctl on the open file "f", with two mapped user pages for arguments and answers.
class Ioctl : public OpenFile {
protected:
	char *user = nullptr;
	void SetUp() override
	{
		OpenFile::SetUp();
		user = (char *)host_user_map(2 * HOST_USER_PAGE);
	}
	long ioctl(unsigned int cmd, unsigned long arg) { return sys_ioctl(fd, cmd, arg); }
	// Passes the value by address. A command that answers writes over the same int, as FIBMAP
	// does, so the result is read from the start of user.
	long ioctl_int(unsigned int cmd, int value)
	{
		*(int *)user = value;
		return ioctl(cmd, (unsigned long)user);
	}
};

bool cloexec(int fd) { return fd_bit_test(current->files->table->cloexec_bits, (u32)fd); }

TEST_F(Ioctl, descriptor_and_file_flags)
{
	EXPECT_EQ(ioctl(FIOCLEX, 0), 0);
	EXPECT_TRUE(cloexec(fd));
	EXPECT_EQ(ioctl(FIONCLEX, 0), 0);
	EXPECT_FALSE(cloexec(fd));
	EXPECT_EQ(ioctl_int(FIONBIO, 5), 0);
	EXPECT_TRUE(f->f_flags & O_NONBLOCK);
	EXPECT_EQ(ioctl_int(FIONBIO, 0), 0);
	EXPECT_FALSE(f->f_flags & O_NONBLOCK);
	// No user memory is mapped at 0x1000, so copying the argument fails.
	EXPECT_EQ(ioctl(FIONBIO, 0x1000), -EFAULT);
	EXPECT_EQ(sys_ioctl(900, FIOCLEX, 0), -EBADF);
}

// A fasync operation that joins no list but keeps O_ASYNC in step with the request. FIOASYNC
// compares the request with that flag to decide whether to call it; a non-zero result returns
// early and leaves the flag alone.
struct async_ops {
	static int calls, last_on, result;
	static int fasync(int, struct file *f, int on)
	{
		calls++;
		last_on = on;
		if (result)
			return result;
		spin_lock(&f->f_lock);
		f->f_flags = on ? f->f_flags | O_ASYNC : f->f_flags & ~O_ASYNC;
		spin_unlock(&f->f_lock);
		return 1;
	}
};
int async_ops::calls, async_ops::last_on, async_ops::result;

TEST_F(Ioctl, fioasync_calls_fasync_only_on_a_change)
{
	EXPECT_EQ(ioctl_int(FIOASYNC, 1), -ENOTTY); // no fasync operation
	EXPECT_EQ(ioctl_int(FIOASYNC, 0), 0);       // no change: not needed
	// Static, because the file keeps pointing at the table until TearDown closes it, after the
	// test body has returned.
	static struct file_operations ops;
	ops = *f->f_op;
	ops.fasync = async_ops::fasync;
	f->f_op = &ops;
	async_ops::calls = 0;
	async_ops::result = 0;
	EXPECT_EQ(ioctl_int(FIOASYNC, 0), 0);
	EXPECT_EQ(async_ops::calls, 0);
	EXPECT_EQ(ioctl_int(FIOASYNC, 9), 0); // the positive result becomes 0
	EXPECT_EQ(async_ops::calls, 1);
	EXPECT_EQ(async_ops::last_on, 9);
	EXPECT_TRUE(f->f_flags & O_ASYNC);
	// The 9 already set O_ASYNC, and 1 asks for the same state, so there is no call: only zero or
	// non-zero counts.
	EXPECT_EQ(ioctl_int(FIOASYNC, 1), 0);
	EXPECT_EQ(async_ops::calls, 1);
	async_ops::result = -ENOMEM;
	// The failure leaves O_ASYNC set, so the same request is still a change afterwards and reaches
	// the operation again.
	EXPECT_EQ(ioctl_int(FIOASYNC, 0), -ENOMEM);
	async_ops::result = 0;
	EXPECT_EQ(ioctl_int(FIOASYNC, 0), 0);
	EXPECT_FALSE(f->f_flags & O_ASYNC);
	EXPECT_EQ(ioctl(FIOASYNC, 0x1000), -EFAULT);
}

TEST_F(Ioctl, sizes_and_block_numbers)
{
	// i_blocks counts 512-byte units and i_bytes holds the rest: 3 * 512 + 100 = 1636.
	inode->i_blocks = 3;
	inode->i_bytes = 100;
	EXPECT_EQ(ioctl(FIOQSIZE, (unsigned long)user), 0);
	EXPECT_EQ(*(u64 *)user, 3u * 512 + 100);
	EXPECT_EQ(ioctl(FIOQSIZE, 0x1000), -EFAULT);
	EXPECT_EQ(ioctl(FIGETBSZ, (unsigned long)user), 0);
	EXPECT_EQ(*(int *)user, 4096);

	// Bytes left from the position: negative past the end.
	inode->i_size = 100;
	f->f_pos = 30;
	EXPECT_EQ(ioctl(FIONREAD, (unsigned long)user), 0);
	EXPECT_EQ(*(int *)user, 70);
	f->f_pos = 150;
	EXPECT_EQ(ioctl(FIONREAD, (unsigned long)user), 0);
	EXPECT_EQ(*(int *)user, -50);

	// FIBMAP needs a block map, then CAP_SYS_RAWIO.
	EXPECT_EQ(ioctl_int(FIBMAP, 3), -EINVAL);
	static struct address_space_ops aops;
	const struct address_space_ops *saved = inode->i_mapping->a_ops;
	aops = *saved;
	// Block b maps to 2b + 1, so asking for block 3 must answer 7.
	aops.bmap = [](struct address_space *, u32 block) -> u64 { return (u64)block * 2 + 1; };
	inode->i_mapping->a_ops = &aops;
	{
		TestCred user_cred(1000, 1000);
		// The same request gave -EINVAL before the map existed; now it gets as far as the
		// capability check.
		EXPECT_EQ(ioctl_int(FIBMAP, 3), -EPERM);
	}
	{
		TestCred raw(1000, 1000, {17});
		EXPECT_EQ(ioctl_int(FIBMAP, 3), 0);
		EXPECT_EQ(*(int *)user, 7);
	}
	// The saved operations go back before TearDown, so that the release of the file runs on the
	// file system's own table.
	inode->i_mapping->a_ops = saved;
}

TEST_F(Ioctl, pipes_and_directories)
{
	ASSERT_EQ(pipefs_init(), 0);
	// The descriptors sit at offset 64 and the payload at 128, clear of the answers that the
	// ioctls write at the start of user.
	int *fds = (int *)(user + 64);
	ASSERT_EQ(sys_pipe2(fds, 0), 0);
	// FIOQSIZE is for files, directories and links only.
	EXPECT_EQ(sys_ioctl(fds[0], FIOQSIZE, (unsigned long)user), -ENOTTY);
	// FIONREAD on a pipe is the pipe's own: the bytes waiting in it.
	*(u32 *)(user + 128) = 0x61626364;
	ASSERT_EQ(sys_write(fds[1], user + 128, 4), 4);
	EXPECT_EQ(sys_ioctl(fds[0], FIONREAD, (unsigned long)user), 0);
	EXPECT_EQ(*(int *)user, 4);
	EXPECT_EQ(sys_close(fds[0]), 0);
	EXPECT_EQ(sys_close(fds[1]), 0);

	mkdir("d");
	int dfd = open_fd("d", O_RDONLY | O_DIRECTORY);
	EXPECT_EQ(sys_ioctl(dfd, FIOQSIZE, (unsigned long)user), 0);
	// Regular-file commands on a directory go to its own control: none.
	EXPECT_EQ(sys_ioctl(dfd, FIBMAP, (unsigned long)user), -ENOTTY);
	EXPECT_EQ(sys_close(dfd), 0);
}

// The two controls give different answers, so the result tells which one ran: the old one returns
// the command's low byte, the unlocked one whatever the test put in result.
struct ctl_ops {
	static long result;
	static long unlocked(struct file *, unsigned int, unsigned long) { return result; }
	static int old(struct inode *, struct file *, unsigned int cmd, unsigned long) { return (int)cmd & 0xff; }
};
long ctl_ops::result;

TEST_F(Ioctl, the_files_own_control)
{
	const unsigned int cmd = IOC(IOC_NONE, 'x', 0x42, 0);
	// The direction gives 0x20000000, 'x' gives 0x7800 and the number 0x42; the size is 0.
	EXPECT_EQ(cmd, 0x20007842u);
	EXPECT_EQ(ioctl(cmd, 0), -ENOTTY);
	static struct file_operations ops;
	ops = *f->f_op;
	ops.ioctl = ctl_ops::old;
	f->f_op = &ops;
	EXPECT_EQ(ioctl(cmd, 0), 0x42);
	// Both controls are set from here on. The answer 17 instead of 0x42 shows that the unlocked
	// one is preferred.
	ops.unlocked_ioctl = ctl_ops::unlocked;
	ctl_ops::result = 17;
	EXPECT_EQ(ioctl(cmd, 0), 17);
	ctl_ops::result = -ENOIOCTLCMD;
	// -ENOIOCTLCMD becomes -EINVAL for the caller; the old control is not tried, or the result
	// would be 0x42.
	EXPECT_EQ(ioctl(cmd, 0), -EINVAL);
}

struct falloc_ops {
	static std::vector<std::vector<long long>> calls;
	// Keeps the arguments of each call, so that the test can check the absolute offset worked out
	// from whence.
	static long fallocate(struct inode *, int mode, loff_t offset, loff_t len)
	{
		calls.push_back({mode, offset, len});
		return 0;
	}
};
std::vector<std::vector<long long>> falloc_ops::calls;

TEST_F(Ioctl, preallocation_by_whence)
{
	static struct inode_operations iops;
	const struct inode_operations *saved = inode->i_op;
	iops = *saved;
	iops.fallocate = falloc_ops::fallocate;
	inode->i_op = &iops;
	falloc_ops::calls.clear();
	inode->i_size = 1000;
	f->f_pos = 300;
	auto *sr = (struct space_resv_user *)user;
	// With start 10, the base is 0 for whence 0, the position 300 for 1 and the size 1000 for 2,
	// which gives offsets 10, 310 and 1010. Other values, negative ones included, are refused.
	struct {
		s16 whence;
		long want;
		long long offset;
	} cases[] = {{0, 0, 10}, {1, 0, 310}, {2, 0, 1010}, {3, -EINVAL, 0}, {-1, -EINVAL, 0}};
	for (const auto &c : cases) {
		*sr = {};
		sr->l_whence = c.whence;
		sr->l_start = 10;
		sr->l_len = 50;
		EXPECT_EQ(ioctl(FS_IOC_RESVSP, (unsigned long)user), c.want) << c.whence;
		if (!c.want) {
			ASSERT_FALSE(falloc_ops::calls.empty());
			EXPECT_EQ(falloc_ops::calls.back(), (std::vector<long long>{1, c.offset, 50}));
		}
	}
	// Three of the five cases are valid; the refused ones must not reach fallocate.
	EXPECT_EQ(falloc_ops::calls.size(), 3u);
	EXPECT_EQ(ioctl(FS_IOC_RESVSP64, 0x1000), -EFAULT);
	inode->i_op = saved;
}

struct freeze_ops {
	static int freezes, thaws;
	static int freeze(struct superblock *) { return ++freezes, 0; }
	static int unfreeze(struct superblock *) { return ++thaws, 0; }
};
int freeze_ops::freezes, freeze_ops::thaws;

// Walks through the checks in order: the capability, a freeze operation, a block device. Each step
// supplies what the last refusal lacked.
TEST_F(Ioctl, freezing)
{
	struct superblock *sb = inode->i_sb;
	{
		TestCred user_cred(1000, 1000);
		EXPECT_EQ(ioctl(FIFREEZE, 0), -EPERM);
		EXPECT_EQ(ioctl(FITHAW, 0), -EPERM);
	}
	TestCred admin(0, 0, {21});
	EXPECT_EQ(ioctl(FIFREEZE, 0), -EOPNOTSUPP); // ramfs cannot freeze
	static struct sb_operations sops;
	const struct sb_operations *saved = sb->s_op;
	sops = *saved;
	sops.freeze_fs = freeze_ops::freeze;
	sops.unfreeze_fs = freeze_ops::unfreeze;
	sb->s_op = &sops;
	EXPECT_EQ(ioctl(FIFREEZE, 0), -EINVAL); // no block device
	EXPECT_EQ(ioctl(FITHAW, 0), -EINVAL);

	// The device lives on the stack, so s_bdev must be cleared before the test returns.
	struct bdev dev {};
	mutex_init(&dev.bd_fsfreeze_mutex, "bd_fsfreeze_mutex");
	dev.bd_super = sb;
	sb->s_bdev = &dev;
	freeze_ops::freezes = freeze_ops::thaws = 0;
	// Freezes nest: two calls bring the count to 2 with one freeze_fs. The first thaw leaves 1 and
	// calls nothing, the second reaches 0 and runs unfreeze_fs.
	EXPECT_EQ(ioctl(FIFREEZE, 0), 0);
	EXPECT_EQ(ioctl(FIFREEZE, 0), 0); // counted: the instance froze once
	EXPECT_EQ(freeze_ops::freezes, 1);
	EXPECT_EQ(ioctl(FITHAW, 0), 0);
	EXPECT_EQ(freeze_ops::thaws, 0);
	EXPECT_EQ(ioctl(FITHAW, 0), 0);
	EXPECT_EQ(freeze_ops::thaws, 1);
	EXPECT_EQ(ioctl(FITHAW, 0), 0); // not frozen: nothing to undo
	EXPECT_EQ(freeze_ops::thaws, 1);
	sb->s_bdev = nullptr;
	sb->s_op = saved;
}

// --- Extent maps ---

// The test file's blocks: block number -> physical block; missing: a hole.
std::map<u64, u64> blocks;

// The block lookup given to generic_block_fiemap. On entry b_size is the number of bytes wanted,
// on return the length of the run found. A hole returns 0 with BH_MAPPED left unset.
int table_get_block(struct inode *inode, u64 b, struct buffer_head *bh, int create)
{
	EXPECT_EQ(create, 0);
	auto it = blocks.find(b);
	if (it == blocks.end())
		return 0;
	const u64 bs = 1ull << inode->i_blkbits;
	u64 n = 1;
	// With blocks 0 to 100, 1 to 101 and 3 to 300, a lookup of block 0 for four blocks stops at n
	// = 2, as block 2 is missing. The count test must come before blocks[b + n], because
	// operator[] would insert the missing block into the table.
	while ((n + 1) * bs <= bh->b_size && blocks.count(b + n) && blocks[b + n] == it->second + n)
		n++;
	bh->b_state |= BH_MAPPED;
	bh->b_blocknr = it->second;
	bh->b_size = (size_t)(n * bs);
	return 0;
}

int table_fiemap(struct inode *inode, struct fiemap_info *info, u64 start, u64 len)
{
	return generic_block_fiemap(inode, info, start, len, table_get_block);
}

struct Extent {
	u64 logical, physical, length;
	u32 flags;
	bool operator==(const Extent &) const = default;
};

// Gives the inode a fiemap operation that answers from the blocks table. A test sets i_size and
// blocks, calls map and reads the result through extents.
class Fiemap : public Ioctl {
protected:
	struct inode_operations iops {};
	const struct inode_operations *saved = nullptr;
	void SetUp() override
	{
		Ioctl::SetUp();
		saved = inode->i_op;
		iops = *saved;
		iops.fiemap = table_fiemap;
		inode->i_op = &iops;
		blocks.clear();
	}
	void TearDown() override
	{
		// iops is a member of the fixture, so the inode must stop using it before the fixture is
		// destroyed.
		inode->i_op = saved;
		Ioctl::TearDown();
	}
	struct fiemap_user *header() { return (struct fiemap_user *)user; }
	// Clears the first page beforehand, so that records from an earlier call cannot pass for new
	// ones. A length of ~0 asks for everything from start on.
	long map(u64 start, u64 length, u32 flags, u32 count)
	{
		memset(user, 0, HOST_USER_PAGE);
		*header() = {start, length, flags, 0, count, 0};
		return ioctl(FS_IOC_FIEMAP, (unsigned long)user);
	}
	// Reads the records that follow the header. After a call with count 0 the header still gives a
	// number, but no records were written, so this is of no use then.
	std::vector<Extent> extents()
	{
		std::vector<Extent> r;
		auto *e = (struct fiemap_extent_user *)(user + sizeof(struct fiemap_user));
		for (u32 i = 0; i < header()->fm_mapped_extents; i++)
			r.push_back({e[i].fe_logical, e[i].fe_physical, e[i].fe_length, e[i].fe_flags});
		return r;
	}
};

TEST_F(Fiemap, extents_of_a_block_map)
{
	const u64 B = 4096;
	// One block, then holes up to the end.
	inode->i_size = 4 * B;
	blocks = {{0, 100}};
	EXPECT_EQ(map(0, ~0ull, 0, 10), 0);
	// 0x1000 is FIEMAP_EXTENT_MERGED, set on extents built from single blocks; 0x1 is
	// FIEMAP_EXTENT_LAST.
	EXPECT_EQ(extents(), (std::vector<Extent>{{0, 100 * B, B, 0x1001}}));

	// Contiguous blocks merge; the extent at the end is the last.
	blocks = {{0, 100}, {1, 101}, {3, 300}};
	EXPECT_EQ(map(0, ~0ull, 0, 10), 0);
	EXPECT_EQ(extents(), (std::vector<Extent>{{0, 100 * B, 2 * B, 0x1000}, {3 * B, 300 * B, B, 0x1001}}));

	// Count 0 only counts; room for one stops after it.
	EXPECT_EQ(map(0, ~0ull, 0, 0), 0);
	EXPECT_EQ(header()->fm_mapped_extents, 2u);
	EXPECT_EQ(((struct fiemap_extent_user *)(user + 32))->fe_length, 0u); // nothing written
	EXPECT_EQ(map(0, ~0ull, 0, 1), 0);
	EXPECT_EQ(extents(), (std::vector<Extent>{{0, 100 * B, 2 * B, 0x1000}}));

	// A range ending inside the file: the lookup is asked for the range
	// only, and the extent is not the last.
	EXPECT_EQ(map(0, B, FIEMAP_FLAG_SYNC, 10), 0);
	EXPECT_EQ(extents(), (std::vector<Extent>{{0, 100 * B, B, 0x1000}}));
	EXPECT_EQ(header()->fm_flags, FIEMAP_FLAG_SYNC);
}

TEST_F(Fiemap, refusals)
{
	inode->i_size = 4096;
	blocks = {{0, 7}};
	EXPECT_EQ(map(0, ~0ull, FIEMAP_FLAG_XATTR, 10), -EBADR);
	EXPECT_EQ(header()->fm_flags, FIEMAP_FLAG_XATTR);
	EXPECT_EQ(map(0, ~0ull, 0x8 | FIEMAP_FLAG_SYNC, 10), -EBADR);
	// On -EBADR the header returns just the flags that were not accepted; FIEMAP_FLAG_SYNC is
	// known and drops out.
	EXPECT_EQ(header()->fm_flags, 0x8u);
	EXPECT_EQ(map(0, 0, 0, 10), -EINVAL);
	EXPECT_EQ(map(0, 4096, 0, FIEMAP_MAX_EXTENTS + 1), -EINVAL);
	EXPECT_EQ(map((u64)inode->i_sb->s_maxbytes + 1, 4096, 0, 10), -EFBIG);
	// The records' room must be user memory.
	EXPECT_EQ(map(0, 4096, 0, FIEMAP_MAX_EXTENTS), -EFAULT);
	EXPECT_EQ(ioctl(FS_IOC_FIEMAP, 0x1000), -EFAULT);
	inode->i_op = saved;
	EXPECT_EQ(map(0, 4096, 0, 10), -EOPNOTSUPP);
}

TEST_F(Fiemap, filling_one_extent)
{
	struct fiemap_info info = {0, 0, 3, (struct fiemap_extent_user *)(user + 32)};
	EXPECT_EQ(fiemap_fill_next_extent(&info, 0, 0, 1, FIEMAP_EXTENT_DELALLOC), 0);
	EXPECT_EQ(fiemap_fill_next_extent(&info, 1, 0, 1, FIEMAP_EXTENT_DATA_ENCRYPTED), 0);
	// The third record is stored and fills the array, which the result 1 reports. The next call
	// also returns 1 but stores nothing, so mapped stays 3.
	EXPECT_EQ(fiemap_fill_next_extent(&info, 2, 0, 1, FIEMAP_EXTENT_DATA_TAIL), 1); // full
	EXPECT_EQ(fiemap_fill_next_extent(&info, 3, 0, 1, 0), 1);
	auto *e = (struct fiemap_extent_user *)(user + 32);
	// Some flags bring a general one along: delayed allocation 0x4 adds unknown 0x2, encrypted
	// 0x80 adds encoded 0x8, and tail 0x400 adds not-aligned 0x100.
	EXPECT_EQ(e[0].fe_flags, 0x6u);
	EXPECT_EQ(e[1].fe_flags, 0x88u);
	EXPECT_EQ(e[2].fe_flags, 0x500u);
	EXPECT_EQ(info.mapped, 3u);
	// With room for 0 extents the call only counts, so the null array is not touched;
	// FIEMAP_EXTENT_LAST still ends the walk with 1.
	struct fiemap_info count = {0, 0, 0, nullptr};
	EXPECT_EQ(fiemap_fill_next_extent(&count, 0, 0, 1, 0), 0);
	EXPECT_EQ(fiemap_fill_next_extent(&count, 0, 0, 1, FIEMAP_EXTENT_LAST), 1);
	EXPECT_EQ(count.mapped, 2u);
	struct fiemap_info bad = {0, 0, 1, (struct fiemap_extent_user *)0x1000};
	EXPECT_EQ(fiemap_fill_next_extent(&bad, 0, 0, 1, 0), -EFAULT);
}

} // namespace
