// The inode-cache table, its states, and the caches of scanned and of
// newly created inodes.
#include "fixture.h"
#include "fake_printk.h"
#include <cstring>

namespace {

using Inocache = Jffs2Mount;

// Ownership passes to the table on jffs2_inocache_add, and jffs2_inocache_remove frees the cache
// in this default state.
struct jffs2_inode_cache *make(u32 ino, u16 state = INO_STATE_UNCHECKED)
{
	auto *ic = jffs2_alloc_inode_cache();
	memset(ic, 0, sizeof(*ic));
	ic->ino = ino;
	ic->state = state;
	// The end of the node chain is marked by a value made from the cache itself, so an empty chain
	// is not a null pointer and zeroing is not enough.
	ic->nodes = ic_chain_end(ic);
	return ic;
}

std::vector<u32> bucket(struct jffs2_inode_cache **table, u32 i)
{
	std::vector<u32> v;
	for (auto *ic = table[i]; ic; ic = ic->next)
		v.push_back(ic->ino);
	return v;
}

TEST_F(Inocache, buckets_stay_sorted_and_find_walks_them)
{
	// Numbers 128 apart share a bucket: 1, 129, 257 and 385 fall in bucket 1, and 2 and 130 in
	// bucket 2. They are added out of order so that insertion at the head, middle and tail is
	// exercised.
	for (u32 ino : {385u, 1u, 257u, 129u, 2u, 130u})
		jffs2_inocache_add(&c, make(ino));
	EXPECT_EQ(bucket(table, 1), (std::vector<u32>{1, 129, 257, 385}));
	EXPECT_EQ(bucket(table, 2), (std::vector<u32>{2, 130}));
	for (u32 ino : {1u, 129u, 257u, 385u, 2u, 130u}) {
		auto *ic = jffs2_inocache_find(&c, ino);
		ASSERT_NE(ic, nullptr) << ino;
		EXPECT_EQ(ic->ino, ino);
	}
	// 513 and 258 belong to filled buckets but are larger than what is there, so the walk runs off
	// the end.
	for (u32 ino : {3u, 193u, 513u, 258u})
		EXPECT_EQ(jffs2_inocache_find(&c, ino), nullptr) << ino;

	// A cache without a number takes the next after the highest.
	c.highest_ino = 385;
	auto *fresh = make(0);
	jffs2_inocache_add(&c, fresh);
	EXPECT_EQ(fresh->ino, 386u);
	EXPECT_EQ(c.highest_ino, 386u);
	EXPECT_EQ(bucket(table, 2), (std::vector<u32>{2, 130, 386}));

	// 257 sits between 129 and 385, so this unlinks from the middle of a chain.
	jffs2_inocache_remove(&c, jffs2_inocache_find(&c, 257));
	EXPECT_EQ(bucket(table, 1), (std::vector<u32>{1, 129, 385}));
	// The heads must come back null, because TearDown frees the table once more.
	jffs2_inocache_free_all(&c);
	for (u32 i = 0; i < INOCACHE_HASHSIZE; i++)
		EXPECT_EQ(table[i], nullptr);
}

TEST_F(Inocache, remove_leaves_a_cache_being_read_or_cleared_to_its_holder)
{
	// The cache leaves the table in every state; what differs is whether it is also freed. While
	// it is being read or cleared, another holder still uses it, and that holder frees it.
	const struct { u16 state; bool freed; } cases[] = {
		{INO_STATE_UNCHECKED, true},  {INO_STATE_CHECKING, true}, {INO_STATE_PRESENT, true},
		{INO_STATE_CHECKEDABSENT, true}, {INO_STATE_GC, true},    {INO_STATE_READING, false},
		{INO_STATE_CLEARING, false},
	};
	for (auto t : cases) {
		auto *ic = make(10, t.state);
		jffs2_inocache_add(&c, ic);
		jffs2_inocache_remove(&c, ic);
		EXPECT_EQ(jffs2_inocache_find(&c, 10), nullptr) << t.state;
		// The leak checker tells a cache wrongly kept; one wrongly freed
		// is a use after free here.
		if (!t.freed) {
			EXPECT_EQ(ic->ino, 10u);
			jffs2_free_inode_cache(ic);
		}
	}
	// One not in the table (a failed read) is freed all the same.
	jffs2_inocache_remove(&c, make(11));
}

int wakeups;
int count_wake(struct wait_queue_entry *, unsigned, int, void *)
{
	wakeups++;
	return 1;
}

TEST_F(Inocache, a_state_change_wakes_every_waiter)
{
	auto *ic = make(7, INO_STATE_READING);
	jffs2_inocache_add(&c, ic);
	struct wait_queue_entry w[3];
	for (auto &e : w) {
		// Zeroed flags make the waiter non-exclusive, so a wakeup does not stop at the first one.
		e = {};
		e.wake_fn = count_wake;
		add_wait_queue(&c.inocache_wq, &e);
	}
	wakeups = 0;
	jffs2_inocache_set_state(&c, ic, INO_STATE_PRESENT);
	EXPECT_EQ(ic->state, INO_STATE_PRESENT);
	EXPECT_EQ(wakeups, 3);
	// The entries live on this stack frame while the queue belongs to the fixture, so they must be
	// unlinked before returning.
	for (auto &e : w)
		remove_wait_queue(&c.inocache_wq, &e);
}

TEST_F(Inocache, scan_makes_one_cache_per_number)
{
	auto *root = jffs2_scan_make_inode_cache(&c, 1);
	auto *other = jffs2_scan_make_inode_cache(&c, 40);
	ASSERT_NE(root, nullptr);
	ASSERT_NE(other, nullptr);
	// A second request for the same number returns the existing cache and does not allocate
	// another.
	EXPECT_EQ(jffs2_scan_make_inode_cache(&c, 40), other);
	EXPECT_EQ(root->pino_nlink, 1u); // the root has no entry naming it
	EXPECT_EQ(other->pino_nlink, 0u);
	EXPECT_EQ(other->nodes, ic_chain_end(other));
	EXPECT_EQ(other->scan_dents, nullptr);
	EXPECT_EQ(other->state, INO_STATE_UNCHECKED);
	EXPECT_EQ(c.highest_ino, 40u);
	// A lower number seen later must not pull highest_ino back, or new inodes would get numbers
	// already in use.
	jffs2_scan_make_inode_cache(&c, 12);
	EXPECT_EQ(c.highest_ino, 40u);

	fake_slab_fail_after = 0;
	// Cleared so that a match below can come from this call alone.
	fake_printk_clear();
	EXPECT_EQ(jffs2_scan_make_inode_cache(&c, 41), nullptr);
	fake_slab_fail_after = -1;
	EXPECT_NE(strstr(fake_printk_log, "<5>jffs2_scan_make_inode_cache(): allocation of inode cache failed"),
		  nullptr)
		<< fake_printk_log;
	EXPECT_EQ(jffs2_inocache_find(&c, 41), nullptr);
}

TEST_F(Inocache, a_new_inode_gets_the_next_number_and_its_first_header)
{
	auto *f = (struct jffs2_i *)calloc(1, sizeof(struct jffs2_i));
	struct jffs2_raw_inode ri;
	memset(&ri, 0, sizeof(ri));
	// The new inode must take 78, the number after this one.
	c.highest_ino = 77;
	ASSERT_EQ(jffs2_new_inocache(&c, f, 0100644, &ri), 0);
	struct jffs2_inode_cache *ic = f->inocache;
	ASSERT_NE(ic, nullptr);
	EXPECT_EQ(ic->ino, 78u);
	EXPECT_EQ(jffs2_inocache_find(&c, 78), ic);
	EXPECT_EQ(ic->state, INO_STATE_PRESENT);
	EXPECT_EQ(ic->pino_nlink, 1u);
	EXPECT_EQ(ic->nodes, ic_chain_end(ic));
	EXPECT_EQ(f->highest_version, 1u);
	EXPECT_EQ(ri.ino, 78u);
	EXPECT_EQ(ri.magic, JFFS2_MAGIC_BITMASK);
	EXPECT_EQ(ri.nodetype, JFFS2_NODETYPE_INODE);
	// 68 is the size of the inode header alone, as there is no data yet.
	EXPECT_EQ(ri.totlen, 68u);
	EXPECT_TRUE(jffs2_hdr_valid((struct jffs2_unknown_node *)&ri));
	EXPECT_EQ(ri.mode, 0100644u);
	EXPECT_EQ(ri.version, 1u);

	fake_slab_fail_after = 0;
	EXPECT_EQ(jffs2_new_inocache(&c, f, 0100644, &ri), -ENOMEM);
	fake_slab_fail_after = -1;
	// A failed allocation uses up no inode number, so the next one would still be 79.
	EXPECT_EQ(c.highest_ino, 78u);
	// The cache for inode 78 is still in the table, and TearDown frees it from there.
	free(f);
}

} // namespace
