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

struct Ext3DataMode : JbdTest {
	struct superblock esb;
	struct ext3_super_info sbi;
	struct ext3_inode *ei = nullptr;
	struct inode *file = nullptr;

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
		esb.s_op = sb.s_op;
		esb.s_maxbytes = sb.s_maxbytes;
		sbi.s_journal = j;
		// Handles start on it as on a loaded journal; the test commits.
		setup_timer(&j->j_commit_timer, commit_timer_fn, 0);
		j->j_flags |= JBD_FLAG_LOADED;
		j->j_max_buffers = 256;
		ei = (struct ext3_inode *)calloc(1, sizeof(*ei));
		file = &ei->vfs_inode;
		inode_init_once(file);
		file->i_sb = &esb;
		file->i_blkbits = 10;
		file->i_mode = S_IFREG | 0644;
		file->i_mapping = &file->i_data;
		file->i_data.host = file;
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
		free(ei);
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
// and leaves the size alone.
TEST_F(Ext3DataMode, FailedWritePastTheEndLeavesNoPage)
{
	for (u32 mode : {EXT3_MOUNT_ORDERED_DATA, EXT3_MOUNT_WRITEBACK_DATA, EXT3_MOUNT_JOURNAL_DATA}) {
		use_mode(mode);
		ei->block_map[4] = 0;
		EXPECT_EQ(write(4096 + 100, 200, 0x11), -ENOSPC) << mode;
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
