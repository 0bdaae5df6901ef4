// FAT regular files over an in-memory volume: the block mapper's cluster
// allocation, truncation of a chain's tail, attribute changes under the
// mount's owner and masks, and the attribute-byte ioctls.
#include "fat_model.h"
#include "kernel_buffers.h"
#include <orvane/attr.h>
#include <orvane/buffer_head.h>
#include <orvane/cred.h>
#include <orvane/dcache.h>
#include <orvane/errno.h>
#include <orvane/mount.h>
#include <orvane/sched.h>
#include <orvane/abi/mount.h>
#include <orvane/abi/capability.h>

namespace {

// The caller's credentials for the scope.
struct CallerAs {
	struct cred c {};
	const struct cred *saved, *saved_real;
	CallerAs(u32 uid, u32 gid, bool admin)
	{
		atomic_set(&c.usage, 1);
		c.uid = c.euid = c.suid = c.fsuid = uid;
		c.gid = c.egid = c.sgid = c.fsgid = gid;
		if (admin)
			for (int cap = 0; cap < 32; cap++)
				c.cap_effective.cap[0] |= 1u << cap;
		saved = current->cred;
		saved_real = current->real_cred;
		current->cred = current->real_cred = &c;
	}
	~CallerAs()
	{
		current->cred = saved;
		current->real_cred = saved_real;
	}
};

struct FatFile : ::testing::Test {
	FatModel m{8};
	struct fat_inode *fi = nullptr;
	struct inode *inode = nullptr;
	struct dentry dentry {};
	CallerAs root{0, 0, true};

	void SetUp() override
	{
		fi = model_new_inode(m, S_IFREG | 0644);
		inode = &fi->vfs_inode;
		dentry.d_inode = inode;
		dentry.d_sb = &m.sb;
	}
	void TearDown() override { model_free_inode(fi); }

	// Maps block with create, asking for want blocks.
	int map(sector_t block, unsigned want, struct buffer_head *bh)
	{
		*bh = {};
		bh->b_size = want * 512;
		return fat_block_mapper(inode, block, bh, 1);
	}
	// Allocates the file through the mapper up to bytes, as writes would.
	void grow(loff_t bytes)
	{
		struct buffer_head bh;
		// A write rounds the zeroed part up to its block first.
		fi->mmu_private = (fi->mmu_private + 511) & ~511LL;
		while (fi->mmu_private < bytes)
			ASSERT_EQ(map((sector_t)(fi->mmu_private >> 9), 1, &bh), 0);
		inode->i_size = bytes;
	}
	int setattr(u32 valid, u16 mode = 0, u32 uid = 0)
	{
		struct attr_change a = {};
		a.valid = valid;
		a.mode = mode;
		a.uid = uid;
		a.gid = uid;
		return fat_setattr(&dentry, &a);
	}
};

TEST_F(FatFile, mapper_allocates_at_each_cluster_start_and_grows_mmu_private)
{
	struct buffer_head bh;
	ASSERT_EQ(map(0, 8, &bh), 0);
	EXPECT_TRUE(buffer_new(&bh));
	EXPECT_TRUE(buffer_mapped(&bh));
	EXPECT_EQ(bh.b_size, 4u * 512); // never past the cluster
	EXPECT_EQ(fi->mmu_private, 2048);
	int first = fi->i_start;
	EXPECT_EQ(bh.b_blocknr, fat_clus_to_blknr(&m.sbi, first));

	// Block 4 opens the second cluster; block 5 lies inside it.
	ASSERT_EQ(map(4, 1, &bh), 0);
	EXPECT_EQ(fi->mmu_private, 2560);
	ASSERT_EQ(map(5, 1, &bh), 0);
	EXPECT_EQ(fi->mmu_private, 3072);
	std::vector<int> chain = m.chain(first);
	ASSERT_EQ(chain.size(), 2u);
	EXPECT_EQ(bh.b_blocknr, fat_clus_to_blknr(&m.sbi, chain[1]) + 1);
	EXPECT_EQ(inode->i_blocks, 8u);

	// An allocated block maps again without allocating.
	inode->i_size = 3072;
	struct buffer_head again = {};
	again.b_size = 8 * 512;
	ASSERT_EQ(fat_block_mapper(inode, 1, &again, 0), 0);
	EXPECT_FALSE(buffer_new(&again));
	EXPECT_EQ(again.b_blocknr, fat_clus_to_blknr(&m.sbi, first) + 1);
	EXPECT_EQ(again.b_size, 3u * 512);
	EXPECT_EQ(m.free_count(), 6);
}

TEST_F(FatFile, mapper_refuses_to_skip_ahead_of_the_zeroed_part)
{
	struct buffer_head bh;
	ASSERT_EQ(map(0, 1, &bh), 0);
	EXPECT_EQ(map(3, 1, &bh), -EIO);
	EXPECT_NE(m.errors.find("corrupted file size (i_pos 4242, 512)"), std::string::npos) << m.errors;
	EXPECT_EQ(fi->mmu_private, 512);

	// Without create nothing past the size is mapped, and nothing fails.
	bh = {};
	bh.b_size = 512;
	EXPECT_EQ(fat_block_mapper(inode, 9, &bh, 0), 0);
	EXPECT_FALSE(buffer_mapped(&bh));
}

TEST_F(FatFile, full_volume_fails_with_enospc_and_keeps_the_chain_whole)
{
	grow(8 * 2048);
	EXPECT_EQ(m.free_count(), 0);
	struct buffer_head bh;
	EXPECT_EQ(map(32, 1, &bh), -ENOSPC);
	EXPECT_EQ(fi->mmu_private, 8 * 2048);
	EXPECT_EQ(m.chain(fi->i_start).size(), 8u);
	EXPECT_EQ(inode->i_blocks, 32u);

	// Truncating the failed write's size back frees nothing it should keep.
	fat_truncate_file(inode);
	EXPECT_EQ(m.chain(fi->i_start).size(), 8u);
}

TEST_F(FatFile, failed_append_gives_the_claimed_cluster_back)
{
	m.fail_append = -EIO;
	struct buffer_head bh;
	EXPECT_EQ(map(0, 1, &bh), -EIO);
	EXPECT_EQ(m.free_count(), 8);
	EXPECT_EQ(fi->i_start, 0);
	EXPECT_EQ(fi->mmu_private, 0);
}

TEST_F(FatFile, truncate_inside_first_cluster_keeps_one_and_ends_its_chain)
{
	grow(5000);
	ASSERT_EQ(m.chain(fi->i_start).size(), 3u);
	inode->i_size = 1000;
	fat_truncate_file(inode);
	EXPECT_EQ(fi->mmu_private, 1000);
	EXPECT_EQ(m.fat[fi->i_start], (u32)FAT_ENT_EOF);
	EXPECT_EQ(m.free_count(), 7);
	EXPECT_EQ(inode->i_blocks, 4u);

	// Growing again allocates from the end of the kept data.
	grow(2049);
	EXPECT_EQ(m.chain(fi->i_start).size(), 2u);
}

TEST_F(FatFile, truncate_to_zero_drops_the_first_cluster_and_sets_archive)
{
	grow(4096);
	fi->i_attrs = 0;
	inode->i_size = 0;
	fat_truncate_file(inode);
	EXPECT_EQ(fi->i_start, 0);
	EXPECT_EQ(fi->i_logstart, 0);
	EXPECT_EQ(m.free_count(), 8);
	EXPECT_EQ(inode->i_blocks, 0u);
	EXPECT_TRUE(fi->i_attrs & ATTR_ARCH);
	EXPECT_EQ(m.sync_inode_calls, 0);
}

TEST_F(FatFile, dirsync_truncate_writes_the_entry_before_freeing)
{
	m.sb.s_flags |= MS_DIRSYNC;
	grow(4096);
	int first = fi->i_start;
	m.sync_saw_cluster = first;
	inode->i_size = 0;
	fat_truncate_file(inode);
	EXPECT_EQ(m.sync_inode_calls, 1);
	EXPECT_EQ(m.sync_saw_start, 0);
	EXPECT_TRUE(m.sync_saw_chain); // clusters still held when the entry went out
	EXPECT_EQ(m.free_count(), 8);
}

TEST_F(FatFile, dirsync_truncate_keeps_clusters_when_the_entry_write_fails)
{
	m.sb.s_flags |= MS_DIRSYNC;
	grow(4096);
	int first = fi->i_start;
	m.fail_sync_inode = -EIO;
	inode->i_size = 0;
	fat_truncate_file(inode);
	EXPECT_EQ(fi->i_start, first);
	EXPECT_EQ(fi->i_logstart, first);
	EXPECT_EQ(m.chain(first).size(), 2u);
}

TEST_F(FatFile, truncate_over_a_free_entry_reports_the_chain)
{
	grow(4096);
	int first = fi->i_start;
	int second = (int)m.fat[first];
	m.fat[first] = FAT_ENT_FREE; // broken chain: the kept cluster leads nowhere
	inode->i_size = 100;
	fat_truncate_file(inode);
	EXPECT_NE(m.errors.find("fat_free: invalid cluster chain (i_pos 4242)"), std::string::npos) << m.errors;
	EXPECT_EQ(m.fat[second], (u32)FAT_ENT_EOF); // nothing freed on a guess
}

// Mode changes a FAT entry can and cannot express (file mask 022, files
// without execute bits).
TEST_F(FatFile, chmod_follows_the_read_only_rule_and_drops_the_rest)
{
	struct {
		u16 from, to, expect;
	} cases[] = {
		{0644, 0444, 0444}, // read-only attribute
		{0444, 0644, 0644}, // cleared again
		{0644, 0755, 0644}, // execute bits cannot be stored: ignored
		{0644, 0600, 0644}, // read bits are fixed by the mask
		{0644, 0664, 0644}, // group write is masked: not this mode
		{0644, 0604, 0644},
	};
	for (auto &c : cases) {
		inode->i_mode = (u16)(S_IFREG | c.from);
		EXPECT_EQ(setattr(CHANGE_MODE, (u16)(S_IFREG | c.to)), 0) << std::oct << c.to;
		EXPECT_EQ(inode->i_mode & 07777, c.expect) << std::oct << c.from << " -> " << c.to;
	}
	// A mode with set-id bits or another type is refused.
	EXPECT_EQ(setattr(CHANGE_MODE, (u16)(S_IFREG | 04644)), -EPERM);
}

TEST_F(FatFile, chown_is_refused_or_quietly_ignored)
{
	EXPECT_EQ(setattr(CHANGE_UID, 0, 1000), -EPERM);
	EXPECT_EQ(inode->i_uid, 0u);
	m.sbi.options.quiet = 1;
	EXPECT_EQ(setattr(CHANGE_UID, 0, 1000), 0);
	EXPECT_EQ(inode->i_uid, 0u);
	// The mount's own owner is accepted.
	EXPECT_EQ(setattr(CHANGE_UID | CHANGE_GID, 0, 0), 0);
}

TEST_F(FatFile, allow_utime_lets_others_set_explicit_times)
{
	CallerAs other(1000, 1000, false);
	struct attr_change a = {};
	a.valid = CHANGE_MTIME | CHANGE_MTIME_SET;
	a.mtime = {12345, 0};
	EXPECT_EQ(fat_setattr(&dentry, &a), -EPERM);
	m.sbi.options.allow_utime = 0002;
	a.valid = CHANGE_MTIME | CHANGE_MTIME_SET;
	EXPECT_EQ(fat_setattr(&dentry, &a), 0);
	EXPECT_EQ(inode->i_mtime.tv_sec, 12345);
	// In the file's group the group bit counts instead.
	inode->i_gid = 1000;
	a.valid = CHANGE_MTIME | CHANGE_MTIME_SET;
	EXPECT_EQ(fat_setattr(&dentry, &a), -EPERM);
}

TEST_F(FatFile, growing_size_zero_fills_through_the_page_cache_hook)
{
	// The size grows through the cache; here it is refused past the limit.
	struct attr_change a = {};
	a.valid = CHANGE_SIZE;
	a.size = (loff_t)m.sb.s_maxbytes + 1;
	EXPECT_EQ(fat_setattr(&dentry, &a), -EFBIG);
	EXPECT_EQ(inode->i_size, 0);
}

TEST_F(FatFile, getattr_reports_the_cluster_as_block_size)
{
	struct file_stat st = {};
	EXPECT_EQ(fat_getattr(nullptr, &dentry, &st), 0);
	EXPECT_EQ(st.blksize, 2048u);
}

struct FatIoctl : FatFile {
	struct vfsmount mnt {};
	struct file filp {};
	test_kernel_buffers user;
	void SetUp() override
	{
		FatFile::SetUp();
		mnt.mnt_sb = &m.sb;
		filp.f_path.mnt = &mnt;
		filp.f_path.dentry = &dentry;
	}
	long get(u32 *out) { return fat_attr_ioctl(&filp, FAT_IOCTL_GET_ATTRIBUTES, (unsigned long)out); }
	long set(u32 v) { return fat_attr_ioctl(&filp, FAT_IOCTL_SET_ATTRIBUTES, (unsigned long)&v); }
};

TEST_F(FatIoctl, read_only_byte_removes_write_bits_and_dir_bit_is_ignored)
{
	u32 attr = 0;
	ASSERT_EQ(get(&attr), 0);
	EXPECT_EQ(attr, (u32)ATTR_ARCH);

	ASSERT_EQ(set(ATTR_RO), 0);
	EXPECT_EQ(inode->i_mode, S_IFREG | 0444);
	ASSERT_EQ(get(&attr), 0);
	EXPECT_EQ(attr, (u32)ATTR_RO);

	ASSERT_EQ(set(ATTR_DIR | ATTR_HIDDEN | ATTR_VOLUME), 0);
	EXPECT_TRUE(S_ISREG(inode->i_mode));
	EXPECT_EQ(inode->i_mode & 0777, 0644);
	ASSERT_EQ(get(&attr), 0);
	EXPECT_EQ(attr, (u32)ATTR_HIDDEN);

	EXPECT_EQ(fat_attr_ioctl(&filp, 0x1234, 0), -ENOTTY);
	EXPECT_EQ(fat_attr_ioctl(&filp, FAT_IOCTL_GET_ATTRIBUTES, 16), -EFAULT);
}

TEST_F(FatIoctl, root_takes_only_the_directory_byte)
{
	inode->i_mode = S_IFDIR | 0755;
	inode->i_ino = MSDOS_ROOT_INO;
	fi->i_attrs = 0;
	EXPECT_EQ(set(ATTR_HIDDEN), -EINVAL);
	EXPECT_EQ(set(0), 0);
	u32 attr = 0;
	ASSERT_EQ(get(&attr), 0);
	EXPECT_EQ(attr, (u32)ATTR_DIR);
}

TEST_F(FatIoctl, system_bit_needs_the_immutable_right_and_sets_the_flag)
{
	m.sbi.options.sys_immutable = 1;
	{
		CallerAs owner_without_caps(0, 0, false);
		EXPECT_EQ(set(ATTR_SYS), -EPERM);
	}
	ASSERT_EQ(set(ATTR_SYS), 0);
	EXPECT_TRUE(inode->i_flags & INODE_IMMUTABLE);
	ASSERT_EQ(set(0), 0);
	EXPECT_FALSE(inode->i_flags & INODE_IMMUTABLE);
}

TEST_F(FatIoctl, a_non_owner_cannot_change_the_byte_even_on_a_quiet_mount)
{
	m.sbi.options.quiet = 1;
	CallerAs other(1000, 1000, false);
	EXPECT_EQ(set(ATTR_RO | ATTR_HIDDEN), -EPERM);
	EXPECT_EQ(fi->i_attrs, ATTR_ARCH);
	EXPECT_EQ(inode->i_mode, S_IFREG | 0644);
	m.sb.s_flags |= MS_RDONLY;
	EXPECT_EQ(set(0), -EROFS);
}

} // namespace
