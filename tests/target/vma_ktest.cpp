// Areas of a user address space on the board, from the init thread: brk
// and munmap through their slots of the call table, an mmap next to the
// heap that merges with it, and the area records of the board's slab cache.
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mm_lifetime.h>
#include <orvane/mman.h>
#include <orvane/rwsem.h>
#include <orvane/sched.h>
#include <orvane/printk.h>
#include <orvane/errno.h>
#include <orvane/ktest.h>
#include <asm/syscall.h>

namespace {

int count_areas(struct mm_struct *mm)
{
	int n = 0;
	for (struct vm_area_struct *v = mm->mmap; v; v = v->vm_next)
		n++;
	return n;
}

int vma_areas(void)
{
	s64 base = vm_committed_as;
	struct mm_struct *mm = mm_struct_alloc_new();
	if (!mm)
		return -ENOMEM;
	mm->get_unmapped_area = unmapped_area_bottomup;
	mm->unmap_area = unmapped_area_release_bottomup;
	mm->mmap_base = TASK_UNMAPPED_BASE;
	const unsigned long heap = 0x10100000;
	mm->end_code = 0x10000000;
	mm->start_brk = mm->brk = heap;
	struct mm_struct *own = current->addr_space;
	current->addr_space = mm;

	long b1 = syscall_table[45](heap + 0x3000, 0, 0, 0, 0, 0, nullptr);
	anon_down_write(&mm->mmap_sem);
	unsigned long m = do_mmap_pgoff(nullptr, heap + 0x3000, 0x2000, PROT_READ | PROT_WRITE | PROT_EXEC,
					MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0);
	anon_up_write(&mm->mmap_sem);
	int merged = count_areas(mm);
	unsigned long end = mm->mmap ? mm->mmap->vm_end : 0;
	long u = syscall_table[91](heap + 0x1000, 0x1000, 0, 0, 0, 0, nullptr);
	int split = count_areas(mm);
	long b2 = syscall_table[45](heap + 0x800, 0, 0, 0, 0, 0, nullptr);
	long committed = (long)(vm_committed_as - base);

	current->addr_space = own;
	mmput(mm);
	long left = (long)(vm_committed_as - base);
	printk(KERN_INFO "vma_areas: brk %lx mmap %lx areas %d end %lx munmap %ld areas %d brk %lx committed %ld left %ld\n",
	       b1, m, merged, end, u, split, b2, committed, left);
	bool ok = b1 == (long)(heap + 0x3000) && m == heap + 0x3000 && merged == 1 && end == heap + 0x5000 && u == 0 &&
		  split == 2 && b2 == (long)(heap + 0x800) && committed == 3 && left == 0 && sizeof(struct vm_area_struct) == 88;
	return ok ? 0 : -EINVAL;
}
KTEST_LATE(vma_areas);

}
