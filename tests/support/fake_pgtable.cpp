// Host stand-ins for the e500 page directories and TLB flush, for programs
// that do not link the e500 page-table code; page directories are counted.
// The memory limits that code records are no memory until a test sets them.
#include <cstdlib>
#include <orvane/types.h>
#include <asm/mmu.h>

int fake_pgd_live;

extern "C" {
unsigned long *pgd_table_alloc(void)
{
	fake_pgd_live++;
	// 2048 entries of the host's word.
	return (unsigned long *)std::calloc(2048, sizeof(unsigned long));
}
void pgd_table_free(unsigned long *pgd)
{
	if (pgd)
		fake_pgd_live--;
	std::free(pgd);
}
void local_flush_tlb_mm(mm_context_t *) {}
unsigned long kernel_page_directory[2048];
unsigned long max_pfn, max_low_pfn, min_low_pfn;
}
