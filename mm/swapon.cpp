// Putting swap areas into service and taking them out: the swapon and
// swapoff calls, and bringing every page of an area back for swapoff.
#include <orvane/swap.h>
#include <orvane/swapops.h>
#include <orvane/syscalls.h>
#include <orvane/spinlock.h>
#include <orvane/mutex.h>
#include <orvane/rwsem.h>
#include <orvane/sched.h>
#include <orvane/timer.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/err.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/namei.h>
#include <orvane/blkdev.h>
#include <orvane/capability.h>
#include <orvane/pagemap.h>
#include <orvane/highmem.h>
#include <orvane/vmalloc.h>
#include <orvane/random.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mm_lifetime.h>
#include <orvane/page-flags.h>
#include <orvane/rmap.h>
#include <orvane/string.h>
#include <orvane/slab.h>
#include <orvane/export.h>
#include <orvane/pagewalk.h>
#include <orvane/writeback.h>
#include <orvane/shmem_fs.h>
#include <asm/page.h>
#include <orvane/abi/fcntl.h>
#include <orvane/abi/stat.h>
#include <orvane/abi/capability.h>


// Discard flags: sleep until done (1), ordered like a barrier (2).
constexpr unsigned long SWAP_DISCARD_FLAGS = 3;

namespace {

// Inserts area type before the first area whose priority is not higher.
void swap_list_link(int type) REQUIRES(swap_lock)
{
	struct swap_info_struct *p = &swap_info[type];
	int prev = -1, i;
	for (i = swap_list.head; i >= 0; i = swap_info[i].next) {
		if (p->prio >= swap_info[i].prio)
			break;
		prev = i;
	}
	p->next = i;
	if (prev < 0)
		swap_list.head = swap_list.next = type;
	else
		swap_info[prev].next = type;
}

struct address_space *area_mapping(struct swap_info_struct *p) { return p->swap_file->f_mapping; }

u64 file_block(void *data, u32 block) { return bmap((struct inode *)data, block); }

struct unuse_ctx {
	swp_entry_t entry;
	struct page *page;
	struct vm_area_struct *vma;
	int done;
};

// One page table's entries: the first one holding the entry becomes a
// mapping of the page.
int unuse_pte(pte_t *ptep, unsigned long addr, unsigned long, struct page_table_walk *walk)
	// takes and drops the page-table lock of walk->space
	NO_THREAD_SAFETY_ANALYSIS
{
	auto *c = (struct unuse_ctx *)walk->data;
	struct mm_struct *mm = walk->space;
	pte_t want = swp_entry_to_pte(c->entry);
	if (*ptep != want)
		return 0;
	spin_lock(&mm->page_table_lock);
	if (*ptep != want) {
		spin_unlock(&mm->page_table_lock);
		return 0;
	}
	mm->anon_rss++;
	get_page(c->page);
	pte_t pte = pte_mkold(pfn_pte(page_to_pfn(c->page), c->vma->vm_page_prot));
	pte_set(mm, addr, ptep, pte);
	rmap_add_anon(c->page, c->vma, addr);
	swap_free(c->entry);
	pte_cache_update(c->vma, addr, pte);
	spin_unlock(&mm->page_table_lock);
	page_activate(c->page);
	c->done = 1;
	return 1;
}

// Locked page: replaces one page-table entry of mm holding entry.
// the page lock is dropped and retaken around a contended mmap_sem
int unuse_mm(struct mm_struct *mm, swp_entry_t entry, struct page *page) NO_THREAD_SAFETY_ANALYSIS
{
	if (!anon_down_read_trylock(&mm->mmap_sem)) {
		page_activate(page);
		unlock_page(page);
		anon_down_read(&mm->mmap_sem);
		lock_page(page);
	}
	struct unuse_ctx c = {entry, page, nullptr, 0};
	struct page_table_walk walk = {};
	walk.on_pte = unuse_pte;
	walk.space = mm;
	walk.data = &c;
	for (struct vm_area_struct *vma = mm->mmap; vma && !c.done; vma = vma->vm_next) {
		if (!vma->anon_vma)
			continue;
		c.vma = vma;
		unsigned long start = vma->vm_start, end = vma->vm_end;
		if (page->mapping) {
			unsigned long a = rmap_address_in_area(page, vma);
			if (a == (unsigned long)-EFAULT)
				continue;
			start = a;
			end = a + PAGE_SIZE;
		}
		page_table_walk_range(start, end, &walk);
	}
	anon_up_read(&mm->mmap_sem);
	return 0;
}

// The next slot in use after prev, wrapping once; 0 when none is left.
u32 find_next_to_unuse(struct swap_info_struct *si, u32 prev)
{
	u32 max = si->max;
	u32 i = prev;
	for (;;) {
		if (++i >= max) {
			if (!prev)
				return 0;
			max = prev + 1;
			prev = 0;
			i = 1;
		}
		u16 w = si->swap_map[i];
		if (w && (w & ~SWAP_HAS_CACHE) != SWAP_MAP_BAD)
			return i;
		if (!(i & 0xff))
			cond_resched();
	}
}

void swap_area_free(struct swap_info_struct *p) REQUIRES(swap_lock)
{
	p->swap_file = nullptr;
	p->flags = 0;
}

} // namespace

extern "C" int try_to_unuse(u32 type)
{
	struct swap_info_struct *si = &swap_info[type];
	struct mm_struct *start_mm = &init_mm;
	atomic_inc(&init_mm.mm_user_count);
	u32 i = 0;
	int ret = 0;
	bool reset_overflow = false;
	while ((i = find_next_to_unuse(si, i)) != 0) {
		if (signal_pending(current)) {
			ret = -EINTR;
			break;
		}
		swp_entry_t entry = swp_entry(type, i);
		u16 *map = &si->swap_map[i];
		struct page *page = read_swap_cache_async(entry, GFP_HIGHUSER_MOVABLE, nullptr, 0);
		if (!page) {
			if (!*map)
				continue;
			ret = -ENOMEM;
			break;
		}
		if (atomic_read(&start_mm->mm_user_count) == 1) {
			mmput(start_mm);
			start_mm = &init_mm;
			atomic_inc(&init_mm.mm_user_count);
		}
		wait_on_page_locked(page);
		wait_on_page_writeback(page);
		lock_page(page);
		wait_on_page_writeback(page);
		// tmpfs taking the page (for the kernel's own space) also unlocks
		// and releases it: nothing more to do for this slot.
		int shmem = 0;
		while ((*map & ~SWAP_HAS_CACHE) && ret >= 0) {
			if (start_mm == &init_mm)
				shmem = shmem_unuse(entry, page);
			else
				ret = unuse_mm(start_mm, entry, page);
			if (shmem || !(*map & ~SWAP_HAS_CACHE) || ret)
				break;
			// Go on through the spaces that hold swap entries.
			struct mm_struct *prev_mm = start_mm;
			atomic_inc(&prev_mm->mm_user_count);
			spin_lock(&mm_swaplist_lock);
			struct list_head *p = &start_mm->mmlist;
			bool moved = false;
			while ((*map & ~SWAP_HAS_CACHE) && (p = p->next) != &start_mm->mmlist) {
				struct mm_struct *mm = list_entry(p, struct mm_struct, mmlist);
				if (!atomic_inc_not_zero(&mm->mm_user_count))
					continue;
				spin_unlock(&mm_swaplist_lock);
				mmput(prev_mm);
				prev_mm = mm;
				cond_resched();
				u16 before = *map & ~SWAP_HAS_CACHE;
				if (mm == &init_mm)
					shmem = shmem_unuse(entry, page);
				else
					ret = unuse_mm(mm, entry, page);
				if (shmem) {
					spin_lock(&mm_swaplist_lock);
					break;
				}
				if ((*map & ~SWAP_HAS_CACHE) < before && (*map & ~SWAP_HAS_CACHE)) {
					mmput(start_mm);
					atomic_inc(&mm->mm_user_count);
					start_mm = mm;
					moved = true;
				}
				spin_lock(&mm_swaplist_lock);
				if (ret)
					break;
			}
			spin_unlock(&mm_swaplist_lock);
			mmput(prev_mm);
			if (!moved || ret || shmem)
				break;
		}
		if (shmem) {
			if (shmem > 0) {
				cond_resched();
				continue;
			}
			ret = shmem;
			break;
		}
		if (ret) {
			unlock_page(page);
			put_page(page);
			break;
		}
		if (!PageSwapCache(page) || page_private(page) != entry.val) {
			unlock_page(page);
			put_page(page);
			continue;
		}
		if ((*map & ~SWAP_HAS_CACHE) == SWAP_MAP_MAX) {
			spin_lock(&swap_lock);
			*map = SWAP_HAS_CACHE;
			spin_unlock(&swap_lock);
			reset_overflow = true;
		}
		// A slot someone still refers to must hold the page's contents
		// before the cache lets go of it.
		if ((*map & ~SWAP_HAS_CACHE) && PageDirty(page)) {
			struct writeback_ctl wbc = {};
			wbc.sync_mode = WRITEBACK_SYNC_NONE;
			swap_writepage(page, &wbc);
			lock_page(page);
			wait_on_page_writeback(page);
		}
		if (PageSwapCache(page) && page_private(page) == entry.val)
			delete_from_swap_cache(page);
		SetPageDirty(page);
		unlock_page(page);
		put_page(page);
		cond_resched();
	}
	mmput(start_mm);
	if (reset_overflow) {
		printk("<4>swapoff: cleared swap entry overflow\n");
		swap_overflow = 0;
	}
	return ret;
}

long sys_swapon(const char __user *specialfile, int swap_flags)
	// a regular file's i_mutex is held from its check to the end, on success and failure
	NO_THREAD_SAFETY_ANALYSIS
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	spin_lock(&swap_lock);
	u32 type;
	for (type = 0; type < nr_swapfiles; type++)
		if (!(swap_info[type].flags & SWP_USED))
			break;
	if (type >= MAX_SWAPFILES) {
		spin_unlock(&swap_lock);
		return -EPERM;
	}
	if (type >= nr_swapfiles)
		nr_swapfiles = type + 1;
	struct swap_info_struct *p = &swap_info[type];
	memset(p, 0, sizeof(*p));
	INIT_LIST_HEAD(&p->extent_list);
	p->flags = SWP_USED;
	p->next = -1;
	spin_unlock(&swap_lock);

	long error;
	struct bdev *bdev = nullptr;
	bool claimed = false, did_down = false;
	struct inode *inode = nullptr;
	struct page *page = nullptr;
	u16 *map = nullptr;
	struct file *swap_file = nullptr;
	u8 *hdr;
	struct swap_header_info info;
	int nr_extents = 0, good;
	u64 span = 0;
	u32 file_pages;

	char *name = getname(specialfile);
	if (IS_ERR(name)) {
		error = PTR_ERR(name);
		name = nullptr;
		goto bad;
	}
	swap_file = filp_open(name, O_RDWR | O_LARGEFILE, 0);
	if (IS_ERR(swap_file)) {
		error = PTR_ERR(swap_file);
		swap_file = nullptr;
		goto bad;
	}
	p->swap_file = swap_file;
	{
		struct address_space *mapping = swap_file->f_mapping;
		inode = mapping->host;
		error = -EBUSY;
		for (u32 i = 0; i < nr_swapfiles; i++) {
			struct swap_info_struct *q = &swap_info[i];
			if (i == type || !q->swap_file)
				continue;
			if (area_mapping(q) == mapping)
				goto bad;
		}
		if (S_ISBLK(inode->i_mode)) {
			bdev = inode->i_bdev;
			if (bd_claim(bdev, (void *)sys_swapon) < 0) {
				bdev = nullptr;
				error = -EINVAL;
				goto bad;
			}
			claimed = true;
			p->old_block_size = bdev->bd_block_size;
			error = set_blocksize(bdev, PAGE_SIZE);
			if (error < 0)
				goto bad;
			p->bdev = bdev;
		} else if (S_ISREG(inode->i_mode)) {
			p->bdev = inode->i_sb->s_bdev;
			mutex_lock(&inode->i_mutex);
			did_down = true;
			if (inode->i_flags & INODE_SWAPFILE) {
				error = -EBUSY;
				goto bad;
			}
		} else {
			error = -EINVAL;
			goto bad;
		}
		file_pages = (u32)(inode->i_size >> PAGE_SHIFT);
		if (!mapping->a_ops->readpage) {
			error = -EINVAL;
			goto bad;
		}
		page = read_cache_page(mapping, 0, (page_filler_t)mapping->a_ops->readpage, swap_file);
		if (IS_ERR(page)) {
			error = PTR_ERR(page);
			page = nullptr;
			goto bad;
		}
	}
	hdr = (u8 *)kmap(page);
	error = swap_header_check(hdr, file_pages, S_ISREG(inode->i_mode), &info);
	if (error)
		goto bad;
	p->lowest_bit = 1;
	p->cluster_next = 1;
	p->highest_bit = info.maxpages - 1;
	map = (u16 *)vmalloc(info.maxpages * sizeof(u16));
	if (!map) {
		error = -ENOMEM;
		goto bad;
	}
	memset(map, 0, info.maxpages * sizeof(u16));
	good = swap_map_mark_bad(hdr, &info, map);
	if (good <= 0) {
		printk("<4>Empty swap-file\n");
		error = -EINVAL;
		goto bad;
	}
	p->pages = (u32)good;
	p->max = info.maxpages;
	if (S_ISBLK(inode->i_mode)) {
		auto *se = (struct swap_extent *)kmalloc(sizeof(struct swap_extent), GFP_KERNEL);
		if (!se) {
			error = -ENOMEM;
			goto bad;
		}
		se->start_page = 0;
		se->nr_pages = p->max;
		se->start_block = 0;
		list_add_tail(&se->list, &p->extent_list);
		p->curr_swap_extent = se;
		nr_extents = 1;
		span = p->pages;
	} else {
		nr_extents = swap_file_extents(p, inode->i_blkbits, (u64)inode->i_size, file_block, inode, &span);
		if (nr_extents < 0) {
			error = nr_extents;
			goto bad;
		}
		// Slots past the mapped pages do not exist; the bad marks of the
		// header cannot apply to a file.
		if (!p->pages) {
			printk("<4>Empty swap-file\n");
			error = -EINVAL;
			goto bad;
		}
	}
	if (p->bdev) {
		struct blkdev_queue *q = bdev_get_queue(p->bdev);
		if (q && blk_queue_nonrot(q)) {
			p->flags |= SWP_SOLIDSTATE;
			p->cluster_next = 1 + (p->highest_bit ? random32() % p->highest_bit : 0);
		}
		bool all = !list_empty(&p->extent_list);
		struct swap_extent *se;
		list_for_each_entry(se, &p->extent_list, list) {
			u64 start = se->start_block, nr = se->nr_pages;
			if (!se->start_page) {
				start++;
				nr--;
			}
			if (nr && blkdev_issue_discard(p->bdev, start << (PAGE_SHIFT - 9), nr << (PAGE_SHIFT - 9),
						       GFP_KERNEL, SWAP_DISCARD_FLAGS)) {
				all = false;
				break;
			}
		}
		if (all)
			p->flags |= SWP_DISCARDABLE;
	}
	mutex_lock(&swapon_mutex);
	spin_lock(&swap_lock);
	if (swap_flags & SWAP_FLAG_PREFER)
		p->prio = swap_flags & SWAP_FLAG_PRIO_MASK;
	else
		p->prio = --least_priority;
	p->swap_map = map;
	p->flags |= SWP_WRITEOK;
	nr_swap_pages += p->pages;
	total_swap_pages += p->pages;
	printk("<6>Adding %uk swap on %s.  Priority:%d extents:%d across:%lluk %s%s\n", p->pages << (PAGE_SHIFT - 10),
	       name, p->prio, nr_extents, (unsigned long long)span << (PAGE_SHIFT - 10),
	       (p->flags & SWP_SOLIDSTATE) ? "SS" : "", (p->flags & SWP_DISCARDABLE) ? "D" : "");
	swap_list_link((int)type);
	spin_unlock(&swap_lock);
	mutex_unlock(&swapon_mutex);
	kunmap(page);
	page_cache_release(page);
	putname(name);
	if (did_down) {
		inode->i_flags |= INODE_SWAPFILE;
		mutex_unlock(&inode->i_mutex);
	}
	return 0;

bad:
	if (page) {
		kunmap(page);
		page_cache_release(page);
	}
	if (claimed) {
		if (p->old_block_size)
			set_blocksize(bdev, (int)p->old_block_size);
		bd_release(bdev);
	}
	swap_extents_destroy(p);
	if (map)
		vfree(map);
	if (did_down)
		mutex_unlock(&inode->i_mutex);
	spin_lock(&swap_lock);
	p->swap_file = nullptr;
	p->flags = 0;
	spin_unlock(&swap_lock);
	if (swap_file)
		filp_close(swap_file, nullptr);
	if (name)
		putname(name);
	return error;
}

long sys_swapoff(const char __user *specialfile)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	char *name = getname(specialfile);
	if (IS_ERR(name))
		return PTR_ERR(name);
	struct file *victim = filp_open(name, O_RDWR | O_LARGEFILE, 0);
	putname(name);
	if (IS_ERR(victim))
		return PTR_ERR(victim);
	struct address_space *mapping = victim->f_mapping;
	struct swap_info_struct *p = nullptr;
	int type, prev = -1;
	spin_lock(&swap_lock);
	for (type = swap_list.head; type >= 0; type = swap_info[type].next) {
		struct swap_info_struct *q = &swap_info[type];
		if ((q->flags & SWP_WRITEOK) && area_mapping(q) == mapping) {
			p = q;
			break;
		}
		prev = type;
	}
	if (!p) {
		spin_unlock(&swap_lock);
		filp_close(victim, nullptr);
		return -EINVAL;
	}
	// The pages coming back must fit in memory.
	if (vm_commit_charge(current->addr_space, (long)p->pages, 1)) {
		spin_unlock(&swap_lock);
		filp_close(victim, nullptr);
		return -ENOMEM;
	}
	vm_committed_as -= p->pages;
	if (prev < 0)
		swap_list.head = p->next;
	else
		swap_info[prev].next = p->next;
	if (type == swap_list.next)
		swap_list.next = swap_list.head;
	if (p->prio < 0) {
		s32 prio = p->prio;
		for (int i = p->next; i >= 0; i = swap_info[i].next)
			swap_info[i].prio = prio--;
		least_priority++;
	}
	nr_swap_pages -= p->pages;
	total_swap_pages -= p->pages;
	p->flags &= ~SWP_WRITEOK;
	spin_unlock(&swap_lock);

	u32 old_flags = current->process_flags & TASK_OOM_ORIGIN;
	current->process_flags |= TASK_OOM_ORIGIN;
	int err = try_to_unuse((u32)type);
	current->process_flags = (current->process_flags & ~TASK_OOM_ORIGIN) | old_flags;
	if (err) {
		spin_lock(&swap_lock);
		if (p->prio < 0)
			p->prio = --least_priority;
		swap_list_link(type);
		nr_swap_pages += p->pages;
		total_swap_pages += p->pages;
		p->flags |= SWP_WRITEOK;
		spin_unlock(&swap_lock);
		filp_close(victim, nullptr);
		return err;
	}
	anon_down_write(&swap_unplug_sem);
	anon_up_write(&swap_unplug_sem);
	swap_extents_destroy(p);
	mutex_lock(&swapon_mutex);
	spin_lock(&swap_lock);
	spin_lock(&mm_swaplist_lock);
	bool any = false;
	for (u32 i = 0; i < nr_swapfiles; i++)
		if (swap_info[i].inuse_pages)
			any = true;
	if (!any) {
		while (!list_empty(&init_mm.mmlist))
			list_del_init(init_mm.mmlist.next);
	}
	spin_unlock(&mm_swaplist_lock);
	p->highest_bit = 0;
	while (p->flags >= SWP_SCANNING) {
		spin_unlock(&swap_lock);
		schedule_timeout_uninterruptible(1);
		spin_lock(&swap_lock);
	}
	struct file *swap_file = p->swap_file;
	u16 *map = p->swap_map;
	p->swap_map = nullptr;
	p->max = 0;
	swap_area_free(p);
	spin_unlock(&swap_lock);
	mutex_unlock(&swapon_mutex);
	vfree(map);
	struct inode *inode = mapping->host;
	if (S_ISBLK(inode->i_mode)) {
		set_blocksize(p->bdev, (int)p->old_block_size);
		bd_release(p->bdev);
	} else {
		mutex_lock(&inode->i_mutex);
		inode->i_flags &= ~INODE_SWAPFILE;
		mutex_unlock(&inode->i_mutex);
	}
	filp_close(swap_file, nullptr);
	filp_close(victim, nullptr);
	return 0;
}

// Walks the writable areas in priority order; the per-area event is empty.
extern "C" void otk_dump_swap_files(void)
{
	mutex_lock(&swapon_mutex);
	for (int type = swap_list.head; type >= 0; type = swap_info[type].next) {
		// No per-area state is reported in this build.
	}
	mutex_unlock(&swapon_mutex);
}
EXPORT_SYMBOL(otk_dump_swap_files);
