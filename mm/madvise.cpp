// Advice about the use of ranges of the caller's address space.
#include <orvane/mm.h>
#include <orvane/err.h>
#include <orvane/mm_types.h>
#include <orvane/memory.h>
#include <orvane/fs.h>
#include <orvane/readahead.h>
#include <orvane/rwsem.h>
#include <orvane/sched.h>
#include <orvane/errno.h>
#include <orvane/abi/mman.h>
#include "mlock_internal.h"


// Applies one piece of advice to the areas in a page range. sys_madvise checks the arguments,
// takes mmap_sem in the mode the advice needs and walks the areas in address order, handing each
// overlapping piece to advise_area, which picks the handler. Each handler also sets *prev, and the
// walk depends on it: it is the area to continue from, or null when the lock was dropped
// meanwhile. An error from a handler ends the walk, while a hole only changes the final result.
static bool advice_known(int advice)
{
	switch (advice) {
	case MADV_NORMAL:
	case MADV_RANDOM:
	case MADV_SEQUENTIAL:
	case MADV_WILLNEED:
	case MADV_DONTNEED:
	case MADV_REMOVE:
	case MADV_DONTFORK:
	case MADV_DOFORK:
		return true;
	default:
		return false;
	}
}

// A read hold is enough for these, as their handlers leave vm_flags alone. The other kinds end in
// advise_flags, which writes vm_flags and needs the write hold.
static bool advice_reads_only(int advice)
{
	return advice == MADV_WILLNEED || advice == MADV_DONTNEED || advice == MADV_REMOVE;
}

// Advice that changes the area's flags: read-ahead pattern and fork copying.
static long advise_flags(struct vm_area_struct *vma, struct vm_area_struct **prev, unsigned long start,
			 unsigned long end, int advice)
{
	struct mm_struct *mm = vma->vm_mm;
	u32 newflags = vma->vm_flags;
	switch (advice) {
	case MADV_DONTFORK:
		newflags |= AREA_DONTCOPY;
		break;
	case MADV_DOFORK:
		if (vma->vm_flags & AREA_IO)
			return -EINVAL;
		newflags &= ~AREA_DONTCOPY;
		break;
	default:
		// The two patterns exclude each other, so both bits are cleared before one is set;
		// MADV_NORMAL leaves both clear.
		newflags &= ~(AREA_SEQ_READ | AREA_RAND_READ);
		if (advice == MADV_RANDOM)
			newflags |= AREA_RAND_READ;
		else if (advice == MADV_SEQUENTIAL)
			newflags |= AREA_SEQ_READ;
		break;
	}
	if (newflags == vma->vm_flags) {
		*prev = vma;
		return 0;
	}
	struct vm_area_struct *area = vma_range_isolate(mm, *prev, vma, start, end, newflags);
	if (IS_ERR(area)) {
		*prev = vma;
		int err = (int)PTR_ERR(area);
		// sys_madvise uses -ENOMEM for unmapped parts of the range, so a shortage of memory is
		// reported as -EAGAIN instead.
		return err == -ENOMEM ? -EAGAIN : err;
	}
	vma = area;
	*prev = vma;
	vma->vm_flags = newflags;
	return 0;
}

static long advise_willneed(struct vm_area_struct *vma, struct vm_area_struct **prev, unsigned long start,
			    unsigned long end)
{
	*prev = vma;
	struct file *file = vma->vm_file;
	if (!file)
		return -EBADF;
	if (file->f_mapping->a_ops && file->f_mapping->a_ops->get_xip_mem)
		return 0; // executed in place: nothing to read ahead
	// Page numbers in the file, last being exclusive. With 4 KiB pages, an area at 0x10000 with
	// vm_pgoff 4 and the range 0x12000 to 0x15000 give 6 and 9, so three pages are read.
	u32 first = (u32)(((start - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff);
	u32 last = (u32)(((end - vma->vm_start) >> PAGE_SHIFT) + vma->vm_pgoff);
	readahead_force_range(file->f_mapping, file, first, last - first);
	return 0;
}

static long advise_dontneed(struct vm_area_struct *vma, struct vm_area_struct **prev, unsigned long start,
			    unsigned long end)
{
	*prev = vma;
	if (vma->vm_flags & (AREA_LOCKED | AREA_HUGETLB | AREA_PFNMAP))
		return -EINVAL;
	if (vma->vm_flags & AREA_NONLINEAR) {
		struct zap_details details = {};
		details.nonlinear_vma = vma;
		details.last_index = ~0u;
		zap_page_range(vma, start, end - start, &details);
	} else {
		zap_page_range(vma, start, end - start, nullptr);
	}
	return 0;
}

// Punches the file hole behind the range; mmap_sem is dropped meanwhile,
// so *prev becomes null and the caller looks the next area up afresh.
static long advise_remove(struct vm_area_struct *vma, struct vm_area_struct **prev, unsigned long start,
			  unsigned long end)
	// drops and retakes the caller's read hold of mmap_sem through a local the analysis does not follow
	NO_THREAD_SAFETY_ANALYSIS
{
	*prev = nullptr;
	if (vma->vm_flags & (AREA_LOCKED | AREA_NONLINEAR | AREA_HUGETLB))
		return -EINVAL;
	if (!vma->vm_file || !vma->vm_file->f_mapping || !vma->vm_file->f_mapping->host)
		return -EINVAL;
	// Punching a hole changes the file itself, so the mapping must be both shared and writable.
	if ((vma->vm_flags & (AREA_SHARED | AREA_WRITE)) != (AREA_SHARED | AREA_WRITE))
		return -EACCES;
	struct mm_struct *mm = vma->vm_mm;
	struct inode *inode = vma->vm_file->f_mapping->host;
	// Byte offsets in the file; endoff names the last byte of the range, hence the - 1. vm_pgoff
	// is widened before the shift so that offsets beyond 4 GiB keep their high bits.
	s64 offset = (s64)(start - vma->vm_start) + ((s64)vma->vm_pgoff << PAGE_SHIFT);
	s64 endoff = (s64)(end - vma->vm_start - 1) + ((s64)vma->vm_pgoff << PAGE_SHIFT);
	anon_up_read(&mm->mmap_sem);
	int err = inode_truncate_range_mapped(inode, offset, endoff);
	anon_down_read(&mm->mmap_sem);
	return err;
}

static long advise_area(struct vm_area_struct *vma, struct vm_area_struct **prev, unsigned long start,
			unsigned long end, int advice)
{
	switch (advice) {
	case MADV_WILLNEED:
		return advise_willneed(vma, prev, start, end);
	case MADV_DONTNEED:
		return advise_dontneed(vma, prev, start, end);
	case MADV_REMOVE:
		return advise_remove(vma, prev, start, end);
	default:
		return advise_flags(vma, prev, start, end, advice);
	}
}

extern "C" long sys_madvise(unsigned long start, unsigned long len, int advice)
	// mmap_sem is taken for reading or writing, as the advice needs
	NO_THREAD_SAFETY_ANALYSIS
{
	if (!advice_known(advice))
		return -EINVAL;
	struct mm_struct *mm = current->addr_space;
	const bool reads = advice_reads_only(advice);
	if (reads)
		anon_down_read(&mm->mmap_sem);
	else
		anon_down_write(&mm->mmap_sem);
	long error = -EINVAL, unmapped_error = 0;
	unsigned long end;
	struct vm_area_struct *vma, *prev = nullptr;
	if (start & ~PAGE_MASK)
		goto out;
	// A nonzero len that rounds up to 0 has wrapped.
	if (len && !mc_page_align(len))
		goto out;
	len = mc_page_align(len);
	end = start + len;
	if (end < start)
		goto out;
	error = 0;
	if (end == start)
		goto out;
	vma = find_vma_with_prev(mm, start, &prev);
	// When the range begins inside an area, that area itself is passed as prev; when it begins at
	// the area's first byte, prev stays the area before it.
	if (vma && start > vma->vm_start)
		prev = vma;
	for (;;) {
		error = -ENOMEM;
		if (!vma || vma->vm_start >= end)
			goto out;
		// A hole is remembered and skipped: the mapped parts still get the advice, and the call
		// then ends with -ENOMEM.
		if (start < vma->vm_start) {
			unmapped_error = -ENOMEM;
			start = vma->vm_start;
		}
		unsigned long tmp = vma->vm_end < end ? vma->vm_end : end;
		error = advise_area(vma, &prev, start, tmp, advice);
		if (error)
			goto out;
		start = tmp;
		// If the area left in prev reaches past this piece, everything up to its end counts as
		// done.
		if (prev && start < prev->vm_end)
			start = prev->vm_end;
		error = unmapped_error;
		if (start >= end)
			goto out;
		// After advise_remove prev is null, and the old vma pointer may be stale because the lock
		// was dropped, so the next area is looked up by address.
		vma = prev ? prev->vm_next : find_vma(mm, start);
	}
out:
	if (reads)
		anon_up_read(&mm->mmap_sem);
	else
		anon_up_write(&mm->mmap_sem);
	return error;
}
