// The inode cache: allocation defaults, hashing, the wait for a new or a
// freeing inode, the final-put rules, eviction and pruning.
#include "testfs.h"
#include "fake_sched.h"
#include "fake_printk.h"
#include <orvane/blkdev.h>
#include <orvane/cdev.h>
#include <orvane/net.h>
#include <orvane/pipe.h>
#include <orvane/spinlock.h>
#include <orvane/wait.h>

// The warning count runs on across tests, so the test that uses it compares before and after.
extern "C" unsigned host_warn_count;

namespace {

// Resets the scheduler fake before and after each test, so that a hook capturing a test's local
// variables does not outlive them.
struct icache : ::testing::Test {
	struct superblock *sb = nullptr;
	void SetUp() override
	{
		fake_sched_reset();
		testfs_reset();
		sb = testfs_hand_sb();
	}
	void TearDown() override
	{
		fake_sched_reset();
		testfs_hand_sb_free(sb);
	}
	// Looks for the inode's own list node on one of the cache's global lists. It takes inode_lock
	// for the walk, so the caller must not hold it.
	static bool on_list(struct inode *inode, struct list_head *head)
	{
		struct list_head *p;
		spin_guard g(&inode_lock);
		list_for_each(p, head) if (p == &inode->i_list) return true;
		return false;
	}
	// Drops the last reference of an inode that must be freed now.
	static void forget(struct inode *inode)
	{
		// With links left, the final put could keep a hashed inode cached as unused; zero links
		// make it delete the inode instead.
		inode->i_nlink = 0;
		iput(inode);
	}
};

TEST_F(icache, new_inode_reads_the_defaults)
{
	// The counters are global and may include inodes of other tests, so only the difference is
	// checked.
	int before = inodes_stat.nr_inodes;
	struct inode *a = new_inode(sb);
	struct inode *b = new_inode(sb);
	ASSERT_TRUE(a && b);
	EXPECT_EQ(b->i_ino, a->i_ino + 1);
	EXPECT_EQ(atomic_read(&a->i_count), 1);
	EXPECT_EQ(a->i_nlink, 1u);
	EXPECT_EQ(a->i_uid, 0u);
	EXPECT_EQ(a->i_gid, 0u);
	EXPECT_EQ(a->i_size, 0);
	EXPECT_EQ(a->i_blocks, 0u);
	EXPECT_EQ(a->i_bytes, 0);
	EXPECT_EQ(a->i_flags, 0u);
	EXPECT_EQ(a->i_state, 0u);
	EXPECT_EQ(a->i_blkbits, 10u);
	EXPECT_EQ(a->i_mapping, &a->i_data);
	EXPECT_EQ(a->i_data.host, a);
	EXPECT_EQ(a->i_data.flags, 0x200dau);
	EXPECT_EQ(a->i_op, &empty_iops);
	EXPECT_EQ(a->i_fop, &empty_fops);
	EXPECT_EQ(a->i_data.i_mmap.index_bits, 1);
	EXPECT_EQ(a->i_data.i_mmap.area, 1);
	EXPECT_TRUE(hlist_unhashed(&a->i_hash));
	// A new inode is on the in-use list although it is in no hash chain: the two memberships are
	// independent.
	EXPECT_TRUE(on_list(a, &inode_in_use));
	EXPECT_EQ(inodes_stat.nr_inodes, before + 2);
	EXPECT_EQ(testfs.alloc, 2);
	forget(a);
	forget(b);
	EXPECT_EQ(inodes_stat.nr_inodes, before);
	EXPECT_EQ(testfs.destroy, 2);
}

TEST_F(icache, second_iget_of_a_new_inode_sleeps_until_it_is_unlocked)
{
	struct inode *first = iget_locked(sb, 42);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->i_state, IST_NEW | IST_LOCK);
	EXPECT_FALSE(hlist_unhashed(&first->i_hash));
	int unlocked = 0;
	// The filling task finishes while the second one sleeps.
	fake_schedule_hook = [&] {
		unlocked++;
		unlock_new_inode(first);
	};
	// Finds the inode hashed but still locked, so it sleeps, which runs the hook, and returns once
	// the state is clear.
	struct inode *second = iget_locked(sb, 42);
	EXPECT_EQ(second, first);
	EXPECT_EQ(unlocked, 1);
	EXPECT_EQ(second->i_state, 0u);
	EXPECT_EQ(atomic_read(&first->i_count), 2);
	EXPECT_EQ(testfs.alloc, 1);
	// This hit takes a third reference, after those of the two iget_locked calls; hence two plain
	// puts and then forget below.
	EXPECT_EQ(ilookup(sb, 42), first);
	EXPECT_EQ(ilookup(sb, 43), nullptr);
	iput(first);
	iput(first);
	forget(first);
}

TEST_F(icache, last_put_with_links_keeps_the_inode_cached_until_looked_up_again)
{
	struct inode *inode = iget_locked(sb, 7);
	unlock_new_inode(inode);
	int unused = inodes_stat.nr_unused;
	// The inode still has a link, is hashed and belongs to an active super block, so the last put
	// parks it on the unused list.
	iput(inode);
	EXPECT_EQ(atomic_read(&inode->i_count), 0);
	EXPECT_FALSE(hlist_unhashed(&inode->i_hash));
	EXPECT_TRUE(on_list(inode, &inode_unused));
	EXPECT_EQ(inodes_stat.nr_unused, unused + 1);
	EXPECT_EQ(testfs.destroy, 0);

	// The hit raises the count from 0 to 1 and moves the inode back to the in-use list. No second
	// allocation takes place.
	EXPECT_EQ(iget_locked(sb, 7), inode);
	EXPECT_EQ(testfs.alloc, 1);
	EXPECT_TRUE(on_list(inode, &inode_in_use));
	EXPECT_EQ(inodes_stat.nr_unused, unused);
	forget(inode);
}

TEST_F(icache, last_put_without_links_deletes_and_destroys)
{
	struct inode *inode = iget_locked(sb, 8);
	unlock_new_inode(inode);
	inode->i_nlink = 0;
	iput(inode);
	EXPECT_EQ(testfs.del, 1);
	EXPECT_EQ(testfs.clear, 1);
	EXPECT_EQ(testfs.destroy, 1);
	EXPECT_EQ(ilookup(sb, 8), nullptr);
}

TEST_F(icache, last_put_on_a_shutting_down_instance_writes_the_inode_and_frees_it)
{
	struct inode *inode = iget_locked(sb, 9);
	unlock_new_inode(inode);
	inode->i_state |= IST_DIRTY_SYNC;
	// Without SBF_ACTIVE the last put does not cache the inode, even though it has links.
	sb->s_flags &= ~SBF_ACTIVE;
	int unused = inodes_stat.nr_unused;
	iput(inode);
	// The dirty inode is written before it goes. The delete hook stays unused because the links
	// are not 0, unlike in the test above.
	EXPECT_EQ(testfs.write, 1);
	EXPECT_EQ(testfs.del, 0);
	EXPECT_EQ(testfs.clear, 1);
	EXPECT_EQ(testfs.destroy, 1);
	EXPECT_EQ(inodes_stat.nr_unused, unused);
	EXPECT_EQ(ilookup(sb, 9), nullptr);
}

TEST_F(icache, a_dropped_inode_in_state_clear_is_fatal)
{
	struct inode *inode = new_inode(sb);
	inode->i_state = IST_CLEAR;
	// The death test runs the put in a child process. The parent's inode keeps its reference and
	// its state, which is why both are cleaned up below.
	EXPECT_DEATH(iput(inode), "");
	inode->i_state = 0;
	forget(inode);
}

// Marks a hashed inode as being freed; the hook finishes the freeing.
static void start_freeing(struct inode *inode)
{
	spin_guard g(&inode_lock);
	inode->i_state |= IST_FREEING;
}
static void finish_freeing(struct inode *inode)
{
	// Unhashing comes before the wake-up: the woken lookup searches the hash again and must not
	// find this inode there.
	remove_inode_hash(inode);
	spin_lock(&inode_lock);
	inode->i_state &= ~IST_FREEING;
	spin_unlock(&inode_lock);
	// Waiters for a freeing inode sleep on the lock bit of i_state, so the wake-up names that bit
	// and not IST_FREEING.
	wake_up_bit(&inode->i_state, IST_LOCK_BIT);
}

TEST_F(icache, iget_of_an_inode_being_freed_waits_and_makes_a_fresh_one)
{
	struct inode *dying = iget_locked(sb, 11);
	unlock_new_inode(dying);
	start_freeing(dying);
	fake_schedule_hook = [&] { finish_freeing(dying); };
	// Meets the dying inode in the hash, sleeps once, searches again and, finding nothing,
	// allocates a new inode under the same number.
	struct inode *fresh = iget_locked(sb, 11);
	EXPECT_EQ(fake_schedules, 1);
	ASSERT_NE(fresh, dying);
	EXPECT_EQ(fresh->i_state, IST_NEW | IST_LOCK);
	EXPECT_EQ(igrab(dying), dying); // no longer freeing, so it may be taken
	unlock_new_inode(fresh);
	forget(fresh);
	// Two references are left on this one, the original and the one from igrab.
	iput(dying);
	forget(dying);
}

TEST_F(icache, igrab_refuses_inodes_on_the_way_out)
{
	struct inode *inode = new_inode(sb);
	// Each state is tried alone, so any one of them has to be enough for a refusal. The refused
	// calls take no reference, so one iput and one forget balance the test.
	for (u32 bit : {IST_FREEING, IST_CLEAR, IST_WILL_FREE}) {
		inode->i_state = bit;
		EXPECT_EQ(igrab(inode), nullptr) << bit;
	}
	inode->i_state = 0;
	EXPECT_EQ(igrab(inode), inode);
	iput(inode);
	forget(inode);
}

TEST_F(icache, insert_inode_locked_refuses_a_live_number_and_waits_out_a_freeing_one)
{
	struct inode *live = iget_locked(sb, 20);
	unlock_new_inode(live);
	struct inode *mine = new_inode(sb);
	mine->i_ino = 20;
	// A live inode already owns number 20, so the insert fails without sleeping and leaves the
	// caller's inode unhashed.
	EXPECT_EQ(insert_inode_locked(mine), -EBUSY);
	EXPECT_TRUE(hlist_unhashed(&mine->i_hash));

	// A live inode that is still being filled: the insert waits for it,
	// and it stays hashed.
	struct inode *filling = iget_locked(sb, 21);
	fake_schedule_hook = [&] { unlock_new_inode(filling); };
	mine->i_ino = 21;
	EXPECT_EQ(insert_inode_locked(mine), -EBUSY);
	// The count covers the whole test so far: the insert for number 20 added nothing, the one for
	// 21 slept once.
	EXPECT_EQ(fake_schedules, 1);

	// One that is unhashed while we wait: the insert goes on and hashes ours.
	struct inode *going = iget_locked(sb, 22);
	fake_schedule_hook = [&] {
		// The inode leaves the hash before it is unlocked; in the other order the woken insert
		// could find it still hashed and report -EBUSY.
		remove_inode_hash(going);
		unlock_new_inode(going);
	};
	mine->i_ino = 22;
	// Clears whatever the refused inserts left behind, so that the next check shows the state set
	// by the successful one.
	mine->i_state = 0;
	EXPECT_EQ(insert_inode_locked(mine), 0);
	EXPECT_EQ(mine->i_state, IST_NEW | IST_LOCK);
	unlock_new_inode(mine);
	EXPECT_EQ(ilookup(sb, 22), mine);
	// Gives back the reference taken by the ilookup in the check above.
	iput(mine);

	for (struct inode *i : {live, filling, going, mine})
		forget(i);
}

// The key is the address itself and is never read through, so the uninitialised key_a and key_b in
// the test below serve as two distinct keys.
static int match_key(struct inode *inode, void *data) { return inode->i_private == data; }
static int set_key(struct inode *inode, void *data)
{
	inode->i_private = data;
	return 0;
}
static int refuse(struct inode *, void *) { return -ENOMEM; }

TEST_F(icache, keyed_lookups_match_by_the_test_and_a_failing_set_frees_the_new_inode)
{
	int key_a, key_b;
	// The inode is allocated before the set callback runs. When the callback fails, the inode is
	// destroyed again and the caller gets null.
	EXPECT_EQ(iget5_locked(sb, 5, match_key, refuse, &key_a), nullptr);
	EXPECT_EQ(testfs.alloc, 1);
	EXPECT_EQ(testfs.destroy, 1);

	struct inode *a = iget5_locked(sb, 5, match_key, set_key, &key_a);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->i_state, IST_NEW | IST_LOCK);
	// Not yet filled: the waiting lookups wait, the other one does not.
	EXPECT_EQ(ilookup5_nowait(sb, 5, match_key, &key_a), a);
	EXPECT_EQ(fake_schedules, 0);
	// ilookup5 waits for the lock, so the filling task has to finish inside the sleep.
	fake_schedule_hook = [&] { unlock_new_inode(a); };
	EXPECT_EQ(ilookup5(sb, 5, match_key, &key_a), a);
	EXPECT_EQ(fake_schedules, 1);
	// Number 5 selects the same chain, but the test callback rejects the inode because its key is
	// a different address.
	EXPECT_EQ(ilookup5(sb, 5, match_key, &key_b), nullptr);
	struct inode *b = iget5_locked(sb, 5, match_key, set_key, &key_b);
	EXPECT_NE(b, a);
	unlock_new_inode(b);
	EXPECT_EQ(iget5_locked(sb, 5, match_key, set_key, &key_a), a);
	// Four references: from the creating iget5_locked, ilookup5_nowait, ilookup5 and the repeated
	// iget5_locked. The loop drops three and forget the last.
	EXPECT_EQ(atomic_read(&a->i_count), 4);
	for (int i = 0; i < 3; i++)
		iput(a);
	forget(a);
	forget(b);
}

TEST_F(icache, invalidate_evicts_unused_inodes_and_reports_busy_ones)
{
	struct inode *held = iget_locked(sb, 30);
	unlock_new_inode(held);
	struct inode *idle = iget_locked(sb, 31);
	unlock_new_inode(idle);
	iput(idle);
	// The result tells that a busy inode remains. The unused one is evicted all the same, so one
	// busy inode does not stop the sweep.
	EXPECT_EQ(invalidate_inodes(sb), 1);
	EXPECT_EQ(testfs.destroy, 1);
	EXPECT_EQ(ilookup(sb, 31), nullptr);
	EXPECT_EQ(ilookup(sb, 30), held);
	// Two puts are needed: one for iget_locked and one for the ilookup just above. After them the
	// inode is unused and the next sweep takes it.
	iput(held);
	iput(held);
	EXPECT_EQ(invalidate_inodes(sb), 0);
	EXPECT_EQ(testfs.destroy, 2);
	EXPECT_TRUE(list_empty(&sb->s_inodes));
}

TEST_F(icache, pruning_frees_the_oldest_unused_inodes_and_reports_the_scaled_count)
{
	// Drop what earlier tests left unused, so the count below is ours.
	shrink_icache_memory(1 << 20, GFP_KERNEL);
	struct inode *in[3];
	for (u32 i = 0; i < 3; i++) {
		in[i] = iget_locked(sb, 40 + i);
		unlock_new_inode(in[i]);
	}
	// The order of the puts sets the age on the unused list: 40 is the oldest, 42 the newest.
	for (struct inode *i : in)
		iput(i);
	EXPECT_EQ(inodes_stat.nr_unused, 3);
	// A request for 0 frees nothing and returns the count alone. The division comes first, so
	// fewer than 100 unused inodes report 0.
	EXPECT_EQ(shrink_icache_memory(0, GFP_KERNEL), 0); // 3 / 100 * 100
	// Freeing inodes can call into the filesystem, which GFP_NOFS forbids, so the call gives up
	// with -1 and frees nothing.
	EXPECT_EQ(shrink_icache_memory(2, GFP_NOFS), -1);
	EXPECT_EQ(testfs.destroy, 0);
	shrink_icache_memory(2, GFP_KERNEL);
	EXPECT_EQ(testfs.destroy, 2);
	EXPECT_EQ(inodes_stat.nr_unused, 1);
	struct inode *left = ilookup(sb, 42);
	EXPECT_EQ(left, in[2]);
	EXPECT_EQ(ilookup(sb, 40), nullptr);
	EXPECT_EQ(ilookup(sb, 41), nullptr);
	forget(left);

	int pressure = sysctl_vfs_cache_pressure;
	sysctl_vfs_cache_pressure = 50;
	// Raises the counter without adding inodes. 250 / 100 gives 2, and 2 * 50 gives 100;
	// multiplying first would give 125. The counter is global, so it is put back afterwards.
	inodes_stat.nr_unused += 250;
	EXPECT_EQ(shrink_icache_memory(0, GFP_KERNEL), 100); // 250 / 100 * 50
	inodes_stat.nr_unused -= 250;
	sysctl_vfs_cache_pressure = pressure;
}

TEST_F(icache, pruning_skips_inodes_with_state_or_references)
{
	shrink_icache_memory(1 << 20, GFP_KERNEL);
	struct inode *dirty = iget_locked(sb, 50);
	unlock_new_inode(dirty);
	iput(dirty);
	// The state is set after the put, so the inode is on the unused list and yet not free to go.
	// Pruning passes it over until the state is 0 again.
	dirty->i_state |= IST_DIRTY_SYNC;
	shrink_icache_memory(8, GFP_KERNEL);
	EXPECT_EQ(testfs.destroy, 0);
	dirty->i_state = 0;
	shrink_icache_memory(8, GFP_KERNEL);
	EXPECT_EQ(testfs.destroy, 1);
}

TEST_F(icache, iunique_skips_reserved_and_cached_numbers)
{
	EXPECT_EQ(iunique(sb, 10), 11u);
	EXPECT_EQ(iunique(sb, 10), 12u);
	struct inode *taken = iget_locked(sb, 13);
	unlock_new_inode(taken);
	// The counter carries on from the call before, which gave 12; 13 is taken by a cached inode,
	// so 14 follows. With 100 as the highest reserved number it jumps to 101.
	EXPECT_EQ(iunique(sb, 10), 14u);
	EXPECT_EQ(iunique(sb, 100), 101u);
	forget(taken);
}

TEST_F(icache, special_inodes_get_their_tables)
{
	struct inode *inode = new_inode(sb);
	const struct {
		int mode;
		const struct file_operations *fops;
		u32 rdev;
	} cases[] = {
		{S_IFCHR | 0600, &def_chr_fops, MKDEV(4, 1)},
		{S_IFBLK | 0600, &def_blk_fops, MKDEV(8, 0)},
		{S_IFIFO | 0600, &fifo_open_fops, 0},
		{S_IFSOCK | 0600, &bad_sock_fops, 0},
	};
	for (auto &c : cases) {
		// Cleared for each row, so that a device number left by an earlier row cannot pass for the
		// result of this one.
		inode->i_rdev = 0;
		// FIFOs and sockets leave i_rdev alone.
		init_special_inode(inode, c.mode, c.rdev ? c.rdev : 99);
		EXPECT_EQ(inode->i_mode, c.mode);
		EXPECT_EQ(inode->i_fop, c.fops);
		EXPECT_EQ(inode->i_rdev, c.rdev);
	}
	// Opening a device node with no driver behind it fails cleanly.
	EXPECT_EQ(def_chr_fops.open(inode, nullptr), -ENXIO);

	inode->i_fop = &empty_fops;
	fake_printk_clear();
	// A regular file is no special inode: the mode is logged, in octal, and the file operations
	// set before the call stay in place.
	init_special_inode(inode, S_IFREG | 0644, 0);
	EXPECT_EQ(inode->i_fop, &empty_fops);
	char want[96];
	std::snprintf(want, sizeof want, "init_special_inode: bogus i_mode (100644) for inode testfs:%u",
		      inode->i_ino);
	EXPECT_NE(std::strstr(fake_printk_log, want), nullptr) << fake_printk_log;
	forget(inode);
}

// The result lies above 32 bits on purpose, so a cut to u32 on the way would show: block 7 gives
// 14 + 0x100000000 = 0x10000000e.
static u64 double_block(struct address_space *, u32 block) { return 2ull * block + 0x100000000ull; }

TEST_F(icache, bmap_and_the_sync_test)
{
	struct inode *inode = new_inode(sb);
	// Without a bmap operation in the mapping the answer is 0.
	EXPECT_EQ(bmap(inode, 7), 0u);
	static const struct address_space_ops aops = {.bmap = double_block};
	inode->i_data.a_ops = &aops;
	EXPECT_EQ(bmap(inode, 7), 0x10000000eull);

	// The dirsync marks count for directories alone: a regular file with both of them still needs
	// no sync, while MS_SYNCHRONOUS or INODE_SYNC is enough for it.
	const struct {
		u16 mode;
		u32 sflags, iflags;
		int want;
	} cases[] = {
		{S_IFREG, 0, 0, 0},
		{S_IFREG, MS_SYNCHRONOUS, 0, 1},
		{S_IFREG, 0, INODE_SYNC, 1},
		{S_IFREG, MS_DIRSYNC, INODE_DIRSYNC, 0},
		{S_IFDIR, MS_DIRSYNC, 0, 1},
		{S_IFDIR, 0, INODE_DIRSYNC, 1},
		{S_IFDIR, 0, 0, 0},
	};
	for (auto &c : cases) {
		inode->i_mode = c.mode;
		sb->s_flags = SBF_ACTIVE | c.sflags;
		inode->i_flags = c.iflags;
		EXPECT_EQ(inode_needs_sync(inode), c.want) << c.mode << " " << c.sflags << " " << c.iflags;
	}
	sb->s_flags = SBF_ACTIVE;
	forget(inode);
}

TEST_F(icache, unlock_new_inode_warns_on_an_inode_that_was_not_new)
{
	struct inode *inode = new_inode(sb);
	unsigned warns = host_warn_count;
	// new_inode returns an inode with state 0, so there is no IST_NEW to clear and the call warns
	// once.
	unlock_new_inode(inode);
	EXPECT_EQ(host_warn_count, warns + 1);
	forget(inode);
}

} // namespace

#include <orvane/sysctl.h>
#include <asm/host-user.h>

namespace {

// An entry as /proc/sys finds it: in the tables registered under dir.
struct sysctl_table *sysctl_entry(const char *dir, const char *name)
{
	// The walk goes on after a hit, so the last match wins. Each table ends at an entry with
	// neither name nor number; an entry with just one of them is still visited.
	struct sysctl_table *found = nullptr;
	for (struct sysctl_table_header *h = sysctl_header_iterate(nullptr); h; h = sysctl_header_iterate(h))
		for (struct sysctl_table *d = h->table; d->name || d->number; d++)
			if (d->child && d->name && !std::strcmp(d->name, dir))
				for (struct sysctl_table *e = d->child; e->name || e->number; e++)
					if (e->name && !std::strcmp(e->name, name))
						found = e;
	return found;
}

std::string sysctl_read(struct sysctl_table *e)
{
	char *ubuf = (char *)host_user_map(HOST_USER_PAGE);
	// Passes the room in the buffer in and brings the number of bytes written out; the string is
	// built from that length, not from a NUL.
	size_t len = 256;
	loff_t pos = 0;
	EXPECT_EQ(e->handler(e, 0, io_buf::user(ubuf), &len, &pos), 0);
	std::string text(ubuf, len);
	host_user_unmap();
	return text;
}

TEST_F(icache, the_counters_show_through_sysctl)
{
	struct sysctl_table *nr = sysctl_entry("fs", "inode-nr"), *state = sysctl_entry("fs", "inode-state");
	ASSERT_TRUE(nr && state);
	EXPECT_EQ(nr->mode, 0444u);
	EXPECT_EQ(state->mode, 0444u);
	struct inode *held = new_inode(sb);
	struct inode *idle = iget_locked(sb, 60);
	unlock_new_inode(idle);
	// Leaves the inode cached, so that the unused count is not 0 and the two columns are both put
	// to use.
	iput(idle);
	char want[64];
	std::snprintf(want, sizeof want, "%d\t%d\n", inodes_stat.nr_inodes, inodes_stat.nr_unused);
	EXPECT_EQ(sysctl_read(nr), want);
	// The state entry shows the same two counters followed by five zeros.
	std::snprintf(want, sizeof want, "%d\t%d\t0\t0\t0\t0\t0\n", inodes_stat.nr_inodes, inodes_stat.nr_unused);
	EXPECT_EQ(sysctl_read(state), want);
	forget(held);
}

} // namespace

#include <orvane/pagemap.h>
#include <orvane/page-flags.h>
#include <orvane/vmstat.h>

namespace {

TEST_F(icache, pruning_drops_the_clean_pages_of_an_unused_inode_and_counts_them)
{
	shrink_icache_memory(1 << 20, GFP_KERNEL);
	struct inode *inode = iget_locked(sb, 70);
	unlock_new_inode(inode);
	for (u32 index = 0; index < 2; index++) {
		struct page *page = find_or_create_page(inode->i_mapping, index, GFP_KERNEL);
		ASSERT_NE(page, nullptr);
		// Not mapped anywhere (the host's page fake leaves the count at 0).
		reset_page_mapcount(page);
		// The page comes back locked and with a reference for the caller. Both have to be given
		// up, or pruning could not drop the page.
		unlock_page(page);
		put_page(page);
	}
	ASSERT_EQ(inode->i_data.nrpages, 2u);
	iput(inode);
	unsigned long stolen = vm_event_states[PGINODESTEAL];
	shrink_icache_memory(1, GFP_KERNEL);
	// Both pages were clean and unused, so the event counter rises by 2 and the emptied inode is
	// freed in the same call.
	EXPECT_EQ(vm_event_states[PGINODESTEAL], stolen + 2);
	EXPECT_EQ(testfs.destroy, 1);
	EXPECT_EQ(inodes_stat.nr_unused, 0);

	// A dirty page stays, and so does its inode.
	struct inode *dirty = iget_locked(sb, 71);
	unlock_new_inode(dirty);
	struct page *page = find_or_create_page(dirty->i_mapping, 0, GFP_KERNEL);
	reset_page_mapcount(page);
	// Marks the page alone; the inode's own state stays 0, so it is the page left in the mapping
	// that keeps the inode.
	SetPageDirty(page);
	unlock_page(page);
	put_page(page);
	iput(dirty);
	shrink_icache_memory(1, GFP_KERNEL);
	// Still the 1 from the first inode: the second one was not destroyed.
	EXPECT_EQ(testfs.destroy, 1);
	EXPECT_EQ(dirty->i_data.nrpages, 1u);
	EXPECT_EQ(inodes_stat.nr_unused, 1);
}

} // namespace
