// The dirty inodes of a device: where marking puts them, which a pass
// selects (oldest first, grouped by super block, expired ones only), how a
// written inode is requeued, and the periodic pass of the flusher's loop.
#include <gtest/gtest.h>
#include "kheaders_prep.h"
#include <orvane/writeback.h>
#include <orvane/backing-dev.h>
#include <orvane/fs.h>
#include <orvane/mmzone.h>
#include <orvane/rwsem.h>
#include <orvane/jiffies.h>
#include <orvane/bitops.h>
#include <orvane/timer.h>
#include <vector>
#include <algorithm>

namespace {
struct InodeListTest;
InodeListTest *running;

struct InodeListTest : ::testing::Test {
	struct backing_dev_info bdi{};
	struct superblock sb[2];
	struct fs_type type{};
	struct sb_operations sops{};
	struct dentry *root = (struct dentry *)&type; // only tested for null
	struct inode inodes[6];
	struct hlist_head hash{};
	struct list_head supers;
	std::vector<u32> written;           // inode numbers, in write order
	struct inode *redirty_on_write = nullptr;
	u32 advance_on_write = 0;
	u32 saved_jiffies = 0;
	int saved_interval = 0, saved_expire = 0;

	static int record_write(struct inode *inode, int)
	{
		running->written.push_back(inode->i_ino);
		if (inode == running->redirty_on_write)
			__mark_inode_dirty(inode, IST_DIRTY_SYNC);
		jiffies = jiffies + running->advance_on_write;
		running->advance_on_write = 0;
		return 0;
	}

	void SetUp() override
	{
		running = this;
		saved_jiffies = jiffies;
		saved_interval = dirty_writeback_interval;
		saved_expire = dirty_expire_interval;
		jiffies = 100000;
		bdi.name = "lists";
		bdi_init(&bdi);
		set_bit(BDI_REGISTERED, &bdi.state);
		type.name = "listfs";
		sops.write_inode = record_write;
		INIT_LIST_HEAD(&supers);
		for (auto &s : sb) {
			memset((void *)&s, 0, sizeof(s));
			s.s_op = &sops;
			s.s_type = &type;
			s.s_bdi = &bdi;
			s.s_root = root;
			s.s_count = 1000;
			init_anon_rwsem(&s.s_umount);
			INIT_LIST_HEAD(&s.s_inodes);
			INIT_LIST_HEAD(&s.s_instances);
			list_add_tail(&s.s_list, &supers);
		}
		for (int i = 0; i < 6; i++) {
			struct inode *inode = &inodes[i];
			memset((void *)inode, 0, sizeof(*inode));
			inode_init_once(inode);
			inode->i_ino = (u32)i + 1;
			inode->i_sb = &sb[0];
			inode->i_mode = S_IFREG | 0644;
			inode->i_mapping = &inode->i_data;
			inode->i_data.host = inode;
			inode->i_data.a_ops = &empty_aops;
			inode->i_data.backing_dev_info = &bdi;
			atomic_set(&inode->i_count, 1);
			hlist_add_head(&inode->i_hash, &hash);
			spin_lock(&inode_lock);
			list_add(&inode->i_list, &inode_in_use);
			list_add(&inode->i_sb_list, &inode->i_sb->s_inodes);
			spin_unlock(&inode_lock);
		}
	}

	void TearDown() override
	{
		del_timer_sync(&bdi.wb.wakeup_timer);
		spin_lock(&inode_lock);
		for (auto &inode : inodes) {
			list_del_init(&inode.i_list);
			list_del_init(&inode.i_sb_list);
		}
		spin_unlock(&inode_lock);
		clear_bit(BDI_REGISTERED, &bdi.state);
		bdi_destroy(&bdi);
		jiffies = saved_jiffies;
		dirty_writeback_interval = saved_interval;
		dirty_expire_interval = saved_expire;
		running = nullptr;
	}

	void move_to_sb(struct inode *inode, int n)
	{
		spin_lock(&inode_lock);
		list_move(&inode->i_sb_list, &sb[n].s_inodes);
		spin_unlock(&inode_lock);
		inode->i_sb = &sb[n];
	}
	// Numbers of the inodes on a list, head first.
	static std::vector<u32> on(struct list_head *head)
	{
		std::vector<u32> v;
		struct inode *inode;
		spin_lock(&inode_lock);
		list_for_each_entry(inode, head, i_list)
			v.push_back(inode->i_ino);
		spin_unlock(&inode_lock);
		return v;
	}
	void dirty_at(struct inode *inode, u32 when, int flags = IST_DIRTY_SYNC)
	{
		jiffies = when;
		__mark_inode_dirty(inode, flags);
	}
	struct writeback_ctl background()
	{
		struct writeback_ctl wbc = {};
		wbc.sync_mode = WRITEBACK_SYNC_NONE;
		wbc.pages_to_write = 1024;
		wbc.flags = WBC_RANGE_CYCLIC;
		return wbc;
	}
};
} // namespace

TEST_F(InodeListTest, marking_puts_newly_dirty_inodes_at_the_head)
{
	dirty_at(&inodes[0], 100000);
	EXPECT_EQ(on(&bdi.wb.dirty_list), (std::vector<u32>{1}));
	EXPECT_EQ(inodes[0].dirtied_when, 100000u);
	// The first dirty inode of the device arms the flusher's wake-up.
	EXPECT_TRUE(timer_pending(&bdi.wb.wakeup_timer));
	EXPECT_EQ(bdi.wb.wakeup_timer.expiry, 100000u + (u32)dirty_writeback_interval * 10);

	dirty_at(&inodes[1], 100010);
	// More bits on a dirty inode keep its place and its time.
	dirty_at(&inodes[0], 100020, IST_DIRTY_PAGES);
	EXPECT_EQ(on(&bdi.wb.dirty_list), (std::vector<u32>{2, 1}));
	EXPECT_EQ(inodes[0].dirtied_when, 100000u);
	EXPECT_EQ(inodes[0].i_state, IST_DIRTY_SYNC | IST_DIRTY_PAGES);

	// An unhashed file is marked but not queued; a block device is queued
	// even unhashed; one being freed is not.
	hlist_del_init(&inodes[2].i_hash);
	hlist_del_init(&inodes[3].i_hash);
	inodes[3].i_mode = S_IFBLK | 0600;
	inodes[4].i_state = IST_FREEING;
	dirty_at(&inodes[2], 100030);
	dirty_at(&inodes[3], 100040);
	dirty_at(&inodes[4], 100050);
	EXPECT_EQ(inodes[2].i_state, IST_DIRTY_SYNC);
	EXPECT_EQ(on(&bdi.wb.dirty_list), (std::vector<u32>{4, 2, 1}));
	EXPECT_EQ(inodes[4].i_state, IST_FREEING | IST_DIRTY_SYNC);

	// Under writeback the writer requeues it: marking only sets the bits.
	inodes[5].i_state = IST_SYNC;
	dirty_at(&inodes[5], 100060);
	EXPECT_EQ(on(&bdi.wb.dirty_list), (std::vector<u32>{4, 2, 1}));
	inodes[5].i_state = 0;
	inodes[4].i_state = 0;
}

TEST_F(InodeListTest, a_pass_takes_expired_inodes_oldest_first_grouped_by_super_block)
{
	move_to_sb(&inodes[3], 1);
	move_to_sb(&inodes[1], 1);
	// Dirtied in the order 4, 1, 2, 3; 4 carries a time ahead of now,
	// which counts as long past.
	dirty_at(&inodes[3], 100000);
	inodes[3].dirtied_when = 250000;
	dirty_at(&inodes[0], 100100);
	dirty_at(&inodes[1], 100110);
	dirty_at(&inodes[2], 100120);
	jiffies = 200000;
	u32 older_than = 100115;
	struct writeback_ctl wbc = background();
	wbc.older_than = &older_than;
	bdi_writeback_inodes(&bdi.wb, &wbc);
	// 4 is the oldest, so its super block goes first, then the other's.
	EXPECT_EQ(written, (std::vector<u32>{4, 2, 1}));
	EXPECT_EQ(on(&bdi.wb.dirty_list), (std::vector<u32>{3}));
	EXPECT_TRUE(on(&bdi.wb.io_list).empty());
	// Written clean inodes with a reference return to the in-use list.
	EXPECT_EQ(inodes[0].i_state, 0u);
	EXPECT_EQ(inodes[0].i_list.prev, &inode_in_use);
}

TEST_F(InodeListTest, an_inode_dirtied_during_its_write_goes_back_with_a_fresh_time)
{
	dirty_at(&inodes[0], 100000);
	dirty_at(&inodes[1], 100500);
	jiffies = 101000;
	redirty_on_write = &inodes[0];
	u32 older_than = 100200;
	struct writeback_ctl wbc = background();
	wbc.older_than = &older_than;
	bdi_writeback_inodes(&bdi.wb, &wbc);
	EXPECT_EQ(written, (std::vector<u32>{1}));
	// Its own time was older than the head's: it takes now, keeping the
	// list ordered.
	EXPECT_EQ(on(&bdi.wb.dirty_list), (std::vector<u32>{1, 2}));
	EXPECT_EQ(inodes[0].dirtied_when, 101000u);
	EXPECT_EQ(inodes[0].i_state, IST_DIRTY_SYNC);
}

TEST_F(InodeListTest, inodes_dirtied_after_the_pass_began_wait_for_the_next)
{
	dirty_at(&inodes[0], 100000);
	dirty_at(&inodes[1], 100001);
	dirty_at(&inodes[2], 100002);
	inodes[2].dirtied_when = 100006;
	jiffies = 100005;
	// Time passes while the first inode is written.
	advance_on_write = 5;
	struct writeback_ctl wbc = background();
	bdi_writeback_inodes(&bdi.wb, &wbc);
	EXPECT_EQ(wbc.start_time, 100005u);
	EXPECT_EQ(written, (std::vector<u32>{1, 2}));
	EXPECT_EQ(on(&bdi.wb.io_list), (std::vector<u32>{3}));
}

TEST_F(InodeListTest, background_write_of_an_inode_under_writeback_requeues_it)
{
	dirty_at(&inodes[0], 100000);
	spin_lock(&inode_lock);
	inodes[0].i_state |= IST_SYNC;
	spin_unlock(&inode_lock);
	EXPECT_EQ(write_inode_now(&inodes[0], 0), 0);
	EXPECT_TRUE(written.empty());
	EXPECT_EQ(on(&bdi.wb.more_io_list), (std::vector<u32>{1}));
	spin_lock(&inode_lock);
	inodes[0].i_state &= ~IST_SYNC;
	spin_unlock(&inode_lock);
	// Once the other writer is done, an integrity write goes through.
	EXPECT_EQ(write_inode_now(&inodes[0], 1), 0);
	EXPECT_EQ(written, (std::vector<u32>{1}));
	EXPECT_TRUE(on(&bdi.wb.more_io_list).empty());
}

TEST_F(InodeListTest, periodic_pass_writes_only_expired_inodes_and_only_when_due)
{
	atomic_add(5, &vm_stat[NR_FILE_DIRTY]);
	dirty_writeback_interval = 500;
	dirty_expire_interval = 3000;
	dirty_at(&inodes[0], 100000);
	dirty_at(&inodes[1], 125000);
	jiffies = 131000;
	bdi.wb.last_old_flush = 131000 - 4999;
	bdi_process_work_items(&bdi.wb, 0);
	EXPECT_TRUE(written.empty()) << "not due yet";
	bdi.wb.last_old_flush = 131000 - 5000;
	bdi_process_work_items(&bdi.wb, 0);
	EXPECT_EQ(written, (std::vector<u32>{1}));
	EXPECT_EQ(bdi.wb.last_old_flush, 131000u);
	EXPECT_FALSE(bdi_flush_in_progress(&bdi));

	// With the interval at 0 there is no periodic pass at all.
	dirty_writeback_interval = 0;
	jiffies = 200000;
	bdi_process_work_items(&bdi.wb, 0);
	EXPECT_EQ(written, (std::vector<u32>{1}));
	atomic_sub(5, &vm_stat[NR_FILE_DIRTY]);
}

TEST_F(InodeListTest, syncing_a_super_block_writes_only_its_inodes)
{
	move_to_sb(&inodes[1], 1);
	dirty_at(&inodes[0], 100000);
	dirty_at(&inodes[1], 100001);
	dirty_at(&inodes[2], 100002);
	jiffies = 100003;
	// A device no flusher serves gets the work done by the caller.
	clear_bit(BDI_REGISTERED, &bdi.state);
	anon_down_read(&sb[0].s_umount);
	sync_inodes_sb(&sb[0]);
	anon_up_read(&sb[0].s_umount);
	set_bit(BDI_REGISTERED, &bdi.state);
	std::sort(written.begin(), written.end());
	EXPECT_EQ(written, (std::vector<u32>{1, 3}));
	EXPECT_EQ(on(&bdi.wb.dirty_list), (std::vector<u32>{2}));
}

TEST_F(InodeListTest, writeback_if_idle_stays_out_while_the_flusher_works)
{
	dirty_at(&inodes[0], 100000);
	jiffies = 100001;
	set_bit(BDI_WRITEBACK_RUNNING, &bdi.state);
	EXPECT_EQ(writeback_inodes_sb_if_idle(&sb[0]), 0);
	EXPECT_TRUE(written.empty());
	clear_bit(BDI_WRITEBACK_RUNNING, &bdi.state);
	// Idle, and no flusher serves the device: the caller does the work,
	// sized by the dirty pages and inodes in use.
	atomic_add(5, &vm_stat[NR_FILE_DIRTY]);
	clear_bit(BDI_REGISTERED, &bdi.state);
	EXPECT_EQ(writeback_inodes_sb_if_idle(&sb[0]), 1);
	set_bit(BDI_REGISTERED, &bdi.state);
	atomic_sub(5, &vm_stat[NR_FILE_DIRTY]);
	EXPECT_EQ(written, (std::vector<u32>{1}));
	EXPECT_FALSE(anon_rwsem_is_locked(&sb[0].s_umount));
}
