// Node references in their reference blocks, and the space accounting of
// erase blocks and of the whole mount.
#include "fixture.h"
#include <random>

namespace {

using Refs = Jffs2Mount;

// The references of a block, in the order ref_next walks them.
std::vector<struct jffs2_node_ref *> walk(struct jffs2_eraseblock *jeb)
{
	std::vector<struct jffs2_node_ref *> v;
	for (struct jffs2_node_ref *r = jeb->first_node; r; r = ref_next(r))
		v.push_back(r);
	return v;
}

// Reservation patterns, each linking 65 nodes (three reference blocks):
// one at a time, in batches that straddle the 30-slot boundary, and a
// batch ending exactly at it.
struct batch_case {
	const char *name;
	std::vector<int> batches;
};
const batch_case batch_cases[] = {
	{"one at a time", std::vector<int>(65, 1)},
	{"straddling", {40, 25}},
	{"exact blocks", {30, 30, 5}},
};

TEST_F(Refs, blocks_of_references_keep_flash_order_across_link_slots)
{
	for (size_t k = 0; k < std::size(batch_cases); k++) {
		const auto &bc = batch_cases[k];
		struct jffs2_eraseblock *jeb = &blocks[k];
		std::vector<u32> lens;
		for (int n : bc.batches) {
			ASSERT_EQ(jffs2_reserve_node_refs(&c, jeb, n), 0) << bc.name;
			EXPECT_EQ(jeb->allocated_refs, (u32)n) << bc.name;
			for (int i = 0; i < n; i++) {
				u32 len = 4 * (1 + lens.size() % 7);
				jffs2_link_node_ref(&c, jeb, jffs2_write_pos(&c, jeb) | REF_NORMAL, len, nullptr);
				lens.push_back(len);
			}
			EXPECT_EQ(jeb->allocated_refs, 0u) << bc.name;
		}
		auto refs = walk(jeb);
		ASSERT_EQ(refs.size(), lens.size()) << bc.name;
		u32 ofs = jeb->offset;
		for (size_t i = 0; i < refs.size(); i++) {
			EXPECT_EQ(ref_offset(refs[i]), ofs) << bc.name << " ref " << i;
			EXPECT_EQ(ref_flags(refs[i]), (u32)REF_NORMAL) << bc.name << " ref " << i;
			EXPECT_EQ(jffs2_ref_length(&c, i % 2 ? jeb : nullptr, refs[i]), lens[i]) << bc.name << " ref " << i;
			ofs += lens[i];
		}
		EXPECT_EQ(jeb->first_node, refs.front()) << bc.name;
		EXPECT_EQ(jeb->last_node, refs.back()) << bc.name;
		EXPECT_EQ(jffs2_write_pos(&c, jeb), ofs) << bc.name;
		// Slot 30 of each reference block is its link: the 31st node is
		// the first slot of the next block.
		EXPECT_EQ(refs[29][1].flash_offset, REF_LINK_NODE) << bc.name;
		EXPECT_EQ(refs[29][1].next_in_ino, refs[30]) << bc.name;
		EXPECT_EQ(refs[59][1].next_in_ino, refs[60]) << bc.name;
	}
}

TEST_F(Refs, inode_chain_is_pushed_at_the_front_and_ends_at_the_cache)
{
	struct jffs2_inode_cache *ic = jffs2_scan_make_inode_cache(&c, 5);
	ASSERT_NE(ic, nullptr);
	struct jffs2_node_ref *a = link(&blocks[0], 68, REF_UNCHECKED, ic);
	struct jffs2_node_ref *d = link(&blocks[0], 12, REF_OBSOLETE);
	struct jffs2_node_ref *b = link(&blocks[1], 100, REF_PRISTINE, ic);
	EXPECT_EQ(ic->nodes, b);
	EXPECT_EQ(b->next_in_ino, a);
	EXPECT_EQ(a->next_in_ino, ic_chain_end(ic));
	EXPECT_EQ(d->next_in_ino, nullptr);
	EXPECT_EQ(blocks[0].unchecked_size, 68u);
	EXPECT_EQ(blocks[0].dirty_size, 12u);
	EXPECT_EQ(blocks[1].used_size, 100u);
	EXPECT_EQ(c.free_size, c.flash_size - 180);
}

TEST_F(Refs, reserved_blocks_without_nodes_are_freed_and_forgotten)
{
	ASSERT_EQ(jffs2_reserve_node_refs(&c, &blocks[0], 3), 0);
	ASSERT_EQ(jffs2_reserve_node_refs(&c, &blocks[1], 45), 0);
	link(&blocks[2], 16, REF_NORMAL);
	EXPECT_EQ(blocks[0].first_node, nullptr);
	jffs2_free_all_refs(&c); // the leak checker sees any block left behind
	for (auto &b : blocks) {
		EXPECT_EQ(b.first_node, nullptr);
		EXPECT_EQ(b.last_node, nullptr);
		EXPECT_EQ(b.allocated_refs, 0u);
	}
	// A block erased after its references went starts over at its first byte.
	blocks[2].used_size = 0;
	blocks[2].free_size = SECTOR;
	c.used_size -= 16;
	c.free_size += 16;
	EXPECT_EQ(ref_offset(link(&blocks[2], 4, REF_NORMAL)), 2 * SECTOR);
	EXPECT_EQ(blocks[2].first_node, blocks[2].last_node);
}

TEST_F(Refs, reserve_fails_cleanly_without_memory)
{
	fake_slab_fail_after = 0;
	EXPECT_EQ(jffs2_reserve_node_refs(&c, &blocks[0], 1), -ENOMEM);
	fake_slab_fail_after = 1; // the first block, not the second
	EXPECT_EQ(jffs2_reserve_node_refs(&c, &blocks[1], 31), -ENOMEM);
	fake_slab_fail_after = -1;
	EXPECT_EQ(jffs2_reserve_node_refs(&c, &blocks[1], 31), 0);
	EXPECT_EQ(blocks[1].allocated_refs, 31u);
}

TEST_F(Refs, dirty_runs_merge_into_an_obsolete_last_reference)
{
	struct jffs2_eraseblock *jeb = &blocks[0];
	ASSERT_EQ(jffs2_reserve_node_refs(&c, jeb, 1), 0);
	EXPECT_EQ(jffs2_account_dirty(&c, jeb, 0), 0); // nothing, no reference
	EXPECT_EQ(jeb->first_node, nullptr);
	EXPECT_EQ(jffs2_account_dirty(&c, jeb, 8), 0);
	EXPECT_EQ(jffs2_account_dirty(&c, jeb, 20), 0); // extends the same run
	auto refs = walk(jeb);
	ASSERT_EQ(refs.size(), 1u);
	EXPECT_TRUE(ref_obsolete(refs[0]));
	EXPECT_EQ(jffs2_ref_length(&c, jeb, refs[0]), 28u);
	link(jeb, 68, REF_NORMAL);
	ASSERT_EQ(jffs2_reserve_node_refs(&c, jeb, 1), 0);
	EXPECT_EQ(jffs2_account_dirty(&c, jeb, 4), 0); // after a valid node: a new run
	refs = walk(jeb);
	ASSERT_EQ(refs.size(), 3u);
	EXPECT_EQ(ref_offset(refs[2]), 96u);
	EXPECT_EQ(jeb->dirty_size, 32u);
	EXPECT_EQ(c.dirty_size, 32u);
	EXPECT_EQ(jeb->free_size, SECTOR - 100);
}

// Random links and dirty runs over all blocks: both invariants hold after
// each step (the code checks them itself and stops on a violation), the
// sizes match what was asked, and the references cover every byte.
TEST_F(Refs, accounting_matches_a_model_after_random_sequences)
{
	std::mt19937 rng(62);
	struct model { u32 size[4]; u32 refs; };
	model m[NBLOCKS]{};
	for (int step = 0; step < 4000; step++) {
		u32 b = rng() % NBLOCKS;
		struct jffs2_eraseblock *jeb = &blocks[b];
		if (!jeb->free_size)
			continue;
		u32 len = std::min<u32>(jeb->free_size, 4 * (rng() % 80));
		ASSERT_EQ(jffs2_reserve_node_refs(&c, jeb, 1), 0);
		if (rng() % 3) {
			if (!len)
				continue;
			u32 state = rng() % 4;
			jffs2_link_node_ref(&c, jeb, jffs2_write_pos(&c, jeb) | state, len, nullptr);
			m[b].size[state] += len;
			m[b].refs++;
		} else {
			bool merges = jeb->first_node && ref_obsolete(jeb->last_node);
			ASSERT_EQ(jffs2_account_dirty(&c, jeb, len), 0);
			m[b].size[REF_OBSOLETE] += len;
			if (len && !merges)
				m[b].refs++;
		}
	}
	u32 tot[4]{};
	for (u32 b = 0; b < NBLOCKS; b++) {
		struct jffs2_eraseblock *jeb = &blocks[b];
		EXPECT_EQ(jeb->unchecked_size, m[b].size[REF_UNCHECKED]) << "block " << b;
		EXPECT_EQ(jeb->dirty_size, m[b].size[REF_OBSOLETE]) << "block " << b;
		EXPECT_EQ(jeb->used_size, m[b].size[REF_PRISTINE] + m[b].size[REF_NORMAL]) << "block " << b;
		u32 by_state[4]{}, n = 0, ofs = jeb->offset;
		for (struct jffs2_node_ref *r : walk(jeb)) {
			EXPECT_EQ(ref_offset(r), ofs) << "block " << b;
			u32 l = jffs2_ref_length(&c, jeb, r);
			by_state[ref_flags(r)] += l;
			ofs += l;
			n++;
		}
		EXPECT_EQ(n, m[b].refs) << "block " << b;
		EXPECT_EQ(ofs, jffs2_write_pos(&c, jeb)) << "block " << b;
		for (int s = 0; s < 4; s++) {
			EXPECT_EQ(by_state[s], m[b].size[s]) << "block " << b << " state " << s;
			tot[s] += m[b].size[s];
		}
	}
	EXPECT_EQ(c.unchecked_size, tot[REF_UNCHECKED]);
	EXPECT_EQ(c.dirty_size, tot[REF_OBSOLETE]);
	EXPECT_EQ(c.used_size, tot[REF_PRISTINE] + tot[REF_NORMAL]);
	jffs2_dbg_acct_check(&c, nullptr);
}

struct threshold_case { u32 size; bool dirty; bool very_dirty; };
const threshold_case threshold_cases[] = {
	{0, false, false},
	{196, false, false}, // the dirt of a clean block: wasted
	{197, true, false},
	{Jffs2Mount::SECTOR / 2 - 1, true, false},
	{Jffs2Mount::SECTOR / 2, true, true}, // exactly half a block
	{Jffs2Mount::SECTOR, true, true},
};

TEST(Jffs2Thresholds, dirty_and_very_dirty_filing_limits)
{
	for (const auto &t : threshold_cases) {
		EXPECT_EQ(ISDIRTY(t.size), t.dirty) << t.size;
		EXPECT_EQ(VERYDIRTY(Jffs2Mount::SECTOR, t.size), t.very_dirty) << t.size;
	}
}

using RefsDeath = Jffs2Mount;

TEST_F(RefsDeath, a_reference_out_of_place_is_fatal)
{
	EXPECT_DEATH(
		{
			ASSERT_EQ(jffs2_reserve_node_refs(&c, &blocks[0], 1), 0);
			jffs2_link_node_ref(&c, &blocks[0], 8 | REF_NORMAL, 12, nullptr);
		},
		"Adding new ref .* at \\(0x00000008-0x00000014\\) not immediately after previous "
		"\\(0x00000000-0x00000000\\)");
	EXPECT_DEATH(
		{
			link(&blocks[1], 12, REF_NORMAL);
			ASSERT_EQ(jffs2_reserve_node_refs(&c, &blocks[1], 1), 0);
			jffs2_link_node_ref(&c, &blocks[1], (SECTOR + 16) | REF_NORMAL, 12, nullptr);
		},
		"not immediately after previous \\(0x00010000-0x0001000c\\)");
	EXPECT_DEATH(
		{
			ASSERT_EQ(jffs2_reserve_node_refs(&c, &blocks[0], 1), 0);
			jffs2_link_node_ref(&c, &blocks[0], REF_NORMAL, SECTOR + 4, nullptr);
		},
		"kernel BUG");
	EXPECT_DEATH(jffs2_link_node_ref(&c, &blocks[2], 2 * SECTOR, 12, nullptr), "kernel BUG"); // none reserved
}

TEST_F(RefsDeath, oversized_dirt_and_a_length_asked_of_a_node_not_last_are_fatal)
{
	link(&blocks[0], SECTOR - 8, REF_NORMAL);
	EXPECT_DEATH(jffs2_account_dirty(&c, &blocks[0], 12),
		     "Dirty space 0xc larger then free_size 0x8 \\(wasted 0x0\\)");
	struct jffs2_node_ref *last = blocks[0].last_node;
	link(&blocks[1], 40, REF_NORMAL);
	EXPECT_DEATH(jffs2_ref_length(&c, &blocks[1], last),
		     "ref .* @0x00000000 is not jeb->last_node \\(.* @0x00010000\\)");
}

TEST_F(RefsDeath, broken_accounting_is_reported_and_fatal)
{
	blocks[1].used_size += 4;
	EXPECT_DEATH(__jffs2_dbg_acct_sanity_check_nolock(&c, &blocks[1]),
		     "JFFS2 error: \\(.*\\) __jffs2_dbg_acct_sanity_check_nolock: eeep, space accounting for block "
		     "at 0x00010000 is screwed.*free 0x010000 \\+ dirty 0x000000 \\+ used 0x000004");
	blocks[1].used_size -= 4;
	c.bad_size = SECTOR;
	EXPECT_DEATH(jffs2_dbg_acct_check(&c, &blocks[1]),
		     "eeep, space accounting superblock info is screwed.*bad 0x010000");
	// A counter wrapped below zero does not balance the sum.
	c.bad_size = 0;
	c.free_size += 4;
	c.dirty_size = 0xfffffffc;
	EXPECT_DEATH(__jffs2_dbg_acct_sanity_check_nolock(&c, nullptr), "superblock info is screwed");
}

} // namespace
