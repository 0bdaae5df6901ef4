// tmpfs pages going to swap and coming back, over a swap area on a disk of
// the test: write-out under reclaim, swap-in from the swap cache, from the
// disk and into a given page, a failed read, truncation and hole punching
// freeing entries, locked segments kept, and swap-off's hand-back.
#include "../fs_namei/fixture.h"
#include "kheaders_prep.h"
#include "swap_disk.h"
#include <vector>
#include <orvane/shmem_fs.h>
#include <orvane/swap.h>
#include <orvane/pagemap.h>
#include <orvane/page-flags.h>
#include <orvane/writeback.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/bio.h>
#include <orvane/blkdev.h>
#include <orvane/genhd.h>
#include <orvane/highmem.h>
#include <orvane/file.h>
#include <orvane/sched_signal.h>
#include "fake_mm.h"

namespace {

const u32 area_pages = 64;

class TmpfsSwap : public VfsTree, protected SwapDiskArea {
protected:
	struct vfsmount *mnt = nullptr;
	size_t live_pages = 0;

	void SetUp() override
	{
		VfsTree::SetUp();
		static bool booted;
		if (!booted) {
			booted = true;
			ASSERT_EQ(bio_boot_init(), 0);
		}
		if (!tmpfs_internal_mnt)
			tmpfs_boot_init();
		ASSERT_FALSE(IS_ERR(tmpfs_internal_mnt));
		// One area of 63 usable slots.
		set_up_area(area_pages, 0, area_pages);
		live_pages = fake_pages_live.size();
		char opts[] = "nr_blocks=64";
		mnt = vfs_kern_mount(get_fs_type("tmpfs"), 0, "tmpfs", opts);
		ASSERT_FALSE(IS_ERR(mnt));
	}
	void TearDown() override
	{
		mntput(mnt);
		lru_pagevecs_drain_local();
		// Every slot came back and no page was left behind.
		EXPECT_EQ(nr_swap_pages, (s32)(area_pages - 1));
		for (u32 i = 1; i < area_pages; i++)
			EXPECT_EQ(map[i], 0u) << "slot " << i;
		EXPECT_EQ(fake_pages_live.size(), live_pages);
		tear_down_area();
		VfsTree::TearDown();
	}
	struct tmpfs_sb_info *sbi() { return TMPFS_SB(mnt->mnt_sb); }
	struct inode *file(const char *name, loff_t size)
	{
		struct inode *di = mnt->mnt_root->d_inode;
		mutex_lock(&di->i_mutex);
		struct dentry *d = lookup_one_len(name, mnt->mnt_root, (int)strlen(name));
		EXPECT_EQ(di->i_op->create(di, d, 0644, nullptr), 0);
		mutex_unlock(&di->i_mutex);
		struct inode *inode = d->d_inode;
		dput(d);
		inode->i_size = size;
		return inode;
	}
	// Fills page index of the file with byte v.
	static void fill(struct inode *inode, u32 index, unsigned char v)
	{
		struct page *page = nullptr;
		ASSERT_EQ(tmpfs_getpage(inode, index, &page, TMPFS_GET_DIRTY, nullptr), 0);
		memset(page_address(page), v, PAGE_SIZE);
		unlock_page(page);
		put_page(page);
	}
	// What reclaim's write-out does with the file's page: its result.
	static int reclaim(struct inode *inode, u32 index)
	{
		struct page *page = find_lock_page(inode->i_mapping, index);
		EXPECT_NE(page, nullptr);
		if (!page)
			return -1;
		EXPECT_TRUE(clear_page_dirty_for_io(page));
		struct writeback_ctl wbc = {};
		wbc.flags = WBC_NONBLOCKING | WBC_FOR_RECLAIM;
		int ret = tmpfs_writepage(page, &wbc);
		if (ret == WRITEPAGE_ACTIVATE)
			unlock_page(page);
		put_page(page);
		return ret;
	}
	// Drops the swap cache's copy of the entry so the next use reads the disk.
	static void drop_cached(swp_entry_t e)
	{
		struct page *page = lookup_swap_cache(e);
		ASSERT_NE(page, nullptr);
		lock_page(page);
		delete_from_swap_cache(page);
		unlock_page(page);
		put_page(page);
	}
	static u32 slot_of(struct inode *inode, u32 index)
	{
		struct tmpfs_inode_info *info = TMPFS_I(inode);
		spin_lock(&info->lock);
		swp_entry_t *slot = tmpfs_swap_slot(info, index, nullptr);
		u32 v = slot ? slot->val : 0;
		tmpfs_swap_slot_unmap(info, slot);
		spin_unlock(&info->lock);
		return v;
	}
	static bool cached(struct inode *inode, u32 index)
	{
		struct page *page = find_get_page(inode->i_mapping, index);
		if (page)
			put_page(page);
		return page;
	}
	// Checks the file's page holds v; the page's fault bits in *fault.
	static void expect_bytes(struct inode *inode, u32 index, unsigned char v, unsigned *fault = nullptr)
	{
		struct page *page = nullptr;
		unsigned f = 0;
		ASSERT_EQ(tmpfs_getpage(inode, index, &page, TMPFS_GET_READ, &f), 0);
		ASSERT_NE(page, nullptr);
		const unsigned char *k = (const unsigned char *)page_address(page);
		EXPECT_EQ(k[0], v);
		EXPECT_EQ(k[PAGE_SIZE - 1], v);
		EXPECT_TRUE(PageDirty(page)) << "its only copy is in memory again";
		EXPECT_FALSE(PageSwapCache(page));
		unlock_page(page);
		put_page(page);
		if (fault)
			*fault = f;
	}
	static void remove(struct vfsmount *m, const char *name)
	{
		struct dentry *dir = m->mnt_root;
		mutex_lock(&dir->d_inode->i_mutex);
		struct dentry *d = lookup_one_len(name, dir, (int)strlen(name));
		EXPECT_EQ(dir->d_inode->i_op->unlink(dir->d_inode, d), 0);
		d_delete(d);
		dput(d);
		mutex_unlock(&dir->d_inode->i_mutex);
	}
};

TEST_F(TmpfsSwap, PageGoesToSwapAndComesBackFromTheDiskOrTheCache)
{
	struct inode *f = file("f", 2000 * PAGE_SIZE);
	struct tmpfs_inode_info *info = TMPFS_I(f);
	// A direct slot and one in a slot page.
	fill(f, 3, 0xa3);
	fill(f, 1200, 0x5c);
	unsigned long free_before = sbi()->blocks_free;
	EXPECT_EQ(info->charged, 2u);

	ASSERT_EQ(reclaim(f, 3), 0);
	ASSERT_EQ(reclaim(f, 1200), 0);
	EXPECT_EQ(swap_disk_writes, 2);
	EXPECT_FALSE(cached(f, 3));
	EXPECT_FALSE(cached(f, 1200));
	swp_entry_t e3 = {slot_of(f, 3)}, e1200 = {slot_of(f, 1200)};
	ASSERT_NE(e3.val, 0u);
	ASSERT_NE(e1200.val, 0u);
	EXPECT_EQ(info->in_swap, 2u);
	EXPECT_EQ(map[swp_offset(e3)], 1u | SWAP_HAS_CACHE); // the file's reference and the cache's
	EXPECT_FALSE(list_empty(&info->swaplist));
	// Still charged: statfs sees the same use with the pages in swap.
	spin_lock(&info->lock);
	tmpfs_recalc_inode(f);
	spin_unlock(&info->lock);
	EXPECT_EQ(info->charged, 2u);
	EXPECT_EQ(sbi()->blocks_free, free_before);

	// From the swap cache: no read, no major fault.
	unsigned fault = 0;
	expect_bytes(f, 3, 0xa3, &fault);
	EXPECT_EQ(swap_disk_reads, 0);
	EXPECT_EQ(fault & FAULT_MAJOR, 0u);
	// From the disk.
	drop_cached(e1200);
	EXPECT_EQ(map[swp_offset(e1200)], 1u);
	expect_bytes(f, 1200, 0x5c, &fault);
	EXPECT_GE(swap_disk_reads, 1);
	EXPECT_EQ(fault & FAULT_MAJOR, FAULT_MAJOR);

	EXPECT_EQ(info->in_swap, 0u);
	EXPECT_EQ(slot_of(f, 3), 0u);
	EXPECT_EQ(slot_of(f, 1200), 0u);
	EXPECT_EQ(map[swp_offset(e3)], 0u);
	EXPECT_EQ(map[swp_offset(e1200)], 0u);
	EXPECT_TRUE(info->flags & TMPFS_PAGEIN);
	EXPECT_EQ(info->charged, 2u);
	EXPECT_EQ(f->i_mapping->nrpages, 2u);
	// And out again: a page that came back can go again.
	ASSERT_EQ(reclaim(f, 3), 0);
	EXPECT_EQ(info->in_swap, 1u);
	expect_bytes(f, 3, 0xa3);
	remove(mnt, "f");
	EXPECT_EQ(sbi()->blocks_free, 64u);
}

TEST_F(TmpfsSwap, GivenPageIsFilledAndFailedReadIsAnError)
{
	struct inode *f = file("f", 8 * PAGE_SIZE);
	fill(f, 1, 0x11);
	fill(f, 2, 0x22);
	ASSERT_EQ(reclaim(f, 1), 0);
	ASSERT_EQ(reclaim(f, 2), 0);
	swp_entry_t e1 = {slot_of(f, 1)}, e2 = {slot_of(f, 2)};

	// The page-cache read path hands in a locked page of its own.
	struct page *page = alloc_page(GFP_KERNEL);
	ASSERT_EQ(add_to_page_cache_lru(page, f->i_mapping, 1, GFP_KERNEL), 0);
	EXPECT_EQ(tmpfs_readpage(nullptr, page), 0);
	EXPECT_TRUE(PageUptodate(page));
	EXPECT_TRUE(PageDirty(page));
	EXPECT_EQ(((unsigned char *)page_address(page))[100], 0x11);
	put_page(page);
	EXPECT_EQ(slot_of(f, 1), 0u);
	EXPECT_EQ(map[swp_offset(e1)], 0u);
	EXPECT_EQ(lookup_swap_cache(e1), nullptr);

	// A read that fails leaves the data where it was and says so.
	drop_cached(e2);
	swap_disk_fail = true;
	page = nullptr;
	EXPECT_EQ(tmpfs_getpage(f, 2, &page, TMPFS_GET_CACHE, nullptr), -EIO);
	EXPECT_EQ(page, nullptr);
	EXPECT_EQ(slot_of(f, 2), e2.val);
	EXPECT_EQ(TMPFS_I(f)->in_swap, 1u);
	swap_disk_fail = false;
	// Truncation frees the entry and the failed page with it.
	f->i_size = 0;
	tmpfs_truncate(f);
	EXPECT_EQ(TMPFS_I(f)->in_swap, 0u);
	EXPECT_EQ(map[swp_offset(e2)], 0u);
	remove(mnt, "f");
}

TEST_F(TmpfsSwap, TruncationAndHolePunchingFreeEntries)
{
	struct inode *f = file("f", 1100 * PAGE_SIZE);
	struct tmpfs_inode_info *info = TMPFS_I(f);
	const u32 idx[] = {0, 5, 16, 17, 1039, 1040};
	for (u32 i : idx)
		fill(f, i, (unsigned char)i);
	for (u32 i : idx)
		ASSERT_EQ(reclaim(f, i), 0) << i;
	EXPECT_EQ(info->in_swap, 6u);
	EXPECT_EQ(nr_swap_pages, (s32)(area_pages - 1 - 6));
	// Blocks: six data pages, the top page and two slot pages.
	EXPECT_EQ(sbi()->blocks_free, 64u - 9);

	// A hole over [5, 1040): the entries there go, the rest stays.
	swp_entry_t e17 = {slot_of(f, 17)};
	tmpfs_truncate_range(f, 5 * PAGE_SIZE, 1040 * PAGE_SIZE - 1);
	EXPECT_EQ(info->in_swap, 2u);
	EXPECT_EQ(slot_of(f, 17), 0u);
	EXPECT_EQ(map[swp_offset(e17)], 0u);
	EXPECT_NE(slot_of(f, 0), 0u);
	EXPECT_NE(slot_of(f, 1040), 0u);
	// The first slot page lay wholly in the hole.
	EXPECT_EQ(sbi()->blocks_free, 64u - 4);
	expect_bytes(f, 1040, (unsigned char)1040);
	EXPECT_EQ(info->in_swap, 1u);

	// To the end: everything in swap and every index page goes.
	ASSERT_EQ(reclaim(f, 1040), 0);
	f->i_size = 0;
	tmpfs_truncate(f);
	EXPECT_EQ(info->in_swap, 0u);
	EXPECT_EQ(info->charged, 0u);
	EXPECT_EQ(info->top, nullptr);
	EXPECT_EQ(sbi()->blocks_free, 64u);
	EXPECT_EQ(f->i_blocks, 0u);
	remove(mnt, "f");
}

TEST_F(TmpfsSwap, LockedSegmentAndNoSwapKeepTheirPages)
{
	struct signal_cache *sig = current->group_signals;
	struct rlimit saved = sig->rlimits[RLIMIT_MEMLOCK];
	sig->rlimits[RLIMIT_MEMLOCK] = {RLIM_INFINITY, RLIM_INFINITY};
	struct user_struct user = {};
	atomic_set(&user.__count, 1);
	struct file *seg = shmem_file_setup("seg", 2 * PAGE_SIZE, 0);
	ASSERT_FALSE(IS_ERR(seg));
	struct inode *inode = seg->f_path.dentry->d_inode;
	fill(inode, 0, 0x77);
	ASSERT_EQ(shmem_pin_segment(seg, 1, &user), 0);
	struct page *page = find_lock_page(inode->i_mapping, 0);
	ASSERT_NE(page, nullptr);
	EXPECT_TRUE(clear_page_dirty_for_io(page));
	struct writeback_ctl wbc = {};
	wbc.flags = WBC_FOR_RECLAIM;
	EXPECT_EQ(tmpfs_writepage(page, &wbc), WRITEPAGE_ACTIVATE);
	EXPECT_TRUE(PageLocked(page));
	EXPECT_TRUE(PageDirty(page));
	unlock_page(page);
	put_page(page);
	EXPECT_EQ(nr_swap_pages, (s32)(area_pages - 1)) << "no slot taken";
	EXPECT_EQ(swap_disk_writes, 0);
	EXPECT_EQ(slot_of(inode, 0), 0u);
	// Unlocked, it may go.
	EXPECT_EQ(shmem_pin_segment(seg, 0, &user), 0);
	EXPECT_EQ(reclaim(inode, 0), 0);
	EXPECT_NE(slot_of(inode, 0), 0u);
	sig->rlimits[RLIMIT_MEMLOCK] = saved;

	// Without any swap the page stays; a writer other than reclaim gets
	// it back unlocked.
	struct inode *f = file("f", PAGE_SIZE);
	fill(f, 0, 1);
	s32 total = total_swap_pages;
	total_swap_pages = 0;
	EXPECT_EQ(reclaim(f, 0), WRITEPAGE_ACTIVATE);
	page = find_lock_page(f->i_mapping, 0);
	ASSERT_NE(page, nullptr);
	struct writeback_ctl other = {};
	EXPECT_EQ(tmpfs_writepage(page, &other), 0);
	EXPECT_FALSE(PageLocked(page));
	EXPECT_TRUE(PageDirty(page));
	put_page(page);
	total_swap_pages = total;
	// With swap, a writer other than reclaim takes no slot either.
	page = find_lock_page(f->i_mapping, 0);
	EXPECT_EQ(tmpfs_writepage(page, &other), 0);
	put_page(page);
	EXPECT_EQ(slot_of(f, 0), 0u);
	EXPECT_TRUE(cached(f, 0));
	fput(seg);
	remove(mnt, "f");
}

TEST_F(TmpfsSwap, SwapOffHandsThePageBack)
{
	struct inode *f = file("f", 2000 * PAGE_SIZE);
	struct inode *g = file("g", 4 * PAGE_SIZE);
	fill(f, 1500, 0xe1);
	fill(g, 2, 0x3c);
	ASSERT_EQ(reclaim(f, 1500), 0);
	ASSERT_EQ(reclaim(g, 2), 0);
	swp_entry_t ef = {slot_of(f, 1500)}, eg = {slot_of(g, 2)};
	drop_cached(ef);

	// As swap-off does: the entry's page read in and locked.
	struct page *page = read_swap_cache_async(ef, GFP_HIGHUSER_MOVABLE, nullptr, 0);
	ASSERT_NE(page, nullptr);
	wait_on_page_locked(page);
	lock_page(page);
	EXPECT_EQ(shmem_unuse(ef, page), 1);
	EXPECT_EQ(map[swp_offset(ef)], 0u);
	EXPECT_EQ(slot_of(f, 1500), 0u);
	EXPECT_EQ(TMPFS_I(f)->in_swap, 0u);
	EXPECT_TRUE(cached(f, 1500));
	expect_bytes(f, 1500, 0xe1);

	// The second file's page, still in the swap cache, goes back as well.
	page = read_swap_cache_async(eg, GFP_HIGHUSER_MOVABLE, nullptr, 0);
	ASSERT_NE(page, nullptr);
	lock_page(page);
	EXPECT_EQ(tmpfs_swapoff_unuse(eg, page), 0);
	EXPECT_EQ(map[swp_offset(eg)], 0u);
	expect_bytes(g, 2, 0x3c);

	// An entry no file holds is left to the caller, page and lock alike.
	swp_entry_t other = get_swap_page_of_type(0);
	ASSERT_NE(other.val, 0u);
	page = read_swap_cache_async(other, GFP_HIGHUSER_MOVABLE, nullptr, 0);
	ASSERT_NE(page, nullptr);
	wait_on_page_locked(page);
	lock_page(page);
	EXPECT_EQ(shmem_unuse(other, page), 0);
	EXPECT_TRUE(PageLocked(page));
	delete_from_swap_cache(page);
	unlock_page(page);
	put_page(page);
	swap_free(other);
	// Inodes with nothing in swap left the list on the way.
	EXPECT_TRUE(list_empty(&TMPFS_I(f)->swaplist));
	remove(mnt, "f");
	remove(mnt, "g");
}

} // namespace
