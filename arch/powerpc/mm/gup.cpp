// Pinning user pages without the map lock: the page tables are walked with
// interrupts off (so no page-table page can be freed under us on this one
// core), and what the walk cannot take goes to the locked slow path.
#include <orvane/types.h>
#include <orvane/mm.h>
#include <orvane/mm_types.h>
#include <orvane/memory.h>
#include <orvane/sched.h>
#include <orvane/hardirq.h>
#include <orvane/irqflags.h>
#include <orvane/atomic.h>
#include <orvane/uaccess.h>
#include <orvane/page-flags.h>
#include <orvane/pagemap.h>
#include <orvane/bug.h>
#include <orvane/export.h>
#include <asm/pgtable.h>

extern "C" {

#define GUP_READ_MASK (_PAGE_SPECIAL | _PAGE_UR | _PAGE_SR | _PAGE_PRESENT)
#define GUP_READ_WANT (_PAGE_UR | _PAGE_SR | _PAGE_PRESENT)
#define GUP_WRITE_MASK (GUP_READ_MASK | _PAGE_UW | _PAGE_SW)
#define GUP_WRITE_WANT (GUP_READ_WANT | _PAGE_UW | _PAGE_SW)

// Pins pages from start while every entry allows the access; the count.
static int gup_walk(struct mm_struct *mm, unsigned long start, int nr, int write, struct page **pages)
{
	u32 mask = write ? GUP_WRITE_MASK : GUP_READ_MASK, want = write ? GUP_WRITE_WANT : GUP_READ_WANT;
	pgd_t *pgd = (pgd_t *)mm->pgd;
	int done = 0;
	unsigned long addr = start;
	while (done < nr) {
		pgd_t dir = pgd[pgd_index(addr)];
		if (!dir)
			break;
		volatile pte_t *ptep = (volatile pte_t *)dir + pte_index(addr);
		pte_t pte = *ptep;
		if (((u32)pte & mask) != want)
			break;
		struct page *page = pfn_to_page((unsigned long)pte_pfn(pte));
		BUG_ON(in_interrupt() || !atomic_read(&page->_count));
		atomic_inc(&page->_count);
		// The entry moved while we took the page: give it back and stop.
		if (*ptep != pte) {
			put_page(page);
			break;
		}
		pages[done++] = page;
		addr += PAGE_SIZE;
	}
	return done;
}

int get_user_pages_fast(unsigned long start, int nr_pages, int write, struct page **pages)
{
	struct mm_struct *mm = current->addr_space;
	start &= PAGE_MASK;
	unsigned long len = (unsigned long)nr_pages << PAGE_SHIFT;
	int done = 0;
	if (nr_pages > 0 && access_ok((const void __user *)start, len)) {
		unsigned long flags;
		local_irq_save(flags);
		done = gup_walk(mm, start, nr_pages, write, pages);
		local_irq_restore(flags);
	}
	if (done == nr_pages)
		return done;
	int slow = user_pages_pin_generic(start + ((unsigned long)done << PAGE_SHIFT), nr_pages - done, write,
					  pages + done);
	if (slow < 0)
		return done ? done : slow;
	return done + slow;
}
EXPORT_SYMBOL_GPL(get_user_pages_fast);
}
