// No page tables of user mappings to copy at fork; address randomisation
// at its usual full setting.
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/mm_lifetime.h>
#include <orvane/errno.h>

extern "C" {
int address_randomisation_level = 2;
int fork_copy_page_tables(struct mm_struct *, struct mm_struct *, struct vm_area_struct *) { return 0; }
}


// No user page faults: no page of a new address space can be pinned.
extern "C" {
int get_user_pages(struct task_struct *, struct mm_struct *, unsigned long, int, int, int, struct page **,
		   struct vm_area_struct **)
{
	return -EFAULT;
}

void mmap_layout_choose(struct mm_struct *mm)
{
	mm->mmap_base = TASK_UNMAPPED_BASE;
	mm->free_area_cache = TASK_UNMAPPED_BASE;
}

long mmap_syscall_common(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long)
{
	return -ENOMEM;
}
}
