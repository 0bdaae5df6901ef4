// tests/jffs2_nodelist/fixture.h: a mount record over a few erase blocks,
// with the object caches up, and the record of nodes the code obsoleted.
#pragma once
#include <gtest/gtest.h>
#include <vector>
#include "fake_services.h"
#include "kheaders_prep.h"
#include "../../fs/jffs2/nodelist.h"

// Every reference jffs2_mark_node_obsolete was called with, in order (the
// fake also sets the reference's state to obsolete, as the real one does).
extern std::vector<struct jffs2_node_ref *> obsoleted_refs;

class Jffs2Mount : public ::testing::Test {
public:
	static constexpr u32 SECTOR = 0x10000;
	static constexpr u32 NBLOCKS = 4;

protected:
	struct jffs2_super_info c{};
	struct jffs2_eraseblock blocks[NBLOCKS]{};
	struct jffs2_inode_cache *table[INOCACHE_HASHSIZE]{};

	void SetUp() override
	{
		ASSERT_EQ(jffs2_node_caches_create(), 0);
		obsoleted_refs.clear();
		c.sector_size = SECTOR;
		c.nr_blocks = NBLOCKS;
		c.flash_size = SECTOR * NBLOCKS;
		c.free_size = c.flash_size;
		c.highest_ino = 1;
		c.blocks = blocks;
		for (u32 i = 0; i < NBLOCKS; i++) {
			blocks[i].offset = i * SECTOR;
			blocks[i].free_size = SECTOR;
		}
		c.inocache_list = table;
		spin_lock_init(&c.erase_completion_lock);
		spin_lock_init(&c.inocache_lock);
		init_waitqueue_head(&c.inocache_wq);
	}
	void TearDown() override
	{
		fake_slab_fail_after = -1;
		jffs2_free_all_refs(&c);
		jffs2_inocache_free_all(&c);
		jffs2_node_caches_destroy();
	}

	// Reserves one reference and links a node of len bytes at the block's
	// write position.
	struct jffs2_node_ref *link(struct jffs2_eraseblock *jeb, u32 len, u32 state,
				    struct jffs2_inode_cache *ic = nullptr)
	{
		EXPECT_EQ(jffs2_reserve_node_refs(&c, jeb, 1), 0);
		return jffs2_link_node_ref(&c, jeb, jffs2_write_pos(&c, jeb) | state, len, ic);
	}
};
