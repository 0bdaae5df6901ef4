// Areas of user address spaces: lookup, the choice of free ranges, mmap,
// munmap and brk, merging and splitting, stack growth, the overcommit
// charge, and special mappings of kernel pages. Every change of an address
// space's list and tree is made with its mmap_sem held for writing. The
// tunables (vm/overcommit_memory, overcommit_ratio, max_map_count) are
// registered here too.
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/memory.h>
#include <orvane/pagemap.h>
#include <orvane/mman.h>
#include <orvane/mm_lifetime.h>
#include <orvane/rmap.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/fork.h>
#include <orvane/namei.h>
#include <orvane/mount.h>
#include <orvane/dcache.h>
#include <orvane/filelock.h>
#include <orvane/backing-dev.h>
#include <orvane/slab.h>
#include <orvane/sched.h>
#include <orvane/sched_signal.h>
#include <orvane/personality.h>
#include <orvane/cred.h>
#include <orvane/security.h>
#include <orvane/shmem_fs.h>
#include <orvane/swap.h>
#include <orvane/mmzone.h>
#include <orvane/page-flags.h>
#include <orvane/perf_event.h>
#include <orvane/profile.h>
#include <orvane/mutex.h>
#include <orvane/rwsem.h>
#include <orvane/spinlock.h>
#include <orvane/prio_tree.h>
#include <orvane/bug.h>
#include <orvane/printk.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <orvane/export.h>
#include <orvane/kernel.h>
#include <orvane/sysctl.h>
#include <orvane/init.h>
#include <asm/tlb.h>

// Keeps the areas of an address space in a list sorted by address, a red-black tree over the same
// areas, and a one-entry lookup cache. A new mapping passes from do_mmap_pgoff, which checks the
// request and finds a range, to mmap_region_setup, which clears that range, charges it, and merges
// or links an area. do_munmap splits at the borders, detaches the areas and then tears down their
// pages. Changes of bounds by merging and splitting go through vma_bounds_adjust, which updates
// the reverse-mapping structures under the file's i_mmap_lock and then the anon_vma lock; that
// order holds throughout.
static inline unsigned long page_align(unsigned long x) { return (x + PAGE_SIZE - 1) & PAGE_MASK; }
static inline unsigned long vma_pages(const struct vm_area_struct *vma)
{
	return (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
}

// The current task's resource limit; all ones when it has no signal record.
static unsigned long task_rlimit_cur(unsigned int which)
{
	struct signal_cache *sig = current->group_signals;
	return sig ? sig->rlimits[which].rlim_cur : RLIM_INFINITY;
}

extern "C" {

// The tunables of address spaces.
int sysctl_overcommit_memory = 0;
int sysctl_overcommit_ratio = 50;
int sysctl_max_map_count = DEFAULT_MAX_MAP_COUNT;

s64 vm_committed_as;

void vm_commit_counter_init(void) { vm_committed_as = 0; }

static struct sysctl_table mmap_vm_table[] = {
	{.number = 5, .name = "overcommit_memory", .data = &sysctl_overcommit_memory,
	 .maxlen = sizeof(sysctl_overcommit_memory), .mode = 0644, .handler = proc_dointvec},
	{.number = 16, .name = "overcommit_ratio", .data = &sysctl_overcommit_ratio,
	 .maxlen = sizeof(sysctl_overcommit_ratio), .mode = 0644, .handler = proc_dointvec},
	{.number = 22, .name = "max_map_count", .data = &sysctl_max_map_count, .maxlen = sizeof(sysctl_max_map_count),
	 .mode = 0644, .handler = proc_dointvec},
	{},
};
static const struct sysctl_path_entry mmap_vm_path[] = {{"vm", 2}, {nullptr, 0}};

static int mmap_sysctl_init(void)
{
	return register_sysctl_paths(mmap_vm_path, mmap_vm_table) ? 0 : -ENOMEM;
}
late_initcall(mmap_sysctl_init);

// Private writable pages start read-only: their first write copies.
static constinit const u32 protection_map[16] = {
	0x40201, 0x4020d, 0x4020d, 0x4020d, 0x4028d, 0x4028d, 0x4028d, 0x4028d,
	0x40201, 0x4020d, 0x4023d, 0x4023d, 0x4028d, 0x4028d, 0x402bd, 0x402bd,
};

// Just the low four flag bits choose the entry. Leaving AREA_SHARED out of vm_flags therefore
// gives a shared area the protection of a private one, which mmap_region_setup uses to catch first
// writes.
u32 vm_get_page_prot(u32 vm_flags) { return protection_map[vm_flags & 0xf]; }
EXPORT_SYMBOL(vm_get_page_prot);

unsigned long mm_program_break(const struct mm_struct *mm) { return mm->brk; }

// ---- lookup ---------------------------------------------------------------

struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr)
{
	if (!mm)
		return nullptr;
	struct vm_area_struct *vma = mm->mmap_cache;
	// The cached area counts as a hit when it contains addr. One that merely ends above addr might
	// not be the lowest such area.
	if (vma && vma->vm_end > addr && vma->vm_start <= addr)
		return vma;
	vma = nullptr;
	struct rbtree_node *node = mm->mm_rb.rb_node;
	while (node) {
		auto *tmp = container_of(node, struct vm_area_struct, vm_rb);
		if (tmp->vm_end > addr) {
			vma = tmp;
			if (tmp->vm_start <= addr)
				break;
			// This area qualifies, but one further left may end above addr as well.
			node = node->rb_left;
		} else {
			node = node->rb_right;
		}
	}
	if (vma)
		mm->mmap_cache = vma;
	return vma;
}
EXPORT_SYMBOL(find_vma);

// Finds the same area as find_vma and also its predecessor, the last area ending at or below addr,
// or null when there is none. With areas [10,20) and [30,40), address 35 sets *pprev to [10,20)
// and returns [30,40). A null return with a predecessor means that addr lies past the last area.
struct vm_area_struct *find_vma_with_prev(struct mm_struct *mm, unsigned long addr, struct vm_area_struct **pprev)
{
	struct vm_area_struct *prev = nullptr;
	struct rbtree_node *node = mm->mm_rb.rb_node;
	while (node) {
		auto *tmp = container_of(node, struct vm_area_struct, vm_rb);
		if (addr < tmp->vm_end) {
			node = node->rb_left;
		} else {
			prev = tmp;
			// tmp ends at or below addr and its successor, if there is one, ends above it, so tmp
			// is the predecessor.
			if (!tmp->vm_next || addr < tmp->vm_next->vm_end)
				break;
			node = node->rb_right;
		}
	}
	*pprev = prev;
	return prev ? prev->vm_next : mm->mmap;
}

// ---- free ranges ------------------------------------------------------------

// What both searches decide first: a request longer than user space, a
// fixed address, or a hint whose range is free. True with the answer in
// *result; false when the search must run.
static bool unmapped_area_quick(struct mm_struct *mm, unsigned long addr, unsigned long len, unsigned long flags,
				unsigned long *result)
{
	if (len > TASK_SIZE) {
		*result = (unsigned long)-ENOMEM;
		return true;
	}
	// A fixed address is accepted even if areas lie there; mmap_region_setup and do_brk unmap them
	// later. Alignment and the upper bound are checked in get_unmapped_area.
	if (flags & MAP_FIXED) {
		*result = addr;
		return true;
	}
	if (addr) {
		addr = page_align(addr);
		struct vm_area_struct *vma = find_vma(mm, addr);
		// Subtracting len from TASK_SIZE cannot wrap after the first test, whereas adding it to a
		// large hint could.
		if (TASK_SIZE - len >= addr && (!vma || addr + len <= vma->vm_start)) {
			*result = addr;
			return true;
		}
	}
	return false;
}

// First-fit search upwards. free_area_cache remembers where the last search ended and
// cached_hole_size the largest gap noticed on the way, so a request larger than that gap can skip
// what was already searched.
unsigned long unmapped_area_bottomup(struct file *, unsigned long addr, unsigned long len, unsigned long,
				     unsigned long flags)
{
	struct mm_struct *mm = current->addr_space;
	unsigned long quick;
	if (unmapped_area_quick(mm, addr, len, flags, &quick))
		return quick;
	unsigned long start_addr;
	if (len > mm->cached_hole_size) {
		start_addr = addr = mm->free_area_cache;
	} else {
		start_addr = addr = TASK_UNMAPPED_BASE;
		mm->cached_hole_size = 0;
	}
full_search:
	for (struct vm_area_struct *vma = find_vma(mm, addr);; vma = vma->vm_next) {
		if (TASK_SIZE - len < addr) {
			// The search began at the cache and may have missed gaps below it, so it runs once
			// more from the base. A search that began at the base has nothing left to try.
			if (start_addr != TASK_UNMAPPED_BASE) {
				start_addr = addr = TASK_UNMAPPED_BASE;
				mm->cached_hole_size = 0;
				goto full_search;
			}
			return -ENOMEM;
		}
		// In small numbers: with base 100, areas [100,110) and [115,130) and len 10, addr goes
		// from 100 to 110, notes a gap of 5, moves to 130 and returns it, leaving the cache at
		// 140. A later request of 4 fits the noted gap, restarts at 100 and gets 110.
		if (!vma || addr + len <= vma->vm_start) {
			mm->free_area_cache = addr + len;
			return addr;
		}
		if (addr + mm->cached_hole_size < vma->vm_start)
			mm->cached_hole_size = vma->vm_start - addr;
		addr = vma->vm_end;
	}
}

void unmapped_area_release_bottomup(struct mm_struct *mm, unsigned long addr)
{
	// Memory freed below the cache pulls it down. The all-ones hole size makes the next search
	// start from the base, as the size of the new gap is not known.
	if (addr >= TASK_UNMAPPED_BASE && addr < mm->free_area_cache) {
		mm->free_area_cache = addr;
		mm->cached_hole_size = ~0UL;
	}
}

// Searches downwards from mmap_base, with the cache marking the bottom of the last range handed
// out. It first tries the space directly below the cache and then walks the areas from the base
// down.
unsigned long unmapped_area_topdown(struct file *file, unsigned long addr0, unsigned long len, unsigned long pgoff,
				    unsigned long flags)
{
	struct mm_struct *mm = current->addr_space;
	unsigned long addr;
	if (unmapped_area_quick(mm, addr0, len, flags, &addr))
		return addr;
	if (len <= mm->cached_hole_size) {
		mm->cached_hole_size = 0;
		mm->free_area_cache = mm->mmap_base;
	}
	addr = mm->free_area_cache;
	if (addr > len) {
		struct vm_area_struct *vma = find_vma(mm, addr - len);
		if (!vma || addr <= vma->vm_start)
			return mm->free_area_cache = addr - len;
	}
	if (mm->mmap_base >= len) {
		// In small numbers: with mmap_base 100, an area [85,100) and len 10, addr starts at 90,
		// which collides, and drops to 85 - 10 = 75; [75,85) is free and is returned.
		addr = mm->mmap_base - len;
		for (;;) {
			struct vm_area_struct *vma = find_vma(mm, addr);
			if (!vma || addr + len <= vma->vm_start)
				return mm->free_area_cache = addr;
			if (addr + mm->cached_hole_size < vma->vm_start)
				mm->cached_hole_size = vma->vm_start - addr;
			// Placing the range below this area would reach or pass address zero, so the downward
			// walk ends.
			if (vma->vm_start <= len)
				break;
			addr = vma->vm_start - len;
		}
	}
	// Nothing below the base: search upwards from the usual start instead.
	mm->cached_hole_size = ~0UL;
	mm->free_area_cache = TASK_UNMAPPED_BASE;
	addr = unmapped_area_bottomup(file, addr0, len, pgoff, flags);
	mm->free_area_cache = mm->mmap_base;
	mm->cached_hole_size = ~0UL;
	return addr;
}

void unmapped_area_release_topdown(struct mm_struct *mm, unsigned long addr)
{
	// Freed memory above the cache raises it, so that the next search sees the gap, but not beyond
	// mmap_base, where downward searches start.
	if (addr > mm->free_area_cache)
		mm->free_area_cache = addr;
	if (mm->free_area_cache > mm->mmap_base)
		mm->free_area_cache = mm->mmap_base;
}

unsigned long get_unmapped_area(struct file *file, unsigned long addr, unsigned long len, unsigned long pgoff,
				unsigned long flags)
{
	if (len > TASK_SIZE)
		return -ENOMEM;
	struct mm_struct *mm = current->addr_space;
	// A file's own search takes precedence over that of the address space, and the upward search
	// is the fallback when neither exists.
	auto search = mm && mm->get_unmapped_area ? mm->get_unmapped_area : unmapped_area_bottomup;
	if (file && file->f_op && file->f_op->get_unmapped_area)
		search = file->f_op->get_unmapped_area;
	addr = search(file, addr, len, pgoff, flags);
	if (IS_ERR_VALUE(addr))
		return addr;
	// The checks apply to whichever search ran. Here they also catch a MAP_FIXED address that is
	// too high or not page aligned, which unmapped_area_quick returned untested.
	if (addr > TASK_SIZE - len)
		return -ENOMEM;
	if (addr & ~PAGE_MASK)
		return -EINVAL;
	return addr;
}
EXPORT_SYMBOL(get_unmapped_area);

// ---- linking ----------------------------------------------------------------

void vma_rbtree_link(struct mm_struct *mm, struct vm_area_struct *vma)
{
	struct rbtree_node **link = &mm->mm_rb.rb_node, *parent = nullptr;
	while (*link) {
		parent = *link;
		auto *tmp = container_of(parent, struct vm_area_struct, vm_rb);
		// Areas do not overlap, so ordering them by end is the same as ordering them by start. The
		// bounds of the new area must be final before it is linked.
		link = vma->vm_end <= tmp->vm_end ? &parent->rb_left : &parent->rb_right;
	}
	rb_link_node(&vma->vm_rb, parent, link);
	rb_insert_color(&vma->vm_rb, &mm->mm_rb);
}

// Inserts after prev, or at the head of the list when prev is null. A wrong prev would leave the
// list and the tree in different orders.
static void vma_link_list(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev)
{
	struct vm_area_struct *next;
	vma->vm_prev = prev;
	if (prev) {
		next = prev->vm_next;
		prev->vm_next = vma;
	} else {
		next = mm->mmap;
		mm->mmap = vma;
	}
	vma->vm_next = next;
	if (next)
		next->vm_prev = vma;
}

static void vma_unlink_list(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev)
{
	struct vm_area_struct *next = vma->vm_next;
	if (prev)
		prev->vm_next = next;
	else
		mm->mmap = next;
	if (next)
		next->vm_prev = prev;
	rb_erase(&vma->vm_rb, &mm->mm_rb);
	// The cache must not keep pointing to an area about to be freed; prev, even if null, is a
	// valid replacement.
	if (mm->mmap_cache == vma)
		mm->mmap_cache = prev;
}

static inline struct address_space *vma_mapping(const struct vm_area_struct *vma)
{
	return vma->vm_file ? vma->vm_file->f_mapping : nullptr;
}
static inline struct inode *file_inode_of(const struct file *file) { return file->f_path.dentry->d_inode; }

// The file side of linking; the caller holds the mapping's i_mmap lock.
void vma_link_file(struct vm_area_struct *vma)
{
	struct file *file = vma->vm_file;
	if (!file)
		return;
	struct address_space *mapping = file->f_mapping;
	// A negative i_writecount means that writing is denied, so a mapping that denies it counts one
	// down and vma_unlink_file_locked counts it up again.
	if (vma->vm_flags & AREA_DENYWRITE)
		atomic_dec(&file_inode_of(file)->i_writecount);
	if (vma->vm_flags & AREA_SHARED)
		mapping->i_mmap_writable++;
	// The pages of a nonlinear area do not follow its file offsets, so the offset-keyed tree could
	// not find it; such areas stay on a plain list.
	if (vma->vm_flags & AREA_NONLINEAR)
		list_add_tail(&vma->shared.vm_set.list, &mapping->i_mmap_nonlinear);
	else
		vma_tree_insert(vma, &mapping->i_mmap);
}

static void vma_unlink_file_locked(struct vm_area_struct *vma, struct file *file, struct address_space *mapping)
{
	if (vma->vm_flags & AREA_DENYWRITE)
		atomic_inc(&file_inode_of(file)->i_writecount);
	if (vma->vm_flags & AREA_SHARED)
		mapping->i_mmap_writable--;
	if (vma->vm_flags & AREA_NONLINEAR)
		list_del_init(&vma->shared.vm_set.list);
	else
		vma_tree_remove(vma, &mapping->i_mmap);
}

// Takes i_mmap_lock itself. Code that already holds it calls vma_unlink_file_locked.
void vma_unlink_file(struct vm_area_struct *vma)
{
	struct file *file = vma->vm_file;
	if (!file)
		return;
	struct address_space *mapping = file->f_mapping;
	spin_lock(&mapping->i_mmap_lock);
	vma_unlink_file_locked(vma, file, mapping);
	spin_unlock(&mapping->i_mmap_lock);
}

// Makes a finished area visible everywhere at once: list, tree, anon_vma and file. Both locks are
// held across the linking, so a reverse-map walk under either one does not meet a half-linked
// area.
void vma_link_all(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev)
	// the mapping's and the anon_vma's locks are taken only when the area has them
	NO_THREAD_SAFETY_ANALYSIS
{
	struct address_space *mapping = vma_mapping(vma);
	if (mapping) {
		spin_lock(&mapping->i_mmap_lock);
		vma->vm_truncate_count = mapping->truncate_count;
	}
	struct anon_vma *anon_vma = vma->anon_vma;
	if (anon_vma)
		spin_lock(&anon_vma->lock);
	vma_link_list(mm, vma, prev);
	vma_rbtree_link(mm, vma);
	if (anon_vma)
		anon_vma_link_locked(vma);
	vma_link_file(vma);
	if (anon_vma)
		spin_unlock(&anon_vma->lock);
	if (mapping)
		spin_unlock(&mapping->i_mmap_lock);
	mm->map_count++;
}

// Frees an area that is already off the list and the tree, and returns the next one so that
// callers can walk a detached chain while freeing it.
struct vm_area_struct *vma_remove(struct vm_area_struct *vma)
{
	struct vm_area_struct *next = vma->vm_next;
	// The close operation runs while the area still holds its file, whose reference is dropped
	// just below.
	if (vma->vm_ops && vma->vm_ops->close)
		vma->vm_ops->close(vma);
	if (vma->vm_file) {
		fput(vma->vm_file);
		if (vma->vm_flags & AREA_EXECUTABLE)
			mm_exe_vma_count_dec(vma->vm_mm);
	}
	kmem_cache_free(vm_area_cachep, vma);
	return next;
}

// ---- statistics and limits --------------------------------------------------

void vma_stat_account(struct mm_struct *mm, u32 flags, struct file *file, long pages)
{
	if (file) {
		mm->shared_vm += pages;
		if ((flags & (AREA_EXEC | AREA_WRITE)) == AREA_EXEC)
			mm->exec_vm += pages;
	} else if (flags & AREA_GROWSDOWN) {
		mm->stack_vm += pages;
	}
	if (flags & (AREA_RESERVED | AREA_IO))
		mm->reserved_vm += pages;
}

// Compares in pages against RLIMIT_AS. The caller adds to total_vm afterwards, so the test
// reserves nothing.
int vm_may_expand(struct mm_struct *mm, unsigned long npages)
{
	unsigned long lim = task_rlimit_cur(RLIMIT_AS) >> PAGE_SHIFT;
	return mm->total_vm + npages <= lim;
}

// Charges pages against the overcommit policy and returns 0, or takes the charge back and returns
// -ENOMEM. Mode 1 grants everything, mode 0 compares this one request with memory that could be
// freed, and other values apply a limit to the total of all charges.
int vm_commit_charge(struct mm_struct *mm, long pages, int admin)
{
	vm_committed_as += pages;
	if (sysctl_overcommit_memory == 1)
		return 0;
	if (sysctl_overcommit_memory == 0) {
		unsigned long free = (unsigned long)global_page_state(NR_FILE_PAGES);
		free += (unsigned long)nr_swap_pages;
		free += (unsigned long)global_page_state(NR_SLAB_RECLAIMABLE);
		// Callers without the admin right leave one part in 32 of the estimate unused.
		if (!admin)
			free -= free / 32;
		if (free > (unsigned long)pages)
			return 0;
		// Free pages are counted as a second step, when cache, swap and reclaimable slab do not
		// suffice, and without the reserve.
		unsigned long n = nr_free_pages();
		if (n > total_reserve_pages) {
			n -= total_reserve_pages;
			if (!admin)
				n -= n / 32;
			if (free + n > (unsigned long)pages)
				return 0;
		}
	} else {
		unsigned long ratio = (unsigned long)sysctl_overcommit_ratio;
		// With ratio 50, 100000 pages of RAM and 20000 of swap, a caller without the admin right
		// gets 50000 - 1562 + 20000 = 68438 pages. An address space of 3200 pages lowers that by
		// another 100.
		unsigned long allowed = ratio * totalram_pages / 100;
		if (!admin)
			allowed -= ratio * totalram_pages / 3200;
		allowed += (unsigned long)total_swap_pages;
		if (mm)
			allowed -= mm->total_vm / 32;
		s64 committed = vm_committed_as < 0 ? 0 : vm_committed_as;
		// The new pages were added at the top of the function, so the total compared here already
		// includes them.
		if (committed < (s64)allowed)
			return 0;
	}
	vm_committed_as -= pages;
	return -ENOMEM;
}

// Tells whether a shared writable area should be mapped read-only at first, so that the first
// write to a page faults and can be noticed. Private areas need no such step, because their
// entries start read-only already.
int vma_wants_write_notify(struct vm_area_struct *vma)
{
	u32 vm_flags = vma->vm_flags;
	if ((vm_flags & (AREA_WRITE | AREA_SHARED)) != (AREA_WRITE | AREA_SHARED))
		return 0;
	if (vma->vm_ops && vma->vm_ops->page_mkwrite)
		return 1;
	// A protection that differs from the standard one was set by the driver and must not be
	// overwritten.
	if (vma->vm_page_prot != vm_get_page_prot(vm_flags))
		return 0;
	if (vm_flags & (AREA_PFNMAP | AREA_INSERTPAGE))
		return 0;
	struct address_space *mapping = vma_mapping(vma);
	return mapping && mapping->backing_dev_info &&
	       !(mapping->backing_dev_info->capabilities & BDI_CAP_NO_ACCT_DIRTY);
}

// ---- merging, splitting, bounds -------------------------------------------

static bool anon_compatible(const struct anon_vma *a, const struct anon_vma *b) { return !a || !b || a == b; }

static bool area_mergeable(const struct vm_area_struct *vma, struct file *file, u32 vm_flags)
{
	// AREA_CAN_NONLINEAR is left out of the comparison because the file's mmap operation may set
	// it after the flags of a new request were formed.
	if ((vma->vm_flags ^ vm_flags) & ~AREA_CAN_NONLINEAR)
		return false;
	if (vma->vm_file != file)
		return false;
	// An area with a close operation expects one call per area, which merging would break.
	return !(vma->vm_ops && vma->vm_ops->close);
}

// May vma take [.., end) in front of it: it starts where the range ends.
static bool can_merge_before(const struct vm_area_struct *vma, u32 vm_flags, struct anon_vma *anon_vma,
			     struct file *file, unsigned long pgoff, unsigned long pglen)
{
	// The offsets must run on as well as the addresses: a range at pgoff 4 that is 3 pages long
	// fits in front of an area whose vm_pgoff is 7.
	return area_mergeable(vma, file, vm_flags) && anon_compatible(anon_vma, vma->anon_vma) &&
	       vma->vm_pgoff == pgoff + pglen;
}

// May vma take [start, ..) after it: it ends where the range starts.
static bool can_merge_after(const struct vm_area_struct *vma, u32 vm_flags, struct anon_vma *anon_vma,
			    struct file *file, unsigned long pgoff)
{
	return area_mergeable(vma, file, vm_flags) && anon_compatible(anon_vma, vma->anon_vma) &&
	       vma->vm_pgoff + vma_pages(vma) == pgoff;
}

// Tries to cover [addr, end) by stretching neighbours and returns the area that then covers it, or
// null with nothing changed. The range may be empty space or a part of existing areas whose flags
// are about to change to vm_flags. prev is the area before the range, or the one containing addr
// when the range begins inside it. The caller must drop its old pointers to areas in the range,
// since a merge can free them.
struct vm_area_struct *vma_try_merge(struct mm_struct *mm, struct vm_area_struct *prev, unsigned long addr,
				     unsigned long end, u32 vm_flags, struct anon_vma *anon_vma, struct file *file,
				     unsigned long pgoff)
{
	unsigned long pglen = (end - addr) >> PAGE_SHIFT;
	if (vm_flags & AREA_SPECIAL)
		return nullptr;

	struct vm_area_struct *next = prev ? prev->vm_next : mm->mmap;
	struct vm_area_struct *area = next;
	if (next && next->vm_end == end)
		next = next->vm_next; // the range replaces next's tail

	if (prev && prev->vm_end == addr && can_merge_after(prev, vm_flags, anon_vma, file, pgoff)) {
		// Both neighbours fit, so prev grows across the range to the end of next. Their anon_vmas
		// are also compared directly, because each could match a null anon_vma while differing
		// from the other.
		if (next && end == next->vm_start && can_merge_before(next, vm_flags, anon_vma, file, pgoff, pglen) &&
		    anon_compatible(prev->anon_vma, next->anon_vma))
			vma_bounds_adjust(prev, prev->vm_start, next->vm_end, prev->vm_pgoff, nullptr);
		else
			vma_bounds_adjust(prev, prev->vm_start, end, prev->vm_pgoff, nullptr);
		return prev;
	}

	if (next && end == next->vm_start && can_merge_before(next, vm_flags, anon_vma, file, pgoff, pglen)) {
		// The range is the tail of prev: prev shrinks to addr, and vma_bounds_adjust moves the
		// start of next down to meet it.
		if (prev && addr < prev->vm_end)
			vma_bounds_adjust(prev, prev->vm_start, addr, prev->vm_pgoff, nullptr);
		else
			vma_bounds_adjust(area, addr, next->vm_end, next->vm_pgoff - pglen, nullptr);
		return area;
	}
	return nullptr;
}

// Yields an area with exactly the bounds [start, end), unless merging found a larger one that
// already has newflags. In the split case the area still has its old flags and the caller sets the
// new ones.
struct vm_area_struct *vma_range_isolate(struct mm_struct *mm, struct vm_area_struct *prev,
					 struct vm_area_struct *vma, unsigned long start, unsigned long end,
					 u32 newflags)
{
	unsigned long pgoff = vma->vm_pgoff + ((start - vma->vm_start) >> PAGE_SHIFT);
	struct vm_area_struct *merged =
		vma_try_merge(mm, prev, start, end, newflags, vma->anon_vma, vma->vm_file, pgoff);
	if (merged)
		return merged;
	int err = 0;
	// The first split puts the part below start into a new area and the second the part above end,
	// so vma itself is the piece that keeps the range.
	if (start != vma->vm_start)
		err = vma_split(mm, vma, start, 1);
	if (!err && end != vma->vm_end)
		err = vma_split(mm, vma, end, 0);
	return err ? (struct vm_area_struct *)ERR_PTR(err) : vma;
}

// Changes the bounds of vma and repairs whatever depends on them. Without insert, a new end that
// crosses next makes vma swallow it or shifts their common border; with insert, the other half of
// a split is linked in the same locked section. The list and tree positions of vma remain right
// because its order among the areas does not change.
void vma_bounds_adjust(struct vm_area_struct *vma, unsigned long start, unsigned long end, unsigned long pgoff,
		       struct vm_area_struct *insert)
	// the mapping's and the anon_vma's locks are taken only when the area has them
	NO_THREAD_SAFETY_ANALYSIS
{
	struct mm_struct *mm = vma->vm_mm;
	struct vm_area_struct *next = vma->vm_next;
	struct file *file = vma->vm_file;
	bool remove_after = false; // the second of two areas swallowed at once

again:
	struct vm_area_struct *importer = nullptr;
	struct address_space *mapping = nullptr;
	struct prio_search_root *root = nullptr;
	struct anon_vma *anon_vma = nullptr;
	int remove_next = 0;
	long adjust_next = 0;

	if (next && !insert) {
		// Take vma [0x1000,0x3000), next [0x3000,0x6000) and 4096-byte pages. A new end of 0x5000
		// gives adjust_next 2, and next then starts at 0x5000. A new end of 0x6000 removes next,
		// and one beyond that also removes the area after it, in a second pass through again.
		if (remove_after || end >= next->vm_end) {
			// vma swallows next (and, when end passes it, the area after too).
			remove_next = remove_after ? 1 : 1 + (end > next->vm_end);
			end = next->vm_end;
			// The area that gains pages, the importer, may have no anon_vma yet. It needs that of
			// next, or reverse mapping could not find the pages it takes over.
			anon_vma = next->anon_vma;
			importer = vma;
		} else if (end > next->vm_start) {
			// vma takes the head of next.
			adjust_next = (long)((end - next->vm_start) >> PAGE_SHIFT);
			anon_vma = next->anon_vma;
			importer = vma;
		} else if (end < vma->vm_end) {
			// next takes the tail of vma.
			adjust_next = -(long)((vma->vm_end - end) >> PAGE_SHIFT);
			anon_vma = next->anon_vma;
			importer = next;
		}
	}

	if (file) {
		mapping = file->f_mapping;
		if (!(vma->vm_flags & AREA_NONLINEAR))
			root = &mapping->i_mmap;
		spin_lock(&mapping->i_mmap_lock);
		if (importer && vma->vm_truncate_count != next->vm_truncate_count)
			importer->vm_truncate_count = 0; // a running unmap must rescan it
		if (insert) {
			insert->vm_truncate_count = vma->vm_truncate_count;
			vma_link_file(insert);
		}
	}

	// A change of vm_end alone can do without the anon_vma lock. A moved start changes how page
	// offsets map to addresses, so walks must be kept out.
	if (vma->anon_vma && (insert || importer || start != vma->vm_start))
		anon_vma = vma->anon_vma;
	if (anon_vma) {
		spin_lock(&anon_vma->lock);
		if (importer && !importer->anon_vma) {
			importer->anon_vma = anon_vma;
			anon_vma_link_locked(importer);
		}
	}

	// The file's tree is keyed by page offset and length, so areas leave it before their bounds
	// change and go back in afterwards.
	if (root) {
		vma_tree_remove(vma, root);
		if (adjust_next)
			vma_tree_remove(next, root);
	}
	vma->vm_start = start;
	vma->vm_end = end;
	vma->vm_pgoff = pgoff;
	if (adjust_next) {
		// A negative adjust_next wraps as an unsigned number and so lowers the start. The offset
		// moves by the same number of pages, which keeps the mapping of next unchanged.
		next->vm_start += (unsigned long)adjust_next << PAGE_SHIFT;
		next->vm_pgoff += adjust_next;
	}
	if (root) {
		if (adjust_next)
			vma_tree_insert(next, root);
		vma_tree_insert(vma, root);
	}

	if (remove_next) {
		vma_unlink_list(mm, next, vma);
		if (file)
			vma_unlink_file_locked(next, file, mapping);
		if (next->anon_vma)
			anon_vma_drop_merged(vma, next);
	} else if (insert) {
		struct vm_area_struct *prev;
		// The bounds of vma are already new here, so the lookup finds the right predecessor
		// whether insert is the lower or the upper half.
		find_vma_with_prev(mm, insert->vm_start, &prev);
		vma_link_list(mm, insert, prev);
		vma_rbtree_link(mm, insert);
		if (insert->anon_vma)
			anon_vma_link_locked(insert);
		mm->map_count++;
	}

	if (anon_vma)
		spin_unlock(&anon_vma->lock);
	if (mapping)
		spin_unlock(&mapping->i_mmap_lock);

	// The file reference and the memory of next are released after the spinlocks are dropped.
	if (remove_next) {
		if (file) {
			fput(file);
			if (next->vm_flags & AREA_EXECUTABLE)
				mm_exe_vma_count_dec(mm);
		}
		mm->map_count--;
		kmem_cache_free(vm_area_cachep, next);
		if (remove_next == 2) {
			// The second swallowed area is now the direct neighbour. end was cut back to the end
			// of the first, so remove_after forces the removal branch and end moves up again.
			next = vma->vm_next;
			remove_after = true;
			goto again;
		}
	}
}

// Cuts vma at addr, which must lie inside it and be page aligned. vma keeps the upper part if
// new_below is set and the lower part otherwise, so callers choose which part their pointer
// follows. For [0x1000,0x5000) at pgoff 10 cut at 0x3000 with 4096-byte pages, the upper part gets
// pgoff 12 either way.
int vma_split(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below)
{
	if (mm->map_count >= sysctl_max_map_count)
		return -ENOMEM;
	auto *nvma = (struct vm_area_struct *)kmem_cache_alloc(vm_area_cachep, GFP_KERNEL);
	if (!nvma)
		return -ENOMEM;
	*nvma = *vma;
	// The structure copy also copied the list links of vma, and the new area is not on that list
	// yet.
	INIT_LIST_HEAD(&nvma->anon_vma_node);
	if (new_below) {
		nvma->vm_end = addr;
	} else {
		nvma->vm_start = addr;
		nvma->vm_pgoff += (addr - vma->vm_start) >> PAGE_SHIFT;
	}
	if (nvma->vm_file) {
		// Both halves hold the file from now on, so the new one needs its own reference and
		// executable count.
		get_file(nvma->vm_file);
		if (nvma->vm_flags & AREA_EXECUTABLE)
			mm_exe_vma_count_inc(mm);
	}
	if (nvma->vm_ops && nvma->vm_ops->open)
		nvma->vm_ops->open(nvma);
	if (new_below)
		vma_bounds_adjust(vma, addr, vma->vm_end, vma->vm_pgoff + ((addr - nvma->vm_start) >> PAGE_SHIFT), nvma);
	else
		vma_bounds_adjust(vma, vma->vm_start, addr, vma->vm_pgoff, nvma);
	return 0;
}

// ---- unmapping ----------------------------------------------------------------

static void hiwater_rss_update(struct mm_struct *mm)
{
	unsigned long rss = mm->file_rss + mm->anon_rss;
	if (mm->hiwater_rss < rss)
		mm->hiwater_rss = rss;
}

// Unmaps [start, end) of a detached chain of areas and frees the page
// tables between the neighbours that stay.
static void region_unmap(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev,
			 unsigned long start, unsigned long end)
{
	// The areas are not on the list at this point, so the entry after prev is the next one that
	// stays. Page tables may be freed only in the space between these two neighbours, as a table
	// can serve both sides of a border.
	struct vm_area_struct *next = prev ? prev->vm_next : mm->mmap;
	struct mmu_gather tlb;
	unsigned long nr_accounted = 0;

	lru_pagevecs_drain_local();
	tlb_gather_mmu(&tlb, mm, 0);
	hiwater_rss_update(mm);
	areas_unmap_range(&tlb, vma, start, end, &nr_accounted, nullptr);
	// The unmap walk reports how many charged pages it covered, and their commit charge is
	// returned here.
	vm_committed_as -= (s64)nr_accounted;
	area_tables_free(&tlb, vma, prev ? prev->vm_end : 0, next ? next->vm_start : 0);
	tlb_finish_mmu(&tlb, start, end);
}

// Takes [vma, end) off the list and the tree; the chain stays linked
// through vm_next and ends with null.
static void areas_detach(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev,
			 unsigned long end)
{
	struct vm_area_struct *tail = nullptr;
	do {
		rb_erase(&vma->vm_rb, &mm->mm_rb);
		mm->map_count--;
		tail = vma;
		vma = vma->vm_next;
	} while (vma && vma->vm_start < end);
	if (prev)
		prev->vm_next = vma;
	else
		mm->mmap = vma;
	if (vma)
		vma->vm_prev = prev;
	// Ending the chain with null keeps later walks over the removed areas from running on into
	// live ones.
	tail->vm_next = nullptr;

	if (mm->unmap_area) {
		unsigned long addr;
		// The two releases want different ends of the freed gap: the downward search resumes from
		// its top, the upward search from its bottom.
		if (mm->unmap_area == unmapped_area_release_topdown)
			addr = vma ? vma->vm_start : mm->mmap_base;
		else
			addr = prev ? prev->vm_end : mm->mmap_base;
		mm->unmap_area(mm, addr);
	}
	mm->mmap_cache = nullptr;
}

// Removes [start, start + len) and succeeds if nothing is mapped there. The splits are the steps
// that can fail, and they come before any page or area is removed, so an error leaves all mappings
// in place, though perhaps cut into more areas.
int do_munmap(struct mm_struct *mm, unsigned long start, unsigned long len)
{
	if ((start & ~PAGE_MASK) || start > TASK_SIZE || len > TASK_SIZE - start)
		return -EINVAL;
	len = page_align(len);
	if (!len)
		return -EINVAL;

	struct vm_area_struct *prev;
	struct vm_area_struct *vma = find_vma_with_prev(mm, start, &prev);
	if (!vma)
		return 0;
	unsigned long end = start + len;
	if (vma->vm_start >= end)
		return 0;

	if (start > vma->vm_start) {
		int error = vma_split(mm, vma, start, 0);
		if (error)
			return error;
		// The lower part stays under the old pointer and becomes the predecessor of what is
		// removed.
		prev = vma;
	}
	struct vm_area_struct *last = find_vma(mm, end);
	if (last && end > last->vm_start) {
		// For the last area the new one takes the part below end, so last keeps what survives.
		int error = vma_split(mm, last, end, 1);
		if (error)
			return error;
	}
	// The splits may have put new areas on the list, so the first one to remove is read again.
	vma = prev ? prev->vm_next : mm->mmap;

	if (mm->locked_vm) {
		// Locked pages are released while the areas are still linked and their entries present,
		// since munlock_area_range finds the pages through the page tables.
		for (struct vm_area_struct *tmp = vma; tmp && tmp->vm_start < end; tmp = tmp->vm_next) {
			if (tmp->vm_flags & AREA_LOCKED) {
				mm->locked_vm -= vma_pages(tmp);
				munlock_area_range(tmp, tmp->vm_start, tmp->vm_end);
			}
		}
	}

	areas_detach(mm, vma, prev, end);
	region_unmap(mm, vma, prev, start, end);

	// The peak is noted before total_vm falls.
	if (mm->total_vm > mm->hiwater_vm)
		mm->hiwater_vm = mm->total_vm;
	while (vma) {
		long nrpages = (long)vma_pages(vma);
		mm->total_vm -= nrpages;
		vma_stat_account(mm, vma->vm_flags, vma->vm_file, -nrpages);
		vma = vma_remove(vma);
	}
	return 0;
}
EXPORT_SYMBOL(do_munmap);

long sys_munmap(unsigned long addr, unsigned long len)
{
	struct mm_struct *mm = current->addr_space;
	profile_notify_munmap(addr);
	anon_down_write(&mm->mmap_sem);
	int ret = do_munmap(mm, addr, len);
	anon_up_write(&mm->mmap_sem);
	return ret;
}

// Takes down a whole address space, so it needs no splits and no search for neighbours. The list,
// the tree and the count are reset once at the end and not area by area.
void mm_teardown_mappings(struct mm_struct *mm)
	// holds a file's tree lock from one area to the next of the same file
	NO_THREAD_SAFETY_ANALYSIS
{
	if (mm->locked_vm) {
		for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next)
			if (vma->vm_flags & AREA_LOCKED) {
				mm->locked_vm -= vma_pages(vma);
				munlock_area_range(vma, vma->vm_start, vma->vm_end);
			}
	}
	struct vm_area_struct *vma = mm->mmap;
	if (vma) {
		struct mmu_gather tlb;
		unsigned long nr_accounted = 0;
		LIST_HEAD(tables);
		lru_pagevecs_drain_local();
		tlb_gather_mmu(&tlb, mm, 1);
		// Entries and tables in one walk; one TLB flush (the finish's)
		// before the tables go back.
		areas_teardown(&tlb, vma, &nr_accounted, &tables);
		vm_committed_as -= (s64)nr_accounted;
		// A run of areas of one file takes the file's tree lock once.
		struct address_space *locked = nullptr;
		for (struct vm_area_struct *v = vma; v; v = v->vm_next) {
			struct file *file = v->vm_file;
			struct address_space *mapping = file ? file->f_mapping : nullptr;
			if (locked != mapping) {
				if (locked)
					spin_unlock(&locked->i_mmap_lock);
				locked = mapping;
				if (locked)
					spin_lock(&locked->i_mmap_lock);
			}
			// Areas leave their anon_vma and file before the page tables are released, so that
			// reverse mapping cannot lead into tables that are gone.
			anon_vma_detach(v);
			if (file)
				vma_unlink_file_locked(v, file, mapping);
		}
		if (locked)
			spin_unlock(&locked->i_mmap_lock);
		tlb_finish_mmu(&tlb, 0, ~0UL);
		page_tables_release(&tables);
		while (vma)
			vma = vma_remove(vma);
	}
	mm->mmap = nullptr;
	mm->mm_rb.rb_node = nullptr;
	mm->mmap_cache = nullptr;
	mm->map_count = 0;
	BUG_ON(mm->nr_ptes);
}

// ---- creating mappings ----------------------------------------------------

static u32 prot_to_area_flags(unsigned long prot)
{
	return (u32)(prot & (PROT_READ | PROT_WRITE | PROT_EXEC)); // the same bits
}

// Translates the flags with a direct counterpart. Sharing depends on the file and is settled in
// do_mmap_pgoff, while MAP_NORESERVE and MAP_POPULATE are handled in mmap_region_setup.
static u32 map_to_area_flags(unsigned long flags)
{
	u32 f = 0;
	if (flags & MAP_GROWSDOWN)
		f |= AREA_GROWSDOWN;
	if (flags & MAP_DENYWRITE)
		f |= AREA_DENYWRITE;
	if (flags & MAP_EXECUTABLE)
		f |= AREA_EXECUTABLE;
	if (flags & MAP_LOCKED)
		f |= AREA_LOCKED;
	return f;
}

static bool locked_limit_exceeded(struct mm_struct *mm, unsigned long len)
{
	unsigned long locked = mm->locked_vm + (len >> PAGE_SHIFT);
	unsigned long limit = task_rlimit_cur(RLIMIT_MEMLOCK) >> PAGE_SHIFT;
	return locked > limit && !capable(CAP_IPC_LOCK);
}

static bool mount_noexec(const struct file *file)
{
	return file->f_path.mnt && (file->f_path.mnt->mnt_flags & MNTF_NOEXEC);
}

// Checks a request against the file's mode, its mount and the task's limits, turns it into area
// flags and picks the address. The caller holds mmap_sem for writing. It returns the mapped
// address or a negative error, which callers can tell apart because a good address is page
// aligned.
unsigned long do_mmap_pgoff(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
			    unsigned long flags, unsigned long pgoff)
{
	struct mm_struct *mm = current->addr_space;
	unsigned long reqprot = prot;

	// For personalities where readable implies executable, PROT_EXEC is added, except on a noexec
	// mount, where it would make a plain read mapping fail. reqprot keeps what was asked for.
	if ((prot & PROT_READ) && (current->inherited.personality_word & READ_IMPLIES_EXEC))
		if (!(file && mount_noexec(file)))
			prot |= PROT_EXEC;

	if (!len)
		return -EINVAL;
	if (!(flags & MAP_FIXED)) {
		addr &= PAGE_MASK;
		if (addr && addr < mmap_min_addr)
			addr = page_align(mmap_min_addr);
	}
	len = page_align(len);
	// A len close to the top of the number range rounds up to 0.
	if (!len)
		return -ENOMEM;
	// The page offsets of the mapping must not wrap either.
	if (pgoff + (len >> PAGE_SHIFT) < pgoff)
		return -EOVERFLOW;
	if (mm->map_count > sysctl_max_map_count)
		return -ENOMEM;

	addr = get_unmapped_area(file, addr, len, pgoff, flags);
	if (addr & ~PAGE_MASK)
		return addr;

	u32 vm_flags = prot_to_area_flags(prot) | map_to_area_flags(flags) | mm->def_flags | AREA_MAYREAD |
		       AREA_MAYWRITE | AREA_MAYEXEC;

	if ((flags & MAP_LOCKED) && !can_do_mlock())
		return -EPERM;
	if ((vm_flags & AREA_LOCKED) && locked_limit_exceeded(mm, len))
		return -EAGAIN;

	if (file) {
		struct inode *inode = file_inode_of(file);
		switch (flags & MAP_TYPE) {
		case MAP_SHARED:
			if ((prot & PROT_WRITE) && !(file->f_mode & FM_WRITE))
				return -EACCES;
			// A writable descriptor of an append-only file could change existing bytes through a
			// shared mapping.
			if ((inode->i_flags & INODE_APPEND_ONLY) && (file->f_mode & FM_WRITE))
				return -EACCES;
			if (inode->i_sb && (inode->i_sb->s_flags & MS_MANDLOCK) &&
			    (inode->i_mode & (S_ISGID | S_IXGRP)) == S_ISGID && mandatory_lock_conflict_check(inode))
				return -EAGAIN;
			vm_flags |= AREA_SHARED | AREA_MAYSHARE;
			// A shared mapping through a read-only descriptor can never become writable, so it is
			// treated as a non-shared area; AREA_MAYSHARE still records the request.
			if (!(file->f_mode & FM_WRITE))
				vm_flags &= ~(AREA_MAYWRITE | AREA_SHARED);
			// The remaining checks, for reading, noexec and an mmap operation, apply to shared and
			// private mappings alike.
			[[fallthrough]];
		case MAP_PRIVATE:
			if (!(file->f_mode & FM_READ))
				return -EACCES;
			if (mount_noexec(file)) {
				if (vm_flags & AREA_EXEC)
					return -EPERM;
				vm_flags &= ~AREA_MAYEXEC;
			}
			if (!file->f_op || !file->f_op->mmap)
				return -ENODEV;
			break;
		default:
			return -EINVAL;
		}
	} else {
		switch (flags & MAP_TYPE) {
		case MAP_SHARED:
			pgoff = 0;
			vm_flags |= AREA_SHARED | AREA_MAYSHARE;
			break;
		case MAP_PRIVATE:
			// Private anonymous memory uses its own address as offset, so that neighbouring areas
			// have offsets that run on and can merge.
			pgoff = addr >> PAGE_SHIFT;
			break;
		default:
			return -EINVAL;
		}
	}

	int error = capability_mmap_addr_check(file, reqprot, prot, flags, addr, 0);
	if (error)
		return error;
	return mmap_region_setup(file, addr, len, flags, vm_flags, pgoff);
}
EXPORT_SYMBOL(do_mmap_pgoff);

// Builds the mapping at an address already checked. Existing areas in the range go first, so a
// later failure leaves the range empty. Failures after the charge leave through the labels at the
// end, which undo what had been done by then, in reverse order.
unsigned long mmap_region_setup(struct file *file, unsigned long addr, unsigned long len, unsigned long flags,
				u32 vm_flags, unsigned long pgoff)
{
	struct mm_struct *mm = current->addr_space;
	struct vm_area_struct *prev, *vma;
	unsigned long charged = 0;
	bool correct_wcount = false;
	int error;

	for (vma = find_vma_with_prev(mm, addr, &prev); vma && vma->vm_start < addr + len;
	     vma = find_vma_with_prev(mm, addr, &prev))
		if (do_munmap(mm, addr, len))
			return -ENOMEM;

	if (!vm_may_expand(mm, len >> PAGE_SHIFT))
		return -ENOMEM;
	if ((flags & MAP_NORESERVE) && sysctl_overcommit_memory != 2)
		vm_flags |= AREA_NORESERVE;
	// Private writable memory may need a page of its own for each page mapped, so it is charged
	// now unless the caller declined a reservation. Mode 2 of the overcommit policy does not
	// honour that wish.
	if ((vm_flags & (AREA_NORESERVE | AREA_SHARED | AREA_WRITE)) == AREA_WRITE) {
		charged = len >> PAGE_SHIFT;
		if (capability_vm_enough_memory(mm, (long)charged))
			return -ENOMEM;
		vm_flags |= AREA_ACCOUNT;
	}

	// Extending a neighbour saves an area and skips the file's mmap operation. The new range has
	// no anon_vma yet, hence the null.
	vma = vma_try_merge(mm, prev, addr, addr + len, vm_flags, nullptr, file, pgoff);
	if (vma)
		goto out;

	vma = (struct vm_area_struct *)kmem_cache_zalloc(vm_area_cachep, GFP_KERNEL);
	if (!vma) {
		error = -ENOMEM;
		goto unacct;
	}
	vma->vm_mm = mm;
	vma->vm_start = addr;
	vma->vm_end = addr + len;
	vma->vm_flags = vm_flags;
	vma->vm_page_prot = vm_get_page_prot(vm_flags);
	vma->vm_pgoff = pgoff;
	INIT_LIST_HEAD(&vma->anon_vma_node);

	if (file) {
		error = -EINVAL;
		// A stack-like area extends downwards, which has no meaning for file offsets.
		if (vm_flags & AREA_GROWSDOWN)
			goto free_vma;
		if (vm_flags & AREA_DENYWRITE) {
			// Writers are denied before the file's mmap operation runs. This denial is temporary;
			// linking the area adds a lasting one.
			error = file_deny_write(file);
			if (error)
				goto free_vma;
			correct_wcount = true;
		}
		vma->vm_file = get_file(file);
		error = file->f_op->mmap(file, vma);
		if (error)
			goto unmap_and_free_vma;
		if (vm_flags & AREA_EXECUTABLE)
			mm_exe_vma_count_inc(mm);
		// The mmap operation may have moved or re-flagged the area.
		addr = vma->vm_start;
		pgoff = vma->vm_pgoff;
		vm_flags = vma->vm_flags;
	} else if (vm_flags & AREA_SHARED) {
		error = shmem_anon_shared_setup(vma);
		if (error)
			goto free_vma;
	}

	if (vma_wants_write_notify(vma))
		vma->vm_page_prot = vm_get_page_prot(vm_flags & ~AREA_SHARED);

	// Looked up again, since the address of the area may have changed after the first search.
	find_vma_with_prev(mm, vma->vm_start, &prev);
	vma_link_all(mm, vma, prev);
	file = vma->vm_file;
	if (correct_wcount)
		file_allow_write(file); // the area holds its own denial now

out:
	if (vma->vm_flags & AREA_EXEC)
		perf_record_mmap(vma);
	mm->total_vm += len >> PAGE_SHIFT;
	vma_stat_account(mm, vm_flags, file, (long)(len >> PAGE_SHIFT));
	if (vm_flags & AREA_LOCKED) {
		long nr_pages = mlock_area_range(vma, addr, addr + len);
		if (nr_pages < 0)
			return (unsigned long)nr_pages;
		// Pages the lock call did not cover are left out: an ordinary area reports 0 and is
		// counted in full, a special one reports its whole size and adds nothing.
		mm->locked_vm += (len >> PAGE_SHIFT) - (unsigned long)nr_pages;
	} else if ((flags & MAP_POPULATE) && !(flags & MAP_NONBLOCK)) {
		pages_make_present(addr, addr + len);
	}
	return addr;

unmap_and_free_vma:
	if (correct_wcount)
		file_allow_write(file);
	vma->vm_file = nullptr;
	fput(file);
	// Entries the failed mmap operation may have made; the unmap walk
	// uncharges the accounted pages itself.
	region_unmap(mm, vma, prev, vma->vm_start, vma->vm_end);
	charged = 0;
free_vma:
	kmem_cache_free(vm_area_cachep, vma);
unacct:
	if (charged)
		vm_committed_as -= (s64)charged;
	return (unsigned long)error;
}

// Maps anonymous private memory at a fixed address, as mmap_region_setup does but without files or
// shared memory. It returns addr, or an error that the caller recognises by comparing with addr.
unsigned long do_brk(unsigned long addr, unsigned long len)
{
	struct mm_struct *mm = current->addr_space;
	len = page_align(len);
	if (!len)
		return addr;

	// The address is checked here because this path does not pass through do_mmap_pgoff.
	int error = capability_mmap_addr_check(nullptr, 0, 0, 0, addr, 1);
	if (error)
		return (unsigned long)error;
	u32 flags = AREA_READ | AREA_WRITE | AREA_EXEC | AREA_MAYREAD | AREA_MAYWRITE | AREA_MAYEXEC | AREA_ACCOUNT |
		    mm->def_flags;
	unsigned long got = get_unmapped_area(nullptr, addr, len, 0, MAP_FIXED);
	if (got & ~PAGE_MASK)
		return got;
	if ((mm->def_flags & AREA_LOCKED) && locked_limit_exceeded(mm, len))
		return -EAGAIN;

	// Callers hold mmap_sem for writing.
	if (anon_down_read_trylock(&mm->mmap_sem)) {
		WARN_ON(1);
		anon_up_read(&mm->mmap_sem);
	}

	struct vm_area_struct *prev, *vma;
	for (vma = find_vma_with_prev(mm, addr, &prev); vma && vma->vm_start < addr + len;
	     vma = find_vma_with_prev(mm, addr, &prev))
		if (do_munmap(mm, addr, len))
			return -ENOMEM;

	if (!vm_may_expand(mm, len >> PAGE_SHIFT))
		return -ENOMEM;
	if (mm->map_count > sysctl_max_map_count)
		return -ENOMEM;
	if (capability_vm_enough_memory(mm, (long)(len >> PAGE_SHIFT)))
		return -ENOMEM;

	vma = vma_try_merge(mm, prev, addr, addr + len, flags, nullptr, nullptr, addr >> PAGE_SHIFT);
	if (!vma) {
		vma = (struct vm_area_struct *)kmem_cache_zalloc(vm_area_cachep, GFP_KERNEL);
		if (!vma) {
			// The charge was made before the area was allocated, so it is returned here.
			vm_committed_as -= (s64)(len >> PAGE_SHIFT);
			return -ENOMEM;
		}
		vma->vm_mm = mm;
		vma->vm_start = addr;
		vma->vm_end = addr + len;
		vma->vm_pgoff = addr >> PAGE_SHIFT;
		vma->vm_flags = flags;
		vma->vm_page_prot = vm_get_page_prot(flags);
		INIT_LIST_HEAD(&vma->anon_vma_node);
		vma_link_all(mm, vma, prev);
	}
	mm->total_vm += len >> PAGE_SHIFT;
	if (flags & AREA_LOCKED) {
		if (!mlock_area_range(vma, addr, addr + len))
			mm->locked_vm += len >> PAGE_SHIFT;
	}
	return addr;
}
EXPORT_SYMBOL(do_brk);

// Moves the program break and returns the break in force afterwards. A refused request shows as an
// unchanged value and not as an error code.
long sys_brk(unsigned long brk)
{
	struct mm_struct *mm = current->addr_space;
	anon_down_write(&mm->mmap_sem);

	if (brk < mm->end_code)
		goto out;
	{
		unsigned long rlim = task_rlimit_cur(RLIMIT_DATA);
		// The data limit covers the heap and the initialised data together.
		if (rlim < RLIM_INFINITY && (brk - mm->start_brk) + (mm->end_data - mm->start_data) > rlim)
			goto out;
	}
	{
		unsigned long newbrk = page_align(brk);
		unsigned long oldbrk = page_align(mm->brk);
		// Within the same page nothing needs mapping. With 4096-byte pages, moving from 0x7800 to
		// 0x7f00 rounds to 0x8000 both times, and just the stored value changes.
		if (oldbrk == newbrk)
			goto set_brk;
		if (brk <= mm->brk) {
			if (!do_munmap(mm, newbrk, oldbrk - newbrk))
				goto set_brk;
			goto out;
		}
		struct vm_area_struct *next = find_vma(mm, oldbrk);
		// At least one unmapped page must remain between the heap and the next area: a new end of
		// 0x9000 needs that area to start at 0xa000 or above.
		if (next && newbrk + PAGE_SIZE > next->vm_start)
			goto out;
		if (do_brk(oldbrk, newbrk - oldbrk) != oldbrk)
			goto out;
	}
set_brk:
	mm->brk = brk;
out:
	unsigned long retval = mm->brk;
	anon_up_write(&mm->mmap_sem);
	return (long)retval;
}

// ---- copies, inserted areas and special mappings ----------------------

struct vm_area_struct *vma_copy_to(struct vm_area_struct **vmap, unsigned long addr, unsigned long len,
				   unsigned long pgoff)
{
	struct vm_area_struct *vma = *vmap;
	unsigned long vma_start = vma->vm_start;
	struct mm_struct *mm = vma->vm_mm;

	// An anonymous area that never had a page can take the offset of its new address, which
	// improves its chance to merge there. Once pages exist, reverse mapping relies on their old
	// offsets.
	if (!vma->vm_file && !vma->anon_vma)
		pgoff = addr >> PAGE_SHIFT;
	struct vm_area_struct *prev;
	find_vma_with_prev(mm, addr, &prev);
	struct vm_area_struct *nvma =
		vma_try_merge(mm, prev, addr, addr + len, vma->vm_flags, vma->anon_vma, vma->vm_file, pgoff);
	if (nvma) {
		// The merge may have swallowed the source area itself, so the caller's pointer is moved to
		// the survivor.
		if (vma_start >= nvma->vm_start && vma_start < nvma->vm_end)
			*vmap = nvma;
		return nvma;
	}
	nvma = (struct vm_area_struct *)kmem_cache_alloc(vm_area_cachep, GFP_KERNEL);
	if (!nvma)
		return nullptr;
	*nvma = *vma;
	INIT_LIST_HEAD(&nvma->anon_vma_node);
	nvma->vm_start = addr;
	nvma->vm_end = addr + len;
	nvma->vm_pgoff = pgoff;
	if (nvma->vm_file) {
		get_file(nvma->vm_file);
		if (nvma->vm_flags & AREA_EXECUTABLE)
			mm_exe_vma_count_inc(mm);
	}
	if (nvma->vm_ops && nvma->vm_ops->open)
		nvma->vm_ops->open(nvma);
	vma_link_all(mm, nvma, prev);
	return nvma;
}

// Links an area prepared by the caller and fails with -ENOMEM if it would overlap another or its
// pages cannot be charged. On failure the area still belongs to the caller, who frees it.
int mm_vma_insert(struct mm_struct *mm, struct vm_area_struct *vma)
{
	if (!vma->vm_file) {
		BUG_ON(vma->anon_vma);
		// Gives anonymous areas the same address-based offset as mmap does. An area that already
		// had anonymous pages could not be renumbered, hence the check above.
		vma->vm_pgoff = vma->vm_start >> PAGE_SHIFT;
	}
	struct vm_area_struct *prev;
	struct vm_area_struct *next = find_vma_with_prev(mm, vma->vm_start, &prev);
	if (next && next->vm_start < vma->vm_end)
		return -ENOMEM;
	if ((vma->vm_flags & AREA_ACCOUNT) && capability_vm_enough_memory(mm, (long)vma_pages(vma)))
		return -ENOMEM;
	if (vma->anon_vma_node.next == nullptr)
		INIT_LIST_HEAD(&vma->anon_vma_node);
	vma_link_all(mm, vma, prev);
	return 0;
}

// Empty on purpose: area_mergeable refuses areas that have a close operation, so special mappings
// stay separate.
static void special_area_close(struct vm_area_struct *) {}

unsigned special_area_fault(struct vm_area_struct *vma, struct fault_request *req)
{
	// These areas have no file and their vm_pgoff comes from the address, so it is subtracted to
	// get an index. With vm_pgoff 100, a fault at 102 asks for pages[2]. The array ends with null,
	// and a fault at or past that entry gets SIGBUS.
	unsigned long pgoff = req->pgoff - vma->vm_pgoff;
	auto **pages = (struct page **)vma->vm_private_data;
	for (; pgoff && *pages; pgoff--)
		pages++;
	if (!*pages)
		return FAULT_SIGBUS;
	get_page(*pages);
	req->page = *pages;
	return 0;
}

static constinit const struct vm_area_ops special_mapping_vmops = {
	.open = nullptr,
	.close = special_area_close,
	.fault = special_area_fault,
	.page_mkwrite = nullptr,
	.access = nullptr,
	.clear_entry = nullptr,
};

// The area keeps the pointer to pages and not a copy, so the null-terminated array must exist as
// long as the mapping does.
int special_pages_map(struct mm_struct *mm, unsigned long addr, unsigned long len, u32 vm_flags,
		      struct page **pages)
{
	auto *vma = (struct vm_area_struct *)kmem_cache_zalloc(vm_area_cachep, GFP_KERNEL);
	if (!vma)
		return -ENOMEM;
	vma->vm_mm = mm;
	vma->vm_start = addr;
	vma->vm_end = addr + len;
	vma->vm_flags = vm_flags | mm->def_flags | AREA_DONTEXPAND;
	vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
	vma->vm_ops = &special_mapping_vmops;
	vma->vm_private_data = pages;
	INIT_LIST_HEAD(&vma->anon_vma_node);

	int ret = capability_mmap_addr_check(nullptr, 0, 0, 0, vma->vm_start, 1);
	if (!ret)
		ret = mm_vma_insert(mm, vma);
	if (ret) {
		kmem_cache_free(vm_area_cachep, vma);
		return ret;
	}
	mm->total_vm += len >> PAGE_SHIFT;
	if (vma->vm_flags & AREA_EXEC)
		perf_record_mmap(vma);
	return 0;
}

// ---- stack growth -----------------------------------------------------------

int stack_expand_down(struct vm_area_struct *vma, unsigned long address)
{
	// The anon_vma lock is what keeps two growths of the same area apart, so there must be one
	// before anything is locked.
	if (anon_vma_ensure(vma))
		return -ENOMEM;
	address &= PAGE_MASK;
	int error = capability_mmap_addr_check(nullptr, 0, 0, 0, address, 1);
	if (error)
		return error;

	struct mm_struct *mm = vma->vm_mm;
	spin_lock(&vma->anon_vma->lock);
	// Another growth may have reached this address before the lock was taken; error is then still
	// 0 and nothing more is needed.
	if (address < vma->vm_start) {
		unsigned long grow = (vma->vm_start - address) >> PAGE_SHIFT;
		error = -ENOMEM;
		// vm_pgoff falls with the start and must not go below zero. Growing from 0x8000 to 0x5000
		// with 4096-byte pages takes 3 off it.
		if (grow <= vma->vm_pgoff) {
			unsigned long size = vma->vm_end - address;
			bool ok = vm_may_expand(mm, grow) && size <= task_rlimit_cur(RLIMIT_STACK);
			if (ok && (vma->vm_flags & AREA_LOCKED)) {
				unsigned long limit = task_rlimit_cur(RLIMIT_MEMLOCK) >> PAGE_SHIFT;
				if (mm->locked_vm + grow > limit && !capable(CAP_IPC_LOCK))
					ok = false;
			}
			if (ok && !capability_vm_enough_memory(mm, (long)grow)) {
				mm->total_vm += grow;
				if (vma->vm_flags & AREA_LOCKED)
					mm->locked_vm += grow;
				vma_stat_account(mm, vma->vm_flags, vma->vm_file, (long)grow);
				// Lowering the start leaves the list and the tree valid, because areas are ordered
				// by their end.
				vma->vm_start = address;
				vma->vm_pgoff -= grow;
				error = 0;
			}
		}
	}
	spin_unlock(&vma->anon_vma->lock);
	return error;
}

int stack_vma_grow(struct vm_area_struct *vma, unsigned long address) { return stack_expand_down(vma, address); }
int stack_vma_grow_down(struct vm_area_struct *vma, unsigned long address) { return stack_expand_down(vma, address); }

struct vm_area_struct *vma_find_or_grow(struct mm_struct *mm, unsigned long addr)
{
	addr &= PAGE_MASK;
	struct vm_area_struct *vma = find_vma(mm, addr);
	if (!vma)
		return nullptr;
	if (vma->vm_start <= addr)
		return vma;
	if (!(vma->vm_flags & AREA_GROWSDOWN))
		return nullptr;
	// The old start is kept because a locked stack has to fault in just the new pages between addr
	// and it.
	unsigned long start = vma->vm_start;
	if (stack_vma_grow(vma, addr))
		return nullptr;
	if (vma->vm_flags & AREA_LOCKED) {
		if (mlock_area_range(vma, addr, start) < 0)
			return nullptr;
	}
	return vma;
}

// ---- every lock of an address space -----------------------------------------

static DEFINE_MUTEX(mm_all_locks_mutex);

// The mark is the lowest bit of the list head's first pointer, free because list nodes are
// aligned. While it is set the pointer cannot be followed, so it is set and cleared with the
// anon_vma lock held.
static inline bool anon_vma_marked(const struct anon_vma *av) { return (unsigned long)av->head.next & 1; }

static void anon_vma_mark(struct anon_vma *av, bool on)
{
	auto word = (unsigned long)av->head.next;
	av->head.next = (struct list_head *)(on ? word | 1 : word & ~1ul);
}

// On success mm_all_locks_mutex stays held too, until mm_unlock_all_mappings. The mutex keeps two
// tasks from collecting overlapping sets of locks in different orders. File locks are all taken
// before the first anon_vma lock, in keeping with the order used elsewhere.
int mm_lock_all_mappings(struct mm_struct *mm)
	// returns holding every mapping's and anon_vma's lock, one per area
	NO_THREAD_SAFETY_ANALYSIS
{
	BUG_ON(anon_down_read_trylock(&mm->mmap_sem));
	mutex_lock(&mm_all_locks_mutex);
	for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
		if (signal_pending(current))
			goto out_unlock;
		struct address_space *mapping = vma_mapping(vma);
		// Several areas may map the same file. The flag shows that its lock is already held, as
		// taking it twice would deadlock.
		if (mapping && !(mapping->flags & AS_MM_ALL_LOCKS)) {
			mapping->flags |= AS_MM_ALL_LOCKS;
			spin_lock(&mapping->i_mmap_lock);
		}
	}
	for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
		if (signal_pending(current))
			goto out_unlock;
		struct anon_vma *av = vma->anon_vma;
		if (av && !anon_vma_marked(av)) {
			spin_lock(&av->lock);
			anon_vma_mark(av, true);
		}
	}
	return 0;
out_unlock:
	// The marks tell which locks were taken, so the normal release also undoes a partial run.
	mm_unlock_all_mappings(mm);
	return -EINTR;
}

void mm_unlock_all_mappings(struct mm_struct *mm)
	// releases the locks mm_lock_all_mappings took, one per area
	NO_THREAD_SAFETY_ANALYSIS
{
	for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
		struct anon_vma *av = vma->anon_vma;
		if (av && anon_vma_marked(av)) {
			// The mark goes before the unlock, so the next holder of the lock finds an intact
			// list.
			anon_vma_mark(av, false);
			spin_unlock(&av->lock);
		}
		struct address_space *mapping = vma_mapping(vma);
		if (mapping && (mapping->flags & AS_MM_ALL_LOCKS)) {
			mapping->flags &= ~AS_MM_ALL_LOCKS;
			spin_unlock(&mapping->i_mmap_lock);
		}
	}
	mutex_unlock(&mm_all_locks_mutex);
}

}
