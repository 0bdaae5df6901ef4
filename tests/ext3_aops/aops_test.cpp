// The data-mode choice, page credits, the ioctls' rights and argument
// checks, and the refusals of the inode-level operations, over an ext3
// inode built in memory.
#include <gtest/gtest.h>
#include <asm/host-user.h>
#include "kheaders_prep.h"
#include "../../fs/ext3/ext3.h"
#include <orvane/abi/ext3.h>
#include <orvane/jbd.h>
#include <orvane/mount.h>
#include <orvane/cred.h>
#include <orvane/capability.h>
#include <orvane/sched.h>
#include <orvane/slab.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <cstring>

namespace {

// Calls the ext3 entry points on a superblock, inode, dentry and mount that SetUp links together
// by hand, with no device behind them. SetUp also makes me the current task's credentials, as()
// rewrites them for each case, and TearDown puts the saved ones back because the task outlives the
// fixture. The ioctl tests exchange values through a mapped user page, filled before a call and
// read after it.
constexpr u32 OWNER = 1000;

// Capability n is bit n & 31 of word n >> 5, so 33 would be bit 1 of word 1. An empty list gives a
// set with no rights.
static kernel_cap_t caps(std::initializer_list<int> list)
{
	kernel_cap_t c{};
	for (int cap : list)
		c.cap[cap >> 5] |= 1u << (cap & 31);
	return c;
}

class Ext3Aops : public ::testing::Test {
protected:
	struct superblock sb;
	struct ext3_super_info sbi;
	struct ext3_inode *ei = nullptr;
	// Points into the block that ei owns, so it is never freed by itself.
	struct inode *inode = nullptr;
	struct dentry dentry;
	struct vfsmount mnt;
	struct file filp;
	struct cred me {};
	const struct cred *saved = nullptr, *saved_real = nullptr;

	void SetUp() override
	{
		memset(&sb, 0, sizeof(sb));
		memset(&sbi, 0, sizeof(sbi));
		sb.s_fs_info = &sbi;
		// The shift and the size describe one value, 1 << 10 = 1024; a test that changes one must
		// change both.
		sb.s_blocksize_bits = 10;
		sb.s_blocksize = 1024;
		sbi.s_mount_opt = EXT3_MOUNT_ORDERED_DATA;
		// Zeroed memory matters: the flags, the generation and alloc_info have to start at zero
		// for the checks that a refused call left them alone.
		ei = (struct ext3_inode *)calloc(1, sizeof(*ei));
		inode = &ei->vfs_inode;
		inode_init_once(inode);
		mutex_init(&inode->i_mutex, "i_mutex");
		mutex_init(&ei->truncate_mutex, "truncate_mutex");
		inode->i_sb = &sb;
		inode->i_data.host = inode;
		// The mapping is the inode's own i_data, so the table that ext3_choose_page_ops installs
		// is the one the tests read back.
		inode->i_mapping = &inode->i_data;
		inode->i_mode = S_IFREG | 0644;
		inode->i_uid = OWNER;
		memset(&dentry, 0, sizeof(dentry));
		dentry.d_inode = inode;
		memset(&mnt, 0, sizeof(mnt));
		mnt.mnt_sb = &sb;
		memset(&filp, 0, sizeof(filp));
		filp.f_path.dentry = &dentry;
		filp.f_path.mnt = &mnt;
		atomic_set(&me.usage, 1);
		saved = current->cred;
		saved_real = current->real_cred;
		// Both pointers are switched, so a check sees the test's identity whichever of them it
		// reads.
		current->cred = current->real_cred = &me;
		as(OWNER, {});
	}
	void TearDown() override
	{
		current->cred = saved;
		current->real_cred = saved_real;
		// alloc_info is created by the driver and goes back through kfree, which accepts null when
		// no test made one; ei came from calloc and needs free.
		kfree(ei->alloc_info);
		free(ei);
	}
	// Sets the three user ids together and replaces the effective capabilities, so nothing carries
	// over from the previous case.
	void as(u32 fsuid, kernel_cap_t c)
	{
		me.fsuid = me.uid = me.euid = fsuid;
		me.cap_effective = c;
	}
	long ioctl(unsigned cmd, unsigned long arg) { return ext3_ioctl(&filp, cmd, arg); }
};

// The table installed for each mount mode, file type and journal-data flag.
TEST_F(Ext3Aops, PageOpsFollowModeFlagAndType)
{
	const struct address_space_ops *J = &ext3_journalled_page_ops, *O = &ext3_ordered_page_ops,
				       *W = &ext3_writeback_page_ops;
	struct row {
		u32 mode;
		u16 type;
		bool jflag;
		const struct address_space_ops *want;
	} rows[] = {
		{EXT3_MOUNT_ORDERED_DATA, S_IFREG, false, O},  {EXT3_MOUNT_WRITEBACK_DATA, S_IFREG, false, W},
		{EXT3_MOUNT_JOURNAL_DATA, S_IFREG, false, J},  {0, S_IFREG, false, J},
		{EXT3_MOUNT_ORDERED_DATA, S_IFREG, true, J},   {EXT3_MOUNT_WRITEBACK_DATA, S_IFREG, true, J},
		{EXT3_MOUNT_ORDERED_DATA, S_IFDIR, false, J},  {EXT3_MOUNT_WRITEBACK_DATA, S_IFLNK, false, J},
	};
	for (const auto &r : rows) {
		// The additional option bit makes sure the data mode is found by masking and not by
		// comparing the whole option word.
		sbi.s_mount_opt = r.mode | EXT3_MOUNT_RESERVATION;
		inode->i_mode = r.type | 0644;
		ei->flags = r.jflag ? EXT3_JOURNAL_DATA_FL : 0;
		ext3_choose_page_ops(inode);
		EXPECT_EQ(inode->i_mapping->a_ops, r.want) << std::hex << r.mode << " " << r.type << " " << r.jflag;
		// The predicate and the installed table must agree, or data would be written by one mode's
		// rules and accounted by another's.
		EXPECT_EQ(ext3_should_journal_data(inode), r.want == J);
	}
	// Only the journalled table marks mapped stores; only the others do direct I/O.
	EXPECT_NE(J->set_page_dirty, nullptr);
	EXPECT_EQ(O->set_page_dirty, nullptr);
	EXPECT_EQ(J->direct_IO, nullptr);
	EXPECT_NE(O->direct_IO, nullptr);
	EXPECT_NE(W->direct_IO, nullptr);
	EXPECT_NE(O->write_end, W->write_end);
	EXPECT_NE(O->write_end, J->write_end);
}

TEST_F(Ext3Aops, PageWriteCreditsPerBlockSize)
{
	// With n blocks in a 4096-byte page the figures follow 3 * (n + 3) + 2 when data is journalled
	// and 2 * (n + 3) + 2 otherwise. For 1024-byte blocks n is 4, which gives 23 and 16; for
	// 4096-byte blocks n is 1, which gives 14 and 10.
	struct row {
		unsigned bits;
		int journalled, other;
	} rows[] = {{10, 23, 16}, {11, 17, 12}, {12, 14, 10}};
	for (const auto &r : rows) {
		sb.s_blocksize_bits = r.bits;
		sb.s_blocksize = 1u << r.bits;
		sbi.s_mount_opt = EXT3_MOUNT_JOURNAL_DATA;
		EXPECT_EQ(ext3_page_write_credits(inode), r.journalled) << r.bits;
		sbi.s_mount_opt = EXT3_MOUNT_ORDERED_DATA;
		EXPECT_EQ(ext3_page_write_credits(inode), r.other) << r.bits;
		sbi.s_mount_opt = EXT3_MOUNT_WRITEBACK_DATA;
		EXPECT_EQ(ext3_page_write_credits(inode), r.other) << r.bits;
	}
}

// Each refusal comes before any journal work, and every path gives the
// mount's write access back.
TEST_F(Ext3Aops, IoctlRightsAndArguments)
{
	u32 *u = (u32 *)host_user_map(HOST_USER_PAGE);
	// Only the page at HOST_USER_BASE is mapped, so a copy from or to address 0 fails with
	// -EFAULT.
	const unsigned long good = HOST_USER_BASE, bad = 0;
	enum { REG, DIR } ;
	// A bad address also shows the order of checks: where the caller lacks the right, the rows
	// expect the rights error, and -EFAULT appears only for callers who may go on to the copy.
	struct row {
		unsigned cmd;
		u32 fsuid;
		kernel_cap_t c;
		bool reservation;
		int type;
		u32 value;
		unsigned long arg;
		long want;
	} rows[] = {
		// set flags: owner or the override, then the flag capabilities
		{EXT3_IOC_SETFLAGS, 7, {}, false, REG, 0, good, -EACCES},
		{EXT3_IOC_SETFLAGS, OWNER, {}, false, REG, 0, bad, -EFAULT},
		{EXT3_IOC_SETFLAGS, OWNER, {}, false, REG, EXT3_IMMUTABLE_FL, good, -EPERM},
		{EXT3_IOC_SETFLAGS, OWNER, {}, false, REG, EXT3_APPEND_FL, good, -EPERM},
		{EXT3_IOC_SETFLAGS, 7, caps({CAP_FOWNER}), false, REG, EXT3_APPEND_FL, good, -EPERM},
		{EXT3_IOC_SETFLAGS, OWNER, caps({CAP_ORVANE_IMMUTABLE}), false, REG, EXT3_JOURNAL_DATA_FL, good, -EPERM},
		// set generation: -EPERM, not -EACCES
		{EXT3_IOC_SETVERSION, 7, {}, false, REG, 1, good, -EPERM},
		{EXT3_IOC_SETVERSION_OLD, 7, caps({CAP_SYS_ADMIN}), false, REG, 1, good, -EPERM},
		{EXT3_IOC_SETVERSION, 7, caps({CAP_FOWNER}), false, REG, 1, bad, -EFAULT},
		{EXT3_IOC_GETVERSION, 7, {}, false, REG, 0, bad, -EFAULT},
		{EXT3_IOC_GETVERSION_OLD, 7, {}, false, REG, 0, bad, -EFAULT},
		{EXT3_IOC_GETFLAGS, 7, {}, false, REG, 0, bad, -EFAULT},
		// window size
		{EXT3_IOC_GETRSVSZ, OWNER, {}, false, REG, 0, good, -ENOTTY},
		{EXT3_IOC_GETRSVSZ, OWNER, {}, true, REG, 0, good, -ENOTTY},
		{EXT3_IOC_SETRSVSZ, OWNER, {}, false, REG, 5, good, -ENOTTY},
		{EXT3_IOC_SETRSVSZ, OWNER, {}, true, DIR, 5, good, -ENOTTY},
		{EXT3_IOC_SETRSVSZ, 7, {}, true, REG, 5, good, -EACCES},
		{EXT3_IOC_SETRSVSZ, OWNER, {}, true, REG, 5, bad, -EFAULT},
		// growth: the resource capability, whoever owns the file
		{EXT3_IOC_GROUP_EXTEND, OWNER, caps({CAP_SYS_ADMIN}), false, REG, 0, good, -EPERM},
		{EXT3_IOC_GROUP_EXTEND, 7, caps({CAP_SYS_RESOURCE}), false, REG, 0, bad, -EFAULT},
		{EXT3_IOC_GROUP_ADD, OWNER, caps({CAP_SYS_ADMIN}), false, REG, 0, good, -EPERM},
		{EXT3_IOC_GROUP_ADD, 7, caps({CAP_SYS_RESOURCE}), false, REG, 0, bad, -EFAULT},
		// trim: the administration capability
		{EXT3_IOC_TRIM, OWNER, caps({CAP_SYS_RESOURCE}), false, REG, 0, good, -EPERM},
		{EXT3_IOC_TRIM, 7, caps({CAP_SYS_ADMIN}), false, REG, 0, bad, -EFAULT},
		// unknown numbers, also near the known ones
		{0x40046609u, OWNER, caps({CAP_SYS_ADMIN}), true, REG, 0, good, -ENOTTY},
		{0x40086601u, OWNER, caps({CAP_SYS_ADMIN}), true, REG, 0, good, -ENOTTY},
		{0x12345678u, OWNER, caps({CAP_SYS_ADMIN}), true, REG, 0, good, -ENOTTY},
	};
	int i = 0;
	for (const auto &r : rows) {
		as(r.fsuid, r.c);
		sbi.s_mount_opt = EXT3_MOUNT_ORDERED_DATA | (r.reservation ? EXT3_MOUNT_RESERVATION : 0);
		inode->i_mode = (r.type == DIR ? S_IFDIR : S_IFREG) | 0644;
		// Cleared for each row, so that a nonzero value after the call can only come from that
		// row.
		ei->flags = 0;
		inode->i_flags = 0;
		*u = r.value;
		EXPECT_EQ(ioctl(r.cmd, r.arg), r.want) << "row " << i;
		EXPECT_EQ(mnt.mnt_writers, 0) << "row " << i;
		EXPECT_EQ(ei->flags, 0u) << "row " << i;
		// The set-generation rows ask for 1, so a zero here proves that the refused value was not
		// stored.
		EXPECT_EQ(inode->i_generation, 0u) << "row " << i;
		EXPECT_EQ(ei->alloc_info, nullptr) << "row " << i;
		i++;
	}
	// A read-only mount refuses set flags after the owner check.
	as(OWNER, {});
	// The caller owns the file and the flag asked for needs no capability, which leaves the
	// read-only mount as the reason for refusal. The bit can stay set, since SetUp zeroes sb.
	sb.s_flags |= MS_RDONLY;
	*u = EXT3_NODUMP_FL;
	EXPECT_EQ(ioctl(EXT3_IOC_SETFLAGS, good), -EROFS);
	EXPECT_EQ(mnt.mnt_writers, 0);
	host_user_unmap();
}

TEST_F(Ext3Aops, GetFlagsReportsOnlyVisibleBits)
{
	u32 *u = (u32 *)host_user_map(HOST_USER_PAGE);
	ei->flags = 0xFFFFFFFFu;
	// These five flags are kept in the VFS inode as well. With all of them set, nothing is taken
	// away from the visible bits.
	inode->i_flags = INODE_SYNC | INODE_APPEND_ONLY | INODE_IMMUTABLE | INODE_NOATIME | INODE_DIRSYNC;
	EXPECT_EQ(ioctl(EXT3_IOC_GETFLAGS, HOST_USER_BASE), 0);
	EXPECT_EQ(*u, EXT3_FL_USER_VISIBLE);
	// The VFS copy wins: bits it no longer has are not reported.
	inode->i_flags = 0;
	EXPECT_EQ(ioctl(EXT3_IOC_GETFLAGS, HOST_USER_BASE), 0);
	EXPECT_EQ(*u, EXT3_FL_USER_VISIBLE &
			      ~(EXT3_SYNC_FL | EXT3_APPEND_FL | EXT3_IMMUTABLE_FL | EXT3_NOATIME_FL | EXT3_DIRSYNC_FL));
	host_user_unmap();
}

TEST_F(Ext3Aops, WindowSizeIsCappedAndCreatesAllocationInfo)
{
	u32 *u = (u32 *)host_user_map(HOST_USER_PAGE);
	sbi.s_mount_opt = EXT3_MOUNT_ORDERED_DATA | EXT3_MOUNT_RESERVATION;
	// The size is cut to 16 bits before the cap of 1027 applies: 65536 + 9 becomes 9, while 70000
	// becomes 4464 and is then capped to 1027.
	struct row {
		u32 in, out;
	} rows[] = {{5, 5}, {70000, 1027}, {1027, 1027}, {1028, 1027}, {65536 + 9, 9}, {0, 0}};
	for (const auto &r : rows) {
		*u = r.in;
		EXPECT_EQ(ioctl(EXT3_IOC_SETRSVSZ, HOST_USER_BASE), 0) << r.in;
		ASSERT_NE(ei->alloc_info, nullptr);
		EXPECT_EQ(ei->alloc_info->rsv_window.rsv_goal_size, r.out) << r.in;
		*u = 0xDEAD;
		// The user word holds a marker at this point, so the size compared below must have been
		// written by this call.
		EXPECT_EQ(ioctl(EXT3_IOC_GETRSVSZ, HOST_USER_BASE), 0);
		EXPECT_EQ(*u, r.out);
		EXPECT_EQ(mnt.mnt_writers, 0);
	}
	host_user_unmap();
}

// An aborted journal: the data mode stays as it was.
TEST_F(Ext3Aops, JournalFlagSwitchOnAbortedJournal)
{
	// A zeroed journal with just the abort flag is enough, because the switch is refused on that
	// flag.
	auto *journal = (struct journal *)calloc(1, sizeof(struct journal));
	journal->j_flags = JBD_FLAG_ABORT;
	sbi.s_journal = journal;
	ext3_choose_page_ops(inode);
	EXPECT_EQ(ext3_change_inode_journal_flag(inode, 1), -EROFS);
	EXPECT_EQ(ei->flags & EXT3_JOURNAL_DATA_FL, 0u);
	// Still the ordered table chosen from the mount option in SetUp: the refusal changed neither
	// the flag nor the operations.
	EXPECT_EQ(inode->i_mapping->a_ops, &ext3_ordered_page_ops);
	free(journal);
}

// Inside a handle the write-back refuses before the sync mode is looked
// at; a reclaiming task is never made to wait.
TEST_F(Ext3Aops, InodeWritebackRefusals)
{
	struct journal_handle handle {};
	// A non-null journal_info is what marks the task as being inside a handle; this one was never
	// started on a journal.
	current->transient.journal_info = &handle;
	EXPECT_EQ(ext3_inode_writeback(inode, 0), -EIO);
	EXPECT_EQ(ext3_inode_writeback(inode, 1), -EIO);
	current->process_flags |= TASK_IN_RECLAIM;
	// The handle is still set, yet the result is 0 and not -EIO, so the reclaim test comes before
	// the handle test.
	EXPECT_EQ(ext3_inode_writeback(inode, 1), 0);
	current->process_flags &= ~TASK_IN_RECLAIM;
	// Cleared before handle goes out of scope, and so that the last call runs outside any handle,
	// where a write-back that need not wait succeeds.
	current->transient.journal_info = nullptr;
	EXPECT_EQ(ext3_inode_writeback(inode, 0), 0);
}

}
