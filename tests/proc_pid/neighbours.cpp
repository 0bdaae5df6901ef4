// What the per-process files need of the memory and scheduler code, which
// this program does not link: the task tests' address spaces hold areas,
// and page tables only where a test puts them.
#include <orvane/sched.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/memory.h>
#include <orvane/file.h>
#include <asm/pgtable.h>
#include <asm/time.h>
#include <cstring>

extern "C" {
// Memory of another process: the test's own buffers stand for it.
int access_process_vm(struct task_struct *, unsigned long addr, void *buf, int len, int write)
{
	if (write)
		return 0;
	memcpy(buf, (const void *)addr, (size_t)len);
	return len;
}

// A present entry's frame stands for its page; the records are the page
// fake's, zeroed (mapped once, not referenced).
struct page *pte_normal_page(struct vm_area_struct *, unsigned long, pte_t pte)
{
	return pte_present(pte) ? virt_to_page((void *)(unsigned long)(pte_pfn(pte) << PAGE_SHIFT)) : nullptr;
}
void pte_set(struct mm_struct *, unsigned long, pte_t *ptep, pte_t pte) { *ptep = pte; }
void top_entry_clear_bad(pgd_t *pgd) { *pgd = 0; }
long get_user_pages(struct task_struct *, struct mm_struct *, unsigned long, long, int, int, struct page **,
		    struct vm_area_struct **)
{
	return 0;
}
}

// The system page's set-up reads the time-base frequency; the time code is
// not in this program.
extern "C" {
unsigned long tb_ticks_per_sec = 1000000;
}
