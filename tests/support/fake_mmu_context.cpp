// Host stand-ins for the e500 page directories and MMU contexts that
// address-space code calls, for programs that do not link the e500 MMU
// code (whose own tests link the real ones, which win).
#include <cstdlib>
#include <orvane/types.h>
#include <asm/mmu.h>

extern "C" {
struct task_struct;
int fake_pgd_live;

__attribute__((weak)) unsigned long *pgd_table_alloc(void)
{
	fake_pgd_live++;
	return (unsigned long *)std::calloc(1, 8192);
}
__attribute__((weak)) void pgd_table_free(unsigned long *pgd)
{
	if (pgd)
		fake_pgd_live--;
	std::free(pgd);
}
__attribute__((weak)) void mmu_context_init_new(struct task_struct *, mm_context_t *mm)
{
	mm->id = MMU_NO_CONTEXT;
	mm->active = 0;
}
__attribute__((weak)) void mmu_context_release(mm_context_t *mm) { mm->id = MMU_NO_CONTEXT; }
__attribute__((weak)) void local_flush_tlb_mm(mm_context_t *) {}
__attribute__((weak)) unsigned long kernel_page_directory[2048];
}
