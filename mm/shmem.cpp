// tmpfs pages: the per-inode slot tree of swap entries, getting a file
// page (from the cache, back from swap, or created zeroed, with block and
// commit accounting charged before the page is allocated), reads, faults,
// write-out to swap under reclaim, freeing ranges, the hand-back at
// swap-off, and the unlinked files behind shared anonymous memory.
//
// A page that goes to swap stays charged to its file: charged counts the
// pages in the cache and the entries in the tree alike.
#include <orvane/shmem_fs.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/dcache.h>
#include <orvane/mount.h>
#include <orvane/pagemap.h>
#include <orvane/page-flags.h>
#include <orvane/writeback.h>
#include <orvane/highmem.h>
#include <orvane/memory.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mman.h>
#include <orvane/sched.h>
#include <orvane/security.h>
#include <orvane/cred.h>
#include <orvane/capability.h>
#include <orvane/spinlock.h>
#include <orvane/uaccess.h>
#include <orvane/uio.h>
#include <orvane/aio.h>
#include <orvane/fcntl.h>
#include <orvane/cacheflush.h>
#include <orvane/string.h>
#include <orvane/time.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/bug.h>
#include <orvane/vmstat.h>
#include <orvane/radix-tree.h>
#include <orvane/export.h>

// Top and pointer pages hold 1024 page pointers: two frames where a pointer
// is 8 bytes (the host build), so the tree's shape is the same everywhere.
#define TMPFS_INDEX_ORDER (sizeof(void *) == 4 ? 0u : 1u)

extern "C" {

LIST_HEAD(tmpfs_swaplist);
DEFINE_MUTEX(tmpfs_swaplist_mutex);

static const swp_entry_t zero_slot = {0};

struct page **tmpfs_index_map(struct page *page) { return (struct page **)kmap_atomic(page, KM_USER0); }
static void index_unmap(struct page **dir) { kunmap_atomic(dir, KM_USER0); }
swp_entry_t *tmpfs_slots_map(struct page *page) { return (swp_entry_t *)kmap_atomic(page, KM_USER1); }

static bool is_direct(struct tmpfs_inode_info *info, const swp_entry_t *slot)
{
	return slot >= info->direct && slot < info->direct + TMPFS_DIRECT_SLOTS;
}

void tmpfs_swap_slot_unmap(struct tmpfs_inode_info *info, swp_entry_t *slot)
{
	if (slot && slot != &zero_slot && !is_direct(info, slot))
		kunmap_atomic((void *)((unsigned long)slot & PAGE_MASK), KM_USER1);
}

// Takes *spare for an empty word of an index page.
static bool adopt(struct page **word, struct page **spare)
{
	if (*word)
		return true;
	if (!spare || !*spare)
		return false;
	*word = *spare;
	*spare = nullptr;
	return true;
}

// The slot page holding index (>= 16), adopting spares on the way; null
// when one of its index pages is missing.
static struct page *slot_page_find(struct tmpfs_inode_info *info, u32 index, struct page **spare)
{
	if (!info->top) {
		adopt(&info->top, spare);
		return nullptr;
	}
	u32 n = (index - TMPFS_DIRECT_SLOTS) / TMPFS_SLOTS_PER_PAGE;
	struct page **dir = tmpfs_index_map(info->top);
	if (n >= TMPFS_TOP_HALF) {
		u32 k = TMPFS_TOP_HALF + (n - TMPFS_TOP_HALF) / TMPFS_SLOTS_PER_PAGE;
		if (!adopt(&dir[k], spare)) {
			index_unmap(dir);
			return nullptr;
		}
		struct page *ptr = dir[k];
		index_unmap(dir);
		dir = tmpfs_index_map(ptr);
		n = (n - TMPFS_TOP_HALF) % TMPFS_SLOTS_PER_PAGE;
	}
	struct page *slots = adopt(&dir[n], spare) ? dir[n] : nullptr;
	index_unmap(dir);
	return slots;
}

swp_entry_t *tmpfs_swap_slot(struct tmpfs_inode_info *info, u32 index, struct page **spare)
{
	if (index < TMPFS_DIRECT_SLOTS)
		return &info->direct[index];
	struct page *slots = slot_page_find(info, index, spare);
	if (!slots)
		return nullptr;
	return tmpfs_slots_map(slots) + (index - TMPFS_DIRECT_SLOTS) % TMPFS_SLOTS_PER_PAGE;
}

// Every index page is of one size, so a spare fits any level.
static struct page *index_page_alloc(gfp_t gfp)
{
	struct page *page = alloc_pages(gfp, TMPFS_INDEX_ORDER);
	if (!page)
		return nullptr;
	for (unsigned i = 0; i < (1u << TMPFS_INDEX_ORDER); i++) {
		void *k = kmap_atomic(nth_page(page, i), KM_USER0);
		memset(k, 0, PAGE_SIZE);
		kunmap_atomic(k, KM_USER0);
	}
	page->private_ = 0;
	return page;
}

static void index_page_free(struct page *page) { __free_pages(page, TMPFS_INDEX_ORDER); }

// One block for an index page, keeping one for the data page that follows.
static int index_block_take(struct tmpfs_sb_info *sbinfo, struct inode *inode)
{
	if (!sbinfo->block_limit)
		return 0;
	spin_lock(&sbinfo->stat_lock);
	if (sbinfo->blocks_free < 2) {
		spin_unlock(&sbinfo->stat_lock);
		return -ENOSPC;
	}
	sbinfo->blocks_free--;
	inode->i_blocks += PAGE_SIZE / 512;
	spin_unlock(&sbinfo->stat_lock);
	return 0;
}

void tmpfs_free_blocks(struct inode *inode, long pages)
{
	struct tmpfs_sb_info *sbinfo = TMPFS_SB(inode->i_sb);
	if (!sbinfo->block_limit || !pages)
		return;
	spin_lock(&sbinfo->stat_lock);
	sbinfo->blocks_free += (unsigned long)pages;
	inode->i_blocks -= (u64)pages * (PAGE_SIZE / 512);
	spin_unlock(&sbinfo->stat_lock);
}

static bool beyond_size(struct inode *inode, u32 index)
{
	return ((loff_t)index << PAGE_SHIFT) >= inode->i_size;
}

swp_entry_t *tmpfs_swap_slot_alloc(struct tmpfs_inode_info *info, u32 index, enum tmpfs_getpage_mode mode)
{
	struct inode *inode = &info->vfs_inode;
	struct tmpfs_sb_info *sbinfo = TMPFS_SB(inode->i_sb);
	struct page *spare = nullptr;
	swp_entry_t *slot;

	if (mode != TMPFS_GET_WRITE && beyond_size(inode, index))
		return (swp_entry_t *)ERR_PTR(-EINVAL);
	while (!(slot = tmpfs_swap_slot(info, index, &spare))) {
		if (mode == TMPFS_GET_READ)
			return (swp_entry_t *)&zero_slot; // a hole: nothing in swap
		int err = index_block_take(sbinfo, inode);
		if (err)
			return (swp_entry_t *)ERR_PTR(err);
		spin_unlock(&info->lock);
		spare = index_page_alloc(mapping_gfp_mask(inode->i_mapping) & ~(GFP_MOVABLE | GFP_RECLAIMABLE));
		spin_lock(&info->lock);
		if (!spare) {
			tmpfs_free_blocks(inode, 1);
			return (swp_entry_t *)ERR_PTR(-ENOMEM);
		}
		if (mode != TMPFS_GET_WRITE && beyond_size(inode, index)) {
			index_page_free(spare);
			tmpfs_free_blocks(inode, 1);
			return (swp_entry_t *)ERR_PTR(-EINVAL);
		}
		if (info->index_end <= index)
			info->index_end = index + 1;
	}
	if (spare) {
		// Left over: another task filled the gap meanwhile.
		index_page_free(spare);
		tmpfs_free_blocks(inode, 1);
	}
	if (info->index_end <= index)
		info->index_end = index + 1;
	return slot;
}
}

extern "C" {

static struct page *slot_page_of(struct tmpfs_inode_info *info, u32 index)
{
	return index < TMPFS_DIRECT_SLOTS ? nullptr : slot_page_find(info, index, nullptr);
}

void tmpfs_swap_slot_set(struct tmpfs_inode_info *info, u32 index, swp_entry_t *slot, u32 value)
{
	long incdec = value ? 1 : -1;
	slot->val = value;
	info->in_swap += (unsigned long)incdec;
	if (struct page *page = slot_page_of(info, index))
		page->private_ += (unsigned long)incdec;
}

unsigned long tmpfs_free_swap_range(struct tmpfs_inode_info *, swp_entry_t *slots, unsigned n)
{
	unsigned long freed = 0;
	for (unsigned i = 0; i < n; i++) {
		if (!slots[i].val)
			continue;
		free_swap_and_cache(slots[i]);
		slots[i].val = 0;
		freed++;
	}
	return freed;
}

// --- Commit and block accounting ---

static bool commit_pages(long pages)
{
	return capability_vm_enough_memory(current->addr_space, pages) == 0;
}

static void uncommit_pages(long pages) { vm_committed_as -= pages; }

void tmpfs_recalc_inode(struct inode *inode)
{
	struct tmpfs_inode_info *info = TMPFS_I(inode);
	long freed = (long)info->charged - (long)info->in_swap - (long)inode->i_mapping->nrpages;
	if (freed <= 0)
		return;
	info->charged -= (unsigned long)freed;
	if (info->flags & TMPFS_NORESERVE)
		uncommit_pages(freed);
	tmpfs_free_blocks(inode, freed);
}

// One data page: a block on a limited mount and, for a no-reserve file,
// its commit charge; taken before the page exists.
static int data_page_charge(struct inode *inode)
{
	struct tmpfs_inode_info *info = TMPFS_I(inode);
	struct tmpfs_sb_info *sbinfo = TMPFS_SB(inode->i_sb);
	bool noreserve = info->flags & TMPFS_NORESERVE;
	if (sbinfo->block_limit) {
		spin_lock(&sbinfo->stat_lock);
		if (!sbinfo->blocks_free || (noreserve && !commit_pages(1))) {
			spin_unlock(&sbinfo->stat_lock);
			return -ENOSPC;
		}
		sbinfo->blocks_free--;
		inode->i_blocks += PAGE_SIZE / 512;
		spin_unlock(&sbinfo->stat_lock);
	} else if (noreserve && !commit_pages(1)) {
		return -ENOSPC;
	}
	return 0;
}

static void data_page_uncharge(struct inode *inode)
{
	if (TMPFS_I(inode)->flags & TMPFS_NORESERVE)
		uncommit_pages(1);
	tmpfs_free_blocks(inode, 1);
}

static void page_zero(struct page *page)
{
	void *k = kmap_atomic(page, KM_USER1);
	memset(k, 0, PAGE_SIZE);
	kunmap_atomic(k, KM_USER1);
	flush_dcache_page(page);
}

static void page_copy(struct page *to, struct page *from)
{
	void *src = kmap_atomic(from, KM_USER0);
	void *dst = kmap_atomic(to, KM_USER1);
	memcpy(dst, src, PAGE_SIZE);
	kunmap_atomic(dst, KM_USER1);
	kunmap_atomic(src, KM_USER0);
}

// --- Getting a page ---

int tmpfs_getpage(struct inode *inode, u32 index, struct page **pagep, enum tmpfs_getpage_mode mode,
		  unsigned *fault_type)
{
	struct address_space *mapping = inode->i_mapping;
	struct tmpfs_inode_info *info = TMPFS_I(inode);
	struct page *filepage = *pagep;
	swp_entry_t *slot;
	swp_entry_t swap;
	bool major = false;
	int error;

	if (index > TMPFS_MAX_INDEX)
		return -EFBIG;
	if (fault_type)
		*fault_type = 0;
repeat:
	if (!filepage)
		filepage = find_lock_page(mapping, index);
	if (filepage && PageUptodate(filepage))
		goto done;
	if (!filepage) {
		error = radix_tree_preload(mapping_gfp_mask(mapping) & ~GFP_ZONE_HIGHMEM);
		if (error)
			goto failed;
	}

	spin_lock(&info->lock);
	tmpfs_recalc_inode(inode);
	slot = tmpfs_swap_slot_alloc(info, index, mode);
	if (IS_ERR(slot)) {
		spin_unlock(&info->lock);
		error = (int)PTR_ERR(slot);
		goto failed;
	}
	swap = *slot;
	if (swap.val) {
		// The data is in swap: bring the page back from the swap cache.
		struct page *swappage = lookup_swap_cache(swap);
		if (!swappage) {
			tmpfs_swap_slot_unmap(info, slot);
			if (!major) {
				major = true;
				count_vm_event(PGMAJFAULT);
				if (fault_type)
					*fault_type |= FAULT_MAJOR;
			}
			spin_unlock(&info->lock);
			swappage = swapin_readahead(swap, mapping_gfp_mask(mapping), nullptr, 0);
			if (!swappage) {
				// Out of memory, unless the slot changed meanwhile.
				spin_lock(&info->lock);
				slot = tmpfs_swap_slot_alloc(info, index, mode);
				if (IS_ERR(slot)) {
					error = (int)PTR_ERR(slot);
				} else {
					error = slot->val == swap.val ? -ENOMEM : 0;
					tmpfs_swap_slot_unmap(info, slot);
				}
				spin_unlock(&info->lock);
				if (error)
					goto failed;
				goto repeat;
			}
			wait_on_page_locked(swappage);
			put_page(swappage);
			goto repeat;
		}
		if (!trylock_page(swappage)) {
			tmpfs_swap_slot_unmap(info, slot);
			spin_unlock(&info->lock);
			wait_on_page_locked(swappage);
			put_page(swappage);
			goto repeat;
		}
		if (PageWriteback(swappage) || !PageSwapCache(swappage) || page_private(swappage) != swap.val) {
			// Still going out, or no longer this entry's page.
			tmpfs_swap_slot_unmap(info, slot);
			spin_unlock(&info->lock);
			unlock_page(swappage);
			wait_on_page_writeback(swappage);
			put_page(swappage);
			goto repeat;
		}
		if (!PageUptodate(swappage)) {
			// Its read failed.
			tmpfs_swap_slot_unmap(info, slot);
			spin_unlock(&info->lock);
			unlock_page(swappage);
			put_page(swappage);
			error = -EIO;
			goto failed;
		}
		if (filepage) {
			// A page to fill was given: copy into it.
			tmpfs_swap_slot_set(info, index, slot, 0);
			tmpfs_swap_slot_unmap(info, slot);
			delete_from_swap_cache(swappage);
			spin_unlock(&info->lock);
			page_copy(filepage, swappage);
			unlock_page(swappage);
			put_page(swappage);
			flush_dcache_page(filepage);
			SetPageUptodate(filepage);
			set_page_dirty(filepage);
			swap_free(swap);
			goto done;
		}
		gfp_t nowait = mapping_gfp_mask(mapping) & ~(GFP_MAY_SLEEP | GFP_MAY_IO | GFP_MAY_FS);
		error = add_to_page_cache_locked(swappage, mapping, index, nowait);
		if (error) {
			tmpfs_swap_slot_unmap(info, slot);
			spin_unlock(&info->lock);
			unlock_page(swappage);
			put_page(swappage);
			error = 0;
			goto repeat;
		}
		// The swap page itself becomes the file's page.
		info->flags |= TMPFS_PAGEIN;
		tmpfs_swap_slot_set(info, index, slot, 0);
		tmpfs_swap_slot_unmap(info, slot);
		delete_from_swap_cache(swappage);
		spin_unlock(&info->lock);
		set_page_dirty(swappage);
		swap_free(swap);
		filepage = swappage;
		goto done;
	}
	tmpfs_swap_slot_unmap(info, slot);
	if (mode == TMPFS_GET_READ && !filepage) {
		filepage = find_get_page(mapping, index);
		if (filepage && (!PageUptodate(filepage) || !trylock_page(filepage))) {
			spin_unlock(&info->lock);
			wait_on_page_locked(filepage);
			put_page(filepage);
			filepage = nullptr;
			goto repeat;
		}
		spin_unlock(&info->lock);
		goto done; // a hole when none
	}

	error = data_page_charge(inode);
	if (error) {
		spin_unlock(&info->lock);
		goto failed;
	}
	if (!filepage) {
		spin_unlock(&info->lock);
		struct page *page = alloc_page(mapping_gfp_mask(mapping));
		if (!page) {
			data_page_uncharge(inode);
			error = -ENOMEM;
			goto failed;
		}
		SetPageSwapBacked(page);
		spin_lock(&info->lock);
		slot = tmpfs_swap_slot_alloc(info, index, mode);
		if (IS_ERR(slot)) {
			error = (int)PTR_ERR(slot);
		} else {
			swap = *slot;
			tmpfs_swap_slot_unmap(info, slot);
		}
		if (!error && !swap.val) {
			gfp_t nowait = mapping_gfp_mask(mapping) & ~(GFP_MAY_SLEEP | GFP_MAY_IO | GFP_MAY_FS);
			error = add_to_page_cache_lru(page, mapping, index, nowait);
		}
		if (error || swap.val) {
			spin_unlock(&info->lock);
			data_page_uncharge(inode);
			put_page(page);
			// A page that got there first, or a race with swap: look again.
			if (!error || error == -EEXIST) {
				error = 0;
				goto repeat;
			}
			goto failed;
		}
		info->flags |= TMPFS_PAGEIN;
		filepage = page;
	}
	info->charged++;
	spin_unlock(&info->lock);
	page_zero(filepage);
	SetPageUptodate(filepage);
	if (mode == TMPFS_GET_DIRTY)
		set_page_dirty(filepage);
done:
	*pagep = filepage;
	return 0;

failed:
	if (filepage && *pagep != filepage) {
		unlock_page(filepage);
		put_page(filepage);
	}
	return error;
}
EXPORT_SYMBOL(tmpfs_getpage);

unsigned tmpfs_fault(struct vm_area_struct *vma, struct fault_request *req)
{
	struct inode *inode = vma->vm_file->f_path.dentry->d_inode;
	if (((loff_t)req->pgoff << PAGE_SHIFT) >= inode->i_size)
		return FAULT_SIGBUS;
	unsigned ret = 0;
	struct page *page = nullptr;
	int error = tmpfs_getpage(inode, req->pgoff, &page, TMPFS_GET_CACHE, &ret);
	if (error)
		return error == -ENOMEM ? FAULT_OOM : FAULT_SIGBUS;
	req->page = page;
	return ret | FAULT_LOCKED;
}

int tmpfs_readpage(struct file *, struct page *page)
{
	struct inode *inode = page->mapping->host;
	int error = tmpfs_getpage(inode, page->index, &page, TMPFS_GET_CACHE, nullptr);
	unlock_page(page);
	return error;
}

int tmpfs_write_begin(struct file *, struct address_space *mapping, loff_t pos, unsigned, unsigned,
		      struct page **pagep, void **)
{
	*pagep = nullptr;
	return tmpfs_getpage(mapping->host, (u32)(pos >> PAGE_SHIFT), pagep, TMPFS_GET_WRITE, nullptr);
}

int tmpfs_write_end(struct file *, struct address_space *mapping, loff_t pos, unsigned, unsigned copied,
		    struct page *page, void *)
{
	struct inode *inode = mapping->host;
	if (pos + copied > inode->i_size)
		inode->i_size = pos + copied;
	set_page_dirty(page);
	unlock_page(page);
	put_page(page);
	return (int)copied;
}

// Reclaim sends a page to swap: its entry goes into the slot and the page
// moves from the file's cache to the swap cache for the write. A locked
// segment's pages, and every page while there is no swap, stay dirty.
int tmpfs_writepage(struct page *page, struct writeback_ctl *wbc)
{
	BUG_ON(!PageLocked(page));
	struct inode *inode = page->mapping->host;
	struct tmpfs_inode_info *info = TMPFS_I(inode);
	u32 index = (u32)page->index;
	bool reclaim = wbc && (wbc->flags & WBC_FOR_RECLAIM);
	swp_entry_t swap = {0};
	swp_entry_t *slot;

	if ((info->flags & TMPFS_LOCKED) || READ_ONCE(total_swap_pages) <= 0)
		goto redirty;
	// Other writers (stacking file systems) only drop a stale swap copy.
	if (reclaim)
		swap = get_swap_page();
	// The inode joins the list swap-off searches in the same step that
	// stores the entry: a swap-off in between would miss it.
	mutex_lock(&tmpfs_swaplist_mutex);

	spin_lock(&info->lock);
	if (index >= info->index_end) {
		// Past the end: only a running truncation leaves a page there.
		BUG_ON(!(info->flags & TMPFS_TRUNCATE));
		spin_unlock(&info->lock);
		goto release;
	}
	slot = tmpfs_swap_slot(info, index, nullptr);
	if (!slot) {
		// A hole punch took the slot page; the page goes with it.
		spin_unlock(&info->lock);
		goto release;
	}
	if (slot->val) {
		free_swap_and_cache(*slot);
		tmpfs_swap_slot_set(info, index, slot, 0);
	}
	tmpfs_recalc_inode(inode);
	if (swap.val && !add_to_swap_cache(page, swap, GFP_HIGH_PRIORITY)) {
		page_cache_delete(page);
		tmpfs_swap_slot_set(info, index, slot, swap.val);
		tmpfs_swap_slot_unmap(info, slot);
		// The inode lives while its page is locked here, and its
		// deletion takes it off the list after freeing its entries.
		if (list_empty(&info->swaplist))
			list_add_tail(&info->swaplist, &tmpfs_swaplist);
		spin_unlock(&info->lock);
		mutex_unlock(&tmpfs_swaplist_mutex);
		swap_duplicate(swap);
		BUG_ON(page_mapcount(page) > 0);
		put_page(page); // the file cache's reference
		swap_writepage(page, wbc);
		return 0;
	}
	tmpfs_swap_slot_unmap(info, slot);
	spin_unlock(&info->lock);
release:
	mutex_unlock(&tmpfs_swaplist_mutex);
	if (swap.val)
		swapcache_free(swap, nullptr);
redirty:
	set_page_dirty(page);
	if (reclaim)
		return WRITEPAGE_ACTIVATE;
	unlock_page(page);
	return 0;
}

// --- Reading ---

// A hole reads as zeros, with no page behind it.
static unsigned long hole_read_to_user(struct read_progress *desc, unsigned long size)
{
	if (size > desc->count)
		size = desc->count;
	unsigned long left = clear_user(desc->buf, size);
	if (left) {
		size -= left;
		desc->error = -EFAULT;
	}
	desc->count -= size;
	desc->written += size;
	desc->buf += size;
	return size;
}

static void tmpfs_read_segment(struct file *filp, loff_t *ppos, struct read_progress *desc,
			       enum tmpfs_getpage_mode mode)
{
	struct inode *inode = filp->f_path.dentry->d_inode;
	u32 index = (u32)(*ppos >> PAGE_SHIFT);
	unsigned long offset = (unsigned long)(*ppos & (PAGE_SIZE - 1));

	for (;;) {
		loff_t isize = inode->i_size;
		u32 end_index = (u32)(isize >> PAGE_SHIFT);
		if (isize <= 0 || index > end_index)
			break;
		if (index == end_index && offset >= (unsigned long)(isize & (PAGE_SIZE - 1)))
			break;

		struct page *page = nullptr;
		desc->error = tmpfs_getpage(inode, index, &page, mode, nullptr);
		if (desc->error) {
			if (desc->error == -EINVAL)
				desc->error = 0; // past the end meanwhile
			break;
		}
		if (page)
			unlock_page(page);

		// The size may have changed while the page was got.
		isize = inode->i_size;
		end_index = (u32)(isize >> PAGE_SHIFT);
		unsigned long nr = PAGE_SIZE;
		if (index >= end_index) {
			nr = index == end_index ? (unsigned long)(isize & (PAGE_SIZE - 1)) : 0;
			if (nr <= offset) {
				if (page)
					put_page(page);
				break;
			}
		}
		nr -= offset;

		unsigned long ret;
		if (page) {
			if (mapping_writably_mapped(inode->i_mapping))
				flush_dcache_page(page);
			if (!offset)
				mark_page_accessed(page);
			ret = page_read_to_user(desc, page, offset, nr);
			put_page(page);
		} else {
			ret = hole_read_to_user(desc, nr);
		}
		offset += ret;
		index += (u32)(offset >> PAGE_SHIFT);
		offset &= PAGE_SIZE - 1;
		if (ret != nr || !desc->count)
			break;
		cond_resched();
	}
	*ppos = ((loff_t)index << PAGE_SHIFT) + (loff_t)offset;
}

ssize_t tmpfs_file_aio_read(struct kiocb *iocb, const struct iovec *iov, unsigned long nr_segs, loff_t)
{
	struct file *filp = iocb->ki_filp;
	loff_t *ppos = &iocb->ki_pos;
	size_t count = 0;
	ssize_t retval = generic_segment_checks(iocb, iov, &nr_segs, &count);
	if (retval)
		return retval;
	// A kernel reader (a stacking file system) must see holes allocated.
	bool kernel = iocb->ki_flags & KIF_KERNEL_BUF;
	enum tmpfs_getpage_mode mode = kernel ? TMPFS_GET_DIRTY : TMPFS_GET_READ;
	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		struct read_progress desc;
		desc.written = 0;
		desc.buf = (char __user *)iov[seg].iov_base;
		desc.count = iov[seg].iov_len;
		if (!desc.count)
			continue;
		desc.error = 0;
		desc.kernel = kernel;
		tmpfs_read_segment(filp, ppos, &desc, mode);
		retval += (ssize_t)desc.written;
		if (desc.error) {
			retval = retval ? retval : desc.error;
			break;
		}
		if (desc.count > 0)
			break;
	}
	if (!(filp->f_flags & O_NOATIME))
		touch_atime(filp->f_path.mnt, filp->f_path.dentry);
	return retval;
}

constinit const struct vm_area_ops tmpfs_vm_ops = {
	.fault = tmpfs_fault,
};

int tmpfs_mmap(struct file *file, struct vm_area_struct *vma)
{
	if (!(file->f_flags & O_NOATIME))
		touch_atime(file->f_path.mnt, file->f_path.dentry);
	vma->vm_ops = &tmpfs_vm_ops;
	vma->vm_flags |= AREA_CAN_NONLINEAR;
	return 0;
}

// --- Freeing ranges ---

// Where the walk frees: entries in [first, limit), index pages that lie
// wholly in [first, upper).
struct free_walk {
	struct tmpfs_inode_info *info;
	u32 first, limit, upper;
	bool punch;
	unsigned long entries_freed;
	unsigned long pages_freed;
	struct list_head pages; // detached index pages, through page->lru
};

static void walk_queue(struct free_walk *w, struct page *page)
{
	list_add(&page->lru, &w->pages);
	w->pages_freed++;
}

// Frees the entries of slot page sp (covering from base) in the walk's
// range; true when the page is to be detached as a whole.
static bool walk_slot_page(struct free_walk *w, struct page *sp, u32 base)
	// a hole punch (w->punch) drops and retakes the inode's lock its caller holds
	NO_THREAD_SAFETY_ANALYSIS
{
	bool whole = base >= w->first && (u64)base + TMPFS_SLOTS_PER_PAGE <= w->upper;
	u32 from = base < w->first ? w->first - base : 0;
	u64 end = whole ? (u64)base + TMPFS_SLOTS_PER_PAGE : w->limit;
	u32 to = end >= (u64)base + TMPFS_SLOTS_PER_PAGE ? TMPFS_SLOTS_PER_PAGE : (u32)(end - base);
	if (sp->private_) {
		// Runs of 64 slots, a chance to reschedule between them.
		for (u32 i = from; i < to; i += 64) {
			swp_entry_t *slots = tmpfs_slots_map(sp);
			u32 n = to - i < 64 ? to - i : 64;
			unsigned long freed = tmpfs_free_swap_range(w->info, slots + i, n);
			kunmap_atomic(slots, KM_USER1);
			sp->private_ -= freed;
			w->entries_freed += freed;
			if (w->punch) {
				spin_unlock(&w->info->lock);
				cond_resched();
				spin_lock(&w->info->lock);
			}
		}
	}
	if (whole)
		BUG_ON(sp->private_);
	return whole;
}

// The slot pages of one index page (the top page's first half or a
// pointer page): words [lo, hi) cover slot pages from base on.
static void walk_index_words(struct free_walk *w, struct page *dirpage, u32 lo, u32 hi, u32 base)
{
	for (u32 k = lo; k < hi; k++) {
		u32 sbase = base + (k - lo) * TMPFS_SLOTS_PER_PAGE;
		if ((u64)sbase + TMPFS_SLOTS_PER_PAGE <= w->first)
			continue;
		if (sbase >= w->limit && sbase >= w->upper)
			break;
		struct page **dir = tmpfs_index_map(dirpage);
		struct page *sp = dir[k];
		index_unmap(dir);
		if (!sp)
			continue;
		if (walk_slot_page(w, sp, sbase)) {
			dir = tmpfs_index_map(dirpage);
			dir[k] = nullptr;
			index_unmap(dir);
			walk_queue(w, sp);
		}
	}
}

static void walk_top(struct free_walk *w, struct page *top)
{
	const u32 half_span = TMPFS_TOP_HALF * TMPFS_SLOTS_PER_PAGE;
	const u32 ptr_span = TMPFS_SLOTS_PER_PAGE * TMPFS_SLOTS_PER_PAGE;
	walk_index_words(w, top, 0, TMPFS_TOP_HALF, TMPFS_DIRECT_SLOTS);
	u32 base = TMPFS_DIRECT_SLOTS + half_span;
	for (u32 k = TMPFS_TOP_HALF; k < 2 * TMPFS_TOP_HALF; k++, base += ptr_span) {
		if ((u64)base + ptr_span <= w->first)
			continue;
		if (base >= w->limit && base >= w->upper)
			break;
		struct page **dir = tmpfs_index_map(top);
		struct page *ptr = dir[k];
		index_unmap(dir);
		if (!ptr)
			continue;
		walk_index_words(w, ptr, 0, TMPFS_SLOTS_PER_PAGE, base);
		if (base >= w->first && (u64)base + ptr_span <= w->upper) {
			dir = tmpfs_index_map(top);
			dir[k] = nullptr;
			index_unmap(dir);
			walk_queue(w, ptr);
		}
	}
}

void tmpfs_truncate_range(struct inode *inode, loff_t start, loff_t end)
{
	struct tmpfs_inode_info *info = TMPFS_I(inode);
	struct address_space *mapping = inode->i_mapping;

	inode->i_ctime = inode->i_mtime = current_fs_time(inode->i_sb);
	u64 first = ((u64)start + PAGE_SIZE - 1) >> PAGE_SHIFT;
	if (first >= info->index_end)
		return;

	struct free_walk w = {};
	w.info = info;
	w.first = (u32)first;
	INIT_LIST_HEAD(&w.pages);
	const u32 everything = TMPFS_MAX_INDEX + 1;

	spin_lock(&info->lock);
	info->flags |= TMPFS_TRUNCATE;
	w.punch = end != -1;
	if (!w.punch) {
		w.limit = info->index_end;
		w.upper = everything;
		info->index_end = w.first;
	} else if (end + 1 < inode->i_size) {
		w.limit = w.upper = (u32)((end + 1) >> PAGE_SHIFT);
	} else {
		w.limit = (u32)((inode->i_size + PAGE_SIZE - 1) >> PAGE_SHIFT);
		w.upper = everything;
	}

	struct page *top = info->top;
	if (top && w.first <= TMPFS_DIRECT_SLOTS && !w.punch) {
		// Everything above the direct slots goes: detach it at once.
		info->top = nullptr;
		walk_queue(&w, top);
	}

	u32 direct_end = w.limit < TMPFS_DIRECT_SLOTS ? w.limit : TMPFS_DIRECT_SLOTS;
	if (w.first < direct_end)
		w.entries_freed += tmpfs_free_swap_range(info, info->direct + w.first, direct_end - w.first);
	if (top && (w.limit > TMPFS_DIRECT_SLOTS || w.upper > TMPFS_DIRECT_SLOTS))
		walk_top(&w, top);
	spin_unlock(&info->lock);

	if (mapping->nrpages && (info->flags & TMPFS_PAGEIN)) {
		// Pages may have come back from swap meanwhile.
		if (w.punch)
			unmap_mapping_range(mapping, start, end + 1 - start, 1);
		truncate_inode_pages_range(mapping, start, end);
	}

	spin_lock(&info->lock);
	info->flags &= ~TMPFS_TRUNCATE;
	info->in_swap -= w.entries_freed;
	tmpfs_free_blocks(inode, (long)w.pages_freed);
	tmpfs_recalc_inode(inode);
	spin_unlock(&info->lock);

	unsigned n = 0;
	while (!list_empty(&w.pages)) {
		struct page *page = list_first_entry(&w.pages, struct page, lru);
		list_del(&page->lru);
		index_page_free(page);
		if (++n % 64 == 0)
			cond_resched();
	}
}
EXPORT_SYMBOL(tmpfs_truncate_range);

void tmpfs_truncate(struct inode *inode)
{
	tmpfs_truncate_range(inode, inode->i_size, -1);
}

// --- Swap-off ---

// The index in slot page sp (covering from base) holding val, or -1.
static long slot_page_search(struct page *sp, u32 base, u32 end, u32 val)
{
	if (!sp || !sp->private_)
		return -1;
	swp_entry_t *slots = tmpfs_slots_map(sp);
	long found = -1;
	for (u32 j = 0; j < TMPFS_SLOTS_PER_PAGE && base + j < end; j++) {
		if (slots[j].val == val) {
			found = base + j;
			break;
		}
	}
	kunmap_atomic(slots, KM_USER1);
	return found;
}

// Words [0, n) of index page dir point to slot pages from base on.
static long index_page_search(struct page *dir, u32 n, u32 base, u32 end, u32 val)
{
	for (u32 k = 0; k < n && base < end; k++, base += TMPFS_SLOTS_PER_PAGE) {
		struct page **words = tmpfs_index_map(dir);
		struct page *sp = words[k];
		index_unmap(words);
		long found = slot_page_search(sp, base, end, val);
		if (found >= 0)
			return found;
	}
	return -1;
}

// The index whose slot holds val, or -1; the lock is given up once, between
// the two halves of the top page.
static long slot_search(struct tmpfs_inode_info *info, u32 val) REQUIRES(info->lock)
{
	u32 end = info->index_end;
	for (u32 i = 0; i < TMPFS_DIRECT_SLOTS && i < end; i++)
		if (info->direct[i].val == val)
			return i;
	if (!info->top)
		return -1;
	long found = index_page_search(info->top, TMPFS_TOP_HALF, TMPFS_DIRECT_SLOTS, end, val);
	if (found >= 0)
		return found;
	spin_unlock(&info->lock);
	cond_resched();
	spin_lock(&info->lock);
	end = info->index_end;
	const u32 ptr_span = TMPFS_SLOTS_PER_PAGE * TMPFS_SLOTS_PER_PAGE;
	u32 base = TMPFS_DIRECT_SLOTS + TMPFS_TOP_HALF * TMPFS_SLOTS_PER_PAGE;
	for (u32 k = TMPFS_TOP_HALF; k < 2 * TMPFS_TOP_HALF && base < end && info->top; k++, base += ptr_span) {
		struct page **words = tmpfs_index_map(info->top);
		struct page *ptr = words[k];
		index_unmap(words);
		if (!ptr)
			continue;
		found = index_page_search(ptr, TMPFS_SLOTS_PER_PAGE, base, end, val);
		if (found >= 0)
			return found;
	}
	return -1;
}

int shmem_unuse(swp_entry_t entry, struct page *page)
{
	struct tmpfs_inode_info *info = nullptr;
	long index = -1;
	struct list_head *p, *next;

	mutex_lock(&tmpfs_swaplist_mutex);
	list_for_each_safe(p, next, &tmpfs_swaplist) {
		struct tmpfs_inode_info *i = list_entry(p, struct tmpfs_inode_info, swaplist);
		spin_lock(&i->lock);
		if (!i->in_swap) {
			// Write-out checks the list under this lock: drop it here too.
			list_del_init(&i->swaplist);
			spin_unlock(&i->lock);
			continue;
		}
		index = slot_search(i, entry.val);
		spin_unlock(&i->lock);
		if (index >= 0 && igrab(&i->vfs_inode)) {
			info = i;
			// The next search starts here: later entries tend to be nearby.
			list_move_tail(&tmpfs_swaplist, &i->swaplist);
			break;
		}
		cond_resched();
	}
	mutex_unlock(&tmpfs_swaplist_mutex);
	if (!info)
		return 0;

	struct inode *inode = &info->vfs_inode;
	struct address_space *mapping = inode->i_mapping;
	bool taken = false;
	int error = radix_tree_preload(GFP_MAY_SLEEP | GFP_MAY_IO | GFP_MAY_FS);
	if (!error) {
		spin_lock(&info->lock);
		swp_entry_t *slot = tmpfs_swap_slot(info, (u32)index, nullptr);
		if (slot && slot->val == entry.val) {
			gfp_t nowait = mapping_gfp_mask(mapping) & ~(GFP_MAY_SLEEP | GFP_MAY_IO | GFP_MAY_FS);
			error = add_to_page_cache_locked(page, mapping, (u32)index, nowait);
			bool inserted = !error;
			if (error == -EEXIST) {
				// An up-to-date page already there makes the swap copy stale.
				struct page *there = find_get_page(mapping, (u32)index);
				if (there && PageUptodate(there))
					error = 0;
				if (there)
					put_page(there);
			}
			if (!error) {
				delete_from_swap_cache(page);
				if (inserted)
					set_page_dirty(page);
				info->flags |= TMPFS_PAGEIN;
				tmpfs_swap_slot_set(info, (u32)index, slot, 0);
				swap_free(entry);
				taken = true;
			}
		}
		tmpfs_swap_slot_unmap(info, slot);
		spin_unlock(&info->lock);
	}
	// Truncation or a swap-in took the entry meanwhile: not ours now.
	bool ours = taken || error;
	if (ours) {
		unlock_page(page);
		put_page(page);
	}
	iput(inode);
	if (error)
		return error;
	return ours ? 1 : 0;
}

int tmpfs_swapoff_unuse(swp_entry_t entry, struct page *page)
{
	int found = shmem_unuse(entry, page);
	if (!found) {
		unlock_page(page);
		put_page(page);
	}
	return found < 0 ? found : 0;
}

// --- Unlinked files ---

struct vfsmount *tmpfs_internal_mnt;

struct file *shmem_file_setup(const char *name, loff_t size, u32 flags)
{
	if (IS_ERR(tmpfs_internal_mnt))
		return (struct file *)tmpfs_internal_mnt;
	if (!tmpfs_internal_mnt)
		return (struct file *)ERR_PTR(-ENODEV);
	if (size < 0 || size > TMPFS_MAX_BYTES)
		return (struct file *)ERR_PTR(-EINVAL);
	long pages = (long)((size + PAGE_SIZE - 1) >> PAGE_SHIFT);
	bool reserve = !(flags & TMPFS_NORESERVE);
	if (reserve && !commit_pages(pages))
		return (struct file *)ERR_PTR(-ENOMEM);

	struct file *file;
	struct inode *inode;
	struct hashed_name qname = {0, (u32)strlen(name), (const unsigned char *)name};
	struct dentry *root = tmpfs_internal_mnt->mnt_root;
	struct dentry *dentry = d_alloc(root, &qname);
	int error = -ENOMEM;
	if (!dentry)
		goto uncharge;
	error = -ENFILE;
	file = get_empty_filp();
	if (!file)
		goto put_dentry;
	error = -ENOSPC;
	inode = tmpfs_get_inode(root->d_sb, S_IFREG | 0777, 0, flags & TMPFS_NORESERVE);
	if (!inode)
		goto close_file;
	d_instantiate(dentry, inode);
	inode->i_size = size;
	inode->i_nlink = 0; // unlinked from the start
	init_file(file, tmpfs_internal_mnt, dentry, FM_READ | FM_WRITE, &tmpfs_file_operations);
	file->f_flags = O_RDWR;
	return file;

close_file:
	file_put_unopened(file);
put_dentry:
	dput(dentry);
uncharge:
	if (reserve)
		uncommit_pages(pages);
	return (struct file *)ERR_PTR(error);
}
EXPORT_SYMBOL(shmem_file_setup);

int shmem_anon_shared_setup(struct vm_area_struct *vma)
{
	loff_t size = (loff_t)(vma->vm_end - vma->vm_start);
	struct file *file = shmem_file_setup("dev/zero", size, vma->vm_flags & AREA_NORESERVE);
	if (IS_ERR(file))
		return (int)PTR_ERR(file);
	if (vma->vm_file)
		fput(vma->vm_file);
	vma->vm_file = file;
	vma->vm_ops = &tmpfs_vm_ops;
	vma->vm_flags |= AREA_CAN_NONLINEAR;
	return 0;
}

int shmem_pin_segment(struct file *file, int lock, struct user_struct *user)
{
	struct inode *inode = file->f_path.dentry->d_inode;
	struct tmpfs_inode_info *info = TMPFS_I(inode);
	int ret = 0;
	bool rescan = false;
	spin_lock(&info->lock);
	if (lock && !(info->flags & TMPFS_LOCKED)) {
		if (!shm_lock_charge(inode->i_size, user)) {
			ret = -ENOMEM;
			goto out;
		}
		info->flags |= TMPFS_LOCKED;
		mapping_set_unevictable(file->f_mapping);
	}
	if (!lock && (info->flags & TMPFS_LOCKED) && user) {
		shm_lock_uncharge(inode->i_size, user);
		info->flags &= ~TMPFS_LOCKED;
		mapping_clear_unevictable(file->f_mapping);
		rescan = true;
	}
out:
	spin_unlock(&info->lock);
	// The rescan takes page locks: not under the inode lock.
	if (rescan)
		mapping_unevictable_rescan(file->f_mapping);
	return ret;
}
EXPORT_SYMBOL(shmem_pin_segment);
}
