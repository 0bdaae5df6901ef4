// The data modes over a real journal on a device in memory: ordered data
// is written home by the commit and never logged, journalled data goes
// into the log and stays away from home until checkpoint, and a failed
// write past the end leaves no page behind.
#include "../jbd_commit/jbd_fixture.h"
#include "../../fs/ext3/ext3.h"
#include <orvane/highmem.h>
#include <orvane/byteorder.h>
#include <orvane/timer.h>

namespace {

void commit_timer_fn(unsigned long) {}

// The volume's records sit after the log: one group of 1024-byte blocks
// from block 1, its super and descriptor records in blocks 1024 and 1025,
// bitmaps in 1026 and 1027, the inode table from 1028. No block is free:
// every allocation the tests ask for must fail.
constexpr u64 SB_REC = 1024, GD_REC = 1025, BITMAP = 1026, IBITMAP = 1027, ITABLE = 1028;
constexpr u32 IPG = 64, FILE_INO = 12;

struct Ext3DataMode : JbdTest {
	struct superblock esb;
	struct ext3_super_info sbi;
	struct buffer_head *gd_bh = nullptr;
	struct ext3_inode *ei = nullptr;
	struct inode *file = nullptr;

	// The mount record as the mount fills it from these records.
	void fill_mount_record()
	{
		struct buffer_head *bh = __getblk(&bdev, SB_REC, 1024);
		memset(bh->b_data, 0, 1024);
		set_buffer_uptodate(bh);
		auto *es = (struct ext3_disk_super *)bh->b_data;
		es->s_inodes_count = cpu_to_le32(IPG);
		es->s_blocks_count = cpu_to_le32((u32)(disk.size() / 1024));
		es->s_first_data_block = cpu_to_le32(1);
		es->s_blocks_per_group = es->s_frags_per_group = cpu_to_le32(8192);
		es->s_inodes_per_group = cpu_to_le32(IPG);
		es->s_magic = cpu_to_le16(EXT3_SUPER_MAGIC);
		es->s_rev_level = cpu_to_le32(1);
		es->s_first_ino = cpu_to_le32(11);
		es->s_inode_size = cpu_to_le16(128);
		es->s_feature_compat = cpu_to_le32(EXT3_FEATURE_COMPAT_HAS_JOURNAL);
		gd_bh = __getblk(&bdev, GD_REC, 1024);
		memset(gd_bh->b_data, 0, 1024);
		set_buffer_uptodate(gd_bh);
		auto *gd = (struct ext3_disk_group_desc *)gd_bh->b_data;
		gd->bg_block_bitmap = cpu_to_le32(BITMAP);
		gd->bg_inode_bitmap = cpu_to_le32(IBITMAP);
		gd->bg_inode_table = cpu_to_le32(ITABLE);
		memset(&disk[BITMAP * 1024], 0xff, 1024);

		sbi.s_sbh = bh;
		sbi.s_es = es;
		sbi.s_group_desc = &gd_bh;
		sbi.s_gdb_count = 1;
		sbi.s_groups_count = 1;
		sbi.s_blocks_per_group = sbi.s_frags_per_group = 8192;
		sbi.s_inodes_per_group = IPG;
		sbi.s_inode_size = 128;
		sbi.s_inodes_per_block = 8;
		sbi.s_itb_per_group = IPG / 8;
		sbi.s_first_ino = 11;
		sbi.s_frag_size = 1024;
		sbi.s_frags_per_block = 1;
		sbi.s_desc_per_block = 1024 / sizeof(struct ext3_disk_group_desc);
		sbi.s_desc_per_block_bits = 5;
		sbi.s_addr_per_block_bits = 8;
		sbi.s_hash_unsigned = 3;
		sbi.s_blockgroup_lock = (struct blockgroup_lock *)kzalloc(sizeof(struct blockgroup_lock), GFP_KERNEL);
		bgl_lock_init(sbi.s_blockgroup_lock);
		spin_lock_init(&sbi.s_next_gen_lock);
		spin_lock_init(&sbi.s_rsv_window_lock);
		sbi.s_rsv_window_root.rb_node = nullptr;
		sbi.s_rsv_window_head.rsv_start = EXT3_RESERVE_WINDOW_NOT_ALLOCATED;
		sbi.s_rsv_window_head.rsv_end = EXT3_RESERVE_WINDOW_NOT_ALLOCATED;
		ext3_rsv_window_add(&esb, &sbi.s_rsv_window_head);
		INIT_LIST_HEAD(&sbi.s_orphan);
		mutex_init(&sbi.s_orphan_lock, "&sbi->s_orphan_lock");
		sbi.s_journal = j;
	}

	void SetUp() override
	{
		JbdTest::SetUp();
		memset(&esb, 0, sizeof(esb));
		memset(&sbi, 0, sizeof(sbi));
		esb.s_fs_info = &sbi;
		esb.s_blocksize = 1024;
		esb.s_blocksize_bits = 10;
		esb.s_bdev = &bdev;
		esb.s_bdi = &bdi;
		esb.s_op = &ext3_super_ops;
		esb.s_maxbytes = sb.s_maxbytes;
		fill_mount_record();
		// Handles start on it as on a loaded journal; the test commits.
		setup_timer(&j->j_commit_timer, commit_timer_fn, 0);
		j->j_flags |= JBD_FLAG_LOADED;
		j->j_max_buffers = 256;
		ei = (struct ext3_inode *)calloc(1, sizeof(*ei));
		init_anon_rwsem(&ei->xattr_sem);
		INIT_LIST_HEAD(&ei->orphan_link);
		mutex_init(&ei->truncate_mutex, "&ei->truncate_mutex");
		file = &ei->vfs_inode;
		inode_init_once(file);
		inode_init_always(&esb, file);
		file->i_ino = FILE_INO;
		file->i_mode = S_IFREG | 0644;
		file->i_data.backing_dev_info = &bdi;
		mapping_set_gfp_mask(&file->i_data, GFP_KERNEL);
		// One page of data in four blocks the map already holds.
		for (unsigned i = 0; i < 4; i++)
			ei->block_map[i] = cpu_to_le32((u32)FS_BLOCK + i);
		file->i_size = ei->disk_size = 4096;
	}
	void TearDown() override
	{
		if (j->j_running)
			journal_commit_running(j);
		drain_checkpoints();
		del_timer_sync(&j->j_commit_timer);
		truncate_inode_pages(file->i_mapping, 0);
		esb.s_op->clear_inode(file);
		free(ei);
		brelse(gd_bh);
		brelse(sbi.s_sbh);
		kfree(sbi.s_blockgroup_lock);
		JbdTest::TearDown();
	}
	void use_mode(u32 mode)
	{
		sbi.s_mount_opt = mode;
		ext3_choose_page_ops(file);
	}
	// One buffered write of len bytes of v at pos, as the generic writer does it.
	int write(loff_t pos, unsigned len, unsigned char v)
	{
		const struct address_space_ops *a = file->i_mapping->a_ops;
		struct page *page = nullptr;
		void *fsdata = nullptr;
		int err = a->write_begin(nullptr, file->i_mapping, pos, len, 0, &page, &fsdata);
		if (err)
			return err;
		char *p = (char *)kmap(page);
		memset(p + (pos & 4095), v, len);
		kunmap(page);
		return a->write_end(nullptr, file->i_mapping, pos, len, len, page, fsdata);
	}
	static bool on_list(struct journal_head *list, u64 block)
	{
		struct journal_head *jh = list;
		if (!jh)
			return false;
		do {
			if (jh2bh(jh)->b_blocknr == block)
				return true;
			jh = jh->b_list_next;
		} while (jh != list);
		return false;
	}
	bool logged(const std::vector<LogRecord> &log, u32 block, unsigned char v)
	{
		for (const auto &r : log)
			for (const auto &t : r.tags)
				if (t.block == block && t.data[0] == v)
					return true;
		return false;
	}
};

TEST_F(Ext3DataMode, OrderedDataReachesHomeWithTheCommitAndIsNotLogged)
{
	use_mode(EXT3_MOUNT_ORDERED_DATA);
	ASSERT_EQ(write(1024, 1024, 0x5a), 1024);
	struct transaction *t = j->j_running;
	ASSERT_NE(t, nullptr);
	EXPECT_TRUE(on_list(t->t_sync_data, FS_BLOCK + 1));
	EXPECT_FALSE(on_list(t->t_metadata, FS_BLOCK + 1));
	EXPECT_EQ(block(FS_BLOCK + 1)[0], 0);
	const unsigned head = j->j_head;
	const tid seq = t->t_tid;
	journal_commit_running(j);
	EXPECT_EQ(block(FS_BLOCK + 1)[0], 0x5a);
	EXPECT_EQ(block(FS_BLOCK + 1)[1023], 0x5a);
	EXPECT_FALSE(logged(read_log(head, seq), FS_BLOCK + 1, 0x5a));
	EXPECT_EQ(ei->state & EXT3_STATE_JDATA, 0u);
}

TEST_F(Ext3DataMode, WritebackDataIsNotFiledOnTheTransaction)
{
	use_mode(EXT3_MOUNT_WRITEBACK_DATA);
	ASSERT_EQ(write(0, 1024, 0x77), 1024);
	struct transaction *t = j->j_running;
	ASSERT_NE(t, nullptr);
	EXPECT_FALSE(on_list(t->t_sync_data, FS_BLOCK));
	EXPECT_FALSE(on_list(t->t_metadata, FS_BLOCK));
}

// Both the mount option and the inode flag send the data through the log.
TEST_F(Ext3DataMode, JournalledDataGoesIntoTheLog)
{
	for (int by_flag = 0; by_flag < 2; by_flag++) {
		ei->flags = by_flag ? EXT3_JOURNAL_DATA_FL : 0;
		use_mode(by_flag ? EXT3_MOUNT_ORDERED_DATA : EXT3_MOUNT_JOURNAL_DATA);
		ASSERT_EQ(file->i_mapping->a_ops, &ext3_journalled_page_ops);
		const unsigned char v = (unsigned char)(0xa0 + by_flag);
		const u64 b = FS_BLOCK + 2 + by_flag;
		ASSERT_EQ(write((loff_t)(b - FS_BLOCK) * 1024, 1024, v), 1024);
		struct transaction *t = j->j_running;
		ASSERT_NE(t, nullptr);
		EXPECT_TRUE(on_list(t->t_metadata, b)) << by_flag;
		EXPECT_NE(ei->state & EXT3_STATE_JDATA, 0u);
		const unsigned head = j->j_head;
		const tid seq = t->t_tid;
		journal_commit_running(j);
		EXPECT_TRUE(logged(read_log(head, seq), (u32)b, v)) << by_flag;
		// Home only through the checkpoint.
		EXPECT_EQ(block(b)[0], 0) << by_flag;
		drain_checkpoints();
		EXPECT_EQ(block(b)[0], v) << by_flag;
	}
}

// A write past the end that cannot get its block drops the page it made
// and leaves the size alone. The writer sleeps on the commits it forces
// before it gives up; the test body runs them.
TEST_F(Ext3DataMode, FailedWritePastTheEndLeavesNoPage)
{
	for (u32 mode : {EXT3_MOUNT_ORDERED_DATA, EXT3_MOUNT_WRITEBACK_DATA, EXT3_MOUNT_JOURNAL_DATA}) {
		use_mode(mode);
		ei->block_map[4] = 0;
		int err = 0;
		in_task([&] { err = write(4096 + 100, 200, 0x11); });
		EXPECT_EQ(err, -ENOSPC) << mode;
		EXPECT_EQ(file->i_size, 4096) << mode;
		EXPECT_EQ(ei->disk_size, 4096) << mode;
		struct page *page = find_get_page(file->i_mapping, 1);
		EXPECT_EQ(page, nullptr) << mode;
		if (page)
			page_cache_release(page);
		EXPECT_EQ(journal_current_handle(), nullptr) << mode;
	}
}

// A page stored to through a mapping carries no write of its own: the
// write-out journals the whole page. Re-entered from inside a handle it
// only stays dirty.
TEST_F(Ext3DataMode, MappedStoresAreJournalledAsAWholePage)
{
	use_mode(EXT3_MOUNT_JOURNAL_DATA);
	struct page *page = grab_cache_page_write_begin(file->i_mapping, 0, 0);
	ASSERT_NE(page, nullptr);
	char *p = (char *)kmap(page);
	memset(p, 0x3c, 4096);
	kunmap(page);
	SetPageUptodate(page);
	ASSERT_EQ(file->i_mapping->a_ops->set_page_dirty, ext3_journalled_page_ops.set_page_dirty);
	file->i_mapping->a_ops->set_page_dirty(page);
	EXPECT_TRUE(PageDirty(page));

	struct writeback_ctl wbc {};
	wbc.sync_mode = WB_SYNC_NONE;
	struct journal_handle other {};
	get_current()->transient.journal_info = &other;
	ASSERT_TRUE(clear_page_dirty_for_io(page));
	EXPECT_EQ(file->i_mapping->a_ops->writepage(page, &wbc), 0);
	get_current()->transient.journal_info = nullptr;
	EXPECT_FALSE(PageLocked(page));
	EXPECT_TRUE(PageDirty(page));
	EXPECT_EQ(wbc.pages_skipped, 1);
	EXPECT_FALSE(page_has_buffers(page));

	lock_page(page);
	ASSERT_TRUE(clear_page_dirty_for_io(page));
	EXPECT_EQ(file->i_mapping->a_ops->writepage(page, &wbc), 0);
	EXPECT_FALSE(PageLocked(page));
	struct transaction *t = j->j_running;
	ASSERT_NE(t, nullptr);
	for (unsigned i = 0; i < 4; i++)
		EXPECT_TRUE(on_list(t->t_metadata, FS_BLOCK + i)) << i;
	EXPECT_NE(ei->state & EXT3_STATE_JDATA, 0u);
	const unsigned head = j->j_head;
	const tid seq = t->t_tid;
	journal_commit_running(j);
	auto log = read_log(head, seq);
	for (unsigned i = 0; i < 4; i++)
		EXPECT_TRUE(logged(log, (u32)(FS_BLOCK + i), 0x3c)) << i;
	page_cache_release(page);
}

}
