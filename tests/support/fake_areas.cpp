// Host stand-in for the areas of address spaces, for programs that run
// fork and exit without the memory allocators (mm/mmap.cpp needs their
// counters): areas are kept on their list only, nothing is charged or
// accounted, and teardown closes and frees them.
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/rmap.h>
#include <orvane/fs.h>
#include <orvane/file.h>
#include <orvane/fork.h>
#include <orvane/slab.h>

extern "C" {

s64 vm_committed_pages;

void vm_commit_counter_init(void) { vm_committed_pages = 0; }

int vm_commit_charge(struct mm_struct *, long pages, int)
{
	vm_committed_pages += pages;
	return 0;
}

void mm_exe_file_copy(struct mm_struct *newmm, struct mm_struct *oldmm)
{
	newmm->exe_file = oldmm->exe_file;
	if (newmm->exe_file)
		get_file(newmm->exe_file);
}

void mm_exe_file_replace(struct mm_struct *mm, struct file *file)
{
	if (file)
		get_file(file);
	if (mm->exe_file)
		fput(mm->exe_file);
	mm->exe_file = file;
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

}
