// Host stand-in for the areas of address spaces, for programs that run
// fork and exit without the memory allocators (mm/mmap.cpp needs their
// counters): areas are kept on their list only, nothing is charged or
// accounted, and teardown closes and frees them.
#include <orvane/mm.h>
#include <orvane/mman.h>
#include <orvane/mm_types.h>
#include <orvane/rmap.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/fork.h>
#include <orvane/slab.h>
#include <orvane/errno.h>
#include <orvane/security.h>

extern "C" {

// The area tunables as the kernel starts with them (shared memory reads
// the overcommit mode, /proc/meminfo the ratio).
int sysctl_overcommit_memory = 0;
int sysctl_overcommit_ratio = 50;
int sysctl_max_map_count = DEFAULT_MAX_MAP_COUNT;

s64 vm_committed_as;

void vm_commit_counter_init(void) { vm_committed_as = 0; }

int vm_commit_charge(struct mm_struct *, long pages, int)
{
	vm_committed_as += pages;
	return 0;
}

void vma_stat_account(struct mm_struct *, u32, struct file *, long) {}
void vma_prio_tree_link_alias(struct vm_area_struct *, struct vm_area_struct *) {}
void vma_rbtree_link(struct mm_struct *, struct vm_area_struct *) {}
void anon_vma_cache_init(void) {}
void anon_vma_attach(struct vm_area_struct *) {}

void mm_teardown_mappings(struct mm_struct *mm)
{
	struct vm_area_struct *vma = mm->mmap;
	while (vma) {
		struct vm_area_struct *next = vma->vm_next;
		if (vma->vm_ops && vma->vm_ops->close)
			vma->vm_ops->close(vma);
		if (vma->vm_file)
			fput(vma->vm_file);
		kmem_cache_free(vm_area_cachep, vma);
		vma = next;
	}
	mm->mmap = nullptr;
	mm->map_count = 0;
	mm->total_vm = 0;
}

unsigned long mm_program_break(const struct mm_struct *mm) { return mm->brk; }

// The mapping calls find no room: nothing maps memory here.
long mmap_syscall_common(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long)
{
	return -ENOMEM;
}

}

// Areas of an exec's new address space: a sorted list, no trees, no
// mappings of files or anonymous memory.
extern "C" {


struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr)
{
	for (struct vm_area_struct *v = mm->mmap; v; v = v->vm_next)
		if (v->vm_end > addr)
			return v;
	return nullptr;
}

int mm_vma_insert(struct mm_struct *mm, struct vm_area_struct *vma)
{
	struct vm_area_struct *prev = nullptr, *next = mm->mmap;
	while (next && next->vm_end <= vma->vm_start) {
		prev = next;
		next = next->vm_next;
	}
	if (next && next->vm_start < vma->vm_end)
		return -ENOMEM;
	if (!vma->vm_file)
		vma->vm_pgoff = vma->vm_start >> PAGE_SHIFT;
	vma->vm_prev = prev;
	vma->vm_next = next;
	if (prev)
		prev->vm_next = vma;
	else
		mm->mmap = vma;
	if (next)
		next->vm_prev = vma;
	mm->map_count++;
	return 0;
}

void vma_bounds_adjust(struct vm_area_struct *vma, unsigned long start, unsigned long end, unsigned long pgoff,
		       struct vm_area_struct *)
{
	vma->vm_start = start;
	vma->vm_end = end;
	vma->vm_pgoff = pgoff;
}

u32 vm_get_page_prot(u32 vm_flags) { return vm_flags & (AREA_READ | AREA_WRITE | AREA_EXEC | AREA_SHARED); }

// Whole areas only: nothing here splits one.
int vma_protection_fixup(struct vm_area_struct *vma, struct vm_area_struct **pprev, unsigned long start,
			 unsigned long end, u32 newflags)
{
	if (start != vma->vm_start || end != vma->vm_end)
		return -ENOMEM;
	vma->vm_flags = newflags;
	vma->vm_page_prot = vm_get_page_prot(newflags);
	*pprev = vma;
	return 0;
}

// No user page tables exist to move.
unsigned long page_tables_relocate(struct vm_area_struct *, unsigned long, struct vm_area_struct *, unsigned long,
				   unsigned long len)
{
	return len;
}

int stack_vma_grow(struct vm_area_struct *vma, unsigned long addr)
{
	addr &= PAGE_MASK;
	if (addr < mmap_min_addr)
		return -EPERM;
	if (addr < vma->vm_start) {
		if (vma->vm_prev && vma->vm_prev->vm_end > addr)
			return -ENOMEM;
		vma->vm_mm->total_vm += (vma->vm_start - addr) >> PAGE_SHIFT;
		vma->vm_mm->stack_vm += (vma->vm_start - addr) >> PAGE_SHIFT;
		vma->vm_start = addr;
		vma->vm_pgoff = addr >> PAGE_SHIFT;
	}
	return 0;
}

// Only the area that already covers addr: growing a stack on demand (and
// making a locked one's new pages present) is mm/mmap.cpp's, tested over
// the real areas by tests/mm_vma; the programs here never need it.
struct vm_area_struct *vma_find_or_grow(struct mm_struct *mm, unsigned long addr)
{
	addr &= PAGE_MASK;
	struct vm_area_struct *vma = find_vma(mm, addr);
	return vma && vma->vm_start <= addr ? vma : nullptr;
}

unsigned long do_mmap_pgoff(struct file *, unsigned long, unsigned long, unsigned long, unsigned long,
			    unsigned long)
{
	return (unsigned long)-ENOMEM;
}

int do_munmap(struct mm_struct *, unsigned long, unsigned long) { return 0; }

unsigned long do_brk(unsigned long, unsigned long) { return (unsigned long)-ENOMEM; }

int special_pages_map(struct mm_struct *, unsigned long, unsigned long, u32, struct page **) { return -ENOMEM; }
}
