// The write buffer over a NAND flash in memory with 512-byte pages: nodes
// that stay buffered and read back through it, writes crossing pages,
// padding and its 13-byte rule, flushes for an inode, a move to another
// block, and recovery from a failed page write.
#include <gtest/gtest.h>
#include <orvane/crc32.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include "space_env.h"
#include "fake_printk.h"

namespace {

constexpr u32 SECTOR = 0x4000;
constexpr u32 PAGE = 512;

struct Wbuf : ::testing::Test {
	struct space_fs fs;
	struct jffs2_super_info *c = &fs.c;
	void SetUp() override { space_init(&fs, FLASH_NAND, 8, SECTOR, PAGE); }

	std::vector<u8> read(u32 ofs, size_t len)
	{
		std::vector<u8> out(len);
		size_t retlen = 0;
		EXPECT_EQ(jffs2_read_flash(c, ofs, len, &retlen, out.data()), 0);
		EXPECT_EQ(retlen, len);
		return out;
	}
	std::vector<u8> raw(u32 ofs, size_t len)
	{
		return std::vector<u8>(fs.flash.data.begin() + ofs, fs.flash.data.begin() + ofs + (long)len);
	}
	int flush(int pad)
	{
		mutex_lock(&c->alloc_sem);
		anon_down_write(&c->wbuf_sem);
		int ret = jffs2_flush_wbuf(c, pad);
		anon_up_write(&c->wbuf_sem);
		mutex_unlock(&c->alloc_sem);
		return ret;
	}
};

std::vector<u8> pattern(size_t n, u8 seed)
{
	std::vector<u8> v(n);
	for (size_t i = 0; i < n; i++)
		v[i] = (u8)(seed + i * 7);
	return v;
}

} // namespace

TEST_F(Wbuf, MediumSetUpByDeviceType)
{
	EXPECT_TRUE(jffs2_is_writebuffered(c));
	EXPECT_EQ(c->wbuf_pagesize, PAGE);
	EXPECT_EQ(c->wbuf_ofs, 0xFFFFFFFFu);
	EXPECT_EQ(c->oobavail, 8);

	struct {
		const char *what;
		u8 type;
		u32 flags, writesize, erasesize, size;
		int want;
		u32 want_page, want_cm, want_sector, want_flash;
	} cases[] = {
		{"bit-writeable NOR", MTD_NORFLASH, MTD_CAP_NORFLASH, 1, 0x10000, 0x100000, 0, 0, 12, 0x10000, 0x100000},
		{"paged NOR", MTD_NORFLASH, MTD_FLAG_WRITEABLE, 8, 0x10000, 0x100000, 0, 8, 16, 0x10000, 0x100000},
		{"DataFlash", MTD_DATAFLASH, MTD_FLAG_WRITEABLE, 528, 528, 528 * 100, 0, 528, 0, 8448, 8448 * 6},
		{"UBI bytes", MTD_UBIVOLUME, MTD_FLAG_WRITEABLE, 1, 0x1f000, 0x1f0000, 0, 0, 0, 0x1f000, 0x1f0000},
		{"UBI pages", MTD_UBIVOLUME, MTD_FLAG_WRITEABLE, 2048, 0x1f000, 0x1f0000, 0, 2048, 0, 0x1f000, 0x1f0000},
	};
	for (auto &tc : cases) {
		SCOPED_TRACE(tc.what);
		struct mtd_device mtd = {};
		mtd.type = tc.type;
		mtd.flags = tc.flags;
		mtd.writesize = tc.writesize;
		mtd.erasesize = tc.erasesize;
		mtd.size = tc.size;
		struct jffs2_super_info s{};
		s.mtd = &mtd;
		s.cleanmarker_size = 12;
		s.sector_size = tc.erasesize;
		s.flash_size = tc.size;
		EXPECT_EQ(jffs2_media_setup(&s), tc.want);
		EXPECT_EQ(s.wbuf_pagesize, tc.want_page);
		EXPECT_EQ(s.wbuf != nullptr, tc.want_page != 0);
		EXPECT_EQ(s.cleanmarker_size, tc.want_cm);
		EXPECT_EQ(s.sector_size, tc.want_sector);
		EXPECT_EQ(s.flash_size, tc.want_flash);
		jffs2_media_cleanup(&s);
	}

	// NAND whose description lacks free out-of-band bytes is refused.
	struct mtd_device nand = fs.flash.mtd;
	nand.oobavail = 0;
	struct jffs2_super_info s{};
	s.mtd = &nand;
	fake_printk_clear();
	EXPECT_EQ(jffs2_media_setup(&s), -EINVAL);
	EXPECT_NE(strstr(fake_printk_log, "inconsistent device description"), nullptr);
}

TEST_F(Wbuf, SmallNodeStaysBufferedAndReadsBack)
{
	// A whole page goes to the flash at once; the node after it waits.
	ASSERT_NE(space_write_node(&fs, PAGE, nullptr), nullptr);
	ASSERT_EQ(fs.flash.writes.size(), 1u);
	fs.flash.writes.clear();
	struct jffs2_inode_cache *ic = space_inode(&fs, 9);
	struct jffs2_node_ref *ref = space_write_node(&fs, 100, ic);
	ASSERT_NE(ref, nullptr);
	EXPECT_TRUE(fs.flash.writes.empty()) << "nothing reaches the flash yet";
	EXPECT_EQ(c->wbuf_len, 100u);
	EXPECT_EQ(fs.sb->s_dirt, 1) << "the periodic write-back will flush it";

	std::vector<u8> back = read(ref_offset(ref), 100);
	struct jffs2_unknown_node h;
	memcpy(&h, back.data(), sizeof(h));
	EXPECT_EQ(h.magic, JFFS2_MAGIC_BITMASK);
	EXPECT_EQ(h.totlen, 100u);
	EXPECT_EQ(back[99], 0x5A);
	EXPECT_EQ(raw(ref_offset(ref), 1)[0], 0xFF);

	// A read that starts before the buffered page and runs into it.
	std::vector<u8> across = read(ref_offset(ref) - 16, 32);
	EXPECT_EQ(across[0], 0x5A);
	EXPECT_EQ(0, memcmp(&across[16], back.data(), 16));

	// Syncing another inode writes nothing; this one's pads the page.
	EXPECT_EQ(jffs2_wbuf_flush_for_inode(c, 10), 0);
	EXPECT_TRUE(fs.flash.writes.empty());
	u32 wasted = c->wasted_size;
	EXPECT_EQ(jffs2_wbuf_flush_for_inode(c, 9), 0);
	ASSERT_EQ(fs.flash.writes.size(), 1u);
	EXPECT_EQ(fs.flash.writes[0].second, PAGE);
	EXPECT_EQ(raw(ref_offset(ref), 100), back);
	struct jffs2_unknown_node pad;
	memcpy(&pad, &fs.flash.data[ref_offset(ref) + 100], sizeof(pad));
	EXPECT_EQ(pad.nodetype, JFFS2_NODETYPE_PADDING);
	EXPECT_EQ(pad.totlen, PAGE - 100);
	EXPECT_EQ(pad.hdr_crc, crc32_le(0, (const unsigned char *)&pad, 8));
	EXPECT_EQ(raw(ref_offset(ref) + 112, 1)[0], 0x00);
	EXPECT_EQ(c->wasted_size, wasted + PAGE - 100) << "the padding is accounted";
	EXPECT_EQ(c->wbuf_len, 0u);
	EXPECT_EQ(c->wbuf_ofs, 2 * PAGE);
	EXPECT_EQ(c->wbuf_inodes, nullptr);

	// The next node continues after the padded page.
	struct jffs2_node_ref *next = space_write_node(&fs, 40, ic);
	ASSERT_NE(next, nullptr);
	EXPECT_EQ(ref_offset(next), 2 * PAGE);
}

TEST_F(Wbuf, PaddingNodeNeedsThirteenBytes)
{
	struct {
		u32 fill;
		bool want_node;
	} cases[] = {{PAGE - 12, false}, {PAGE - 16, true}, {PAGE - 13, false}};
	// PAGE - 13 rounds up to PAGE - 12: no room for a header either.
	for (auto &tc : cases) {
		SCOPED_TRACE(tc.fill);
		struct space_fs f2;
		space_init(&f2, FLASH_NAND, 8, SECTOR, PAGE);
		ASSERT_NE(space_write_node(&f2, tc.fill, nullptr), nullptr);
		mutex_lock(&f2.c.alloc_sem);
		anon_down_write(&f2.c.wbuf_sem);
		EXPECT_EQ(jffs2_flush_wbuf(&f2.c, 1), 0);
		anon_up_write(&f2.c.wbuf_sem);
		mutex_unlock(&f2.c.alloc_sem);
		u32 at = PAD(tc.fill);
		struct jffs2_unknown_node pad;
		memcpy(&pad, &f2.flash.data[at], std::min<size_t>(sizeof(pad), PAGE - at));
		if (tc.want_node) {
			EXPECT_EQ(pad.magic, JFFS2_MAGIC_BITMASK);
			EXPECT_EQ(pad.totlen, PAGE - at);
		} else {
			for (u32 i = at; i < PAGE; i++)
				EXPECT_EQ(f2.flash.data[i], 0x00) << i;
		}
		EXPECT_EQ(f2.flash.data[PAGE], 0xFF);
	}
}

TEST_F(Wbuf, WritesCrossingPages)
{
	ASSERT_NE(space_write_node(&fs, 100, nullptr), nullptr);
	std::vector<u8> big = pattern(1500, 3);
	u32 len;
	ASSERT_EQ(jffs2_reserve_space(c, 1500, &len, ALLOC_NORMAL), 0);
	u32 ofs = jffs2_write_pos(c, c->nextblock);
	ASSERT_EQ(ofs, 100u);
	// Two vectors, the second one larger than a page.
	struct kvec vecs[2] = {{big.data(), 300}, {big.data() + 300, 1200}};
	size_t retlen = 0;
	ASSERT_EQ(jffs2_flash_writev(c, vecs, 2, ofs, &retlen, 4), 0);
	EXPECT_EQ(retlen, 1500u);
	ASSERT_FALSE(IS_ERR(jffs2_record_written_node(c, ofs | REF_NORMAL, 1500, nullptr)));
	jffs2_release_reservation(c);

	// Pages 0..2 are on the flash, the tail of the node in the buffer.
	EXPECT_EQ(c->wbuf_ofs, 3 * PAGE);
	EXPECT_EQ(c->wbuf_len, 1600 - 3 * PAGE);
	EXPECT_EQ(0, memcmp(&fs.flash.data[100], big.data(), 3 * PAGE - 100));
	for (auto &w : fs.flash.writes)
		EXPECT_EQ(w.first % PAGE, 0u);
	EXPECT_EQ(read(100, 1500), big);
}

TEST_F(Wbuf, MovingToAnotherBlockWritesThePreviousPagePadded)
{
	ASSERT_NE(space_write_node(&fs, 100, nullptr), nullptr);
	struct jffs2_eraseblock *first = c->nextblock;
	// A node too big for the rest of the block: the block is filed and
	// its page written padded before the node starts the next block.
	ASSERT_NE(space_write_node(&fs, first->free_size + 4, nullptr), nullptr);
	ASSERT_GE(fs.flash.writes.size(), 1u);
	EXPECT_EQ(fs.flash.writes[0].first, first->offset);
	struct jffs2_unknown_node pad;
	memcpy(&pad, &fs.flash.data[first->offset + 100], sizeof(pad));
	EXPECT_EQ(pad.nodetype, JFFS2_NODETYPE_PADDING);
	EXPECT_NE(c->nextblock, first);
	EXPECT_EQ(c->wbuf_ofs - c->wbuf_ofs % SECTOR, c->nextblock->offset);
}

TEST_F(Wbuf, FailedPageWriteMovesTheNodesToANewBlock)
{
	struct jffs2_inode_cache *ic = space_inode(&fs, 12);
	struct jffs2_node_ref *a = space_write_node(&fs, 200, ic);
	struct jffs2_node_ref *b = space_write_node(&fs, 120, ic);
	ASSERT_TRUE(a && b);
	struct jffs2_eraseblock *failed = c->nextblock;
	std::vector<u8> before = read(ref_offset(a), 320);

	fs.flash.fail_write_at = failed->offset;
	fake_printk_clear();
	EXPECT_EQ(flush(2), -EIO);
	EXPECT_NE(strstr(fake_printk_log, "jffs2_flush_wbuf(): Write failed with -5"), nullptr);
	fs.flash.fail_write_at = -1;

	// Both nodes live on in the new next block; their old copies are dirt
	// and the failed block, now empty of valid data, waits for erasing.
	struct jffs2_eraseblock *now = c->nextblock;
	ASSERT_NE(now, nullptr);
	EXPECT_NE(now, failed);
	EXPECT_TRUE(ref_obsolete(a));
	EXPECT_TRUE(ref_obsolete(b));
	EXPECT_EQ(failed->used_size, 0u);
	EXPECT_TRUE(on_list(&c->erase_pending_list, failed));
	EXPECT_EQ(now->used_size, 320u);
	ASSERT_NE(ic->nodes, ic_chain_end(ic));
	EXPECT_EQ(jffs2_block_of(c, ref_offset(ic->nodes)), now);
	EXPECT_EQ(c->wbuf_ofs, now->offset);
	EXPECT_EQ(c->wbuf_len, 320u);
	EXPECT_EQ(read(now->offset, 320), before);

	// The page goes out at its new place.
	EXPECT_EQ(flush(2), 0);
	EXPECT_EQ(raw(now->offset, 320), before);
}

TEST_F(Wbuf, FailedWriteKeepsABlockWithOlderNodesOnTheBadList)
{
	// A full first page on the flash, then a buffered node on the next.
	struct jffs2_node_ref *a = space_write_node(&fs, PAGE, nullptr);
	struct jffs2_node_ref *b = space_write_node(&fs, 60, space_inode(&fs, 13));
	ASSERT_TRUE(a && b);
	struct jffs2_eraseblock *failed = c->nextblock;
	fs.flash.fail_write_at = failed->offset + PAGE;
	EXPECT_EQ(flush(2), -EIO);
	fs.flash.fail_write_at = -1;
	EXPECT_TRUE(on_list(&c->bad_used_list, failed));
	EXPECT_FALSE(ref_obsolete(a));
	EXPECT_TRUE(ref_obsolete(b));
	EXPECT_EQ(c->wbuf_len, 60u);
}

TEST_F(Wbuf, ShortDirectPageWriteIsAFailure)
{
	std::vector<u8> big = pattern(2 * PAGE, 1);
	u32 len;
	ASSERT_EQ(jffs2_reserve_space(c, 2 * PAGE, &len, ALLOC_NORMAL), 0);
	u32 ofs = jffs2_write_pos(c, c->nextblock);
	struct jffs2_eraseblock *jeb = c->nextblock;
	fs.flash.fail_write_at = ofs + PAGE + 10;
	fs.flash.short_write = true;
	struct kvec vec = {big.data(), big.size()};
	size_t retlen = 99;
	EXPECT_EQ(jffs2_flash_writev(c, &vec, 1, ofs, &retlen, 0), -EIO);
	EXPECT_EQ(retlen, 0u);
	EXPECT_NE(c->nextblock, jeb) << "the block is not written at that place again";
	jffs2_release_reservation(c);
}

TEST_F(Wbuf, RecoveryFetchesANodeThatStraddledThePageStart)
{
	// The first node's head is on the flash, its tail and a second node
	// in the buffer when the page write fails.
	struct jffs2_inode_cache *ic = space_inode(&fs, 14);
	struct jffs2_node_ref *a = space_write_node(&fs, 700, ic);
	struct jffs2_node_ref *b = space_write_node(&fs, 100, ic);
	ASSERT_TRUE(a && b);
	struct jffs2_eraseblock *failed = c->nextblock;
	ASSERT_EQ(c->wbuf_ofs, failed->offset + PAGE);
	std::vector<u8> before = read(ref_offset(a), 800);

	fs.flash.fail_write_at = failed->offset + PAGE;
	fake_printk_clear();
	EXPECT_EQ(flush(2), -EIO);
	fs.flash.fail_write_at = -1;
	struct jffs2_eraseblock *now = c->nextblock;
	ASSERT_NE(now, failed);
	char want[64];
	snprintf(want, sizeof(want), "Recovery of wbuf succeeded to %08x", now->offset);
	EXPECT_NE(strstr(fake_printk_log, want), nullptr) << fake_printk_log;
	// A whole page went out at once, the rest waits in the buffer.
	EXPECT_EQ(raw(now->offset, PAGE), std::vector<u8>(before.begin(), before.begin() + PAGE));
	EXPECT_EQ(c->wbuf_ofs, now->offset + PAGE);
	EXPECT_EQ(c->wbuf_len, 800 - PAGE);
	EXPECT_EQ(read(now->offset, 800), before);
	EXPECT_EQ(now->used_size, 800u);
	EXPECT_TRUE(on_list(&c->erase_pending_list, failed));
}

TEST_F(Wbuf, FlushWithNoNextBlock)
{
	// The allocator flushes while choosing a new block, when there is none.
	ASSERT_NE(space_write_node(&fs, 100, nullptr), nullptr);
	struct jffs2_eraseblock *jeb = c->nextblock;
	spin_lock(&c->erase_completion_lock);
	list_add_tail(&jeb->list, &c->clean_list);
	c->nextblock = nullptr;
	spin_unlock(&c->erase_completion_lock);
	mutex_lock(&c->alloc_sem);
	EXPECT_EQ(jffs2_wbuf_flush_padded(c), 0);
	mutex_unlock(&c->alloc_sem);
	EXPECT_EQ(c->wbuf_len, 0u);
	ASSERT_EQ(fs.flash.writes.size(), 1u);
	EXPECT_EQ(fs.flash.writes[0].first, jeb->offset);
}
