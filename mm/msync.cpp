// Syncing file mappings of the caller's address space.
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/rwsem.h>
#include <orvane/sched.h>
#include <orvane/errno.h>
#include <orvane/abi/mman.h>
#include "mlock_internal.h"


// Walks the areas overlapping a page-aligned range and, for MS_SYNC, runs vfs_fsync on the file of
// each shared file area; without MS_SYNC the areas are only checked. Holes are skipped but turn an
// otherwise successful call into -ENOMEM, while an error from a sync or a locked area is returned
// at once. start moves to each area's end, which lets the walk resume after the lock was dropped.
extern "C" long sys_msync(unsigned long start, unsigned long len, int flags)
	NO_THREAD_SAFETY_ANALYSIS // mmap_sem is dropped around each file sync
{
	if (flags & ~(MS_ASYNC | MS_INVALIDATE | MS_SYNC))
		return -EINVAL;
	if (start & ~PAGE_MASK)
		return -EINVAL;
	if ((flags & MS_ASYNC) && (flags & MS_SYNC))
		return -EINVAL;
	len = mc_page_align(len);
	unsigned long end = start + len;
	if (end < start)
		return -ENOMEM;
	if (end == start)
		return 0;
	struct mm_struct *mm = current->addr_space;
	long error = 0, unmapped_error = 0;
	anon_down_read(&mm->mmap_sem);
	struct vm_area_struct *vma = find_vma(mm, start);
	for (;;) {
		error = -ENOMEM;
		if (!vma || vma->vm_start >= end)
			break;
		// A hole is passed over, but the call still reports it.
		if (start < vma->vm_start) {
			start = vma->vm_start;
			unmapped_error = -ENOMEM;
		}
		if ((flags & MS_INVALIDATE) && (vma->vm_flags & AREA_LOCKED)) {
			error = -EBUSY;
			break;
		}
		struct file *file = vma->vm_file;
		start = vma->vm_end;
		if ((flags & MS_SYNC) && file && (vma->vm_flags & AREA_SHARED)) {
			// The file reference outlives the unlock, when the area may be unmapped. vma is stale
			// afterwards and is looked up again from start.
			get_file(file);
			anon_up_read(&mm->mmap_sem);
			error = vfs_fsync(file, file->f_path.dentry, 0);
			fput(file);
			if (error || start >= end)
				return error ? error : unmapped_error;
			anon_down_read(&mm->mmap_sem);
			vma = find_vma(mm, start);
		} else {
			error = 0;
			if (start >= end)
				break;
			vma = vma->vm_next;
		}
	}
	anon_up_read(&mm->mmap_sem);
	return error ? error : unmapped_error;
}
