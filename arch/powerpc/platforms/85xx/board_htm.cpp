// The packet-punt ("htm") regions the punt module takes over: allocated
// once memory is up, pinned so the allocator never takes them back, and
// described in the first punt descriptor.
#include <asm/board_cpld.h>
#include <asm/pgtable.h>
#include <asm/page.h>
#include <orvane/mm.h>
#include <orvane/gfp.h>
#include <orvane/slab.h>
#include <orvane/printk.h>
#include <orvane/string.h>
#include <orvane/bug.h>
#include <orvane/byteorder.h>
#include <orvane/init.h>
#include <orvane/export.h>

namespace {

// Pins the pages of a region so the allocator never takes them back.
void pin_region(unsigned long addr, u32 size)
{
	// The shift drops any partial last page, so a size that is not a multiple of the page size
	// leaves its tail unpinned; board_htm_init passes page-multiple sizes.
	u32 pages = size >> PAGE_SHIFT;
	for (u32 i = 0; i < pages; i++) {
		struct page *page = virt_to_page((void *)(addr + ((unsigned long)i << PAGE_SHIFT)));
		SetPageReserved(page);
		BUG_ON(page_count(page) == 0);
		get_page(page);
	}
}

// A zero address or size logs the error and pins nothing. It is also called for the standby region
// when none was requested, so that line alone does not prove a failed allocation.
void report_region(unsigned long addr, u32 size)
{
	if (!size || !addr) {
		printk("VESK: Error in reserving htm.\n");
		return;
	}
	pin_region(addr, size);
	u32 phys = (u32)__pa((void *)addr);
	printk("Brisal: reserved %08x from %08x or %p virt %08x %08x for htm. rsvpag %x  start %x end %x\n", size,
	       phys, (void *)addr, (u32)addr, phys, size >> PAGE_SHIFT, phys, phys + size);
}

} // namespace

extern "C" {

unsigned long kpunt_region_start, kpunt_region_start_stby, kpunt_region_start_app;

int board_htm_init(void)
{
	printk(KERN_INFO "Brisal: htm init\n");
	// Both branches below take memory from the page or slab allocator, so nothing is attempted
	// before it is up.
	if (!mem_init_done) {
		printk(KERN_INFO "Brisal: ERROR htm unable to obtain memory\n");
		return -1;
	}
	struct kpunt_descriptor *d = &drev_kpunt[0];
	u32 stby_size = 0;
	if (drev_bdtype == BOARD_TYPE_RP) {
		// Rounds up to whole pages because pinning works per page: with 4 KB pages, 0x1234 becomes
		// 0x2000.
		d->size = (d->size + PAGE_SIZE - 1) & ~(u32)(PAGE_SIZE - 1);
		kpunt_region_start = (unsigned long)kmalloc(d->size, GFP_KERNEL);
		d->virt = (u32)kpunt_region_start;
		if (get_unaligned_be16(__res + 0x4e) >= 4) {
			const char *v = board_env_value("PRAXO_DUAL_PRX");
			if (!v) {
				printk("Brisal: PRAXO_DUAL_PRX not found.\n");
			} else if (strcmp(v, "1") == 0) {
				// Only the exact string "1" asks for the standby region; a value such as "01"
				// falls to the last branch.
				printk("Brisal: PRAXO_DUAL_PRX set.\n");
				kpunt_region_start_stby = (unsigned long)kmalloc(d->size, GFP_KERNEL);
				// Stays 0 if the allocation fails, so report_region logs it instead of pinning
				// from address 0.
				stby_size = kpunt_region_start_stby ? d->size : 0;
			} else {
				printk("Brisal: PRAXO_DUAL_PRX not set.\n");
			}
		} else {
			printk("Brisal: PRAXO_DUAL_PRX not found.\n");
		}
		printk("Brisal reserved region2 %x phys %x for %x\n", (u32)kpunt_region_start_stby,
		       kpunt_region_start_stby ? (u32)__pa((void *)kpunt_region_start_stby) : 0, stby_size);
		d->phys = kpunt_region_start ? (u32)__pa((void *)kpunt_region_start) : 0;
	} else if (drev_bdtype == BOARD_TYPE_FP) {
		d->size = 0x1000000;
		// Order 12 is 4096 pages, which at 4 KB each is the 0x1000000 bytes set above; change the
		// two together.
		kpunt_region_start = __get_free_pages(GFP_KERNEL, 12);
		d->virt = (u32)kpunt_region_start;
		d->phys = kpunt_region_start ? (u32)__pa((void *)kpunt_region_start) : 0;
	} else {
		// Other board types have no region, and their descriptor stays as it was.
		return 0;
	}
	// A region the allocator could not give is reported, not pinned.
	report_region(kpunt_region_start, kpunt_region_start ? d->size : 0);
	report_region(kpunt_region_start_stby, stby_size);
	return 0;
}
subsys_initcall(board_htm_init);

}

EXPORT_SYMBOL(kpunt_region_start);
EXPORT_SYMBOL(kpunt_region_start_stby);
EXPORT_SYMBOL(kpunt_region_start_app);
