// Cluster chains over a FAT in memory: walks of good and damaged chains,
// the per-inode stretch cache, block mapping and appending.
#include "fat_fakes.h"
#include <set>
#include <orvane/gfp.h>

extern "C" {
// Set to 0 this makes the record allocation fail, and -1 turns the failure off again, so a test
// must put -1 back.
extern int fake_slab_fail_after;
extern void (*fake_slab_on_alloc)(size_t size);
extern gfp_t fake_slab_gfp;
}

namespace {

// The tests run on the mount FatMount::SetUp builds: 512-byte blocks, four to a cluster, so a
// cluster is 2048 bytes, and max_cluster 100, which makes 2 to 99 the valid cluster numbers.
struct chains : FatMount {
	// Copies the records in list order, front first, so a test can check recency and still hold
	// the values after a later call changes the list.
	std::vector<struct fat_cache> records(struct inode *inode)
	{
		std::vector<struct fat_cache> v;
		struct fat_cache *p;
		list_for_each_entry(p, &MSDOS_I(inode)->cache_lru, cache_list) v.push_back(*p);
		return v;
	}
	bool any_error(const char *text)
	{
		for (auto &e : fake_fat.errors)
			if (e.find(text) != std::string::npos)
				return true;
		return false;
	}
};

TEST_F(chains, walk_reaches_each_cluster_and_reports_the_end)
{
	fake_fat_chain({5, 6, 7, 20, 21});
	struct inode *inode = file_inode(5, 5 * 2048);
	int fclus = -1, dclus = -1;
	EXPECT_EQ(fat_get_cluster(inode, 0, &fclus, &dclus), 0);
	EXPECT_EQ(fclus, 0);
	EXPECT_EQ(dclus, 5);
	// The first cluster comes from i_start, so asking for it reads no FAT entry.
	EXPECT_EQ(fake_fat.reads, 0);
	const int want[] = {5, 6, 7, 20, 21};
	for (int c = 1; c < 5; c++) {
		EXPECT_EQ(fat_get_cluster(inode, c, &fclus, &dclus), 0) << c;
		EXPECT_EQ(fclus, c);
		EXPECT_EQ(dclus, want[c]) << c;
	}
	// Asked for a cluster past the end, the walk returns FAT_ENT_EOF and leaves the last cluster
	// it reached: index 4, disk cluster 21. Passing FAT_ENT_EOF as the target asks for that end
	// directly.
	EXPECT_EQ(fat_get_cluster(inode, 9, &fclus, &dclus), FAT_ENT_EOF);
	EXPECT_EQ(fclus, 4);
	EXPECT_EQ(dclus, 21);
	EXPECT_EQ(fat_get_cluster(inode, FAT_ENT_EOF, &fclus, &dclus), FAT_ENT_EOF);
	EXPECT_EQ(dclus, 21);
	EXPECT_TRUE(fake_fat.errors.empty());
	drop(inode);
}

TEST_F(chains, a_looping_chain_fails_within_the_volume_size)
{
	// The loop guard must follow the volume and not s_maxbytes. In 2048-byte clusters the first
	// value allows 2097151 steps, far more than the 100 clusters there are, and the second gives
	// 2^32, which does not fit an int.
	for (loff_t maxbytes : {(loff_t)0xffffffffLL, (loff_t)1 << 43}) {
		fake_fat = {};
		fake_fat.table.assign(sbi->max_cluster, 0);
		sb->s_maxbytes = maxbytes;
		fake_fat_chain({5, 6, 7});
		// The last entry points back to the first, so 5, 6, 7, 5, ... has no end mark to stop at.
		fake_fat.table[7] = 5;
		struct inode *inode = file_inode(5, 4096);
		int fclus, dclus;
		EXPECT_EQ(fat_get_cluster(inode, FAT_ENT_EOF, &fclus, &dclus), -EIO);
		EXPECT_LE(fake_fat.reads, (int)sbi->max_cluster) << maxbytes;
		ASSERT_EQ(fake_fat.errors.size(), 1u);
		EXPECT_EQ(fake_fat.errors[0], "fat_get_cluster: detected the cluster chain loop (i_pos 0)");
		drop(inode);
	}
}

TEST_F(chains, broken_chains_fail_with_eio_and_map_nothing)
{
	struct bad_case {
		const char *what;
		std::vector<u32> chain;
		int start;
		u32 last_value; // what the chain's last entry holds
		const char *message;
	};
	// Valid numbers are 2 to 99, so 100 is the first one too high and 1 the last one too low. An
	// empty chain leaves the table zeroed and makes the start cluster itself the bad number.
	const bad_case cases[] = {
		{"ends on a free entry", {5, 6}, 5, 0, "fat_get_cluster: invalid cluster chain"},
		{"points past the volume", {5, 6}, 5, 500, "fat_get_cluster: invalid cluster chain"},
		{"points at max_cluster", {5, 6}, 5, 100, "fat_get_cluster: invalid cluster chain"},
		{"points into cluster 1", {5, 6}, 5, 1, "fat_get_cluster: invalid cluster chain"},
		{"starts past the volume", {}, 4000, 0, "fat_get_cluster: invalid cluster chain"},
		{"starts at cluster 1", {}, 1, 0, "fat_get_cluster: invalid cluster chain"},
	};
	for (const auto &c : cases) {
		fake_fat = {};
		fake_fat.table.assign(sbi->max_cluster, 0);
		fake_fat_chain(c.chain);
		if (!c.chain.empty())
			fake_fat.table[c.chain.back()] = c.last_value;
		struct inode *inode = file_inode(c.start, 4 * 2048);
		int fclus, dclus;
		EXPECT_EQ(fat_get_cluster(inode, 3, &fclus, &dclus), -EIO) << c.what;
		ASSERT_FALSE(fake_fat.errors.empty()) << c.what;
		// Only the beginning of the message is compared. It must be the first error logged: had a
		// bad number been used for a read before it was checked, fat_read_entry's own message
		// would come first.
		EXPECT_EQ(fake_fat.errors[0].rfind(c.message, 0), 0u) << c.what << ": " << fake_fat.errors[0];
		// Both results start at 77 so that the zeros below show fat_map_sector clearing them on
		// failure. Block 12 is the first of cluster 3 and lies inside the 16-block size, so the
		// chain is what fails.
		sector_t phys = 77;
		unsigned long n = 77;
		EXPECT_EQ(fat_map_sector(inode, 12, &phys, &n, 0), -EIO) << c.what;
		EXPECT_EQ(phys, 0u);
		EXPECT_EQ(n, 0u);
		// A failed walk stores nothing, not even the good clusters it passed.
		EXPECT_TRUE(records(inode).empty()) << c.what;
		drop(inode);
	}
}

TEST_F(chains, a_read_error_is_returned_as_it_is)
{
	fake_fat_chain({5, 6, 7});
	// The fake fails this read without logging, so an empty error list shows that the walk passes
	// the code on and adds no corruption message of its own.
	fake_fat.read_error_at = 6;
	struct inode *inode = file_inode(5, 3 * 2048);
	int fclus, dclus;
	EXPECT_EQ(fat_get_cluster(inode, 2, &fclus, &dclus), -EIO);
	EXPECT_TRUE(fake_fat.errors.empty());
	drop(inode);
}

TEST_F(chains, a_chain_shorter_than_the_size_is_beyond_eof)
{
	fake_fat_chain({5, 6});
	struct inode *inode = file_inode(5, 5 * 2048);
	// The size promises 20 blocks, so block 12 passes the size check, but it needs cluster 3 and
	// the chain stops after cluster 1.
	sector_t phys;
	unsigned long n;
	EXPECT_EQ(fat_map_sector(inode, 4 * 3, &phys, &n, 0), -EIO);
	ASSERT_EQ(fake_fat.errors.size(), 1u);
	EXPECT_EQ(fake_fat.errors[0], "fat_bmap_cluster: request beyond EOF (i_pos 0)");
	drop(inode);
}

TEST_F(chains, contiguous_clusters_collapse_into_one_record)
{
	fake_fat_chain({10, 11, 12, 13, 14, 15, 16, 17});
	struct inode *inode = file_inode(10, 8 * 2048);
	int fclus, dclus;
	EXPECT_EQ(fat_get_cluster(inode, 7, &fclus, &dclus), 0);
	EXPECT_EQ(fake_fat.reads, 7);
	auto r = records(inode);
	ASSERT_EQ(r.size(), 1u);
	// The stretch begins at file cluster 1, since cluster 0 is known from i_start. nr_contig
	// counts the clusters after the first, so clusters 1 to 7 give 6.
	EXPECT_EQ(r[0].fcluster, 1);
	EXPECT_EQ(r[0].dcluster, 11);
	EXPECT_EQ(r[0].nr_contig, 6);
	EXPECT_EQ(MSDOS_I(inode)->nr_caches, 1);

	// Inside the stretch: no FAT reads at all.
	fake_fat.reads = 0;
	for (int c : {7, 3, 1}) {
		EXPECT_EQ(fat_get_cluster(inode, c, &fclus, &dclus), 0);
		EXPECT_EQ(dclus, 10 + c);
	}
	EXPECT_EQ(fake_fat.reads, 0);
	// Past it: one read per new cluster, and the stretch only grows.
	EXPECT_EQ(fat_get_cluster(inode, FAT_ENT_EOF, &fclus, &dclus), FAT_ENT_EOF);
	EXPECT_EQ(fake_fat.reads, 1);
	r = records(inode);
	ASSERT_EQ(r.size(), 1u);
	EXPECT_EQ(r[0].nr_contig, 6);
	drop(inode);
}

TEST_F(chains, the_cache_keeps_the_eight_most_recent_stretches)
{
	// Every cluster its own fragment: 2, 4, 6, ...
	std::vector<u32> chain;
	// Twelve clusters, 2 to 24 in steps of two: no two are adjacent on disk, so no stretch can
	// merge with the next.
	for (u32 c = 2; c < 2 + 2 * 12; c += 2)
		chain.push_back(c);
	fake_fat_chain(chain);
	struct inode *inode = file_inode(2, 12 * 2048);
	int fclus, dclus;
	for (int c = 1; c <= 10; c++) {
		int before = fake_fat.reads;
		EXPECT_EQ(fat_get_cluster(inode, c, &fclus, &dclus), 0);
		EXPECT_EQ(dclus, (int)chain[c]);
		// The previous stretch was found: one FAT read per step.
		EXPECT_EQ(fake_fat.reads - before, 1) << c;
	}
	auto r = records(inode);
	// Ten stretches were found for eight places, so those of clusters 1 and 2, the oldest, were
	// dropped.
	ASSERT_EQ(r.size(), (size_t)FAT_MAX_CACHE);
	EXPECT_EQ(MSDOS_I(inode)->nr_caches, FAT_MAX_CACHE);
	EXPECT_EQ(r.front().fcluster, 10); // most recent first
	std::set<int> kept;
	for (auto &e : r)
		kept.insert(e.fcluster);
	EXPECT_EQ(kept, (std::set<int>{3, 4, 5, 6, 7, 8, 9, 10}));
	// Using a stretch moves it to the front; the oldest then goes next.
	EXPECT_EQ(fat_get_cluster(inode, 3, &fclus, &dclus), 0);
	EXPECT_EQ(records(inode).front().fcluster, 3);
	// Cluster 11 needs a place. Cluster 3 was just moved to the front, so 4 is now the oldest and
	// goes.
	EXPECT_EQ(fat_get_cluster(inode, 11, &fclus, &dclus), 0);
	kept.clear();
	for (auto &e : records(inode))
		kept.insert(e.fcluster);
	EXPECT_EQ(kept, (std::set<int>{3, 5, 6, 7, 8, 9, 10, 11}));
	drop(inode);
}

TEST_F(chains, inserting_merges_drops_dummies_and_stale_snapshots)
{
	struct inode *inode = file_inode(10, 8 * 2048);
	struct fat_inode *ei = MSDOS_I(inode);
	// The fields are the generation, nr_contig, the file cluster and the disk cluster: file
	// clusters 4 to 6 at 14 to 16. A snapshot with the same start updates the record only when it
	// is longer, so 2, 1, 3 leaves one record of 3.
	struct fat_cache_snapshot s = {ei->cache_valid_id, 2, 4, 14};
	fat_cache_insert(inode, &s);
	s.nr_contig = 1; // a shorter view of the same stretch
	fat_cache_insert(inode, &s);
	s.nr_contig = 3;
	fat_cache_insert(inode, &s);
	auto r = records(inode);
	ASSERT_EQ(r.size(), 1u);
	EXPECT_EQ(r[0].nr_contig, 3);

	// A snapshot with file cluster -1 describes no stretch, and one from another generation may
	// describe a chain that has since changed. Neither may add a record.
	struct fat_cache_snapshot dummy = {ei->cache_valid_id, 0, -1, -1};
	fat_cache_insert(inode, &dummy);
	struct fat_cache_snapshot stale = {ei->cache_valid_id + 1, 0, 6, 30};
	fat_cache_insert(inode, &stale);
	EXPECT_EQ(records(inode).size(), 1u);
	EXPECT_EQ(ei->nr_caches, 1);
	drop(inode);
}

TEST_F(chains, invalidation_advances_the_generation_and_skips_zero)
{
	struct inode *inode = file_inode(10, 2048);
	struct fat_inode *ei = MSDOS_I(inode);
	EXPECT_EQ(ei->cache_valid_id, 1u);
	struct fat_cache_snapshot s = {0, 0, 3, 12};
	fat_cache_insert(inode, &s);
	fat_cache_invalidate(inode);
	EXPECT_EQ(ei->cache_valid_id, 2u);
	EXPECT_EQ(ei->nr_caches, 0);
	EXPECT_TRUE(records(inode).empty());
	// One more than 0xffffffff wraps to 0, which is passed over, so the generation goes on at 1.
	ei->cache_valid_id = 0xffffffffu;
	fat_cache_invalidate(inode);
	EXPECT_EQ(ei->cache_valid_id, 1u);
	drop(inode);
}

TEST_F(chains, an_invalidation_during_a_walk_keeps_its_stretches_out)
{
	std::vector<u32> chain = {10, 11, 12, 30, 31, 32};
	for (bool warm : {false, true}) {
		fake_fat = {};
		fake_fat.table.assign(sbi->max_cluster, 0);
		fake_fat_chain(chain);
		struct inode *inode = file_inode(10, 6 * 2048);
		int fclus, dclus;
		if (warm) // start the walk from a cached stretch
			ASSERT_EQ(fat_get_cluster(inode, 2, &fclus, &dclus), 0);
		int reads = 0;
		// The hook runs at the start of each read, so the second read invalidates the cache with
		// the walk half done. It holds a reference to the local count and must be cleared before
		// this pass of the loop ends.
		fake_fat.on_read = [&](int) {
			if (++reads == 2)
				fat_cache_invalidate(inode);
		};
		// The answer is still right because the FAT has not changed. Only the storing is refused,
		// as the walk carries the generation it started with; when warm, the record it started
		// from is gone too.
		EXPECT_EQ(fat_get_cluster(inode, 5, &fclus, &dclus), 0);
		EXPECT_EQ(dclus, 32);
		EXPECT_TRUE(records(inode).empty()) << "warm " << warm;
		EXPECT_EQ(MSDOS_I(inode)->nr_caches, 0);
		fake_fat.on_read = nullptr;
		// The next walk stores again.
		EXPECT_EQ(fat_get_cluster(inode, 5, &fclus, &dclus), 0);
		// The walk crosses two stretches, 11 to 12 and 30 to 32, but leaves one record, for the
		// stretch it ended in.
		EXPECT_EQ(records(inode).size(), 1u);
		drop(inode);
	}
}

TEST_F(chains, record_allocation_is_nofs_and_its_failures_and_races_leave_the_count_exact)
{
	fake_fat_chain({10, 11, 12});
	struct inode *inode = file_inode(10, 3 * 2048);
	int fclus, dclus;
	// Without memory for a record the lookup still succeeds; the stretch is just not remembered.
	fake_slab_fail_after = 0;
	EXPECT_EQ(fat_get_cluster(inode, 2, &fclus, &dclus), 0);
	fake_slab_fail_after = -1;
	EXPECT_EQ(dclus, 12);
	EXPECT_TRUE(records(inode).empty());
	EXPECT_EQ(MSDOS_I(inode)->nr_caches, 0);

	// Invalidated while the record is being allocated, outside the lock.
	static struct inode *racing;
	racing = inode;
	fake_slab_on_alloc = [](size_t size) {
		if (size == sizeof(struct fat_cache))
			fat_cache_invalidate(racing);
	};
	EXPECT_EQ(fat_get_cluster(inode, 2, &fclus, &dclus), 0);
	fake_slab_on_alloc = nullptr;
	// GFP_NOFS keeps memory reclaim from calling back into the filesystem during a lookup.
	EXPECT_EQ(fake_slab_gfp, GFP_NOFS);
	EXPECT_TRUE(records(inode).empty());
	EXPECT_EQ(MSDOS_I(inode)->nr_caches, 0);

	// A normal walk now counts exactly one record, so neither the failed nor the raced allocation
	// left a stray count behind.
	EXPECT_EQ(fat_get_cluster(inode, 2, &fclus, &dclus), 0);
	EXPECT_EQ(records(inode).size(), 1u);
	EXPECT_EQ(MSDOS_I(inode)->nr_caches, 1);
	drop(inode);
}

TEST_F(chains, the_fat16_root_maps_its_fixed_area_and_a_fat32_root_its_chain)
{
	struct inode *root = new_inode(sb);
	root->i_ino = MSDOS_ROOT_INO;
	root->i_mode = S_IFDIR | 0755;
	sector_t phys;
	unsigned long n;
	// 512 entries, 16 per block: blocks 0..31 at 40..71.
	for (sector_t b : {0, 1, 31}) {
		EXPECT_EQ(fat_map_sector(root, b, &phys, &n, 0), 0);
		EXPECT_EQ(phys, 40 + b);
		EXPECT_EQ(n, 1u);
	}
	// The fixed area cannot grow, so past its end the call succeeds with nothing mapped, even with
	// create set.
	for (int create : {0, 1}) {
		EXPECT_EQ(fat_map_sector(root, 32, &phys, &n, create), 0);
		EXPECT_EQ(phys, 0u);
		EXPECT_EQ(n, 0u);
	}

	sbi->fat_bits = 32;
	fake_fat_chain({2, 3});
	MSDOS_I(root)->i_start = 2;
	root->i_size = 2 * 2048;
	// Block 5 is the second block of file cluster 1, which is disk cluster 3: 72 + (3 - 2) * 4 + 1
	// = 77, with three blocks left in the cluster.
	EXPECT_EQ(fat_map_sector(root, 5, &phys, &n, 0), 0);
	EXPECT_EQ(phys, 72u + 4 + 1);
	EXPECT_EQ(n, 3u);
	MSDOS_I(root)->i_start = 0;
	drop(root);
}

TEST_F(chains, file_blocks_map_within_the_size_or_the_allocated_size_with_create)
{
	fake_fat_chain({5, 6, 9});
	struct inode *inode = file_inode(5, 10 * 512); // 10 of the 12 blocks
	MSDOS_I(inode)->mmu_private = 12 * 512;
	struct map_case {
		sector_t block;
		int create;
		sector_t phys;
		unsigned long n;
	};
	// A block maps to 72 + (cluster - 2) * 4 plus its offset in the cluster. The count stops at
	// the cluster's end, even where the next cluster is adjacent as 5 and 6 are, or at the size,
	// or with create at mmu_private.
	const map_case cases[] = {
		{0, 0, 72 + 3 * 4, 4},
		{5, 0, 72 + 4 * 4 + 1, 3},      // cluster 6, second block
		{9, 0, 72 + 7 * 4 + 1, 1},      // cluster 9, limited by the size
		{10, 0, 0, 0},                  // past the size
		{10, 1, 72 + 7 * 4 + 2, 2},     // allocated ahead of the size
		{12, 1, 0, 0},                  // past the allocation too
	};
	for (const auto &c : cases) {
		sector_t phys = 1;
		unsigned long n = 1;
		EXPECT_EQ(fat_map_sector(inode, c.block, &phys, &n, c.create), 0) << c.block;
		EXPECT_EQ(phys, c.phys) << c.block << " create " << c.create;
		EXPECT_EQ(n, c.n) << c.block << " create " << c.create;
	}
	drop(inode);

	// With no start cluster there is no chain to walk, so block 0 is unmapped although mmu_private
	// covers it.
	struct inode *empty = file_inode(0, 0);
	MSDOS_I(empty)->mmu_private = 4096;
	sector_t phys;
	unsigned long n;
	EXPECT_EQ(fat_map_sector(empty, 0, &phys, &n, 1), 0);
	EXPECT_EQ(phys, 0u);
	drop(empty);
}

TEST_F(chains, appending_links_the_new_clusters_and_counts_blocks)
{
	fake_fat_chain({5, 6});
	struct inode *inode = file_inode(5, 2 * 2048);
	EXPECT_EQ(fat_chain_append(inode, 9, 1), 0);
	EXPECT_EQ(fake_fat.table[6], 9u);
	EXPECT_EQ(fake_fat.last_write_wait, 0);
	EXPECT_EQ(inode->i_blocks, 12u);
	// The next append walks through cluster 9 to find the end; left at 0, a free entry, it would
	// fail the walk.
	fake_fat.table[9] = FAT_ENT_EOF;
	// On a sync inode the link must be written with wait set. The two new clusters add eight
	// blocks, 12 to 20.
	inode->i_flags |= INODE_SYNC;
	EXPECT_EQ(fat_chain_append(inode, 11, 2), 0);
	EXPECT_EQ(fake_fat.table[9], 11u);
	EXPECT_EQ(fake_fat.last_write_wait, 1);
	EXPECT_EQ(inode->i_blocks, 20u);
	EXPECT_TRUE(fake_fat.errors.empty());
	drop(inode);

	// A file without a chain has no last entry to link from, so the new cluster becomes its start.
	struct inode *fresh = file_inode(0, 0);
	EXPECT_EQ(fat_chain_append(fresh, 7, 1), 0);
	EXPECT_EQ(MSDOS_I(fresh)->i_start, 7);
	EXPECT_EQ(MSDOS_I(fresh)->i_logstart, 7);
	EXPECT_EQ(fresh->i_blocks, 4u);
	EXPECT_TRUE(fake_fat.errors.empty());
	drop(fresh);
}

TEST_F(chains, appending_with_a_wrong_block_count_reports_and_still_appends)
{
	fake_fat_chain({5, 6});
	struct inode *inode = file_inode(5, 2048); // counts one cluster, has two
	int fclus, dclus;
	ASSERT_EQ(fat_get_cluster(inode, 1, &fclus, &dclus), 0);
	u32 gen = MSDOS_I(inode)->cache_valid_id;
	EXPECT_EQ(fat_chain_append(inode, 9, 1), 0);
	ASSERT_EQ(fake_fat.errors.size(), 1u);
	// The chain walked has two clusters while i_blocks, at 4, stands for one. The mismatch also
	// moves the cache to a new generation, and the append adds its four blocks to the old count
	// without correcting it.
	EXPECT_EQ(fake_fat.errors[0], "clusters badly computed (2 != 1)");
	EXPECT_EQ(fake_fat.table[6], 9u);
	EXPECT_NE(MSDOS_I(inode)->cache_valid_id, gen);
	EXPECT_EQ(inode->i_blocks, 8u);
	drop(inode);
}

} // namespace
