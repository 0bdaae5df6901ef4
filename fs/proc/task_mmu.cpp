// The address-space views of a process: maps, smaps, pagemap and
// clear_refs. Each walks the memory descriptor of the directory's task,
// which only the process itself or a reader with ptrace read access gets.
#include "pid_internal.h"
#include <orvane/seq_file.h>
#include <orvane/slab.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mm_lifetime.h>
#include <orvane/memory.h>
#include <orvane/pagewalk.h>
#include <orvane/pagemap.h>
#include <orvane/page-flags.h>
#include <orvane/writeback.h>
#include <orvane/ptrace.h>
#include <orvane/mutex.h>
#include <orvane/rwsem.h>
#include <orvane/kstrtox.h>
#include <orvane/string.h>
#include <orvane/uaccess.h>
#include <orvane/err.h>
#include <orvane/errno.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <asm/vdso.h>

// End of user space, in bytes and pages.
#define USER_SPACE_END 0xc0000000ul
// The pagemap file has one 8-byte entry for each user page, so this bound is also where that file
// ends. With 4 KiB pages it is 0xc0000000 >> 12 = 786432 entries, or 6 MiB of file.
#define USER_SPACE_PAGES (USER_SPACE_END >> PAGE_SHIFT)

// The maps column at which names start.
#define MAPS_NAME_COLUMN 49

// State of one open maps or smaps file. The pid reference lasts from open to release, but the task
// reference only from proc_maps_start to proc_maps_stop, so a file left open does not pin the
// task.
struct proc_maps_private {
	struct pid *pid;
	struct task_struct *task;
	struct vm_area_struct *tail_vma; // the gate area: none on this processor
};

// Totals for one area, started from zero by each proc_smaps_show and filled in by smaps_pte. The
// counters are in bytes, but pss carries 12 extra fraction bits so that shares of a page add up
// exactly enough. That is why it is 64 bits wide: 1 MiB << 12 is already 2^32.
struct mem_size_stats {
	struct vm_area_struct *vma;
	unsigned long resident;
	unsigned long shared_clean;
	unsigned long shared_dirty;
	unsigned long private_clean;
	unsigned long private_dirty;
	unsigned long referenced;
	unsigned long swap;
	u64 pss;
};

// left is a multiple of 8, because proc_pagemap_read refuses any other count. Entries of 8 bytes
// therefore bring it to exactly zero and never past it.
struct pagemap_read_state {
	io_buf out;
	size_t left; // bytes of out still free
};

// A pte_file entry is also neither empty nor present, so it has to be excluded by name or it would
// be counted as swap.
static bool is_swap_pte(pte_t pte) { return !pte_none(pte) && !pte_present(pte) && !pte_file(pte); }

// ---- the descriptor a listing may see -------------------------------------

extern "C" struct mm_struct *proc_task_mm_for_maps(struct task_struct *task)
{
	// Held across both steps so that an exec cannot change the task's credentials or address space
	// between taking the descriptor and checking access to it. A caller killed while waiting gets
	// null, the same as one that is refused.
	if (mutex_lock_killable(&task->cred_guard_mutex))
		return nullptr;
	struct mm_struct *mm = get_task_mm(task);
	// A task may look at the address space it runs in without the ptrace check. On refusal the
	// reference just taken is dropped here, so a non-null result is the only case in which the
	// caller owes an mmput.
	if (mm && mm != current->addr_space && !ptrace_access_allowed(task, PTRACE_MODE_READ)) {
		mmput(mm);
		mm = nullptr;
	}
	mutex_unlock(&task->cred_guard_mutex);
	return mm;
}

// ---- maps and smaps iterator ---------------------------------------------

static void vma_stop(struct proc_maps_private *priv, struct vm_area_struct *vma)
	// releases the mmap_sem that proc_maps_start took
	NO_THREAD_SAFETY_ANALYSIS
{
	// A null area means that no lock is held. The descriptor is read from the area before
	// unlocking, since the area may be freed once the lock is gone, and mmput comes last because
	// it may free the descriptor that contains the lock.
	if (vma && vma != priv->tail_vma) {
		struct mm_struct *mm = vma->vm_mm;
		anon_up_read(&mm->mmap_sem);
		mmput(mm);
	}
}

extern "C" void *proc_maps_start(struct seq_file *m, loff_t *pos)
	// returns holding mmap_sem when it returns an area; proc_maps_stop releases it
	NO_THREAD_SAFETY_ANALYSIS
{
	auto *priv = (struct proc_maps_private *)m->private_data;
	unsigned long last_addr = (unsigned long)m->version;
	loff_t l = *pos;

	// The end was reached last time: do not look again.
	if (m->version == ~0ull)
		return nullptr;
	// This reference is kept even when the descriptor turns out to be unavailable below: the
	// sequence code calls proc_maps_stop after a null start too, and the task is put there.
	priv->task = pid_task_get_ref(priv->pid, PIDTYPE_PID);
	if (!priv->task)
		return nullptr;
	struct mm_struct *mm = proc_task_mm_for_maps(priv->task);
	if (!mm)
		return nullptr;
	anon_down_read(&mm->mmap_sem);

	struct vm_area_struct *tail_vma = priv->tail_vma;
	struct vm_area_struct *vma = nullptr;
	// Resume at the area after the one shown last, found by address, so
	// areas added or removed meanwhile do not shift the listing.
	if (last_addr) {
		vma = find_vma(mm, last_addr);
		if (vma) {
			vma = vma->vm_next;
			if (vma)
				return vma;
		}
	}
	// Reached on a first read, or when no area follows the one found by address. The position is
	// then counted from the head of the list. After all of 20 areas have been shown the position
	// is 20, which is not below map_count, so the listing ends.
	if (!vma || !last_addr) {
		vma = nullptr;
		if ((unsigned long)l < (unsigned long)mm->map_count) {
			vma = mm->mmap;
			while (l-- && vma)
				vma = vma->vm_next;
			if (vma)
				return vma;
		}
	}
	// With no tail area the version becomes all ones, the mark tested at the top, and the next
	// start ends at once. The lock and the descriptor are given up here because proc_maps_stop
	// cannot find them through a null area.
	m->version = tail_vma ? 0 : ~0ull;
	anon_up_read(&mm->mmap_sem);
	mmput(mm);
	return tail_vma;
}

extern "C" void *proc_maps_next(struct seq_file *m, void *v, loff_t *pos)
{
	auto *priv = (struct proc_maps_private *)m->private_data;
	auto *vma = (struct vm_area_struct *)v;
	struct vm_area_struct *tail_vma = priv->tail_vma;
	(*pos)++;
	if (vma && vma != tail_vma && vma->vm_next)
		return vma->vm_next;
	// At the last area the lock is released here and not in proc_maps_stop. What is returned is
	// the tail area or null, and vma_stop ignores both, so nothing is released twice.
	vma_stop(priv, vma);
	return vma != tail_vma ? tail_vma : nullptr;
}

extern "C" void proc_maps_stop(struct seq_file *m, void *v)
{
	auto *priv = (struct proc_maps_private *)m->private_data;
	auto *vma = (struct vm_area_struct *)v;
	vma_stop(priv, vma);
	if (priv->task)
		put_task_struct(priv->task);
	// Cleared because the next proc_maps_start can return before it looks the task up, and
	// proc_maps_stop would then put the old reference again.
	priv->task = nullptr;
}

// Fills the line up to the name column, with at least one space. A line of 40 characters gets 9
// spaces; one that is already 49 or longer, for example through a long inode number, still gets 1
// so the name stays separate.
static void pad_to_name(struct seq_file *m, u32 line_start)
{
	int len = (int)(m->count - line_start);
	int pad = MAPS_NAME_COLUMN - len;
	if (pad < 1)
		pad = 1;
	seq_printf(m, "%*c", pad, ' ');
}

static void show_map_vma(struct seq_file *m, struct vm_area_struct *vma)
{
	struct mm_struct *mm = vma->vm_mm;
	struct file *file = vma->vm_file;
	u32 flags = vma->vm_flags;
	u32 dev = 0;
	unsigned long ino = 0;
	unsigned long long pgoff = 0;
	if (file) {
		struct inode *inode = file->f_path.dentry->d_inode;
		dev = inode->i_sb->s_dev;
		ino = inode->i_ino;
		// Widened before the shift, as a byte offset may need more than 32 bits: with 4 KiB pages,
		// page offset 0x100000 is byte 0x100000000.
		pgoff = (unsigned long long)vma->vm_pgoff << PAGE_SHIFT;
	}
	// The guard page below a stack is not shown, unless another stack
	// ends right there.
	unsigned long start = vma->vm_start;
	if ((flags & AREA_GROWSDOWN) &&
	    !(vma->vm_prev && vma->vm_prev->vm_end == start && (vma->vm_prev->vm_flags & AREA_GROWSDOWN)))
		start += PAGE_SIZE;

	u32 line_start = m->count;
	seq_printf(m, "%08lx-%08lx %c%c%c%c %08llx %02x:%02x %lu ", start, vma->vm_end, flags & AREA_READ ? 'r' : '-',
		   flags & AREA_WRITE ? 'w' : '-', flags & AREA_EXEC ? 'x' : '-', flags & AREA_MAYSHARE ? 's' : 'p',
		   pgoff, MAJOR(dev), MINOR(dev), ino);
	if (file) {
		pad_to_name(m, line_start);
		seq_path(m, &file->f_path, "\n");
	} else {
		// The vdso label takes precedence, then any overlap with the brk range makes an area the
		// heap, and only then is the stack start looked for. An area that matches nothing gets
		// neither name nor padding.
		const char *name = vdso_vma_label(vma);
		if (!name) {
			if (mm) {
				if (vma->vm_start <= mm->brk && vma->vm_end >= mm->start_brk)
					name = "[heap]";
				else if (vma->vm_start <= mm->start_stack && vma->vm_end >= mm->start_stack)
					name = "[stack]";
			} else {
				name = "[vdso]";
			}
		}
		if (name) {
			pad_to_name(m, line_start);
			seq_puts(m, name);
		}
	}
	seq_putc(m, '\n');
}

extern "C" int proc_maps_show(struct seq_file *m, void *v)
{
	auto *vma = (struct vm_area_struct *)v;
	auto *priv = (struct proc_maps_private *)m->private_data;
	show_map_vma(m, vma);
	// A record that did not fit leaves count equal to size and is produced again later. The
	// version must then still name the area before it, or the resumed proc_maps_start would step
	// over this one.
	if (m->count < m->size)
		m->version = vma != priv->tail_vma ? vma->vm_start : 0;
	return 0;
}

// Adds one page-table entry to the totals. The page-table lock is held for the whole call, so the
// entry and the page it maps are judged together.
static int smaps_pte(pte_t *ptep, unsigned long addr, unsigned long, struct page_table_walk *walk)
{
	auto *mss = (struct mem_size_stats *)walk->data;
	spin_guard guard(&walk->space->page_table_lock);
	pte_t pte = *ptep;
	if (is_swap_pte(pte)) {
		mss->swap += PAGE_SIZE;
		return 0;
	}
	if (!pte_present(pte))
		return 0;
	// Counted before the page is looked up, so a mapped entry without a normal page adds to Rss
	// but not to Pss or to the clean and dirty figures.
	mss->resident += PAGE_SIZE;
	struct page *page = pte_normal_page(mss->vma, addr, pte);
	if (!page)
		return 0;
	if (pte_young(pte) || PageReferenced(page))
		mss->referenced += PAGE_SIZE;
	int mapcount = page_mapcount(page);
	// Each mapper is charged an equal share: a 4096-byte page mapped 3 times adds (4096 << 12) / 3
	// = 5592405, about 1365.3 bytes. A count below 2, zero included, takes the private branch and
	// so never becomes the divisor.
	if (mapcount >= 2) {
		if (pte_dirty(pte))
			mss->shared_dirty += PAGE_SIZE;
		else
			mss->shared_clean += PAGE_SIZE;
		mss->pss += ((u64)PAGE_SIZE << 12) / (u64)mapcount;
	} else {
		if (pte_dirty(pte))
			mss->private_dirty += PAGE_SIZE;
		else
			mss->private_clean += PAGE_SIZE;
		mss->pss += (u64)PAGE_SIZE << 12;
	}
	return 0;
}

extern "C" int proc_smaps_show(struct seq_file *m, void *v)
{
	auto *vma = (struct vm_area_struct *)v;
	auto *priv = (struct proc_maps_private *)m->private_data;
	struct mem_size_stats mss = {};
	mss.vma = vma;
	// An area without a descriptor has no page tables to walk, and its figures stay zero.
	if (vma->vm_mm) {
		struct page_table_walk walk = {};
		walk.on_pte = smaps_pte;
		walk.space = vma->vm_mm;
		walk.data = &mss;
		page_table_walk_range(vma->vm_start, vma->vm_end, &walk);
	}
	show_map_vma(m, vma);
	// Pss loses its 12 fraction bits and the 10 bits down to kB in one shift, so it is rounded
	// once. Three 4 KiB pages with two mappers each add up to 25165824, and >> 22 gives 6 kB.
	seq_printf(m,
		   "Size:           %8lu kB\nRss:            %8lu kB\nPss:            %8lu kB\n"
		   "Shared_Clean:   %8lu kB\nShared_Dirty:   %8lu kB\nPrivate_Clean:  %8lu kB\n"
		   "Private_Dirty:  %8lu kB\nReferenced:     %8lu kB\nSwap:           %8lu kB\n"
		   "KernelPageSize: %8lu kB\nMMUPageSize:    %8lu kB\n",
		   (vma->vm_end - vma->vm_start) >> 10, mss.resident >> 10, (unsigned long)(mss.pss >> 22),
		   mss.shared_clean >> 10, mss.shared_dirty >> 10, mss.private_clean >> 10, mss.private_dirty >> 10,
		   mss.referenced >> 10, mss.swap >> 10, PAGE_SIZE >> 10, PAGE_SIZE >> 10);
	if (m->count < m->size)
		m->version = vma != priv->tail_vma ? vma->vm_start : 0;
	return 0;
}

static constinit const struct seq_iter_ops proc_pid_maps_op = {proc_maps_start, proc_maps_stop, proc_maps_next, proc_maps_show};
static constinit const struct seq_iter_ops proc_pid_smaps_op = {proc_maps_start, proc_maps_stop, proc_maps_next, proc_smaps_show};

static int do_maps_open(struct inode *inode, struct file *file, const struct seq_iter_ops *ops)
{
	// Zeroed memory matters here: task must be null before the first start, and tail_vma is not
	// set anywhere else in the open path.
	auto *priv = (struct proc_maps_private *)kzalloc(sizeof(struct proc_maps_private), GFP_KERNEL);
	if (!priv)
		return -ENOMEM;
	priv->pid = get_pid(PROC_I(inode)->pid);
	int ret = seq_open(file, ops);
	// A failed open gets no release call, so the pid reference and the record are given back here.
	// After success proc_maps_release does it.
	if (ret) {
		put_pid(priv->pid);
		kfree(priv);
		return ret;
	}
	((struct seq_file *)file->private_data)->private_data = priv;
	return 0;
}

extern "C" int proc_maps_open(struct inode *inode, struct file *file)
{
	return do_maps_open(inode, file, &proc_pid_maps_op);
}

extern "C" int proc_smaps_open(struct inode *inode, struct file *file)
{
	return do_maps_open(inode, file, &proc_pid_smaps_op);
}

static int proc_maps_release(struct inode *inode, struct file *file)
{
	auto *priv = (struct proc_maps_private *)((struct seq_file *)file->private_data)->private_data;
	put_pid(priv->pid);
	kfree(priv);
	return seq_release(inode, file);
}

// ---- clear_refs ------------------------------------------------------------

struct clear_refs_state {
	struct vm_area_struct *vma;
};

// Clears both the accessed bit of the entry and the page's own flag, because smaps_pte counts a
// page as referenced if either is set.
static int clear_refs_pte(pte_t *ptep, unsigned long addr, unsigned long, struct page_table_walk *walk)
{
	auto *st = (struct clear_refs_state *)walk->data;
	spin_guard guard(&walk->space->page_table_lock);
	pte_t pte = *ptep;
	if (!pte_present(pte))
		return 0;
	struct page *page = pte_normal_page(st->vma, addr, pte);
	if (!page)
		return 0;
	if (pte_young(pte))
		pte_set(walk->space, addr, ptep, pte_mkold(pte));
	ClearPageReferenced(page);
	return 0;
}

extern "C" ssize_t proc_clear_refs_write(struct file *file, const_io_buf buf, size_t count, loff_t *)
{
	char buffer[13];
	memset(buffer, 0, sizeof(buffer));
	// At most 12 characters are taken, which leaves the terminating zero in place. The shortened
	// count is also what the caller is told was written.
	if (count > sizeof(buffer) - 1)
		count = sizeof(buffer) - 1;
	if (copy_from_iobuf(buffer, buf, count))
		return -EFAULT;
	long type;
	if (strict_strtol(strstrip(buffer), 10, &type))
		return -EINVAL;
	if (type < 1 || type > 3)
		return -EINVAL;
	struct task_struct *task = proc_inode_task(file->f_path.dentry->d_inode);
	if (!task)
		return -ESRCH;
	struct mm_struct *mm = get_task_mm(task);
	// A task without an address space has nothing to clear, and the write still succeeds.
	if (mm) {
		struct clear_refs_state st;
		struct page_table_walk walk = {};
		walk.on_pte = clear_refs_pte;
		walk.space = mm;
		walk.data = &st;
		anon_down_read(&mm->mmap_sem);
		for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
			// Type 1 covers every area, type 2 only those without a file, type 3 only those with
			// one.
			if ((type == 2 && vma->vm_file) || (type == 3 && !vma->vm_file))
				continue;
			st.vma = vma;
			page_table_walk_range(vma->vm_start, vma->vm_end, &walk);
		}
		local_flush_tlb_mm(&mm->context);
		anon_up_read(&mm->mmap_sem);
		mmput(mm);
	}
	put_task_struct(task);
	return (ssize_t)count;
}

// ---- pagemap ---------------------------------------------------------------

#define PM_PFRAME_MASK ((1ull << 55) - 1)
// An entry has the frame or swap value in bits 0 to 54, the page shift from bit 55 up, and the
// state in bits 62 and 63. With a shift of 12, a present page in frame 0x1234 reads as
// 0x8600000000001234.
#define PM_PSHIFT(x) ((u64)(x) << 55)
#define PM_SWAP (1ull << 62)
#define PM_PRESENT (1ull << 63)
#define PM_NOT_PRESENT PM_PSHIFT(PAGE_SHIFT)
#define PM_END_OF_BUFFER 1

struct pagemap_walk_state {
	struct pagemap_read_state pm;
	struct vm_area_struct *vma; // the area the last address fell in
};

// Stores one entry and moves on. A full buffer is reported as a positive value, so that it ends
// the walk like an error yet can be told apart from the negative codes.
static int add_to_pagemap(u64 entry, struct pagemap_read_state *pm)
{
	if (copy_to_iobuf(pm->out, &entry, sizeof(entry)))
		return -EFAULT;
	pm->out += sizeof(entry);
	pm->left -= sizeof(entry);
	return pm->left ? 0 : PM_END_OF_BUFFER;
}

// A range without page tables still yields one entry for each page, because a reader finds an
// address by its position in the file.
static int pagemap_hole(unsigned long addr, unsigned long end, struct page_table_walk *walk)
{
	auto *st = (struct pagemap_walk_state *)walk->data;
	for (; addr < end; addr += PAGE_SIZE) {
		int err = add_to_pagemap(PM_NOT_PRESENT, &st->pm);
		if (err)
			return err;
	}
	return 0;
}

static int pagemap_pte(pte_t *ptep, unsigned long addr, unsigned long, struct page_table_walk *walk)
{
	auto *st = (struct pagemap_walk_state *)walk->data;
	struct mm_struct *mm = walk->space;
	// Addresses rise during a walk, so the area found last is reused until its end is passed.
	// find_vma may return an area that begins above the address, hence the test of vm_start below.
	if (!st->vma || addr >= st->vma->vm_end)
		st->vma = find_vma(mm, addr);
	// Outside any area the entry keeps the page shift with no state bit set; an address inside an
	// area with nothing present or swapped reads as 0 instead.
	u64 entry = PM_NOT_PRESENT;
	if (st->vma && st->vma->vm_start <= addr) {
		// The entry is read under the table's lock, stored outside it.
		spin_lock(&mm->page_table_lock);
		pte_t pte = *ptep;
		spin_unlock(&mm->page_table_lock);
		if (is_swap_pte(pte))
			entry = ((u64)pte_swap_value(pte) & PM_PFRAME_MASK) | PM_PSHIFT(PAGE_SHIFT) | PM_SWAP;
		else if (pte_present(pte))
			entry = ((u64)pte_pfn(pte) & PM_PFRAME_MASK) | PM_PSHIFT(PAGE_SHIFT) | PM_PRESENT;
		else
			entry = 0;
	}
	return add_to_pagemap(entry, &st->pm);
}

// The file offset divided by 8 is the page number: with 4 KiB pages, address 0x08048000 is page
// 0x8048 and its entry is at offset 0x40240. Reads must start and end on whole entries.
extern "C" ssize_t proc_pagemap_read(struct file *file, io_buf buf, size_t count, loff_t *ppos)
{
	struct task_struct *task = proc_inode_task(file->f_path.dentry->d_inode);
	if (!task)
		return -ESRCH;
	ssize_t ret = -EACCES;
	struct mm_struct *mm = nullptr;
	struct page **pages = nullptr;
	long pagecount = 0, pinned = 0;
	if (!ptrace_access_allowed(task, PTRACE_MODE_READ))
		goto out_task;
	ret = -EINVAL;
	if ((*ppos % 8) || (count % 8))
		goto out_task;
	ret = 0;
	if (!count)
		goto out_task;
	mm = get_task_mm(task);
	// ret is still 0 here, so a task without an address space reads as an empty file.
	if (!mm)
		goto out_task;
	// A user buffer is pinned first: the walk copies into it with the
	// target's mmap_sem held and a page-table page mapped, where it must
	// not fault. A kernel buffer is resident.
	if (!buf.is_kernel()) {
		unsigned long uaddr = (unsigned long)buf.user_addr();
		unsigned long uend = uaddr + count;
		ret = -EFAULT;
		if (uend < uaddr)
			goto out_mm;
		// Counts every page the buffer touches, not just its length: with 4 KiB pages, 16 bytes at
		// 0x1ff8 end at 0x2008 and need (0x3000 - 0x1000) >> 12 = 2 pages.
		pagecount = (long)((PAGE_ALIGN(uend) - (uaddr & PAGE_MASK)) >> PAGE_SHIFT);
		ret = -ENOMEM;
		pages = (struct page **)kcalloc((size_t)pagecount, sizeof(struct page *), GFP_KERNEL);
		if (!pages)
			goto out_mm;
		struct mm_struct *own = current->addr_space;
		ret = -EFAULT;
		if (!own)
			goto out_free;
		// The buffer belongs to the reader, so its own address space is locked, and unlocked again
		// before the target's is. The two are the same when a task reads its own pagemap.
		anon_down_read(&own->mmap_sem);
		pinned = get_user_pages(current, own, uaddr, pagecount, 1, 0, pages, nullptr);
		anon_up_read(&own->mmap_sem);
		if (pinned < 0) {
			ret = pinned;
			pinned = 0;
			goto out_free;
		}
		// After a partial pin the pages that were obtained still have to be released, which the
		// loop at out_pages does for exactly pinned entries.
		if (pinned != pagecount) {
			ret = -EFAULT;
			goto out_pages;
		}
	}
	{
		struct pagemap_walk_state st = {{buf, count}, nullptr};
		u64 first = (u64)(*ppos / 8);
		// The comparison is made in 64 bits before narrowing, as a large offset could otherwise
		// wrap round to a low address. At the limit the range is empty and the read returns 0.
		unsigned long start = first > USER_SPACE_PAGES ? USER_SPACE_END : (unsigned long)(first << PAGE_SHIFT);
		struct page_table_walk walk = {};
		walk.on_pte = pagemap_pte;
		walk.on_hole = pagemap_hole;
		walk.space = mm;
		walk.data = &st;
		anon_down_read(&mm->mmap_sem);
		int err = page_table_walk_range(start, USER_SPACE_END, &walk);
		anon_up_read(&mm->mmap_sem);
		ssize_t bytes = st.pm.out - buf;
		*ppos += bytes;
		ret = (!err || err == PM_END_OF_BUFFER) ? bytes : err;
	}
out_pages:
	// The walk may have written to these pages, so they are marked dirty before the pins are
	// dropped. The labels from here on undo the steps in reverse order; for a kernel buffer pinned
	// is 0 and pages is null.
	for (long i = 0; i < pinned; i++) {
		if (!PageReserved(pages[i]))
			set_page_dirty_lock(pages[i]);
		put_page(pages[i]);
	}
out_free:
	kfree(pages);
out_mm:
	mmput(mm);
out_task:
	put_task_struct(task);
	return ret;
}

extern "C" {

constinit const struct file_operations proc_maps_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proc_maps_open,
	.release = proc_maps_release,
};
constinit const struct file_operations proc_smaps_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proc_smaps_open,
	.release = proc_maps_release,
};
constinit const struct file_operations proc_pagemap_operations = {
	.llseek = proc_mem_lseek,
	.read = proc_pagemap_read,
};
constinit const struct file_operations proc_clear_refs_operations = {
	.write = proc_clear_refs_write,
};

}
