// The body the mmap and mmap2 entries share, and the layout every new
// address space starts with.
#include <orvane/errno.h>
#include <orvane/file.h>
#include <orvane/fs.h>
#include <orvane/mman.h>
#include <orvane/mm_types.h>
#include <orvane/rwsem.h>
#include <orvane/sched.h>

extern "C" long mmap_syscall_common(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
				    unsigned long fd, unsigned long pgoff)
{
	struct mm_struct *mm = current->addr_space;
	struct file *file = nullptr;
	if (flags & MAP_ANONYMOUS) {
		if (flags & MAP_HUGETLB)
			return -ENOSYS;
	} else {
		if (flags & MAP_HUGETLB)
			return -EINVAL;
		file = fget((u32)fd);
		if (!file)
			return -EBADF;
	}
	// User space may not ask for the executable or deny-write marks.
	flags &= ~(unsigned long)(MAP_EXECUTABLE | MAP_DENYWRITE);
	anon_down_write(&mm->mmap_sem);
	unsigned long ret = do_mmap_pgoff(file, addr, len, prot, flags, pgoff);
	anon_up_write(&mm->mmap_sem);
	if (file)
		fput(file);
	return (long)ret;
}

extern "C" void mmap_layout_choose(struct mm_struct *mm)
{
	mm->mmap_base = TASK_UNMAPPED_BASE;
	mm->get_unmapped_area = unmapped_area_bottomup;
	mm->unmap_area = unmapped_area_release_bottomup;
}

