// Space reservation with its reserves, node obsoleting with the refiling
// of blocks and the mark on the flash, and the erase path back to the free
// list, over a bit-writeable NOR flash in memory.
#include <gtest/gtest.h>
#include <orvane/crc32.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/jiffies.h>
#include "space_env.h"
#include "fake_printk.h"
#include "fake_services.h"

namespace {

constexpr u32 SECTOR = 0x4000;

struct jffs2_unknown_node header_at(struct space_fs *fs, u32 ofs)
{
	struct jffs2_unknown_node n;
	memcpy(&n, medium(fs) + ofs, sizeof(n));
	return n;
}

bool header_crc_ok(const struct jffs2_unknown_node &n)
{
	struct jffs2_unknown_node h = n;
	h.nodetype |= JFFS2_NODE_ACCURATE;
	return crc32_le(0, (const unsigned char *)&h, 8) == n.hdr_crc;
}

struct Space : ::testing::Test {
	struct space_fs fs;
	struct jffs2_super_info *c = &fs.c;
	void SetUp() override { space_init(&fs, FLASH_NOR_BITWISE, 8, SECTOR); }
};

} // namespace

TEST_F(Space, ReserveLevelsForWritesAndDeletions)
{
	// Two free blocks, one below the write reserve, and no dirt to collect.
	for (u32 i = 0; i < 6; i++)
		fill_block(&fs, i);
	u32 len;
	EXPECT_EQ(jffs2_reserve_space(c, 100, &len, ALLOC_NORMAL), -ENOSPC);
	EXPECT_EQ(gc_pass_calls, 0);
	EXPECT_FALSE(mutex_is_locked(&c->alloc_sem));

	// A deletion may go down to its own reserve.
	ASSERT_EQ(jffs2_reserve_space(c, 100, &len, ALLOC_DELETION), 0);
	EXPECT_TRUE(mutex_is_locked(&c->alloc_sem));
	EXPECT_EQ(len, SECTOR - 12);
	jffs2_release_reservation(c);
	EXPECT_FALSE(mutex_is_locked(&c->alloc_sem));

	// Below the deletion reserve a deletion fails as well.
	fill_block(&fs, 7);
	EXPECT_EQ(jffs2_reserve_space(c, 100, &len, ALLOC_DELETION), -ENOSPC);

	// The collector's own reservation checks no reserve.
	mutex_lock(&c->alloc_sem);
	EXPECT_EQ(jffs2_reserve_space_gc(c, 101, &len), 0);
	mutex_unlock(&c->alloc_sem);
}

TEST_F(Space, ShortOfBlocksTheCollectorRunsAndItsErasesCount)
{
	// Dirty blocks worth collecting: the pass "collects" one into the
	// erase-pending list and asks for the erase with -EAGAIN.
	for (u32 i = 0; i < 6; i++)
		fill_block(&fs, i, SECTOR / 2);
	gc_pass_hook = [&](struct jffs2_super_info *c) {
		struct jffs2_eraseblock *jeb = &c->blocks[gc_pass_calls - 1];
		spin_lock(&c->erase_completion_lock);
		// Its valid data went elsewhere: all of it is dirt now.
		c->used_size -= jeb->used_size;
		c->dirty_size += jeb->used_size;
		jeb->dirty_size += jeb->used_size;
		jeb->used_size = 0;
		list_move_tail(&jeb->list, &c->erase_pending_list);
		c->nr_erasing_blocks++;
		spin_unlock(&c->erase_completion_lock);
		return -EAGAIN;
	};
	u32 len;
	ASSERT_EQ(jffs2_reserve_space(c, 100, &len, ALLOC_NORMAL), 0);
	jffs2_release_reservation(c);
	EXPECT_EQ(gc_pass_calls, 1);
	EXPECT_EQ(c->nr_free_blocks, 2u) << "the erased block joined the free list and one became the next block";
	EXPECT_EQ(c->blocks[0].free_size, SECTOR - 12);

	// Still short of blocks: a pass that fails ends the request with its error.
	gc_pass_hook = nullptr;
	gc_pass_ret = -EIO;
	EXPECT_EQ(jffs2_reserve_space(c, 100, &len, ALLOC_NORMAL), -EIO);
	EXPECT_FALSE(mutex_is_locked(&c->alloc_sem));
}

TEST_F(Space, FirstWriteObsoletesTheCleanMarkerAndFullBlocksAreFiled)
{
	struct jffs2_inode_cache *ic = space_inode(&fs, 5);
	struct jffs2_node_ref *a = space_write_node(&fs, 1000, ic);
	ASSERT_NE(a, nullptr);
	struct jffs2_eraseblock *jeb = c->nextblock;
	EXPECT_EQ(jeb->used_size, 1000u) << "the clean marker no longer counts as used";
	EXPECT_EQ(jeb->wasted_size, 12u);
	struct jffs2_unknown_node m = header_at(&fs, jeb->offset);
	EXPECT_EQ(m.nodetype, JFFS2_NODETYPE_CLEANMARKER & ~JFFS2_NODE_ACCURATE);
	EXPECT_TRUE(header_crc_ok(m));
	EXPECT_EQ(ref_offset(a), jeb->offset + 12);

	// A node that does not fit the rest wastes it: the block is filed
	// (clean, as the waste is small) and the node starts a fresh block.
	ASSERT_NE(space_write_node(&fs, jeb->free_size - 100, ic), nullptr);
	ASSERT_EQ(jeb->free_size, 100u);
	struct jffs2_node_ref *b = space_write_node(&fs, 104, ic);
	ASSERT_NE(b, nullptr);
	EXPECT_NE(c->nextblock, jeb);
	EXPECT_TRUE(on_list(&c->clean_list, jeb));
	EXPECT_EQ(jeb->free_size, 0u);
	EXPECT_EQ(jeb->wasted_size, 112u);
	EXPECT_EQ(ref_offset(b), c->nextblock->offset + 12);

	// A node that fills the block exactly files it at once.
	struct jffs2_eraseblock *jeb2 = c->nextblock;
	ASSERT_NE(space_write_node(&fs, jeb2->free_size, ic), nullptr);
	EXPECT_EQ(c->nextblock, nullptr);
	EXPECT_TRUE(on_list(&c->clean_list, jeb2));
}

TEST_F(Space, RecordingANodeOutOfPlaceIsRefused)
{
	u32 len;
	ASSERT_EQ(jffs2_reserve_space(c, 64, &len, ALLOC_NORMAL), 0);
	u32 ofs = jffs2_write_pos(c, c->nextblock);
	fake_printk_clear();
	struct jffs2_node_ref *r = jffs2_record_written_node(c, (ofs + 8) | REF_NORMAL, 64, nullptr);
	EXPECT_EQ(PTR_ERR(r), -EINVAL);
	char want[128];
	snprintf(want, sizeof(want), "argh. node added in wrong place at 0x%08x(3)nextblock 0x%08x, expected at %08x",
		 ofs + 8, c->nextblock->offset, ofs);
	EXPECT_NE(strstr(fake_printk_log, want), nullptr) << fake_printk_log;
	jffs2_release_reservation(c);
}

TEST_F(Space, ObsoletingRefilesBlocksAndMarksTheFlash)
{
	// Nodes of two inodes in one block, then a new block for writing.
	struct jffs2_inode_cache *ic = space_inode(&fs, 7, 0);
	struct jffs2_inode_cache *other = space_inode(&fs, 8);
	std::vector<struct jffs2_node_ref *> refs;
	for (int i = 0; i < 16; i++)
		refs.push_back(space_write_node(&fs, 1020, i < 15 ? ic : other));
	struct jffs2_eraseblock *jeb = c->blocks[0].used_size ? &c->blocks[0] : nullptr;
	ASSERT_NE(jeb, nullptr);
	ASSERT_EQ(jffs2_block_of(c, ref_offset(refs[15])), jeb);
	// Close the block: the next write goes elsewhere.
	ASSERT_NE(space_write_node(&fs, jeb->free_size + 4, other), nullptr);
	ASSERT_TRUE(on_list(&c->clean_list, jeb));

	jiffies = 5;
	struct {
		int node;
		struct list_head *want_list;
	} steps[] = {
		{0, &c->dirty_list},      // 1020 bytes of dirt is worth collecting
		{1, &c->dirty_list},
		{2, &c->dirty_list},
		{3, &c->dirty_list},
		{4, &c->dirty_list},
		{5, &c->dirty_list},
		{6, &c->dirty_list},
		{7, &c->very_dirty_list}, // half the block is dirt
	};
	for (auto &st : steps) {
		SCOPED_TRACE(st.node);
		jffs2_mark_node_obsolete(c, refs[st.node]);
		EXPECT_TRUE(ref_obsolete(refs[st.node]));
		EXPECT_TRUE(on_list(st.want_list, jeb));
		struct jffs2_unknown_node n = header_at(&fs, ref_offset(refs[st.node]));
		EXPECT_EQ(n.nodetype, JFFS2_NODETYPE_INODE & ~JFFS2_NODE_ACCURATE);
		EXPECT_TRUE(header_crc_ok(n));
	}
	EXPECT_EQ(jeb->wasted_size, 0u) << "the marker's waste became dirt with the rest";

	// The obsoleted nodes left their inode's chain; the inode goes when
	// its last node does (its link count is 0).
	for (int i = 8; i < 14; i++)
		jffs2_mark_node_obsolete(c, refs[i]);
	EXPECT_EQ(ic->nodes, refs[14]);
	EXPECT_EQ(refs[14]->next_in_ino, ic_chain_end(ic));
	jffs2_mark_node_obsolete(c, refs[14]);
	EXPECT_EQ(jffs2_inocache_find(c, 7), nullptr);
	EXPECT_EQ(jffs2_inocache_find(c, 8), other);

	// The block's last valid node: erase at once (tick low bits not zero).
	u32 pending = c->nr_erasing_blocks;
	jffs2_mark_node_obsolete(c, refs[15]);
	EXPECT_TRUE(on_list(&c->erase_pending_list, jeb));
	EXPECT_EQ(c->nr_erasing_blocks, pending + 1);
	EXPECT_EQ(fs.sb->s_dirt, 1);

	// Already obsolete and null references are ignored.
	jffs2_mark_node_obsolete(c, refs[15]);
	fake_printk_clear();
	jffs2_mark_node_obsolete(c, nullptr);
	EXPECT_NE(strstr(fake_printk_log, "EEEEEK. jffs2_mark_node_obsolete called with NULL node"), nullptr);
}

TEST_F(Space, OneEmptiedBlockIn128WaitsOnTheErasableList)
{
	struct jffs2_inode_cache *ic = space_inode(&fs, 3);
	struct jffs2_node_ref *a = space_write_node(&fs, 2000, ic);
	struct jffs2_eraseblock *jeb = c->nextblock;
	ASSERT_NE(space_write_node(&fs, jeb->free_size + 4, ic), nullptr);
	jiffies = 256;
	jffs2_mark_node_obsolete(c, a);
	EXPECT_TRUE(on_list(&c->erasable_list, jeb));
	EXPECT_EQ(c->nr_erasing_blocks, 0u);
}

TEST_F(Space, ReadOnlyMountWritesNothing)
{
	struct jffs2_inode_cache *ic = space_inode(&fs, 3);
	struct jffs2_node_ref *a = space_write_node(&fs, 300, ic);
	ASSERT_NE(a, nullptr);
	c->flags |= JFFS2_SB_FLAG_RO;
	size_t writes = fs.flash.writes.size();
	jffs2_mark_node_obsolete(c, a);
	EXPECT_TRUE(ref_obsolete(a));
	EXPECT_EQ(fs.flash.writes.size(), writes);
	EXPECT_EQ(header_at(&fs, ref_offset(a)).nodetype, JFFS2_NODETYPE_INODE);
}

TEST_F(Space, ObsoletingChecksTheLengthOnFlash)
{
	struct jffs2_inode_cache *ic = space_inode(&fs, 3);
	struct jffs2_node_ref *a = space_write_node(&fs, 300, ic);
	ASSERT_NE(a, nullptr);
	// Spoil the node's length on the flash (bits can only be cleared).
	fs.flash.data[ref_offset(a) + 4] &= 0x0F;
	size_t writes = fs.flash.writes.size();
	fake_printk_clear();
	jffs2_mark_node_obsolete(c, a);
	EXPECT_NE(strstr(fake_printk_log, "Node totlen on flash (0x0000010c) != totlen from node ref (0x0000012c)"),
		  nullptr)
		<< fake_printk_log;
	EXPECT_EQ(fs.flash.writes.size(), writes);
}

namespace {

// A block with nothing valid left, queued for erase as obsoleting does.
struct jffs2_eraseblock *pending_block(struct space_fs *fs, u32 i)
{
	fill_block(fs, i, 200);
	struct jffs2_super_info *c = &fs->c;
	struct jffs2_eraseblock *jeb = &c->blocks[i];
	jiffies = 1;
	jffs2_mark_node_obsolete(c, jeb->first_node);
	jffs2_mark_node_obsolete(c, ref_next(jeb->first_node));
	EXPECT_TRUE(on_list(&c->erase_pending_list, jeb));
	memset(medium(fs) + jeb->offset + 100, 0x12, 64); // something to erase
	return jeb;
}

} // namespace

TEST(SpaceRamMtd, ErasedBlocksAreVerifiedMarkedAndFreed)
{
	struct space_fs fs;
	space_init(&fs, FLASH_RAM_MTD, 8, SECTOR);
	struct jffs2_super_info *c = &fs.c;
	struct jffs2_eraseblock *jeb = pending_block(&fs, 2);
	u32 free_before = c->nr_free_blocks;
	jffs2_erase_pending(c, 0);
	EXPECT_EQ(fs.ram->nr_erased_blocks, 1u);
	EXPECT_TRUE(on_list(&c->free_list, jeb));
	EXPECT_EQ(c->nr_free_blocks, free_before + 1);
	EXPECT_EQ(c->nr_erasing_blocks, 0u);
	EXPECT_EQ(c->erasing_size, 0u);
	EXPECT_EQ(jeb->free_size, SECTOR - 12);
	EXPECT_EQ(jeb->used_size, 12u);
	ASSERT_NE(jeb->first_node, nullptr);
	EXPECT_EQ(jeb->first_node->flash_offset, jeb->offset | REF_NORMAL);
	struct jffs2_unknown_node m = header_at(&fs, jeb->offset);
	EXPECT_EQ(m.magic, JFFS2_MAGIC_BITMASK);
	EXPECT_EQ(m.nodetype, JFFS2_NODETYPE_CLEANMARKER);
	EXPECT_EQ(m.totlen, 12u);
	EXPECT_TRUE(header_crc_ok(m));
	for (u32 i = 12; i < SECTOR; i++)
		ASSERT_EQ(fs.ram->data[jeb->offset + i], 0xFF) << i;
	EXPECT_EQ(fs.sb->s_dirt, 1);
}

TEST(SpaceRamMtd, FailedErasesMakeTheBlockBad)
{
	struct {
		const char *what;
		int err;
		bool async;
		const char *msg;
	} cases[] = {
		{"fails at once", -EIO, false, "Erase at 0x00008000 failed immediately: errno -5"},
		{"locked", -EROFS, false, "Erase at 0x00008000 failed immediately: -EROFS. Is the sector locked?"},
		{"finishes failed", -EIO, true,
		 "Erase at 0x00008000 finished, but state != MTD_ERASE_DONE. State is 0x10 instead."},
	};
	for (auto &tc : cases) {
		SCOPED_TRACE(tc.what);
		struct space_fs fs;
		space_init(&fs, FLASH_RAM_MTD, 8, SECTOR);
		struct jffs2_eraseblock *jeb = pending_block(&fs, 2);
		fs.ram->erase_fault.at = jeb->offset;
		fs.ram->erase_fault.err = tc.err;
		fs.ram->erase_fail_async = tc.async;
		fake_printk_clear();
		jffs2_erase_pending(&fs.c, 0);
		EXPECT_TRUE(on_list(&fs.c.bad_list, jeb));
		EXPECT_EQ(fs.c.bad_size, SECTOR);
		EXPECT_EQ(fs.c.nr_erasing_blocks, 0u);
		EXPECT_EQ(fs.c.erasing_size, 0u);
		EXPECT_NE(strstr(fake_printk_log, tc.msg), nullptr) << fake_printk_log;
	}
}

TEST_F(Space, BlocksThatDoNotReadBackErasedAreBad)
{
	// Checked through point where the device offers it, else by reading.
	struct {
		const char *what;
		bool pointable;
		long stray;
		const char *msg;
	} cases[] = {
		{"read back", false, 0x8000 + 0x1230, "Newly-erased block contained word 0x0 at offset 0x00009230"},
		{"pointed", true, 0x8000 + 0x44, "Newly-erased block contained word 0x0 at offset 0x00008044"},
	};
	for (auto &tc : cases) {
		SCOPED_TRACE(tc.what);
		struct space_fs f2;
		space_init(&f2, FLASH_NOR_BITWISE, 8, SECTOR);
		struct jffs2_eraseblock *jeb = pending_block(&f2, 2);
		f2.flash.stray_word_at = tc.stray;
		f2.flash.pointable = tc.pointable;
		fake_printk_clear();
		jffs2_erase_pending(&f2.c, 0);
		EXPECT_TRUE(on_list(&f2.c.bad_list, jeb));
		EXPECT_EQ(f2.c.bad_size, SECTOR);
		EXPECT_EQ(f2.c.nr_erasing_blocks, 0u);
		EXPECT_EQ(f2.flash.points, tc.pointable ? 1 : 0);
		EXPECT_NE(strstr(fake_printk_log, tc.msg), nullptr) << fake_printk_log;
	}
	// A clean block passes the pointed check.
	struct jffs2_eraseblock *jeb = pending_block(&fs, 3);
	fs.flash.pointable = true;
	jffs2_erase_pending(c, 0);
	EXPECT_TRUE(on_list(&c->free_list, jeb));
	EXPECT_EQ(fs.flash.points, 1);
}

TEST_F(Space, AnEraseTheDeviceCannotTakeNowWaits)
{
	struct jffs2_eraseblock *jeb = pending_block(&fs, 2);
	fs.flash.erase_ret = -EAGAIN;
	jffs2_erase_pending(c, 1);
	EXPECT_TRUE(on_list(&c->erase_pending_list, jeb));
	EXPECT_EQ(jeb->dirty_size, SECTOR);
	EXPECT_EQ(c->erasing_size, 0u);
	EXPECT_EQ(c->nr_erasing_blocks, 1u);
	EXPECT_EQ(jeb->first_node, nullptr) << "its references went when the erase started";
}

TEST(SpaceNand, EraseFailureIsRetriedOnceThenMarkedBad)
{
	struct space_fs fs;
	space_init(&fs, FLASH_NAND, 8, 0x4000, 512);
	struct jffs2_super_info *c = &fs.c;
	EXPECT_EQ(c->cleanmarker_size, 0u);
	struct jffs2_eraseblock *jeb = pending_block(&fs, 2);
	fs.flash.erase_state_failed = true;
	jffs2_erase_pending(c, 1);
	EXPECT_TRUE(on_list(&c->erase_pending_list, jeb)) << "one more try first";
	EXPECT_EQ(fs.flash.mark_bad_calls, 0);
	fake_printk_clear();
	jffs2_erase_pending(c, 1);
	EXPECT_TRUE(on_list(&c->bad_list, jeb));
	EXPECT_EQ(fs.flash.mark_bad_calls, 1);
	EXPECT_NE(strstr(fake_printk_log, "JFFS2: marking eraseblock at 00008000"), nullptr) << fake_printk_log;

	// A good erase on NAND writes the clean marker out of band.
	struct jffs2_eraseblock *j3 = pending_block(&fs, 3);
	fs.flash.erase_state_failed = false;
	jffs2_erase_pending(c, 0);
	EXPECT_TRUE(on_list(&c->free_list, j3));
	EXPECT_EQ(j3->free_size, 0x4000u);
	EXPECT_EQ(jffs2_oob_has_marker(c, j3), 0);
	EXPECT_EQ(jffs2_oob_is_empty(c, j3, 1), 0);
	EXPECT_EQ(jffs2_oob_is_empty(c, j3, 0), 1);
	EXPECT_EQ(jffs2_oob_has_marker(c, &c->blocks[4]), 1);
}

TEST(SpaceRamMtd, NoMemoryForTheCleanMarkerPutsTheBlockBackForLater)
{
	struct space_fs fs;
	space_init(&fs, FLASH_RAM_MTD, 8, SECTOR);
	struct jffs2_super_info *c = &fs.c;
	struct jffs2_eraseblock *jeb = pending_block(&fs, 2);
	// The request and the verify buffer, then no reference block.
	fake_slab_fail_after = 2;
	jffs2_erase_pending(c, 0);
	fake_slab_fail_after = -1;
	EXPECT_TRUE(on_list(&c->erase_complete_list, jeb));
	EXPECT_EQ(c->nr_erasing_blocks, 1u);
	EXPECT_EQ(fs.sb->s_dirt, 1);
	EXPECT_EQ(header_at(&fs, jeb->offset).magic, 0xFFFF) << "no marker without its reference";
	jffs2_erase_pending(c, 0);
	EXPECT_TRUE(on_list(&c->free_list, jeb));
	EXPECT_EQ(header_at(&fs, jeb->offset).nodetype, JFFS2_NODETYPE_CLEANMARKER);
	EXPECT_EQ(fs.ram->nr_erased_blocks, 1u);
}
